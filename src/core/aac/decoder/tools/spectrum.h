// Noiseless coding, scale factors and inverse quantisation (ISO/IEC 14496-3, 4.6.1 to 4.6.3).
#pragma once

#include <cstdint>

#include "core/aac/decoder/ics_info.h"
#include "core/syntax/aac/codebooks.h"

namespace qre::aac {

struct CodedSpectrum {
    PerBand<uint8_t> codebooks{};
    /// By the band's codebook a scale factor, an intensity position or a noise energy.
    PerBand<int16_t> scaleFactors{};
    /// The coded bands, one after the other in the order of `IcsInfo::ForEachBand`.
    std::array<int16_t, kFrameLength> quantised{};

    bool HasLines(int slot) const { return codebooks[slot] != kZeroCodebook && codebooks[slot] <= kEscapeCodebook; }
    bool IsNoise(int slot) const { return codebooks[slot] == kNoiseCodebook; }
    bool IsIntensity(int slot) const { return codebooks[slot] >= kInvertedIntensityCodebook; }
};

/// Up to four additions to single lines, sent outside the Huffman code.
struct PulseData {
    struct Pulse {
        int line = 0;
        int amplitude = 0;
    };
    int count = 0;
    std::array<Pulse, 4> pulses{};
};

[[nodiscard]] bool DecodeSectionData(BitReader& bits, const IcsInfo& info, PerBand<uint8_t>& codebooks);

int DecodeScaleFactorDifference(BitReader& bits);

/// Scale factors start from `first`, noise energies from a value that follows from `globalGain`.
void DecodeScaleFactorData(BitReader& bits, const IcsInfo& info, const PerBand<uint8_t>& codebooks, int first,
                           int globalGain, PerBand<int16_t>& values);

[[nodiscard]] bool DecodePulseData(BitReader& bits, const BandTable& longBands, PulseData& data);
void ApplyPulseData(const PulseData& data, CodedSpectrum& coded);

/// False for an escape sequence beyond the largest value, 8191.
[[nodiscard]] bool DecodeSpectralData(BitReader& bits, const IcsInfo& info, CodedSpectrum& coded);

/// 2^(steps / 4), held within the range of a float.
float QuarterPowerOfTwo(int steps);

/// Noise and intensity bands come out as zeros.
void DequantizeSpectrum(const IcsInfo& info, const CodedSpectrum& coded, Frame& spectrum);

}  // namespace qre::aac
