/*
 * Provides the memory of decoded frames and fills in grey, without motion, whatever has no coded
 * data. Sample memory comes from the frame allocator and motion from a pool that reuses old
 * objects uncleared. The store also lends out one complete grey frame for references that have no
 * samples.
 */
#include "core/h264dec/pictures/picture_buffer.h"

#include "core/h264dec/h264_exception.h"
#include "primitives/h264/inter_prediction.h"

namespace qre::h264 {

ColorFormat PictureFormat::DeliveredFormat(bool withAlpha) const {
    using enum ColorFormat;
    if (chroma == kChroma444) return withAlpha ? YUV444A : YUV444;
    if (chroma == kChroma422) return withAlpha ? YUV422A : YUV422;
    return withAlpha ? YUV420A : YUV420;
}

PictureBuffer::PictureBuffer(const PictureFormat& format, FrameStructure structure, FrameAllocator& allocator,
                             Pool<MotionField>& motionPool)
    : format_(format), structure_(structure), motion_(motionPool.Acquire()) {
    // What the kernels read past the end of a row, even in chroma, must not be the start of the next.
    constexpr int kSpareColumns = 2 * primitives::h264::kInterpolationOverread;
    VideoDataInfo layout;
    Status status =
        layout.Init(kMacroblockSize * format.widthInMbs + kSpareColumns, kMacroblockSize * format.heightInMbs,
                    format.DeliveredFormat(), std::max(format.lumaDepth, format.chromaDepth));
    if (!Failed(status)) status = samples_.Acquire(allocator, layout);
    if (Failed(status)) throw h264_exception(status);

    // A reused object keeps its old entries, and possibly `isField` from an earlier MBAFF frame.
    // Until parsing or `FillGrey` overwrites them they mean nothing, and only `structure_` tells
    // whether `isField` applies.
    motion_->macroblocks.resize(static_cast<size_t>(format.widthInMbs) * format.heightInMbs);
    if (structure == FrameStructure::Mbaff) motion_->isField.resize(motion_->macroblocks.size());
    // Runs only for monochrome, whose two chroma planes are stored but lie outside `PlaneCount`,
    // so `FillGrey` does not touch them.
    for (int plane = format.PlaneCount(); plane < 3; ++plane) FillPlaneGrey(plane, kBothFields);
}

void PictureBuffer::FillGrey(Fields fields) {
    for (int plane = 0; plane < format_.PlaneCount(); ++plane) FillPlaneGrey(plane, fields);
    for (int row = 0; row < format_.heightInMbs; ++row) {
        if ((fields & FieldOfParity(row % 2)) == 0) continue;
        std::fill_n(&motion_->macroblocks[row * format_.widthInMbs], format_.widthInMbs, MacroblockMotion{});
    }
    // Marked last, once samples and motion are in place: whoever waits for any row of these fields
    // may then go on.
    parsed.Advance(fields, Frontier::kComplete);
    finished.Advance(fields, Frontier::kComplete);
}

void PictureBuffer::FillPlaneGrey(int plane, Fields fields) {
    const int width = format_.widthInMbs * format_.MbWidth(plane);
    // Half the range of the plane's own depth: 128 for 8 bits, 512 for 10. If only the other
    // component is deep, an 8-bit plane still stores 128, but in two bytes.
    const int grey = 1 << (format_.Depth(plane) - 1);
    for (int y = 0; y < format_.heightInMbs * format_.MbHeight(plane); ++y) {
        if ((fields & FieldOfParity(y % 2)) == 0) continue;
        // The pitch counts bytes, so the row is found before the cast to wider samples.
        uint8_t* row = Plane(plane).pointer + y * Plane(plane).pitch;
        if (format_.IsDeep()) {
            std::fill_n(reinterpret_cast<uint16_t*>(row), width, grey);
        } else {
            std::fill_n(row, width, grey);
        }
    }
}

PicturePtr PictureStore::Allocate(const PictureFormat& format, FrameStructure structure) {
    return std::make_shared<PictureBuffer>(format, structure, allocator_, motionPool_);
}

PicturePtr PictureStore::Grey(const PictureFormat& format) {
    // Null once the last user has let go of the frame. A request for another format replaces the
    // remembered frame, while those who hold the old one keep it.
    PicturePtr picture = grey_.lock();
    if (picture && picture->Format() == format) return picture;
    picture = Allocate(format, FrameStructure::Frame);
    picture->FillGrey(kBothFields);
    grey_ = picture;
    return picture;
}

}  // namespace qre::h264
