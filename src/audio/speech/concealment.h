// ITU-T G.711 Appendix I: lost frames are replaced by repeating the last pitch periods, fading to silence in 60 ms.
#pragma once

#include <array>
#include <cstdint>

#include "audio/speech/frame.h"

namespace dazud::codecs::speech {

inline constexpr int kLongestPitch = 120;
/// The output lags by the longest overlap, so that the start of an erasure can still be smoothed.
inline constexpr int kConcealmentDelay = kLongestPitch / 4;

struct ConcealmentState {
    using History = std::array<int16_t, 3 * kLongestPitch + kConcealmentDelay>;

    int eraseCount = 0;        ///< frames concealed in a row
    int pitch = 0;             ///< found at the start of the erasure
    int overlapLength = 0;     ///< a quarter of `pitch`
    int pitchBlockLength = 0;  ///< the one to three periods at the end of `pitchBuffer` that are replayed
    int pitchOffset = 0;       ///< read position in that block
    History pitchBuffer{};
    std::array<int16_t, kConcealmentDelay> lastQuarter{};  ///< the end of `pitchBuffer` before any cross-fade
    History history{};                                     ///< the latest output, newest last
};

/// Takes a frame that arrived, ends an erasure if one is under way, and replaces the frame by the delayed output.
void concealmentAddFrame(ConcealmentState& state, Frame& frame);

/// Makes up the output for a frame that did not arrive.
void concealFrame(ConcealmentState& state, Frame& output);

/// The period, 40 to 120 samples, with which the last 20 ms of `history` repeat best.
int findConcealmentPitch(const ConcealmentState::History& history);

}  // namespace dazud::codecs::speech
