#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "codecs/media/media_sample.h"
#include "formats/vorbis/vorbis_stream.h"
#include "formats/webm/webm.h"
#include "formats/webm/webm_segment.h"
#include "foundation/streams/file_stream.h"
#include "platform/media_clock.h"

namespace dazud::codecs {
namespace {

using namespace WebmMux;

// Time codes (milliseconds) by which a track may run ahead: as far as a clock may leap without starting again.
constexpr auto kLongestWait = static_cast<uint32_t>(platform::kLongestClockGap * 1000);
constexpr size_t kMaxFrameSize = (1 << 28) - 64;  // It must fit into a cluster.
constexpr const char* kVorbisHeaderNames[kVorbisHeaderCount] = {"identification", "comment", "setup"};

std::string trackName(const Track& track, size_t number) {
    return "Track " + std::to_string(number) + (track.isVideo() ? " (VP8)" : " (Vorbis)");
}

std::string millisecondsText(double timeCode) {
    return std::to_string(static_cast<int64_t>(timeCode)) + " ms";
}

// Vorbis I, 4.3.8 and A.2: a packet completes the overlap with the one before, a quarter of each block; the first
// packet gives no sound. Nothing where the set-up or the packet cannot be read.
std::optional<double> vorbisPacketLength(Track& track, std::span<const uint8_t> bytes) {
    if (!track.vorbisSetup) return std::nullopt;
    ogg_packet packet = packetOver(bytes, kVorbisHeaderCount);
    const long blockSize = vorbis_packet_blocksize(&track.vorbisSetup->info, &packet);
    if (blockSize <= 0) return std::nullopt;
    const long lastBlockSize = std::exchange(track.lastBlockSize, blockSize);
    if (lastBlockSize == 0) return 0.0;
    return 1000.0 * static_cast<double>(lastBlockSize + blockSize) / 4 / track.vorbisSetup->info.rate;
}

// The set-up that tells the packets' block sizes, read from the three headers; none if libvorbis refuses them.
std::unique_ptr<VorbisHeaders> vorbisSetup(const std::vector<std::vector<uint8_t>>& headers) {
    auto setup = std::make_unique<VorbisHeaders>();
    for (const auto& header : headers) {
        if (!setup->add(header)) return nullptr;
    }
    return setup->info.rate > 0 ? std::move(setup) : nullptr;
}

// Where a frame that starts at `start` milliseconds ends (RFC 9559, 5.1.2.3: the segment lasts until the last frame
// ends): at the end time that the sample gives, if it lies within the time that the writer lets a track run ahead,
// else after the packet's samples for Vorbis and a frame period for VP8, else after the step from the frame before.
double frameEnd(Track& track, const MediaSample& sample, double start) {
    const auto bytes = sample.bytes();
    std::optional<double> length = track.isVideo() ? std::nullopt : vorbisPacketLength(track, bytes);
    const double given = 1000 * (sample.endTime() - sample.startTime());
    if (sample.startTime() >= 0 && given > 0 && given <= kLongestWait) {
        length = given;
    } else if (const VideoStreamInfo* video = asVideo(track.description.get()); video && video->frameRate() > 0) {
        length = 1000 / video->frameRate();
    } else if (!length && track.lastStart >= 0) {
        length = start - track.lastStart;
    }
    track.lastStart = start;
    return start + length.value_or(0);
}

// Queues the sample, or keeps it as a header. The cause if it cannot be written.
std::optional<std::string> addFrame(Track& track, size_t number, const MediaSample& sample) {
    const auto bytes = sample.bytes();
    if (!track.isVideo() && track.vorbisHeaders.size() < kVorbisHeaderCount) {
        if (!isVorbisHeader(bytes, static_cast<int>(track.vorbisHeaders.size()))) {
            return trackName(track, number) + " does not begin with the three Vorbis headers: its packet " +
                   std::to_string(track.vorbisHeaders.size()) + " is no " +
                   kVorbisHeaderNames[track.vorbisHeaders.size()] + " header (Vorbis I, 4.2.1).";
        }
        track.vorbisHeaders.emplace_back(bytes.begin(), bytes.end());
        if (track.vorbisHeaders.size() == kVorbisHeaderCount) track.vorbisSetup = vorbisSetup(track.vorbisHeaders);
        return std::nullopt;
    }
    // RFC 3533, 4: the next link of a chained Ogg stream begins with headers of its own, where a track has one set.
    // Written as frames, they and the link's packets would not decode.
    if (!track.isVideo() && (sample.flags() & kSampleFirstPacket) != 0 && isVorbisHeader(bytes, 0)) {
        return trackName(track, number) +
               " begins again with Vorbis headers of its own, as the next link of a chained Ogg stream does; a WebM "
               "track has one set of headers, so the sound of a chain is coded again rather than copied.";
    }
    // A sample without a time takes the last one's; so does one whose time goes back, as a damaged source gives:
    // a track's blocks keep their order, which is that of decoding for VP8 and Vorbis alike, so every frame is kept
    // for those after it, and its time is the nearest one that the order allows, as ffmpeg writes it.
    const double timeCode =
        sample.startTime() >= 0 ? std::floor(std::round(sample.startTime() * 1e9) / 1e6) : track.lastTimeCode;
    if (timeCode > UINT32_MAX) {
        return trackName(track, number) + " has a frame at " + millisecondsText(timeCode) +
               ", past the 49.7 days that the WebM time codes of this writer reach.";
    }
    if (bytes.size() > kMaxFrameSize) {
        return trackName(track, number) + " has a frame of " + std::to_string(bytes.size()) +
               " bytes, more than a cluster of this writer holds (" + std::to_string(kMaxFrameSize) + ").";
    }
    track.lastTimeCode = std::max(track.lastTimeCode, static_cast<uint32_t>(timeCode));
    const double start = sample.startTime() >= 0 ? 1000 * sample.startTime() : track.lastTimeCode;
    track.queue.push_back({track.lastTimeCode,
                           std::max<double>(frameEnd(track, sample, start), track.lastTimeCode),
                           !track.isVideo() || (sample.flags() & kSampleKeyFrame) != 0,
                           {bytes.begin(), bytes.end()}});
    return std::nullopt;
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
            if ((!asVideo(input.get()) && !asAudio(input.get())) || input->streamType() != wanted) {
                return fail(CodecError::Unsupported, "Input " + std::to_string(tracks.size() + 1) +
                                                         " is neither VP8 nor Vorbis, which are what WebM holds here.");
            }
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
        if (track->ended) return fail(CodecError::InvalidOperation, "A frame comes after its input's end.");
        if (tooFarAhead) {
            return fail(CodecError::InvalidOperation, trackName(*track, inputIndex + 1) +
                                                          " runs more than 10 s ahead of another track, which "
                                                          "brings no frames to interleave with it.");
        }
        if (isEmpty(sample)) return true;
        if (const auto cause = addFrame(*track, inputIndex + 1, *sample)) return fail(CodecError::Unsupported, *cause);
        return writing([&] { segment_->writeReady(); });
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

    // A segment without a block is no file that a player opens: the writer that ends so has failed.
    bool finish() {
        const auto hasFrames = [](const Track& track) { return track.writtenTimeCode || !track.queue.empty(); };
        if (!finished_ && !broken_ && !std::ranges::any_of(segment_->tracks, hasFrames)) {
            finished_ = true;
            return fail(CodecError::NoOutput, "No track of the WebM file has a frame to write.");
        }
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
