// What the system says about the machine and this process. Text is UTF-8.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// The kernel's name and release.
std::optional<std::string> OperatingSystemName();
std::optional<std::string> ComputerName();
/// The driver of the first graphics card.
std::optional<std::string> DisplayAdapterName();
/// A line of the first processor's entry in /proc/cpuinfo.
std::optional<std::string> ProcessorProperty(std::string_view name);
/// Empty if it cannot be found.
std::filesystem::path ProgramPath();
uint64_t PhysicalMemoryBytes();
std::tm LocalCalendarTime(std::chrono::system_clock::time_point time);

/// Clock ticks since start-up. The kernel's include the interrupts'.
struct ProcessorTimes {
    int64_t user = 0;
    int64_t kernel = 0;
    int64_t interrupt = 0;
    int64_t total = 0;
};

std::vector<ProcessorTimes> ReadProcessorTimes();

}  // namespace platform
