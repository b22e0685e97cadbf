#include "core/h264enc/control/parameter_sets.h"

#include <bit>
#include <cmath>

#include "core/h264enc/control/check_params.h"

namespace qre::h264::enc {
namespace {

constexpr int kConstraintSet1Flag = 0x40;
constexpr int kConstraintSet3Flag = 0x10;
constexpr int kNeutralQp = 26;

int Log2MaxPicOrderCntLsb(const H264EncoderParams& params) {
    const int bFrames = params.num_b_frames;
    const unsigned span = bFrames * (params.treat_b_frames_as_reference == 2 ? 2 : 1) + params.num_ref_frames;
    int log2 = std::max(4, static_cast<int>(std::bit_width(span)) + 2);

    // 8.2.1.1: no picture may lie more than half the range from the reference picture coded before it. The longest
    // steps lead to a P frame: from the last one, or from the middle of an earlier run of B frames.
    int frames = (bFrames + 1) * (bFrames > 0 ? params.num_backward_refs : 1);
    if (bFrames > 0 && params.treat_b_frames_as_reference != 0) frames += bFrames + 1 - (bFrames + 1) / 2;
    while (2 * frames > 1 << (log2 - 1)) ++log2;
    return log2;
}

void FrameRateToTiming(double rate, VuiParameters& vui) {
    for (const uint32_t ntscRate : {24000, 30000, 60000}) {
        if (std::abs(rate - ntscRate / 1001.0) >= 0.001) continue;
        vui.num_units_in_tick = 1001;
        vui.time_scale = 2 * ntscRate;
        return;
    }
    // Whole frames a second, or whole seconds a frame.
    vui.num_units_in_tick = rate < 0.5 ? static_cast<uint32_t>(std::lround(1 / rate)) : 1;
    vui.time_scale = rate < 0.5 ? 2 : 2 * static_cast<uint32_t>(std::lround(rate));
}

VuiParameters MakeVui(const H264EncoderParams& params) {
    VuiParameters vui;
    const bool hasAspect = params.info.aspectRatioX != 0 && params.info.aspectRatioY != 0;
    vui.sar_width = hasAspect ? params.info.aspectRatioX & 0xFFFF : 1;
    vui.sar_height = hasAspect ? params.info.aspectRatioY & 0xFFFF : 1;
    // E.2.1: the source's colours and range, which the samples keep; nothing where the source says nothing.
    const ColourDescription& colour = params.info.colour;
    vui.video_full_range_flag = colour.fullRange;
    if (colour.Described()) {
        vui.colour_primaries = colour.colourPrimaries & 0xFF;
        vui.transfer_characteristics = colour.transferCharacteristics & 0xFF;
        vui.matrix_coefficients = colour.matrixCoefficients & 0xFF;
    }
    // E.2.1: the timing is there whenever the rate is known; fixed_frame_rate_flag alone says whether it holds for
    // every picture.
    if (params.info.frameRate > 0) {
        vui.timing_info_present_flag = true;
        vui.fixed_frame_rate_flag = params.fixed_framerate;
        FrameRateToTiming(params.info.frameRate, vui);
    }
    // E.2.1: without these a decoder cannot know how far B frames reorder the output, and must guess or wait for
    // the whole buffer of the level.
    if (params.num_b_frames > 0) {
        const Reordering reordering = StreamReordering(params);
        vui.bitstream_restriction_flag = true;
        vui.num_reorder_frames = reordering.numReorderFrames;
        vui.max_dec_frame_buffering = reordering.maxDecFrameBuffering;
    }
    return vui;
}

// Flat 4x4 lists, and the standard's default for inter blocks in both 8x8 lists.
ScalingMatrix MakeScalingMatrix() {
    ScalingMatrix matrix;
    matrix.present.fill(true);
    matrix.lists = FlatScalingLists();
    matrix.lists.block8x8.fill(kDefaultScaling8x8[1]);
    return matrix;
}

}  // namespace

H264SeqParamSet SetSequenceParameters(const H264EncoderParams& params) {
    H264SeqParamSet sps;
    sps.profile_idc = params.profile_idc;
    sps.constraint_set_flags = params.profile_idc < kProfileHigh ? kConstraintSet1Flag : 0;
    sps.level_idc = params.level_idc;
    // A.3.1 and A.3.2: level 1b is level_idc 9 in the High profiles, and 11 with constraint_set3_flag below them.
    if (params.level_idc == kLevel1b && params.profile_idc < kProfileHigh) {
        sps.constraint_set_flags |= kConstraintSet3Flag;
        sps.level_idc = 11;
    }
    sps.chroma_format_idc = static_cast<ChromaFormat>(params.chroma_format_idc);
    sps.bit_depth_luma = params.bit_depth_luma;
    sps.bit_depth_chroma = params.bit_depth_chroma;
    sps.qpprime_y_zero_transform_bypass_flag = params.qpprime_y_zero_transform_bypass_flag;
    if (params.use_scaling_matrices) sps.scalingMatrix = MakeScalingMatrix();

    sps.log2_max_frame_num = 8;
    sps.frame_mbs_only_flag = params.pic_coding_type == 0;
    sps.mb_adaptive_frame_field_flag = params.pic_coding_type > 1;
    sps.direct_8x8_inference_flag = params.direct_8x8_inference != 0 || !sps.frame_mbs_only_flag;
    sps.pic_order_cnt_type = params.num_b_frames == 0 && sps.frame_mbs_only_flag ? 2 : 0;
    if (sps.pic_order_cnt_type == 0) sps.log2_max_pic_order_cnt_lsb = Log2MaxPicOrderCntLsb(params);
    sps.num_ref_frames = params.num_ref_frames;

    sps.pic_width_in_mbs = WidthInMbs(params);
    sps.pic_height_in_map_units = FrameHeightInMbs(params) / (sps.frame_mbs_only_flag ? 1 : 2);
    sps.crop.right = kMacroblockSize * WidthInMbs(params) - params.info.width;
    sps.crop.bottom = kMacroblockSize * FrameHeightInMbs(params) - params.info.height;
    sps.vui_parameters_present_flag = true;
    sps.vui = MakeVui(params);
    return sps;
}

std::optional<H264SeqParamSetExtension> SetSequenceExtension(const H264EncoderParams& params) {
    if (params.bit_depth_aux == 8 && params.aux_format_idc == 0 && !params.alpha_incr_flag &&
        params.alpha_opaque_value == 0 && params.alpha_transparent_value == 0) {
        return std::nullopt;
    }
    return H264SeqParamSetExtension{0,
                                    params.aux_format_idc,
                                    params.bit_depth_aux,
                                    params.alpha_incr_flag,
                                    params.alpha_opaque_value,
                                    params.alpha_transparent_value};
}

H264PicParamSet SetPictureParameters(const H264EncoderParams& params) {
    H264PicParamSet pps;
    pps.entropy_coding_mode_flag = params.entropy_coding_mode != 0;
    pps.bottom_field_pic_order_in_frame_present_flag = params.pic_coding_type != 0;
    pps.num_ref_idx_default_active = {1, 1};
    pps.weighted_bipred_idc = params.implicit_weighted_bipred > 0 ? 2 : 0;
    pps.pic_init_qp = params.rate_controls.method == 0 ? params.rate_controls.quant_p : kNeutralQp;
    pps.pic_init_qs = kNeutralQp;
    pps.deblocking_filter_control_present_flag = true;
    pps.transform_8x8_mode_flag = params.transform_8x8;
    return pps;
}

}  // namespace qre::h264::enc
