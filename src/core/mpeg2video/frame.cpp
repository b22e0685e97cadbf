/*
 * Lays the luma plane and the two chroma planes of a frame back to back in one buffer, and
 * describes them to callers at the visible size.
 */
#include "core/mpeg2video/frame.h"

namespace qre::mpeg2 {

Frame::Frame(const Geometry& geometry) : geometry_(geometry), memory_(geometry.FrameSize()) {
    // Strides cover whole macroblocks, so they can exceed the visible width: 1000 samples give 63
    // macroblocks and a luma stride of 1008.
    const ptrdiff_t lumaStride = 16 * ptrdiff_t{geometry.MbWidth()};
    const ptrdiff_t chromaStride = lumaStride >> geometry.ChromaShiftX();
    const int lines = 16 * geometry.MbHeight();
    uint8_t* const cb = memory_.data() + lumaStride * lines;
    planes_.samples = {memory_.data(), cb, cb + chromaStride * (lines >> geometry.ChromaShiftY())};
    planes_.strides = {lumaStride, chromaStride, chromaStride};
    planes_.chromaShiftX = geometry.ChromaShiftX();
    planes_.chromaShiftY = geometry.ChromaShiftY();
}

Status Frame::Describe(VideoData& picture) const {
    const Status status = picture.Init(geometry_.width, geometry_.height, geometry_.format);
    if (status != Status::Ok) return status;
    for (const int c : {0, 1, 2}) picture.SetPlane(c, planes_.samples[c], planes_.strides[c]);
    return Status::Ok;
}

}  // namespace qre::mpeg2
