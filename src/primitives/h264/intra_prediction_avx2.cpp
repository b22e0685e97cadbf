#include <utility>

#include "primitives/h264/intra_directions.h"
#include "primitives/rows_avx2.h"

// The edge of a block lies in one vector: its first 16 samples in the low half and, for 8x8 blocks, its last 16 in the
// high half. The halves overlap by enough for two rounds of filtering.

namespace primitives::h264 {
namespace {

using Layout8 = IntraEdgeLayout<8>;
using Pattern = std::array<int8_t, 32>;

constexpr int kHighHalfStart = Layout8::kLength - 16;
constexpr int kLastOfLowHalf = 13;
constexpr int8_t kZero = -1;

__m256i Shuffle(__m256i bytes, const Pattern& pattern) {
    return _mm256_shuffle_epi8(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&pattern)));
}

// The shuffle that puts sample `source(i)` of the edge in the place of each sample i, as far as its half has it.
template <class Source>
consteval Pattern EdgePattern(Source source) {
    Pattern pattern{};
    for (int i = 0; i < 32; ++i) {
        const int start = i < 16 ? 0 : kHighHalfStart;
        pattern[i] = static_cast<int8_t>(std::clamp(source(start + i % 16) - start, 0, 15));
    }
    return pattern;
}

constexpr Pattern kBefore = EdgePattern([](int i) { return i - 1; });
constexpr Pattern kAfter = EdgePattern([](int i) { return i + 1; });
constexpr Pattern kBeforeNoCorner = EdgePattern([](int i) { return i == Layout8::Top(0) ? i : i - 1; });
constexpr Pattern kAfterNoCorner = EdgePattern([](int i) { return i == Layout8::Left(0) ? i : i + 1; });
constexpr Pattern kRepeatEnds = EdgePattern([](int i) { return std::clamp(i, 1, Layout8::kLength - 2); });

// (before + 2 * centre + after + 2) >> 2.
__m256i ThreeTap(__m256i before, __m256i centre, __m256i after) {
    const __m256i odd = _mm256_and_si256(_mm256_xor_si256(before, after), _mm256_set1_epi8(1));
    return _mm256_avg_epu8(_mm256_sub_epi8(_mm256_avg_epu8(before, after), odd), centre);
}

// Gathers the top only if `kUses` has it and it is there, and likewise the left.
template <int kSize, unsigned kUses>
__m256i GatherEdge(const uint8_t* block, ptrdiff_t stride, unsigned neighbours) {
    neighbours &= kUses;
    uint64_t left = 0;
    if ((neighbours & kLeft) == kLeft) {
        for (int y = 0; y < kSize; ++y) left = left << 8 | block[y * stride - 1];
    }
    __m128i top = _mm_setzero_si128();
    if ((neighbours & kTop) != 0) {
        const __m128i right = (neighbours & kTopRight) != 0
                                  ? LoadRow<kSize>(block - stride + kSize)
                                  : _mm_set1_epi8(static_cast<char>(block[kSize - 1 - stride]));
        const __m128i above = LoadRow<kSize>(block - stride);
        top = kSize == 4 ? _mm_unpacklo_epi32(above, right) : _mm_unpacklo_epi64(above, right);
    }
    const uint64_t corner = (neighbours & kTopLeft) != 0 ? block[-stride - 1] : 0;
    const uint64_t start = left << 8 | (left & 0xFF);
    if constexpr (kSize == 4) {
        top = _mm_shuffle_epi8(top, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7));
        return _mm256_zextsi128_si256(_mm_or_si128(top, _mm_cvtsi64_si128(start | corner << 40)));
    } else {
        const __m128i low = _mm_or_si128(_mm_set_epi64x(corner << 8 | left >> 56, start), _mm_slli_si128(top, 10));
        const __m128i rest = _mm_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15);
        return _mm256_set_m128i(_mm_shuffle_epi8(top, rest), low);
    }
}

// 8.3.2.2.1.
__m256i SmoothEdge(__m256i edge, unsigned neighbours) {
    const bool corner = (neighbours & kTopLeft) != 0;
    const __m256i before = Shuffle(edge, corner ? kBefore : kBeforeNoCorner);
    return Shuffle(ThreeTap(before, edge, Shuffle(edge, corner ? kAfter : kAfterNoCorner)), kRepeatEnds);
}

// The shuffle that takes, for four rows from `firstRow` on, the samples that come from one half of one filtered edge.
// The vertical and horizontal modes count as taking the unfiltered edge in place of the three-tap one.
template <int kSize>
consteval Pattern RowsPattern(int mode, int firstRow, bool threeTap, bool highHalf) {
    Pattern pattern{};
    pattern.fill(kZero);
    for (int i = 0; i < 4 * kSize; ++i) {
        const int x = i % kSize;
        const int y = firstRow + i / kSize;
        EdgeTap tap = DirectionalTap<kSize>(mode, x, y);
        if (mode == kVertical) tap = {IntraEdgeLayout<kSize>::Top(x), true};
        if (mode == kHorizontal) tap = {IntraEdgeLayout<kSize>::Left(y), true};
        if (tap.threeTap != threeTap || (tap.index > kLastOfLowHalf) != highHalf) continue;
        pattern[i] = static_cast<int8_t>(tap.index - (highHalf ? kHighHalfStart : 0));
    }
    return pattern;
}

template <int kSize, int kMode, int kFirstRow, bool kThreeTap, bool kHighHalf>
__m256i Pick(__m256i filtered) {
    static constexpr Pattern kPattern = RowsPattern<kSize>(kMode, kFirstRow, kThreeTap, kHighHalf);
    if constexpr (std::ranges::count(kPattern, kZero) == std::ssize(kPattern)) return _mm256_setzero_si256();
    if constexpr (kSize == 8) filtered = _mm256_permute2x128_si256(filtered, filtered, kHighHalf ? 0x11 : 0x00);
    return Shuffle(filtered, kPattern);
}

template <int kSize, int kMode, int kRow>
void StoreFourPredictedRows(uint8_t* block, ptrdiff_t stride, __m256i twoTap, __m256i threeTap) {
    const __m256i rows =
        Pick<kSize, kMode, kRow, false, false>(twoTap) | Pick<kSize, kMode, kRow, false, true>(twoTap) |
        Pick<kSize, kMode, kRow, true, false>(threeTap) | Pick<kSize, kMode, kRow, true, true>(threeTap);
    if constexpr (kSize == 4) return StoreFourRows(block, stride, _mm256_castsi256_si128(rows));
    StoreRowPairs<8>(block + kRow * stride, block + (kRow + 2) * stride, stride, rows);
}

template <int kSize, int kMode>
[[gnu::flatten]] void PredictBlock(uint8_t* block, ptrdiff_t stride, unsigned neighbours, int) {
    constexpr unsigned kNeeds = kBlockModeNeeds[kMode];
    __m256i edge = GatherEdge < kSize, kNeeds | kTopLeft | kTopRight > (block, stride, neighbours | kNeeds);
    if constexpr (kSize == 8) edge = SmoothEdge(edge, neighbours | kNeeds);
    const __m256i after = Shuffle(edge, kAfter);
    const __m256i twoTap = _mm256_avg_epu8(edge, after);
    const __m256i threeTap = kMode < kDc ? edge : ThreeTap(Shuffle(edge, kBefore), edge, after);
    StoreFourPredictedRows<kSize, kMode, 0>(block, stride, twoTap, threeTap);
    if constexpr (kSize == 8) StoreFourPredictedRows<kSize, kMode, 4>(block, stride, twoTap, threeTap);
}

[[gnu::flatten]] void PredictDc8x8(uint8_t* block, ptrdiff_t stride, unsigned neighbours, int) {
    const __m256i edge = SmoothEdge(GatherEdge<8, kAllNeighbours>(block, stride, neighbours), neighbours);
    const __m128i low = _mm256_castsi256_si128(edge);
    const __m128i top = _mm_unpacklo_epi8(_mm_srli_si128(low, Layout8::Top(0)), _mm_setzero_si128());
    const auto sum = [](__m128i bytes) { return _mm_cvtsi128_si32(_mm_sad_epu8(bytes, _mm_setzero_si128())); };
    const int leftSum = sum(_mm_srli_si128(low, Layout8::Left(7)));
    const int topSum = sum(top) + sum(_mm_slli_epi64(_mm_srli_si128(_mm256_extracti128_si256(edge, 1), 3), 32));
    const bool hasLeft = (neighbours & kLeft) == kLeft;
    const bool hasTop = (neighbours & kTop) != 0;
    const int dc = hasLeft || hasTop ? ((hasLeft ? leftSum : topSum) + (hasTop ? topSum : leftSum) + 8) >> 4 : 128;
    for (int y = 0; y < 8; ++y) StoreRow<8>(block + y * stride, _mm_set1_epi8(static_cast<char>(dc)));
}

// 8.3.1.2.3: both edges' sums in one sum of absolute differences from zero.
void PredictDc4x4(uint8_t* block, ptrdiff_t stride, unsigned neighbours, int) {
    const bool hasTop = (neighbours & kTop) != 0;
    const bool hasLeft = (neighbours & kLeft) == kLeft;
    uint64_t edges = 0;
    if (hasTop) edges = static_cast<uint32_t>(_mm_cvtsi128_si32(LoadRow<4>(block - stride)));
    for (int y = 0; hasLeft && y < 4; ++y) edges |= uint64_t{block[y * stride - 1]} << (32 + 8 * y);
    const int sum =
        _mm_cvtsi128_si32(_mm_sad_epu8(_mm_cvtsi64_si128(static_cast<int64_t>(edges)), _mm_setzero_si128()));
    const int dc = hasTop && hasLeft ? (sum + 4) >> 3 : hasTop || hasLeft ? (sum + 2) >> 2 : 128;
    const __m128i fill = _mm_set1_epi8(static_cast<char>(dc));
    for (int y = 0; y < 4; ++y) StoreRow<4>(block + y * stride, fill);
}

// The samples of a column, from the top down.
template <size_t... kRows>
__m128i GatherColumn(const uint8_t* column, ptrdiff_t stride, std::index_sequence<kRows...>) {
    __m128i samples = _mm_setzero_si128();
    ((samples = _mm_insert_epi8(samples, column[static_cast<ptrdiff_t>(kRows) * stride], kRows)), ...);
    return samples;
}

// 8.3.4.1 to 8.3.4.3 for 4:2:0: each 4x4 block's mean, of the sums of the four halves of the edges. Each half of
// `upper` is a row of the upper two blocks, and likewise of `lower`.
struct ChromaDcRows {
    __m128i upper;
    __m128i lower;
};

// The left column as far as `neighbours` has it, zero elsewhere.
__m128i ChromaLeft8x8(const uint8_t* block, ptrdiff_t stride, unsigned neighbours) {
    __m128i left = _mm_setzero_si128();
    if ((neighbours & kLeftUpper) != 0) left = GatherColumn(block - 1, stride, std::make_index_sequence<4>());
    if ((neighbours & kLeftLower) != 0) {
        const __m128i lower = GatherColumn(block + 4 * stride - 1, stride, std::make_index_sequence<4>());
        left = _mm_or_si128(left, _mm_slli_si128(lower, 4));
    }
    return left;
}

// From the top row (zero if missing) and the left column of `ChromaLeft8x8`.
ChromaDcRows ChromaDcFromEdges(__m128i top, __m128i left, unsigned neighbours) {
    const bool hasTop = (neighbours & kTop) != 0;
    const bool hasUpper = (neighbours & kLeftUpper) != 0;
    const bool hasLower = (neighbours & kLeftLower) != 0;
    const __m128i topSums = _mm_sad_epu8(_mm_cvtepu32_epi64(top), _mm_setzero_si128());
    const __m128i leftSums = _mm_sad_epu8(_mm_cvtepu32_epi64(left), _mm_setzero_si128());
    const int top0 = _mm_cvtsi128_si32(topSums);
    const int top1 = _mm_extract_epi32(topSums, 2);
    const int left0 = _mm_cvtsi128_si32(leftSums);
    const int left1 = _mm_extract_epi32(leftSums, 2);
    const auto mean = [](bool hasA, int a, bool hasB, int b) {
        if (hasA && hasB) return (a + b + 4) >> 3;
        if (hasA) return (a + 2) >> 2;
        return hasB ? (b + 2) >> 2 : 128;
    };
    const int upperLeft = mean(hasTop, top0, hasUpper, left0);
    // A block on one edge of the macroblock only prefers the neighbour beyond that edge.
    const int upperRight = hasTop ? mean(true, top1, false, 0) : mean(hasUpper, left0, false, 0);
    const int lowerLeft = hasLower ? mean(true, left1, false, 0) : mean(hasTop, top0, false, 0);
    const int lowerRight = mean(hasTop, top1, hasLower, left1);
    return {_mm_set1_epi64x(static_cast<int64_t>(0x01010101U * upperLeft) |
                            static_cast<int64_t>(0x01010101U * upperRight) << 32),
            _mm_set1_epi64x(static_cast<int64_t>(0x01010101U * lowerLeft) |
                            static_cast<int64_t>(0x01010101U * lowerRight) << 32)};
}

void PredictChromaDc8x8(uint8_t* block, ptrdiff_t stride, unsigned neighbours, int) {
    const __m128i top = (neighbours & kTop) != 0 ? LoadRow<8>(block - stride) : _mm_setzero_si128();
    const ChromaDcRows rows = ChromaDcFromEdges(top, ChromaLeft8x8(block, stride, neighbours), neighbours);
    for (int y = 0; y < 8; ++y) StoreRow<8>(block + y * stride, y < 4 ? rows.upper : rows.lower);
}

template <int kSize>
void PredictHorizontal(uint8_t* block, ptrdiff_t stride, unsigned, int) {
    for (int y = 0; y < kSize; ++y, block += stride)
        StoreRow<kSize>(block, _mm_set1_epi8(static_cast<char>(block[-1])));
}

// Every value of the plane fits 16 bits, so the wrapping sums that lead to it are exact.
template <int kSize>
void PredictPlane(uint8_t* block, ptrdiff_t stride, unsigned, int) {
    const IntraPlane plane = FitIntraPlane<kSize, kSize>(block, stride);
    const __m256i columns = _mm256_broadcastsi128_si256(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    Words left = Words(plane.origin) + _mm256_mullo_epi16(columns, Words(plane.slopeX)) +
                 _mm256_blend_epi32(Words(0), Words(plane.slopeY), 0xF0);
    for (int y = 0; y < kSize; y += 2, block += 2 * stride, left = left + 2 * plane.slopeY) {
        StoreRows<kSize>(block, block + stride, _mm256_packus_epi16(left >> 5, (left + 8 * plane.slopeX) >> 5));
    }
}

// `RowsPattern` for a 4x4 block of the mode `low` in the low half and of `high` in the high one.
consteval Pattern PairPattern(int low, int high, bool threeTap) {
    const Pattern lowPattern = RowsPattern<4>(low, 0, threeTap, false);
    const Pattern highPattern = RowsPattern<4>(high, 0, threeTap, false);
    Pattern pair{};
    std::copy_n(lowPattern.begin(), 16, pair.begin());
    std::copy_n(highPattern.begin(), 16, pair.begin() + 16);
    return pair;
}

// `FitIntraPlane` of a square block from its edges, already gathered: the first `kSize` samples of `top` and of `left`,
// and the sample at the corner. Both moments are taken at once, that of the top in the low half.
template <int kSize>
IntraPlane FitPlaneFromEdges(__m128i top, __m128i left, int corner) {
    constexpr int kHalf = kSize / 2;
    const __m256i edges = _mm256_set_m128i(left, top);
    // Sample j - 1 of each edge in place j, the corner in place 0.
    const __m256i shifted =
        _mm256_or_si256(_mm256_slli_si256(edges, 1), _mm256_broadcastsi128_si256(_mm_cvtsi32_si128(corner & 0xFF)));
    static constexpr Pattern kReversed = [] {
        Pattern pattern{};
        for (int i = 0; i < 32; ++i) pattern[i] = static_cast<int8_t>(i % 16 < kHalf ? kHalf - 1 - i % 16 : kZero);
        return pattern;
    }();
    // Samples kHalf + i and kHalf - 2 - i, weighed by i + 1.
    const __m256i after = _mm256_unpacklo_epi8(_mm256_srli_si256(edges, kHalf), _mm256_setzero_si256());
    const __m256i before = _mm256_unpacklo_epi8(Shuffle(shifted, kReversed), _mm256_setzero_si256());
    const __m256i weights = _mm256_broadcastsi128_si256(kHalf == 8 ? _mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8)
                                                                   : _mm_setr_epi16(1, 2, 3, 4, 0, 0, 0, 0));
    __m256i moments = _mm256_madd_epi16(_mm256_sub_epi16(after, before), weights);
    moments = _mm256_add_epi32(moments, _mm256_shuffle_epi32(moments, 0x4E));
    moments = _mm256_add_epi32(moments, _mm256_shuffle_epi32(moments, 0xB1));
    const auto slope = [](int moment) { return ((kSize == 16 ? 5 : 34) * moment + 32) >> 6; };
    const int slopeX = slope(_mm256_cvtsi256_si32(moments));
    const int slopeY = slope(_mm_cvtsi128_si32(_mm256_extracti128_si256(moments, 1)));
    const int centre = 16 * (_mm_extract_epi8(left, kSize - 1) + _mm_extract_epi8(top, kSize - 1) + 1);
    return {centre - (kHalf - 1) * (slopeX + slopeY), slopeX, slopeY};
}

// Two 4x4 predictions side by side, `kLow`'s in the low half and `kHigh`'s in the high one, each in raster order. Every
// input holds the same edge in both halves.
template <int kLow, int kHigh>
__m256i PredictPair(__m256i edge, __m256i twoTap, __m256i threeTap) {
    static constexpr Pattern kFromTwoTap = PairPattern(kLow, kHigh, false);
    static constexpr Pattern kFromThreeTap = PairPattern(kLow, kHigh, true);
    static_assert((kLow < kDc) == (kHigh < kDc));
    const __m256i fromThreeTap = Shuffle(kLow < kDc ? edge : threeTap, kFromThreeTap);
    if constexpr (std::ranges::count(kFromTwoTap, kZero) == std::ssize(kFromTwoTap)) return fromThreeTap;
    return fromThreeTap | Shuffle(twoTap, kFromTwoTap);
}

// All nine predictions are made in registers, whatever the neighbours: those that a missing neighbour rules out are
// made from zeros and come to nothing.
[[gnu::flatten]] void Luma4x4Sads(const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* block, ptrdiff_t stride,
                                  unsigned neighbours, int, std::array<int, kIntraBlockModeCount>& sads) {
    // The edge of a missing neighbour is zero, so both sides' sum is that of those present.
    const __m128i low = _mm256_castsi256_si128(GatherEdge<4, kAllNeighbours>(block, stride, neighbours));
    const __m128i sides = _mm_and_si128(low, _mm_setr_epi8(0, -1, -1, -1, -1, 0, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0));
    const __m128i sums = _mm_sad_epu8(sides, _mm_setzero_si128());
    const int sum = _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
    const bool hasTop = (neighbours & kTop) != 0;
    const bool hasLeft = (neighbours & kLeft) == kLeft;
    const int dc = hasTop && hasLeft ? (sum + 4) >> 3 : hasTop || hasLeft ? (sum + 2) >> 2 : 128;

    const __m128i rows = _mm_unpacklo_epi64(
        _mm_unpacklo_epi32(LoadRow<4>(source), LoadRow<4>(source + sourceStride)),
        _mm_unpacklo_epi32(LoadRow<4>(source + 2 * sourceStride), LoadRow<4>(source + 3 * sourceStride)));
    const __m128i dcSads = _mm_sad_epu8(rows, _mm_set1_epi8(static_cast<char>(dc)));

    const __m256i edge = _mm256_broadcastsi128_si256(low);
    const __m256i after = Shuffle(edge, kAfter);
    const __m256i twoTap = _mm256_avg_epu8(edge, after);
    const __m256i threeTap = ThreeTap(Shuffle(edge, kBefore), edge, after);
    const __m256i both = _mm256_broadcastsi128_si256(rows);
    const auto measure = [&]<int kLow, int kHigh>() {
        return _mm256_sad_epu8(PredictPair<kLow, kHigh>(edge, twoTap, threeTap), both);
    };
    // Each half of each measure holds its mode's sum in two parts, in its two 64-bit lanes; all fit 32 bits.
    const __m256i straight =
        measure.template operator()<kVertical, kHorizontal>() |
        _mm256_slli_epi64(measure.template operator()<kDiagonalDownLeft, kDiagonalDownRight>(), 32);
    const __m256i slanted = measure.template operator()<kVerticalRight, kHorizontalDown>() |
                            _mm256_slli_epi64(measure.template operator()<kVerticalLeft, kHorizontalUp>(), 32);
    // In the low half vertical, down left, vertical right and vertical left; in the high half their counterparts.
    const __m256i totals =
        _mm256_add_epi32(_mm256_unpacklo_epi64(straight, slanted), _mm256_unpackhi_epi64(straight, slanted));
    const __m256i byMode = _mm256_permutevar8x32_epi32(totals, _mm256_setr_epi32(0, 4, 0, 1, 5, 2, 6, 3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sads.data()), byMode);
    sads[kDc] = _mm_cvtsi128_si32(_mm_add_epi32(dcSads, _mm_unpackhi_epi64(dcSads, dcSads)));
    sads[kHorizontalUp] = _mm256_extract_epi32(totals, 7);
}

// The rows in pairs, one in each half of a vector, and each prediction made pair by pair and measured at once.
[[gnu::flatten]] void Luma16x16Sads(const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* block,
                                    ptrdiff_t stride, unsigned neighbours, int, std::array<int, 4>& sads) {
    __m256i rows[8];
    for (int pair = 0; pair < 8; ++pair) {
        rows[pair] = LoadRows<16>(source + 2 * pair * sourceStride, source + (2 * pair + 1) * sourceStride);
    }
    const auto measure = [&rows](auto predictPair) {
        __m256i sum = _mm256_setzero_si256();
        for (int pair = 0; pair < 8; ++pair) sum = _mm256_add_epi32(sum, _mm256_sad_epu8(rows[pair], predictPair()));
        const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        return _mm_cvtsi128_si32(_mm_add_epi32(half, _mm_unpackhi_epi64(half, half)));
    };
    const bool hasTop = (neighbours & kTop) != 0;
    const bool hasLeft = (neighbours & kLeft) == kLeft;
    __m128i top = _mm_setzero_si128();
    __m128i left = _mm_setzero_si128();
    if (hasTop) {
        top = LoadRow<16>(block - stride);
        const __m256i vertical = _mm256_broadcastsi128_si256(top);
        sads[kVertical] = measure([vertical] { return vertical; });
    }
    if (hasLeft) {
        left = GatherColumn(block - 1, stride, std::make_index_sequence<16>());
        const __m256i both = _mm256_broadcastsi128_si256(left);
        __m256i index = _mm256_set_m128i(_mm_set1_epi8(1), _mm_setzero_si128());
        sads[kHorizontal] = measure([&] {
            const __m256i pair = _mm256_shuffle_epi8(both, index);
            index = _mm256_add_epi8(index, _mm256_set1_epi8(2));
            return pair;
        });
    }
    // A missing edge is zero, so the sum is that of those present.
    const __m128i sums = _mm_add_epi32(_mm_sad_epu8(top, _mm_setzero_si128()), _mm_sad_epu8(left, _mm_setzero_si128()));
    const int sum = _mm_cvtsi128_si32(_mm_add_epi32(sums, _mm_unpackhi_epi64(sums, sums)));
    const int dc = hasTop && hasLeft ? (sum + 16) >> 5 : hasTop || hasLeft ? (sum + 8) >> 4 : 128;
    const __m256i flat = _mm256_set1_epi8(static_cast<char>(dc));
    sads[kDc] = measure([flat] { return flat; });
    if ((neighbours & kCorner) != kCorner) return;

    // As `PredictPlane` has it.
    const IntraPlane plane = FitPlaneFromEdges<16>(top, left, block[-stride - 1]);
    const __m256i columns = _mm256_broadcastsi128_si256(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    Words start = Words(plane.origin) + _mm256_mullo_epi16(columns, Words(plane.slopeX)) +
                  _mm256_blend_epi32(Words(0), Words(plane.slopeY), 0xF0);
    sads[kPlane16x16] = measure([&] {
        const __m256i pair = _mm256_packus_epi16(start >> 5, (start + 8 * plane.slopeX) >> 5);
        start = start + 2 * plane.slopeY;
        return pair;
    });
}

// The upper four rows in one vector, in the order 0, 2 in the low half and 1, 3 in the high one, which is that of the
// plane's rows; the lower four likewise.
[[gnu::flatten]] void Chroma8x8Sads(const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* block,
                                    ptrdiff_t stride, unsigned neighbours, int, std::array<int, 4>& sads) {
    const auto rowsFrom = [source, sourceStride](int first) {
        const auto row = [&](int y) { return LoadRow<8>(source + (first + y) * sourceStride); };
        return _mm256_set_m128i(_mm_unpacklo_epi64(row(1), row(3)), _mm_unpacklo_epi64(row(0), row(2)));
    };
    const __m256i upperRows = rowsFrom(0);
    const __m256i lowerRows = rowsFrom(4);
    const auto measure = [&](__m256i upper, __m256i lower) {
        const __m256i sum = _mm256_add_epi32(_mm256_sad_epu8(upperRows, upper), _mm256_sad_epu8(lowerRows, lower));
        const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        return _mm_cvtsi128_si32(_mm_add_epi32(half, _mm_unpackhi_epi64(half, half)));
    };
    const __m128i top = (neighbours & kTop) != 0 ? LoadRow<8>(block - stride) : _mm_setzero_si128();
    const __m128i left = ChromaLeft8x8(block, stride, neighbours);
    const ChromaDcRows dc = ChromaDcFromEdges(top, left, neighbours);
    sads[kChromaDc] = measure(_mm256_broadcastsi128_si256(dc.upper), _mm256_broadcastsi128_si256(dc.lower));
    if ((neighbours & kTop) != 0) {
        const __m256i vertical = _mm256_broadcastq_epi64(top);
        sads[kChromaVertical] = measure(vertical, vertical);
    }
    if ((neighbours & kLeft) == kLeft) {
        const __m256i both = _mm256_broadcastsi128_si256(left);
        const __m256i upper = _mm256_setr_epi64x(0, 0x0202020202020202, 0x0101010101010101, 0x0303030303030303);
        sads[kChromaHorizontal] = measure(_mm256_shuffle_epi8(both, upper),
                                          _mm256_shuffle_epi8(both, _mm256_add_epi8(upper, _mm256_set1_epi8(4))));
    }
    if ((neighbours & kCorner) != kCorner) return;

    // As `PredictPlane` has it.
    const IntraPlane plane = FitPlaneFromEdges<8>(top, left, block[-stride - 1]);
    const __m256i columns = _mm256_broadcastsi128_si256(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    const Words first = Words(plane.origin) + _mm256_mullo_epi16(columns, Words(plane.slopeX)) +
                        _mm256_blend_epi32(Words(0), Words(plane.slopeY), 0xF0);
    const auto rows = [&plane](Words start) {
        return _mm256_packus_epi16(start >> 5, (start + 2 * plane.slopeY) >> 5);
    };
    sads[kChromaPlane] = measure(rows(first), rows(first + 4 * plane.slopeY));
}

template <int... kModes>
void UseSlantedModes(IntraPredictionKernels<uint8_t>& kernels, std::integer_sequence<int, kModes...>) {
    ((kernels.luma4x4[kModes] = PredictBlock<4, kModes>), ...);
    ((kernels.luma8x8[kModes] = PredictBlock<8, kModes>), ...);
}

}  // namespace

void UseAvx2IntraPrediction(IntraPredictionKernels<uint8_t>& kernels) {
    UseSlantedModes(kernels, std::integer_sequence<int, kDiagonalDownLeft, kDiagonalDownRight, kVerticalRight,
                                                   kHorizontalDown, kVerticalLeft, kHorizontalUp>());
    kernels.luma4x4[kHorizontal] = PredictHorizontal<4>;
    kernels.luma4x4[kDc] = PredictDc4x4;
    kernels.luma16x16[kHorizontal] = PredictHorizontal<16>;
    kernels.luma8x8[kVertical] = PredictBlock<8, kVertical>;
    kernels.luma8x8[kHorizontal] = PredictBlock<8, kHorizontal>;
    kernels.luma8x8[kDc] = PredictDc8x8;
    kernels.luma16x16[kPlane16x16] = PredictPlane<16>;
    kernels.chroma[0][kChromaDc] = PredictChromaDc8x8;
    kernels.chroma[0][kChromaPlane] = PredictPlane<8>;
    kernels.luma4x4Sads = Luma4x4Sads;
    kernels.luma16x16Sads = Luma16x16Sads;
    kernels.chroma8x8Sads = Chroma8x8Sads;
}

}  // namespace primitives::h264
