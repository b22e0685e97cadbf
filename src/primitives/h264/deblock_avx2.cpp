/*
 * Filters all lines of an edge at once with AVX2 and computes the strengths of a whole inter
 * macroblock in one pass. Each FilterLuma or FilterChroma spreads the thresholds into lanes, loads
 * the samples as a p and a q side of 16-bit words, runs Filter and stores the result; vertical
 * edges are transposed on the way in and out. Decisions for single lines are masks, so each lane
 * is computed and the unfiltered ones keep their samples. InterStrengths compares vectors and
 * pictures for left and upper neighbours and merges in the coefficient bits. UseAvx2Deblock puts
 * these functions in the kernel table.
 */
#include "primitives/h264/deblock.h"
#include "primitives/rows_avx2.h"

// A vector holds one sample of each of the 16 lines that cross an edge. In chroma its halves are the two planes.

namespace primitives::h264 {
namespace {

// The samples on one side of an edge, from the edge outwards.
using Side = std::array<Words, 4>;

// One threshold per line, so that quarters of different strength, and the two chroma planes, can
// share a vector. `maximum` is set only by Deepened and read only for 16-bit samples.
struct Limits {
    Words alpha;
    Words beta;
    Words tc0;      // Negative where the strength is 0.
    Words maximum;  // The greatest sample, for more than 8 bits.
};

// Sums of eight samples of up to this many bits fit in a 16-bit lane.
constexpr int kDeepestInLanes = 12;

// The comparison is strict, as in the plain filter: a limit of 0 selects no lane.
Words Closer(Words a, Words b, Words limit) {
    return _mm256_cmpgt_epi16(limit, _mm256_abs_epi16(a - b));
}

// A negative limit does not give 0 but the limit itself: with -1, each value becomes -1. Callers
// therefore have to mask out the lanes of strength 0 afterwards.
Words Clamp(Words value, Words limit) {
    return _mm256_min_epi16(_mm256_max_epi16(value, Words(0) - limit), limit);
}

// The blend looks at the top bit of each byte, so a mask word has to be all ones or all zeros.
Words Choose(Words mask, Words ifSet, Words otherwise) {
    return _mm256_blendv_epi8(otherwise, ifSet, mask);
}

// `thresholds` has the bytes of an `EdgeThresholds` at the start of each half; `quarters` says, in both bytes of each
// word, to which quarter of the edge that line belongs.
Limits SpreadLimits(__m256i thresholds, EdgeStrengths strengths, __m256i quarters) {
    constexpr int kAlphaAt = offsetof(EdgeThresholds, alpha);
    constexpr int kBetaAt = offsetof(EdgeThresholds, beta);
    // Each strength becomes a byte index into the thresholds, which works because tc0 lies at
    // offset 0. For strength 2 and tc0[2] = 5 the word is 0x0505, and the shift by 8 leaves 5; a
    // tc0 byte of -1 gives 0xFFFF and stays -1. Strength 4 picks up a byte of alpha instead, which
    // does no harm as the strong filter never reads tc0.
    const __m256i lineStrengths = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(strengths)), quarters);
    return {_mm256_shuffle_epi8(thresholds, FactorPair(kAlphaAt, kAlphaAt + 1)),
            _mm256_shuffle_epi8(thresholds, FactorPair(kBetaAt, kBetaAt + 1)),
            Words(_mm256_shuffle_epi8(thresholds, lineStrengths)) >> 8};
}

__m256i Broadcast(EdgeThresholds thresholds) {
    // The cast needs the struct to be exactly 8 bytes: four of tc0 and two each of alpha and beta.
    // Repeating it in every 64 bits puts a copy at the start of both halves, where byte shuffles
    // can reach it.
    return _mm256_set1_epi64x(__builtin_bit_cast(int64_t, thresholds));
}

// 8.7.2.2 and 8.7.2.3: alpha, beta and tC0 of more than 8 bits are those of 8 bits times 2^(bitDepth - 8).
Limits Deepened(Limits limits, int bitDepth) {
    // For 10 bits the shift is 2: a tc0 of 5 becomes 20 and the maximum is 1023. A tc0 of -1
    // becomes -4, still negative, so lanes of strength 0 stay switched off.
    const __m128i shift = _mm_cvtsi32_si128(bitDepth - 8);
    return {_mm256_sll_epi16(limits.alpha, shift), _mm256_sll_epi16(limits.beta, shift),
            _mm256_sll_epi16(limits.tc0, shift), Words((1 << bitDepth) - 1)};
}

// 5.7: Clip1 of more than 8 bits; 8-bit samples are clipped as they are packed.
template <class Sample>
Words ClipSamples(Words value, const Limits& limits) {
    // The unsigned saturation of the later pack does the clipping here: -3 is stored as 0 and 260
    // as 255.
    if constexpr (sizeof(Sample) == 1) return value;
    return _mm256_min_epi16(_mm256_max_epi16(value, _mm256_setzero_si256()), limits.maximum);
}

// 8.7.2.3.
template <class Sample, bool kChroma>
void FilterNormally(Side& p, Side& q, const Limits& limits, Words filtered) {
    // Drops the lanes of strength 0. A tc0 of 0 has to stay in, because tc can still grow to 1 or
    // 2 below.
    filtered = filtered & _mm256_cmpgt_epi16(limits.tc0, Words(-1));
    // Computed before filterSecond runs, since that replaces p[1] and q[1].
    const Words delta = RoundingShift(((q[0] - p[0]) << 2) + p[1] - q[1], 3);
    Words tc = limits.tc0 + (kChroma ? 1 : 0);
    if constexpr (!kChroma) {
        // The average instruction rounds up, which matches (p0 + q0 + 1) >> 1 of the plain filter.
        const Words mean = _mm256_avg_epu16(p[0], q[0]);
        const auto filterSecond = [&](Side& side) {
            const Words smooth = Closer(side[2], side[0], limits.beta) & filtered;
            // Halving before subtracting side[1] gives the same as (side[2] + mean - 2 * side[1])
            // >> 1, because the subtracted term is even. The mask turns the step into 0 for the
            // other lanes.
            side[1] = side[1] + (Clamp(((side[2] + mean) >> 1) - side[1], limits.tc0) & smooth);
            // A set mask is -1 as a number, so subtracting it raises tc by one in exactly the
            // lanes whose second sample was filtered.
            tc = tc - smooth;
        };
        filterSecond(p);
        filterSecond(q);
    }
    // The mask comes after the clamp, so lanes with a negative tc also end up with a change of 0.
    const Words change = Clamp(delta, tc) & filtered;
    p[0] = ClipSamples<Sample>(p[0] + change, limits);
    q[0] = ClipSamples<Sample>(q[0] - change, limits);
}

// 8.7.2.4 for the side `p`.
template <bool kChroma>
Side FilterStrongly(const Side& p, const Side& q, const Limits& limits, Words filtered) {
    // The result for chroma, and for luma lines that are not smooth enough for the long filter.
    // Unfiltered lanes keep p0.
    const Words weak = Choose(filtered, RoundingShift(p[1] + p[1] + p[0] + q[1], 2), p[0]);
    if constexpr (kChroma) return {weak, p[1], p[2], p[3]};
    const Words smooth = filtered & Closer(p[2], p[0], limits.beta) & Closer(p[0], q[0], (limits.alpha >> 2) + 2);
    // The three long filters share these sums. With p all 10 and q all 18, middle is 38 and inner
    // 48: p0 becomes (48 + 38 + 18 + 4) >> 3 = 13, p1 becomes 50 >> 2 = 12 and p2 becomes (40 + 48
    // + 4) >> 3 = 11. The q side mirrors this as 15, 16, 17.
    const Words middle = p[1] + p[0] + q[0];
    const Words inner = middle + p[2];
    return {Choose(smooth, RoundingShift(inner + middle + q[1], 3), weak),
            Choose(smooth, RoundingShift(inner, 2), p[1]),
            Choose(smooth, RoundingShift(((p[3] + p[2]) << 1) + inner, 3), p[2]), p[3]};
}

template <class Sample, bool kChroma, bool kStrong>
void Filter(Side& p, Side& q, const Limits& limits) {
    const Words filtered =
        Closer(p[0], q[0], limits.alpha) & Closer(p[1], p[0], limits.beta) & Closer(q[1], q[0], limits.beta);
    if constexpr (kStrong) {
        // Held back until q is done, since both sides have to be computed from unfiltered samples.
        const Side newP = FilterStrongly<kChroma>(p, q, limits, filtered);
        q = FilterStrongly<kChroma>(q, p, limits, filtered);
        p = newP;
    } else {
        FilterNormally<Sample, kChroma>(p, q, limits, filtered);
    }
}

// Eight columns of the eight rows at `low` and the eight at `high`.
std::array<Words, 8> LoadColumns(const uint8_t* low, const uint8_t* high, ptrdiff_t stride) {
    // Sixteen bytes are loaded from each row though only the first eight are used. Chroma starts
    // two samples left of the edge, so the load reaches 14 samples to its right, the most the
    // kernel contract permits.
    const auto twoRows = [&](int y) {
        return _mm256_unpacklo_epi8(LoadRows<16>(low + y * stride, high + y * stride),
                                    LoadRows<16>(low + (y + 1) * stride, high + (y + 1) * stride));
    };
    const __m256i rows[] = {twoRows(0), twoRows(2), twoRows(4), twoRows(6)};
    std::array<Words, 8> columns;
    // `upper` holds four columns of rows 0 to 3 in each half and `lower` the same columns of rows
    // 4 to 7. Interleaving them by 32 bits puts eight bytes of one column side by side, ready to
    // be widened to words.
    const auto spread = [&](int x, __m256i upper, __m256i lower) {
        const __m256i first = _mm256_unpacklo_epi32(upper, lower);
        const __m256i second = _mm256_unpackhi_epi32(upper, lower);
        columns[x] = WidenLow(first);
        columns[x + 1] = WidenHigh(first);
        columns[x + 2] = WidenLow(second);
        columns[x + 3] = WidenHigh(second);
    };
    spread(0, _mm256_unpacklo_epi16(rows[0], rows[1]), _mm256_unpacklo_epi16(rows[2], rows[3]));
    spread(4, _mm256_unpackhi_epi16(rows[0], rows[1]), _mm256_unpackhi_epi16(rows[2], rows[3]));
    return columns;
}

// Four columns as rows of four bytes: rows 0 to 3 of each half, then rows 4 to 7.
std::array<Words, 2> ToRows(Words first, Words second, Words third, Words fourth) {
    // Packing saturates to 0 to 255, which is the final clip for 8-bit samples. First and third go
    // together so that the byte interleave yields first-second and third-fourth pairs, which the
    // 16-bit interleave joins into rows.
    const __m256i even = _mm256_packus_epi16(first, third);
    const __m256i odd = _mm256_packus_epi16(second, fourth);
    const __m256i left = _mm256_unpacklo_epi8(even, odd);
    const __m256i right = _mm256_unpackhi_epi8(even, odd);
    return {_mm256_unpacklo_epi16(left, right), _mm256_unpackhi_epi16(left, right)};
}

// Stores two samples on each side of a vertical edge.
void StoreInnerColumns(uint8_t* low, uint8_t* high, ptrdiff_t stride, const Side& p, const Side& q) {
    const auto rows = ToRows(p[1], p[0], q[0], q[1]);
    // Pass 0 writes rows 0 to 3 and pass 1 rows 4 to 7, the lower half of the vector at `low` and
    // the upper at `high`. In chroma p1 and q1 go back unchanged.
    for (int i = 0; i < 2; ++i) {
        StoreFourRows(low - 2 + 4 * i * stride, stride, _mm256_castsi256_si128(rows[i]));
        StoreFourRows(high - 2 + 4 * i * stride, stride, _mm256_extracti128_si256(rows[i], 1));
    }
}

// Needed for the strong filter, which changes three samples on each side. The fourth is written
// back as it was, to make rows of eight bytes.
void StoreAllColumns(uint8_t* low, uint8_t* high, ptrdiff_t stride, const Side& p, const Side& q) {
    const auto left = ToRows(p[3], p[2], p[1], p[0]);
    const auto right = ToRows(q[0], q[1], q[2], q[3]);
    for (int i = 0; i < 2; ++i) {
        const ptrdiff_t at = 4 * i * stride - 4;
        // Joins p3 to p0 with q0 to q3 of the same row: the low interleave holds the first two
        // rows of the four, the high one the other two.
        StoreRowPairs<8>(low + at, high + at, stride, _mm256_unpacklo_epi32(left[i], right[i]));
        StoreRowPairs<8>(low + at + 2 * stride, high + at + 2 * stride, stride,
                         _mm256_unpackhi_epi32(left[i], right[i]));
    }
}

template <EdgeDirection kDirection, bool kStrong>
[[gnu::flatten]] void FilterLuma(uint8_t* edge, ptrdiff_t stride, EdgeStrengths strengths, EdgeThresholds thresholds,
                                 int) {
    // Four lines, that is 64 bits of words, belong to each quarter of a luma edge.
    const __m256i quarters = _mm256_setr_epi64x(0, 0x0101010101010101, 0x0202020202020202, 0x0303030303030303);
    const Limits limits = SpreadLimits(Broadcast(thresholds), strengths, quarters);
    if constexpr (kDirection == kVerticalEdge) {
        const auto columns = LoadColumns(edge - 4, edge - 4 + 8 * stride, stride);
        Side p = {columns[3], columns[2], columns[1], columns[0]};
        Side q = {columns[4], columns[5], columns[6], columns[7]};
        Filter<uint8_t, false, kStrong>(p, q, limits);
        (kStrong ? StoreAllColumns : StoreInnerColumns)(edge, edge + 8 * stride, stride, p, q);
    } else {
        const auto row = [&](int y) { return Words(_mm256_cvtepu8_epi16(LoadRow<16>(edge + y * stride))); };
        Side p = {row(-1), row(-2), row(-3), row(-4)};
        Side q = {row(0), row(1), row(2), row(3)};
        Filter<uint8_t, false, kStrong>(p, q, limits);
        // The strong filter changes three rows on each side, the normal one at most two; the
        // outermost row is only read.
        for (int i = 0; i < (kStrong ? 3 : 2); ++i) {
            // Packing works within halves and leaves p low, q low, p high, q high. The permutation
            // restores two whole rows, p before q.
            const __m256i rows = _mm256_permute4x64_epi64(_mm256_packus_epi16(p[i], q[i]), _MM_SHUFFLE(3, 1, 2, 0));
            StoreRows<16>(edge - (i + 1) * stride, edge + i * stride, rows);
        }
    }
}

template <EdgeDirection kDirection, bool kStrong>
[[gnu::flatten]] void FilterChroma(ChromaPair<uint8_t> edge, ptrdiff_t stride, EdgeStrengths strengths,
                                   EdgeThresholds cb, EdgeThresholds cr, int) {
    // A chroma edge has 8 lines per plane, so a quarter is two lines, and both halves use the same
    // pattern.
    const __m256i quarters = _mm256_broadcastsi128_si256(_mm_setr_epi32(0, 0x01010101, 0x02020202, 0x03030303));
    // Lower half from cb, upper half from cr, matching the planes in the sample vectors.
    const Limits limits = SpreadLimits(_mm256_blend_epi32(Broadcast(cb), Broadcast(cr), 0xF0), strengths, quarters);
    if constexpr (kDirection == kVerticalEdge) {
        // Starting two samples before the edge makes columns 0 to 3 p1, p0, q0 and q1. The other
        // four are not used.
        const auto columns = LoadColumns(edge.cb - 2, edge.cr - 2, stride);
        Side p = {columns[1], columns[0]};
        Side q = {columns[2], columns[3]};
        Filter<uint8_t, true, kStrong>(p, q, limits);
        StoreInnerColumns(edge.cb, edge.cr, stride, p, q);
    } else {
        const auto row = [&](int y) {
            return Words(WidenLow(LoadRows<8>(edge.cb + y * stride, edge.cr + y * stride)));
        };
        Side p = {row(-1), row(-2)};
        Side q = {row(0), row(1)};
        Filter<uint8_t, true, kStrong>(p, q, limits);
        // Only p0 and q0 can change in chroma, so just the two rows beside the edge are stored.
        StoreRowPairs<8>(edge.cb - stride, edge.cr - stride, stride, _mm256_packus_epi16(p[0], q[0]));
    }
}

// Samples of 9 to 12 bits; deeper ones take the plain kernels. A vertical edge is turned into lines by transposing 8x8
// blocks, rows 0 to 7 of the edge in the lower half and rows 8 to 15 (or the second plane) in the upper.

// The columns of eight rows in each half.
std::array<Words, 8> Transpose(const std::array<Words, 8>& rows) {
    std::array<Words, 8> pairs;
    std::array<Words, 8> quads;
    for (int i = 0; i < 4; ++i) {
        // Interleaves neighbouring rows: entries 0 to 3 hold columns 0 to 3 of two rows each,
        // entries 4 to 7 hold columns 4 to 7.
        pairs[i] = _mm256_unpacklo_epi16(rows[2 * i], rows[2 * i + 1]);
        pairs[i + 4] = _mm256_unpackhi_epi16(rows[2 * i], rows[2 * i + 1]);
    }
    // Columns 0 and 1, 2 and 3, 4 and 5, 6 and 7 of rows 0 to 3, then of rows 4 to 7.
    quads[0] = _mm256_unpacklo_epi32(pairs[0], pairs[1]);
    quads[1] = _mm256_unpackhi_epi32(pairs[0], pairs[1]);
    quads[2] = _mm256_unpacklo_epi32(pairs[4], pairs[5]);
    quads[3] = _mm256_unpackhi_epi32(pairs[4], pairs[5]);
    quads[4] = _mm256_unpacklo_epi32(pairs[2], pairs[3]);
    quads[5] = _mm256_unpackhi_epi32(pairs[2], pairs[3]);
    quads[6] = _mm256_unpacklo_epi32(pairs[6], pairs[7]);
    quads[7] = _mm256_unpackhi_epi32(pairs[6], pairs[7]);
    std::array<Words, 8> columns;
    for (int i = 0; i < 4; ++i) {
        // Entry i covers rows 0 to 3 and entry i + 4 rows 4 to 7 of the same two columns. For i =
        // 1, quads 1 and 5 give columns 2 and 3.
        columns[2 * i] = _mm256_unpacklo_epi64(quads[i], quads[i + 4]);
        columns[2 * i + 1] = _mm256_unpackhi_epi64(quads[i], quads[i + 4]);
    }
    return columns;
}

// Rows y and y + 1 from the two 64-bit pieces of each half, the lower half's at `low` and the upper's at `high`.
void StoreRowPairs(uint16_t* low, uint16_t* high, ptrdiff_t stride, __m256i pieces) {
    // The stride counts samples here, and pointer arithmetic on uint16_t turns it into bytes.
    const auto storePair = [stride](uint16_t* first, __m128i half) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(first), half);
        _mm_storeh_pi(reinterpret_cast<__m64*>(first + stride), _mm_castsi128_ps(half));
    };
    storePair(low, _mm256_castsi256_si128(pieces));
    storePair(high, _mm256_extracti128_si256(pieces, 1));
}

// Stores the four samples p1, p0, q0 and q1 of each line of a vertical edge.
void StoreInnerColumns(uint16_t* low, uint16_t* high, ptrdiff_t stride, const Side& p, const Side& q) {
    // Each 32-bit piece is p1, p0 of one line. Joined with q0, q1 of the same line below, it makes
    // the 64 bits written across the edge.
    const __m256i outer[] = {_mm256_unpacklo_epi16(p[1], p[0]), _mm256_unpackhi_epi16(p[1], p[0])};
    const __m256i inner[] = {_mm256_unpacklo_epi16(q[0], q[1]), _mm256_unpackhi_epi16(q[0], q[1])};
    for (int i = 0; i < 2; ++i) {
        const ptrdiff_t at = 4 * i * stride - 2;
        StoreRowPairs(low + at, high + at, stride, _mm256_unpacklo_epi32(outer[i], inner[i]));
        StoreRowPairs(low + at + 2 * stride, high + at + 2 * stride, stride, _mm256_unpackhi_epi32(outer[i], inner[i]));
    }
}

template <EdgeDirection kDirection, bool kStrong>
[[gnu::flatten]] void FilterLuma(uint16_t* edge, ptrdiff_t stride, EdgeStrengths strengths, EdgeThresholds thresholds,
                                 int bitDepth) {
    // The strong filter adds up eight samples: at 12 bits at most 8 * 4095 + 4 = 32764, which
    // still fits a signed word, while 13 bits could reach 65528.
    if (bitDepth > kDeepestInLanes) [[unlikely]] {
        return Deblock<uint16_t>(CpuLevel::Plain)
            .luma[kDirection][kStrong](edge, stride, strengths, thresholds, bitDepth);
    }
    const __m256i quarters = _mm256_setr_epi64x(0, 0x0101010101010101, 0x0202020202020202, 0x0303030303030303);
    const Limits limits = Deepened(SpreadLimits(Broadcast(thresholds), strengths, quarters), bitDepth);
    if constexpr (kDirection == kVerticalEdge) {
        std::array<Words, 8> rows;
        for (int y = 0; y < 8; ++y) rows[y] = LoadRows<16>(edge - 4 + y * stride, edge - 4 + (y + 8) * stride);
        const auto columns = Transpose(rows);
        Side p = {columns[3], columns[2], columns[1], columns[0]};
        Side q = {columns[4], columns[5], columns[6], columns[7]};
        Filter<uint16_t, false, kStrong>(p, q, limits);
        if constexpr (kStrong) {
            // Transposing the eight columns again turns them back into rows, p3 to q3, as they lie
            // in the picture.
            const auto filtered = Transpose({p[3], p[2], p[1], p[0], q[0], q[1], q[2], q[3]});
            for (int y = 0; y < 8; ++y) StoreRows<16>(edge - 4 + y * stride, edge - 4 + (y + 8) * stride, filtered[y]);
        } else {
            StoreInnerColumns(edge, edge + 8 * stride, stride, p, q);
        }
    } else {
        const auto row = [&](int y) {
            return Words(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(edge + y * stride)));
        };
        Side p = {row(-1), row(-2), row(-3), row(-4)};
        Side q = {row(0), row(1), row(2), row(3)};
        Filter<uint16_t, false, kStrong>(p, q, limits);
        // Sixteen samples of 16 bits fill a whole vector, so unlike the 8-bit version each row is
        // stored without packing or permuting.
        for (int i = 0; i < (kStrong ? 3 : 2); ++i) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(edge - (i + 1) * stride), p[i]);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(edge + i * stride), q[i]);
        }
    }
}

template <EdgeDirection kDirection, bool kStrong>
[[gnu::flatten]] void FilterChroma(ChromaPair<uint16_t> edge, ptrdiff_t stride, EdgeStrengths strengths,
                                   EdgeThresholds cb, EdgeThresholds cr, int bitDepth) {
    // Chroma sums are shorter, but chroma uses the same depth limit as luma.
    if (bitDepth > kDeepestInLanes) [[unlikely]] {
        return Deblock<uint16_t>(CpuLevel::Plain)
            .chroma[kDirection][kStrong](edge, stride, strengths, cb, cr, bitDepth);
    }
    const __m256i quarters = _mm256_broadcastsi128_si256(_mm_setr_epi32(0, 0x01010101, 0x02020202, 0x03030303));
    const Limits limits =
        Deepened(SpreadLimits(_mm256_blend_epi32(Broadcast(cb), Broadcast(cr), 0xF0), strengths, quarters), bitDepth);
    if constexpr (kDirection == kVerticalEdge) {
        std::array<Words, 8> rows;
        // Eight bytes are four samples, p1 to q1, so only the first four columns after the
        // transpose matter.
        for (int y = 0; y < 8; ++y) rows[y] = LoadRows<8>(edge.cb - 2 + y * stride, edge.cr - 2 + y * stride);
        const auto columns = Transpose(rows);
        Side p = {columns[1], columns[0]};
        Side q = {columns[2], columns[3]};
        Filter<uint16_t, true, kStrong>(p, q, limits);
        // p0 and q0 of rows 0 to 3, then of rows 4 to 7.
        const __m256i pairs[] = {_mm256_unpacklo_epi16(p[0], q[0]), _mm256_unpackhi_epi16(p[0], q[0])};
        for (int i = 0; i < 2; ++i) {
            const ptrdiff_t at = 4 * i * stride - 1;
            // StoreFourRows takes byte pointers, hence the doubled stride. The four bytes of each
            // row are p0 and q0, starting one sample before the edge.
            StoreFourRows(reinterpret_cast<uint8_t*>(edge.cb + at), 2 * stride, _mm256_castsi256_si128(pairs[i]));
            StoreFourRows(reinterpret_cast<uint8_t*>(edge.cr + at), 2 * stride, _mm256_extracti128_si256(pairs[i], 1));
        }
    } else {
        const auto row = [&](int y) { return Words(LoadRows<16>(edge.cb + y * stride, edge.cr + y * stride)); };
        Side p = {row(-1), row(-2)};
        Side q = {row(0), row(1)};
        Filter<uint16_t, true, kStrong>(p, q, limits);
        StoreRows<16>(edge.cb - stride, edge.cr - stride, p[0]);
        StoreRows<16>(edge.cb, edge.cr, q[0]);
    }
}

// The vectors of one list for all 16 blocks: rows 0 and 1, then rows 2 and 3.
struct VectorGrid {
    // Each 128-bit half is one row of four vectors, a layout on which LeftOf and Above depend.
    __m256i upper;
    __m256i lower;
};

VectorGrid LoadGrid(const MacroblockMotion& motion, int list) {
    // Reads the 16 vectors of 4 bytes each as two unaligned 32-byte loads.
    const auto* rows = reinterpret_cast<const __m256i*>(&motion.vectors[list]);
    return {_mm256_loadu_si256(rows), _mm256_loadu_si256(rows + 1)};
}

// For each block the vector of its left neighbour, or of its upper one.
VectorGrid LeftOf(VectorGrid grid, VectorGrid left) {
    // In each row the shift by 12 bytes brings in column 3 of the left macroblock, followed by the
    // block's own columns 0 to 2.
    return {_mm256_alignr_epi8(grid.upper, left.upper, 12), _mm256_alignr_epi8(grid.lower, left.lower, 12)};
}

VectorGrid Above(VectorGrid grid, VectorGrid top) {
    // The selector 0x21 takes the upper half of the first operand and the lower half of the
    // second. This gives row 3 of the top macroblock with row 0, then rows 1 and 2.
    return {_mm256_permute2x128_si256(top.lower, grid.upper, 0x21),
            _mm256_permute2x128_si256(grid.upper, grid.lower, 0x21)};
}

// A word for each block, in rows 0, 2, 1, 3: all ones where both pairs of vectors are within `tolerance`.
__m256i VectorsAlike(const VectorGrid (&own)[2], VectorGrid first, VectorGrid second, __m256i tolerance) {
    // Saturating subtraction keeps distant vectors apart: 30000 and -30000 would wrap to a small
    // difference, but here give 32767. The larger distance of the two lists decides, and the
    // 32-bit comparison demands that x and y are both within tolerance.
    const auto excess = [&](__m256i VectorGrid::* half) {
        const __m256i distance = _mm256_max_epu16(_mm256_abs_epi16(_mm256_subs_epi16(own[0].*half, first.*half)),
                                                  _mm256_abs_epi16(_mm256_subs_epi16(own[1].*half, second.*half)));
        return _mm256_cmpeq_epi32(_mm256_subs_epu16(distance, tolerance), _mm256_setzero_si256());
    };
    // Packing works within halves, which is where the row order 0, 2, 1, 3 comes from.
    return _mm256_packs_epi32(excess(&VectorGrid::upper), excess(&VectorGrid::lower));
}

// The shuffle that gives each block, in the order of `VectorsAlike`, the two pictures of the block at (dx, dy) from it.
// It takes them from the eight of the macroblock followed by the eight of its neighbour.
consteval std::array<int8_t, 32> PicturesPattern(int dx, int dy, bool crossed) {
    // Has to match the row order that the packing in VectorsAlike produces, since the two results
    // are combined word by word.
    constexpr int kRows[] = {0, 2, 1, 3};
    std::array<int8_t, 32> pattern{};
    for (int i = 0; i < 32; ++i) {
        const int x = i / 2 % 4 + dx;
        const int y = kRows[i / 8] + dy;
        const int list = i % 2 ^ (crossed ? 1 : 0);
        // A negative coordinate means the neighbour, whose bytes start at 8, and the & 3 wraps it
        // to the far row or column. For i = 1 with dx = -1, uncrossed, x is -1 and list is 1, so
        // the index is 8 + 4 + QuadrantAt(3, 0).
        pattern[i] = static_cast<int8_t>((x < 0 || y < 0 ? 8 : 0) + 4 * list + QuadrantAt(x & 3, y & 3));
    }
    return pattern;
}

template <int kDx, int kDy, bool kCrossed>
__m256i PicturesAt(__m256i pictures) {
    static constexpr auto kPattern = PicturesPattern(kDx, kDy, kCrossed);
    // The shuffle picks bytes within each half, so `pictures` has to hold all 16 in both.
    return _mm256_shuffle_epi8(pictures, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&kPattern)));
}

template <int kDx, int kDy>
__m256i MoveAlike(const MacroblockMotion& current, const MacroblockMotion& neighbour, __m256i tolerance) {
    // The sideways step decides which neighbour is meant; the callers use only (-1, 0) and (0,
    // -1).
    constexpr auto kShift = kDx != 0 ? LeftOf : Above;
    const VectorGrid own[] = {LoadGrid(current, 0), LoadGrid(current, 1)};
    const VectorGrid other[] = {kShift(own[0], LoadGrid(neighbour, 0)), kShift(own[1], LoadGrid(neighbour, 1))};
    const __m256i pictures =
        _mm256_broadcastsi128_si256(_mm_unpacklo_epi64(LoadRow<8>(&current.pictures), LoadRow<8>(&neighbour.pictures)));
    const __m256i ownPictures = PicturesAt<0, 0, false>(pictures);
    // Both pictures of a block form one word, so a single comparison covers both lists. The
    // crossed case swaps the neighbour's pictures and its vectors together.
    return (_mm256_cmpeq_epi16(ownPictures, PicturesAt<kDx, kDy, false>(pictures)) &
            VectorsAlike(own, other[0], other[1], tolerance)) |
           (_mm256_cmpeq_epi16(ownPictures, PicturesAt<kDx, kDy, true>(pictures)) &
            VectorsAlike(own, other[1], other[0], tolerance));
}

[[gnu::flatten]] void InterStrengths(const MacroblockMotion& current, const MacroblockMotion& left,
                                     const MacroblockMotion& top, uint32_t coded, int verticalLimit,
                                     MacroblockStrengths& strengths) {
    // Vertical tolerance in the upper word, horizontal in the lower. The limits are exclusive, so
    // one less is allowed: a verticalLimit of 4 gives 3 for both, one of 2 gives 1 vertically.
    const __m256i tolerance = _mm256_set1_epi32((verticalLimit - 1) << 16 | 3);
    // After packing, the 32-bit groups are left rows 0 and 2, top rows 0 and 2, left rows 1 and 3,
    // top rows 1 and 3. The permutation that follows puts left rows 0 to 3 before top rows 0 to 3.
    const __m256i packed =
        _mm256_packs_epi16(MoveAlike<-1, 0>(current, left, tolerance), MoveAlike<0, -1>(current, top, tolerance));
    // A byte for each block in raster order, as `coded` has a bit.
    const __m256i alike = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    // Byte k of each group of eight tests bit k. Together with `codedBytes`, which repeats each
    // byte of `coded` eight times, this expands 32 bits into 32 byte masks.
    const __m256i bits = _mm256_set1_epi64x(static_cast<int64_t>(0x8040201008040201));
    const __m256i codedBytes =
        _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(coded)),
                            _mm256_setr_epi64x(0, 0x0101010101010101, 0x0202020202020202, 0x0303030303030303));
    // Coefficients take precedence and give 2; otherwise the strength is 1 where the motion
    // differs and 0 where it is alike.
    const __m256i byBlock = _mm256_blendv_epi8(_mm256_andnot_si256(alike, _mm256_set1_epi8(1)), _mm256_set1_epi8(2),
                                               _mm256_cmpeq_epi8(codedBytes & bits, bits));
    // A vertical edge runs down a column, so its half is transposed: block 9, in column 1 and row
    // 2, goes to byte 6, the third quarter of edge 1. Horizontal edges already lie in raster
    // order.
    const __m256i byEdge = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,  //
                                            0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // Overwrites all eight edge strengths, so the caller need not clear them.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&strengths), _mm256_shuffle_epi8(byBlock, byEdge));
}

}  // namespace

void UseAvx2Deblock(DeblockKernels<uint8_t>& kernels) {
    // The order matters: index 0 serves strengths below 4 and index 1 strength 4, and each
    // function applies only its own kind of filter to the whole edge.
    kernels.luma[kVerticalEdge] = {FilterLuma<kVerticalEdge, false>, FilterLuma<kVerticalEdge, true>};
    kernels.luma[kHorizontalEdge] = {FilterLuma<kHorizontalEdge, false>, FilterLuma<kHorizontalEdge, true>};
    kernels.chroma[kVerticalEdge] = {FilterChroma<kVerticalEdge, false>, FilterChroma<kVerticalEdge, true>};
    kernels.chroma[kHorizontalEdge] = {FilterChroma<kHorizontalEdge, false>, FilterChroma<kHorizontalEdge, true>};
    kernels.interStrengths = InterStrengths;
}

void UseAvx2Deblock(DeblockKernels<uint16_t>& kernels) {
    kernels.luma[kVerticalEdge] = {FilterLuma<kVerticalEdge, false>, FilterLuma<kVerticalEdge, true>};
    kernels.luma[kHorizontalEdge] = {FilterLuma<kHorizontalEdge, false>, FilterLuma<kHorizontalEdge, true>};
    kernels.chroma[kVerticalEdge] = {FilterChroma<kVerticalEdge, false>, FilterChroma<kVerticalEdge, true>};
    kernels.chroma[kHorizontalEdge] = {FilterChroma<kHorizontalEdge, false>, FilterChroma<kHorizontalEdge, true>};
    // Strengths do not depend on the sample type, so both tables share one function.
    kernels.interStrengths = InterStrengths;
}

}  // namespace primitives::h264
