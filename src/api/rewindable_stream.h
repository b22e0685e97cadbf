// Lets a stream be probed and then read from its first byte, even one that cannot seek, without opening it again.
#pragma once

#include <kestrune/cxx/stream.h>

namespace dazud::kestrune {

/// Keeps what is read of `stream`, which cannot seek, until the first `seek(0)`; the reads after that get the kept
/// bytes again and then go on where `stream` is. It cannot seek otherwise, and says so. Keeping stops, and with it
/// the rewinding, after `kMostKeptBytes`. `stream` is open, and stays so: closing it is left to whoever opened it.
RefPtr<Stream> createRewindableStream(Stream& stream);

/// Reads, writes and seeks through `stream`, which is open and stays so: its `open` and `close` do nothing, so that a
/// probe through it leaves the opening of `stream` to whoever opened it. Its failures are those of `stream`.
RefPtr<Stream> createOpenView(Stream& stream);

inline constexpr size_t kMostKeptBytes = size_t{64} << 20;

}  // namespace dazud::kestrune
