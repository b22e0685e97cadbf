// The coding of one slice: its header, and for each macroblock the decision, the coding and the syntax.
#pragma once

#include <vector>

#include "bitstream/bit_writer.h"
#include "core/h264enc/coding/picture_context.h"

namespace qre::h264::enc {

/// What coding a slice gives. It keeps its memory from picture to picture.
class SliceOutput {
public:
    void Reset();
    /// Makes sure that any one macroblock fits.
    void MakeRoom();

    BitWriter bits;                    ///< The RBSP.
    std::array<int, 2> directSkips{};  ///< See `H264EncSliceState`.

private:
    std::vector<uint8_t> buffer_;
};

/// Codes slice `index` and reconstructs its macroblocks. The slices of a picture may be coded at the same time.
template <class Sample>
void CompressSlice(const PictureContext& picture, int index, SliceOutput& output);

}  // namespace qre::h264::enc
