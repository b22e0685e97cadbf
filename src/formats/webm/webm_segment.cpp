#include "formats/webm/webm_segment.h"

#include <algorithm>
#include <optional>

#include "formats/webm/webm_index.h"
#include "foundation/date_time.h"
#include "foundation/streams/stream_io.h"

namespace dazud::WebmMux {
namespace {

using namespace codecs;

constexpr std::string_view kApplication = "vivezorirevaz kestrune";
constexpr uint64_t kTimeCodeScale = 1'000'000;  // Nanoseconds.
constexpr int64_t kPosixTimeOf2001 = 978'307'200;

// A cluster's limits, in time codes.
constexpr uint32_t kLongestWithVideo = 30'000;
constexpr uint32_t kLongestWithoutVideo = 5'000;
constexpr uint32_t kShortest = 200;

constexpr int kIdBytes = 4;
constexpr int kSegmentSizeBytes = 8;
constexpr int kClusterSizeBytes = 4;
constexpr size_t kMaxBlockOverhead = 24;
// Void elements of so many zeros keep the place of what is only known at the end.
constexpr size_t kSeekHeadZeros = 66;
constexpr size_t kDurationZeros = 9;
// A FrameRate element: its three bytes of ID, one of size and a float.
constexpr size_t kFrameRateBytes = 8;

// The headers in Xiph lacing.
EbmlWriter vorbisPrivateData(std::vector<std::vector<uint8_t>> headers) {
    headers.resize(3);
    EbmlWriter data;
    data.writeNumber(2, 1);
    for (const size_t size : {headers[0].size(), headers[1].size()}) {
        data.writeBytes(std::vector<uint8_t>(size / UINT8_MAX, UINT8_MAX)).writeNumber(size % UINT8_MAX, 1);
    }
    for (const auto& header : headers) data.writeBytes(header);
    return data;
}

// The width at which a picture of the frame's height shows its display ratio; none for square pixels.
std::optional<uint16_t> displayWidthOf(const VideoStreamInfo& video) {
    const int64_t ratioWidth = video.displayRatioWidth();
    const int64_t ratioHeight = video.displayRatioHeight();
    const int64_t width = video.frameWidth();
    const int64_t height = video.frameHeight();
    if (ratioWidth <= 0 || ratioHeight <= 0 || width <= 0 || height <= 0 ||
        ratioWidth * height == ratioHeight * width) {
        return std::nullopt;
    }
    const int64_t displayWidth = (2 * height * ratioWidth + ratioHeight) / (2 * ratioHeight);
    if (displayWidth < 1 || displayWidth > UINT16_MAX) return std::nullopt;
    return static_cast<uint16_t>(displayWidth);
}

// A track's entry, and where its FrameRate element lies in it, if it has one.
std::pair<EbmlWriter, std::optional<size_t>> trackEntry(const Track& track, size_t number) {
    EbmlWriter entry;
    EbmlWriter settings;
    entry.writeUInt(Id::kTrackNumber, number)
        .writeUInt(Id::kTrackUid, number)
        .writeUInt(Id::kTrackType, track.isVideo() ? 1 : 2);
    if (const VideoStreamInfo* video = asVideo(track.description.get())) {
        settings.writeUInt(Id::kPixelWidth, static_cast<uint16_t>(video->frameWidth()))
            .writeUInt(Id::kPixelHeight, static_cast<uint16_t>(video->frameHeight()));
        // VP8 carries no aspect ratio, so pixels that are not square need the display size (RFC 9559, 5.1.4.1.28).
        if (const auto displayWidth = displayWidthOf(*video)) {
            settings.writeUInt(Id::kDisplayWidth, *displayWidth)
                .writeUInt(Id::kDisplayHeight, static_cast<uint16_t>(video->frameHeight()));
        }
        std::optional<size_t> rateInSettings;
        if (video->frameRate() > 0) {
            rateInSettings = settings.bytes().size();
            settings.writeFloat(Id::kFrameRate, static_cast<float>(video->frameRate()));
        }
        entry.writeString(Id::kCodecId, kVp8CodecId).writeString(Id::kCodecName, "VP8");
        const size_t beforeVideo = entry.bytes().size();
        entry.writeMaster(Id::kVideo, 2, settings);
        const size_t videoHeader = entry.bytes().size() - beforeVideo - settings.bytes().size();
        if (rateInSettings) *rateInSettings += beforeVideo + videoHeader;
        return {std::move(entry), rateInSettings};
    }
    const AudioStreamInfo& audio = *asAudio(track.description.get());
    settings.writeFloat(Id::kSamplingFrequency, static_cast<float>(audio.sampleRate()))
        .writeUInt(Id::kChannels, static_cast<uint8_t>(audio.channels()));
    if (const auto bits = static_cast<uint8_t>(audio.bitsPerSample())) settings.writeUInt(Id::kBitDepth, bits);
    entry.writeString(Id::kCodecId, kVorbisCodecId)
        .writeBinary(Id::kCodecPrivate, vorbisPrivateData(track.vorbisHeaders).bytes());
    entry.writeString(Id::kCodecName, kVorbisCodecId).writeMaster(Id::kAudio, 2, settings);
    return {std::move(entry), std::nullopt};
}

// Whether blocks that lie `shortest` to `longest` milliseconds apart keep a rate of `rate` a second, as their time
// codes in whole milliseconds can.
bool keepsRate(double rate, uint32_t shortest, uint32_t longest) {
    if (longest == 0) return true;
    const double period = 1000 / rate;
    return longest <= period + 1 && shortest + 1 >= period;
}

}  // namespace

WebmSegment::WebmSegment(RefPtr<Stream> output, std::vector<Track> inputs)
    : tracks(std::move(inputs)), output_(std::move(output)) {
    EbmlWriter header;
    header.writeUInt(Id::kEbmlVersion, 1).writeUInt(Id::kEbmlReadVersion, 1);
    header.writeUInt(Id::kEbmlMaxIdLength, 4).writeUInt(Id::kEbmlMaxSizeLength, 8);
    header.writeString(Id::kDocType, "webm").writeUInt(Id::kDocTypeVersion, 2).writeUInt(Id::kDocTypeReadVersion, 2);
    if (!output_->seek(0)) throw WebmMuxException();
    append(EbmlWriter().writeMaster(Id::kEbml, 1, header).bytes());
}

void WebmSegment::writeHeaders() {
    append(EbmlWriter().writeId(Id::kSegment).writeSize(unknownSize(kSegmentSizeBytes), kSegmentSizeBytes).bytes());
    segmentData_ = end_;
    append(EbmlWriter().writeVoid(kSeekHeadZeros).bytes());

    EbmlWriter info;
    const auto beforeDuration = std::ssize(info.writeUInt(Id::kTimecodeScale, kTimeCodeScale).bytes());
    info.writeVoid(kDurationZeros).writeString(Id::kMuxingApp, kApplication).writeString(Id::kWritingApp, kApplication);
    info.writeUInt(Id::kDateUtc, (DateTime::now().toPosixTimeUtc() - kPosixTimeOf2001) * 1'000'000'000, 8);
    infoPosition_ = end_;
    append(EbmlWriter().writeMaster(Id::kInfo, 2, info).bytes());
    durationPosition_ = end_ - std::ssize(info.bytes()) + beforeDuration;

    EbmlWriter entries;
    std::vector<std::optional<size_t>> rates;
    for (size_t i = 0; i < tracks.size(); ++i) {
        // A Vorbis track that ended before its three headers came, as a job stopped at once ends it, has no frame
        // and no CodecPrivate that a decoder reads: it is left out, and the others keep their numbers.
        if (!tracks[i].isVideo() && tracks[i].vorbisHeaders.size() < kVorbisHeaderCount) {
            rates.emplace_back();
            continue;
        }
        auto [entry, rate] = trackEntry(tracks[i], i + 1);
        const size_t before = entries.bytes().size();
        entries.writeMaster(Id::kTrackEntry, 2, entry);
        const size_t header = entries.bytes().size() - before - entry.bytes().size();
        rates.push_back(rate ? std::optional(before + header + *rate) : std::nullopt);
    }
    tracksPosition_ = end_;
    EbmlWriter tracksElement;
    tracksElement.writeMaster(Id::kTracks, 2, entries);
    const size_t tracksHeader = tracksElement.bytes().size() - entries.bytes().size();
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (rates[i]) tracks[i].frameRatePosition = tracksPosition_ + static_cast<int64_t>(tracksHeader + *rates[i]);
    }
    append(tracksElement.bytes());
}

void WebmSegment::writeReady() {
    while (Track* track = nextTrack()) {
        const std::optional<bool> atKeyFrame = wantsNewCluster(*track);
        if (!atKeyFrame) return;
        writeFrame(*track, *atKeyFrame);
    }
}

// The track with the earliest frame, sound winning a tie. Null while a track may still bring an earlier one.
Track* WebmSegment::nextTrack() {
    Track* earliest = nullptr;
    for (Track& track : tracks) {
        if (!track.ended && track.queue.size() < (track.isVideo() ? 1u : 2u)) return nullptr;
        if (track.queue.empty()) continue;
        const uint32_t time = track.queue[0].timeCode;
        if (!earliest || time < earliest->queue[0].timeCode ||
            (time == earliest->queue[0].timeCode && !track.isVideo()))
            earliest = &track;
    }
    return earliest;
}

// A cluster should start with a key frame, or with the sound that is playing at one. Nothing if that cannot be told
// yet.
std::optional<bool> WebmSegment::wantsNewCluster(const Track& track) const {
    if (track.isVideo()) return track.queue[0].key;
    if (track.queue.size() < 2) return false;
    const uint32_t soundEnd = track.queue[1].timeCode;
    for (const Track& video : tracks) {
        if (!video.isLiveVideo()) continue;
        const auto frame =
            std::ranges::find_if(video.queue, [&](const Frame& f) { return f.key || f.timeCode >= soundEnd; });
        if (frame == video.queue.end()) return std::nullopt;
        if (frame->timeCode < soundEnd) return true;
    }
    return false;
}

void WebmSegment::writeFrame(Track& track, bool atKeyFrame) {
    Frame& frame = track.queue[0];
    // The segment's time starts with its first frame, which is the earliest of every track's (RFC 9559, 11.1: the
    // Segment's time line starts at 0), as an MP4 file's presentation does: a source whose clock starts late would
    // otherwise lie that far into a Duration that counts from 0.
    if (!origin_) origin_ = frame.timeCode;
    frame.timeCode -= std::min(frame.timeCode, *origin_);
    frame.end = std::max(frame.end - *origin_, static_cast<double>(frame.timeCode));
    const bool liveVideo = std::ranges::any_of(tracks, &Track::isLiveVideo);
    if (cluster_) {
        const uint32_t length = frame.timeCode - cluster_->timeCode;
        const bool full =
            end_ - cluster_->position + frame.bytes.size() + kMaxBlockOverhead >= unknownSize(kClusterSizeBytes);
        const bool tooLong = length >= (liveVideo ? kLongestWithVideo : kLongestWithoutVideo);
        if (full || tooLong || (atKeyFrame && length >= kShortest && cluster_->hasCuePoint)) closeCluster();
    }
    if (!segmentData_) writeHeaders();
    if (!cluster_) {
        cluster_ = {end_, frame.timeCode};
        append(EbmlWriter()
                   .writeId(Id::kCluster)
                   .writeSize(unknownSize(kClusterSizeBytes), kClusterSizeBytes)
                   .writeUInt(Id::kTimecode, frame.timeCode)
                   .bytes());
    }

    const uint64_t number = &track - tracks.data() + 1;
    ++cluster_->blockCount;
    if (!cluster_->hasCuePoint && frame.key && (track.isVideo() || !liveVideo)) {
        EbmlWriter place;
        place.writeUInt(Id::kCueTrack, number)
            .writeUInt(Id::kCueClusterPosition, cluster_->position - *segmentData_)
            .writeUInt(Id::kCueBlockNumber, cluster_->blockCount);
        cuePoints_.writeMaster(
            Id::kCuePoint, 1,
            EbmlWriter().writeUInt(Id::kCueTime, frame.timeCode).writeMaster(Id::kCueTrackPositions, 1, place));
        cluster_->hasCuePoint = true;
    }
    EbmlWriter header;
    header.writeSize(number).writeNumber(frame.timeCode - cluster_->timeCode, 2).writeNumber(frame.key ? 0x80 : 0, 1);
    append(EbmlWriter()
               .writeId(Id::kSimpleBlock)
               .writeSize(header.bytes().size() + frame.bytes.size())
               .writeBytes(header.bytes())
               .bytes());
    append(frame.bytes);
    if (track.writtenTimeCode) {
        const uint32_t step = frame.timeCode - *track.writtenTimeCode;
        track.shortestStep = std::min(track.shortestStep, step);
        track.longestStep = std::max(track.longestStep, step);
    }
    track.writtenTimeCode = frame.timeCode;
    duration_ = std::max(duration_, frame.end);
    track.queue.pop_front();
}

void WebmSegment::closeCluster() {
    const int64_t sizeField = cluster_->position + kIdBytes;
    overwrite(sizeField, EbmlWriter().writeSize(end_ - sizeField - kClusterSizeBytes, kClusterSizeBytes));
    cluster_.reset();
}

void WebmSegment::finish() {
    for (Track& track : tracks) {
        track.ended = true;
        writeReady();
    }
    if (cluster_) closeCluster();
    if (!segmentData_) writeHeaders();
    const int64_t cuesPosition = end_;
    append(EbmlWriter().writeMaster(Id::kCues, 4, cuePoints_).bytes());

    EbmlWriter seeks;
    for (const auto& [id, position] :
         {std::pair(Id::kInfo, infoPosition_), {Id::kTracks, tracksPosition_}, {Id::kCues, cuesPosition}}) {
        seeks.writeMaster(Id::kSeek, 1,
                          EbmlWriter()
                              .writeUInt(Id::kSeekId, static_cast<uint64_t>(id))
                              .writeUInt(Id::kSeekPosition, position - *segmentData_, 8));
    }
    overwrite(*segmentData_ - kSegmentSizeBytes,
              EbmlWriter().writeSize(end_ - *segmentData_, kSegmentSizeBytes).writeMaster(Id::kSeekHead, 1, seeks));
    overwrite(durationPosition_, EbmlWriter().writeDouble(Id::kDuration, duration_));
    // A player takes the FrameRate for every block's duration (RFC 9559, 5.1.4.1.28.20, as DefaultDuration): where the
    // blocks do not keep it, as those of a source of a variable rate do not, it gives way to a Void of its size, and
    // each block lasts until the next.
    for (const Track& track : tracks) {
        const VideoStreamInfo* video = asVideo(track.description.get());
        if (!track.frameRatePosition || !video || keepsRate(video->frameRate(), track.shortestStep, track.longestStep))
            continue;
        overwrite(*track.frameRatePosition, EbmlWriter().writeVoid(kFrameRateBytes - 2));
    }
    if (!output_->flush()) throw WebmMuxException();
}

void WebmSegment::append(std::span<const uint8_t> bytes) {
    if (!writeFully(*output_, bytes)) throw WebmMuxException();
    end_ += std::ssize(bytes);
}

void WebmSegment::overwrite(int64_t position, const EbmlWriter& elements) {
    if (!output_->seek(position) || !writeFully(*output_, elements.bytes()) || !output_->seek(end_))
        throw WebmMuxException();
}

}  // namespace dazud::WebmMux
