// A quick look at the motion of a new frame, which finds scene cuts and frames unfit to be B pictures.
#pragma once

#include "core/h264enc/coding/picture_context.h"

namespace qre::h264::enc {

/// Searches every macroblock of the P or B frame `frame` in `reference`, whose reconstruction is used once it is coded
/// and its source until then. Fills in the frame's `analysedVectors`, and returns the type that it had better have.
template <class Sample>
FrameType AnalyzeFrameMotion(const StreamContext& stream, FrameWithPlanes<Sample>& frame,
                             const FrameWithPlanes<Sample>& reference, int qp);

}  // namespace qre::h264::enc
