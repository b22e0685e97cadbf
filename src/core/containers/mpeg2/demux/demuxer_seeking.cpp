// The demultiplexer's duration, seeking and play rates.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <ranges>
#include <utility>

#include "bitstream/start_code.h"
#include "core/containers/mpeg2/demux/demuxer.h"
#include "core/containers/mpeg2/frames/h264_frame_constructor.h"
#include "core/containers/mpeg2/systems_syntax.h"
#include "core/syntax/aac/adts.h"
#include "core/syntax/aac/constants.h"
#include "core/syntax/ac3/frame_header.h"
#include "core/syntax/h264/nal_unit.h"
#include "core/syntax/h264/pps.h"
#include "core/syntax/h264/sps.h"
#include "core/syntax/mpeg2video/headers.h"
#include "core/syntax/mpegaudio/frame_header.h"

namespace qre {
namespace {

constexpr double kDefaultFrameRate = 30.0;
/// How many frames make a fair average of their size.
constexpr uint64_t kFramesForEstimate = 30;
/// Above this play rate, bytes are jumped over instead of parsed.
constexpr double kJumpingRate = 4.0;

// Seeking to a key frame. A packet's clock runs ahead of the times of the frames in it by the multiplexer's delay, and
// a frame is shown up to `kReorderSpan` after the frames decoded around it.
constexpr double kLeadIn = 1.5;
constexpr double kReorderSpan = 1.0;
constexpr double kFirstLookBack = 1.0;
constexpr double kTimeTolerance = 0.0005;
constexpr int kMostScannedFrames = 400;
/// Sound whose frames' length is not known may begin this much before the first picture.
constexpr double kSoundLead = 0.05;

/// `position` as a byte offset into a source of `size` bytes.
uint64_t ClampPosition(double position, uint64_t size) {
    return position > 0 ? static_cast<uint64_t>(std::min(position, static_cast<double>(size))) : 0;
}

// ISO/IEC 13818-2, 6.2.3 and 6.3.10: the frames whose pictures begin in `bytes`, a field picture counting as half a
// frame. The headers of MPEG-1 and MPEG-2 video are read; for other video, 0.
double VideoFrames(TrackType type, std::span<const uint8_t> bytes) {
    if (type != TrackType::Mpeg1Video && type != TrackType::Mpeg2Video) return 0;
    double frames = 0;
    for (size_t at = FindStartCode(bytes); at + 4 < bytes.size(); at = FindStartCode(bytes, at + 4)) {
        if (bytes[at + 3] != mpeg2::kPictureStartCode) continue;
        frames += 1;
        // The picture coding extension, where there is one, follows the picture header.
        const size_t next = FindStartCode(bytes, at + 4);
        if (next + 4 >= bytes.size() || bytes[next + 3] != mpeg2::kExtensionStartCode) continue;
        BitReader bits(bytes.subspan(next + 4));
        mpeg2::PictureCodingExtension extension;
        if (bits.Read(4) != mpeg2::kPictureCodingExtensionId ||
            mpeg2::ReadPictureCodingExtension(bits, extension) != Status::Ok) {
            continue;
        }
        if (extension.structure != mpeg2::PictureStructure::Frame) frames -= 0.5;
    }
    return frames;
}

bool HasClock(SystemStreamType type) {
    using enum SystemStreamType;
    return type == Mpeg1System || type == Mpeg2Program || type == Mpeg2Transport || type == Mpeg2TransportTts;
}

// The samples of one frame: ISO/IEC 14496-3 1.5.2 for AAC, ATSC A/52 for AC-3, ISO/IEC 11172-3 and 13818-3 for MPEG
// audio. 0 where the frame's length is not fixed by the format.
int AudioFrameSamples(const Mpeg2TrackInfo& track) {
    switch (track.type) {
        case TrackType::Aac: return 1024;
        case TrackType::Ac3: return 1536;
        case TrackType::MpegAudio: {
            const uint32_t header = track.audio->mpegHeader;
            const uint32_t layer = header >> 17 & 3;
            const bool lowRate = (header >> 19 & 3) != 3;
            if (header == 0) return 1152;
            return layer == 3 ? 384 : layer == 1 && lowRate ? 576 : 1152;
        }
        default: return 0;
    }
}

constexpr std::array<uint8_t, 4> kStartCode = {0, 0, 0, 1};

bool IsParameterSet(h264::NalType type) {
    return type == h264::NalType::Sps || type == h264::NalType::Pps;
}

// The SPS and PPS units of an H.264 access unit that a copy from a start position leaves out, to go before its first
// picture when that does not carry them: a recovery point, say, whose sets came with the IDR picture before it.
void KeepParameterSets(std::span<const uint8_t> frame, std::vector<uint8_t>& sets) {
    bool first = true;
    while (const auto unit = h264::TakeAnnexBUnit(frame)) {
        if (!IsParameterSet(unit->Type())) continue;
        if (std::exchange(first, false)) sets.clear();
        sets.insert(sets.end(), kStartCode.begin(), kStartCode.end());
        sets.insert(sets.end(), unit->bytes.begin(), unit->bytes.end());
    }
}

// ISO/IEC 11172-2, 2.4.2.3, and 13818-2, 6.2.2.1: the sequence header that comes before the first picture of `frame`,
// with the extensions and user data after it, up to the group or picture that follow; empty without one.
std::span<const uint8_t> SequenceHeaderIn(std::span<const uint8_t> frame) {
    constexpr size_t kCodeSize = 4;
    for (size_t at = FindStartCode(frame); at + kCodeSize <= frame.size(); at = FindStartCode(frame, at + 3)) {
        const uint8_t code = frame[at + 3];
        if (code == mpeg2::kPictureStartCode) break;
        if (code != mpeg2::kSequenceHeaderCode) continue;
        size_t end = FindStartCode(frame, at + 3);
        for (; end + kCodeSize <= frame.size(); end = FindStartCode(frame, end + 3)) {
            const uint8_t next = frame[end + 3];
            if (next != mpeg2::kExtensionStartCode && next != mpeg2::kUserDataStartCode) break;
        }
        return frame.subspan(at, std::min(end, frame.size()) - at);
    }
    return {};
}

// A copy from a start position begins with a group that need not repeat the sequence header, which a decoder needs
// before its first picture: the last one of the frames left out goes in front of it, else the track's first.
void PutSequenceHeader(std::span<const uint8_t> header, std::vector<uint8_t>& frame) {
    if (header.empty() || !SequenceHeaderIn(frame).empty()) return;
    size_t at = FindStartCode(frame);
    if (at + 4 <= frame.size() && frame[at + 3] == mpeg2::kSequenceEndCode) at = FindStartCode(frame, at + 3);
    at = std::min(at, frame.size());
    frame.insert(frame.begin() + static_cast<ptrdiff_t>(at), header.begin(), header.end());
}

}  // namespace

// The frames of sound whose headers give their length: ADTS (ISO/IEC 13818-7, 6.2), MPEG audio (ISO/IEC 11172-3,
// 2.4.2.3) and AC-3 (ATSC A/52, 5.4.1.4).
std::optional<Demuxer::CodedFrame> Demuxer::ReadCodedFrame(const Mpeg2TrackInfo& track,
                                                           std::span<const uint8_t> bytes) {
    switch (track.type) {
        case TrackType::Aac: {
            const auto header = aac::ParseAdtsHeader(bytes);
            // The core's rate, which SBR doubles in the output only.
            const int rate = header ? aac::SamplingFrequency(header->fixed.samplingFrequencyIndex) : 0;
            if (!header || rate == 0 || header->variable.frameLength <= 0) return std::nullopt;
            return CodedFrame{static_cast<size_t>(header->variable.frameLength),
                              1024.0 * header->variable.rawDataBlocks / rate};
        }
        case TrackType::MpegAudio: {
            const auto header = mpegaudio::ParseFrameHeader(bytes);
            if (!header || header->FrameBytes() == 0 || header->SampleRate() == 0) return std::nullopt;
            return CodedFrame{header->FrameBytes(),
                              static_cast<double>(header->SamplesPerFrame()) / header->SampleRate()};
        }
        case TrackType::Ac3: {
            const auto header = ac3::ParseFrameHeader(bytes);
            if (!header || header->FrameBytes() == 0 || header->SampleRate() == 0) return std::nullopt;
            return CodedFrame{header->FrameBytes(), static_cast<double>(ac3::kSamplesPerFrame) / header->SampleRate()};
        }
        default: return std::nullopt;
    }
}

std::optional<size_t> Demuxer::FindCodedFrame(const Mpeg2TrackInfo& track, std::span<const uint8_t> bytes) {
    for (size_t offset = 0; offset < bytes.size(); ++offset) {
        const std::optional<CodedFrame> coded = ReadCodedFrame(track, bytes.subspan(offset));
        if (!coded) continue;
        const size_t next = offset + coded->bytes;
        if (next >= bytes.size() || ReadCodedFrame(track, bytes.subspan(next))) return offset;
    }
    return std::nullopt;
}

double Demuxer::MainFrameRate() const {
    const auto& video = GetTrackInfo(progress_.mainTrack).video;
    return video && video->frameRate > 0 ? video->frameRate : kDefaultFrameRate;
}

// The duration of a stream without times, from the pictures read and the size of the data.
double Demuxer::EstimateFromFrames(const BufferedReader::Extent& extent, bool ended) const {
    const auto size = static_cast<double>(extent.end);
    double duration = -1.0;

    const Mpeg2TrackInfo& track = GetTrackInfo(progress_.mainTrack);
    const int bitRate = track.video ? track.video->bitrate : track.audio ? track.audio->bitrate : 0;
    const uint64_t frames = progress_.wholeFrames > 0 ? progress_.wholeFrames : extent.gaps ? progress_.mainFrames : 0;
    if (ended && track.video && frames > 0 && (bitRate <= 0 || extent.gaps)) {
        // Read from its start to its end, as one of a picture or two is when it is opened, the stream has given all
        // its pictures, whatever lies between and after them (the last keeps a few of the zeros that may follow
        // it); a count of them read once stays as it is when they are read again from a start position.
        duration = static_cast<double>(frames) / MainFrameRate();
    } else if (size > 0 && !extent.gaps) {
        const bool settled = progress_.mainFrames > kFramesForEstimate || progress_.ending != Status::Ok || ended ||
                             progress_.mainBytes >= FrameQueue::NominalBytes(track.type) / 2;
        if (bitRate > 0) {
            duration = size / (bitRate / 8.0);
        } else if (track.video && progress_.mainBytes > 0 && settled) {
            const double frameSize =
                static_cast<double>(progress_.mainBytes) / static_cast<double>(progress_.mainFrames);
            duration = size / frameSize / MainFrameRate();
        }
    }
    return duration;
}

double Demuxer::EstimateDuration() {
    if (timeLine_ && HasClock(parser_->GetSystemStreamType())) return timeLine_->Duration();

    // The bytes that hold the stream, without the zeros that may follow them: where gaps of zeros lie among them too,
    // their size tells nothing of the stream's length, and none is given.
    const BufferedReader::Extent& extent = parser_->GetDataExtent();
    const auto size = static_cast<double>(extent.end);
    double duration = parser_->GetDuration();
    const bool ended = progress_.endReached && !HasClock(parser_->GetSystemStreamType());
    if (duration < 0 && progress_.mainTrack != kNoTrack) duration = EstimateFromFrames(extent, ended);
    if (duration > 0) progress_.byteRate = size / duration;
    return duration;
}

// ISO/IEC 13818-1, 2.4.3.7: a PES packet's PTS is the time of the first access unit that begins in it. A stream lasts
// from its first PTS to the last, plus the frame that the last one opens, as players and ffprobe count it; sound, plus
// the frames that the last packet with a time and those after it carry, as a decoder gives them.
void Demuxer::MeasurePesSpans() {
    constexpr uint64_t kFirstHeadWindow = uint64_t{1} << 20;
    constexpr uint64_t kLastHeadWindow = uint64_t{16} << 20;
    constexpr uint64_t kFirstTailWindow = uint64_t{256} << 10;
    constexpr uint64_t kLastTailWindow = uint64_t{8} << 20;
    // The tail is that of the data, before the zeros that may follow it.
    const uint64_t size = parser_->GetDataExtent().end;

    // The rate of a sound stream whose headers state none comes from the head: a fraction of a second of it, as a
    // megabyte of high-rate video leaves, is no measure of a stream whose first frames are the encoder's largest, or
    // of sound whose loud start is followed by silence. A source of up to 16 MiB is read whole for it; of a larger
    // one, as much as holds two seconds of every stream that has two times in it.
    constexpr double kRateSeconds = 2.0;
    std::map<uint32_t, PesTimeRange> head;
    uint64_t headSize = size <= kLastHeadWindow ? size : kFirstHeadWindow;
    for (;; headSize = std::min(size, headSize * 2)) {
        head.clear();
        parser_->CollectPesTimes(0, headSize, head);
        const bool rateMeasured = std::ranges::all_of(head, [&](const auto& entry) {
            const double seconds = entry.second.closing - entry.second.opening;
            return !(seconds > 0) || seconds >= kRateSeconds;
        });
        if (head.empty() || rateMeasured || headSize == size || headSize >= kLastHeadWindow) break;
    }
    if (head.empty()) return;
    std::map<uint32_t, PesTimeRange> tail;
    for (uint64_t window = kFirstTailWindow;; window *= 2) {
        tail.clear();
        const uint64_t from = size - std::min(window, size);
        parser_->CollectPesTimes(from, size, tail);
        const bool complete = std::ranges::all_of(head, [&](const auto& entry) { return tail.contains(entry.first); });
        if (complete || from == 0 || window >= kLastTailWindow) break;
    }
    // A clock that wraps or jumps makes the span meaningless; the source's duration serves then.
    const double longest = timeLine_ ? timeLine_->Duration() * 2 + 10 : HUGE_VAL;
    const bool whole = headSize == size;
    for (const auto& [pid, range] : head) {
        const auto found = tail.find(pid);
        if (found == tail.end()) continue;
        // The two windows may lie a wrap of the clock apart.
        const double wrapped = found->second.last - range.first;
        const double span = wrapped - std::floor(wrapped / mpeg2systems::kClockRange) * mpeg2systems::kClockRange;
        if (!(span >= 0 && span < longest)) continue;

        const double windowSeconds = range.closing - range.opening;
        pesSpans_[pid] = {
            .first = range.first,
            .seconds = span,
            .step = found->second.step > 0 ? found->second.step : range.step,
            .lastPayload = std::move(found->second.lastPayload),
            .sourceBytes = whole ? range.bytes : 0,
            .windowBitRate =
                !whole && windowSeconds > 0 ? 8.0 * static_cast<double>(range.bytesBeforeClosing) / windowSeconds : 0,
        };
    }
}

double Demuxer::SoundSeconds(const Mpeg2TrackInfo& track, std::span<const uint8_t> bytes) {
    const std::optional<size_t> first = FindCodedFrame(track, bytes);
    double seconds = 0;
    for (size_t offset = first.value_or(bytes.size()); offset < bytes.size();) {
        const std::optional<CodedFrame> coded = ReadCodedFrame(track, bytes.subspan(offset));
        if (!coded || coded->bytes > bytes.size() - offset) break;
        seconds += coded->seconds;
        offset += coded->bytes;
    }
    return seconds;
}

double Demuxer::TrackDuration(const Mpeg2TrackInfo& track) const {
    const auto found = pesSpans_.find(track.streamId);
    if (found == pesSpans_.end()) return info_.duration;
    if (track.audio) {
        if (const double last = SoundSeconds(track, found->second.lastPayload); last > 0) {
            return found->second.seconds + last;
        }
    }
    double frame = 0;
    if (track.video && track.video->frameRate > 0) frame = 1 / track.video->frameRate;
    if (track.audio && track.audio->sampleFrequency > 0) {
        frame = AudioFrameSamples(track) / static_cast<double>(track.audio->sampleFrequency);
    }
    // Video whose headers give no rate, as MPEG-4 Visual's often do not: a picture lasts as long as the shortest step
    // between two of them.
    if (frame == 0 && track.video) frame = found->second.step;
    // One time alone does not tell how many frames follow it, but the one that it opens lasts its frame's time: a
    // stream of one picture lasts one picture. MPEG video's picture headers count those that follow it.
    if (found->second.seconds == 0) {
        const double frames = std::max(1.0, VideoFrames(track.type, found->second.lastPayload));
        return frame > 0 && !(info_.duration > frame * frames) ? frame * frames : info_.duration;
    }
    return found->second.seconds + frame;
}

// Positions count from the first time of any track: one whose first time lies far after another's may end far after
// the longest track's duration. `spans` holds each track's first time and its duration; unknown without a clock.
double Demuxer::LatestEnd(std::span<const std::pair<double, double>> spans) const {
    if (!timeLine_ || spans.empty()) return kUnknownTime;
    // The first times, from the first track's, across a wrap of the clock between them: tracks begin within half its
    // range of each other.
    constexpr double kRange = mpeg2systems::kClockRange;
    std::vector<double> starts;
    for (const auto& [first, duration] : spans) {
        const double apart = std::remainder(first - spans.front().first, kRange);
        starts.push_back(std::isfinite(apart) ? apart : 0);
    }
    const double earliest = std::ranges::min(starts);
    double end = kUnknownTime;
    for (size_t track = 0; track < spans.size(); ++track)
        end = std::max(end, starts[track] - earliest + spans[track].second);
    return end;
}

double Demuxer::TrackBitRate(const Mpeg2TrackInfo& track, double duration) const {
    const auto found = pesSpans_.find(track.streamId);
    if (found == pesSpans_.end()) return 0;
    const PesSpan& span = found->second;
    if (span.sourceBytes == 0) return span.windowBitRate;
    return duration > 0 ? 8.0 * static_cast<double>(span.sourceBytes) / duration : 0;
}

double Demuxer::TimedFrameRate(const Mpeg2TrackInfo& track) const {
    const auto found = pesSpans_.find(track.streamId);
    return found != pesSpans_.end() && found->second.step > 0 ? 1 / found->second.step : 0;
}

void Demuxer::ResetTracks() {
    if (progress_.tracksOutdated) DropTracks();
    queueOrder_.clear();
    packets_.Clear();
    for (int track = 0; track < std::ssize(tracks_); ++track) ResetTrack(track);
    progress_.currentTrack = kNoTrack;
    progress_.tracksOutdated = progress_.ending == Status::Warning;
    progress_.ending = Status::Ok;
    reverseReader_.Start(parser_->GetPosition());
}

Status Demuxer::SeekToPosition(uint64_t position) {
    if (!parser_) return Status::NotInitialized;

    start_.reset();
    const std::optional<double> reading = timeLine_ ? timeLine_->ReadingAt(position) : std::nullopt;
    const Status status = parser_->SetPosition(position);
    ResetTracks();
    progress_.framesFromStart =
        position == 0 && info_.rate >= 0 && info_.rate <= 1 ? std::optional<uint64_t>(0) : std::nullopt;
    if (timeLine_) {
        clock_.Restart(timeLine_->ShiftAt(position), reading.value_or(kUnknownTime));
    } else {
        clock_.Restart(position == 0 ? std::optional(0.0) : std::nullopt);
    }
    return status;
}

Status Demuxer::SetTimePosition(double seconds) {
    if (!parser_) return Status::NotInitialized;
    start_.reset();

    // Packets may come before the first reading of the clock.
    uint64_t position = 0;
    if (seconds > 0 && timeLine_) {
        // As from an indexed file, a copy starts every track at the key frame at or before the time.
        const std::optional<KeyFrame> key = FindKeyFrame(seconds);
        const double clockTime = key ? key->time - timeLine_->Start() - kLeadIn : seconds;
        if (clockTime > 0) {
            if (const Status status = timeLine_->FindPosition(clockTime, position); Failed(status)) {
                ResetTracks();
                return status;
            }
        }
        if (key) {
            // Where a multiplexer sends its packets far ahead of their clock, the lead-in may land after the key
            // frame; reading from where the key frame was found reaches it, and the sound that begins with it.
            const Status status = SeekToPosition(std::min(position, key->scanned));
            start_ =
                StartFilter{.key = *key, .keyTrack = progress_.mainTrack, .started = std::vector<bool>(tracks_.size())};
            return status;
        }
    } else if (seconds > 0 && !HasClock(parser_->GetSystemStreamType()) && EstimateDuration() > 0) {
        position = ClampPosition(seconds * progress_.byteRate, parser_->GetSize());
    }
    // A stream with a clock whose time line could not be measured is read from its start: an estimate of where the
    // time lies would follow how much of it has been read, and could land past its only key frame.
    const bool byteStream = parser_->GetSystemStreamType() == SystemStreamType::H264;
    const CarriedSets sets = byteStream && position > 0 ? ParameterSetsBefore(position) : CarriedSets();
    const Status status = SeekToPosition(position);
    for (int track = 0; track < std::ssize(tracks_) && byteStream && position > 0; ++track) {
        if (auto* h264 = dynamic_cast<H264FrameConstructor*>(ConstructorOf(track))) {
            h264->ResumeAfterSeek(sets.units, sets.onlyAtStart);
        }
    }
    return status;
}

// H.264 7.4.1.2.1: a picture needs the last SPS and PPS of their ids that came before it, which a stream may give
// only at its start. Searched from `end` back, as far as the first SPS and PPS found, and the SPSs that those PPSs
// name, reach; each unit with a start code, the SPSs first.
Demuxer::CarriedSets Demuxer::ParameterSetsBefore(uint64_t end) {
    constexpr uint64_t kWindow = uint64_t{256} << 10;
    constexpr size_t kLongestSet = size_t{64} << 10;
    std::map<int, std::vector<uint8_t>> spsById;
    std::map<int, std::vector<uint8_t>> ppsById;
    std::vector<int> named;
    uint64_t latest = 0;
    const auto complete = [&] {
        return !spsById.empty() && !ppsById.empty() &&
               std::ranges::all_of(named, [&](int id) { return spsById.contains(id); });
    };
    for (uint64_t stop = end; stop > 0 && !complete();) {
        const uint64_t from = stop - std::min(kWindow, stop);
        if (reader_->Seek(from) != Status::Ok) break;
        const std::span<const uint8_t> bytes = reader_->Peek(static_cast<size_t>(stop - from) + kLongestSet);
        const auto within = static_cast<size_t>(stop - from);
        std::vector<size_t> starts;
        for (size_t at = FindStartCode(bytes); at < within && at + 3 < bytes.size(); at = FindStartCode(bytes, at + 3))
            starts.push_back(at + 3);
        // The last of each id first.
        for (const size_t start : std::views::reverse(starts)) {
            const auto type = static_cast<h264::NalType>(bytes[start] & 0x1F);
            if (!IsParameterSet(type)) continue;
            size_t unitEnd = FindStartCode(bytes, start);
            while (unitEnd > start + 1 && bytes[unitEnd - 1] == 0) --unitEnd;
            const h264::NalUnit unit{bytes.subspan(start, unitEnd - start)};
            latest = std::max(latest, from + start);
            if (type == h264::NalType::Sps) {
                const auto sps = h264::ParseSps(unit);
                if (sps && !spsById.contains(sps->seq_parameter_set_id))
                    spsById.emplace(sps->seq_parameter_set_id, std::vector(unit.bytes.begin(), unit.bytes.end()));
            } else if (const auto ids = h264::ReadPpsIds(unit); ids && !ppsById.contains(ids->pic_parameter_set_id)) {
                ppsById.emplace(ids->pic_parameter_set_id, std::vector(unit.bytes.begin(), unit.bytes.end()));
                named.push_back(ids->seq_parameter_set_id);
            }
        }
        stop = from;
    }
    CarriedSets sets;
    for (const auto* units : {&spsById, &ppsById}) {
        for (const auto& [id, unit] : *units) {
            sets.units.insert(sets.units.end(), kStartCode.begin(), kStartCode.end());
            sets.units.insert(sets.units.end(), unit.begin(), unit.end());
        }
    }
    // Whether they come before the first slice, and no later, as the sets at the head of a stream do.
    constexpr uint64_t kLongestHead = uint64_t{1} << 20;
    if (!sets.units.empty() && latest < kLongestHead && reader_->Seek(0) == Status::Ok) {
        const std::span<const uint8_t> head = reader_->Peek(static_cast<size_t>(latest) + kLongestSet);
        size_t at = FindStartCode(head);
        for (; at + 3 < head.size(); at = FindStartCode(head, at + 3)) {
            const h264::NalUnit unit{head.subspan(at + 3, 1)};
            if (unit.IsSlice() || at > latest) break;
        }
        sets.onlyAtStart = at > latest && at + 3 < head.size();
    }
    return sets;
}

std::optional<Demuxer::KeyFrame> Demuxer::FindKeyFrame(double seconds) {
    if (!HasClock(parser_->GetSystemStreamType()) || info_.rate < 0 || info_.rate > 1) return std::nullopt;
    const std::optional<double> origin = FindOrigin();
    if (!origin) return std::nullopt;

    // A position before the first picture starts with it.
    const double position = *origin + seconds;
    const double target = std::max(position, firstPicture_) + kTimeTolerance;
    for (double back = kFirstLookBack;; back *= 2) {
        // The look-back that reaches the origin finds the first key frame too: a position before it, where the
        // pictures before it refer to others that the stream lacks, begins with it.
        const bool fromOrigin = target - back <= *origin || back > timeLine_->Duration();
        std::optional<KeyFrame> firstAfter;
        if (auto key = LastKeyFrameBefore(target, back, fromOrigin ? &firstAfter : nullptr)) {
            // Pictures that have ended before the position, where the sound of a source whose sound begins late goes
            // on, have nothing to show from there: the others begin at the position.
            if (key->trackEnded) key->time = key->othersFrom = position;
            return key;
        }
        if (!fromOrigin) continue;
        if (firstAfter) firstAfter->othersFrom = position;
        return firstAfter;
    }
}

// Seconds are counted from the first time stamp of any stream, as in an indexed file, whose tracks all move alike: in
// a source whose sound begins before its pictures, from the sound's. A multiplexer may send the sound well after the
// pictures of its time, so every track is read up to its first time.
std::optional<double> Demuxer::FindOrigin() {
    if (origin_) return origin_;
    if (SeekToPosition(0) != Status::Ok) return std::nullopt;

    const auto isMedia = [&](int track) {
        const TrackType type = GetTrackInfo(track).type;
        return IsVideo(type) || IsAudio(type);
    };
    std::vector<bool> timed;
    const auto allTimed = [&] {
        for (int track = 0; track < std::ssize(tracks_); ++track) {
            const bool waiting = ConstructorOf(track) && isMedia(track);
            if (waiting && (track >= std::ssize(timed) || !timed[track])) return false;
        }
        return true;
    };
    std::optional<double> firstPicture;
    std::optional<double> first;
    Frame frame;
    int track = kNoTrack;
    for (int count = 0; count < kMostScannedFrames && ReadNextFrame(frame, track) == Status::Ok; ++count) {
        if (track == kNoTrack || !frame.times.Known() || !isMedia(track)) continue;
        if (track >= std::ssize(timed)) timed.resize(track + 1);
        timed[track] = true;
        first = std::min(first.value_or(frame.times.start), frame.times.start);
        if (track != progress_.mainTrack) continue;
        if (firstPicture && frame.times.start > *firstPicture + kReorderSpan && allTimed()) break;
        firstPicture = std::min(firstPicture.value_or(frame.times.start), frame.times.start);
    }
    const bool video = progress_.mainTrack != kNoTrack && IsVideo(GetTrackInfo(progress_.mainTrack).type);
    if (firstPicture && video) {
        origin_ = first;
        firstPicture_ = *firstPicture;
    }
    return origin_;
}

std::optional<Demuxer::KeyFrame> Demuxer::LastKeyFrameBefore(double target, double back,
                                                             std::optional<KeyFrame>* firstAfter) {
    uint64_t position = 0;
    const double from = target - back - timeLine_->Start() - kLeadIn;
    if (from > 0 && Failed(timeLine_->FindPosition(from, position))) return std::nullopt;
    if (SeekToPosition(position) != Status::Ok) return std::nullopt;

    std::optional<KeyFrame> key;
    Frame frame;
    int track = kNoTrack;
    Status read = Status::Ok;
    std::optional<double> lastTime;  // Of the main track's frames that were read.
    for (int count = 0; count < kMostScannedFrames * 16 && (read = ReadNextFrame(frame, track)) == Status::Ok;
         ++count) {
        if (track == kNoTrack || track != progress_.mainTrack || !frame.times.Known()) continue;
        lastTime = std::max(lastTime.value_or(frame.times.start), frame.times.start);
        if (frame.times.start > target + kReorderSpan && (key || !firstAfter || *firstAfter)) break;
        if (!frame.entryPoint) continue;
        if (frame.times.start <= target && (!key || frame.times.start > key->time)) {
            key = KeyFrame{frame.times.start, frame.position, position};
        } else if (firstAfter && !*firstAfter && frame.times.start > target) {
            *firstAfter = KeyFrame{frame.times.start, frame.position, position};
        }
    }
    if (key && firstAfter) firstAfter->reset();
    // Read to the end of the source, the main track's last picture well before the target, or none in the last
    // look-back: the main track has ended before it. Reading begins where its last pictures were found, else (the
    // clock of a source that lacks them may not lead to its other tracks' times) at the start.
    const bool ended = lastTime ? *lastTime < target - kReorderSpan : firstAfter != nullptr;
    if (read == Status::EndOfStream && ended) {
        if (firstAfter) firstAfter->reset();
        const uint64_t from = lastTime ? position : 0;
        return KeyFrame{.position = from, .scanned = from, .trackEnded = true};
    }
    return key;
}

bool Demuxer::DropsBeforeStart(Frame& frame, int track) {
    if (!start_ || track == kNoTrack) return false;
    std::vector<bool>& started = start_->started;
    if (track >= std::ssize(started)) started.resize(track + 1);
    if (started[track]) return false;

    // The key frame is known by where it begins too, since a frame of a program stream gets a time only if it is
    // the first to begin in its packet, which depends on where reading began.
    // The key frame's track decides, even where it is no longer read: of a job that wants only the sound, the sound
    // begins with the frame that plays when the key frame is shown.
    const KeyFrame& key = start_->key;
    const bool main = track == start_->keyTrack;
    const bool h264 = main && GetTrackInfo(track).type == TrackType::H264;
    // A picture that begins in the key frame's packet but shows earlier is one before it; one without a time cannot
    // start a copy.
    const bool keep = main ? !key.trackEnded && frame.entryPoint && frame.times.Known() &&
                                 (frame.position > key.position || frame.times.start >= key.time - kTimeTolerance)
                           : StartsWithKeyFrame(frame, track);
    started[track] = keep;
    if (h264 && !keep) KeepParameterSets(frame.bytes, start_->parameterSets);
    if (h264 && keep) PutParameterSets(start_->parameterSets, frame.bytes);
    const TrackType type = GetTrackInfo(track).type;
    const bool mpegVideo = main && (type == TrackType::Mpeg1Video || type == TrackType::Mpeg2Video);
    if (mpegVideo && !keep) {
        const auto header = SequenceHeaderIn(frame.bytes);
        if (!header.empty()) start_->sequenceHeader.assign(header.begin(), header.end());
    }
    if (mpegVideo && keep) {
        const std::vector<uint8_t>& header =
            start_->sequenceHeader.empty() ? GetTrackInfo(track).decoderConfig : start_->sequenceHeader;
        PutSequenceHeader(SequenceHeaderIn(header), frame.bytes);
    }
    return !keep;
}

// The other tracks begin with the frame of sound that is playing when the key frame is shown, so that sound and
// picture begin together. A piece of sound holds several frames and need not begin or end with one, so the frames of
// the pieces before are followed, and the first piece kept is cut where that frame begins.
bool Demuxer::StartsWithKeyFrame(Frame& frame, int track) {
    const Mpeg2TrackInfo& info = GetTrackInfo(track);
    const double keyTime = start_->key.othersFrom >= 0 ? start_->key.othersFrom : start_->key.time;
    if (track >= std::ssize(start_->sound)) start_->sound.resize(track + 1);
    SoundStart& sound = start_->sound[track];
    const bool followed = sound.nextTime >= 0;
    double time = frame.times.Known() ? frame.times.start : sound.nextTime;
    size_t offset = std::exchange(sound.carried, 0);
    sound.nextTime = kUnknownTime;
    if (!(time >= 0)) return false;
    // Reading began inside a PES packet's payload, which need not begin with a frame: its time is that of the first
    // frame that begins in it (ISO/IEC 13818-1, 2.4.3.7).
    if (!followed && !ReadCodedFrame(info, frame.bytes)) offset = FindCodedFrame(info, frame.bytes).value_or(0);

    for (const std::span<const uint8_t> bytes(frame.bytes); offset < bytes.size();) {
        const std::optional<CodedFrame> coded = ReadCodedFrame(info, bytes.subspan(offset));
        // Of a format whose frames are not read here, whole pieces are kept from shortly before the key frame.
        if (!coded) return offset == 0 && time >= keyTime - kSoundLead;
        if (time + coded->seconds > keyTime + kTimeTolerance) {
            frame.bytes.erase(frame.bytes.begin(), frame.bytes.begin() + static_cast<ptrdiff_t>(offset));
            frame.times = {time, frame.times.end >= 0 ? time : kUnknownTime};
            return true;
        }
        time += coded->seconds;
        offset += coded->bytes;
    }
    sound.carried = offset - frame.bytes.size();
    sound.nextTime = time;
    return false;
}

Status Demuxer::SetRate(double rate) {
    if (!parser_) return Status::NotInitialized;

    info_.rate = rate;
    if (rate < 0 || rate > 1) progress_.framesFromStart.reset();
    progress_.jumpFactor = 1;
    progress_.lastTime = kUnknownTime;
    ResetTracks();
    return Status::Ok;
}

void Demuxer::UpdateLastTime(double time) {
    if (time > 0 && time > progress_.lastTime) ++progress_.jumpFactor;
    progress_.lastTime = time;
}

void Demuxer::JumpAhead(uint64_t framePosition) {
    if (!(info_.rate > kJumpingRate) || parser_->GetSize() == 0 || progress_.byteRate <= 0) return;

    const double halfFrame = std::trunc(progress_.byteRate * 0.5 / MainFrameRate());
    const uint64_t jump = ClampPosition(halfFrame * info_.rate * progress_.jumpFactor, parser_->GetSize());
    progress_.framesFromStart.reset();
    if (parser_->SetPosition(framePosition + std::max<uint64_t>(jump, 1)) == Status::Ok) {
        ConstructorOf(progress_.mainTrack)->SoftReset();
    }
}

}  // namespace qre
