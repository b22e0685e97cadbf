#include <algorithm>
#include <cmath>

#include "codecs/media/media_sample.h"
#include "formats/vorbis/vorbis_stream.h"
#include "formats/webm/webm.h"
#include "formats/webm/webm_segment.h"
#include "foundation/streams/file_stream.h"

namespace dazud::codecs {
namespace {

using namespace WebmMux;

constexpr uint32_t kLongestWait = 10'000;         // Time codes.
constexpr size_t kMaxFrameSize = (1 << 28) - 64;  // It must fit into a cluster.

// Queues the sample, or keeps it as a header. False if it is out of order.
bool addFrame(Track& track, const MediaSample& sample) {
    const auto bytes = sample.bytes();
    if (!track.isVideo() && track.vorbisHeaders.size() < kVorbisHeaderCount) {
        if (!isVorbisHeader(bytes, static_cast<int>(track.vorbisHeaders.size()))) return false;
        track.vorbisHeaders.emplace_back(bytes.begin(), bytes.end());
        return true;
    }
    // A sample without a time takes the last one's.
    const double timeCode =
        sample.startTime() >= 0 ? std::floor(std::round(sample.startTime() * 1e9) / 1e6) : track.lastTimeCode;
    if (timeCode < track.lastTimeCode || timeCode > UINT32_MAX || bytes.size() > kMaxFrameSize) return false;
    track.lastTimeCode = static_cast<uint32_t>(timeCode);
    track.queue.push_back({track.lastTimeCode,
                           !track.isVideo() || (sample.flags() & kSampleKeyFrame) != 0,
                           {bytes.begin(), bytes.end()}});
    return true;
}

class WebMMuxer final : public MuxerBase {
public:
    WebMMuxer() {
        setStreamType(StreamType::WebM);
        setStreamSubType(StreamSubType::None);
    }
    ~WebMMuxer() override { close(); }

    const char* name() const override { return "webm-muxer"; }
    bool isOpen() const override { return segment_.has_value(); }

    bool open(Stream* output, MuxerParams* /*params*/, Metadata* /*metadata*/) override {
        close();
        clearError();
        if (!output) return fail(CodecError::NullPointer);
        std::vector<Track> tracks;
        for (const auto& input : *inputs()) {
            const StreamType wanted = asVideo(input.get()) ? StreamType::VP8 : StreamType::Vorbis;
            if ((!asVideo(input.get()) && !asAudio(input.get())) || input->streamType() != wanted)
                return fail(CodecError::Unsupported);
            tracks.push_back({input->clone()});
        }
        output_ = output;
        finished_ = broken_ = false;
        return writing([&] { segment_.emplace(output_, std::move(tracks)); });
    }

    bool close() override {
        clearError();
        const bool complete = !isOpen() || finish();
        segment_.reset();
        output_.reset();
        return complete;
    }

    bool push(MediaSample* sample, int32_t inputIndex) override {
        Track* track = findTrack(inputIndex);
        if (!track) return false;
        const auto& queue = track->queue;
        const bool tooFarAhead = queue.size() > 2 && queue.back().timeCode - queue.front().timeCode > kLongestWait;
        if (tooFarAhead || track->ended) return fail(CodecError::InvalidOperation);
        if (isEmpty(sample)) return true;
        return addFrame(*track, *sample) ? writing([&] { segment_->writeReady(); }) : fail(CodecError::Unsupported);
    }

    bool endOfStream(int32_t inputIndex) override {
        Track* track = findTrack(inputIndex);
        if (!track) return false;
        track->ended = true;
        return std::ranges::all_of(segment_->tracks, &Track::ended) ? finish()
                                                                    : writing([&] { segment_->writeReady(); });
    }

private:
    Track* findTrack(int32_t index) {
        if (!report(isOpen() ? CodecError::None : CodecError::InvalidOperation)) return nullptr;
        const bool known = index >= 0 && index < std::ssize(segment_->tracks);
        return known || fail(CodecError::InvalidParameter) ? &segment_->tracks[index] : nullptr;
    }

    bool finish() {
        return writing([&] {
            if (!std::exchange(finished_, true)) segment_->finish();
        });
    }

    // Nothing is written after a failure.
    template <class Action>
    bool writing(const Action& action) {
        try {
            if (!broken_) action();
        } catch (const WebmMuxException&) {
            broken_ = true;
        } catch (const std::bad_alloc&) {
            broken_ = true;
            return fail(CodecError::OutOfMemory);
        }
        return !broken_ || fail(errorFromStream(CodecError::StreamWrite, output_.get()));
    }

    RefPtr<Stream> output_;
    std::optional<WebmSegment> segment_;
    bool finished_ = false;
    bool broken_ = false;
};

}  // namespace

RefPtr<Muxer> createWebMMuxer() {
    return makeRef<WebMMuxer>();
}

}  // namespace dazud::codecs
