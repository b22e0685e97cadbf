// Starting inputs at a time position. A demultiplexer resumes at a point from which it can be decoded, which may lie
// earlier. Decoded streams are cut exactly; a copied one cannot be, and then all streams start as early as it does.
#pragma once

#include "transcoder/graph/graph.h"

namespace dazud::kestrune {

/// Sets the offsets of all readers and filters, the times of the chains and the origin of progress.
void alignInputTimes(Graph& graph);

/// Subtracts `offset` from the times that the sample has, stopping at 0.
void shiftSampleTimes(codecs::MediaSample& sample, double offset);

/// Drops what lies before a positive `offset` from an uncompressed sample, and shifts what is left.
void trimToOffset(codecs::MediaSample& sample, double offset, const codecs::StreamInfo& description);

}  // namespace dazud::kestrune
