/*
 * Hands the core's initialisation to a shared count of users, and gives that count nothing to run
 * on release.
 */
#include "codecs/startup.h"

#include "core/base/initialization.h"
#include "foundation/use_count.h"

namespace dazud::codecs {
namespace {

constinit UseCount users;

}  // namespace

bool initialize() {
    return users.add(qre::InitializeCore);
}

void shutdown() {
    users.remove([] {});
}

}  // namespace dazud::codecs
