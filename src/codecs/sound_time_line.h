// Where sound that is coded again lies on its time line: the one rule by which an encoder tells a gap in its input's
// times from a time stamp that is off the line once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codecs/media/media_sample.h"

namespace dazud::codecs {

/// The line is where the sound placed so far reaches, by its samples, moved by the mean departure of the stamps that
/// keep to it over `platform::kSoundDepartureHold`, so that a clock that drifts against the sound's rate is followed
/// without a cut or silence. Pieces of one sample that all carry the sample's time go on one after the other.
///
/// An input that departs from the line by more than `platform::kSoundGapTolerance` is held back with those that
/// follow it until they decide. When they come back to the old line, or land on its other side, the stamps were
/// jitter: the sound stays continuous and in place. When they stay on the new line (within `platform::kSoundJitter` of
/// it, on its side) for `platform::kSoundDepartureHold`, or to the end, or leave it further on the same side, the
/// departure holds, by the mean of the stamps held: a gap gets silence, and sound that starts earlier than the line
/// (two recordings joined, whose sound overlaps) loses the overlap; but a gap after no more than
/// `platform::kLongestLeadingPacket` of sound at the start is where the sound starts: what came before it goes on just
/// before the sound after it, which keeps its place, and the line starts later by the gap. So sound is held after a
/// departure for at most `platform::kSoundDepartureHold`, 2 s (and the rest of the input that reaches it); on a line
/// without departures nothing is held.
///
/// A departure by which `platform::ClockStartedAgain` holds is a clock that started again and is not held: ahead, the
/// line moves with it and the output's times follow; back, the sound goes on without a leap, so that the output's
/// times never run backwards. Neither adds or drops sound. At the end, held sound whose successors kept to its line
/// holds too, where it departs by more than `platform::kSoundJitter` and `platform::kSoundGapTolerance` together; a
/// last stamp alone stays in place.
class SoundTimeLine {
public:
    /// Forgets everything; the first input with a time starts the line.
    void reset(int32_t frameBytes, double sampleRate);

    /// Writes into `room`, in order, silence owed for a gap, sound held back and released, and then what can be
    /// taken of `input`, whose time moves on with what is taken of it. Returns the bytes written. Without `input`, or
    /// with an empty one, the sound that is held is released in place. An input may be taken whole without writing
    /// anything, when it is held back.
    size_t fill(MediaSample* input, std::span<uint8_t> room);

    /// Whether sound is held or owed that `fill` has not yet written.
    bool pending() const { return !held_.empty() || readyOffset_ < ready_.size() || silenceOwed_ > 0; }
    /// The time of the line's first frame, moved by clocks that started again; 0 until an input had a time.
    double origin() const { return origin_.value_or(0); }
    bool started() const { return origin_.has_value(); }

private:
    double seconds(uint64_t bytes) const;
    double lineEnd() const;  // where the sound placed and held so far reaches
    void begin(MediaSample& input);
    void follow(double departure, double length);
    void take(MediaSample& input, std::span<uint8_t> room, size_t& written);
    void hold(MediaSample& input, double departure);
    void release();
    void confirm();

    size_t frameBytes_ = 0;
    double sampleRate_ = 0;
    std::optional<double> origin_;
    uint64_t placedBytes_ = 0;  // sound and silence, since the line started
    uint64_t silenceOwed_ = 0;  // in bytes
    uint64_t dropOwed_ = 0;     // in bytes, of the overlap that the next inputs still hold
    std::vector<uint8_t> held_;
    double heldDeparture_ = 0;   // of the first input held
    double heldDepartures_ = 0;  // the sum of those of all the inputs held
    int heldInputs_ = 0;
    bool heldAtStart_ = false;    // The departure came after no more than `platform::kLongestLeadingPacket`.
    std::vector<uint8_t> ready_;  // released, from `readyOffset_` on
    size_t readyOffset_ = 0;
    double clockOffset_ = 0;  // of the stamps from the line: a clock's drift, and its falls back
    // The input that is being taken, and the time with which the one before came and where it ended.
    bool inputEnded_ = true;
    bool judged_ = false;
    std::optional<double> pieceStamp_;
    double pieceEnd_ = -1;
};

}  // namespace dazud::codecs
