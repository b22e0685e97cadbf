// Layer III from the frame to the subband samples: side information, bit reservoir and hybrid filter bank.
#pragma once

#include <span>
#include <vector>

#include "core/mpegaudio/decoder/layer3_granule.h"

namespace qre::mpegaudio {

class Layer3Decoder {
public:
    enum class Result {
        Decoded,
        Damaged,
        MissingMainData,  ///< it lies in frames that were not seen
    };

    explicit Layer3Decoder(const FrameHeader& header) : layout_(header) {}

    /// Whether `header` has the sampling rate that the decoder was made for.
    bool Serves(const FrameHeader& header) const { return header.SampleRate() == layout_.Boundaries().sampleRate; }

    /// `payload` is the frame after its header and CRC word. Fills one element of `out` for each channel.
    Result Decode(const FrameHeader& header, std::span<const uint8_t> payload, std::span<SubbandSamples> out);

private:
    void HybridSynthesis(GranuleChannel& channel, Spectrum& overlap, float* subbands) const;

    const primitives::SubbandKernels* kernels_ = &primitives::Subbands();
    BandLayout layout_;
    std::vector<uint8_t> reservoir_;
    std::array<GranuleChannel, 2> channels_{};
    std::array<Spectrum, 2> overlaps_{};
};

}  // namespace qre::mpegaudio
