// Turns frames of PCM into raw data blocks (ISO/IEC 14496-3, 4.4.2.1).
#pragma once

#include "core/aac/encoder/element_encoder.h"

namespace qre::aac::encoder {

/// A decoder's output lags the input by two frames.
class FrameEncoder {
public:
    explicit FrameEncoder(StreamPlan plan);
    FrameEncoder(const FrameEncoder&) = delete;
    FrameEncoder& operator=(const FrameEncoder&) = delete;

    const StreamPlan& Plan() const { return tools_.plan; }

    /// Codes a frame of interleaved 16-bit samples, at any alignment, and returns the block, which begins `out`. It is
    /// empty if it would not fit there, or into a decoder's buffer.
    std::span<const uint8_t> EncodeAACFrame(const uint8_t* pcm, std::span<uint8_t> out);

    /// Continues `crc` over the protected parts of `block`, the last one coded.
    uint16_t ContinueAdtsCrc(uint16_t crc, std::span<const uint8_t> block) const;

private:
    StreamTools tools_;
    std::vector<ElementEncoder> elements_;
    std::vector<AACCrcRange> crcRanges_;
};

}  // namespace qre::aac::encoder
