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

    const Status status = parser_->SetPosition(position);
    ResetTracks();
    clock_.Restart(position == 0);
    return status;
}

Status Demuxer::SetTimePosition(double seconds) {
    if (!parser_) return Status::NotInitialized;

    // Packets may come before the first reading of the clock.
    uint64_t position = 0;
    if (seconds > 0 && timeLine_) {
        if (const Status status = timeLine_->FindPosition(seconds, position); Failed(status)) {
            ResetTracks();
            return status;
        }
    } else if (seconds > 0 && EstimateDuration() > 0) {
        position = ClampPosition(seconds * progress_.byteRate, parser_->GetSize());
    }
    return SeekToPosition(position);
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
