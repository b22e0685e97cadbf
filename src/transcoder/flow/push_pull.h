// Feeding a built graph and taking from it, as the application does. The results are flow control, such as "Input
// full"; failures are thrown as `Failure`.
#pragma once

#include "transcoder/flow/scheduler.h"

namespace dazud::kestrune {

/// Gives a sample, or with null the end, to the chain of an input that has no demultiplexer.
ErrorInfo pushSample(Scheduler& scheduler, Chain& chain, codecs::MediaSample* sample);

/// "Invalid parameter", with both sizes, for a pushed picture that holds fewer bytes than its pin's description takes;
/// nothing for any other sample.
ErrorInfo checkPushedPicture(const Chain& chain, const codecs::MediaSample& sample, int32_t inputIndex);

/// Gives bytes, or with null the end, to a pushed container, and moves on whatever it can demultiplex.
ErrorInfo pushContainerBytes(Scheduler& scheduler, Input& input, codecs::MediaSample* bytes);

/// Hands bytes, or with null the end, to the demultiplexer alone. False when it is too full to take them all.
bool feedDemuxer(Input& input, codecs::MediaSample* bytes);

/// Moves data until a pulled output has a sample, and hands that over.
ErrorInfo pullSample(Scheduler& scheduler, int32_t* outputIndex, codecs::MediaSample& sample);

/// What to tell the application when a step has not moved anything.
ErrorInfo explainStandstill(const Scheduler& scheduler, Flow flow);

}  // namespace dazud::kestrune
