// A vector holds the samples at one distance from the edge, for all the lines that cross it.
#include "primitives/rows_avx2.h"
#include "primitives/vc1/edge_filters.h"

namespace primitives::vc1 {
namespace {

// Each weighted sum is rewritten as 8 times the sample plus a change, so that two differences
// serve all four results. In an even lane, 0, 0, 8, 8 give `outer` -8 and `inner` -16, hence
// changes of 12, 19, -12 and -5, and results of 1, 2, 6 and 7.
void Smooth(__m128i (&x)[4]) {
    // Lane i holds line i, so the alternation of the rounding terms from line to line becomes a
    // constant.
    const __m128i r0 = _mm_setr_epi16(4, 3, 4, 3, 4, 3, 4, 3);
    const __m128i r1 = _mm_setr_epi16(3, 4, 3, 4, 3, 4, 3, 4);
    const __m128i outer = _mm_sub_epi16(x[0], x[3]);
    const __m128i inner = _mm_add_epi16(outer, _mm_sub_epi16(x[1], x[2]));
    const __m128i changes[4] = {_mm_sub_epi16(r0, outer), _mm_sub_epi16(r1, inner), _mm_add_epi16(r0, inner),
                                _mm_add_epi16(r1, outer)};
    for (int i = 0; i < 4; ++i) x[i] = _mm_srai_epi16(_mm_add_epi16(_mm_slli_epi16(x[i], 3), changes[i]), 3);
}

void SmoothHorizontal(int16_t* upper, int16_t* lower, ptrdiff_t stride) {
    // The last two rows of the upper block and the first two of the lower one; `stride` counts
    // 16-bit samples.
    int16_t* const rows[4] = {upper + 6 * stride, upper + 7 * stride, lower, lower + stride};
    __m128i x[4];
    for (int i = 0; i < 4; ++i) x[i] = LoadRow<16>(rows[i]);
    Smooth(x);
    for (int i = 0; i < 4; ++i) StoreRow<16>(rows[i], x[i]);
}

// The two columns at `top` of eight rows.
void LoadColumns(const int16_t* top, ptrdiff_t stride, __m128i& first, __m128i& second) {
    // Four bytes are two neighbouring samples. Interleaving two rows puts their first samples side
    // by side, then their second ones; the wider unpacks below extend this to eight rows.
    const auto twoRows = [=](int y) {
        return _mm_unpacklo_epi16(LoadRow<4>(top + y * stride), LoadRow<4>(top + (y + 1) * stride));
    };
    const __m128i upper = _mm_unpacklo_epi32(twoRows(0), twoRows(2));
    const __m128i lower = _mm_unpacklo_epi32(twoRows(4), twoRows(6));
    first = _mm_unpacklo_epi64(upper, lower);
    second = _mm_unpackhi_epi64(upper, lower);
}

void StoreColumns(int16_t* top, ptrdiff_t stride, __m128i first, __m128i second) {
    auto* bytes = reinterpret_cast<uint8_t*>(top);
    // Each 32-bit piece is one row's pair of samples. `StoreFourRows` steps in bytes, hence the
    // doubled stride, and the fifth row begins 8 * `stride` bytes down.
    StoreFourRows(bytes, 2 * stride, _mm_unpacklo_epi16(first, second));
    StoreFourRows(bytes + 8 * stride, 2 * stride, _mm_unpackhi_epi16(first, second));
}

void SmoothVertical(int16_t* left, int16_t* right, ptrdiff_t stride) {
    __m128i x[4];
    LoadColumns(left + 6, stride, x[0], x[1]);
    LoadColumns(right, stride, x[2], x[3]);
    Smooth(x);
    StoreColumns(left + 6, stride, x[0], x[1]);
    StoreColumns(right, stride, x[2], x[3]);
}

// Filters sixteen lines with the edge between `p[3]` and `p[4]`. False if nothing changes.
[[gnu::always_inline]] inline bool Deblock(Words (&p)[8], int strength, unsigned segments) {
    // Doubling the outer difference less twice `inner`, then taking `inner` off once more, gives 2
    // * outer - 5 * inner without a multiplication. The magnitude stays within 7 * 255 = 1785, far
    // from overflowing a lane.
    const auto activity = [&](int first) -> Words {
        const Words inner = p[first + 1] - p[first + 2];
        return RoundingShift(((p[first] - p[first + 3] - inner - inner) << 1) - inner, 3);
    };
    const Words edge = activity(2);
    const Words size = _mm256_abs_epi16(edge);
    // How far the activity at the edge exceeds the smaller of those on its two sides; it must be
    // positive for a line to qualify.
    const Words excess = size - Words(_mm256_min_epi16(_mm256_abs_epi16(activity(0)), _mm256_abs_epi16(activity(4))));
    const Words step = p[3] - p[4];
    const Words limit = Words(_mm256_abs_epi16(step)) >> 1;

    // Four neighbouring lanes form a segment, and each tests its own bit of `segments`.
    const Words segmentBits = _mm256_setr_epi16(1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4, 8, 8, 8, 8);
    const Words selected = Words(static_cast<int>(segments)) & segmentBits;
    // The smallest of four terms is positive exactly when each of them is, so one comparison
    // checks the strength, the excess, a nonzero limit and the selection.
    const __m256i margin =
        _mm256_min_epi16(_mm256_min_epi16(Words(strength) - size, excess), _mm256_min_epi16(limit, selected));
    const Words qualifies = _mm256_cmpgt_epi16(margin, _mm256_setzero_si256());
    constexpr int kThirdOfFour = 0b10'10'10'10;
    // Copies the third line's verdict to the four lanes of its segment, so that a line needs both
    // its own approval and that of the third.
    const Words active =
        qualifies & Words(_mm256_shufflehi_epi16(_mm256_shufflelo_epi16(qualifies.v, kThirdOfFour), kThirdOfFour));
    // The correction has the opposite sign of `edge`, and counts only if that is the sign of the step.
    const Words wanted = active & (Words(_mm256_xor_si256(edge, step)) >> 15);
    // Lets the callers skip their stores when no line would change.
    if (_mm256_testz_si256(wanted, wanted)) return false;

    // 5 * `excess` / 8, held to half the step. `excess` is positive in the lanes that `wanted`
    // keeps, so the shift rounds down as the plain kernel's division of magnitudes does.
    const Words amount = wanted & Words(_mm256_min_epi16(((excess << 2) + excess) >> 3, limit));
    const Words change = _mm256_sign_epi16(amount, step);
    p[3] = p[3] - change;
    p[4] = p[4] + change;
    return true;
}

// The low half of each vector holds eight columns of the first edge and the high half eight of the
// second. Packing works within halves, so each half ends up with the row above its edge followed
// by the row below, as `StoreRowPairs` expects.
void DeblockHorizontal(uint8_t* first, uint8_t* second, ptrdiff_t stride, int strength, unsigned segments) {
    Words p[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        const ptrdiff_t offset = (i - 4) * stride;
        p[i] = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(LoadRow<8>(first + offset), LoadRow<8>(second + offset)));
    }
    if (!Deblock(p, strength, segments)) return;
    StoreRowPairs<8>(first - stride, second - stride, stride, _mm256_packus_epi16(p[3], p[4]));
}

void DeblockVertical(uint8_t* first, uint8_t* second, ptrdiff_t stride, ptrdiff_t segmentStep, int strength,
                     unsigned segments) {
    const auto offsetOf = [=](int line) { return line / 4 * segmentStep + line % 4 * stride; };
    // Takes four samples on either side of the edge from two lines and interleaves them, with the
    // first edge in the low half and the second in the high half.
    const auto twoLines = [=](int line) {
        const ptrdiff_t upper = offsetOf(line) - 4;
        const ptrdiff_t lower = offsetOf(line + 1) - 4;
        return _mm256_unpacklo_epi8(LoadRows<8>(first + upper, second + upper),
                                    LoadRows<8>(first + lower, second + lower));
    };
    const __m256i lines[4] = {twoLines(0), twoLines(2), twoLines(4), twoLines(6)};
    Words p[8];
#pragma GCC unroll 2
    for (int side = 0; side < 2; ++side) {
        // Side 0 yields the four columns before the edge and side 1 the four after it. Two more
        // rounds of interleaving bring the eight lines of one column together, ready to be
        // widened.
        const auto fourLines = [side](__m256i a, __m256i b) {
            return side == 0 ? _mm256_unpacklo_epi16(a, b) : _mm256_unpackhi_epi16(a, b);
        };
        const __m256i upper = fourLines(lines[0], lines[1]);
        const __m256i lower = fourLines(lines[2], lines[3]);
        const __m256i left = _mm256_unpacklo_epi32(upper, lower);
        const __m256i right = _mm256_unpackhi_epi32(upper, lower);
        p[4 * side] = WidenLow(left);
        p[4 * side + 1] = WidenHigh(left);
        p[4 * side + 2] = WidenLow(right);
        p[4 * side + 3] = WidenHigh(right);
    }
    if (!Deblock(p, strength, segments)) return;

    alignas(32) uint8_t pairs[16][2];
    // Places the sample after the edge in the upper byte, so that in memory it follows the one
    // before. This needs both values within 0 to 255, which holds because the correction stops at
    // half the step.
    _mm256_store_si256(reinterpret_cast<__m256i*>(pairs), _mm256_or_si256(p[3], p[4] << 8));
#pragma GCC unroll 8
    for (int line = 0; line < 8; ++line) {
        __builtin_memcpy(first + offsetOf(line) - 1, pairs[line], 2);
        __builtin_memcpy(second + offsetOf(line) - 1, pairs[8 + line], 2);
    }
}

}  // namespace

constinit const EdgeFilterKernels kAvx2EdgeFilterKernels = {SmoothVertical, SmoothHorizontal, DeblockHorizontal,
                                                            DeblockVertical};

}  // namespace primitives::vc1
