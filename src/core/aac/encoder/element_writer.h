// Writes the elements of a raw_data_block (ISO/IEC 14496-3, 4.4.2). Pulses, TNS and gain control are never sent.
#pragma once

#include <vector>

#include "bitstream/bit_writer.h"
#include "core/aac/encoder/channel_stream.h"

namespace qre::aac::encoder {

/// The width of id_syn_ele.
inline constexpr int kElementIdBits = 3;
/// What one fill element can carry.
inline constexpr size_t kMaxFillBytes = 269;

/// A stretch of the block that the ADTS CRC covers (1.A.3.2.3).
struct AACCrcRange {
    uint64_t start = 0;  ///< bit position
    int bits = 0;
    int zeros = 0;  ///< the bits that are missing to the stretch's full length
};

/// Writes the element with its id_syn_ele, and appends one range for each channel.
void EncodeChannelElement(BitWriter& bits, const AACChannelPair& element, std::vector<AACCrcRange>& crcRanges);

/// All that `EncodeChannelElement` writes but sections, scale factors and spectral data.
int CountSideInfoBits(const AACChannelPair& element);

void EncodeScaleFactorData(BitWriter& bits, const AACChannelStream& stream);

/// Writes the element with its id_syn_ele. `payload` has at most `kMaxFillBytes`.
void EncodeFillElement(BitWriter& bits, std::span<const uint8_t> payload);

}  // namespace qre::aac::encoder
