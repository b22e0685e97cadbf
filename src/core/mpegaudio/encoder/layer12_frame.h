// A frame of layer I or II on its way from subband samples to bits.
#pragma once

#include <vector>

#include "core/mpegaudio/encoder/frame_encoder.h"
#include "core/mpegaudio/subband_coding.h"

namespace qre::mpegaudio {

struct SubbandChannel {
    const AllocationTable* table = nullptr;
    SubbandSamples samples{};
    std::array<float, kSubbands> smr{};  ///< signal-to-mask ratios in dB
    ChannelCoding coding{};
};

struct Layer12Frame {
    FrameHeader header;
    McConfiguration extension;
    int usedSubbands = 0;
    std::vector<SubbandChannel> channels;  ///< those of the base, then those of the extension
    SubbandChannel intensity;              ///< what the base channels share from the bound on
    std::array<float, kLfeSamples> lfe{};

    int Bound() const { return StereoBound(header, *channels[0].table); }
};

/// The index of the smallest scale factor above `peak`; 0 without one.
uint8_t ScaleFactorIndex(float peak);

/// Finds the scale factors of the first `parts` parts.
void ComputeScaleFactors(SubbandChannel& channel, int parts, int usedSubbands);

/// Merges scale factors that are close (ISO/IEC 11172-3, Table C.4).
void SelectScfsi(SubbandCoding& coding);

/// Makes the frame joint stereo where plain stereo cannot mask its noise, with the bound at which the noise of its
/// quantisation and of intensity coding together stands least above the masking thresholds.
void ChooseIntensityBound(Layer12Frame& frame);

/// Gives the frame's bits, step by step, to the subband whose noise is masked least.
void AllocateBits(Layer12Frame& frame);

/// Quantises and writes the frame, which fills `out`.
void WriteFrameLayer12(const Layer12Frame& frame, std::span<uint8_t> out);

}  // namespace qre::mpegaudio
