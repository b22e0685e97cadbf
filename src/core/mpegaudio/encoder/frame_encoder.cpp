/*
 * Supplies the steps around a frame's coding: filtering PCM into subbands, writing 48 bits of
 * header and CRC room, and storing the CRC, which must wait until the protected bits are in the
 * frame.
 */
#include "core/mpegaudio/encoder/frame_encoder.h"

#include <algorithm>

#include "core/mpegaudio/subband_coding.h"

namespace qre::mpegaudio {

void AnalyzeBandLimited(AnalysisFilter& filter, const float* pcm, int slots, int upsampleShift, float* subbands) {
    filter.Analyze(pcm, slots, subbands);
    for (int slot = 0; slot < slots; ++slot, subbands += kSubbands) {
        // With a shift of 1 the input fills only the lower half, so subbands 16 to 31 of each slot
        // are zeroed.
        std::fill(subbands + (kSubbands >> upsampleShift), subbands + kSubbands, 0.0F);
    }
}

void WriteHeader(const FrameHeader& header, BitWriter& bits) {
    bits.Write(0x7FF, 11);
    bits.Write(static_cast<uint32_t>(header.version), 2);
    // Layers are coded in reverse: layer 1 becomes 3 and layer 2 becomes 2.
    bits.Write(4 - header.layer, 2);
    bits.WriteFlag(false);  // protection_bit
    bits.Write(header.bitRateIndex, 4);
    bits.Write(header.sampleRateIndex, 2);
    bits.Write(0, 2);  // padding_bit, private_bit
    bits.Write(static_cast<uint32_t>(header.mode), 2);
    bits.Write(header.modeExtension, 2);
    bits.Write(0, 4);   // copyright, original/copy, emphasis
    bits.Write(0, 16);  // crc_check
}

void StoreFrameCrc(std::span<uint8_t> frame, uint64_t protectedBits) {
    StoreBigEndian(&frame[kHeaderBytes], FrameCrc(frame, protectedBits));
}

int FrameBytesAt(FrameHeader header, uint32_t bitRateIndex) {
    header.bitRateIndex = bitRateIndex;
    return static_cast<int>(header.FrameBytes());
}

}  // namespace qre::mpegaudio
