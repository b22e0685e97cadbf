// The demultiplexer's duration, seeking and play rates.
#include <algorithm>
#include <cmath>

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
