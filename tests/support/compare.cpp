/*
 * Measures how far two buffers of bytes or samples differ, and describes a single signal by its
 * digest, its level in a band or its pitch. The signal-to-noise measures and the search for a lag
 * all rest on one sum of squared differences. BestLag returns its result in interleaved samples,
 * the unit Snr takes, so the one can be passed to the other. Input that cannot be compared mostly
 * yields a fixed poor score instead of an error.
 */
#include "support/compare.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <ranges>
#include <utility>
#include <vector>

namespace test {
namespace {

constexpr size_t kMd5BlockSize = 64;

// RFC 1321, 3.4.
void DigestBlock(const uint8_t* block, std::array<uint32_t, 4>& state) {
    static const auto kSines = [] {
        std::array<uint32_t, 64> sines{};
        // The constants are the whole part of 2^32 * |sin(i + 1)|, in radians. The first is
        // 0xD76AA478. They are computed once, at the first call.
        for (int i = 0; i < 64; ++i) sines[i] = static_cast<uint32_t>(std::ldexp(std::abs(std::sin(i + 1)), 32));
        return sines;
    }();
    constexpr int kRotations[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

    std::array<uint32_t, 16> words{};
    // MD5 reads its words with the low byte first, so this plain copy relies on a little-endian
    // machine, as do the length and the digest in Md5.
    std::memcpy(words.data(), block, kMd5BlockSize);
    auto [a, b, c, d] = state;
#pragma GCC unroll 64
    for (int step = 0; step < 64; ++step) {
        const int round = step / 16;
        const uint32_t mixes[] = {(b & c) | (~b & d), (b & d) | (c & ~d), b ^ c ^ d, c ^ (b | ~d)};
        // The word's index is taken modulo 16 below: step 16 gives 81 and so word 1, and step 17
        // gives 86 and so word 6.
        const int order[] = {step, 5 * step + 1, 3 * step + 5, 7 * step};
        const uint32_t sum = a + mixes[round] + kSines[step] + words[order[round] % 16];
        // The exchanges shift the registers by one: `a` takes the old `d`, `d` the old `c` and `c`
        // the old `b`. The sum had to be taken first, since it needs the old `a`.
        a = std::exchange(d, std::exchange(c, b));
        b += std::rotl(sum, kRotations[round][step % 4]);
    }
    state = {state[0] + a, state[1] + b, state[2] + c, state[3] + d};
}

template <class Sample>
double SquaredError(std::span<const Sample> a, std::span<const Sample> b) {
    int64_t sum = 0;
    // One factor is widened before the multiplication, because 16-bit samples can differ by 65535,
    // whose square does not fit in an int. `b` must be at least as long as `a`.
    for (size_t i = 0; i < a.size(); ++i) sum += int64_t{a[i] - b[i]} * (a[i] - b[i]);
    return static_cast<double>(sum);
}

// A radix-2 FFT in place, of a power of 2 of values.
void Fft(std::vector<std::complex<double>>& values) {
    const size_t size = values.size();
    // Reorders the values by their bit-reversed index, with `j` counting in reversed bits. Of 8
    // values, 1 changes places with 4 and 3 with 6. The test i < j keeps a pair from being swapped
    // back.
    for (size_t i = 1, j = 0; i < size; ++i) {
        size_t bit = size >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(values[i], values[j]);
    }
    for (size_t length = 2; length <= size; length <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(length));
        for (size_t start = 0; start < size; start += length) {
            std::complex<double> twiddle = 1;
            for (size_t k = 0; k < length / 2; ++k, twiddle *= step) {
                const std::complex<double> odd = twiddle * values[start + k + length / 2];
                // The upper half is written first, while the lower one still holds the value that
                // both results need.
                values[start + k + length / 2] = values[start + k] - odd;
                values[start + k] += odd;
            }
        }
    }
}

template <class Sample>
int LargestDifference(std::span<const Sample> a, std::span<const Sample> b) {
    // Different lengths count as the largest difference there is, so no tolerance below that lets
    // them pass.
    if (a.size() != b.size()) return INT_MAX;
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

}  // namespace

testing::AssertionResult SameBytes(ByteSpan actual, ByteSpan expected, size_t frameSize) {
    // The search ends with the shorter span, so both ends must be reached for equality. If one is
    // a prefix of the other, the offset reported is the shorter length.
    const auto [inActual, inExpected] = std::ranges::mismatch(actual, expected);
    if (inActual == actual.end() && inExpected == expected.end()) return testing::AssertionSuccess();

    const size_t offset = inActual - actual.begin();
    auto failure = testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                               << " are expected; they differ from byte " << offset;
    if (frameSize != 0) failure << " (frame " << offset / frameSize << ", byte " << offset % frameSize << ")";
    return failure;
}

double Psnr(ByteSpan actual, ByteSpan expected) {
    if (actual.empty() || actual.size() != expected.size()) return 0;
    const double error = SquaredError(actual, expected);
    // Equal input would divide by zero and is given 100. Samples that are all off by one give
    // about 48.1 dB.
    return error == 0 ? 100 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(actual.size()) / error);
}

// Scores each frame by itself, since one broken frame would hardly show in the mean of a long
// clip. The frame size must not be 0, and the length must be a multiple of it.
double WorstFramePsnr(ByteSpan actual, ByteSpan expected, size_t frameSize) {
    if (actual.empty() || actual.size() != expected.size() || actual.size() % frameSize != 0) return 0;
    double worst = 100;
    for (size_t at = 0; at < actual.size(); at += frameSize) {
        worst = std::min(worst, Psnr(actual.subspan(at, frameSize), expected.subspan(at, frameSize)));
    }
    return worst;
}

int MaxDifference(ByteSpan actual, ByteSpan expected) {
    return LargestDifference(actual, expected);
}

int MaxDifference(std::span<const int16_t> actual, std::span<const int16_t> expected) {
    return LargestDifference(actual, expected);
}

double Snr(std::span<const int16_t> actual, std::span<const int16_t> expected, ptrdiff_t lag) {
    // A positive lag means that `actual` runs late, so its start is dropped, and a negative one
    // drops the start of `expected`. The reference makes the cut apply to the parameter itself. A
    // lag beyond the end leaves nothing, and the result is 0.
    auto& late = lag > 0 ? actual : expected;
    late = late.subspan(std::min<size_t>(std::abs(lag), late.size()));
    const size_t count = std::min(actual.size(), expected.size());
    if (count == 0) return 0;

    int64_t signal = 0;
    for (const int sample : expected.first(count)) signal += sample * sample;
    const double noise = SquaredError(actual.first(count), expected.first(count));
    return noise == 0 ? 200 : 10 * std::log10(static_cast<double>(signal) / noise);
}

ptrdiff_t BestLag(std::span<const int16_t> actual, std::span<const int16_t> expected, int channels, int maxFrames) {
    constexpr ptrdiff_t kWindow = 2048;
    const ptrdiff_t frames = std::min(std::ssize(actual), std::ssize(expected)) / channels;
    if (frames < kWindow) return 0;
    // Many sounds begin in silence, where every lag fits. A stretch too near the end cannot be found again at a large
    // positive lag, so where the input is long enough the stretch is chosen from where every lag fits.
    const ptrdiff_t lastStart = frames >= kWindow + maxFrames ? frames - kWindow - maxFrames : frames - kWindow;
    ptrdiff_t loudest = 0;
    double most = -1;
    // Looks for the loudest window of `expected` in steps of 512 frames. The first of equal
    // windows wins, and starting from -1 lets even silence be chosen.
    for (ptrdiff_t start = 0; start <= lastStart; start += kWindow / 4) {
        double energy = 0;
        for (const int sample : expected.subspan(start * channels, kWindow * channels)) energy += sample * sample;
        if (energy > most) std::tie(loudest, most) = std::pair(start, energy);
    }
    // Nearer lags first, so that a periodic signal, which matches itself a period away, keeps the nearest match.
    const std::span<const int16_t> stretch = expected.subspan(loudest * channels, kWindow * channels);
    const ptrdiff_t actualFrames = std::ssize(actual) / channels;
    ptrdiff_t best = 0;
    double leastError = INFINITY;
    for (ptrdiff_t step = 0; step <= 2 * ptrdiff_t{maxFrames}; ++step) {
        // Steps 0, 1, 2, 3, 4 give the lags 0, -1, 1, -2, 2. Only a strictly smaller error
        // replaces the best, so of equal matches the one tried first stays.
        const ptrdiff_t lag = step % 2 == 0 ? step / 2 : -(step + 1) / 2;
        // A lag that would move the stretch outside `actual` is passed over; if none fits, the
        // result is 0.
        if (loudest + lag < 0 || loudest + lag + kWindow > actualFrames) continue;
        const double error = SquaredError(actual.subspan((loudest + lag) * channels, stretch.size()), stretch);
        if (error < leastError) std::tie(best, leastError) = std::pair(lag, error);
    }
    return best * channels;
}

// The band's limits are fractions of the sample rate: 1 kHz at 48 kHz is 1/48, or bin 85 of a
// block of 4096. The block size must be a power of 2 for the transform.
double BandLevel(std::span<const int16_t> interleaved, int channels, int channel, double from, double to,
                 int blockSize) {
    const auto size = static_cast<size_t>(blockSize);
    const size_t frames = interleaved.size() / channels;
    std::vector<std::complex<double>> block(size);
    double power = 0;
    size_t blocks = 0;
    for (size_t start = 0; start + size <= frames; start += size / 2, ++blocks) {
        for (size_t n = 0; n < size; ++n) {
            // A squared sine fades each block in and out. Blocks overlap by half, where the two
            // windows add up to 1, so samples away from the ends weigh the same.
            const double window = std::pow(std::sin(std::numbers::pi * static_cast<double>(n) / blockSize), 2);
            block[n] = window * interleaved[(start + n) * channels + channel];
        }
        Fft(block);
        for (auto k = static_cast<size_t>(from * blockSize); k < to * blockSize && k < size; ++k) {
            power += std::norm(block[k]);
        }
    }
    if (blocks == 0) return -INFINITY;
    // The small addend keeps silence finite, at -90 dB.
    return 10 * std::log10(power / static_cast<double>(blocks * size) + 1e-9);
}

std::string Md5(ByteSpan bytes) {
    std::array<uint32_t, 4> state = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    // Taken before the loop below shortens `bytes`, since the padding needs the length of the
    // whole message.
    const uint64_t bitCount = 8 * bytes.size();
    for (; bytes.size() >= kMd5BlockSize; bytes = bytes.subspan(kMd5BlockSize)) DigestBlock(bytes.data(), state);

    // The rest, the byte 0x80 and the 8 bytes of length must fit together: 55 bytes left fill one
    // block exactly, and 56 need a second.
    Bytes tail(bytes.size() + 1 + sizeof bitCount <= kMd5BlockSize ? kMd5BlockSize : 2 * kMd5BlockSize);
    *std::ranges::copy(bytes, tail.begin()).out = 0x80;
    std::memcpy(&tail[tail.size() - sizeof bitCount], &bitCount, sizeof bitCount);
    for (size_t at = 0; at < tail.size(); at += kMd5BlockSize) DigestBlock(&tail[at], state);

    std::string digest;
    for (const std::byte byte : std::as_bytes(std::span(state))) {
        // The high half of each byte comes first, so 0xA7 is written as "a7".
        for (const int shift : {4, 0}) digest += "0123456789abcdef"[std::to_integer<int>(byte) >> shift & 15];
    }
    return digest;
}

double ToneFrequency(std::span<const int16_t> samples, int sampleRate) {
    if (samples.empty() || sampleRate <= 0) return 0;
    // A sample must pass a quarter of the peak either way to count, so that noise about zero is no crossing.
    const int peak = std::ranges::max(samples | std::views::transform([](int16_t sample) { return std::abs(sample); }));
    // At least 1, so that zeros never count as a sign and silence gives a frequency of 0.
    const int threshold = std::max(1, peak / 4);
    size_t crossings = 0;
    std::optional<bool> positive;
    for (const int16_t sample : samples) {
        if (std::abs(sample) < threshold) continue;
        crossings += positive.has_value() && *positive != (sample > 0);
        positive = sample > 0;
    }
    // A period crosses zero twice: 2000 crossings in 48000 samples at 48 kHz make 1000 Hz.
    return static_cast<double>(crossings) / 2 * sampleRate / static_cast<double>(samples.size());
}

}  // namespace test
