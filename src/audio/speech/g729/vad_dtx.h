// ITU-T G.729 Annex B, the encoder's side: decides for each frame whether to send speech, a description of the
// background, or nothing (discontinuous transmission, DTX).
#pragma once

#include <array>
#include <cstdint>

#include "audio/speech/frame.h"
#include "audio/speech/g729/linear_prediction.h"
#include "audio/speech/g729/sid.h"
#include "audio/speech/g729/voice_detector.h"
#include "audio/speech/scratch_arena.h"
#include "audio/speech/speech_codec.h"

namespace dazud::codecs::speech {

/// The frame that is classified ends this many samples before the newest.
inline constexpr int kLookAhead = 40;

/// B.4.1: what is known of the background, and what the decoder has been told.
struct DtxState {
    std::array<Autocorrelation, 2> frames{};  ///< of this frame and the one before
    std::array<Autocorrelation, 3> pairs{};   ///< of the last pairs of frames
    bool pairComplete = true;
    Prediction prediction;  ///< from the last two frames
    LpFilter reference{1};  ///< of the last description
    int sidDecibels = 0;
    int framesSinceSid = 0;
    bool changed = false;
    SidLsfQuantiser lsfQuantiser;
};

struct VadDtxState {
    HighPassFilter preProcessing = HighPassFilter::preProcessing();
    std::array<int16_t, kAnalysisSamples> signal{};
    Prediction prediction;
    VoiceDetector detector;
    DtxState dtx;
};

/// Gives Speech, NoData, or SilenceDescription with `sid` filled in.
FrameType analyseFrame(VadDtxState& state, const Frame& input, Sid& sid, ScratchArena scratch);

}  // namespace dazud::codecs::speech
