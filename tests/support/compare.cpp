#include "support/compare.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <ranges>
#include <utility>

namespace test {
namespace {

constexpr size_t kMd5BlockSize = 64;

// RFC 1321, 3.4.
void DigestBlock(const uint8_t* block, std::array<uint32_t, 4>& state) {
    static const auto kSines = [] {
        std::array<uint32_t, 64> sines{};
        for (int i = 0; i < 64; ++i) sines[i] = static_cast<uint32_t>(std::ldexp(std::abs(std::sin(i + 1)), 32));
        return sines;
    }();
    constexpr int kRotations[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

    std::array<uint32_t, 16> words{};
    std::memcpy(words.data(), block, kMd5BlockSize);
    auto [a, b, c, d] = state;
#pragma GCC unroll 64
    for (int step = 0; step < 64; ++step) {
        const int round = step / 16;
        const uint32_t mixes[] = {(b & c) | (~b & d), (b & d) | (c & ~d), b ^ c ^ d, c ^ (b | ~d)};
        const int order[] = {step, 5 * step + 1, 3 * step + 5, 7 * step};
        const uint32_t sum = a + mixes[round] + kSines[step] + words[order[round] % 16];
        a = std::exchange(d, std::exchange(c, b));
        b += std::rotl(sum, kRotations[round][step % 4]);
    }
    state = {state[0] + a, state[1] + b, state[2] + c, state[3] + d};
}

template <class Sample>
double SquaredError(std::span<const Sample> a, std::span<const Sample> b) {
    int64_t sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += int64_t{a[i] - b[i]} * (a[i] - b[i]);
    return static_cast<double>(sum);
}

template <class Sample>
int LargestDifference(std::span<const Sample> a, std::span<const Sample> b) {
    if (a.size() != b.size()) return INT_MAX;
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

}  // namespace

testing::AssertionResult SameBytes(ByteSpan actual, ByteSpan expected, size_t frameSize) {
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
    return error == 0 ? 100 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(actual.size()) / error);
}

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
    // A stretch from the middle is enough, and keeps the search quick.
    const ptrdiff_t length = std::min<ptrdiff_t>(std::ssize(expected), ptrdiff_t{4096} * channels);
    const ptrdiff_t start = (std::ssize(expected) - length) / 2;
    ptrdiff_t best = 0;
    double leastError = INFINITY;
    for (ptrdiff_t frames = -maxFrames; frames <= maxFrames; ++frames) {
        const ptrdiff_t lag = frames * channels;
        if (start + lag < 0 || start + lag + length > std::ssize(actual)) continue;
        const double error = SquaredError(actual.subspan(start + lag, length), expected.subspan(start, length));
        if (error < leastError) std::tie(best, leastError) = std::pair(lag, error);
    }
    return best;
}

std::string Md5(ByteSpan bytes) {
    std::array<uint32_t, 4> state = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    const uint64_t bitCount = 8 * bytes.size();
    for (; bytes.size() >= kMd5BlockSize; bytes = bytes.subspan(kMd5BlockSize)) DigestBlock(bytes.data(), state);

    Bytes tail(bytes.size() + 1 + sizeof bitCount <= kMd5BlockSize ? kMd5BlockSize : 2 * kMd5BlockSize);
    *std::ranges::copy(bytes, tail.begin()).out = 0x80;
    std::memcpy(&tail[tail.size() - sizeof bitCount], &bitCount, sizeof bitCount);
    for (size_t at = 0; at < tail.size(); at += kMd5BlockSize) DigestBlock(&tail[at], state);

    std::string digest;
    for (const std::byte byte : std::as_bytes(std::span(state))) {
        for (const int shift : {4, 0}) digest += "0123456789abcdef"[std::to_integer<int>(byte) >> shift & 15];
    }
    return digest;
}

double ToneFrequency(std::span<const int16_t> samples, int sampleRate) {
    if (samples.empty() || sampleRate <= 0) return 0;
    // A sample must pass a quarter of the peak either way to count, so that noise about zero is no crossing.
    const int peak = std::ranges::max(samples | std::views::transform([](int16_t sample) { return std::abs(sample); }));
    const int threshold = std::max(1, peak / 4);
    size_t crossings = 0;
    std::optional<bool> positive;
    for (const int16_t sample : samples) {
        if (std::abs(sample) < threshold) continue;
        crossings += positive.has_value() && *positive != (sample > 0);
        positive = sample > 0;
    }
    return static_cast<double>(crossings) / 2 * sampleRate / static_cast<double>(samples.size());
}

}  // namespace test
