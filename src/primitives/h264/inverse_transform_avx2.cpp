#include "primitives/h264/inverse_transform.h"
#include "primitives/rows_avx2.h"

namespace primitives::h264 {
namespace {

using FourLines = std::array<Words, 4>;

// Takes, in each half of the vectors, the rows of two 4x4 blocks side by side, and gives their columns.
FourLines TransposeBlocks(const FourLines& rows) {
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
        StoreRowPairs<8>(block + y * stride, block + (y + 4) * stride, stride, _mm256_packus_epi16(sum(y), sum(y + 1)));
    }
}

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
    AddResidual(block, stride, TransformRows(TransformRows(rows)));
}

}  // namespace

void UseAvx2InverseTransform(InverseTransformKernels<uint8_t>& kernels) {
    kernels = {.add4x4 = Add4x4, .addFour4x4 = AddFour4x4, .add8x8 = Add8x8};
}

}  // namespace primitives::h264
