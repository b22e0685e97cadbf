// The two latest reference frames, with what intensity compensation and range reduction make of them.
#pragma once

#include "core/vc1dec/frame_descriptor.h"

namespace qre::vc1 {

class ReferenceStore {
public:
    /// Gives the descriptor's pictures their references, a mid-grey frame standing in for any that is missing. Returns
    /// the frame that they are to be decoded into, or the one that a skipped frame repeats.
    Reference Assign(FrameDescriptor& descriptor);

    /// Makes the references missing.
    void Forget();

private:
    void FillGaps(int width, int height);

    FramePool pool_;
    SharedFrame grey_;
    Reference previous_;
    Reference last_;
};

}  // namespace qre::vc1
