/*
 * Provides AVX2 inverse transforms for 8-bit samples with 16-bit coefficients and for `uint16_t`
 * samples with 32-bit ones. `InverseTransformLine` works across vectors, so one call transforms a
 * line in every lane. Each kernel transposes to transform the rows, transposes back for the
 * columns, then adds the rounded residual and clips. The 8-bit kernels for 8x8 squares keep rows i
 * and i + 4 in one vector and end in `AddResidual`; the wider ones end in `AddTwoRows`.
 */
#include "primitives/h264/inverse_transform.h"
#include "primitives/rows_avx2.h"

namespace primitives::h264 {
namespace {

using FourLines = std::array<Words, 4>;

// Takes, in each half of the vectors, the rows of two 4x4 blocks side by side, and gives their columns.
FourLines TransposeBlocks(const FourLines& rows) {
    // Interleaving stays within each 128-bit half. With a01 for row 0, column 1 of the left block,
    // `upperLeft` begins a00 a10 a01 a11 and `left01` is a00 a10 a20 a30 a01 a11 a21 a31. The last
    // step puts the same column of the right block beside each left one.
    const __m256i upperLeft = _mm256_unpacklo_epi16(rows[0], rows[1]);
    const __m256i upperRight = _mm256_unpackhi_epi16(rows[0], rows[1]);
    const __m256i lowerLeft = _mm256_unpacklo_epi16(rows[2], rows[3]);
    const __m256i lowerRight = _mm256_unpackhi_epi16(rows[2], rows[3]);
    const __m256i left01 = _mm256_unpacklo_epi32(upperLeft, lowerLeft);
    const __m256i left23 = _mm256_unpackhi_epi32(upperLeft, lowerLeft);
    const __m256i right01 = _mm256_unpacklo_epi32(upperRight, lowerRight);
    const __m256i right23 = _mm256_unpackhi_epi32(upperRight, lowerRight);
    return {_mm256_unpacklo_epi64(left01, right01), _mm256_unpackhi_epi64(left01, right01),
            _mm256_unpacklo_epi64(left23, right23), _mm256_unpackhi_epi64(left23, right23)};
}

// The first transpose puts element x of every row in vector x, so the inner call transforms rows.
// The second restores the row order, so the outer call transforms columns and leaves row y in
// vector y. Rows must go first, as in the plain kernel, because the shifts drop bits.
FourLines TransformBlocks(const FourLines& rows) {
    return InverseTransformLine(TransposeBlocks(InverseTransformLine(TransposeBlocks(rows))));
}

// Line i of `residual` has row i of an 8x8 block in its low half and row i + 4 in its high one.
void AddResidual(uint8_t* block, ptrdiff_t stride, const FourLines& residual) {
    const auto sum = [&](int y) {
        return Words(WidenLow(LoadRows<8>(block + y * stride, block + (y + 4) * stride))) +
               RoundingShift(residual[y], 6);
    };
    for (int y = 0; y < 4; y += 2) {
        // Packing saturates to 0 to 255, which is the whole clip for 8-bit samples, so these
        // kernels ignore their bit depth. It works within halves: rows y and y + 1 land in the low
        // one, y + 4 and y + 5 in the high one.
        StoreRowPairs<8>(block + y * stride, block + (y + 4) * stride, stride, _mm256_packus_epi16(sum(y), sum(y + 1)));
    }
}

// Only the low four words of each vector carry the block; what the other lanes compute is not
// stored.
[[gnu::flatten]] void Add4x4(uint8_t* block, ptrdiff_t stride, const int16_t* coefficients, int) {
    FourLines rows;
    for (int y = 0; y < 4; ++y) rows[y] = _mm256_zextsi128_si256(LoadRow<8>(coefficients + 4 * y));
    rows = TransformBlocks(rows);
    for (int y = 0; y < 4; ++y, block += stride) {
        const __m128i residual = _mm256_castsi256_si128(RoundingShift(rows[y], 6));
        const __m128i sum = _mm_add_epi16(_mm_cvtepu8_epi16(LoadRow<4>(block)), residual);
        StoreRow<4>(block, _mm_packus_epi16(sum, sum));
    }
}

[[gnu::flatten]] void AddFour4x4(uint8_t* block, ptrdiff_t stride, const int16_t* coefficients, int) {
    FourLines rows;
    for (int y = 0; y < 4; y += 2) {
        // `left` takes rows y and y + 1 of block 0 and, in its high half, of block 2; `right` does
        // the same for blocks 1 and 3. Interleaving 64-bit units then yields row y of the 8x8
        // square in the low half and row y + 4 in the high one, as `AddResidual` needs.
        const __m256i left = LoadRows<16>(coefficients + 4 * y, coefficients + 32 + 4 * y);
        const __m256i right = LoadRows<16>(coefficients + 16 + 4 * y, coefficients + 48 + 4 * y);
        rows[y] = _mm256_unpacklo_epi64(left, right);
        rows[y + 1] = _mm256_unpackhi_epi64(left, right);
    }
    AddResidual(block, stride, TransformBlocks(rows));
}

// Transforms the rows of an 8x8 block in the layout of `AddResidual`, and gives the result transposed in that layout.
FourLines TransformRows(const FourLines& rows) {
    const FourLines blocks = TransposeBlocks(rows);
    std::array<Words, 8> columns;
    for (int x = 0; x < 4; ++x) {
        // By quarters, `blocks[x]` holds columns x and x + 4 of rows 0 to 3, then the same two of
        // rows 4 to 7. Quarters 0 and 2 thus make the full column x, and 1 and 3 column x + 4.
        // Each is written to both halves, so the blend below can take either half without moving
        // lanes.
        columns[x] = _mm256_permute4x64_epi64(blocks[x], _MM_SHUFFLE(2, 0, 2, 0));
        columns[x + 4] = _mm256_permute4x64_epi64(blocks[x], _MM_SHUFFLE(3, 1, 3, 1));
    }
    columns = InverseTransformLine(columns);
    FourLines result;
    for (int x = 0; x < 4; ++x) result[x] = _mm256_blend_epi32(columns[x], columns[x + 4], 0xF0);
    return result;
}

[[gnu::flatten]] void Add8x8(uint8_t* block, ptrdiff_t stride, const int16_t* coefficients, int) {
    FourLines rows;
    for (int y = 0; y < 4; ++y) rows[y] = LoadRows<16>(coefficients + 8 * y, coefficients + 8 * (y + 4));
    // The first pass transforms rows and the second columns; two transpositions leave the block
    // upright again.
    AddResidual(block, stride, TransformRows(TransformRows(rows)));
}

// Samples of more than 8 bits, whose coefficients take 32 bits.

// Eight 32-bit values that wrap around.
struct Longs {
    __m256i v;

    // Leaves `v` uninitialised, so arrays of `Longs` must be filled before they are read.
    Longs() = default;
    Longs(__m256i value) : v(value) {}
    operator __m256i() const { return v; }

    Longs operator+(Longs other) const { return _mm256_add_epi32(v, other.v); }
    Longs operator-(Longs other) const { return _mm256_sub_epi32(v, other.v); }
    Longs operator>>(int count) const { return _mm256_srai_epi32(v, count); }
};

// Transposes, in each half, the rows of a 4x4 block.
std::array<Longs, 4> TransposeHalves(const std::array<Longs, 4>& rows) {
    const __m256i upperLeft = _mm256_unpacklo_epi32(rows[0], rows[1]);
    const __m256i upperRight = _mm256_unpackhi_epi32(rows[0], rows[1]);
    const __m256i lowerLeft = _mm256_unpacklo_epi32(rows[2], rows[3]);
    const __m256i lowerRight = _mm256_unpackhi_epi32(rows[2], rows[3]);
    return {_mm256_unpacklo_epi64(upperLeft, lowerLeft), _mm256_unpackhi_epi64(upperLeft, lowerLeft),
            _mm256_unpacklo_epi64(upperRight, lowerRight), _mm256_unpackhi_epi64(upperRight, lowerRight)};
}

std::array<Longs, 8> Transpose(const std::array<Longs, 8>& rows) {
    // Columns x and x + 4 of rows 0 to 3, and of rows 4 to 7.
    const auto quarter = [&](int first) {
        return TransposeHalves({rows[first], rows[first + 1], rows[first + 2], rows[first + 3]});
    };
    const std::array<Longs, 4> upper = quarter(0);
    const std::array<Longs, 4> lower = quarter(4);
    std::array<Longs, 8> columns;
    for (int x = 0; x < 4; ++x) {
        // 0x20 joins the two low halves, which hold column x, and 0x31 the two high halves, which
        // hold column x + 4.
        columns[x] = _mm256_permute2x128_si256(upper[x], lower[x], 0x20);
        columns[x + 4] = _mm256_permute2x128_si256(upper[x], lower[x], 0x31);
    }
    return columns;
}

// 8.5.12.2 and 8.5.14: adds the rounded residual of eight samples, `first` to the first row and `second` to the one
// below it.
void AddTwoRows(uint16_t* block, ptrdiff_t stride, Longs first, Longs second, __m256i maximum) {
    const auto sum = [&](const uint16_t* row, Longs transformed) {
        // Rounds in the same steps as the plain kernel, so that values near the 32-bit limit do
        // not wrap.
        const Longs residual = ((transformed >> 5) + Longs(_mm256_set1_epi32(1))) >> 1;
        const __m256i samples = _mm256_cvtepu16_epi32(LoadRow<16>(row));
        // The upper limit must be applied before packing, which saturates at 65535 and not at,
        // say, 1023 for 10 bits.
        return _mm256_min_epi32(Longs(samples) + residual, maximum);
    };
    // Packing clips below 0.
    const __m256i packed = _mm256_packus_epi32(sum(block, first), sum(block + stride, second));
    // Packing within halves leaves the quarters as first, second, first, second. Taking them as 0,
    // 2, 1, 3 puts the whole first row in the low half.
    StoreRows<16>(block, block + stride, _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
}

__m256i MaximumSample(int bitDepth) {
    return _mm256_set1_epi32((1 << bitDepth) - 1);
}

// Two 4x4 blocks side by side, the coefficients of the left one at `left` and of the right one at `right`.
void AddTwo4x4(uint16_t* block, ptrdiff_t stride, const int32_t* left, const int32_t* right, int bitDepth) {
    std::array<Longs, 4> rows;
    for (int y = 0; y < 4; ++y) rows[y] = LoadRows<16>(left + 4 * y, right + 4 * y);
    rows = InverseTransformLine(TransposeHalves(InverseTransformLine(TransposeHalves(rows))));
    const __m256i maximum = MaximumSample(bitDepth);
    for (int y = 0; y < 4; y += 2) AddTwoRows(block + y * stride, stride, rows[y], rows[y + 1], maximum);
}

[[gnu::flatten]] void Add4x4(uint16_t* block, ptrdiff_t stride, const int32_t* coefficients, int bitDepth) {
    std::array<Longs, 4> rows;
    for (int y = 0; y < 4; ++y) rows[y] = _mm256_zextsi128_si256(LoadRow<16>(coefficients + 4 * y));
    rows = InverseTransformLine(TransposeHalves(InverseTransformLine(TransposeHalves(rows))));
    const __m128i maximum = _mm_set1_epi32((1 << bitDepth) - 1);
    for (int y = 0; y < 4; ++y, block += stride) {
        const __m128i transformed = _mm256_castsi256_si128(rows[y]);
        const __m128i residual = _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(transformed, 5), _mm_set1_epi32(1)), 1);
        const __m128i sum = _mm_add_epi32(_mm_cvtepu16_epi32(LoadRow<8>(block)), residual);
        const __m128i clipped = _mm_min_epi32(sum, maximum);  // and packing below 0
        StoreRow<8>(block, _mm_packus_epi32(clipped, clipped));
    }
}

[[gnu::flatten]] void AddFour4x4(uint16_t* block, ptrdiff_t stride, const int32_t* coefficients, int bitDepth) {
    // Blocks 0 and 1 form the upper half of the square, blocks 2 and 3 the lower.
    AddTwo4x4(block, stride, coefficients, coefficients + 16, bitDepth);
    AddTwo4x4(block + 4 * stride, stride, coefficients + 32, coefficients + 48, bitDepth);
}

[[gnu::flatten]] void Add8x8(uint16_t* block, ptrdiff_t stride, const int32_t* coefficients, int bitDepth) {
    std::array<Longs, 8> rows;
    for (int y = 0; y < 8; ++y) rows[y] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefficients + 8 * y));
    rows = InverseTransformLine(Transpose(InverseTransformLine(Transpose(rows))));
    const __m256i maximum = MaximumSample(bitDepth);
    for (int y = 0; y < 8; y += 2) AddTwoRows(block + y * stride, stride, rows[y], rows[y + 1], maximum);
}

}  // namespace

void UseAvx2InverseTransform(InverseTransformKernels<uint8_t>& kernels) {
    // The types of the table's members choose among the overloads, here those for `uint8_t`
    // samples.
    kernels = {.add4x4 = Add4x4, .addFour4x4 = AddFour4x4, .add8x8 = Add8x8};
}

void UseAvx2InverseTransform(InverseTransformKernels<uint16_t>& kernels) {
    kernels = {.add4x4 = Add4x4, .addFour4x4 = AddFour4x4, .add8x8 = Add8x8};
}

}  // namespace primitives::h264
