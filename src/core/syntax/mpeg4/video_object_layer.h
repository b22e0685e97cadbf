// The visual object and video object layer headers of MPEG-4 Visual (ISO/IEC 14496-2, 6.2.2, 6.2.3).
//
// Every reader starts just after its start code. It returns InvalidStream for damaged or truncated
// syntax, and Unsupported for a tool that the library does not decode.
#pragma once

#include <array>
#include <cstdint>

#include "bitstream/bit_reader.h"
#include "core/base/status.h"
#include "core/syntax/common/aspect_ratio.h"
#include "core/syntax/mpeg4/default_matrices.h"

namespace qre::mpeg4 {

/// The byte after 00 00 01 (Table 6-3).
inline constexpr uint8_t kVisualObjectSequenceStartCode = 0xB0;
inline constexpr uint8_t kUserDataStartCode = 0xB2;
inline constexpr uint8_t kGroupOfVopStartCode = 0xB3;
inline constexpr uint8_t kVisualObjectStartCode = 0xB5;
inline constexpr uint8_t kVopStartCode = 0xB6;

constexpr bool IsLayerStartCode(uint8_t code) {
    return (code & 0xF0) == 0x20;
}

enum class VopType : uint8_t { I, P, B, S };

/// Whether a marker_bit of 0 fails a layer header. A marker only guards against the emulation of start codes, so a
/// header that lacks one can still be read where the rest of it parses whole, up to the stuffing that ends it.
enum class Markers : uint8_t { Required, Tolerated };
enum class SpriteMode : uint8_t { None, Static, Gmc, Reserved };

struct VisualObject {
    uint32_t verid = 1;
    uint32_t videoFormat = 5;
    bool fullRange = false;
    uint32_t colourPrimaries = 1;
    uint32_t transferCharacteristics = 1;
    uint32_t matrixCoefficients = 1;
};

/// The first half of a layer header, up to `interlaced`: what a container needs to know.
struct LayerFormat {
    bool randomAccessible = false;
    uint32_t objectType = 0;
    uint32_t verid = 1;
    AspectRatio pixelAspect;  ///< 0:0 for a reserved code.
    bool hasControlParameters = false;
    bool lowDelay = false;
    uint32_t bitRate = 0;  ///< In units of 400 bit/s; 0 without VBV parameters.
    uint32_t vbvBufferSize = 0;
    uint32_t vbvOccupancy = 0;
    bool rectangular = true;
    uint32_t timeIncrementResolution = 0;
    int timeIncrementBits = 1;
    uint32_t fixedTimeIncrement = 0;  ///< 0 when the VOP rate is not fixed.
    uint32_t width = 0;
    uint32_t height = 0;
    bool interlaced = false;
    bool markerMissing = false;  ///< Some marker_bit was 0: read so only where markers are tolerated.
};

struct SpriteParameters {
    SpriteMode mode = SpriteMode::None;
    uint32_t width = 0;  ///< The size and position are sent for static sprites only.
    uint32_t height = 0;
    int32_t left = 0;
    int32_t top = 0;
    uint32_t warpingPoints = 0;
    uint32_t warpingAccuracy = 0;
    bool brightnessChange = false;
};

struct VideoObjectLayer : LayerFormat {
    bool obmcDisable = true;
    SpriteParameters sprite;
    bool mpegQuantiser = false;  ///< quant_type.
    QuantMatrix intraMatrix = kDefaultIntraMatrix;
    QuantMatrix nonIntraMatrix = kDefaultNonIntraMatrix;
    bool quarterSample = false;
    /// The length of read_vop_complexity_estimation_header(), by vop_coding_type.
    std::array<uint32_t, 4> complexityBits{};
    bool resyncMarkerDisable = true;
    bool dataPartitioned = false;
    bool reversibleVlc = false;
    bool newpredEnable = false;
};

[[nodiscard]] Status ReadVisualObject(BitReader& bits, VisualObject& out);

/// Reads the first half of a layer header only.
[[nodiscard]] Status ReadLayerFormat(BitReader& bits, const VisualObject& object, LayerFormat& out);

/// Reads a whole layer header. Whatever it does not send takes its default; after a failure `out`
/// holds what came before the failing element. Where markers are tolerated, the header must end in the stuffing of
/// next_start_code() (5.2.4), followed by nothing but zero bytes before the end of `bits` or the next start code.
[[nodiscard]] Status ReadVideoObjectLayer(BitReader& bits, const VisualObject& object, VideoObjectLayer& out,
                                          Markers markers = Markers::Required);

}  // namespace qre::mpeg4
