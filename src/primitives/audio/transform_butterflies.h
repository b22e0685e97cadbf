// The FFT and the DCT-IV over any type with a float's arithmetic: with `float` they are the plain kernels, with a
// vector they run one transform in each lane. Every file that includes this gets its own copy, for its own processor.
#pragma once

#include "primitives/audio/transform_kernels.h"

namespace primitives {
namespace {

template <class Value>
struct Complex {
    Value re;
    Value im;

    Complex operator+(const Complex& other) const { return {re + other.re, im + other.im}; }
    Complex operator-(const Complex& other) const { return {re - other.re, im - other.im}; }
    Complex TimesI() const { return {-im, re}; }

    template <class Factor>
    Complex operator*(const Complex<Factor>& other) const {
        return {re * other.re - im * other.im, re * other.im + im * other.re};
    }
};

inline Complex<float> At(const RotationTable& table, int index) {
    return {table.re[index], table.im[index]};
}

// Stockham's radix-4 FFT of `size` values, which may be fewer than the tables were made for. It alternates between the
// two buffers and returns the one that holds the result, in natural order.
template <class Value>
[[gnu::always_inline]] inline Complex<Value>* Butterflies(const FftTables& tables, int size, Complex<Value>* from,
                                                          Complex<Value>* to) {
    int stride = 1;
    for (int length = size; length >= 4; length /= 4, stride *= 4) {
        const int rootStep = tables.size / length;
        for (int step = 0; step < length / 4; ++step) {
            const Complex<float> root1 = At(tables.roots, step * rootStep);
            const Complex<float> root2 = At(tables.roots, 2 * step * rootStep);
            const Complex<float> root3 = At(tables.roots, 3 * step * rootStep);
            const Complex<Value>* in = from + step * stride;
            Complex<Value>* out = to + 4 * step * stride;
            for (int i = 0; i < stride; ++i) {
                const auto evenSum = in[i] + in[i + size / 2];
                const auto evenDifference = in[i] - in[i + size / 2];
                const auto oddSum = in[i + size / 4] + in[i + size / 4 * 3];
                const auto oddDifference = (in[i + size / 4] - in[i + size / 4 * 3]).TimesI();
                out[i] = evenSum + oddSum;
                out[i + stride] = (evenDifference - oddDifference) * root1;
                out[i + 2 * stride] = (evenSum - oddSum) * root2;
                out[i + 3 * stride] = (evenDifference + oddDifference) * root3;
            }
        }
        Complex<Value>* const result = to;
        to = from;
        from = result;
    }

    // An odd power of two leaves one radix-2 pass, which needs no rotation.
    if (stride < size) {
        for (int i = 0; i < stride; ++i) {
            const auto difference = from[i] - from[i + stride];
            from[i] = from[i] + from[i + stride];
            from[i + stride] = difference;
        }
    }
    return from;
}

// `work` has room for twice the size of the FFT.
template <class Value>
void Dct4Block(const Dct4Tables& tables, const Value* in, Value* out, Complex<Value>* work) {
    const int half = tables.fft.size;
    const int last = 2 * half - 1;
    for (int n = 0; n < half; ++n) work[n] = Complex<Value>{in[2 * n], in[last - 2 * n]} * At(tables.before, n);

    const Complex<Value>* bins = Butterflies(tables.fft, half, work, work + half);
    for (int k = 0; k < half; ++k) {
        const Complex<Value> bin = bins[k] * At(tables.after, k);
        out[2 * k] = bin.re;
        out[last - 2 * k] = -bin.im;
    }
}

}  // namespace
}  // namespace primitives
