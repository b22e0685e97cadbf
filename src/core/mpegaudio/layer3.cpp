/*
 * Supplies the tables and small transforms of layer III: scale factor formats, band layouts, MDCT
 * matrices, alias butterflies and the mid/side rotation. Forward and inverse MDCT come from one
 * basis, and the butterflies of both directions from one set of coefficients, so a change to
 * either affects coding and decoding together. The matrices and butterflies are computed on first
 * use and only read after that.
 */
#include "core/mpegaudio/layer3.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qre::mpegaudio {
namespace {

using std::numbers::pi;

constexpr int kFirstMixedShortBand = 3;

// Long bands come first, then the short ones from `firstShortBand` on. The windows of a short band
// lie one after another, so it starts at three times its boundary: one from 4 to 8 gives starts
// 12, 16 and 20, each 4 wide.
std::vector<Band> MakeBands(const BandBoundaries& boundaries, int longBands, size_t firstShortBand) {
    std::vector<Band> bands;
    for (int band = 0; band < longBands; ++band) {
        const int start = boundaries.longBands[band];
        bands.push_back({start, boundaries.longBands[band + 1] - start, Band::kLong, start});
    }
    for (size_t band = firstShortBand; band + 1 < boundaries.shortBands.size(); ++band) {
        const int first = boundaries.shortBands[band];
        const int width = boundaries.shortBands[band + 1] - first;
        for (int window = 0; window < kShortWindows; ++window) {
            bands.push_back({kShortWindows * first + window * width, width, window, first});
        }
    }
    return bands;
}

// ISO/IEC 11172-3, 2.4.3.4.10.3.
double LongWindow(BlockType type, int sample) {
    if (type == BlockType::Stop) return LongWindow(BlockType::Start, 35 - sample);
    if (type == BlockType::Normal || sample < 18) return std::sin(pi / 36 * (sample + 0.5));
    if (sample < 24) return 1;
    return sample < 30 ? std::sin(pi / 12 * (sample - 18 + 0.5)) : 0;
}

double MdctBasis(int lines, int sample, int line) {
    return std::cos(pi / (4 * lines) * (2 * sample + 1 + lines) * (2 * line + 1));
}

double WindowedBasis(BlockType type, int sample, int line) {
    if (type != BlockType::Short) return LongWindow(type, sample) * MdctBasis(18, sample, line);
    const int inWindow = sample - 6 - 6 * (line % kShortWindows);
    if (inWindow < 0 || inWindow >= 12) return 0;
    return std::sin(pi / 12 * (inWindow + 0.5)) * MdctBasis(6, inWindow, line / kShortWindows);
}

MdctMatrices MakeMdct(BlockType type) {
    // Both are 2 / lines, for transforms of 6 and 18 lines.
    const double forwardScale = type == BlockType::Short ? 1.0 / 3 : 1.0 / 9;
    MdctMatrices matrices{};
    for (int sample = 0; sample < MdctMatrices::kSamples; ++sample) {
        for (int line = 0; line < kGranuleSlots; ++line) {
            const double basis = WindowedBasis(type, sample, line);
            matrices.inverse[sample * kGranuleSlots + line] = static_cast<float>(basis);
            matrices.forward[line * MdctMatrices::kSamples + sample] = static_cast<float>(basis * forwardScale);
        }
    }
    return matrices;
}

struct AliasButterflies {
    std::array<float, kAliasCoefficients.size()> cs{};
    std::array<float, kAliasCoefficients.size()> ca{};

    explicit AliasButterflies(double sign) {
        for (size_t i = 0; i < cs.size(); ++i) {
            // Dividing by the norm makes the squares of `cs` and `ca` add up to 1. Each butterfly
            // is then a rotation, which the opposite sign undoes.
            const double norm = std::hypot(1.0, kAliasCoefficients[i]);
            cs[i] = static_cast<float>(1 / norm);
            ca[i] = static_cast<float>(sign * kAliasCoefficients[i] / norm);
        }
    }
};

}  // namespace

ScaleFactorFormat ScaleFactorFormatOf(const GranuleInfo& info, bool lowSamplingRate, bool intensityRight) {
    if (!lowSamplingRate) {
        constexpr std::array<int, 4> kCounts[3] = {{6, 5, 5, 5}, {9, 9, 9, 9}, {8, 9, 9, 9}};
        const auto [low, high] = kScaleFactorLengths[info.scalefacCompress];
        return {kCounts[info.BlockKind()], {low, low, high, high}};
    }

    int digits = intensityRight ? info.scalefacCompress / 2 : info.scalefacCompress;
    // Ranges 0 to 2 serve ordinary channels, 3 to 5 the right one of intensity stereo. The walk
    // down has no other bound, so the first range of each group must have base 0.
    const LsfRange* range = &kLsfRanges[intensityRight ? 5 : 2];
    while (digits < range->base) --range;
    digits -= range->base;

    ScaleFactorFormat format{.counts = range->counts[info.BlockKind()], .preflag = range->preflag};
    // The four widths are packed as digits of mixed radix, the last run lowest. With radices 5, 4
    // and 4, the number 100 unpacks to widths 1, 1, 1 and 0.
    for (int run = 3; run > 0; --run) {
        format.bits[run] = digits % range->radices[run - 1];
        digits /= range->radices[run - 1];
    }
    format.bits[0] = digits;
    return format;
}

// The sampling rate must be one that `kBandBoundaries` lists, as the search result is dereferenced
// at once. `boundaries_` has to stay declared before `bands_`, which is built from it.
BandLayout::BandLayout(const FrameHeader& header)
    : boundaries_(std::ranges::find(kBandBoundaries, header.SampleRate(), &BandBoundaries::sampleRate)),
      bands_{MakeBands(*boundaries_, kLongBands, boundaries_->shortBands.size()), MakeBands(*boundaries_, 0, 0),
             MakeBands(*boundaries_, header.LowSamplingRate() ? 6 : 8, kFirstMixedShortBand)} {}

std::array<int, 3> BandLayout::RegionEnds(const GranuleInfo& info) const {
    const int end = std::min(2 * info.bigValues, kGranuleLines);
    const auto boundary = [&](int band) {
        // The counts can point past the last band: 15 and 7 give 15 + 7 + 2 = 24, which is held to
        // 22. No region passes the end of the big values.
        return std::min<int>(boundaries_->longBands[std::min(band, kLongBands)], end);
    };
    if (info.IsShort()) return {std::min(kShortWindows * boundaries_->shortBands[3], end), end, end};
    if (info.blockType != BlockType::Normal) return {boundary(8), end, end};
    return {boundary(info.region0Count + 1), boundary(info.region0Count + info.region1Count + 2), end};
}

size_t SideInfoBytes(const FrameHeader& header) {
    if (header.LowSamplingRate()) return header.Channels() == 1 ? 9 : 17;
    return header.Channels() == 1 ? 17 : 32;
}

const MdctMatrices& MdctOf(BlockType type) {
    // The order must match the enumerators of BlockType, which index the array.
    static const std::array matrices = {MakeMdct(BlockType::Normal), MakeMdct(BlockType::Start),
                                        MakeMdct(BlockType::Short), MakeMdct(BlockType::Stop)};
    return matrices[static_cast<size_t>(type)];
}

void ReduceAliases(Spectrum& lines, int boundaries, AliasDirection direction) {
    static const AliasButterflies decoding(1);
    static const AliasButterflies encoding(-1);
    const auto [cs, ca] = direction == AliasDirection::Decode ? decoding : encoding;
    // `boundaries` may be at most 31, since a 32nd would read past the last line; 0 changes
    // nothing.
    for (size_t boundary = kGranuleSlots; boundaries > 0; --boundaries, boundary += kGranuleSlots) {
        for (size_t i = 0; i < cs.size(); ++i) {
            const float below = lines[boundary - 1 - i];
            const float above = lines[boundary + i];
            lines[boundary - 1 - i] = below * cs[i] - above * ca[i];
            lines[boundary + i] = above * cs[i] + below * ca[i];
        }
    }
}

void InvertFrequencies(float* subbands) {
    for (int slot = 1; slot < kGranuleSlots; slot += 2) {
        // Undoes itself when applied twice, so the same call serves both directions.
        for (int subband = 1; subband < kSubbands; subband += 2) subbands[slot * kSubbands + subband] *= -1;
    }
}

void RotateMidSide(Spectrum& first, Spectrum& second, int start, int end) {
    constexpr float kGain = std::numbers::sqrt2_v<float> / 2;
    for (int line = start; line < end; ++line) {
        // Kept aside because the side line still needs the old `first`. The gain makes the
        // rotation its own inverse: 1 and 1 become 1.414 and 0, then 1 and 1 again.
        const float sum = first[line] + second[line];
        second[line] = (first[line] - second[line]) * kGain;
        first[line] = sum * kGain;
    }
}

}  // namespace qre::mpegaudio
