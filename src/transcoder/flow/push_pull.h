// Feeding a built graph and taking from it, as the application does. The results are flow control, such as "Input
// full"; failures are thrown as `Failure`.
#pragma once

#include "transcoder/flow/scheduler.h"

namespace dazud::kestrune {

/// Gives a sample, or with null the end, to the chain of an input that has no demultiplexer.
ErrorInfo pushSample(Scheduler& scheduler, Chain& chain, codecs::MediaSample* sample);

/// "Invalid parameter", with both sizes, for a pushed picture that holds fewer bytes than its pin's description takes,
/// unless it holds exactly as many as the picture with its rows tightly packed; nothing for any other sample.
ErrorInfo checkPushedPicture(const Chain& chain, const codecs::MediaSample& sample, int32_t inputIndex);

/// A pushed picture whose rows are tightly packed, where its format pads them (BGR24 of a width that is not a multiple
/// of 4), as a copy in the padded layout that the chain reads; null for any other sample. Throws when memory runs out.
RefPtr<codecs::MediaSample> withPaddedRows(const Chain& chain, const codecs::MediaSample& sample);

/// Gives bytes, or with null the end, to a pushed container, and moves on whatever it can demultiplex.
ErrorInfo pushContainerBytes(Scheduler& scheduler, Input& input, codecs::MediaSample* bytes);

/// Hands bytes, or with null the end, to the demultiplexer alone. False when it is too full to take them all.
bool feedDemuxer(Input& input, codecs::MediaSample* bytes);

/// Moves data until a pulled output has a sample, and hands that over.
ErrorInfo pullSample(Scheduler& scheduler, int32_t* outputIndex, codecs::MediaSample& sample);

/// What to tell the application when a step has not moved anything.
ErrorInfo explainStandstill(const Scheduler& scheduler, Flow flow);

}  // namespace dazud::kestrune
