#include "core/base/initialization.h"

#include "primitives/cpu.h"

namespace qre {

bool InitializeCore() {
    primitives::SupportedCpuLevel();  // The first call asks the processor.
    return true;
}

}  // namespace qre
