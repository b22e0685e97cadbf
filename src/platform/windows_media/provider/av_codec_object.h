// What the plug-in's codec objects share: a libavcodec context and the queue of what it has made.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <deque>

#include "platform/windows_media/codec_provider.h"

namespace platform::windows_media {

struct AvFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

template <class Object>
using AvPointer = std::unique_ptr<Object, AvFree>;

template <class Object>
AvPointer<Object> Own(Object* object) {
    if (object == nullptr) throw std::bad_alloc();
    return AvPointer<Object>(object);
}

/// A context that logs nothing. `UnsupportedFormat` if `codec` is null.
inline AvPointer<AVCodecContext> CreateContext(const AVCodec* codec) {
    if (codec == nullptr) throw Failure{Result::UnsupportedFormat};
    auto context = Own(avcodec_alloc_context3(codec));
    context->log_level_offset = AV_LOG_TRACE;
    return context;
}

class AvCodecObject : public CodecObject {
public:
    bool AcceptsData() const final { return outputs_.empty(); }

    std::optional<Sample> ProcessOutput() final {
        if (outputs_.empty()) return std::nullopt;
        Sample sample = std::move(outputs_.front());
        outputs_.pop_front();
        return sample;
    }

protected:
    /// True if libavcodec delivered, false if it has nothing now.
    static bool Check(int status) {
        if (status < 0 && status != AVERROR(EAGAIN) && status != AVERROR_EOF) throw Failure{Result::Failed};
        return status >= 0;
    }

    /// Queues `count` samples of sound, which follow on from the first input's time.
    void QueueSound(std::vector<uint8_t> bytes, int64_t count) {
        const Ticks start = SoundTime();
        samples_ += count;
        outputs_.push_back({std::move(bytes), start, SoundTime() - start, true});
    }

    /// Where the next sound starts.
    Ticks SoundTime() const {
        return soundStart_.value_or(Ticks()) + Ticks(std::chrono::seconds(samples_)) / context_->sample_rate;
    }

    AvPointer<AVCodecContext> context_;
    AvPointer<AVFrame> frame_ = Own(av_frame_alloc());
    AvPointer<AVPacket> packet_ = Own(av_packet_alloc());
    std::deque<Sample> outputs_;
    std::optional<Ticks> soundStart_;

private:
    int64_t samples_ = 0;
};

std::unique_ptr<CodecObject> CreateAvDecoder(const MediaType& input);

}  // namespace platform::windows_media
