// The codec layer's start-up and shut-down, which only the library's own call.
#pragma once

namespace dazud::codecs {

/// Counts one more user; the first starts the codec core. False, and not counted, when that fails.
bool initialize();

/// Counts one user less. Nothing needs tearing down.
void shutdown();

}  // namespace dazud::codecs
