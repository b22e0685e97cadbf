#include "codecs/sound_time_line.h"

#include <algorithm>
#include <cmath>

#include "platform/media_clock.h"

namespace dazud::codecs {

void SoundTimeLine::reset(int32_t frameBytes, double sampleRate) {
    *this = {};
    frameBytes_ = static_cast<size_t>(std::max(frameBytes, 0));
    sampleRate_ = sampleRate;
}

double SoundTimeLine::seconds(uint64_t bytes) const {
    return static_cast<double>(bytes) / static_cast<double>(frameBytes_) / sampleRate_;
}

double SoundTimeLine::lineEnd() const {
    return origin() + seconds(placedBytes_ + held_.size());
}

size_t SoundTimeLine::fill(MediaSample* input, std::span<uint8_t> room) {
    size_t written = 0;
    const bool draining = isEmpty(input);
    const bool timed = frameBytes_ > 0 && sampleRate_ > 0;
    if (!draining && timed) begin(*input);
    while (written < room.size()) {
        if (silenceOwed_ > 0) {
            const auto count = static_cast<size_t>(std::min<uint64_t>(silenceOwed_, room.size() - written));
            std::fill_n(room.begin() + static_cast<ptrdiff_t>(written), count, uint8_t{0});
            silenceOwed_ -= count;
            written += count;
            continue;
        }
        if (readyOffset_ < ready_.size()) {
            const size_t count = std::min(ready_.size() - readyOffset_, room.size() - written);
            std::copy_n(ready_.begin() + static_cast<ptrdiff_t>(readyOffset_), count,
                        room.begin() + static_cast<ptrdiff_t>(written));
            readyOffset_ += count;
            written += count;
            continue;
        }
        if (isEmpty(input)) {
            if (!draining || held_.empty()) break;
            // Without successors a stamp stays in place; with some that kept to it to the end, it holds, unless it
            // lies no further from the line than jitter scatters stamps, with the line's own tolerance: only stamps
            // that keep to it for long tell such a departure from jitter.
            if (heldInputs_ > 1 &&
                std::abs(heldDepartures_ / heldInputs_) > platform::kSoundJitter + platform::kSoundGapTolerance) {
                confirm();
            } else {
                release();
            }
            continue;
        }
        const double time = input->startTime();
        if (!origin_ && time >= 0) origin_ = timed ? time - seconds(placedBytes_) : time;
        if (!timed || time < 0) {
            if (!held_.empty()) {
                release();
                continue;
            }
            take(*input, room, written);
            continue;
        }
        if (dropOwed_ > 0) {
            const auto count = static_cast<int32_t>(std::min<uint64_t>(dropOwed_, input->buffer()->dataSize()));
            input->buffer()->remove(count);
            input->setStartTime(time + seconds(static_cast<uint64_t>(count)));
            dropOwed_ -= static_cast<uint64_t>(count);
            continue;
        }
        const bool first = !std::exchange(judged_, true);
        const double departure = time - clockOffset_ - lineEnd();
        if (held_.empty()) {
            if (platform::ClockStartedAgain(departure)) {
                // The output's times follow a clock that leaps ahead, and never run backwards with one that falls.
                if (departure > 0) {
                    *origin_ += departure;
                } else {
                    clockOffset_ += departure;
                }
            } else if (std::abs(departure) > platform::kSoundGapTolerance) {
                hold(*input, departure);
                continue;
            } else if (first) {
                follow(departure, seconds(input->buffer()->dataSize()));
            }
            take(*input, room, written);
        } else if (std::abs(departure) <= platform::kSoundGapTolerance) {
            release();  // Back on the old line: the held stamp was jitter.
        } else if (std::abs(departure - heldDeparture_) <= platform::kSoundJitter) {
            // Within jitter's spread of it: on its side (a departure on the other side lies further than that).
            hold(*input, departure);
        } else if ((departure > 0) != (heldDeparture_ > 0)) {
            release();  // On the other side of the old line: both stamps are jitter around it.
        } else {
            confirm();  // Neither back nor on: the line moved, and moves again from there.
        }
    }
    if (!draining && timed && isEmpty(input) && !inputEnded_) {
        inputEnded_ = true;
        pieceEnd_ = input->startTime();
    }
    return written;
}

// A decoder that cuts one sample into pieces may give each the sample's time: each goes on from the one before.
void SoundTimeLine::begin(MediaSample& input) {
    if (!std::exchange(inputEnded_, false)) return;
    judged_ = false;
    const double time = input.startTime();
    if (time >= 0 && pieceStamp_ && time == *pieceStamp_ && pieceEnd_ >= 0) {
        input.setStartTime(pieceEnd_);
    } else {
        pieceStamp_ = time >= 0 ? std::optional(time) : std::nullopt;
    }
}

// Stamps that keep to the line follow it by their mean over `platform::kSoundDepartureHold`, so that a clock that runs
// slower or faster than the sound's rate moves the line bit by bit and nothing is added or dropped for it.
void SoundTimeLine::follow(double departure, double length) {
    clockOffset_ += departure * std::min(1.0, length / platform::kSoundDepartureHold);
}

void SoundTimeLine::take(MediaSample& input, std::span<uint8_t> room, size_t& written) {
    MediaBuffer& buffer = *input.buffer();
    const size_t count = std::min(static_cast<size_t>(buffer.dataSize()), room.size() - written);
    std::copy_n(buffer.data(), count, room.begin() + static_cast<ptrdiff_t>(written));
    buffer.remove(static_cast<int32_t>(count));
    written += count;
    placedBytes_ += count;
    if (input.startTime() >= 0 && frameBytes_ > 0 && sampleRate_ > 0)
        input.setStartTime(input.startTime() + seconds(count));
}

// The held departure is the first stamp's, and those that keep to it are judged by it; where it holds, the mean of
// them all places the sound, which jitter moves less than any one of them.
void SoundTimeLine::hold(MediaSample& input, double departure) {
    if (held_.empty()) {
        heldDeparture_ = departure;
        heldDepartures_ = 0;
        heldInputs_ = 0;
        heldAtStart_ = seconds(placedBytes_) <= platform::kLongestLeadingPacket;
    }
    ++heldInputs_;
    heldDepartures_ += departure;
    const std::span<const uint8_t> bytes = input.bytes();
    held_.insert(held_.end(), bytes.begin(), bytes.end());
    input.buffer()->remove(static_cast<int32_t>(bytes.size()));
    input.setStartTime(input.startTime() + seconds(bytes.size()));
    if (seconds(held_.size()) >= platform::kSoundDepartureHold) confirm();
}

// The held sound goes on the line where it is, continuous with what came before.
void SoundTimeLine::release() {
    ready_.erase(ready_.begin(), ready_.begin() + static_cast<ptrdiff_t>(readyOffset_));
    readyOffset_ = 0;
    ready_.insert(ready_.end(), held_.begin(), held_.end());
    placedBytes_ += held_.size();
    held_.clear();
}

// The held sound goes where its times put it: after silence for a gap, or less its overlap with what came before. A
// gap after no more than the sound of a first packet is where the sound starts: that packet goes on just before the
// sound after the gap, and the line starts later by the gap.
void SoundTimeLine::confirm() {
    heldDeparture_ = heldDepartures_ / heldInputs_;
    const auto frames = static_cast<uint64_t>(std::llround(std::abs(heldDeparture_) * sampleRate_));
    const uint64_t bytes = frames * frameBytes_;
    if (heldDeparture_ > 0 && heldAtStart_) {
        *origin_ += heldDeparture_;
    } else if (heldDeparture_ > 0) {
        silenceOwed_ += bytes;
        placedBytes_ += bytes;
    } else {
        const auto dropped = static_cast<size_t>(std::min<uint64_t>(bytes, held_.size()));
        held_.erase(held_.begin(), held_.begin() + static_cast<ptrdiff_t>(dropped));
        dropOwed_ += bytes - dropped;
    }
    release();
}

}  // namespace dazud::codecs
