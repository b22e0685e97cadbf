/*
 * Answers questions about the machine by asking the platform layer and turning its UTF-8 into
 * UTF-16, with a default where a property may be absent. Processor load alone keeps state: each
 * measurement subtracts the counters held in `vm_cpu_load` from fresh ones, then stores the fresh
 * ones for the next call.
 */
#include "core/base/os/vm_sysinfo.h"

#include <algorithm>
#include <filesystem>

#include "core/base/os/vm_string.h"
#include "core/base/os/vm_time.h"
#include "platform/processor.h"

namespace qre {

using platform::Utf8ToUtf16;

std::u16string vm_sysinfo_date_text(int style, WallTime time) {
    const std::tm local = platform::LocalCalendarTime(time);
    // `std::tm` counts years from 1900 and months from 0, so 124 and 2 stand for March 2024.
    const int year = local.tm_year + 1900;
    const int month = local.tm_mon + 1;
    switch (style) {
        case 0: return vm_string_sprintf("%.2d/%.2d/%d", local.tm_mday, month, year);
        case 1: return vm_string_sprintf("%.2d/%.2d/%d", month, local.tm_mday, year);
        case 2: return vm_string_sprintf("%d/%.2d/%.2d", year, month, local.tm_mday);
        default: return vm_string_sprintf("%2d/%.2d/%d", month, local.tm_mday, year);
    }
}

std::u16string vm_sysinfo_time_text(int style, WallTime time) {
    const std::tm local = platform::LocalCalendarTime(time);
    if (style == 1) return vm_string_sprintf("%.2d:%.2d", local.tm_hour, local.tm_min);
    std::u16string text = vm_string_sprintf("%.2d:%.2d:%.2d", local.tm_hour, local.tm_min, local.tm_sec);
    if (style < 2 || style > 4) return text;

    // Rounding down keeps the fraction between 0 and 999 ms even for times before 1970.
    const auto fraction =
        std::chrono::floor<std::chrono::milliseconds>(time - std::chrono::floor<std::chrono::seconds>(time));
    // The point is one of the `style` characters kept, and digits are cut, not rounded: 47 ms
    // gives ".0", ".04" and ".047" for styles 2, 3 and 4.
    return text + vm_string_sprintf(".%.3d", static_cast<int>(fraction.count())).substr(0, style);
}

std::u16string vm_sysinfo_os_name() {
    return Utf8ToUtf16(platform::OperatingSystemName().value_or("Unknown"));
}

std::u16string vm_sysinfo_computer_name() {
    return Utf8ToUtf16(platform::ComputerName().value_or(""));
}

std::u16string vm_sysinfo_program_name() {
    return Utf8ToUtf16(platform::ProgramPath().filename().string());
}

std::u16string vm_sysinfo_program_folder() {
    return Utf8ToUtf16(platform::ProgramPath().parent_path().string());
}

std::u16string vm_sysinfo_processor_name() {
    return Utf8ToUtf16(platform::ProcessorProperty("model name").value_or("Unknown"));
}

std::u16string vm_sysinfo_display_adapter() {
    return Utf8ToUtf16(platform::DisplayAdapterName().value_or(""));
}

int vm_sysinfo_processor_count() {
    // The standard library may answer 0 if it cannot tell.
    return static_cast<int>(std::thread::hardware_concurrency());
}

int vm_sysinfo_active_processor_count() {
    return platform::ProcessorCount();
}

int vm_sysinfo_processor_mhz() {
    int megahertz = 0;
    // Scanning an integer stops at the decimal point, so "2893.204" gives 2893.
    vm_string_sscanf(Utf8ToUtf16(platform::ProcessorProperty("cpu MHz").value_or("")), megahertz);
    return megahertz;
}

uint64_t vm_sysinfo_memory_mib() {
    constexpr uint64_t kMebibyte = 1 << 20;
    // Adding half a unit rounds to the nearest: 1,572,864 bytes, or 1.5 MiB, give 2.
    return (platform::PhysicalMemoryBytes() + kMebibyte / 2) / kMebibyte;
}

Status vm_cpu_load_measure(vm_cpu_load& load, uint32_t milliseconds) {
    vm_time_sleep(milliseconds);
    std::vector<platform::ProcessorTimes> times = platform::ReadProcessorTimes();
    // Nothing in `load` has changed yet, so a failure keeps the previous measurement.
    if (times.empty()) return Status::Failed;

    load.lastTimes.resize(times.size());
    load.processors.clear();
    for (size_t i = 0; i < times.size(); ++i) {
        const auto spent = [&](int64_t platform::ProcessorTimes::* kind) {
            return static_cast<float>(times[i].*kind - load.lastTimes[i].*kind);
        };
        // At least 1, so that counters that have not moved do not cause a division by zero.
        const float total = std::max(spent(&platform::ProcessorTimes::total), 1.0f);
        const float user = spent(&platform::ProcessorTimes::user) / total;
        const float privileged = spent(&platform::ProcessorTimes::kernel) / total;
        // Idle is what user and privileged time leave: 50 and 30 out of 200 give 0.25, 0.15 and
        // 0.6. The interrupt share is not taken off it.
        load.processors.push_back({user, privileged, std::max(0.0f, 1 - user - privileged),
                                   spent(&platform::ProcessorTimes::interrupt) / total});
    }
    const int64_t tick = vm_time_get_tick();
    // A `lastTick` of 0 marks the first measurement, which has no interval to report. With
    // nanosecond ticks, 1,500,000,000 of them are 1500 ms.
    if (load.lastTick != 0) load.elapsedMilliseconds = (tick - load.lastTick) / (vm_time_get_frequency() / 1000);
    load.lastTick = tick;
    load.lastTimes = std::move(times);
    return Status::Ok;
}

}  // namespace qre
