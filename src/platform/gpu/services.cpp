// Nothing else may be defined here: the linker must be free to leave this file out of a test program.
#include "platform/gpu/services.h"

#include "platform/gpu/quick_sync.h"

namespace platform::gpu {

Services InstalledServices() {
    return {.quickSync = QuickSyncDispatcher()};
}

}  // namespace platform::gpu
