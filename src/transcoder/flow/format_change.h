// A decoder may deliver another format than its stream was described with, from the start or from any later sample.
// The rest of the chain was built for the description, so the decoder's output is converted to that.
#pragma once

#include "transcoder/graph/graph.h"

namespace dazud::kestrune {

/// Whether two kinds of uncompressed data lie in memory alike and mean the same.
bool rawFormatsEqual(const codecs::StreamInfo& a, const codecs::StreamInfo& b);

/// The open filters, if any are needed, that turn `actual` into `expected`. A size or rate that `expected` leaves
/// unset stays as it is. Throws a `Failure` when there is no way.
FilterList openAdapters(const codecs::StreamInfo& actual, const codecs::StreamInfo& expected);

}  // namespace dazud::kestrune
