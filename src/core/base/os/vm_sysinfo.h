// The core's questions about the machine and the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/status.h"
#include "platform/machine.h"

namespace qre {

using WallTime = std::chrono::system_clock::time_point;

/// The local date. Style 0 is day/month/year, 1 month/day/year, 2 year/month/day; any other is as 1, but with the month
/// padded by a space.
std::u16string vm_sysinfo_date_text(int style, WallTime time = std::chrono::system_clock::now());
/// The local time as hours:minutes:seconds. Style 1 leaves out the seconds; 2, 3 and 4 add one, two and three decimals.
std::u16string vm_sysinfo_time_text(int style, WallTime time = std::chrono::system_clock::now());

std::u16string vm_sysinfo_os_name();
std::u16string vm_sysinfo_computer_name();
std::u16string vm_sysinfo_program_name();
std::u16string vm_sysinfo_program_folder();
/// "Unknown" if the system does not say.
std::u16string vm_sysinfo_processor_name();
/// Empty if there is none.
std::u16string vm_sysinfo_display_adapter();

int vm_sysinfo_processor_count();
/// Those that this process may run on.
int vm_sysinfo_active_processor_count();
/// 0 if the system does not say.
int vm_sysinfo_processor_mhz();
uint64_t vm_sysinfo_memory_mib();

/// How each processor spent the time between the last two measurements; after the first, the time since start-up.
struct vm_cpu_load {
    /// Fractions from 0 to 1.
    struct Shares {
        float user = 0;
        float privileged = 0;
        float idle = 0;
        float interrupt = 0;
    };

    std::vector<Shares> processors;
    int64_t elapsedMilliseconds = 0;
    int64_t lastTick = 0;
    std::vector<platform::ProcessorTimes> lastTimes;
};

/// Waits `milliseconds`, then measures.
Status vm_cpu_load_measure(vm_cpu_load& load, uint32_t milliseconds);

}  // namespace qre
