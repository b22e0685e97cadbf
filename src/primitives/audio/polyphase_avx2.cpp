/*
 * Multiplies filter taps by samples 32 at a time with fused multiply-adds in four independent
 * running sums, then folds those to one float for `kAvx2Fir`.
 */
#include <immintrin.h>

#include "primitives/audio/polyphase.h"

namespace primitives {
namespace {

float Dot(const float* taps, const float* samples, int count) {
    constexpr int kLanes = 8;
    constexpr int kChains = 4;
    __m256 sums[kChains] = {};
    for (int i = 0; i < count; i += kChains * kLanes) {
        for (int chain = 0; chain < kChains; ++chain) {
            const int at = i + chain * kLanes;
            // The aligned load faults unless `taps` lies on a 32-byte boundary, while `samples`
            // may start at any float.
            sums[chain] = _mm256_fmadd_ps(_mm256_load_ps(taps + at), _mm256_loadu_ps(samples + at), sums[chain]);
        }
    }
    const __m256 eight = _mm256_add_ps(_mm256_add_ps(sums[0], sums[1]), _mm256_add_ps(sums[2], sums[3]));
    const __m128 four = _mm_add_ps(_mm256_castps256_ps128(eight), _mm256_extractf128_ps(eight, 1));
    const __m128 two = _mm_add_ps(four, _mm_movehl_ps(four, four));
    return _mm_cvtss_f32(_mm_add_ss(two, _mm_movehdup_ps(two)));
}

}  // namespace

const FirKernels kAvx2Fir = {Dot};

}  // namespace primitives
