// SSR gain control: a signal goes through the standard's encoder (ISO/IEC 14496-3, 4.B.2.3) and must come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/aac/decoder/tools/pqf_prototype.h"
#include "decoding.h"
#include "stream_writer.h"
#include "support/compare.h"

namespace qre::aac {
namespace {

using enum WindowSequence;
using Signal = std::vector<double>;

constexpr int kBands = 4;
constexpr int kLength = 256;
constexpr int kShort = 32;
// The flat part on either side of a short slope within a long window: (256 - 32) / 2.
constexpr int kFlat = 112;
constexpr int kPqfDelay = 95;

// The gain over a stretch of a band: `first` until sample 8, `second` from sample 16 to 24, then 1.
struct Curve {
    int length;
    int first = 0;  // Powers of two.
    int second = 0;

    // The exponent moves in straight lines between the levels. With `first` 1 and `second` -1,
    // sample 12 lies halfway along the first ramp and has an exponent of 0; from sample 32 on just
    // `later` is left.
    void Apply(double later, double* samples) const {
        for (int n = 0; n < length; ++n) {
            const auto ramp = [&](int from) { return std::clamp((n - from) / 8.0, 0.0, 1.0); };
            samples[n] *= later * std::exp2(first + (second - first) * ramp(8) - second * ramp(24));
        }
    }
};

Signal AnalyseBand(const Pcm& input, int band) {
    Signal signal(kLength);  // The frame before the first.
    for (int t = 0; t < std::ssize(input); t += kBands) {
        double sum = 0;
        for (int n = 0; n < kPqfTaps && n <= t; ++n) {
            sum += input[t - n] * kPqfPrototype[std::min(n, kPqfTaps - 1 - n)] *
                   std::cos((2 * band + 1) * (2 * n + 5) * std::numbers::pi / 16);
        }
        signal.push_back(sum / 4);
    }
    return signal;
}

double WindowAt(WindowSequence sequence, int n) {
    // The falling half of a start window is the rising half of a stop window read backwards.
    if (sequence == LongStart) return n < kLength ? WindowAt(OnlyLong, n) : WindowAt(LongStop, 2 * kLength - 1 - n);
    if (sequence == LongStop && n < kLength)
        return n < kFlat ? 0 : n < kFlat + kShort ? WindowAt(EightShort, n - kFlat) : 1;
    return std::sin(std::numbers::pi * (n + 0.5) / (sequence == EightShort ? 2 * kShort : 2 * kLength));
}

// Applies `curves`, which end at `end`, to a block, and quantises its MDCT.
void Transform(Signal block, std::span<const Curve> curves, int end, WindowSequence sequence, bool mirrored,
               int* lines) {
    // Goes backwards because a gain holds for whatever precedes it: the first level of each curve
    // also scales the curves before it, so `later` collects these levels.
    double later = 1;
    for (size_t i = curves.size(); i-- > 0;) {
        end -= curves[i].length;
        curves[i].Apply(later, &block[end]);
        later *= std::exp2(curves[i].first);
    }
    const int size = static_cast<int>(block.size() / 2);
    std::vector<float> windowed;
    for (int n = 0; n < 2 * size; ++n) windowed.push_back(static_cast<float>(block[n] * WindowAt(sequence, n)));
    std::vector<float> spectrum(size);
    primitives::Mdct(size, 2).Forward(windowed.data(), spectrum.data());
    for (int k = 0; k < size; ++k) {
        // Quantised for a scale factor of 120, a step of 2^((120 - 100) / 4) = 32. Odd bands come
        // out of the filter bank with their spectrum reversed, hence `mirrored`.
        lines[mirrored ? size - 1 - k : k] =
            std::lround(std::copysign(std::pow(std::abs(spectrum[k]) / 32, 0.75), spectrum[k]));
    }
}

void WriteCurves(BitWriter& bits, const std::array<std::vector<Curve>, kBands>& curves) {
    bits.Write(kBands - 1, 2);
    for (int band = 1; band < kBands; ++band) {
        // The first curve belongs to the block before and was sent there.
        for (const Curve& curve : std::span(curves[band]).subspan(1)) {
            const int locationBits = curve.length == kLength ? 5 : curve.length == kFlat ? 4 : 2;
            bits.Write(2, 3);
            // Levels are sent with 4 added, and locations in units of 8 samples: 1 and 3 are
            // samples 8 and 24, where the ramps begin.
            bits.Write((curve.first + 4) << locationBits | 1, 4 + locationBits);
            bits.Write((curve.second + 4) << locationBits | 3, 4 + locationBits);
        }
    }
}

TEST(AacSsr, UndoesGainChangesInEveryWindowSequence) {
    const std::vector<int> lengths[] = {{kLength}, {kFlat, kShort}, std::vector(8, kShort), {kFlat, kLength}};
    const WindowSequence sequences[] = {OnlyLong,   OnlyLong, OnlyLong, LongStart, EightShort,
                                        EightShort, LongStop, OnlyLong, OnlyLong,  OnlyLong};
    // This frame sends no gain data, so `reach` is 0 there and its new curves stay flat.
    constexpr int kFrameWithoutData = 8;
    std::mt19937 random;
    Pcm input(std::size(sequences) * kFrameLength);
    for (int16_t& sample : input) sample = static_cast<int16_t>(Draw(random, -3000, 3000));
    std::array<Signal, kBands> bands;
    std::array<std::vector<Curve>, kBands> curves;
    for (int band = 0; band < kBands; ++band) {
        bands[band] = AnalyseBand(input, band);
        curves[band] = {{kLength}};
    }

    Track track{Config(ObjectType::SSR, 4, 1)};
    for (int frame = 0; frame < std::ssize(sequences); ++frame) {
        const WindowSequence sequence = sequences[frame];
        const bool isShort = sequence == EightShort;
        TestChannel channel{.sequence = sequence, .groups = {isShort ? 8 : 1}, .bands = isShort ? 14 : 49, .gain = 120};
        for (int band = 0; band < kBands; ++band) {
            const int reach = band > 0 && frame != kFrameWithoutData ? 1 : 0;
            curves[band] = {curves[band].back()};
            for (const int length : lengths[static_cast<int>(sequence)]) {
                curves[band].push_back({length, Draw(random, -reach, reach), Draw(random, -reach, reach)});
            }
            // The signals begin with a frame of silence, so each block spans the frame before and
            // the current one.
            const auto start = bands[band].begin() + frame * kLength;
            // Short window w starts at 112 + 32w and overlaps its neighbour, so it needs curves w
            // and w + 1.
            for (int window = 0; isShort && window < kShortWindows; ++window) {
                const auto first = start + kFlat + window * kShort;
                Transform({first, first + 2 * kShort}, std::span(curves[band]).subspan(window, 2), 2 * kShort, sequence,
                          band % 2 != 0, &channel.lines[(window * kBands + band) * kShort]);
            }
            if (isShort) continue;
            // A start sequence has curves of 256, 112 and 32 samples, which end at 400 = 512 -
            // 112; the window is zero beyond. A stop sequence has 32, 112 and 256, which end at
            // 512 and leave out the first 112 samples, where its window is zero.
            Transform({start, start + 2 * kLength}, curves[band], 2 * kLength - (sequence == LongStart ? kFlat : 0),
                      sequence, band % 2 != 0, &channel.lines[band * kLength]);
        }
        // Captured by reference, which works because the block is written before the next frame
        // changes `curves`.
        if (frame != kFrameWithoutData) channel.gainControl = [&](BitWriter& bits) { WriteCurves(bits, curves); };
        track.units.push_back(Block([&](BitWriter& bits) { WriteSingle(bits, channel); }));
    }

    const Decoded decoded = DecodeTrack(track);
    ASSERT_EQ(decoded.failure, Status::Ok);
    ASSERT_EQ(decoded.Samples().size(), input.size());
    EXPECT_GT(test::Snr(decoded.Samples(), input, kFrameLength + kPqfDelay), 40);
}

}  // namespace
}  // namespace qre::aac
