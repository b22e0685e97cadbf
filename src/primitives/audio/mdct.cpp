#include "primitives/audio/mdct.h"

namespace primitives {
namespace {

platform::AlignedVector<float> Dct4Rotations(int size, double scale) {
    return MakeRotations(size / 2, scale, [=](double n) { return (n + 0.125) / (2 * size); });
}

}  // namespace

Dct4::Dct4(int size, double scale, CpuLevel level)
    : kernels_(&Transforms(level)),
      fft_(size / 2, level),
      before_(Dct4Rotations(size, scale)),
      after_(Dct4Rotations(size, 1)) {}

void Dct4::Transform(const float* in, float* out, int blocks) const {
    const FftTables fft = fft_.Tables();
    const Dct4Tables tables = {
        fft, {before_.data(), before_.data() + fft.size}, {after_.data(), after_.data() + fft.size}};
    kernels_->dct4(tables, in, out, blocks);
}

// Of the block's quarters a, b, c, d the MDCT is the DCT-IV of (-reversed c - d, a - reversed b).
void Mdct::Forward(const float* samples, float* coefficients) const {
    const int quarter = lines_ / 2;
    for (int n = 0; n < quarter; ++n) coefficients[n] = -samples[3 * quarter - 1 - n] - samples[3 * quarter + n];
    for (int n = 0; n < quarter; ++n) coefficients[quarter + n] = samples[n] - samples[lines_ - 1 - n];
    dct_.Transform(coefficients, coefficients);
}

// The halves u, v of the DCT-IV unfold to (v, -reversed v, -reversed u, -u).
void Mdct::Inverse(const float* coefficients, float* samples) const {
    const int quarter = lines_ / 2;
    alignas(platform::kCacheLineSize) float folded[2 * kMaxFftSize];
    dct_.Transform(coefficients, folded);
    for (int n = 0; n < quarter; ++n) samples[n] = folded[quarter + n];
    for (int n = 0; n < lines_; ++n) samples[quarter + n] = -folded[lines_ - 1 - n];
    for (int n = 0; n < quarter; ++n) samples[3 * quarter + n] = -folded[n];
}

}  // namespace primitives
