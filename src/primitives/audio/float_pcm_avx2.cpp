/*
 * Interleaves 16-bit PCM from float planes eight frames at a time with AVX2. Mono and stereo are
 * stored as whole vectors, other channel counts sample by sample, and frames left over at the end
 * go through the same conversion singly.
 */
#include <immintrin.h>

#include <cstring>

#include "primitives/audio/float_pcm.h"

namespace primitives {
namespace {

constexpr int kLanes = 8;

// The conversion turns a NaN and whatever is too low into the lowest integer, which packing then saturates.
__m128i ToPcm(__m256 samples) {
    // The minimum keeps a value that is too high from converting to the lowest integer as well.
    // `samples` has to be the second operand, which is the one that the instruction returns for a
    // NaN.
    const __m256i rounded = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_set1_ps(32767.0F), samples));
    return _mm_packs_epi32(_mm256_castsi256_si128(rounded), _mm256_extracti128_si256(rounded, 1));
}

void Scatter(__m128i samples, int count, uint8_t* out, int stride) {
    alignas(__m128i) int16_t lanes[kLanes];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), samples);
    for (int i = 0; i < count; ++i) std::memcpy(out + i * stride, &lanes[i], sizeof(int16_t));
}

void Interleave16(const float* const* planes, int channels, int frames, uint8_t* out) {
    const int frameSize = channels * static_cast<int>(sizeof(int16_t));
    int frame = 0;
    for (; frame + kLanes <= frames; frame += kLanes, out += kLanes * frameSize) {
        const auto convert = [&](int channel) { return ToPcm(_mm256_loadu_ps(planes[channel] + frame)); };
        auto* vectors = reinterpret_cast<__m128i_u*>(out);
        if (channels == 1) {
            _mm_storeu_si128(vectors, convert(0));
        } else if (channels == 2) {
            const __m128i left = convert(0);
            const __m128i right = convert(1);
            // The first vector takes left and right of frames 0 to 3, the second those of frames 4
            // to 7.
            _mm_storeu_si128(vectors, _mm_unpacklo_epi16(left, right));
            _mm_storeu_si128(vectors + 1, _mm_unpackhi_epi16(left, right));
        } else {
            for (int c = 0; c < channels; ++c) Scatter(convert(c), kLanes, out + c * sizeof(int16_t), frameSize);
        }
    }
    for (; frame < frames; ++frame) {
        for (int c = 0; c < channels; ++c, out += sizeof(int16_t)) {
            // Of 20 frames, the last 4 come here. With a count of 1 the stride has no effect.
            Scatter(ToPcm(_mm256_set1_ps(planes[c][frame])), 1, out, 0);
        }
    }
}

}  // namespace

const FloatPcmKernels kAvx2FloatPcm = {Interleave16};

}  // namespace primitives
