/*
 * Runs the FFT and the DCT-IV on vectors of eight floats, in one of two ways. A large transform is
 * split across the lanes: `WideFft` does the work, and `WideDct4` wraps it in the two rotations.
 * Small DCTs are transposed so that each lane carries a block of its own through `Dct4Block`.
 * Small FFTs, and blocks left over from groups of eight, go to the plain kernels.
 */
#include <immintrin.h>

#include "primitives/audio/transform_butterflies.h"
#include "primitives/audio/transform_kernels.h"

namespace primitives {
namespace {

constexpr int kLanes = kTransformLanes;
// The smallest FFT that fills the lanes by itself. Smaller transforms run side by side.
constexpr int kMinWideFft = kLanes * kLanes;

using Vector = float __attribute__((vector_size(kLanes * sizeof(float))));

Complex<Vector> Load(const float* real, const float* imaginary, int index) {
    return {_mm256_loadu_ps(real + index), _mm256_loadu_ps(imaginary + index)};
}

Vector Reverse(Vector values) {
    return _mm256_permutevar8x32_ps(values, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

// Transposes eight rows of eight floats; the strides count floats.
[[gnu::always_inline]] inline void Transpose(const float* in, int inStride, float* out, int outStride) {
    // Each pass turns four input columns into four output rows. Row i and row i + 4 share a
    // vector, so the unpacks and shuffles, which stay within 128-bit halves, already leave each
    // column in order: for column 0, rows 0 to 3 in the low half and 4 to 7 in the high.
    for (int column = 0; column < kLanes; column += 4) {
        Vector rows[4];
        for (int i = 0; i < 4; ++i) {
            rows[i] = _mm256_loadu2_m128(in + (i + 4) * inStride + column, in + i * inStride + column);
        }
        const Vector low01 = _mm256_unpacklo_ps(rows[0], rows[1]);
        const Vector high01 = _mm256_unpackhi_ps(rows[0], rows[1]);
        const Vector low23 = _mm256_unpacklo_ps(rows[2], rows[3]);
        const Vector high23 = _mm256_unpackhi_ps(rows[2], rows[3]);
        _mm256_storeu_ps(out + column * outStride, _mm256_shuffle_ps(low01, low23, 0x44));
        _mm256_storeu_ps(out + (column + 1) * outStride, _mm256_shuffle_ps(low01, low23, 0xEE));
        _mm256_storeu_ps(out + (column + 2) * outStride, _mm256_shuffle_ps(high01, high23, 0x44));
        _mm256_storeu_ps(out + (column + 3) * outStride, _mm256_shuffle_ps(high01, high23, 0xEE));
    }
}

float* Floats(Vector* vectors) {
    return reinterpret_cast<float*>(vectors);
}

// With the input as rows of eight: a transform down each lane, a rotation, then one of eight points along each row.
void WideFft(const FftTables& tables, Complex<Vector>* rows, float* real, float* imaginary) {
    // The row count must itself be a multiple of eight, because the second stage takes rows in
    // squares of eight. A size of 64 gives exactly one square; 32 would give only four rows.
    const int rowCount = tables.size / kLanes;
    Complex<Vector> spare[kMaxFftSize / kLanes];
    Complex<Vector>* bins = Butterflies(tables, rowCount, rows, spare);
    for (int row = 0; row < rowCount; ++row) {
        // Input n = 8 x row + lane has been transformed over the rows only. This factor, w^(row x
        // lane), joins the eight separate results into one transform.
        bins[row] = bins[row] * Load(tables.laneRoots.re, tables.laneRoots.im, row * kLanes);
    }

    for (int row = 0; row < rowCount; row += kLanes) {
        Complex<Vector> square[2 * kLanes];
        // `re` and `im` vectors alternate in memory, so consecutive rows of either part lie
        // sixteen floats apart. After the transposes, lane j of `square[i]` is lane i of row `row`
        // + j, and one pass of `Butterflies` handles eight rows.
        Transpose(Floats(&bins[row].re), 2 * kLanes, Floats(&square[0].re), 2 * kLanes);
        Transpose(Floats(&bins[row].im), 2 * kLanes, Floats(&square[0].im), 2 * kLanes);
        const Complex<Vector>* result = Butterflies(tables, kLanes, square, square + kLanes);
        for (int i = 0; i < kLanes; ++i) {
            // Point i of a row's transform is bin i x `rowCount` + row. With 512 values there are
            // 64 rows, so at row 8 `result[2]` fills bins 136 to 143.
            _mm256_storeu_ps(real + i * rowCount + row, result[i].re);
            _mm256_storeu_ps(imaginary + i * rowCount + row, result[i].im);
        }
    }
}

void Avx2Fft(const FftTables& tables, float* real, float* imaginary) {
    if (tables.size < kMinWideFft) return Transforms(CpuLevel::Plain).fft(tables, real, imaginary);
    Complex<Vector> rows[kMaxFftSize / kLanes];
    // The whole input is copied before `WideFft` stores anything, which lets the transform write
    // over `real` and `imaginary`.
    for (int n = 0; n < tables.size; n += kLanes) rows[n / kLanes] = Load(real, imaginary, n);
    WideFft(tables, rows, real, imaginary);
}

// The even (`kMask` 0x88) or odd (0xDD) ones of sixteen floats.
template <int kMask>
Vector Alternate(const float* values) {
    // The shuffle works in 128-bit halves and, for the even ones, yields 0 2 8 10 4 6 12 14. The
    // permutation then swaps the middle pairs into 0 2 4 6 8 10 12 14.
    const Vector mixed = _mm256_shuffle_ps(_mm256_loadu_ps(values), _mm256_loadu_ps(values + kLanes), kMask);
    return _mm256_permutevar8x32_ps(mixed, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
}

void StoreInterleaved(float* out, Vector even, Vector odd) {
    const Vector low = _mm256_unpacklo_ps(even, odd);
    const Vector high = _mm256_unpackhi_ps(even, odd);
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(low, high, 0x20));
    _mm256_storeu_ps(out + kLanes, _mm256_permute2f128_ps(low, high, 0x31));
}

void WideDct4(const Dct4Tables& tables, const float* in, float* out) {
    const int half = tables.fft.size;
    Complex<Vector> rows[kMaxFftSize / kLanes];
    for (int n = 0; n < half; n += kLanes) {
        const int mirror = half - kLanes - n;
        // The imaginary parts are the odd inputs counted down from the end. With `half` = 64 and n
        // = 0, `mirror` is 56: inputs 113, 115, up to 127 are loaded and reversed, so lane 0 gets
        // input 127.
        const Complex<Vector> pair = {Alternate<0x88>(in + 2 * n), Reverse(Alternate<0xDD>(in + 2 * mirror))};
        rows[n / kLanes] = pair * Load(tables.before.re, tables.before.im, n);
    }

    alignas(Vector) float real[kMaxFftSize];
    alignas(Vector) float imaginary[kMaxFftSize];
    WideFft(tables.fft, rows, real, imaginary);
    // Even outputs take real parts going up, odd outputs negated imaginary parts coming down, so
    // each run of sixteen needs bins from both ends. With `half` = 64 and k = 0, outputs 0 to 15
    // use bins 0 to 7 and 63 down to 56. Handling both ends together means each bin is rotated
    // once.
    for (int k = 0; k < half / 2; k += kLanes) {
        const int mirror = half - kLanes - k;
        const auto low = Load(real, imaginary, k) * Load(tables.after.re, tables.after.im, k);
        const auto high = Load(real, imaginary, mirror) * Load(tables.after.re, tables.after.im, mirror);
        StoreInterleaved(out + 2 * k, low.re, -Reverse(high.im));
        StoreInterleaved(out + 2 * mirror, high.re, -Reverse(low.im));
    }
}

void EightSmallDct4(const Dct4Tables& tables, const float* in, float* out) {
    const int size = 2 * tables.fft.size;
    // Only FFTs below 64 points come here. The largest, 32, has blocks of 64 values and needs 64
    // places in `work`, so both arrays just suffice.
    Vector columns[kMinWideFft];
    Complex<Vector> work[kMinWideFft];
    // Afterwards `columns[n]` holds value n of all eight blocks, one block to a lane. Blocks must
    // be a multiple of eight values long.
    for (int n = 0; n < size; n += kLanes) Transpose(in + n, size, Floats(columns + n), kLanes);
    Dct4Block(tables, columns, columns, work);
    for (int n = 0; n < size; n += kLanes) Transpose(Floats(columns + n), kLanes, out + n, size);
}

void Avx2Dct4(const Dct4Tables& tables, const float* in, float* out, int blocks) {
    const int size = 2 * tables.fft.size;
    if (tables.fft.size >= kMinWideFft) {
        for (int block = 0; block < blocks; ++block) WideDct4(tables, in + block * size, out + block * size);
        return;
    }
    // Eighteen blocks make two passes of eight, and the plain kernel finishes the other two; with
    // none left it does nothing.
    for (; blocks >= kLanes; blocks -= kLanes) {
        EightSmallDct4(tables, in, out);
        in += kLanes * size;
        out += kLanes * size;
    }
    Transforms(CpuLevel::Plain).dct4(tables, in, out, blocks);
}

}  // namespace

const TransformKernels kAvx2Transforms = {Avx2Fft, Avx2Dct4};

}  // namespace primitives
