/*
 * Warps eight samples at once with the same integer arithmetic as `AffineWarpPlain`. `FitsLanes`
 * first checks that positions suit the narrower lanes, and blocks that fail go to the plain
 * kernel. For the others, `Points` computes positions in 64 bits and narrows them to 32,
 * `GatherPairs` fetches the neighbours from two lines, and the blend is rounded and packed to
 * bytes. The range checks must come before any of this, since the vector steps wrap silently.
 */
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <climits>

#include "primitives/block8x8/affine_warp.h"

namespace primitives {
namespace {

constexpr int kBias = 62;  // Added as 2^62 so that a logical shift divides as an arithmetic one would.

// Whether every position of the block fits the lanes below: sums within 2^61, points within 2^30. The map is
// affine, so the corners bound it.
bool FitsLanes(const AffineWarpBlock& block) {
    // `Points` shifts by `kBias` - `shift`, which must not be negative.
    if (block.shift < 0 || block.shift > kBias) return false;
    const int last = block.size - 1;
    for (const int i : {0, last}) {
        for (const int j : {0, last}) {
            for (const auto& [origin, across, down] : {std::array{block.originX, block.acrossX, block.downX},
                                                       std::array{block.originY, block.acrossY, block.downY}}) {
                // The 128-bit sum cannot overflow, whatever 64-bit values the block holds, so the
                // comparison below sees the true position.
                const __int128 sum = __int128{origin} + __int128{i} * across + __int128{j} * down;
                if (sum >= (__int128{1} << 61) || sum <= -(__int128{1} << 61)) return false;
                const auto point = static_cast<int64_t>(sum) >> block.shift;
                if (point >= (int64_t{1} << 30) || point <= -(int64_t{1} << 30)) return false;
            }
        }
    }
    return true;
}

// Eight points of a row: (start + lane * step) >> shift, for the lanes 0 to 7, as 32-bit integers.
__m256i Points(int64_t start, int64_t step, int shift) {
    // AVX2 has no arithmetic right shift for 64-bit lanes. With sums inside 2^61 the biased value
    // stays positive, and the bias is a multiple of the divisor, so it comes off exactly: for -3
    // and shift 1, (2^62 - 3) >> 1 is 2^61 - 2, and subtracting 2^61 leaves -2.
    const auto count = static_cast<long long>(start) + (1LL << kBias);
    const __m256i low = _mm256_add_epi64(_mm256_set1_epi64x(count), _mm256_setr_epi64x(0, step, 2 * step, 3 * step));
    const __m256i high = _mm256_add_epi64(low, _mm256_set1_epi64x(4 * step));
    const __m128i right = _mm_cvtsi64_si128(shift);
    const __m256i unbias = _mm256_set1_epi64x(1LL << (kBias - shift));
    const __m256i first = _mm256_sub_epi64(_mm256_srl_epi64(low, right), unbias);
    const __m256i second = _mm256_sub_epi64(_mm256_srl_epi64(high, right), unbias);
    // Points lie within 2^30, so the low half of each 64-bit lane holds the whole value, sign
    // included.
    const __m256i lowDwords = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    return _mm256_permute2x128_si256(_mm256_permutevar8x32_epi32(first, lowDwords),
                                     _mm256_permutevar8x32_epi32(second, lowDwords), 0x20);
}

__m256i Clamp(__m256i value, __m256i most) {
    return _mm256_min_epi32(_mm256_max_epi32(value, _mm256_setzero_si256()), most);
}

// The samples at `offsets` and those right of them, or themselves again where `repeated` is set (at the edge).
struct SamplePairs {
    __m256i first;
    __m256i second;
};

SamplePairs GatherPairs(const uint8_t* origin, __m256i offsets, __m256i repeated) {
    // Each lane loads four bytes from its offset: the lowest is the sample, the next its right
    // neighbour. One gather thus serves both, at the price of reading up to three bytes past the
    // sample.
    const __m256i words = _mm256_i32gather_epi32(reinterpret_cast<const int*>(origin), offsets, 1);
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i first = _mm256_and_si256(words, byte);
    const __m256i second = _mm256_and_si256(_mm256_srli_epi32(words, 8), byte);
    return {first, _mm256_blendv_epi8(second, first, repeated)};
}

void WarpAvx2(uint8_t* target, ptrdiff_t targetStride, const WarpSource& source, const AffineWarpBlock& block) {
    // Offsets are 32-bit, so the stride is limited to keep line x stride within half that range;
    // at a height of 1080 the limit is 994205. The `max` avoids a division by zero.
    if (!FitsLanes(block) || source.stride > INT32_MAX / 2 / std::max(source.height, 1))
        return AffineWarpPlain(target, targetStride, source, block);

    const int accuracy = block.accuracy;
    const __m256i s = _mm256_set1_epi32(1 << accuracy);
    const __m256i fractionMask = _mm256_set1_epi32((1 << accuracy) - 1);
    const __m256i bias = _mm256_set1_epi32((1 << (2 * accuracy)) / 2 - block.rounding);
    const __m256i left = _mm256_set1_epi32(block.left);
    const __m256i top = _mm256_set1_epi32(block.top);
    const __m256i lastColumn = _mm256_set1_epi32(source.width - 1);
    const __m256i lastRow = _mm256_set1_epi32(source.height - 1);
    const __m256i stride = _mm256_set1_epi32(static_cast<int>(source.stride));
    const __m256i one = _mm256_set1_epi32(1);
    const __m128i sumShift = _mm_cvtsi32_si128(2 * accuracy);

    for (int j = 0; j < block.size; ++j, target += targetStride) {
        for (int i = 0; i < block.size; i += 8) {
            // Each group of eight starts from its exact 64-bit position, so no error builds up
            // along a row. A block of size 8 takes one pass per row, one of 16 takes two.
            const __m256i pointX =
                Points(block.originX + i * block.acrossX + j * block.downX, block.acrossX, block.shift);
            const __m256i pointY =
                Points(block.originY + i * block.acrossY + j * block.downY, block.acrossY, block.shift);
            // This shift is arithmetic and rounds down, which matches the masked fractions for
            // negative points.
            const __m256i column = _mm256_sub_epi32(_mm256_sra_epi32(pointX, _mm_cvtsi32_si128(accuracy)), left);
            const __m256i line = _mm256_sub_epi32(_mm256_sra_epi32(pointY, _mm_cvtsi32_si128(accuracy)), top);
            const __m256i fractionX = _mm256_and_si256(pointX, fractionMask);
            const __m256i fractionY = _mm256_and_si256(pointY, fractionMask);

            const __m256i x0 = Clamp(column, lastColumn);
            const __m256i x1 = Clamp(_mm256_add_epi32(column, one), lastColumn);
            const __m256i row0 = _mm256_mullo_epi32(Clamp(line, lastRow), stride);
            const __m256i row1 = _mm256_mullo_epi32(Clamp(_mm256_add_epi32(line, one), lastRow), stride);
            // Equal columns mean both were clamped to the same edge. At column -1 both become 0,
            // and without this the blend would wrongly use sample 1, which lies next in memory.
            const __m256i repeated = _mm256_cmpeq_epi32(x0, x1);
            const auto [a, b] = GatherPairs(source.origin, _mm256_add_epi32(row0, x0), repeated);
            const auto [c, d] = GatherPairs(source.origin, _mm256_add_epi32(row1, x0), repeated);

            const __m256i restX = _mm256_sub_epi32(s, fractionX);
            const __m256i upper = _mm256_add_epi32(_mm256_mullo_epi32(restX, a), _mm256_mullo_epi32(fractionX, b));
            const __m256i lower = _mm256_add_epi32(_mm256_mullo_epi32(restX, c), _mm256_mullo_epi32(fractionX, d));
            // The weights add up to s x s, so at accuracy 4 the sum is at most 256 x 255 = 65280,
            // well inside 32 bits.
            const __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(s, fractionY), upper),
                                                 _mm256_mullo_epi32(fractionY, lower));
            const __m256i values = _mm256_sra_epi32(_mm256_add_epi32(sum, bias), sumShift);
            // Packing works within 128-bit halves, so samples 0 to 3 end up at the start of the
            // low half and 4 to 7 at the start of the high one. The unpack below puts the two
            // groups side by side.
            const __m256i words = _mm256_packus_epi32(values, values);
            const __m256i bytes = _mm256_packus_epi16(words, words);
            const __m128i eight = _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(target + i), eight);
        }
    }
}

}  // namespace

// `constinit` guarantees that the pointer is set before any dynamic initialization runs.
constinit const AffineWarpKernel kAvx2AffineWarp = WarpAvx2;

}  // namespace primitives
