/*
 * Keeps the three planes of a picture in one block of memory and moves samples into, between and
 * out of them. A frame is filled by `Load`, or by prediction followed by `Residual`, and needs
 * `Extend` before vectors may reach over its edges. `Put` overwrites the target while `Add` builds
 * on the prediction already there; both reset the block masks for the next macroblock.
 */
#include "core/syntax/h26x/frame.h"

#include <bit>
#include <cstring>
#include <utility>

namespace qre::h26x {
namespace {

// `Predict` lets a block lie at most its own size, 8 or 16, outside the plane, with a whole-sample
// vector at that limit, so 16 samples cover its reads.
constexpr int kBorder = 16;

template <int kSize>
void CopySquare(Samples source, Samples target) {
    for (int y = 0; y < kSize; ++y) std::memcpy(target.Row(y), source.Row(y), kSize);
}

}  // namespace

Frame::Frame(int width, int height) : size_{width, height} {
    // Rounds up to whole macroblocks: a width of 180 gives 12 columns, or 192 luma samples.
    const Vector macroblocks = Vector{width + 15, height + 15} / 16;
    std::array<size_t, 3> origins{};
    for (size_t i = 0; i < planes_.size(); ++i) {
        const Vector size = macroblocks * (i == 0 ? 16 : 8);
        const int stride = size.x + 2 * kBorder;
        planes_[i] = {nullptr, stride, size.x, size.y};
        // An offset and not a pointer, because a later `resize` may move the memory; the pointers
        // are set after the last one.
        origins[i] = memory_.size() + kBorder * stride + kBorder;
        memory_.resize(memory_.size() + static_cast<size_t>(stride) * (size.y + 2 * kBorder), i == 0 ? 0 : 128);
    }
    for (size_t i = 0; i < planes_.size(); ++i) planes_[i].origin = memory_.data() + origins[i];
}

void Frame::CopyMacroblock(const Frame& source, Vector mb) {
    CopySquare<16>(source.At(0, mb * 16), At(0, mb * 16));
    for (const int plane : {1, 2}) CopySquare<8>(source.At(plane, mb * 8), At(plane, mb * 8));
}

void Frame::Extend() {
    for (const Plane& plane : planes_) primitives::ExtendEdges(plane, kBorder, kBorder);
}

void Frame::Load(const VideoData& picture) {
    for (int i = 0; i < 3; ++i) {
        const PlaneInfo& source = picture.Planes()[i];
        for (int y = 0; y < planes_[i].height; ++y) {
            uint8_t* row = At(i, {0, y}).data;
            std::memcpy(row, source.Row(std::min(y, source.height - 1)), source.width);
            // Rows below the picture repeat its last row, and this repeats the last sample of each
            // row.
            std::fill(row + source.width, row + planes_[i].width, row[source.width - 1]);
        }
    }
}

Status Frame::Describe(VideoData& picture) const {
    // Takes the true size, not that of the macroblock grid, so the padding stays outside the
    // described picture.
    if (const Status status = picture.Init(size_.x, size_.y, ColorFormat::YUV420); Failed(status)) return status;
    for (int i = 0; i < 3; ++i) picture.SetPlane(i, planes_[i].origin, planes_[i].stride);
    return Status::Ok;
}

void Residual::Put(const primitives::DctKernels& dct, Frame& frame, Vector mb) {
    for (int block = 0; block < kBlocks; ++block) {
        const Samples target = frame.Block(mb, block);
        if ((withAc & PatternBit(block)) != 0) {
            dct.inversePut(blocks[block].data(), target.data, target.stride);
            continue;
        }
        // A block with only a DC coefficient is flat: 804 gives (804 + 4) >> 3 = 101. The exchange
        // restores the zero that the next macroblock relies on.
        const int value = std::min((std::exchange(blocks[block][0], 0) + 4) >> 3, 255);
        for (int y = 0; y < 8; ++y) std::memset(target.Row(y), value, 8);
    }
    pattern = withAc = 0;
}

void Residual::Add(const primitives::DctKernels& dct, Frame& frame, Vector mb) {
    for (; pattern != 0; pattern &= pattern - 1) {
        // The lowest bit is the last block: a pattern of 33 yields block 5 first, then block 0.
        const int block = kBlocks - 1 - std::countr_zero(static_cast<unsigned>(pattern));
        const Samples target = frame.Block(mb, block);
        if ((withAc & PatternBit(block)) != 0) {
            dct.inverseAdd(blocks[block].data(), target.data, target.stride);
        } else {
            dct.addConstant((std::exchange(blocks[block][0], 0) + 4) >> 3, target.data, target.stride);
        }
    }
    withAc = 0;
}

}  // namespace qre::h26x
