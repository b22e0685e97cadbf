/*
 * Gives the offset from UTC in force now, summer time included, reading the zone setting afresh.
 */
#include "platform/time_zone.h"

#include <ctime>

namespace platform {

std::chrono::seconds UtcOffset() {
    tzset();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return std::chrono::seconds(local.tm_gmtoff);
}

}  // namespace platform
