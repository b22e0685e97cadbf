// The syntax of a raw_data_block (ISO/IEC 14496-3, 4.4.2). Reading one touches nothing that outlives the frame, so a
// block that proves damaged or incomplete leaves no trace in the decoder.
#pragma once

#include <optional>
#include <span>

#include "core/aac/decoder/channel_stream.h"
#include "core/aac/decoder/coupling.h"
#include "core/aac/decoder/tools/stereo.h"
#include "core/aac/sbr/payload.h"
#include "core/syntax/aac/program_config.h"

namespace qre::aac {

inline constexpr int kMaxChannels = 10;
inline constexpr int kMaxCouplingElements = 2;

/// What identifies an element from frame to frame.
struct ElementKey {
    ElementType type = ElementType::SCE;
    int tag = 0;
    int repetition = 0;  ///< earlier elements of the same type and tag in its frame

    int ChannelCount() const { return type == ElementType::CPE ? 2 : 1; }
    bool operator==(const ElementKey&) const = default;
};

/// A single channel, a channel pair or a low-frequency channel.
struct ChannelElement {
    ElementKey key;
    StereoMask mask;
    std::array<ChannelStream, 2> streams;
    std::optional<sbr::Payload> sbr;  ///< points into the block's bytes
};

struct RawDataBlock {
    int elementCount = 0;
    std::array<ChannelElement, kMaxChannels> elements;
    int couplingCount = 0;
    std::array<CouplingElement, kMaxCouplingElements> couplings;
    std::optional<ProgramConfig> program;
    const char* fault = nullptr;  ///< What a block that does not parse gets wrong.

    std::span<const ChannelElement> Elements() const { return std::span(elements).first(elementCount); }
    std::span<const CouplingElement> Couplings() const { return std::span(couplings).first(couplingCount); }
};

struct BlockOptions {
    bool readExtensions = true;  ///< false passes over fill elements, and so over SBR
    uint16_t* crc = nullptr;     ///< when set, is continued over the bits that ADTS protects
};

/// Reads up to the end of the block's last byte. False for a damaged block, and when the reader overruns.
[[nodiscard]] bool DecodeRawDataBlock(BitReader& bits, const StreamFormat& format, const BlockOptions& options,
                                      RawDataBlock& block);

}  // namespace qre::aac
