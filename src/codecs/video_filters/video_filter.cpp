/*
 * Implements the frame that the picture filters share: `open` checks and lays out both sides,
 * `process` binds them to the buffers of the current samples, and `advance` runs the filter and
 * moves the data along. Frames hold a layout from `open` onwards, but their pixel pointers are
 * good for one call, since each call may bring other buffers. A picture is taken from the input
 * and added to the output only after the filter has succeeded.
 */
#include "codecs/video_filters/video_filter.h"

#include <algorithm>
#include <climits>
#include <span>
#include <string>

namespace dazud::codecs {

namespace {

std::string sizeText(const VideoStreamInfo& video) {
    return std::to_string(video.frameWidth()) + "x" + std::to_string(video.frameHeight());
}

// Why a filter cannot lay out pictures of `video`, for a description that `VideoFrame::init` refuses.
std::string whyNoPicture(const VideoStreamInfo* video) {
    // The causes are ruled out one after another, so the last message is reached by elimination; a
    // new reason for `init` to refuse needs its own test before it.
    if (!video) return "The stream is not video.";
    if (video->frameWidth() <= 0 || video->frameHeight() <= 0)
        return "A picture of " + sizeText(*video) + " pixels has none.";
    const primitives::PixelLayout* layout = primitives::FindPixelLayout(colorFormatToCore(video->colorFormat()));
    if (!layout) {
        return "Colour format " + std::to_string(static_cast<int32_t>(video->colorFormat())) +
               " is none that the library lays out.";
    }
    // Rounds up to whole bytes: 8 bits take 1 byte, 10 bits take 2.
    const int bytesPerSample = (layout->bitDepth + 7) / 8;
    int64_t bytes = 0;
    for (const primitives::PlaneLayout& plane : std::span(layout->planes).first(layout->planeCount)) {
        // Widened before the first multiplication: 30000x30000 pixels of three bytes make
        // 2,700,000,000, which does not fit 32 bits.
        bytes += int64_t{plane.Columns(video->frameWidth())} * plane.components * bytesPerSample *
                 plane.Rows(video->frameHeight());
    }
    if (bytes > INT32_MAX) {
        return "A " + sizeText(*video) + " picture, of " + std::to_string(bytes) +
               " bytes, is more than the 2 GiB that one picture may take.";
    }
    return "The rows of a " + sizeText(*video) + " picture are longer than its stride of " +
           std::to_string(video->stride()) + " bytes.";
}

}  // namespace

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
    // `false` keeps the rows in memory order, so that the bytes from the end of one row to
    // `plane.Row(y + 1)` are its padding. With bottom-up rows that range would run backwards.
    for (const auto& plane : viewOf(frame, false).planes) {
        if (static_cast<size_t>(plane.stride) == plane.RowBytes()) continue;
        for (int y = 0; y < plane.height; ++y) std::fill(plane.Row(y) + plane.RowBytes(), plane.Row(y + 1), 0);
    }
    buffer.commit(frame.sizeInBytes());
}

primitives::PixelFormat pixelFormatOf(ColorFormat format) {
    return format == ColorFormat::BGRA32 ? primitives::PixelFormat::BGRA32 : colorFormatToCore(format);
}

PictureView viewOf(const VideoFrame& frame, bool bottomUp) {
    const ColorFormat format = frame.colorFormat();
    // Relies on the enumerators from BGR32 to BGR444 being consecutive and all BGR; BGRA32 lies
    // outside that range.
    const bool bgr = (format >= ColorFormat::BGR32 && format <= ColorFormat::BGR444) || format == ColorFormat::BGRA32;
    PictureView view = PictureView::Layout(pixelFormatOf(format), frame.width(), frame.height());
    for (int i = 0; i < view.planeCount; ++i) {
        view.planes[i].data = frame.plane(i)->data;
        view.planes[i].stride = frame.plane(i)->stride;
        if (bgr && bottomUp) view.planes[i] = view.planes[i].UpsideDown();
    }
    return view;
}

bool VideoFilter::open(StreamInfo* input, StreamInfo* output, CodecParams* params) {
    // Closing first means that a refused reopening leaves the filter closed, not open with half of
    // the new settings.
    close();
    if (!in_.frame.init(asVideo(input))) return fail(CodecError::InvalidParameter, whyNoPicture(asVideo(input)));
    if (!out_.frame.init(asVideo(output))) return fail(CodecError::InvalidParameter, whyNoPicture(asVideo(output)));
    // Stored before `configure`, so that a filter can read both descriptions there, and cloned so
    // that later changes by the caller do not reach them.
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
    // On failure the input keeps its picture and the output gains none, though its times are
    // already set.
    if (!filter(in_.view(), out_.view())) return false;
    consumeFrameData(*input.buffer(), in_.frame);
    commitFrameData(*output.buffer(), out_.frame);
    return true;
}

}  // namespace dazud::codecs
