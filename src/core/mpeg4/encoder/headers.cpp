/*
 * Turns the encoder's parameters into a layer description and writes the stream's headers from it,
 * field by field. DescribeLayer comes first. The writers then take its result, so optional fields
 * and field lengths in each picture header match what the layer header announced. Start codes need
 * a byte boundary, which the stuffing at the end of a header provides. A picture header that
 * macroblock data follows ends without stuffing. The short header is a separate, simpler path that
 * needs only a source format and the picture's own fields.
 */
#include "core/mpeg4/encoder/headers.h"

#include <algorithm>
#include <cstdlib>

#include "core/mpeg4/common/tables.h"
#include "core/syntax/h263/source_format.h"

namespace qre::mpeg4 {
namespace {

constexpr uint8_t kVideoObjectStartCode = 0x00;
constexpr uint8_t kLayerStartCode = 0x20;
constexpr std::string_view kUserData = "DazudCodecs";

// video_object_type_indication.
constexpr uint32_t kSimpleObject = 1;
constexpr uint32_t kAdvancedSimpleObject = 17;

// Table G-1: profile_and_level_indication. Simple profile level 1; the Advanced Simple profile has levels 0 to 5 in
// the low four bits and level 3b at 7.
constexpr uint8_t kSimpleLevel1 = 0x01;
constexpr uint8_t kAdvancedSimpleLevel5 = 0xF5;

// 0xF0 to 0xF5 and 0xF7 pass; 0xF6 and everything from 0xF8 up do not.
constexpr bool IsAdvancedSimple(uint8_t indication) {
    return indication >> 4 == 0xF && (indication & 15) <= 7 && (indication & 15) != 6;
}

// What was asked for, unless it names a profile that cannot hold the layer's object; then the highest level of the
// Advanced Simple profile, which holds every picture size and rate that its lower levels do.
uint8_t ProfileAndLevelOf(const MPEG4CoreParams& params, const VideoObjectLayer& layer) {
    // A request of 0 becomes Simple profile level 1.
    const uint8_t asked = std::max(params.profile_and_level_indication, kSimpleLevel1);
    if (layer.objectType != kAdvancedSimpleObject) return asked;
    return IsAdvancedSimple(asked) ? asked : kAdvancedSimpleLevel5;
}

// Writes 0x000001 and then the code. It does not align by itself, so the caller must already be at
// a byte boundary.
void WriteStartCode(BitWriter& bits, uint8_t code) {
    bits.Write(0x100 | code, 32);
}

// A marker bit, and a field.
void WriteMarked(BitWriter& bits, uint32_t value, int length) {
    bits.WriteFlag(true);
    bits.Write(value, length);
}

// The identifier flag, the version and a priority of 1.
void WriteIdentifier(BitWriter& bits, uint32_t verid) {
    bits.WriteFlag(true);
    bits.Write(verid, 4);
    bits.Write(1, 3);
}

// The values come in zigzag order and are stored at their raster places. A short list is filled up
// with its last value: {8, 16} sets the first coefficient to 8 and the other 63 to 16. An empty
// list leaves the matrix as it was.
void LoadMatrix(const std::vector<uint8_t>& values, QuantMatrix& matrix) {
    for (size_t i = 0; !values.empty() && i < matrix.size(); ++i) {
        matrix[kZigzagScan[i]] = values[std::min(i, values.size() - 1)];
    }
}

void WriteMatrix(BitWriter& bits, const std::vector<uint8_t>& values) {
    bits.WriteFlag(!values.empty());
    for (const uint8_t value : values) bits.Write(value, 8);
    // A zero ends a short list, and the decoder repeats the last value as LoadMatrix does. A full
    // list of 64 needs no end mark.
    if (!values.empty() && values.size() < 64) bits.Write(0, 8);
}

// warping_mv_code().
void WriteWarpingComponent(BitWriter& bits, int value) {
    // The prefix tells how many bits the magnitude takes. 5 takes three: prefix 100, then 101.
    // Lengths from 6 up are a run of ones closed by a zero, so 6 is 1110.
    const auto length = static_cast<int>(std::bit_width(static_cast<unsigned>(std::abs(value))));
    if (length == 0) {
        bits.Write(0, 2);
    } else if (length < 6) {
        bits.Write(length + 1, 3);
    } else {
        bits.Write(~1U, length - 2);
    }
    // A negative value is sent as the complement of its magnitude, so its first bit is 0 and that
    // of a positive value is 1: -5 becomes 010 where 5 is 101.
    bits.Write(value < 0 ? value - 1 : value, length);
    bits.WriteFlag(true);
}

// brightness_change_factor: a prefix of up to four ones selects the range, then the code within it.
void WriteBrightnessChange(BitWriter& bits, int32_t factor) {
    const int32_t magnitude = std::abs(factor);
    // The limits are where each range ends: 16, 48, 112 and 624, with 5, 6, 7, 9 and 10 bits for
    // the code.
    const int ones = magnitude > 624 ? 4 : magnitude > 112 ? 3 : magnitude > 48 ? 2 : magnitude > 16 ? 1 : 0;
    bits.Write(ones == 4 ? 0xF : ((1U << ones) - 1) << 1, ones == 4 ? 4 : ones + 1);
    // The two long ranges count up from 625 and 113, so they take positive factors only.
    if (ones == 4) return bits.Write(static_cast<uint32_t>(factor - 625), 10);
    if (ones == 3) return bits.Write(static_cast<uint32_t>(factor - 113), 9);
    // In the short ranges negative factors fill the lower half of the codes and positive ones the
    // upper. With one leading one, -48 to -17 become 0 to 31, and 17 to 48 become 32 to 63.
    const int32_t half = 16 << ones;
    bits.Write(static_cast<uint32_t>(factor < 0 ? factor + 2 * half - 16 : factor + 15), 5 + ones);
}

void WriteAspectRatio(BitWriter& bits, AspectRatio ratio) {
    // A ratio with a zero term is written as square samples.
    if (ratio.x == 0 || ratio.y == 0) ratio = {1, 1};
    // Code 0 is passed over. A ratio that has no code of its own is spelled out after the extended
    // code.
    for (uint32_t code = 1; code <= kLastH263AspectCode; ++code) {
        if (kSampleAspectRatios[code] == ratio) return bits.Write(code, 4);
    }
    bits.Write(kExtendedAspectCode, 4);
    bits.Write(ratio.x, 8);
    bits.Write(ratio.y, 8);
}

void WriteSprite(BitWriter& bits, const SpriteParameters& sprite) {
    if (sprite.mode == SpriteMode::Static) {
        bits.Write(sprite.width, 13);
        WriteMarked(bits, sprite.height, 13);
        WriteMarked(bits, sprite.left, 13);
        WriteMarked(bits, sprite.top, 13);
        // WriteMarked puts its marker in front of the field, so the one that follows the last
        // coordinate is written here.
        bits.WriteFlag(true);
    }
    bits.Write(sprite.warpingPoints, 6);
    bits.Write(sprite.warpingAccuracy, 2);
    bits.WriteFlag(sprite.brightnessChange);
    if (sprite.mode == SpriteMode::Static) bits.WriteFlag(false);  // low_latency_sprite_enable
}

// The order and presence of the fields are fixed by the syntax, and a decoder has nothing else to
// find its place by. A field that depends on another must test the same layer value that was
// written for it.
void WriteVOLHeader(BitWriter& bits, const MPEG4CoreParams& params, const VideoObjectLayer& layer) {
    WriteStartCode(bits, kLayerStartCode);
    bits.WriteFlag(layer.randomAccessible);
    bits.Write(layer.objectType, 8);
    WriteIdentifier(bits, layer.verid);
    WriteAspectRatio(bits, layer.pixelAspect);
    bits.WriteFlag(true);  // vol_control_parameters
    bits.Write(1, 2);      // chroma_format: 4:2:0
    bits.WriteFlag(layer.lowDelay);
    bits.WriteFlag(false);  // vbv_parameters
    bits.Write(0, 2);       // video_object_layer_shape: rectangular
    WriteMarked(bits, layer.timeIncrementResolution, 16);
    WriteMarked(bits, layer.fixedTimeIncrement != 0 ? 1 : 0, 1);
    // Has the same length as the time increment in each VOP header, which the resolution written
    // above determines.
    if (layer.fixedTimeIncrement != 0) bits.Write(layer.fixedTimeIncrement, layer.timeIncrementBits);
    WriteMarked(bits, layer.width, 13);
    WriteMarked(bits, layer.height, 13);
    WriteMarked(bits, layer.interlaced ? 1 : 0, 1);
    bits.WriteFlag(layer.obmcDisable);
    // Version 1 has a single bit here, enough for no sprite or a static one. Global motion needs
    // two bits, which is why DescribeLayer raises the version for it.
    bits.Write(static_cast<uint32_t>(layer.sprite.mode), layer.verid == 1 ? 1 : 2);
    if (layer.sprite.mode != SpriteMode::None) WriteSprite(bits, layer.sprite);
    bits.WriteFlag(false);  // not_8_bit
    bits.WriteFlag(layer.mpegQuantiser);
    if (layer.mpegQuantiser) {
        WriteMatrix(bits, params.intraMatrix);
        WriteMatrix(bits, params.nonIntraMatrix);
    }
    // Version 1 has no such flag, so a layer with quarter samples must not carry that version.
    if (layer.verid != 1) bits.WriteFlag(layer.quarterSample);
    bits.WriteFlag(true);  // complexity_estimation_disable
    bits.WriteFlag(layer.resyncMarkerDisable);
    bits.WriteFlag(layer.dataPartitioned);
    if (layer.dataPartitioned) bits.WriteFlag(layer.reversibleVlc);
    if (layer.verid != 1) bits.Write(0, 2);  // newpred_enable, reduced_resolution_vop_enable
    bits.WriteFlag(false);                   // scalability
    WriteStuffing(bits);
}

}  // namespace

VideoObjectLayer DescribeLayer(const MPEG4CoreParams& params) {
    VideoObjectLayer layer;
    layer.objectType = kSimpleObject;
    layer.randomAccessible = params.intraPeriod == 1;
    layer.pixelAspect = {params.par_width, params.par_height};
    layer.lowDelay = params.bFrames == 0;
    layer.timeIncrementResolution = params.timeResolution;
    // Enough bits for 0 up to the resolution minus one: 25 ticks a second need 5 bits for 24. A
    // resolution of 1 would give none, but the field has at least one bit.
    layer.timeIncrementBits = std::max(static_cast<int>(std::bit_width(layer.timeIncrementResolution - 1)), 1);
    // A frame that lasts a second or longer does not fit the increment field, so the layer then
    // does not announce a fixed rate.
    layer.fixedTimeIncrement = params.frameTicks < params.timeResolution ? params.frameTicks : 0;
    layer.width = params.width;
    layer.height = params.height;
    // The short header has none of the tools below, so their fields keep their defaults.
    if (params.short_video_header != 0) return layer;

    layer.interlaced = params.interlaced != 0;
    layer.obmcDisable = params.obmc_disable != 0;
    layer.mpegQuantiser = params.quant_type != 0;
    LoadMatrix(params.intraMatrix, layer.intraMatrix);
    LoadMatrix(params.nonIntraMatrix, layer.nonIntraMatrix);
    layer.quarterSample = params.mvPrecision == 4;
    layer.sprite.mode = static_cast<SpriteMode>(params.sprite_enable);
    layer.sprite.warpingPoints = params.no_of_sprite_warping_points;
    layer.sprite.warpingAccuracy = params.sprite_warping_accuracy;
    if (layer.sprite.mode == SpriteMode::Static) {
        layer.sprite.width = params.sprite_width;
        layer.sprite.height = params.sprite_height;
        layer.sprite.left = params.sprite_left_coordinate;
        layer.sprite.top = params.sprite_top_coordinate;
        layer.sprite.brightnessChange = params.sprite_brightness_change != 0;
    }
    // These two tools need syntax that version 1 lacks; everything else stays at version 1.
    layer.verid = layer.quarterSample || layer.sprite.mode == SpriteMode::Gmc ? 2 : 1;
    layer.resyncMarkerDisable = params.resyncEnable == 0;
    layer.dataPartitioned = params.data_partitioned != 0;
    // Reversible codes exist only within data partitioning, so the request is dropped without it.
    layer.reversibleVlc = layer.dataPartitioned && params.reversible_vlc != 0;
    // Fields, B-VOPs, quarter samples, global motion and the MPEG quantiser are tools of Advanced Simple objects,
    // not of Simple ones.
    const bool advanced = layer.interlaced || params.bFrames > 0 || layer.quarterSample ||
                          layer.sprite.mode == SpriteMode::Gmc || layer.mpegQuantiser;
    // Set last, because it depends on the tools chosen above. ProfileAndLevelOf reads it to pick a
    // profile that can hold the object.
    if (advanced) layer.objectType = kAdvancedSimpleObject;
    return layer;
}

uint32_t SourceFormatOf(int width, int height) {
    // Starts at 1, because 0 is the answer for a size without a format.
    for (uint32_t format = 1; format < h263::kSourceFormatSizes.size(); ++format) {
        const h263::PictureSize size = h263::kSourceFormatSizes[format];
        if (static_cast<int>(size.width) == width && static_cast<int>(size.height) == height) return format;
    }
    return 0;
}

// 6.2.2: the source's colours and range, where it states them.
void WriteVideoSignalType(BitWriter& bits, const ColourDescription& colour) {
    constexpr uint32_t kUnspecifiedFormat = 5;
    const bool described = colour.Described();
    // Full range alone is enough to send the group; the colour codes are then flagged as absent.
    bits.WriteFlag(described || colour.fullRange);  // video_signal_type
    if (!described && !colour.fullRange) return;
    bits.Write(kUnspecifiedFormat, 3);
    bits.WriteFlag(colour.fullRange);  // video_range
    bits.WriteFlag(described);         // colour_description
    if (!described) return;
    for (const int code : {colour.colourPrimaries, colour.transferCharacteristics, colour.matrixCoefficients})
        bits.Write(static_cast<uint32_t>(code) & 0xFF, 8);
}

// A zero, then ones up to the byte boundary. At a boundary this still adds a whole byte, 0x7F,
// because the zero is not optional.
void WriteStuffing(BitWriter& bits) {
    bits.WriteFlag(false);
    bits.AlignToByte(true);
}

void WriteStreamHeaders(BitWriter& bits, const MPEG4CoreParams& params, const VideoObjectLayer& layer) {
    WriteStartCode(bits, kVisualObjectSequenceStartCode);
    bits.Write(ProfileAndLevelOf(params, layer), 8);
    WriteStartCode(bits, kVisualObjectStartCode);
    WriteIdentifier(bits, layer.verid);
    bits.Write(1, 4);  // visual_object_type: video
    WriteVideoSignalType(bits, params.colour);
    WriteStuffing(bits);
    WriteStartCode(bits, kVideoObjectStartCode);
    WriteVOLHeader(bits, params, layer);
    WriteStartCode(bits, kUserDataStartCode);
    // Whole bytes keep the stream aligned, so no stuffing is needed before the next start code.
    for (const char letter : kUserData) bits.Write(static_cast<uint8_t>(letter), 8);
}

void WriteGOVHeader(BitWriter& bits, int64_t seconds, bool closed) {
    WriteStartCode(bits, kGroupOfVopStartCode);
    // Splits the time into hours, minutes and seconds: 3725 seconds are 1, 2 and 5.
    bits.Write(static_cast<uint32_t>(seconds / 3600), 5);
    bits.Write(static_cast<uint32_t>(seconds / 60 % 60), 6);
    WriteMarked(bits, static_cast<uint32_t>(seconds % 60), 6);
    bits.WriteFlag(closed);
    bits.WriteFlag(false);  // broken_link
    WriteStuffing(bits);
}

void WriteVOPHeader(BitWriter& bits, const VideoObjectLayer& layer, const VopHeader& vop) {
    WriteStartCode(bits, kVopStartCode);
    bits.Write(static_cast<uint32_t>(vop.type), 2);
    // One set bit for each full second that has passed, closed by a zero: two seconds are 110.
    for (uint32_t second = 0; second < vop.moduloTimeBase; ++second) bits.WriteFlag(true);
    bits.WriteFlag(false);
    WriteMarked(bits, vop.timeIncrement, layer.timeIncrementBits);
    WriteMarked(bits, vop.coded ? 1 : 0, 1);
    // A picture that is not coded ends here, and the decoder repeats what it has.
    if (!vop.coded) return WriteStuffing(bits);

    const bool warpsSprite = vop.type == VopType::S && layer.sprite.mode == SpriteMode::Static;
    if (vop.type == VopType::P || (vop.type == VopType::S && !warpsSprite)) bits.WriteFlag(vop.roundingType);
    bits.Write(vop.intraDcVlcThreshold, 3);
    if (layer.interlaced) {
        bits.WriteFlag(vop.topFieldFirst);
        bits.WriteFlag(vop.alternateVerticalScan);
    }
    // The trajectory is written as it stands, so points after the first must already be
    // differences from the first, as EstimateGlobalMotion delivers them.
    for (uint32_t i = 0; vop.type == VopType::S && i < layer.sprite.warpingPoints; ++i) {
        WriteWarpingComponent(bits, vop.trajectory[i].du);
        WriteWarpingComponent(bits, vop.trajectory[i].dv);
    }
    if (warpsSprite) {
        if (layer.sprite.brightnessChange) WriteBrightnessChange(bits, vop.brightnessChangeFactor);
        // A static sprite's picture carries no macroblocks here, so it has no quantiser and is
        // closed at once.
        return WriteStuffing(bits);
    }
    bits.Write(vop.quant, 5);
    // Only pictures with motion vectors carry a range, and only B pictures have a second one for
    // the backward direction.
    if (vop.type != VopType::I) bits.Write(vop.fcodeForward, 3);
    if (vop.type == VopType::B) bits.Write(vop.fcodeBackward, 3);
}

void WriteShortHeaderPicture(BitWriter& bits, uint32_t sourceFormat, const VopHeader& vop) {
    bits.Write(kShortVideoStartMarker.bits, kShortVideoStartMarker.length);
    // Eight bits, whatever length the layer gives its time increments.
    bits.Write(vop.timeIncrement, 8);
    WriteMarked(bits, 0, 4);  // zero_bit and three indicators
    bits.Write(sourceFormat, 3);
    bits.WriteFlag(vop.type == VopType::P);
    bits.Write(0, 4);  // four_reserved_zero_bits
    bits.Write(vop.quant, 5);
    bits.Write(0, 2);  // zero_bit, pei
}

}  // namespace qre::mpeg4
