// NAL units (H.264 7.3.1, Annex B), parameter sets (7.3.2, E.1) and slice headers (7.3.3), as this encoder uses them:
// one slice group, no explicit weights, no list modification, and marking by the sliding window.
#pragma once

#include <span>
#include <vector>

#include "bitstream/bit_writer.h"
#include "core/syntax/h264/slice_header.h"

namespace qre::h264::enc {

/// Collects the NAL units of one access unit in the byte stream format.
class AccessUnitWriter {
public:
    /// Appends to `stream`, which must outlive it.
    explicit AccessUnitWriter(std::vector<uint8_t>& stream) : stream_(stream) {}

    /// `rbsp` includes its trailing bits.
    void PutNALUnit(NalType type, bool isReference, std::span<const uint8_t> rbsp);

private:
    std::vector<uint8_t>& stream_;
    bool isFirstUnit_ = true;
};

void PutTrailingBits(BitWriter& bits);

// These leave the trailing bits to the caller.
void PutAccessUnitDelimiter(BitWriter& bits, SliceType type);
void PutSPS(BitWriter& bits, const H264SeqParamSet& sps);
void PutSPSExtension(BitWriter& bits, const H264SeqParamSetExtension& extension);
void PutPPS(BitWriter& bits, const H264PicParamSet& pps, const H264SeqParamSet& sps);
void PutSliceHeader(BitWriter& bits, const H264SliceHeader& header, const H264PicParamSet& pps,
                    const H264SeqParamSet& sps);

}  // namespace qre::h264::enc
