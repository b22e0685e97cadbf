/*
 * Turns a sample that holds an encoded still image into one that holds an uncompressed picture.
 * The size and alpha are known once the image is decoded, so `process` rewrites the description
 * that `open` handed to `setOpen`, and lays out its frame by that. The rows then go into a newly
 * created buffer, which replaces whatever buffer the output sample had.
 */
#include <algorithm>

#include "codecs/video_filters/video_filter.h"
#include "codecs/video_filters/video_filters.h"
#include "platform/image/image.h"

namespace dazud::codecs {
namespace {

RefPtr<VideoStreamInfo> cloneOrCreate(const StreamInfo* info) {
    // The clone keeps `describe` from changing the caller's object. A description that is not
    // video gives a new one instead of a failure.
    return asVideo(info) ? asVideo(info)->clone() : createVideoStreamInfo();
}

class ImageDecoderImpl final : public CodecBase {
public:
    const char* name() const override { return "image-dec"; }
    int32_t bufferFlags() const override { return kCodecSuppliesBuffer; }
    int32_t inputBufferSize() override { return requireOpen() ? 1 : 0; }

    int32_t outputBufferSize() override {
        requireOpen();
        return 0;
    }

    bool open(StreamInfo* input, StreamInfo* output, CodecParams* /*params*/) override {
        clearError();
        picture_ = cloneOrCreate(output);
        setOpen(cloneOrCreate(input), picture_);
        return true;
    }

    bool close() override {
        clearError();
        setClosed();
        return true;
    }

    bool process(MediaSample* input, MediaSample* output) override {
        if (!requireOpen()) return false;
        if (isEmpty(input)) return fail(CodecError::NoOutput);
        if (!output) return fail(CodecError::InvalidParameter);
        // Nothing is carried from call to call, so the sample must hold the whole image.
        std::optional<platform::image::Image> image = platform::image::Decode(input->bytes());
        if (!image) {
            return fail(CodecError::Failed,
                        u"The picture cannot be read: it is damaged, or of a kind or depth that is not decoded.");
        }

        // Must come before `frame.init`, which takes the size and format from `picture_`.
        describe(*image);
        VideoFrame frame;
        if (!frame.init(picture_.get())) return fail(CodecError::Failed);
        const RefPtr<MediaBuffer> buffer = createMediaBuffer(frame.sizeInBytes());
        if (!buffer || !bindFrameToFreeSpace(*buffer, frame)) return fail(CodecError::OutOfMemory);
        const primitives::picture::PlaneView plane = viewOf(frame, false).planes[0];
        // Copies the pixels without the stride's padding; `commitFrameData` zeroes that
        // afterwards.
        for (int y = 0; y < image->height; ++y) std::copy_n(image->Row(y), image->RowBytes(), plane.Row(y));
        commitFrameData(*buffer, frame);

        output->setBuffer(buffer);
        // A start time of -0.5 becomes 0, while the end time passes unchanged.
        output->setStartTime(std::max(input->startTime(), 0.0));
        output->setEndTime(input->endTime());
        // Reached on success alone: after a failure the input still has its data.
        input->buffer()->clear();
        return true;
    }

private:
    void describe(const platform::image::Image& image) {
        picture_->setStreamType(StreamType::UncompressedVideo);
        picture_->setColorFormat(image.hasAlpha ? ColorFormat::BGRA32 : ColorFormat::BGR24);
        picture_->setFrameWidth(image.width);
        picture_->setFrameHeight(image.height);
        picture_->setDisplayRatioWidth(image.width);
        picture_->setDisplayRatioHeight(image.height);
        picture_->setScanType(ScanType::Progressive);
        picture_->setFrameBottomUp(false);
    }

    RefPtr<VideoStreamInfo> picture_;
};

}  // namespace

RefPtr<Codec> createImageDecoder() {
    return makeRef<ImageDecoderImpl>();
}

}  // namespace dazud::codecs
