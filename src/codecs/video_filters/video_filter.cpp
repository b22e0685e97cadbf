#include "codecs/video_filters/video_filter.h"

#include <algorithm>

namespace dazud::codecs {

bool bindFrameToData(MediaBuffer& buffer, VideoFrame& frame) {
    return frame.attach(buffer.data(), buffer.dataSize());
}

bool bindFrameToFreeSpace(MediaBuffer& buffer, VideoFrame& frame) {
    return frame.attach(buffer.freeBytes().data(), buffer.freeLinearSpace());
}

void consumeFrameData(MediaBuffer& buffer, const VideoFrame& frame) {
    buffer.remove(frame.sizeInBytes());
}

void commitFrameData(MediaBuffer& buffer, const VideoFrame& frame) {
    for (const auto& plane : viewOf(frame, false).planes) {
        if (static_cast<size_t>(plane.stride) == plane.RowBytes()) continue;
        for (int y = 0; y < plane.height; ++y) std::fill(plane.Row(y) + plane.RowBytes(), plane.Row(y + 1), 0);
    }
    buffer.commit(frame.sizeInBytes());
}

PictureView viewOf(const VideoFrame& frame, bool bottomUp) {
    const ColorFormat format = frame.colorFormat();
    const bool bgr = (format >= ColorFormat::BGR32 && format <= ColorFormat::BGR444) || format == ColorFormat::BGRA32;
    const auto pixels = format == ColorFormat::BGRA32 ? primitives::PixelFormat::BGRA32 : colorFormatToCore(format);
    PictureView view = PictureView::Layout(pixels, frame.width(), frame.height());
    for (int i = 0; i < view.planeCount; ++i) {
        view.planes[i].data = frame.plane(i)->data;
        view.planes[i].stride = frame.plane(i)->stride;
        if (bgr && bottomUp) view.planes[i] = view.planes[i].UpsideDown();
    }
    return view;
}

bool VideoFilter::open(StreamInfo* input, StreamInfo* output, CodecParams* params) {
    close();
    if (!in_.frame.init(asVideo(input)) || !out_.frame.init(asVideo(output))) return fail(CodecError::InvalidParameter);
    in_.info = asVideo(input)->clone();
    out_.info = asVideo(output)->clone();
    if (!configure(params)) return false;
    setOpen(in_.info, out_.info);
    return true;
}

bool VideoFilter::close() {
    clearError();
    setClosed();
    return true;
}

bool VideoFilter::process(MediaSample* input, MediaSample* output) {
    if (!requireOpen()) return false;
    if (!output || !output->buffer()) return fail(CodecError::NullPointer);
    if (isEmpty(input)) return true;
    if (!bindFrameToData(*input->buffer(), in_.frame) || !bindFrameToFreeSpace(*output->buffer(), out_.frame)) {
        return fail(CodecError::InvalidParameter);
    }
    return advance(*input, *output);
}

bool VideoFilter::advance(MediaSample& input, MediaSample& output) {
    output.setStartTime(input.startTime());
    output.setEndTime(input.endTime());
    if (!filter(in_.view(), out_.view())) return false;
    consumeFrameData(*input.buffer(), in_.frame);
    commitFrameData(*output.buffer(), out_.frame);
    return true;
}

}  // namespace dazud::codecs
