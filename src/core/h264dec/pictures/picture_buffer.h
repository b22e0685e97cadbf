// The samples and the motion of one decoded frame, and the store that they come from.
#pragma once

#include <climits>

#include "core/base/frame_allocator.h"
#include "core/h264dec/pictures/pool.h"
#include "core/syntax/h264/slice_header.h"
#include "primitives/h264/motion.h"

namespace qre::h264 {

using primitives::h264::MacroblockMotion;
using primitives::h264::MotionVector;
using primitives::h264::QuadrantAt;

/// A set of the fields of a frame: bit 0 is the top field.
using Fields = unsigned;
inline constexpr Fields kTopField = 1;
inline constexpr Fields kBottomField = 2;
inline constexpr Fields kBothFields = 3;

constexpr Fields FieldOfParity(int parity) {
    return 1U << parity;
}

/// 1 for the bottom field, 0 for the top field or a frame.
constexpr int ParityOf(Fields fields) {
    return fields == kBottomField ? 1 : 0;
}

inline Fields FieldsOf(const H264SliceHeader& header) {
    return header.field_pic_flag ? FieldOfParity(header.bottom_field_flag ? 1 : 0) : kBothFields;
}

/// How a frame was coded.
enum class FrameStructure : uint8_t { FieldPair, Frame, Mbaff };

struct PictureFormat {
    int widthInMbs = 0;
    int heightInMbs = 0;  ///< Of a frame.
    ChromaFormat chroma = kChroma420;
    int lumaDepth = 8;
    int chromaDepth = 8;

    static PictureFormat Of(const H264SeqParamSet& sps) {
        return {sps.pic_width_in_mbs, sps.FrameHeightInMbs(), sps.chroma_format_idc, sps.bit_depth_luma,
                sps.bit_depth_chroma};
    }
    /// Whether the samples of every plane take two bytes.
    bool IsDeep() const { return lumaDepth > 8 || chromaDepth > 8; }
    bool HasChroma() const { return chroma != kMonochrome; }
    int PlaneCount() const { return HasChroma() ? 3 : 1; }
    int Depth(int plane) const { return plane == 0 ? lumaDepth : chromaDepth; }
    /// How far luma coordinates are shifted down in a plane.
    int ShiftX(int plane) const { return plane > 0 && chroma != kChroma444 ? 1 : 0; }
    int ShiftY(int plane) const { return plane > 0 && chroma <= kChroma420 ? 1 : 0; }
    /// The samples of a macroblock in a plane.
    int MbWidth(int plane) const { return kMacroblockSize >> ShiftX(plane); }
    int MbHeight(int plane) const { return kMacroblockSize >> ShiftY(plane); }
    int SamplesPerMacroblock() const {
        return MbWidth(0) * MbHeight(0) + (PlaneCount() - 1) * MbWidth(1) * MbHeight(1);
    }
    /// As the frame is stored and delivered: a monochrome one has grey 4:2:0 chroma.
    ColorFormat DeliveredFormat(bool withAlpha = false) const;
    bool operator==(const PictureFormat&) const = default;
};

/// The same place in the three planes of a frame or field.
template <class Sample>
struct PlaneSet {
    std::array<Sample*, 3> planes{};
    ptrdiff_t lumaStride = 0;
    ptrdiff_t chromaStride = 0;

    ptrdiff_t Stride(int plane) const { return plane == 0 ? lumaStride : chromaStride; }
    /// Moved by so many luma samples.
    PlaneSet Moved(int x, int y, const PictureFormat& format) const {
        const ptrdiff_t chroma = (y >> format.ShiftY(1)) * chromaStride + (x >> format.ShiftX(1));
        return {{planes[0] + y * lumaStride + x, planes[1] + chroma, planes[2] + chroma}, lumaStride, chromaStride};
    }
    /// Every other row, from row `parity` on.
    PlaneSet Field(int parity) const {
        const ptrdiff_t chroma = parity * chromaStride;
        return {{planes[0] + parity * lumaStride, planes[1] + chroma, planes[2] + chroma},
                2 * lumaStride,
                2 * chromaStride};
    }
};

/// In raster order of the frame's macroblocks. Field macroblocks lie as in an MBAFF frame: a row of the top field, then
/// the same row of the bottom field.
struct MotionField {
    std::vector<MacroblockMotion> macroblocks;
    std::vector<uint8_t> isField;  ///< Only in MBAFF frames.
};

/// How many luma rows of the frame have reached a stage, for each field.
struct Frontier {
    static constexpr int kComplete = INT_MAX;
    std::array<int, 2> rows{};

    void Advance(Fields fields, int row) {
        if ((fields & kTopField) != 0) rows[0] = row;
        if ((fields & kBottomField) != 0) rows[1] = row;
    }
    int Reached(Fields fields) const {
        return fields == kBothFields ? std::min(rows[0], rows[1]) : rows[ParityOf(fields)];
    }
};

class PictureBuffer {
public:
    PictureBuffer(const PictureFormat& format, FrameStructure structure, FrameAllocator& allocator,
                  Pool<MotionField>& motionPool);

    const PictureFormat& Format() const { return format_; }
    FrameStructure Structure() const { return structure_; }
    const FrameData::PlaneMemory& Plane(int index) const { return samples_.GetPlane(index); }
    MotionField& Motion() const { return *motion_; }

    /// `Sample` must be the type that the format calls for.
    template <class Sample>
    PlaneSet<Sample> Planes(Fields fields) const {
        const auto start = [this](int index) { return reinterpret_cast<Sample*>(Plane(index).pointer); };
        const auto stride = [this](int index) { return Plane(index).pitch / static_cast<ptrdiff_t>(sizeof(Sample)); };
        const PlaneSet<Sample> frame{{start(0), start(1), start(2)}, stride(0), stride(1)};
        return fields == kBothFields ? frame : frame.Field(ParityOf(fields));
    }

    /// Completes fields that have no coded data: they become grey, and without motion.
    void FillGrey(Fields fields);

    // Once the picture has been handed to the task broker, its lock guards these.
    Frontier parsed;    ///< The motion is known.
    Frontier finished;  ///< The samples are final.
    bool concealed = false;

private:
    void FillPlaneGrey(int plane, Fields fields);

    PictureFormat format_;
    FrameStructure structure_;
    FrameData samples_;
    Pool<MotionField>::Handle motion_;
};

using PicturePtr = std::shared_ptr<PictureBuffer>;

/// Must outlive its pictures. Throws `h264_exception` when memory runs out.
class PictureStore {
public:
    PicturePtr Allocate(const PictureFormat& format, FrameStructure structure);
    /// A complete grey frame, which all who ask share.
    PicturePtr Grey(const PictureFormat& format);

private:
    DefaultFrameAllocator allocator_;
    Pool<MotionField> motionPool_;
    std::weak_ptr<PictureBuffer> grey_;
};

}  // namespace qre::h264
