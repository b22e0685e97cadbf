// The pictures that the decoder and the encoder keep, and where the blocks of a macroblock lie in them.
#pragma once

#include <array>

#include "core/base/video_data.h"
#include "core/syntax/mpeg2video/headers.h"
#include "platform/aligned_vector.h"

namespace qre::mpeg2 {

inline constexpr int kMaxBlocks = 12;
/// Taller pictures need slice_vertical_position_extension.
inline constexpr int kMaxHeightWithoutExtension = 2800;

/// The size and sampling of a sequence's frames.
struct Geometry {
    int width = 0;
    int height = 0;
    ColorFormat format = ColorFormat::YUV420;
    bool progressive = true;

    int MbWidth() const { return (width + 15) / 16; }
    int MbHeight() const { return progressive ? (height + 15) / 16 : (height + 31) / 32 * 2; }
    int ChromaShiftX() const { return format == ColorFormat::YUV444 ? 0 : 1; }
    int ChromaShiftY() const { return format == ColorFormat::YUV420 ? 1 : 0; }
    int BlockCount() const { return 4 + (8 >> (ChromaShiftX() + ChromaShiftY())); }
    /// The bytes of a frame of whole macroblocks.
    size_t FrameSize() const { return static_cast<size_t>(MbWidth()) * MbHeight() * BlockCount() * 64; }
    bool operator==(const Geometry&) const = default;
};

/// The component of a block: 0 for Y, 1 for Cb, 2 for Cr (6.1.3).
constexpr int ComponentOf(int block) {
    return block < 4 ? 0 : 1 + (block & 1);
}

struct BlockView {
    uint8_t* samples;
    ptrdiff_t stride;
};

/// The three planes of a frame, a field or a macroblock.
struct Planes {
    std::array<uint8_t*, 3> samples{};
    std::array<ptrdiff_t, 3> strides{};
    int chromaShiftX = 1;
    int chromaShiftY = 1;

    /// The part that begins at the luma position (`x`, `y`).
    Planes At(int x, int y) const {
        Planes part = *this;
        part.samples[0] += y * strides[0] + x;
        for (const int c : {1, 2}) part.samples[c] += (y >> chromaShiftY) * strides[c] + (x >> chromaShiftX);
        return part;
    }

    /// Every other line; `parity` 0 is the top field.
    Planes Field(int parity) const {
        Planes field = *this;
        for (const int c : {0, 1, 2}) {
            field.samples[c] += parity * strides[c];
            field.strides[c] *= 2;
        }
        return field;
    }

    /// The lines that a picture of `structure` covers.
    Planes Picture(PictureStructure structure) const {
        return structure == PictureStructure::Frame ? *this : Field(structure == PictureStructure::BottomField);
    }

    /// Figures 6-10 to 6-14: a block of the macroblock at the planes' start.
    BlockView Block(int block, bool fieldDct) const {
        const int c = ComponentOf(block);
        const int lower = block >> 1 & 1;
        const int right = c == 0 ? block & 1 : block >> 3;
        const ptrdiff_t stride = strides[c];
        if (fieldDct && (c == 0 || chromaShiftY == 0)) return {samples[c] + lower * stride + 8 * right, 2 * stride};
        return {samples[c] + 8 * (lower * stride + right), stride};
    }
};

/// A frame of whole macroblocks, zeroed at first.
class Frame {
public:
    Frame() = default;
    explicit Frame(const Geometry& geometry);
    Frame(Frame&&) = default;
    Frame& operator=(Frame&&) = default;

    bool IsAllocated() const { return !memory_.empty(); }
    const Planes& View() const { return planes_; }
    /// Makes `picture` describe the visible part.
    Status Describe(VideoData& picture) const;

private:
    Geometry geometry_;
    platform::AlignedVector<uint8_t> memory_;
    Planes planes_;
};

}  // namespace qre::mpeg2
