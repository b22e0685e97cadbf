// The headers of MPEG-1 and MPEG-2 video above the slice layer (ISO/IEC 11172-2 and 13818-2).
//
// Every reader starts just after its start code, those of extensions after the identifier too. It
// returns NotEnoughData for a header that is cut short, and checks no value: which of them matter
// depends on the caller.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "bitstream/bit_reader.h"
#include "core/base/status.h"
#include "core/syntax/common/scan_order.h"

namespace qre::mpeg2 {

/// The byte after 00 00 01 (Table 6-1).
inline constexpr uint8_t kPictureStartCode = 0x00;
inline constexpr uint8_t kFirstSliceStartCode = 0x01;
inline constexpr uint8_t kLastSliceStartCode = 0xAF;
inline constexpr uint8_t kUserDataStartCode = 0xB2;
inline constexpr uint8_t kSequenceHeaderCode = 0xB3;
inline constexpr uint8_t kExtensionStartCode = 0xB5;
inline constexpr uint8_t kSequenceEndCode = 0xB7;
inline constexpr uint8_t kGroupStartCode = 0xB8;

/// extension_start_code_identifier (Table 6-2).
inline constexpr uint32_t kSequenceExtensionId = 1;
inline constexpr uint32_t kSequenceDisplayExtensionId = 2;
inline constexpr uint32_t kPictureCodingExtensionId = 8;

enum class PictureCodingType : uint8_t { Forbidden, I, P, B, D };
enum class PictureStructure : uint8_t { Reserved, TopField, BottomField, Frame };
enum class ChromaFormat : uint8_t { Reserved, Yuv420, Yuv422, Yuv444 };

/// 6.2.2.1.
struct SequenceHeader {
    uint32_t horizontalSize = 0;
    uint32_t verticalSize = 0;
    uint32_t aspectRatioInformation = 0;
    uint32_t frameRateCode = 0;
    uint32_t bitRateValue = 0;  ///< In units of 400 bit/s.
    bool markerBit = false;
    uint32_t vbvBufferSize = 0;
    bool constrainedParameters = false;
    std::optional<QuantMatrix> intraMatrix;
    std::optional<QuantMatrix> nonIntraMatrix;
};

/// 6.2.2.3.
struct SequenceExtension {
    uint32_t profile = 0;  ///< Without the escape bit.
    uint32_t level = 0;
    bool progressiveSequence = false;
    ChromaFormat chromaFormat = ChromaFormat::Reserved;
    uint32_t horizontalSizeExtension = 0;
    uint32_t verticalSizeExtension = 0;
    uint32_t bitRateExtension = 0;
    uint32_t vbvBufferSizeExtension = 0;
    bool lowDelay = false;
    uint32_t frameRateExtensionN = 0;
    uint32_t frameRateExtensionD = 0;
};

/// 6.2.2.4, as far as the colour description. Without one, the codes are 2: unspecified.
struct SequenceDisplayExtension {
    uint32_t videoFormat = 5;
    uint32_t colourPrimaries = 2;
    uint32_t transferCharacteristics = 2;
    uint32_t matrixCoefficients = 2;
};

/// A sequence header and, in MPEG-2, the extension that follows it and the display extension among those after it.
struct Sequence {
    SequenceHeader header;
    std::optional<SequenceExtension> extension;
    std::optional<SequenceDisplayExtension> display;

    /// The picture's size: the extension gives each side's two high bits (6.3.5).
    uint32_t Width() const {
        return header.horizontalSize | (extension ? extension->horizontalSizeExtension << 12 : 0);
    }
    uint32_t Height() const { return header.verticalSize | (extension ? extension->verticalSizeExtension << 12 : 0); }

    /// The bit rate in bit/s, 0 when it is not known. 6.3.3 counts it in units of 400 bit/s, the extension giving
    /// its 12 high bits; a bit_rate_value of 0x3FFFF without them marks a variable rate (ISO/IEC 11172-2, 2.4.3.2),
    /// and writers put it in MPEG-2 too when the rate has no ceiling. A value of 0 is forbidden.
    uint64_t BitRate() const {
        constexpr uint32_t kVariable = 0x3FFFF;
        constexpr uint64_t kUnit = 400;
        const uint64_t high = extension ? extension->bitRateExtension : 0;
        if (high == 0 && header.bitRateValue == kVariable) return 0;
        return (high << 18 | header.bitRateValue) * kUnit;
    }
};

/// 6.2.2.6 and 6.3.8: what a group's B pictures coded after its first I picture may refer to.
struct GroupHeader {
    uint32_t timeCode = 0;
    /// Those B pictures refer to nothing before the I picture.
    bool closedGop = false;
    /// The picture before it that they refer to is not the one that they were coded from.
    bool brokenLink = false;
};

/// 6.2.3. The arrays hold the forward value, then the backward one.
struct PictureHeader {
    uint32_t temporalReference = 0;
    PictureCodingType codingType = PictureCodingType::Forbidden;
    uint32_t vbvDelay = 0;
    std::array<bool, 2> fullPelVector{};
    std::array<uint32_t, 2> fCode{};
};

/// 6.2.3.1. The defaults are what an MPEG-1 picture implies.
struct PictureCodingExtension {
    std::array<std::array<uint32_t, 2>, 2> fCode{};  ///< By direction, then by component.
    uint32_t intraDcPrecision = 0;
    PictureStructure structure = PictureStructure::Frame;
    bool topFieldFirst = false;
    bool framePredFrameDct = true;
    bool concealmentMotionVectors = false;
    bool qScaleType = false;
    bool intraVlcFormat = false;
    bool alternateScan = false;
    bool repeatFirstField = false;
    bool progressiveFrame = true;
};

/// 64 weights, sent in zigzag order.
QuantMatrix ReadQuantMatrix(BitReader& bits);

/// 6.3.3 and 6.3.11: whether the quantiser matrices that the header loads hold no 0, which no intact one holds.
bool HasValidMatrices(const SequenceHeader& header);

[[nodiscard]] Status ReadSequenceHeader(BitReader& bits, SequenceHeader& out);
[[nodiscard]] Status ReadSequenceExtension(BitReader& bits, SequenceExtension& out);
[[nodiscard]] Status ReadGroupHeader(BitReader& bits, GroupHeader& out);
[[nodiscard]] Status ReadPictureHeader(BitReader& bits, PictureHeader& out);
[[nodiscard]] Status ReadPictureCodingExtension(BitReader& bits, PictureCodingExtension& out);

/// Reads the sequence header whose start code opens `data`, and the extension behind it if any.
[[nodiscard]] Status ReadSequence(std::span<const uint8_t> data, Sequence& out);

/// Frames per second (Table 6-4); 0 for a forbidden or reserved code.
double FrameRateOf(uint32_t frameRateCode);

}  // namespace qre::mpeg2
