/*
 * Codes and decodes G.711 one frame at a time, with state that must see the frames in order. With
 * silence suppression on, the encoder lets the voice analysis choose between companded speech, a
 * packed silence description and no payload. When no data arrives, the decoder goes by
 * previousType: concealment after speech, comfort noise after a description.
 */
#include "audio/speech/g711_frame.h"

#include <algorithm>
#include <span>

#include "primitives/audio/g711.h"

namespace dazud::codecs::speech {

FrameType encodeG711Frame(G711EncoderState& state, const Frame& input, uint8_t* bytes) {
    if (!state.vad) {
        primitives::CompressG711(state.law, input, bytes);
        return FrameType::Speech;
    }

    Sid sid;
    const FrameType type = analyseFrame(state.analysis, input, sid, state.scratch);
    if (type == FrameType::Speech) {
        primitives::CompressG711(state.law, state.delay, bytes);
        primitives::CompressG711(state.law, std::span(input).first(kFrameSamples - kLookAhead), bytes + kLookAhead);
    } else if (type == FrameType::SilenceDescription) {
        packSid(sid, bytes);
    }
    // Done for silent frames too, so that speech after a pause starts with the samples just before
    // it.
    std::ranges::copy(std::span(input).last(kLookAhead), state.delay.begin());
    return type;
}

bool decodeG711Frame(G711DecoderState& state, const uint8_t* bytes, FrameType type, Frame& output) {
    const bool afterSpeech = state.previousType == FrameType::Speech;
    switch (type) {
        case FrameType::Speech:
            primitives::ExpandG711(state.law, std::span(bytes, kFrameSamples), output.data());
            state.previousType = type;
            break;
        case FrameType::SilenceDescription:
            decodeComfortNoise(state.comfortNoise, bytes, afterSpeech ? NoiseFrame::FirstSid : NoiseFrame::Sid, output,
                               state.scratch);
            state.previousType = type;
            break;
        case FrameType::NoData:
        case FrameType::Lost:
            if (afterSpeech) {  // comfort noise starts only with a description
                concealFrame(state.concealment, output);
                // Leaves before concealmentAddFrame and keeps previousType, so that a run of
                // losses goes on being concealed.
                return true;
            }
            decodeComfortNoise(state.comfortNoise, bytes, NoiseFrame::NoData, output, state.scratch);
            break;
        default: return false;
    }
    concealmentAddFrame(state.concealment, output);
    return true;
}

}  // namespace dazud::codecs::speech
