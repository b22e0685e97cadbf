#include <immintrin.h>

#include <utility>

#include "primitives/block_cost.h"

namespace primitives {
namespace {

// The first 16 samples of a block that is kWidth wide, in raster order.
template <int kWidth>
__m128i Load16(const uint8_t* block, ptrdiff_t stride) {
    if constexpr (kWidth == 16) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    } else if constexpr (kWidth == 8) {
        return _mm_unpacklo_epi64(_mm_loadu_si64(block), _mm_loadu_si64(block + stride));
    } else {
        const __m128i upper = _mm_unpacklo_epi32(_mm_loadu_si32(block), _mm_loadu_si32(block + stride));
        const __m128i lower =
            _mm_unpacklo_epi32(_mm_loadu_si32(block + 2 * stride), _mm_loadu_si32(block + 3 * stride));
        return _mm_unpacklo_epi64(upper, lower);
    }
}

// A block as vectors of 32 samples in raster order; a 4x4 block fills only the lower half of its one vector.
template <int kWidth, int kHeight>
struct Block {
    static constexpr int kVectors = (kWidth * kHeight + 31) / 32;
    static constexpr int kRowsPerHalf = 16 / kWidth;

    static __m256i Load(const uint8_t* block, ptrdiff_t stride, int index) {
        block += stride * index * 2 * kRowsPerHalf;
        const __m128i low = Load16<kWidth>(block, stride);
        if constexpr (kWidth * kHeight == 16) return _mm256_zextsi128_si256(low);
        return _mm256_set_m128i(Load16<kWidth>(block + kRowsPerHalf * stride, stride), low);
    }
};

int SumOfSads(__m256i sums) {
    const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return _mm_cvtsi128_si32(_mm_add_epi32(half, _mm_unpackhi_epi64(half, half)));
}

int SumOf32(__m256i sums) {
    return SumOfSads(_mm256_add_epi32(sums, _mm256_srli_epi64(sums, 32)));
}

__m256i WidenPairs(__m256i values) {
    return _mm256_madd_epi16(values, _mm256_set1_epi16(1));
}

template <int kWidth, int kHeight>
int Sad(const uint8_t* a, ptrdiff_t strideA, const uint8_t* b, ptrdiff_t strideB) {
    using Shape = Block<kWidth, kHeight>;
    __m256i sums = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (int i = 0; i < Shape::kVectors; ++i) {
        sums = _mm256_add_epi32(sums, _mm256_sad_epu8(Shape::Load(a, strideA, i), Shape::Load(b, strideB, i)));
    }
    return SumOfSads(sums);
}

// The rows of a block 16 wide, addressed from its first row or, from the ninth on, from the ninth row, by the stride
// and three multiples of it: no row of a candidate costs an address computation of its own.
struct RowOffsets {
    explicit RowOffsets(ptrdiff_t stride) : one(stride), three(3 * stride), five(5 * stride), seven(7 * stride) {
        // Hidden from the compiler, which would otherwise step from row to row again.
        asm("" : "+r"(three), "+r"(five), "+r"(seven));
    }

    template <int kRow>
    [[gnu::always_inline]] const uint8_t* Row(const uint8_t* block, const uint8_t* ninth) const {
        if constexpr (kRow >= 8) {
            return Row<kRow - 8>(ninth, ninth);
        } else if constexpr (kRow == 0) {
            return block;
        } else if constexpr (kRow == 1) {
            return block + one;
        } else if constexpr (kRow == 2) {
            return block + 2 * one;
        } else if constexpr (kRow == 3) {
            return block + three;
        } else if constexpr (kRow == 4) {
            return block + 4 * one;
        } else if constexpr (kRow == 5) {
            return block + five;
        } else if constexpr (kRow == 6) {
            return block + 2 * three;
        } else {
            return block + seven;
        }
    }
    // Row `row` of a block whose rows 0, 8, 16 and so on are in `eighths`; for loops that are unrolled.
    [[gnu::always_inline]] const uint8_t* RowOf(const uint8_t* const* eighths, int row) const {
        const uint8_t* block = eighths[row / 8];
        switch (row % 8) {
            case 0: return block;
            case 1: return block + one;
            case 2: return block + 2 * one;
            case 3: return block + three;
            case 4: return block + 4 * one;
            case 5: return block + five;
            case 6: return block + 2 * three;
            default: return block + seven;
        }
    }
    // Rows 2i and 2i + 1.
    template <int kIndex>
    [[gnu::always_inline]] __m256i LoadPair(const uint8_t* block, const uint8_t* ninth) const {
        return _mm256_set_m128i(Load16<16>(Row<2 * kIndex + 1>(block, ninth), 0),
                                Load16<16>(Row<2 * kIndex>(block, ninth), 0));
    }

    ptrdiff_t one;
    ptrdiff_t three;
    ptrdiff_t five;
    ptrdiff_t seven;
};

template <bool kAveraged, int kIndex>
[[gnu::always_inline]] inline __m256i SadOfRowPair(const __m256i* rows, const uint8_t* first, const uint8_t* firstNinth,
                                                   const uint8_t* second, const uint8_t* secondNinth,
                                                   const RowOffsets& offsets) {
    __m256i candidate = offsets.LoadPair<kIndex>(first, firstNinth);
    if constexpr (kAveraged) candidate = _mm256_avg_epu8(candidate, offsets.LoadPair<kIndex>(second, secondNinth));
    return _mm256_sad_epu8(rows[kIndex], candidate);
}

// The SAD of a block 16 wide whose pairs of rows are in `rows`, against the candidate at `blocks[0]` or the average of
// those at `blocks[0]` and `blocks[1]`, in the 64-bit lanes of `_mm256_sad_epu8`.
template <bool kAveraged, int... kIndices>
[[gnu::always_inline]] inline __m256i LanesOfSad16(const __m256i* rows, const uint8_t* const* blocks,
                                                   const RowOffsets& offsets, std::integer_sequence<int, kIndices...>) {
    const uint8_t* first = blocks[0];
    const uint8_t* second = kAveraged ? blocks[1] : nullptr;
    const uint8_t* firstNinth = first + 8 * offsets.one;
    const uint8_t* secondNinth = kAveraged ? second + 8 * offsets.one : nullptr;
    __m256i sums = _mm256_setzero_si256();
    ((sums = _mm256_add_epi32(
          sums, SadOfRowPair<kAveraged, kIndices>(rows, first, firstNinth, second, secondNinth, offsets))),
     ...);
    return sums;
}

template <int kWidth, int kHeight, bool kAveraged>
void SadOfMany(const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* const* candidates, ptrdiff_t stride,
               int count, int* costs) {
    using Shape = Block<kWidth, kHeight>;
    __m256i rows[Shape::kVectors];
    if (kWidth == 16 && sourceStride == 16) {
        // Rows without gaps between them, as in a copy of the block, are loaded two at a time.
#pragma GCC unroll 8
        for (int i = 0; i < Shape::kVectors; ++i)
            rows[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 32 * i));
    } else {
#pragma GCC unroll 8
        for (int i = 0; i < Shape::kVectors; ++i) rows[i] = Shape::Load(source, sourceStride, i);
    }

    constexpr int kPerCandidate = kAveraged ? 2 : 1;
    if constexpr (kWidth == 16) {
        const RowOffsets offsets(stride);
        for (int n = 0; n < count; ++n, candidates += kPerCandidate) {
            costs[n] = SumOfSads(
                LanesOfSad16<kAveraged>(rows, candidates, offsets, std::make_integer_sequence<int, Shape::kVectors>{}));
        }
        return;
    }

    for (int n = 0; n < count; ++n, candidates += kPerCandidate) {
        __m256i sums = _mm256_setzero_si256();
#pragma GCC unroll 8
        for (int i = 0; i < Shape::kVectors; ++i) {
            __m256i candidate = Shape::Load(candidates[0], stride, i);
            if constexpr (kAveraged) candidate = _mm256_avg_epu8(candidate, Shape::Load(candidates[1], stride, i));
            sums = _mm256_add_epi32(sums, _mm256_sad_epu8(rows[i], candidate));
        }
        costs[n] = SumOfSads(sums);
    }
}

// Rows y and y + 8 of a block: paired like this, the vector of one row serves blocks at any height.
__m256i LoadRowPair(const uint8_t* row, ptrdiff_t stride) {
    return _mm256_set_m128i(Load16<16>(row + 8 * stride, 0), Load16<16>(row, 0));
}

// The totals of eight SADs of at most 256 samples.
void StoreEightSads(const __m256i (&sums)[8], int* costs) {
    const auto pack = [&](int first) {
        return _mm256_packus_epi32(_mm256_packus_epi32(sums[first], sums[first + 1]),
                                   _mm256_packus_epi32(sums[first + 2], sums[first + 3]));
    };
    const __m256i low = _mm256_madd_epi16(pack(0), _mm256_set1_epi16(1));
    const __m256i high = _mm256_madd_epi16(pack(4), _mm256_set1_epi16(1));
    const __m256i totals =
        _mm256_add_epi32(_mm256_permute2x128_si256(low, high, 0x20), _mm256_permute2x128_si256(low, high, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(costs), totals);
}

template <int kStep>
void SadAround16x16(const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* centre, ptrdiff_t stride,
                    int* costs) {
    constexpr int kPlaces[3][3] = {{0, 7, 6}, {1, -1, 5}, {2, 3, 4}};  // By column and row of the square.
    __m256i rows[8];
    __m256i sums[8] = {};
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y) rows[y] = LoadRowPair(source + y * sourceStride, sourceStride);
    // A column of the square spans kLines pairs of rows y and y + 8.
    constexpr int kLines = 8 + 2 * kStep;
    constexpr int kEighths = (kLines + 7) / 8 + 1;
    const RowOffsets offsets(stride);
#pragma GCC unroll 3
    for (int column = 0; column < 3; ++column) {
        const uint8_t* eighths[kEighths];
        eighths[0] = centre + (column - 1) * kStep - kStep * stride;
        for (int i = 1; i < kEighths; ++i) eighths[i] = eighths[i - 1] + 8 * stride;
#pragma GCC unroll 24
        for (int y = 0; y < kLines; ++y) {
            const __m256i candidate = _mm256_set_m128i(Load16<16>(offsets.RowOf(eighths, y + 8), 0),
                                                       Load16<16>(offsets.RowOf(eighths, y), 0));
#pragma GCC unroll 3
            for (int row = 0; row < 3; ++row) {
                const int place = kPlaces[column][row];
                const int sourceRow = y - row * kStep;
                if (place < 0 || sourceRow < 0 || sourceRow >= 8) continue;
                sums[place] = _mm256_add_epi32(sums[place], _mm256_sad_epu8(rows[sourceRow], candidate));
                asm("" : "+x"(sums[place]));  // Adds now; left to itself, the compiler spills every term first.
            }
        }
    }
    StoreEightSads(sums, costs);
}

// A 64-bit lane of `_mm256_sad_epu8` holds less than 2^11, and eight rows of it less than 2^15, so the lanes of four
// directions are packed into the 16-bit words of one sum: two packs of dwords bring them together, a third puts the
// words in order. Eight sums and six rows would not fit the registers.
void SadOfQuartersAround16x16(const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* centre,
                              const uint8_t* right, const uint8_t* below, ptrdiff_t stride, int* costs) {
    __m256i packedSums[2] = {};
    __m256i up = LoadRowPair(below - stride, stride);
    // The four blocks are read through one pointer that steps down the rows, and offsets from it.
    ptrdiff_t toRight = right - centre;
    ptrdiff_t toBelow = below - centre;
    ptrdiff_t toNinth = 8 * stride;
    ptrdiff_t toNinthRight = toRight + toNinth;
    ptrdiff_t toNinthBelow = toBelow + toNinth;
    asm("" : "+r"(toRight), "+r"(toBelow), "+r"(toNinth), "+r"(toNinthRight), "+r"(toNinthBelow));
    const auto pairAt = [](const uint8_t* row, ptrdiff_t toFirst, ptrdiff_t toSecond) {
        return _mm256_set_m128i(Load16<16>(row + toSecond, 0), Load16<16>(row + toFirst, 0));
    };
    // One row pair of the source against the blocks around it; the lower half-sample row becomes the next upper one.
    const auto addRow = [&](__m256i up, const uint8_t* sourceRow, const uint8_t* centreRow) {
        const __m256i row = LoadRowPair(sourceRow, sourceStride);
        const __m256i full = pairAt(centreRow, 0, toNinth);
        const __m256i west = pairAt(centreRow - 1, toRight, toNinthRight);
        const __m256i east = pairAt(centreRow, toRight, toNinthRight);
        const __m256i down = pairAt(centreRow, toBelow, toNinthBelow);
        const __m256i pairs[8][2] = {{west, up},   {full, up},   {east, up},   {east, full},
                                     {east, down}, {full, down}, {west, down}, {west, full}};
        const auto sad = [&](int i) { return _mm256_sad_epu8(row, _mm256_avg_epu8(pairs[i][0], pairs[i][1])); };
#pragma GCC unroll 2
        for (int half = 0; half < 2; ++half) {
            const int first = 4 * half;
            const __m256i low = _mm256_packus_epi32(sad(first), sad(first + 1));
            const __m256i high = _mm256_packus_epi32(sad(first + 2), sad(first + 3));
            packedSums[half] = _mm256_add_epi16(_mm256_packus_epi32(low, high), packedSums[half]);
        }
        return down;
    };
#pragma GCC unroll 1
    for (int y = 0; y < 8; y += 2, source += 2 * sourceStride, centre += 2 * stride) {
        const __m256i middle = addRow(up, source, centre);
        up = addRow(middle, source + sourceStride, centre + stride);
    }
    // A word pair of each 128-bit half holds one direction's lanes 0 and 1, or 2 and 3.
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half) {
        const __m256i pairs = _mm256_madd_epi16(packedSums[half], _mm256_set1_epi16(1));
        const __m128i totals = _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(costs + 4 * half), totals);
    }
}

__m256i Difference(__m128i a, __m128i b) {
    return _mm256_sub_epi16(_mm256_cvtepu8_epi16(a), _mm256_cvtepu8_epi16(b));
}

template <int kWidth, int kHeight>
int64_t Ssd(const uint8_t* a, ptrdiff_t strideA, const uint8_t* b, ptrdiff_t strideB) {
    __m256i sums = _mm256_setzero_si256();
    for (int y = 0; y < kHeight; y += 16 / kWidth) {
        const __m256i error =
            Difference(Load16<kWidth>(a + y * strideA, strideA), Load16<kWidth>(b + y * strideB, strideB));
        sums = _mm256_add_epi32(sums, _mm256_madd_epi16(error, error));
    }
    return SumOf32(sums);
}

void Butterfly(__m256i& a, __m256i& b) {
    const __m256i difference = _mm256_sub_epi16(a, b);
    a = _mm256_add_epi16(a, b);
    b = difference;
}

// One Hadamard stage between neighbouring words.
__m256i ButterflyOfWords(__m256i values) {
    const __m256i swap =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
    return _mm256_add_epi16(_mm256_shuffle_epi8(values, swap),
                            _mm256_sign_epi16(values, _mm256_set1_epi32(0xFFFF0001)));
}

// One Hadamard stage between neighbouring pairs of words.
__m256i ButterflyOfPairs(__m256i values) {
    const __m256i signs = _mm256_set1_epi64x(static_cast<int64_t>(0xFFFFFFFF00010001));
    return _mm256_add_epi16(_mm256_shuffle_epi32(values, 0xB1), _mm256_sign_epi16(values, signs));
}

// One Hadamard stage between neighbouring groups of four words.
__m256i ButterflyOfQuads(__m256i values) {
    const __m256i signs = _mm256_setr_epi64x(0x0001000100010001, -1, 0x0001000100010001, -1);
    return _mm256_add_epi16(_mm256_shuffle_epi32(values, 0x4E), _mm256_sign_epi16(values, signs));
}

// Half of what a last Hadamard stage would add up to, since |a + b| + |a - b| = 2 max(|a|, |b|).
__m256i HalvedLastStage(__m256i a, __m256i b) {
    return _mm256_max_epi16(_mm256_abs_epi16(a), _mm256_abs_epi16(b));
}

// Four rows of four 4x4 tiles each: their halved Hadamard sums, spread over words.
__m256i SatdOfTiles(__m256i (&rows)[4]) {
    for (__m256i& row : rows) row = ButterflyOfPairs(ButterflyOfWords(row));
    Butterfly(rows[0], rows[1]);
    Butterfly(rows[2], rows[3]);
    return _mm256_add_epi16(HalvedLastStage(rows[0], rows[2]), HalvedLastStage(rows[1], rows[3]));
}

template <int kWidth, int kHeight>
int Satd(const uint8_t* a, ptrdiff_t strideA, const uint8_t* b, ptrdiff_t strideB) {
    // A vector holds the same row of four tiles. With only two tiles its upper half stays zero.
    constexpr int kTiles = kWidth * kHeight / 16;
    const auto loadRow = [](const uint8_t* row, ptrdiff_t stride) {
        if constexpr (kWidth == 4 && kHeight == 8) {
            return _mm_unpacklo_epi32(_mm_loadu_si32(row), _mm_loadu_si32(row + 4 * stride));
        } else if constexpr (kTiles == 2) {
            return _mm_loadu_si64(row);
        } else {
            return Load16<kWidth>(row, 4 * stride);
        }
    };
    __m256i sums = _mm256_setzero_si256();
    for (int y = 0; y < kHeight; y += 64 / kWidth) {
        __m256i rows[4];
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            rows[i] = Difference(loadRow(a + (y + i) * strideA, strideA), loadRow(b + (y + i) * strideB, strideB));
        }
        sums = _mm256_add_epi32(sums, WidenPairs(SatdOfTiles(rows)));
    }
    return SumOf32(sums);
}

int Satd4x4(const uint8_t* a, ptrdiff_t strideA, const uint8_t* b, ptrdiff_t strideB) {
    const __m256i difference = Difference(Load16<4>(a, strideA), Load16<4>(b, strideB));
    const __m256i values = ButterflyOfQuads(ButterflyOfPairs(ButterflyOfWords(difference)));
    return SumOf32(WidenPairs(HalvedLastStage(values, _mm256_permute2x128_si256(values, values, 1)))) >> 1;
}

int Hadamard8x8(const uint8_t* a, ptrdiff_t strideA, const uint8_t* b, ptrdiff_t strideB) {
    __m256i rows[4];
    for (int i = 0; i < 4; ++i) {
        const __m256i difference =
            Difference(Load16<8>(a + i * strideA, 4 * strideA), Load16<8>(b + i * strideB, 4 * strideB));
        rows[i] = ButterflyOfQuads(ButterflyOfPairs(ButterflyOfWords(difference)));
    }
    Butterfly(rows[0], rows[1]);
    Butterfly(rows[2], rows[3]);
    Butterfly(rows[0], rows[2]);
    Butterfly(rows[1], rows[3]);
    __m256i sums = _mm256_setzero_si256();
    for (const __m256i& row : rows) {
        sums = _mm256_add_epi32(sums, WidenPairs(HalvedLastStage(row, _mm256_permute2x128_si256(row, row, 1))));
    }
    return SumOf32(sums) >> 2;
}

int Deviation16x16(const uint8_t* block, ptrdiff_t stride) {
    const auto distanceFrom = [&](int value) {
        const __m256i flat = _mm256_set1_epi8(static_cast<char>(value));
        __m256i sums = _mm256_setzero_si256();
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            sums = _mm256_add_epi32(sums, _mm256_sad_epu8(Block<16, 16>::Load(block, stride, i), flat));
        return SumOfSads(sums);
    };
    return distanceFrom((distanceFrom(0) + 128) >> 8);
}

int CountEdges16x16(const uint8_t* block, ptrdiff_t stride, int threshold) {
    const auto distance = [](__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); };
    const __m128i limit = _mm_set1_epi8(static_cast<char>(threshold));
    int count = 0;
    __m128i row = Load16<16>(block, stride);
    for (int y = 1; y < 16; ++y) {
        const __m128i below = Load16<16>(block + y * stride, stride);
        const __m128i largest = _mm_max_epu8(distance(row, _mm_srli_si128(row, 1)), distance(row, below));
        const int smooth = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(largest, limit), _mm_setzero_si128()));
        count += __builtin_popcount(~smooth & 0x7FFF);
        row = below;
    }
    return count;
}

template <int kWidth, int kHeight>
void FillShape(BlockCostKernels<uint8_t>& kernels) {
    constexpr int kShape = BlockShape(kWidth, kHeight);
    kernels.sad[kShape] = Sad<kWidth, kHeight>;
    kernels.sadOfMany[kShape] = SadOfMany<kWidth, kHeight, false>;
    kernels.sadOfManyAverages[kShape] = SadOfMany<kWidth, kHeight, true>;
    kernels.ssd[kShape] = Ssd<kWidth, kHeight>;
    if constexpr (kWidth * kHeight == 16) {
        kernels.satd[kShape] = Satd4x4;
    } else {
        kernels.satd[kShape] = Satd<kWidth, kHeight>;
    }
}

}  // namespace

void UseAvx2(BlockCostKernels<uint8_t>& kernels) {
    FillShape<16, 16>(kernels);
    FillShape<16, 8>(kernels);
    FillShape<8, 16>(kernels);
    FillShape<8, 8>(kernels);
    FillShape<8, 4>(kernels);
    FillShape<4, 16>(kernels);
    FillShape<4, 8>(kernels);
    FillShape<4, 4>(kernels);
    kernels.sadAround16x16 = {nullptr, SadAround16x16<1>, SadAround16x16<2>, SadAround16x16<3>, SadAround16x16<4>};
    kernels.sadAround16x16[8] = SadAround16x16<8>;
    kernels.sadOfQuartersAround16x16 = SadOfQuartersAround16x16;
    kernels.hadamard8x8 = Hadamard8x8;
    kernels.deviation16x16 = Deviation16x16;
    kernels.countEdges16x16 = CountEdges16x16;
}

}  // namespace primitives
