// Decodes a prepared frame row by row, waiting for its references only as far as its vectors reach.
#pragma once

#include "core/syntax/vc1/intra_prediction.h"
#include "core/vc1dec/frame_descriptor.h"
#include "core/vc1dec/overlap_smoother.h"

namespace qre::vc1 {

/// The memory that decoding a frame needs besides its descriptor.
struct Workspace {
    MacroblockGrid grid;
    IntraPredictor predictor;
    OverlapSmoother smoother;

    void ResizeFor(const FrameDescriptor& descriptor);
};

/// Publishes all of the descriptor's frame, concealing from each error to the end of its slice. Allocates nothing.
void DecodeFrame(FrameDescriptor& descriptor, Workspace& workspace);

}  // namespace qre::vc1
