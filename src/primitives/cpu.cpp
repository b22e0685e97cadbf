/*
 * Caps the detected processor level with a process-wide ceiling.
 */
#include "primitives/cpu.h"

#include <algorithm>
#include <atomic>

#include "platform/processor.h"

namespace primitives {
namespace {

std::atomic<CpuLevel> ceiling = CpuLevel::Avx2;

}  // namespace

CpuLevel SupportedCpuLevel() {
    static const CpuLevel level = platform::ProcessorHasAvx2() ? CpuLevel::Avx2 : CpuLevel::Plain;
    return level;
}

CpuLevel SelectedCpuLevel() {
    // Relies on `Plain` preceding `Avx2`; a ceiling above the supported level changes nothing.
    return std::min(SupportedCpuLevel(), ceiling.load());
}

// Nested scopes must end in reverse order, since each restores the ceiling it found.
ScopedCpuLevel::ScopedCpuLevel(CpuLevel level) : previous_(ceiling.exchange(level)) {}

ScopedCpuLevel::~ScopedCpuLevel() {
    ceiling = previous_;
}

}  // namespace primitives
