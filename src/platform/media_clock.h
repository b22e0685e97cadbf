// The one rule by which a media clock that leaps is told from one with a gap, and the tolerances by which the times
// of sound are judged. Every reader, writer, coder and converter that looks at time stamps takes them from here, so
// that they all agree on what a gap is and what a clock that started again is.
#pragma once

namespace platform {

/// A clock that reads more than this many seconds later than where it was expected to be has started again, or leapt
/// (a recorder started again, files joined): what follows goes on from where the time line was. A shorter leap is a
/// gap, such as lost packets or a pause leave, and is kept.
inline constexpr double kLongestClockGap = 10.0;

/// A clock that reads this many seconds or more earlier than where it was expected to be has started again: what
/// follows goes on from where the time line was, and nothing is dropped for it. A shorter fall is an overlap (two
/// recordings joined) or a step back of decoding order.
inline constexpr double kLongestClockStepBack = 1.0;

/// Whether a clock that reads `step` seconds away from where it was expected to be (later when positive) has started
/// again, by the two limits above.
constexpr bool ClockStartedAgain(double step) {
    return step > kLongestClockGap || step <= -kLongestClockStepBack;
}

/// A time of sound that differs from the count of the samples before it by no more than this many seconds differs by
/// the rounding of a time stamp alone: a decoder or converter carries only a larger difference to its output.
inline constexpr double kSoundStampRounding = 0.001;

/// Sound whose time departs from where the sound before it reaches by more than this many seconds departs from its
/// line: more than a time stamp's rounding or a multiplexer's small jitter, less than the shortest frame of a sound
/// codec. A smaller departure is the line.
inline constexpr double kSoundGapTolerance = 0.010;

/// How far a multiplexer's stamps may scatter around the line, in seconds, either way. Stamps that lie on the same side
/// of the line as a held departure, and no further from it than this, keep to it: they are on no other line.
inline constexpr double kSoundJitter = 0.020;

/// How many seconds of sound a departure is held back for at most, with the sound that follows it, before it is taken
/// for a gap or an overlap: longer than the sound of a PES packet, or of a run of them, that a multiplexer stamps late.
inline constexpr double kSoundDepartureHold = 2.0;

/// A gap that follows no more than this many seconds of sound at the start of a stream follows its first packet alone,
/// stamped where the recording starts (as an encoder stamps the first frame that it gives, or a writer the first sample
/// of a movie): the sound starts after the gap, that packet just before it, and no silence stands for the gap. It is
/// longer than the frame of any sound codec at the common rates.
inline constexpr double kLongestLeadingPacket = 0.1;

}  // namespace platform
