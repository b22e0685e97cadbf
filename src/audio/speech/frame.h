// The 10 ms frame of telephone-band speech in which all the speech codecs work.
#pragma once

#include <array>
#include <cstdint>

namespace dazud::codecs::speech {

inline constexpr int kSampleRate = 8000;
inline constexpr int kFrameSamples = 80;
inline constexpr int kSampleBytes = sizeof(int16_t);
inline constexpr int kPcmFrameBytes = kFrameSamples * kSampleBytes;

using Frame = std::array<int16_t, kFrameSamples>;

}  // namespace dazud::codecs::speech
