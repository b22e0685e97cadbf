// One frame of G.711: companding, with silence suppression in the encoder and comfort noise and concealment in the
// decoder.
#pragma once

#include <array>
#include <cstdint>

#include "audio/speech/concealment.h"
#include "audio/speech/frame.h"
#include "audio/speech/g729/comfort_noise.h"
#include "audio/speech/g729/vad_dtx.h"
#include "audio/speech/scratch_arena.h"
#include "audio/speech/speech_codec.h"

namespace dazud::codecs::speech {

struct G711EncoderState {
    PcmLaw law = PcmLaw::ALaw;
    ScratchArena scratch;
    bool vad = false;
    /// With `vad`, the end of the previous frame: it holds the signal back by the look-ahead of the analysis.
    std::array<int16_t, kLookAhead> delay{};
    VadDtxState analysis{};
};

struct G711DecoderState {
    PcmLaw law = PcmLaw::ALaw;
    ScratchArena scratch;
    FrameType previousType = FrameType::Speech;  ///< Speech or SilenceDescription, whichever came last
    ConcealmentState concealment{};
    ComfortNoiseState comfortNoise{};
};

inline G711EncoderState initG711Encoder(PcmLaw law, ScratchArena scratch) {
    return {.law = law, .scratch = scratch};
}

inline G711DecoderState initG711Decoder(PcmLaw law, ScratchArena scratch) {
    return {.law = law, .scratch = scratch};
}

/// Writes 80 bytes, 2 or none, as the returned type says.
FrameType encodeG711Frame(G711EncoderState& state, const Frame& input, uint8_t* bytes);

/// Reads as many bytes as `type` has. The output lags by kConcealmentDelay. False, with nothing changed, for a type
/// that does not exist.
[[nodiscard]] bool decodeG711Frame(G711DecoderState& state, const uint8_t* bytes, FrameType type, Frame& output);

}  // namespace dazud::codecs::speech
