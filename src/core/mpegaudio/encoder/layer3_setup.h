// The constants of a layer III stream that follow from its bit rate, and the record of a granule being coded.
#pragma once

#include "core/mpegaudio/encoder/frame_encoder.h"
#include "core/mpegaudio/layer3.h"
#include "core/syntax/perceptual/threshold_adjustment.h"

namespace qre::mpegaudio {

struct Layer3Setup : EncoderSetup {
    explicit Layer3Setup(const EncoderSetup& setup);

    /// The bits that a frame at `bitRateIndex` has for the main data of each granule.
    int GranuleBits(uint32_t bitRateIndex) const;
    /// The header, the CRC word and the side information.
    int FixedBytes() const;
    int LargestMainDataBegin() const { return header.LowSamplingRate() ? 255 : 511; }

    BandLayout layout;
    float channelKilobits = 0;  ///< as at 44.1 kHz
    /// How far the band steps follow the masking thresholds, from 0 (one step for every band) to 1.
    float noiseShaping = 1;
    // Within the bandwidth:
    int subbands = 0;
    int longLines = 0;
    int shortLines = 0;  ///< of one window
    /// For long and for short blocks, each band's largest ratio of noise to energy.
    std::array<std::vector<float>, 2> bandWeights;
};

/// One channel of one granule.
struct GranuleWork {
    Spectrum lines{};  ///< in the order of the stream
    GranuleInfo info;
    int attackWindow = -1;
    std::vector<perceptual::Band> bands;  ///< those within the bandwidth

    std::array<int16_t, kGranuleLines> values{};
    std::array<int, kMaxBands> scaleFactors{};
    int quadruples = 0;
    int scaleFactorBits = 0;

    /// Gives `bands` the energies of `lines`.
    void MeasureBands(const BandLayout& layout);
};

}  // namespace qre::mpegaudio
