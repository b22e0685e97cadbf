/*
 * Counts the library's users in one process-wide `UseCount`, which is handed the codec layer's
 * start and stop functions, and holds the configuration shared by all callers.
 */
#include "api/library.h"

#include "codecs/startup.h"
#include "foundation/use_count.h"

namespace dazud::kestrune {
namespace {

constinit UseCount users;
constinit Config processConfig;

}  // namespace

bool initialize() {
    return users.add(codecs::initialize);
}

void shutdown() {
    users.remove(codecs::shutdown);
}

bool isInitialized() {
    return users.inUse();
}

// Atomic members make the class unassignable, so the flags are copied one by one from a fresh
// object.
void HwConfig::resetDefault() {
    const HwConfig defaults;
    setIntelMedia(defaults.intelMedia());
    setNvenc(defaults.nvenc());
    setAmdMft(defaults.amdMft());
    setAmdOpenVideo(defaults.amdOpenVideo());
}

Config& config() {
    return processConfig;
}

}  // namespace dazud::kestrune
