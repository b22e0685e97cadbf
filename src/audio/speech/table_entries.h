// What the function tables of G.711 and G.726 have in common.
#pragma once

#include <cstdint>
#include <span>

#include "audio/speech/frame.h"
#include "audio/speech/speech_codec.h"

namespace dazud::codecs::speech {

inline constexpr PcmFormat kTelephonePcm{.sampleRate = kSampleRate, .bitsPerSample = 16, .channels = 1};
inline constexpr int32_t kBankAlignment = 32;

SpeechStatus queryInfoSize(int32_t* size);

template <int32_t Count>
SpeechStatus queryBankCount(const SpeechCodecOptions* options, int32_t* count) {
    if (options == nullptr || count == nullptr) return SpeechStatus::NullArgument;
    *count = Count;
    return SpeechStatus::Ok;
}

/// SetFrameSize of a codec whose frame size is fixed.
SpeechStatus refuseFrameSize(const SpeechCodecOptions* options, SpeechHandle handle, int32_t frameSize);

/// Fills in all of `info` that does not depend on a handle.
void describeCodec(const char* name, int32_t maxFrameBytes, std::span<const int32_t> bitRates, SpeechCodecInfo& info);

/// Describes the bank of a codec's state, whose size depends on the direction.
SpeechStatus describeStateBank(Direction direction, size_t encoderBytes, size_t decoderBytes, MemoryBank& bank);

/// Whether the caller has provided memory for `bank`.
SpeechStatus checkBank(const MemoryBank& bank);

/// The answer of QueryOutputSize for coded frames of `codedFrameBytes`.
SpeechStatus outputSizeFor(Direction direction, int32_t codedFrameBytes, int32_t inputBytes, int32_t& outputBytes);

}  // namespace dazud::codecs::speech
