// The demultiplexer's duration, seeking and play rates.
#include <algorithm>
#include <cmath>
#include <map>

#include "core/containers/mpeg2/demux/demuxer.h"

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
/// Sound may begin this much before the first picture.
constexpr double kSoundLead = 0.05;

/// `position` as a byte offset into a source of `size` bytes.
uint64_t ClampPosition(double position, uint64_t size) {
    return position > 0 ? static_cast<uint64_t>(std::min(position, static_cast<double>(size))) : 0;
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

}  // namespace

double Demuxer::MainFrameRate() const {
    const auto& video = GetTrackInfo(progress_.mainTrack).video;
    return video && video->frameRate > 0 ? video->frameRate : kDefaultFrameRate;
}

double Demuxer::EstimateDuration() {
    if (timeLine_ && HasClock(parser_->GetSystemStreamType())) return timeLine_->Duration();

    const auto size = static_cast<double>(parser_->GetSize());
    double duration = parser_->GetDuration();
    if (duration < 0 && size > 0 && progress_.mainTrack != kNoTrack) {
        const Mpeg2TrackInfo& track = GetTrackInfo(progress_.mainTrack);
        const int bitRate = track.video ? track.video->bitrate : track.audio ? track.audio->bitrate : 0;
        const bool settled = progress_.mainFrames > kFramesForEstimate || progress_.ending != Status::Ok ||
                             progress_.mainBytes >= FrameQueue::NominalBytes(track.type) / 2;
        if (bitRate > 0) {
            duration = size / (bitRate / 8.0);
        } else if (track.video && progress_.mainBytes > 0 && settled) {
            const double frameSize =
                static_cast<double>(progress_.mainBytes) / static_cast<double>(progress_.mainFrames);
            duration = size / frameSize / MainFrameRate();
        }
    }
    if (duration > 0) progress_.byteRate = size / duration;
    return duration;
}

// ISO/IEC 13818-1, 2.4.3.7: a PES packet's PTS is the time of the first access unit that begins in it. A stream lasts
// from its first PTS to the last, plus the frame that the last one opens, as players and ffprobe count it.
void Demuxer::MeasurePesSpans() {
    constexpr uint64_t kHeadWindow = uint64_t{1} << 20;
    constexpr uint64_t kFirstTailWindow = uint64_t{256} << 10;
    constexpr uint64_t kLastTailWindow = uint64_t{8} << 20;
    const uint64_t size = parser_->GetSize();

    std::map<uint32_t, PesTimeRange> head;
    parser_->CollectPesTimes(0, std::min(size, kHeadWindow), head);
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
    for (const auto& [pid, range] : head) {
        const auto found = tail.find(pid);
        if (found == tail.end()) continue;
        const double span = found->second.last - range.first;
        if (span > 0 && span < longest) pesSpans_[pid] = span;
    }
}

double Demuxer::TrackDuration(const Mpeg2TrackInfo& track) const {
    const auto found = pesSpans_.find(track.streamId);
    if (found == pesSpans_.end()) return info_.duration;

    double frame = 0;
    if (track.video && track.video->frameRate > 0) frame = 1 / track.video->frameRate;
    if (track.audio && track.audio->sampleFrequency > 0) {
        frame = AudioFrameSamples(track) / static_cast<double>(track.audio->sampleFrequency);
    }
    return found->second + frame;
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
    const Status status = parser_->SetPosition(position);
    ResetTracks();
    if (timeLine_) {
        clock_.Restart(timeLine_->ShiftAt(position));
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
            const Status status = SeekToPosition(position);
            start_ = StartFilter{.key = *key, .started = std::vector<bool>(tracks_.size())};
            return status;
        }
    } else if (seconds > 0 && EstimateDuration() > 0) {
        position = ClampPosition(seconds * progress_.byteRate, parser_->GetSize());
    }
    return SeekToPosition(position);
}

std::optional<Demuxer::KeyFrame> Demuxer::FindKeyFrame(double seconds) {
    if (!HasClock(parser_->GetSystemStreamType()) || info_.rate < 0 || info_.rate > 1) return std::nullopt;
    const std::optional<double> origin = FindOrigin();
    if (!origin) return std::nullopt;

    const double target = *origin + seconds + kTimeTolerance;
    for (double back = kFirstLookBack;; back *= 2) {
        if (const auto key = LastKeyFrameBefore(target, back)) return key;
        if (target - back <= *origin || back > timeLine_->Duration()) return std::nullopt;
    }
}

// Seconds are counted from the first picture shown, as in an indexed file.
std::optional<double> Demuxer::FindOrigin() {
    if (origin_) return origin_;
    if (SeekToPosition(0) != Status::Ok) return std::nullopt;

    std::optional<double> first;
    Frame frame;
    int track = kNoTrack;
    for (int count = 0; count < kMostScannedFrames && ReadNextFrame(frame, track) == Status::Ok; ++count) {
        if (track == kNoTrack || track != progress_.mainTrack || !frame.times.Known()) continue;
        if (first && frame.times.start > *first + kReorderSpan) break;
        first = std::min(first.value_or(frame.times.start), frame.times.start);
    }
    const bool video = progress_.mainTrack != kNoTrack && IsVideo(GetTrackInfo(progress_.mainTrack).type);
    if (first && video) origin_ = first;
    return origin_;
}

std::optional<Demuxer::KeyFrame> Demuxer::LastKeyFrameBefore(double target, double back) {
    uint64_t position = 0;
    const double from = target - back - timeLine_->Start() - kLeadIn;
    if (from > 0 && Failed(timeLine_->FindPosition(from, position))) return std::nullopt;
    if (SeekToPosition(position) != Status::Ok) return std::nullopt;

    std::optional<KeyFrame> key;
    Frame frame;
    int track = kNoTrack;
    for (int count = 0; count < kMostScannedFrames * 16 && ReadNextFrame(frame, track) == Status::Ok; ++count) {
        if (track == kNoTrack || track != progress_.mainTrack || !frame.times.Known()) continue;
        if (frame.times.start > target + kReorderSpan) break;
        if (frame.type == FrameType::I && frame.times.start <= target && (!key || frame.times.start > key->time)) {
            key = KeyFrame{frame.times.start, frame.position};
        }
    }
    return key;
}

bool Demuxer::DropsBeforeStart(const Frame& frame, int track) {
    if (!start_ || track == kNoTrack) return false;
    std::vector<bool>& started = start_->started;
    if (track >= std::ssize(started)) started.resize(track + 1);
    if (started[track]) return false;

    // The key frame is known by where it begins, since a frame of a program stream gets a time only if it is the
    // first to begin in its packet, which depends on where reading began.
    const KeyFrame& key = start_->key;
    const bool keep = track == progress_.mainTrack
                          ? frame.type == FrameType::I &&
                                (frame.position >= key.position || frame.times.start >= key.time - kTimeTolerance)
                          : frame.times.start >= key.time - kSoundLead;
    started[track] = keep;
    return !keep;
}

Status Demuxer::SetRate(double rate) {
    if (!parser_) return Status::NotInitialized;

    info_.rate = rate;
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
    if (parser_->SetPosition(framePosition + std::max<uint64_t>(jump, 1)) == Status::Ok) {
        ConstructorOf(progress_.mainTrack)->SoftReset();
    }
}

}  // namespace qre
