/*
 * Runs the element encoders one after another into a shared bit writer, closes the block with the
 * END identifier and collects the CRC ranges on the way. ContinueAdtsCrc reads those ranges, so it
 * must be given the block of the latest EncodeAACFrame call.
 */
#include "core/aac/encoder/frame_encoder.h"

#include "bitstream/crc.h"

namespace qre::aac::encoder {

FrameEncoder::FrameEncoder(StreamPlan plan) : tools_(std::move(plan)) {
    elements_.reserve(Plan().elements.size());
    for (const AACElementInfo& info : Plan().elements) elements_.emplace_back(tools_, info);
}

std::span<const uint8_t> FrameEncoder::EncodeAACFrame(const uint8_t* pcm, std::span<uint8_t> out) {
    const size_t maxSize = static_cast<size_t>(Plan().settings.channels) * kMaxBitsPerChannel / 8;
    BitWriter bits(out.first(std::min(out.size(), maxSize)));
    crcRanges_.clear();
    for (ElementEncoder& element : elements_) element.Encode(pcm, bits, crcRanges_);
    bits.Write(static_cast<uint32_t>(ElementType::END), kElementIdBits);
    return bits.Flush();
}

uint16_t FrameEncoder::ContinueAdtsCrc(uint16_t crc, std::span<const uint8_t> block) const {
    for (const AACCrcRange& range : crcRanges_) {
        BitReader bits(block);
        bits.Skip(range.start);
        // The inner call covers the block's own bits, and its result seeds the pass over the
        // padding.
        crc = CalcCrc16Bits(BitReader(), range.zeros, CalcCrc16Bits(bits, range.bits, crc));
    }
    return crc;
}

}  // namespace qre::aac::encoder
