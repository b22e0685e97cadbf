// H.264 7.3.2.1 and Annex E: the sequence parameter set and its extension. Fields bear the standard's names; where the
// name lacks the "_minus1" or the like of the syntax element, the offset has been added.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/stream_info.h"
#include "core/syntax/h264/nal_unit.h"
#include "core/syntax/h264/scaling_lists.h"
#include "core/syntax/h264/tables.h"

namespace qre::h264 {

inline constexpr int kMaxSpsCount = 32;
inline constexpr int kMaxReferenceFrames = 16;
inline constexpr int kMacroblockSize = 16;

inline constexpr int kProfileCavlc444 = 44;
inline constexpr int kProfileBaseline = 66;
inline constexpr int kProfileMain = 77;
inline constexpr int kProfileExtended = 88;
inline constexpr int kProfileHigh = 100;
inline constexpr int kProfileHigh10 = 110;
inline constexpr int kProfileHigh422 = 122;
inline constexpr int kProfileHigh444 = 144;  ///< Of the 2005 edition, and since withdrawn.
inline constexpr int kProfileHigh444Predictive = 244;

/// The values of chroma_format_idc.
enum ChromaFormat : uint8_t { kMonochrome, kChroma420, kChroma422, kChroma444 };

/// E.1.2.
struct HrdParameters {
    struct Schedule {
        uint64_t bitRate = 0;  ///< In bits a second.
        uint64_t cpbSize = 0;  ///< In bits.
        bool cbr_flag = false;

        bool operator==(const Schedule&) const = default;
    };
    std::vector<Schedule> schedules;  ///< Never empty.
    int initial_cpb_removal_delay_length = 0;
    int cpb_removal_delay_length = 0;
    int dpb_output_delay_length = 0;
    int time_offset_length = 0;

    bool operator==(const HrdParameters&) const = default;
};

/// E.1.1. The initial values are those of a stream without it.
struct VuiParameters {
    int sar_width = 0;  ///< From Table E-1 or as sent; 0 if unspecified.
    int sar_height = 0;
    int video_format = 5;
    bool video_full_range_flag = false;
    int colour_primaries = 2;
    int transfer_characteristics = 2;
    int matrix_coefficients = 2;
    bool timing_info_present_flag = false;  ///< Also false when either of the next two is 0.
    uint32_t num_units_in_tick = 0;
    uint32_t time_scale = 0;
    bool fixed_frame_rate_flag = false;
    std::optional<HrdParameters> nalHrd;
    std::optional<HrdParameters> vclHrd;
    bool low_delay_hrd_flag = false;
    bool pic_struct_present_flag = false;
    bool bitstream_restriction_flag = false;
    int num_reorder_frames = 0;
    int max_dec_frame_buffering = 0;

    /// E.2.1: the colour description and range; unspecified without one.
    ColourDescription Colour() const {
        return {colour_primaries, transfer_characteristics, matrix_coefficients, video_full_range_flag};
    }
    /// The VCL parameters, else those of the NAL, else null.
    const HrdParameters* Hrd() const { return vclHrd ? &*vclHrd : nalHrd ? &*nalHrd : nullptr; }
    /// Frames a second; 0 without timing information.
    double FrameRate() const { return timing_info_present_flag ? 0.5 * time_scale / num_units_in_tick : 0; }
    bool operator==(const VuiParameters&) const = default;
};

/// Luma samples to cut from each side of a frame.
struct CropMargins {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;

    bool operator==(const CropMargins&) const = default;
};

struct H264SeqParamSet {
    int profile_idc = 0;
    int constraint_set_flags = 0;  ///< The whole byte: constraint_set0_flag is 0x80.
    int level_idc = 0;
    int seq_parameter_set_id = 0;
    ChromaFormat chroma_format_idc = kChroma420;
    bool separate_colour_plane_flag = false;
    int bit_depth_luma = 8;
    int bit_depth_chroma = 8;  ///< That of luma in a monochrome stream.
    bool qpprime_y_zero_transform_bypass_flag = false;
    std::optional<ScalingMatrix> scalingMatrix;
    int log2_max_frame_num = 4;
    int pic_order_cnt_type = 0;
    int log2_max_pic_order_cnt_lsb = 4;
    bool delta_pic_order_always_zero_flag = false;
    int32_t offset_for_non_ref_pic = 0;
    int32_t offset_for_top_to_bottom_field = 0;
    std::vector<int32_t> offset_for_ref_frame;
    int num_ref_frames = 0;
    bool gaps_in_frame_num_value_allowed_flag = false;
    int pic_width_in_mbs = 0;
    int pic_height_in_map_units = 0;
    bool frame_mbs_only_flag = true;
    bool mb_adaptive_frame_field_flag = false;
    bool direct_8x8_inference_flag = false;
    CropMargins crop;  ///< Leaves at least one sample each way.
    bool vui_parameters_present_flag = false;
    VuiParameters vui;
    bool vuiDamaged = false;  ///< The VUI is cut short or out of range; all before it can be trusted.

    int FrameHeightInMbs() const { return pic_height_in_map_units * (frame_mbs_only_flag ? 1 : 2); }
    int FrameSizeInMbs() const { return pic_width_in_mbs * FrameHeightInMbs(); }
    int PicSizeInMapUnits() const { return pic_width_in_mbs * pic_height_in_map_units; }
    int MaxFrameNum() const { return 1 << log2_max_frame_num; }
    /// The size after cropping.
    int Width() const { return kMacroblockSize * pic_width_in_mbs - crop.left - crop.right; }
    int Height() const { return kMacroblockSize * FrameHeightInMbs() - crop.top - crop.bottom; }
    /// 1:1 if the stream does not say.
    SampleAspectRatio SampleAspect() const;
    bool operator==(const H264SeqParamSet&) const = default;
};

/// 7.3.2.1.2: the format of the auxiliary pictures.
struct H264SeqParamSetExtension {
    int seq_parameter_set_id = 0;
    int aux_format_idc = 0;  ///< 0 for none; the unspecified format 3 is given as 0 too.
    int bit_depth_aux = 8;
    bool alpha_incr_flag = false;
    int alpha_opaque_value = 0;
    int alpha_transparent_value = 0;
};

/// Nothing if the set is cut short before its VUI or a value is outside its range; then `fault`, if given, says where.
/// Any profile and level is accepted, and frames of up to 65,536 samples each way.
std::optional<H264SeqParamSet> ParseSps(NalUnit unit, ParameterSetFault* fault = nullptr);

/// Empty for a set that parses and can be decoded; else what makes a decoder refuse it, in English: a frame larger than
/// level 6.2 holds, a level_idc that names no level, a VUI that is damaged or that gives a decoded picture buffer
/// smaller than the reference frames, separate colour planes.
std::string DecodingFault(const H264SeqParamSet& sps);

std::optional<H264SeqParamSetExtension> ParseSpsExtension(NalUnit unit);

}  // namespace qre::h264
