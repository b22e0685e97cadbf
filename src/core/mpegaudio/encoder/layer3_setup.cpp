/*
 * Derives from the bit rate, once for a stream, how much of the spectrum is coded, how closely the
 * noise follows the masking thresholds and what ratio each band should keep. The rate per channel
 * is first scaled to the reference sampling rate, so one set of tuning points serves other
 * sampling rates too. For each granule, only the band energies are measured here.
 */
#include "core/mpegaudio/encoder/layer3_setup.h"

#include <algorithm>
#include <cmath>

#include "core/mpegaudio/subband_coding.h"
#include "core/syntax/perceptual/spreading.h"
#include "primitives/audio/power_quantizer.h"

namespace qre::mpegaudio {
namespace {

constexpr double kReferenceRate = 44100;
// Per channel, as at the reference rate. Below the first, a granule's bits fall so far short of the masking
// thresholds that shaping the noise to them costs more in scale factors than it saves; above the second it pays.
constexpr float kKilobitsWithoutShaping = 12;
constexpr float kKilobitsWithFullShaping = 28;

// In Hz, at the reference rate.
double BandwidthFor(double channelKilobits) {
    struct Point {
        double kilobits;
        double hertz;
    };
    constexpr Point kPoints[] = {{0, 0},      {4, 2200},   {8, 3600},    {12, 4500},  {16, 5800},  {20, 7200},
                                 {24, 8200},  {28, 9300},  {32, 10300},  {40, 14000}, {48, 15700}, {56, 17500},
                                 {64, 19000}, {96, 19500}, {128, 20000}, {160, 20500}};
    // The first point is at 0 kbit/s, so a rate of 0 or more always has a point below it. 18
    // kbit/s lies halfway between 5800 and 7200 Hz and gives 6500. Past the last point the
    // bandwidth stays constant.
    const Point* above = std::ranges::upper_bound(kPoints, channelKilobits, {}, &Point::kilobits);
    const Point& below = above[-1];
    if (above == std::end(kPoints)) return below.hertz;
    return std::lerp(below.hertz, above->hertz,
                     (channelKilobits - below.kilobits) / (above->kilobits - below.kilobits));
}

// Shares `bits` evenly over the Bark scale; a band's share of them sets the ratio that it must keep.
std::vector<float> BandWeights(std::span<const uint16_t> boundaries, int lines, int windows, double sampleRate,
                               int bits) {
    // Counts the bands that start below `lines`, including one that is cut: boundaries 0, 4, 8, 12
    // with 10 lines give 3.
    const auto count = static_cast<size_t>(std::ranges::lower_bound(boundaries, lines) - boundaries.begin());
    const auto bark = [&](size_t band) {
        // A line of a short window is `windows` times as wide. At 44100 Hz, boundary 4 lies at
        // about 153 Hz in a long block and 459 Hz in a short one.
        return perceptual::Bark(sampleRate * boundaries[band] * windows / (2 * kGranuleLines));
    };
    // With a single band the Bark distance would be 0 and the division would fail.
    const double bitsPerBark = count > 1 ? bits * 0.8 / (windows * bark(count - 1)) : 0;
    std::vector<float> weights;
    for (size_t band = 0; band < count; ++band) {
        const double barks = band == 0 ? 0 : bark(band) - bark(band - 1);
        // Each bit per line halves the ratio: 24 bits over 12 lines give 0.25. The clamp keeps it
        // between about -25 and -2 dB, also where `bits` is negative and the power exceeds 1.
        const double weight = std::exp2(-bitsPerBark * barks / (boundaries[band + 1] - boundaries[band]));
        // One copy for each window, in the interleaved order of the short bands.
        weights.insert(weights.end(), windows, static_cast<float>(std::clamp(weight, 0.00316, 0.631)));
    }
    return weights;
}

}  // namespace

Layer3Setup::Layer3Setup(const EncoderSetup& setup) : EncoderSetup(setup), layout(setup.header) {
    const double rate = header.SampleRate();
    const uint32_t kilobits = header.BitRate() / 1000 / header.Channels();
    // 64 kbit/s at 22050 Hz count as 128, since each line has as many bits as there.
    channelKilobits = static_cast<float>(kilobits * kReferenceRate / rate);
    noiseShaping = std::clamp(
        (channelKilobits - kKilobitsWithoutShaping) / (kKilobitsWithFullShaping - kKilobitsWithoutShaping), 0.0F, 1.0F);
    // A fraction of the spectrum, applied to whatever the real sampling rate is. At 20 kbit/s it
    // is 14400 / 44100, which gives 11 subbands, 188 long lines and 62 short ones.
    const double share = std::min(1.0, 2 * BandwidthFor(channelKilobits) / kReferenceRate);
    subbands = static_cast<int>(std::ceil(share * kSubbands));
    longLines = static_cast<int>(share * kGranuleLines);
    shortLines = static_cast<int>(share * kGranuleLines / kShortWindows);

    const int bits = GranuleBits(header.bitRateIndex) / BaseChannels();
    bandWeights = {BandWeights(layout.Boundaries().longBands, longLines, 1, rate, bits - 50),
                   BandWeights(layout.Boundaries().shortBands, shortLines, kShortWindows, rate, bits - 100)};
}

int Layer3Setup::GranuleBits(uint32_t bitRateIndex) const {
    // A frame of 417 bytes with 36 fixed ones and two granules leaves 8 x 381 / 2 = 1524 bits.
    return 8 * (FrameBytesAt(header, bitRateIndex) - FixedBytes()) / GranuleCount(header);
}

int Layer3Setup::FixedBytes() const {
    return static_cast<int>(HeaderAndCrcBytes(header) + SideInfoBytes(header));
}

// The block type must be set and `bands` must have its final size, as both decide which lines are
// summed.
void GranuleWork::MeasureBands(const BandLayout& layout) {
    const auto& places = layout.Bands(info);
    for (size_t i = 0; i < bands.size(); ++i) {
        bands[i].SetEnergy(primitives::Energy(std::span(lines).subspan(places[i].start, places[i].width)));
    }
}

}  // namespace qre::mpegaudio
