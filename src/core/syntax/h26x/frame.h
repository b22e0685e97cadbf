// The 4:2:0 picture of H.261 and H.263, addressed by macroblock and block, and prediction from it.
#pragma once

#include <algorithm>
#include <array>
#include <vector>

#include "core/base/video_data.h"
#include "primitives/block8x8/dct.h"
#include "primitives/block8x8/half_sample.h"
#include "primitives/edge_extension.h"

namespace qre::h26x {

/// A macroblock has four luma blocks in raster order, then Cb and Cr.
inline constexpr int kLumaBlocks = 4;
inline constexpr int kBlocks = 6;
inline constexpr int kAllBlocks = 63;

/// A block's bit in a coded block pattern.
constexpr int PatternBit(int block) {
    return 32 >> block;
}

constexpr int PlaneOf(int block) {
    return block < kLumaBlocks ? 0 : block - 3;
}

using Coefficients = std::array<int16_t, 64>;
using Plane = primitives::SampleArea<uint8_t>;

/// A place or a displacement.
struct Vector {
    int x = 0;
    int y = 0;

    bool operator==(const Vector&) const = default;
    Vector operator+(Vector other) const { return {x + other.x, y + other.y}; }
    Vector operator-(Vector other) const { return {x - other.x, y - other.y}; }
    Vector operator*(int factor) const { return {x * factor, y * factor}; }
    Vector operator/(int divisor) const { return {x / divisor, y / divisor}; }
};

/// The first sample, within its plane, of a block of the macroblock in column `mb.x` and row `mb.y`.
inline Vector BlockPlace(Vector mb, int block) {
    return block < kLumaBlocks ? mb * 16 + Vector{block & 1, block >> 1} * 8 : mb * 8;
}

/// The top left corner of a block of samples.
struct Samples {
    uint8_t* data = nullptr;
    ptrdiff_t stride = 0;

    uint8_t* Row(int y) const { return data + y * stride; }
    Samples At(Vector offset) const { return {Row(offset.y) + offset.x, stride}; }
};

/// The planes cover whole macroblocks and have a border. A new frame has luma 0 and chroma 128.
class Frame {
public:
    Frame(int width, int height);
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    Vector Size() const { return size_; }
    int Columns() const { return planes_[0].width / 16; }
    int Rows() const { return planes_[0].height / 16; }
    const Plane& GetPlane(int index) const { return planes_[index]; }
    Samples At(int plane, Vector place) const {
        return Samples{planes_[plane].origin, planes_[plane].stride}.At(place);
    }
    Samples Block(Vector mb, int block) const { return At(PlaneOf(block), BlockPlace(mb, block)); }

    /// Predicts the square of `size` (8 or 16) at `place` with a `vector` in half samples, which may point anywhere.
    void Predict(Samples target, int plane, Vector place, int size, Vector vector, int rounding = 0) const {
        const Plane& area = planes_[plane];
        const int x = std::clamp(2 * place.x + vector.x, -2 * size, 2 * area.width);
        const int y = std::clamp(2 * place.y + vector.y, -2 * size, 2 * area.height);
        const Samples source = At(plane, {x >> 1, y >> 1});
        const auto predict = kernels_[size / 16]->put[rounding][primitives::HalfSamplePhase(x, y)];
        predict(target.data, target.stride, source.data, source.stride, size);
    }

    void CopyMacroblock(const Frame& source, Vector mb);
    /// Fills the border, as vectors that point outside need it.
    void Extend();
    /// Copies `picture`, which has the frame's size, repeating its edges up to the macroblock grid.
    void Load(const VideoData& picture);
    /// Makes `picture` describe this frame's samples.
    [[nodiscard]] Status Describe(VideoData& picture) const;

private:
    Vector size_;
    std::vector<uint8_t> memory_;
    std::array<Plane, 3> planes_;
    std::array<const primitives::HalfSampleKernels*, 2> kernels_{&primitives::HalfSample(8),
                                                                 &primitives::HalfSample(16)};
};

/// The dequantised blocks of a macroblock. They are all zeros between macroblocks: using them clears them.
struct Residual {
    alignas(32) std::array<Coefficients, kBlocks> blocks{};
    int pattern = 0;  ///< The blocks that hold something.
    int withAc = 0;   ///< Those of them that may hold more than a DC coefficient.

    /// Notes that `block` has been filled up to the position `last` of its scan.
    void Mark(int block, int last) {
        pattern |= PatternBit(block);
        if (last > 0) withAc |= PatternBit(block);
    }
    /// Writes an intra macroblock.
    void Put(const primitives::DctKernels& dct, Frame& frame, Vector mb);
    /// Adds to the prediction that `frame` holds.
    void Add(const primitives::DctKernels& dct, Frame& frame, Vector mb);
};

}  // namespace qre::h26x
