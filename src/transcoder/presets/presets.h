// Output sockets by name: the table of presets.
#pragma once

#include "api/media_socket.h"

namespace dazud::kestrune {

/// A new socket without file or stream, its pins unconnected. Null for a null or unknown name; case does not matter.
RefPtr<MediaSocket> createMediaSocketFromPreset(const char* name);

}  // namespace dazud::kestrune
