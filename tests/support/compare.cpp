#include "support/compare.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace test {
namespace {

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
    const Path file = TempFile("digest", bytes);
    std::string digest = Run("md5sum " + Quote(file)).output.substr(0, 32);
    remove(file);
    return digest;
}

}  // namespace test
