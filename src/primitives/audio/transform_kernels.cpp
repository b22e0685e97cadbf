/*
 * Runs the shared butterfly templates on single floats and picks the kernel table for a processor
 * level.
 */
#include "primitives/audio/transform_kernels.h"

#include "primitives/audio/transform_butterflies.h"

namespace primitives {
namespace {

void PlainFft(const FftTables& tables, float* real, float* imaginary) {
    // `Butterflies` swaps between the two halves and may finish in either, so the result is read
    // through the pointer it returns.
    Complex<float> work[2 * kMaxFftSize];
    for (int n = 0; n < tables.size; ++n) work[n] = {real[n], imaginary[n]};
    const Complex<float>* bins = Butterflies(tables, tables.size, work, work + tables.size);
    for (int k = 0; k < tables.size; ++k) {
        real[k] = bins[k].re;
        imaginary[k] = bins[k].im;
    }
}

void PlainDct4(const Dct4Tables& tables, const float* in, float* out, int blocks) {
    Complex<float> work[2 * kMaxFftSize];
    const int size = 2 * tables.fft.size;
    // `Dct4Block` reads a whole block into `work` before it writes, so `in` and `out` may be the
    // same.
    for (int block = 0; block < blocks; ++block) Dct4Block(tables, in + block * size, out + block * size, work);
}

constexpr TransformKernels kPlainTransforms = {PlainFft, PlainDct4};

}  // namespace

const TransformKernels& Transforms(CpuLevel level) {
    return level == CpuLevel::Avx2 ? kAvx2Transforms : kPlainTransforms;
}

}  // namespace primitives
