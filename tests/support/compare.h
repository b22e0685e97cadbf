// Comparisons of decoded pictures and sound.
#pragma once

#include <gtest/gtest.h>

#include <span>

#include "support/files.h"

namespace test {

/// Exact equality; a failure names the first difference, and its frame if `frameSize` is given.
testing::AssertionResult SameBytes(ByteSpan actual, ByteSpan expected, size_t frameSize = 0);

/// The peak signal-to-noise ratio of 8-bit samples in dB: 100 when equal, 0 when empty or of different sizes.
double Psnr(ByteSpan actual, ByteSpan expected);
/// The lowest `Psnr` of any one frame.
double WorstFramePsnr(ByteSpan actual, ByteSpan expected, size_t frameSize);

/// The largest difference between corresponding samples; INT_MAX when the sizes differ.
int MaxDifference(ByteSpan actual, ByteSpan expected);
int MaxDifference(std::span<const int16_t> actual, std::span<const int16_t> expected);

/// The signal-to-noise ratio in dB where the two overlap, with `actual` late by `lag` elements (early if negative):
/// 200 when equal, 0 without overlap. Check the lengths separately.
double Snr(std::span<const int16_t> actual, std::span<const int16_t> expected, ptrdiff_t lag = 0);

/// The lag, in elements, of at most `maxFrames` interleaved frames either way, at which the two agree best around the
/// loudest stretch of `expected`; of lags that agree equally, the nearest.
ptrdiff_t BestLag(std::span<const int16_t> actual, std::span<const int16_t> expected, int channels, int maxFrames);

/// The frequency in Hz of a pure tone in one channel, from its zero crossings over the whole length, to a few percent;
/// 0 for silence.
double ToneFrequency(std::span<const int16_t> samples, int sampleRate);

/// The mean power in dB of one channel of interleaved samples between two frequencies, given as fractions of the
/// sampling rate, measured in Hann-windowed blocks of `blockSize` (a power of 2) that overlap by half.
double BandLevel(std::span<const int16_t> interleaved, int channels, int channel, double from, double to,
                 int blockSize = 2048);

/// The MD5 digest in hexadecimal, as the corpus manifest has it.
std::string Md5(ByteSpan bytes);

}  // namespace test
