/*
 * Parses sequence parameter sets and their extensions, and says why a parsed set cannot be
 * decoded. ParseSps reads strictly in stream order, because the profile, the chroma format and
 * frame_mbs_only_flag decide which later fields exist and how they scale. The reader gathers
 * faults along the way, and they are checked before the VUI and again after it, so damage in the
 * VUI marks a set but does not lose it. DecodingFault applies the decoder's narrower limits
 * afterwards, to a set that has already parsed.
 */
#include "core/syntax/h264/sps.h"

#include <algorithm>
#include <string>

namespace qre::h264 {
namespace {

constexpr int kMaxMacroblocksEachWay = 4096;
constexpr int kMaxBitDepth = 14;
constexpr int kHighestLevel = 62;
// Narrower than the parsing limit above: a set 2000 macroblocks wide parses, but DecodingFault
// turns it down.
constexpr int kMaxDecodedMacroblocksEachWay = 1024;

HrdParameters ReadHrd(SyntaxReader& reader) {
    HrdParameters hrd;
    // The number of schedules is sent less one, so there are 1 to 32.
    hrd.schedules.resize(reader.Ue(31) + 1);
    const int bitRateShift = 6 + reader.Bits(4);
    const int cpbSizeShift = 4 + reader.Bits(4);
    for (auto& schedule : hrd.schedules) {
        // Widened to 64 bits before adding and shifting, as a 32-bit value can be shifted by up to
        // 6 + 15 = 21 places. A coded 15624 with scale 0 gives 15625 * 64 = 1000000 bits per
        // second.
        schedule.bitRate = (uint64_t{reader.Ue()} + 1) << bitRateShift;
        schedule.cpbSize = (uint64_t{reader.Ue()} + 1) << cpbSizeShift;
        schedule.cbr_flag = reader.Flag();
    }
    // The three delay lengths are sent less one, but time_offset_length is not, so it alone can be
    // 0. ReadPicStruct needs the middle two exact to find its field.
    hrd.initial_cpb_removal_delay_length = reader.Bits(5) + 1;
    hrd.cpb_removal_delay_length = reader.Bits(5) + 1;
    hrd.dpb_output_delay_length = reader.Bits(5) + 1;
    hrd.time_offset_length = reader.Bits(5);
    return hrd;
}

void ReadAspectRatio(SyntaxReader& reader, VuiParameters& vui) {
    constexpr int kExtendedSar = 255;
    const int idc = reader.Bits(8);
    if (idc == kExtendedSar) {
        vui.sar_width = reader.Bits(16);
        // An index past the table sets neither value.
        vui.sar_height = reader.Bits(16);
    } else if (idc < std::ssize(kSampleAspectRatios)) {
        vui.sar_width = kSampleAspectRatios[idc].width;
        vui.sar_height = kSampleAspectRatios[idc].height;
    }
}

void ReadVideoSignalType(SyntaxReader& reader, VuiParameters& vui) {
    vui.video_format = reader.Bits(3);
    vui.video_full_range_flag = reader.Flag();
    // The colour description is optional within the signal type; without it the three codes keep
    // their initial values.
    if (!reader.Flag()) return;
    vui.colour_primaries = reader.Bits(8);
    vui.transfer_characteristics = reader.Bits(8);
    vui.matrix_coefficients = reader.Bits(8);
}

// The first five fields are read only to reach the two that are kept.
void ReadBitstreamRestriction(SyntaxReader& reader, VuiParameters& vui) {
    reader.Flag();  // motion_vectors_over_pic_boundaries_flag
    reader.Ue();    // max_bytes_per_pic_denom
    reader.Ue();    // max_bits_per_mb_denom
    reader.Ue();    // log2_max_mv_length_horizontal
    reader.Ue();    // log2_max_mv_length_vertical
    vui.num_reorder_frames = reader.Ue(UINT8_MAX);
    vui.max_dec_frame_buffering = reader.Ue(INT8_MAX);
}

VuiParameters ReadVui(SyntaxReader& reader) {
    VuiParameters vui;
    if (reader.Flag()) ReadAspectRatio(reader, vui);
    // The inner flag is sent only when the outer one is set; its value is dropped, but its bit
    // must be passed.
    if (reader.Flag()) reader.Flag();  // overscan_appropriate_flag
    if (reader.Flag()) ReadVideoSignalType(reader, vui);
    if (reader.Flag()) {
        reader.Ue();  // chroma_sample_loc_type_top_field
        reader.Ue();  // chroma_sample_loc_type_bottom_field
    }
    if (reader.Flag()) {
        vui.num_units_in_tick = reader.Bits32();
        vui.time_scale = reader.Bits32();
        vui.fixed_frame_rate_flag = reader.Flag();
        // A zero in either number gives no usable frame rate, so the timing then counts as absent
        // although its bits were read.
        vui.timing_info_present_flag = vui.num_units_in_tick != 0 && vui.time_scale != 0;
    }
    if (reader.Flag()) vui.nalHrd = ReadHrd(reader);
    if (reader.Flag()) vui.vclHrd = ReadHrd(reader);
    // Sent once for both HRDs, and only if at least one of them came.
    if (vui.Hrd() != nullptr) vui.low_delay_hrd_flag = reader.Flag();
    vui.pic_struct_present_flag = reader.Flag();
    vui.bitstream_restriction_flag = reader.Flag();
    if (vui.bitstream_restriction_flag) ReadBitstreamRestriction(reader, vui);
    return vui;
}

bool SendsSampleFormat(int profile) {
    // The High profiles, then the scalable and multiview ones.
    constexpr int kProfiles[] = {44, 100, 110, 122, 144, 244, 83, 86, 118, 128, 134, 135, 138, 139};
    return std::ranges::find(kProfiles, profile) != std::end(kProfiles);
}

void ReadSampleFormat(SyntaxReader& reader, H264SeqParamSet& sps) {
    sps.chroma_format_idc = static_cast<ChromaFormat>(reader.Field("chroma_format_idc").Ue(kChroma444));
    if (sps.chroma_format_idc == kChroma444) {
        sps.separate_colour_plane_flag = reader.Field("separate_colour_plane_flag").Flag();
    }
    sps.bit_depth_luma = 8 + reader.Field("bit_depth_luma_minus8").Ue(kMaxBitDepth - 8);
    sps.bit_depth_chroma = 8 + reader.Field("bit_depth_chroma_minus8").Ue(kMaxBitDepth - 8);
    // The chroma depth is sent even for monochrome, so it is read above and then replaced by that
    // of luma.
    if (sps.chroma_format_idc == kMonochrome) sps.bit_depth_chroma = sps.bit_depth_luma;
    sps.qpprime_y_zero_transform_bypass_flag = reader.Field("qpprime_y_zero_transform_bypass_flag").Flag();
    // Only 4:4:4 has 8x8 lists for Cb and Cr, which makes 6 + 6 lists and not 6 + 2. With a wrong
    // count, list flags and later fields would be taken for one another.
    const bool chromaHas8x8Lists = sps.chroma_format_idc == kChroma444 && sps.profile_idc != kProfileHigh444;
    if (reader.Field("seq_scaling_matrix_present_flag").Flag()) {
        sps.scalingMatrix = ReadScalingMatrix(reader, chromaHas8x8Lists ? 12 : 8);
    }
}

// Type 0 needs only the width of the counter that slices send, type 1 a cycle of expected offsets,
// and type 2 nothing more.
void ReadPictureOrder(SyntaxReader& reader, H264SeqParamSet& sps) {
    sps.pic_order_cnt_type = reader.Field("pic_order_cnt_type").Ue(2);
    if (sps.pic_order_cnt_type == 0) {
        sps.log2_max_pic_order_cnt_lsb = 4 + reader.Field("log2_max_pic_order_cnt_lsb_minus4").Ue(12);
    }
    if (sps.pic_order_cnt_type != 1) return;
    sps.delta_pic_order_always_zero_flag = reader.Field("delta_pic_order_always_zero_flag").Flag();
    sps.offset_for_non_ref_pic = reader.Field("offset_for_non_ref_pic").Se();
    sps.offset_for_top_to_bottom_field = reader.Field("offset_for_top_to_bottom_field").Se();
    sps.offset_for_ref_frame.resize(reader.Field("num_ref_frames_in_pic_order_cnt_cycle").Ue(255));
    for (int32_t& offset : sps.offset_for_ref_frame) offset = reader.Field("offset_for_ref_frame").Se();
}

// Offsets are sent in units that keep chroma and both fields whole. For 4:2:0 the vertical unit is
// 2 in a stream of frames only and 4 otherwise, so cutting 1088 rows to 1080 takes an offset of 4
// or of 2. The chroma format, frame_mbs_only_flag and the picture size must be read before this.
void ReadCropping(SyntaxReader& reader, H264SeqParamSet& sps) {
    constexpr int kMaxOffset = kMacroblockSize * kMaxMacroblocksEachWay;
    const int unitX = sps.chroma_format_idc == kChroma420 || sps.chroma_format_idc == kChroma422 ? 2 : 1;
    const int unitY = (sps.chroma_format_idc == kChroma420 ? 2 : 1) * (sps.frame_mbs_only_flag ? 1 : 2);
    sps.crop.left = unitX * reader.Field("frame_crop_left_offset").Ue(kMaxOffset);
    sps.crop.right = unitX * reader.Field("frame_crop_right_offset").Ue(kMaxOffset);
    sps.crop.top = unitY * reader.Field("frame_crop_top_offset").Ue(kMaxOffset);
    sps.crop.bottom = unitY * reader.Field("frame_crop_bottom_offset").Ue(kMaxOffset);
    // Each offset may be in range while the sum of two sides still covers the picture.
    reader.Field("a frame cropping that leaves no picture").Require(sps.Width() > 0 && sps.Height() > 0);
}

}  // namespace

SampleAspectRatio H264SeqParamSet::SampleAspect() const {
    // A ratio with a zero in it is no ratio, and square samples are assumed.
    if (vui.sar_width == 0 || vui.sar_height == 0) return {1, 1};
    return {vui.sar_width, vui.sar_height};
}

std::optional<H264SeqParamSet> ParseSps(NalUnit unit, ParameterSetFault* fault) {
    const std::vector<uint8_t> rbsp = unit.Rbsp();
    BitReader bits(rbsp);
    SyntaxReader reader(bits);
    H264SeqParamSet sps;
    sps.profile_idc = reader.Field("profile_idc").Bits(8);
    sps.constraint_set_flags = reader.Field("constraint_set_flags").Bits(8);
    sps.level_idc = reader.Field("level_idc").Bits(8);
    sps.seq_parameter_set_id = reader.Field("seq_parameter_set_id").Ue(kMaxSpsCount - 1);
    // Noted here because a later fault also makes the reader invalid; the fault report gives the
    // id only if the id itself was read well.
    const bool idRead = reader.Valid();
    if (SendsSampleFormat(sps.profile_idc)) ReadSampleFormat(reader, sps);
    sps.log2_max_frame_num = 4 + reader.Field("log2_max_frame_num_minus4").Ue(12);
    ReadPictureOrder(reader, sps);
    sps.num_ref_frames = reader.Field("max_num_ref_frames").Ue(kMaxReferenceFrames);
    sps.gaps_in_frame_num_value_allowed_flag = reader.Field("gaps_in_frame_num_value_allowed_flag").Flag();
    sps.pic_width_in_mbs = 1 + reader.Field("pic_width_in_mbs_minus1").Ue(kMaxMacroblocksEachWay - 1);
    sps.pic_height_in_map_units = 1 + reader.Field("pic_height_in_map_units_minus1").Ue(kMaxMacroblocksEachWay - 1);
    sps.frame_mbs_only_flag = reader.Field("frame_mbs_only_flag").Flag();
    // The height in map units doubles when fields are allowed: 4096 units pass the limit above but
    // would make 8192 macroblocks.
    reader.Field("a frame height of more than 4096 macroblocks")
        .Require(sps.FrameHeightInMbs() <= kMaxMacroblocksEachWay);
    if (!sps.frame_mbs_only_flag)
        sps.mb_adaptive_frame_field_flag = reader.Field("mb_adaptive_frame_field_flag").Flag();
    // Set for every stream that allows fields, whatever was sent. The flag stands on the left so
    // that its bit is read in either case.
    sps.direct_8x8_inference_flag = reader.Field("direct_8x8_inference_flag").Flag() || !sps.frame_mbs_only_flag;
    if (reader.Field("frame_cropping_flag").Flag()) ReadCropping(reader, sps);
    sps.vui_parameters_present_flag = reader.Field("vui_parameters_present_flag").Flag();
    // All fields that decoding rests on are read by now, so a fault up to here loses the set.
    if (!reader.Valid()) {
        if (fault) *fault = {*reader.Fault(), idRead ? std::optional(sps.seq_parameter_set_id) : std::nullopt};
        return std::nullopt;
    }

    if (sps.vui_parameters_present_flag) sps.vui = ReadVui(reader);
    // The set was valid before the VUI, so a fault now can only come from there.
    sps.vuiDamaged = !reader.Valid();
    return sps;
}

std::optional<H264SeqParamSetExtension> ParseSpsExtension(NalUnit unit) {
    constexpr int kUnspecifiedFormat = 3;
    const std::vector<uint8_t> rbsp = unit.Rbsp();
    BitReader bits(rbsp);
    SyntaxReader reader(bits);
    H264SeqParamSetExtension extension;
    extension.seq_parameter_set_id = reader.Ue(kMaxSpsCount - 1);
    extension.aux_format_idc = reader.Ue(kUnspecifiedFormat);
    // Turned into 0 before the test below, so that such a set counts as having no auxiliary
    // pictures and the rest is left unread.
    if (extension.aux_format_idc == kUnspecifiedFormat) extension.aux_format_idc = 0;
    if (extension.aux_format_idc != 0) {
        extension.bit_depth_aux = 8 + reader.Ue(4);
        extension.alpha_incr_flag = reader.Flag();
        // The alpha values take one bit more than the samples: 9 bits for a depth of 8.
        extension.alpha_opaque_value = reader.Bits(extension.bit_depth_aux + 1);
        extension.alpha_transparent_value = reader.Bits(extension.bit_depth_aux + 1);
    }
    if (!reader.Valid()) return std::nullopt;
    return extension;
}

// Gives the first fault found as a sentence for the user, or an empty string if the set can be
// decoded.
std::string DecodingFault(const H264SeqParamSet& sps) {
    const std::string name = "Sequence parameter set " + std::to_string(sps.seq_parameter_set_id);
    // Streams often exceed the frame size of their own level, so only that of the largest level is held against them.
    const bool sizeFits = sps.FrameSizeInMbs() <= kLevelLimits.back().maxFrameMacroblocks &&
                          std::max(sps.pic_width_in_mbs, sps.FrameHeightInMbs()) <= kMaxDecodedMacroblocksEachWay;
    if (!sizeFits) {
        return name + " codes pictures of " + std::to_string(sps.pic_width_in_mbs) + "x" +
               std::to_string(sps.FrameHeightInMbs()) + " macroblocks, more than level 6.2 holds (Table A-1).";
    }
    // Both tests are needed, as a level in the table could still lie above the highest one
    // decoded.
    if (FindLevel(sps.level_idc) == nullptr || sps.level_idc > kHighestLevel) {
        return name + " has level_idc " + std::to_string(sps.level_idc) + ", which names no level (Table A-1).";
    }
    // Without bitstream_restriction_flag the buffer size was not sent and cannot be held against
    // the set. With it, 4 reference frames and a buffer of 3 are a contradiction.
    if (sps.vui.bitstream_restriction_flag && sps.vui.max_dec_frame_buffering < sps.num_ref_frames) {
        return name + " has max_num_ref_frames " + std::to_string(sps.num_ref_frames) +
               ", more than its max_dec_frame_buffering of " + std::to_string(sps.vui.max_dec_frame_buffering) +
               " (E.2.1).";
    }
    if (sps.vuiDamaged) return name + " has VUI parameters that are cut short or out of range (E.1.1).";
    if (sps.separate_colour_plane_flag) return name + " sets separate_colour_plane_flag, which is not decoded.";
    return {};
}

}  // namespace qre::h264
