#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <numeric>
#include <string>

#include "bitstream/byte_reader.h"
#include "core/containers/base/coded_size.h"
#include "formats/described_demuxer.h"
#include "formats/vorbis/vorbis_stream.h"
#include "formats/webm/webm.h"
#include "formats/webm/webm_index.h"
#include "foundation/streams/file_stream.h"
#include "foundation/streams/stream_io.h"

namespace dazud::codecs {
namespace {

using Bytes = std::span<const uint8_t>;

// Rates are estimated from so many frames, or seconds, at the start.
constexpr size_t kEstimateFrames = 50;
constexpr double kEstimateSeconds = 2.0;
constexpr size_t kVp8KeyFrameHeaderSize = 10;

int32_t clampToInt(double value) {
    return static_cast<int32_t>(std::min<double>(value, INT32_MAX));
}

void estimateRates(const WebmTrack& track, VideoStreamInfo& video) {
    size_t count = 0;
    size_t shown = 0;  // Frames at a time of their own: a hidden VP8 frame (RFC 6386, 9.1) shares the next one's.
    double span = 0;
    double bytes = 0;
    for (; count < std::min(track.frames.size(), kEstimateFrames) && span < kEstimateSeconds; ++count) {
        span = track.frames[count].time - track.frames[0].time;
        bytes += track.frames[count].size;
        if (count == 0 || track.frames[count].time > track.frames[count - 1].time) ++shown;
    }
    const double declared = track.entry.video.value().frame_rate.value();
    video.setFrameRate(span > 0                  ? static_cast<double>(shown - 1) / span
                       : std::isfinite(declared) ? std::max(declared, 0.0)
                                                 : 0);
    video.setBitrate(span > 0 ? clampToInt(bytes * 8 / span) : 0);
}

// RFC 6386, 9.1: the first key frame codes the size, which the track's "PixelWidth" and "PixelHeight" only repeat;
// where they are damaged, the frame's holds, as for ffmpeg.
RefPtr<VideoStreamInfo> describeVp8(const WebmTrack& track, Stream& input) {
    int32_t width = clampToInt(static_cast<double>(track.entry.video.value().pixel_width.value()));
    int32_t height = clampToInt(static_cast<double>(track.entry.video.value().pixel_height.value()));
    if (!track.frames.empty()) {
        std::array<uint8_t, kVp8KeyFrameHeaderSize> header{};
        const WebmFrame& first = track.frames.front();
        if (first.size >= std::ssize(header) && input.seek(first.position) &&
            readFully(input, header) == header.size()) {
            if (const auto coded = qre::Vp8KeyFrameSize(header)) {
                width = coded->width;
                height = coded->height;
            }
        }
    }
    // RFC 9559, 5.1.4.1.28 and 5.1.4.1.29: a display size gives the shape shown, of pixels that need not be square.
    const webm::Video& sizes = track.entry.video.value();
    int64_t shownWidth = width;
    int64_t shownHeight = height;
    if (sizes.display_width.is_present() && sizes.display_height.is_present() && sizes.display_width.value() > 0 &&
        sizes.display_height.value() > 0 && sizes.display_width.value() <= INT32_MAX &&
        sizes.display_height.value() <= INT32_MAX) {
        shownWidth = static_cast<int64_t>(sizes.display_width.value());
        shownHeight = static_cast<int64_t>(sizes.display_height.value());
    }
    const int64_t divisor = std::max<int64_t>(std::gcd(shownWidth, shownHeight), 1);
    const auto video = createVideoStreamInfo();
    video->setStreamType(StreamType::VP8);
    video->setStreamSubType(StreamSubType::None);
    video->setFrameWidth(width);
    video->setFrameHeight(height);
    video->setDisplayRatioWidth(static_cast<int32_t>(shownWidth / divisor));
    video->setDisplayRatioHeight(static_cast<int32_t>(shownHeight / divisor));
    video->setScanType(ScanType::Progressive);
    video->setColorFormat(ColorFormat::YUV420);
    estimateRates(track, *video);
    return video;
}

// The three headers, in Xiph lacing; none if they are not all there.
std::deque<Bytes> splitVorbisHeaders(Bytes codecPrivate) {
    qre::ByteReader reader(codecPrivate);
    if (reader.Read8() != kVorbisHeaderCount - 1) return {};
    std::array<size_t, kVorbisHeaderCount - 1> sizes{};
    for (size_t& size : sizes) {
        for (uint8_t part = UINT8_MAX; part == UINT8_MAX; size += part) part = reader.Read8();
    }
    const std::deque<Bytes> headers = {reader.ReadBytes(sizes[0]), reader.ReadBytes(sizes[1]), reader.RemainingBytes()};
    return reader.Overrun() ? std::deque<Bytes>() : headers;
}

// Vorbis I, 1.3.2: a packet decodes a quarter of its own block and of the one before; the first decodes nothing.
// The samples that the frames of `track` from `first` on decode, or none where a packet's mode cannot be read.
std::optional<int64_t> vorbisSamplesFrom(const WebmTrack& track, size_t first, vorbis_info& info, Stream& input) {
    const auto blockSize = [&](const WebmFrame& frame) -> long {
        // The packet type and the mode number (Vorbis I, 4.3.1) lie in the first byte.
        std::array<uint8_t, 1> head{};
        if (!input.seek(frame.position) || readFully(input, head) != head.size()) return 0;
        ogg_packet packet = packetOver(head, 1);
        return vorbis_packet_blocksize(&info, &packet);
    };
    long previous = first > 0 ? blockSize(track.frames[first - 1]) : 0;
    int64_t samples = 0;
    for (const WebmFrame& frame : std::span(track.frames).subspan(first)) {
        const long size = blockSize(frame);
        if (size <= 0) return std::nullopt;
        if (previous > 0) samples += (previous + size) / 4;
        previous = size;
    }
    return samples;
}

// Each track lasts from its first frame to the end of its last, as ffmpeg's muxer tags it ("DURATION"), not the
// segment's Duration, which is the longest track's or a cut file's whole. A frame ends where its block's
// BlockDuration or the track's DefaultDuration says (RFC 9559), else after one picture period, or after the samples
// that the Vorbis packets at the last time decode.
double trackDuration(const WebmTrack& track, double frameRate, vorbis_info* vorbis, Stream& input) {
    const std::vector<WebmFrame>& frames = track.frames;
    const double last = frames.back().time;
    // The first frame at the last time: the frames of a laced block share one, and a block holds at most 256 (RFC 9559,
    // lacing), so that a damaged file of many frames at one time is not read frame by frame.
    constexpr size_t kMostLacedFrames = 256;
    const size_t earliest = frames.size() - std::min(frames.size(), kMostLacedFrames);
    size_t lastBlock = frames.size() - 1;
    while (lastBlock > earliest && frames[lastBlock - 1].time == last) --lastBlock;
    double end = last;
    if (track.entry.default_duration.is_present()) {
        end += static_cast<double>(frames.size() - lastBlock) *
               static_cast<double>(track.entry.default_duration.value()) / 1e9;
    } else if (vorbis != nullptr) {
        if (const auto samples = vorbisSamplesFrom(track, lastBlock, *vorbis, input); samples && vorbis->rate > 0)
            end += static_cast<double>(*samples) / static_cast<double>(vorbis->rate);
    } else if (frameRate > 0) {
        end += 1 / frameRate;
    }
    if (track.blockEnd >= last) end = track.blockEnd;
    return std::isfinite(end) ? std::max(end - frames.front().time, 0.0) : 0;
}

struct TrackReader {
    explicit TrackReader(const WebmTrack& source)
        : track(&source), isVideo(source.entry.codec_id.value() == kVp8CodecId) {
        if (!isVideo) headers = splitVorbisHeaders(source.entry.codec_private.value());
    }

    /// Gives the track its own duration where it has frames, else `segmentDuration`.
    RefPtr<StreamInfo> describe(Stream& input, double segmentDuration) {
        RefPtr<StreamInfo> description = describeTrack(input, segmentDuration);
        if (description && !track->frames.empty()) end = track->frames.front().time + description->duration();
        return description;
    }

    // Goes to the last key frame at or before the time, and returns that frame's if it is no later. A track that has
    // ended by then has nothing to show there, and moves no other.
    double seekKeyFrame(double seconds) {
        next = 0;
        if (seconds >= end) {
            next = track->frames.size();
            return seconds;
        }
        for (size_t i = 0; i < track->frames.size() && track->frames[i].time <= seconds; ++i) {
            if (track->frames[i].key) next = i;
        }
        return track->frames.empty() ? seconds : std::min(track->frames[next].time, seconds);
    }

    const WebmTrack* track;
    bool isVideo;
    std::deque<Bytes> headers;  // Still to be delivered.
    size_t next = 0;
    double end = INFINITY;  ///< Seconds, in the times of the frames: where the last frame ends.

private:
    RefPtr<StreamInfo> describeTrack(Stream& input, double segmentDuration) {
        if (isVideo) {
            const RefPtr<VideoStreamInfo> video = describeVp8(*track, input);
            video->setDuration(track->frames.empty() ? segmentDuration
                                                     : trackDuration(*track, video->frameRate(), nullptr, input));
            return video;
        }
        VorbisHeaders vorbis;
        if (headers.empty() || !vorbis.add(headers[0])) return nullptr;
        // The decoder is given what is read here, which may be an empty comment header for a damaged one.
        if (const auto comment = vorbis.addLeniently(headers[1])) headers[1] = *comment;
        const auto audio = vorbis.describe();
        audio->setBitsPerSample(clampToInt(static_cast<double>(track->entry.audio.value().bit_depth.value())));
        // The set-up header gives the packets' block sizes; one that cannot be read is the decoder's to refuse.
        const bool setUp = vorbis.add(headers[2]);
        audio->setDuration(track->frames.empty() ? segmentDuration
                                                 : trackDuration(*track, 0, setUp ? &vorbis.info : nullptr, input));
        return audio;
    }
};

class WebMDemuxer final : public DescribedDemuxer {
public:
    const char* name() const override { return "webm-demuxer"; }
    bool open(Stream* input, DemuxerParams* /*params*/) override {
        if (!beginOpen(input)) return false;
        const CodecError outcome = readWebmIndex(*input, index_);
        if (outcome == CodecError::StreamRead) return fail(errorFromStream(outcome, input));
        if (outcome == CodecError::InvalidStream)
            return fail(outcome, damageHint() + ", and no track comes before it.");
        if (outcome == CodecError::None && index_.damagedInTrackList) {
            return fail(CodecError::InvalidStream, "The WebM track list (\"Tracks\") is damaged before byte " +
                                                       std::to_string(index_.damagedAt) +
                                                       ", where a track may be lost.");
        }
        if (outcome == CodecError::None && index_.trackEntries > WebmIndex::kMaxTracks) {
            return fail(CodecError::Unsupported, "The WebM track list (\"Tracks\") holds " +
                                                     std::to_string(index_.trackEntries) + " tracks, more than the " +
                                                     std::to_string(WebmIndex::kMaxTracks) + " that are read.");
        }
        if (outcome != CodecError::None) {
            return fail(outcome,
                        u"The file is no WebM document with a track list: its EBML header's DocType is not "
                        u"\"webm\", or it has no \"Tracks\" element.");
        }

        const auto info = describeFile(StreamType::WebM);
        for (const WebmTrack& track : index_.tracks) {
            const RefPtr<StreamInfo> description = readers_.emplace_back(track).describe(*input, index_.duration);
            if (!description) {
                const std::string which = "Track " + std::to_string(track.entry.track_number.value());
                return fail(CodecError::Unsupported,
                            readers_.back().isVideo
                                ? which + " has no VP8 key frame whose header can be read (RFC 6386 9.1)."
                                : which + "'s Vorbis identification header, in \"CodecPrivate\", cannot be read.");
            }
            info->addStream(description);
        }
        // After those that are read, whose numbers are their readers'.
        for (const UnreadWebmTrack& track : index_.unreadTracks) {
            const RefPtr<StreamInfo> description =
                track.video ? RefPtr<StreamInfo>(createVideoStreamInfo()) : RefPtr<StreamInfo>(createAudioStreamInfo());
            description->setID(static_cast<int32_t>(std::min<uint64_t>(track.number, INT32_MAX)));
            description->setDuration(index_.duration);
            description->setUnreadFormat("codec ID \"" + track.codecId + "\"");
            info->addStream(description);
        }
        // RFC 9559, 11.1: a segment's time starts at 0, but a writer may put its first block much later, as one of a
        // broadcast's clock does: positions count from the first block of any track that is read, as ffmpeg's do.
        double origin = INFINITY;
        for (const WebmTrack& track : index_.tracks) {
            if (!track.frames.empty()) origin = std::min(origin, track.frames.front().time);
        }
        if (std::isfinite(origin) && origin > 0) info->setPositionOrigin(origin);
        // A track that begins late may end long after the longest one.
        double end = 0;
        for (const TrackReader& reader : readers_) {
            if (std::isfinite(reader.end)) end = std::max(end, reader.end - origin);
        }
        if (std::isfinite(origin) && end > 0) info->setEnd(end);
        input_ = input;
        info_ = info;
        return true;
    }

    bool close() override {
        clearError();
        info_.reset();
        input_.reset();
        readers_.clear();
        index_ = {};
        return true;
    }

    bool read(MediaSample* sample, int32_t streamIndex) override {
        if (isOpen() && !sample) return fail(CodecError::NullPointer);
        if (!requireStream(streamIndex)) return false;
        TrackReader& reader = readers_[streamIndex];
        sample->setStreamIndex(streamIndex);
        sample->setEndTime(kNoTime);
        if (!reader.headers.empty()) {
            sample->setBuffer(createMediaBuffer(reader.headers.front()));
            sample->setStartTime(kNoTime);
            sample->setFlags(0);
            reader.headers.pop_front();
            return sample->buffer() || fail(CodecError::OutOfMemory);
        }
        if (reader.next == reader.track->frames.size() && index_.damaged) {
            return fail(CodecError::InvalidStream, damageHint() + ", where reading stops.");
        }
        if (reader.next == reader.track->frames.size()) return fail(CodecError::EndOfStream);
        return readFrame(reader.track->frames[reader.next++], *sample);
    }

    // Video goes to a key frame, and sound to its last frame that starts no later, so that the two stay together
    // where a cluster holds more than one key frame.
    bool seek(double seconds) override {
        if (!splitterInfo()) return false;
        seconds += info_->positionOrigin();
        for (TrackReader& reader : readers_) {
            if (reader.isVideo) seconds = reader.seekKeyFrame(seconds);
        }
        for (TrackReader& reader : readers_) {
            const auto& frames = reader.track->frames;
            if (reader.isVideo) continue;
            const auto later = std::ranges::upper_bound(frames, seconds, {}, &WebmFrame::time);
            reader.next = later == frames.begin() ? 0 : later - frames.begin() - 1;
            if (seconds >= reader.end) reader.next = frames.size();
        }
        return true;
    }

private:
    bool requireStream(int32_t index) {
        return splitterInfo() && ((index >= 0 && index < std::ssize(readers_)) || fail(CodecError::InvalidParameter));
    }

    bool readFrame(const WebmFrame& frame, MediaSample& sample) {
        const RefPtr<MediaBuffer> buffer = createMediaBuffer(frame.size);
        if (!buffer) return fail(CodecError::OutOfMemory);
        const auto bytes = buffer->freeBytes().first(frame.size);
        if (!input_->seek(frame.position) || readFully(*input_, bytes) != bytes.size())
            return fail(errorFromStream(CodecError::StreamRead, input_.get()));
        buffer->commit(frame.size);
        sample.setBuffer(buffer);
        sample.setStartTime(frame.time);
        sample.setFlags(frame.key ? kSampleKeyFrame : 0);
        return true;
    }

    std::string damageHint() const {
        return "The WebM elements are damaged before byte " + std::to_string(index_.damagedAt);
    }

    RefPtr<Stream> input_;
    WebmIndex index_;
    std::vector<TrackReader> readers_;
};

}  // namespace

RefPtr<Demuxer> createWebMDemuxer() {
    return makeRef<WebMDemuxer>();
}

}  // namespace dazud::codecs
