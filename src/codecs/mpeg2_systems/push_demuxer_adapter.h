// Turns a demultiplexer that reads a stream into one that is fed, by running it on a thread of its own.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "codecs/demuxer.h"
#include "core/containers/mpeg2/byte_queue.h"

namespace dazud::codecs {

/// Push bytes, then `read` until "no output". That is also the answer after the last sample of an ended input. The
/// streams are known once a sample has been read. A failure of the inner demultiplexer is reported after the samples
/// before it, and from then on.
class PushDemuxerAdapter final : public Component<Demuxer> {
public:
    static constexpr size_t kInputCapacity = 524288;
    /// The most that is taken of a pushed buffer at a time, and that the worker waits for.
    static constexpr size_t kPushStep = 65536;
    static constexpr size_t kMaxQueuedSamples = 16;

    explicit PushDemuxerAdapter(RefPtr<Demuxer> inner) : inner_(std::move(inner)) {}
    ~PushDemuxerAdapter() override { close(); }

    /// The stream is ignored, and the parameters go to the inner demultiplexer.
    bool open(Stream* input, DemuxerParams* params) override;
    bool close() override;
    bool isOpen() const override { return worker_.joinable(); }
    /// "Internal buffers are full" leaves the bytes not taken in `buffer`: read, then push it again.
    bool pushBuffer(MediaBuffer* buffer) override;
    bool pushSample(MediaSample* sample) override { return pushBuffer(sample ? sample->buffer() : nullptr); }
    /// The next sample of any stream. Waits until the worker has one or has used up the input.
    bool read(MediaSample* sample, int32_t streamIndex) override;
    SplitterInfo* splitterInfo() override;

    bool seek(double /*seconds*/) override { return fail(CodecError::StreamSeek); }
    bool enableStream(int32_t /*index*/, bool /*enable*/) override { return fail(CodecError::InvalidOperation); }
    /// The inner demultiplexer's, which reads a stream of the type announced even behind junk.
    void setStreamType(StreamType type) override { inner_->setStreamType(type); }
    StreamType streamType() const override { return inner_->streamType(); }
    const char* name() const override { return inner_->name(); }
    int32_t capabilities() const override { return kDemuxerPushed; }

    /// How often the worker has waited for pushed bytes since `open`. It waits for as many as the inner
    /// demultiplexer reads, up to `kPushStep`, so a push of few bytes does not wake it for each.
    size_t inputWaits();

private:
    class PushDemuxerInputStream;

    // These run on the worker.
    void runInnerDemuxer(DemuxerParams* params);
    void demultiplex(DemuxerParams* params);
    bool enqueue(RefPtr<MediaSample> sample);
    /// Waits for input, and takes what there is of it. 0 at its end; nothing once closing.
    std::optional<size_t> takeInput(std::span<uint8_t> destination);

    const RefPtr<Demuxer> inner_;
    const RefPtr<SplitterInfo> noStreams_ = createSplitterInfo();
    std::thread worker_;

    std::mutex mutex_;  // Guards `shared_`.
    std::condition_variable changed_;
    struct Shared {
        qre::ByteQueue input;
        size_t roomAwaited = 0;  // By a push; 0 while none waits.
        bool inputEnded = false;
        size_t inputAwaited = 0;  // By the worker, which waits while fewer bytes are queued; 0 while it does not.
        size_t inputWaits = 0;
        bool closing = false;
        bool finished = false;
        ErrorInfo failure;
        RefPtr<SplitterInfo> info;
        std::deque<RefPtr<MediaSample>> samples;
    };
    Shared shared_;
};

}  // namespace dazud::codecs
