// Lets a stream that cannot seek be probed and then read from its first byte.
#pragma once

#include <kestrune/cxx/stream.h>

namespace dazud::kestrune {

/// Keeps what is read of `stream`, which cannot seek, until the first `seek(0)`; the reads after that get the kept
/// bytes again and then go on where `stream` is. It cannot seek otherwise, and says so. Keeping stops, and with it
/// the rewinding, after `kMostKeptBytes`.
RefPtr<Stream> createRewindableStream(Stream& stream);

inline constexpr size_t kMostKeptBytes = size_t{64} << 20;

}  // namespace dazud::kestrune
