/*
 * Answers questions about the machine and the process from Linux's system calls and its /proc and
 * /sys files. Each function asks afresh and keeps nothing. The names and the processor property
 * come back as `nullopt` when the system does not supply them.
 */
#include "platform/machine.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace platform {
namespace {

// Reads the link itself without following it and keeps the last part: a link to
// ../../bus/pci/drivers/xyz gives "xyz".
std::optional<std::string> LinkTargetName(const std::filesystem::path& link) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(link, error);
    return error ? std::nullopt : std::optional(target.filename().string());
}

}  // namespace

std::optional<std::string> OperatingSystemName() {
    utsname names{};
    if (uname(&names) != 0) return std::nullopt;
    return std::string(names.sysname) + " " + names.release;
}

std::optional<std::string> ComputerName() {
    utsname names{};
    if (uname(&names) != 0) return std::nullopt;
    return names.nodename;
}

std::optional<std::string> DisplayAdapterName() {
    // The first card is not number 0 where a boot-time frame buffer came before it.
    const auto driver = LinkTargetName("/sys/class/drm/card0/device/driver");
    return driver ? driver : LinkTargetName("/sys/class/drm/card1/device/driver");
}

std::optional<std::string> ProcessorProperty(std::string_view name) {
    std::ifstream file("/proc/cpuinfo");
    for (std::string line; std::getline(file, line);) {
        const size_t colon = line.find(':');
        // Only blanks may stand between the name and the colon, so "model" does not match the line
        // "model name : ...".
        if (colon == std::string::npos || !line.starts_with(name) ||
            line.find_first_not_of(" \t", name.size()) != colon)
            continue;
        // A property without a value gives an empty string: the search then finds nothing, and the
        // whole line is erased.
        return line.erase(0, line.find_first_not_of(' ', colon + 1));
    }
    return std::nullopt;
}

std::filesystem::path ProgramPath() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

uint64_t PhysicalMemoryBytes() {
    return static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
}

std::tm LocalCalendarTime(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    // `localtime_r` need not look at the time zone setting itself, so it is read here.
    tzset();
    localtime_r(&seconds, &local);
    return local;
}

std::vector<ProcessorTimes> ReadProcessorTimes() {
    std::vector<ProcessorTimes> processors;
    std::ifstream file("/proc/stat");
    for (std::string line; std::getline(file, line);) {
        // The line "cpu " is the sum over all processors; "cpu0", "cpu1" and so on are the single
        // ones.
        if (!line.starts_with("cpu") || line.starts_with("cpu ")) continue;
        std::istringstream fields(line);
        // The program's global locale could otherwise have a say in how the digits are read.
        fields.imbue(std::locale::classic());
        std::string label;
        int64_t user = 0, nice = 0, system = 0, idle = 0, waiting = 0, hardInterrupt = 0, softInterrupt = 0;
        fields >> label >> user >> nice >> system >> idle >> waiting >> hardInterrupt >> softInterrupt;
        // Interrupt time is counted within the kernel's, so the total must not add it again: user
        // 100, nice 5, system 30, idle 800, waiting 10 and interrupts 2 and 3 give kernel 35,
        // interrupt 5, total 950.
        const int64_t kernel = system + hardInterrupt + softInterrupt;
        processors.push_back(
            {user + nice, kernel, hardInterrupt + softInterrupt, user + nice + kernel + idle + waiting});
    }
    return processors;
}

}  // namespace platform
