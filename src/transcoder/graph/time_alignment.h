// Starting inputs at a time position. A demultiplexer resumes at a point from which it can be decoded, which may lie
// earlier. Decoded streams are cut exactly; a copied one cannot be, and then all streams start as early as it does.
#pragma once

#include "transcoder/graph/graph.h"

namespace dazud::kestrune {

/// Sets the offsets of all readers and filters, the times of the chains and the origin of progress.
void alignInputTimes(Graph& graph);

/// True for a compressed picture read from a start position that is shown before the first one read there: a leading
/// picture of an open group of pictures, which refers to a picture before the key frame. A copy leaves it out, since
/// no time at or after the start is its own, and a decoder could not show it. Notes the first picture's time.
bool leadsFirstPicture(Reader& reader, const codecs::MediaSample& sample);

/// Subtracts `offset` from the times that the sample has, stopping at 0.
void shiftSampleTimes(codecs::MediaSample& sample, double offset);

/// Drops what lies after `stopTime` from an uncompressed sample.
void cutAtStop(codecs::MediaSample& sample, double stopTime, const codecs::StreamInfo& description);

/// Drops what lies before a positive `offset` from an uncompressed sample, and shifts what is left.
void trimToOffset(codecs::MediaSample& sample, double offset, const codecs::StreamInfo& description);

}  // namespace dazud::kestrune
