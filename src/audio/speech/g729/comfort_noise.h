// ITU-T G.729, B.4.4: fills the gaps of a discontinuous stream with noise like the background that was described.
#pragma once

#include <array>
#include <cstdint>

#include "audio/speech/frame.h"
#include "audio/speech/g729/linear_prediction.h"
#include "audio/speech/g729/post_processor.h"
#include "audio/speech/g729/sid.h"
#include "audio/speech/scratch_arena.h"

namespace dazud::codecs::speech {

enum class NoiseFrame {
    NoData = 0,
    Sid = 1,
    FirstSid = 5,  ///< directly after speech
};

/// On each side of a fractional pitch lag.
inline constexpr int kInterpolationTaps = 10;
inline constexpr int kExcitationHistory = 154;

struct ComfortNoiseState {
    bool postFilter = true;
    int sidGain = 0;  ///< the level that was described, scaled by 8
    int currentGain = 0;
    Lsp lspSid = kInitialLsp;
    Lsp previousLsp = kInitialLsp;
    SidLsfQuantiser lsfQuantiser;
    int16_t seed = 11111;
    std::array<int16_t, kExcitationHistory + kFrameSamples> excitation{};
    SynthesisBuffer synthesis{};
    PostProcessor postProcessor;
};

/// Makes one frame of noise. `bytes` holds a description unless `type` is NoData. A run of noise starts with FirstSid.
void decodeComfortNoise(ComfortNoiseState& state, const uint8_t* bytes, NoiseFrame type, Frame& output,
                        ScratchArena scratch);

}  // namespace dazud::codecs::speech
