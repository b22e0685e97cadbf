// The sequence layer of VC-1 (SMPTE 421M): the advanced profile's sequence header (6.1), the
// STRUCT_C that stands for it in the simple and main profiles (Annex J), and the RCV file header
// that carries STRUCT_C (Annex L).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "bitstream/bit_reader.h"
#include "core/base/status.h"
#include "core/base/stream_info.h"
#include "core/syntax/common/aspect_ratio.h"

namespace qre::vc1 {

/// The byte after 00 00 01 (Annex E).
inline constexpr uint8_t kEndOfSequenceCode = 0x0A;
inline constexpr uint8_t kSliceCode = 0x0B;
inline constexpr uint8_t kFieldCode = 0x0C;
inline constexpr uint8_t kFrameCode = 0x0D;
inline constexpr uint8_t kEntryPointCode = 0x0E;
inline constexpr uint8_t kSequenceHeaderCode = 0x0F;
inline constexpr uint8_t kSliceUserDataCode = 0x1B;
inline constexpr uint8_t kFieldUserDataCode = 0x1C;
inline constexpr uint8_t kFrameUserDataCode = 0x1D;

/// The fourth byte of an RCV file.
inline constexpr uint8_t kRcvSignature = 0xC5;
/// The widest and highest picture that is read or decoded. The advanced profile codes each side in 12 bits, at most
/// 8192 pixels; an RCV header has 32 bits for it, and the simple and main profiles no limit of their own.
inline constexpr uint32_t kLargestSide = 8192;
/// Each frame of an RCV file comes after a word with its size and one with its time.
inline constexpr size_t kRcvFrameHeaderBytes = 8;
/// The bits of the first word that give the size (Annex L: FRAMESIZE, 24 bits); of its top byte, the top bit marks a
/// key frame and the others are reserved.
inline constexpr uint32_t kRcvFrameSizeMask = 0x00FFFFFF;

/// By FRAMERATENR; FRAMERATEDR divides them by 1000 or 1001.
inline constexpr std::array<double, 8> kFrameRateNumerators = {0, 24000, 25000, 30000, 50000, 60000, 48000, 72000};

enum class Profile : uint8_t { Simple, Main, Reserved, Advanced };

/// The tools that STRUCT_C selects; the advanced profile sends them in its entry points.
struct CodingTools {
    bool loopFilter = false;
    bool fastUvMc = false;
    bool extendedMv = false;
    uint32_t dquant = 0;
    bool variableSizeTransform = false;
    bool overlap = false;
    uint32_t quantizer = 0;

    bool operator==(const CodingTools&) const = default;
};

struct SequenceHeader {
    Profile profile = Profile::Simple;
    uint32_t level = 0;
    uint32_t frameRateHint = 0;  ///< FRMRTQ_POSTPROC.
    uint32_t bitRateHint = 0;    ///< BITRTQ_POSTPROC.
    uint32_t width = 0;          ///< The largest coded size. STRUCT_C does not hold it.
    uint32_t height = 0;
    double frameRate = 0;  ///< Of the display extension or the RCV header; 0 when not stated.
    bool frameInterpolation = false;
    ColourDescription colour;  ///< What an encoder writes in the display extension; the range is not carried.

    // Simple and main profiles.
    CodingTools tools;
    bool multiResolution = false;
    bool syncMarker = false;
    bool rangeReduction = false;
    uint32_t maxBFrames = 0;

    // Advanced profile.
    bool postProcessing = false;
    bool pulldown = false;
    bool interlace = false;
    bool frameCounter = false;
    bool progressiveSegmentedFrame = false;
    AspectRatio sampleAspect{1, 1};
    uint32_t leakyBuckets = 0;

    /// The rates that the two post-processing hints stand for (6.1.4); 0 when they give none.
    double HintedFrameRate() const;
    uint32_t HintedKilobitRate() const;

    bool operator==(const SequenceHeader&) const = default;
};

/// Reads STRUCT_C, or an advanced sequence header from just after its start code, with emulation
/// prevention removed. Unsupported for the reserved profile, InvalidStream when it is cut short.
[[nodiscard]] Status ReadSequenceHeader(BitReader& bits, SequenceHeader& out);

/// Reads the header at the start of an RCV file, picture size and frame rate included, and gives
/// its `length`. STRUCT_C's PROFILE 2, the complex profile, is read as the main profile, as ffmpeg reads it.
/// InvalidStream when it does not fit `data`, or its STRUCT_C is too short for the sequence header; Unsupported for
/// the advanced profile, which an RCV file does not hold. Why, in `fault` if it is given.
[[nodiscard]] Status ReadRcvHeader(std::span<const uint8_t> data, SequenceHeader& out, size_t& length,
                                   std::string* fault = nullptr);

}  // namespace qre::vc1
