// A stream that hides another's ability to seek, so that its reader takes the forward-only path.
#pragma once

#include <kestrune/cxx/stream.h>

namespace dazud {

/// Retains `stream` and passes everything on to it but `size`, `position` and `seek`. Those fail or, when
/// `throwOnUnsupported`, throw `std::logic_error`. So does a null `stream`.
RefPtr<Stream> createNonSeekableStream(Stream* stream, bool throwOnUnsupported);

}  // namespace dazud
