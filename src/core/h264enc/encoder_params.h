// The settings of the H.264 encoder.
#pragma once

#include "core/base/video_encoder.h"

namespace qre {

/// `Init` replaces most values that are out of range, and raises the profile until it admits the tools asked for.
struct H264EncoderParams : VideoEncoderParams {
    H264EncoderParams() { info.bitrate = 2'222'222; }

    struct RateControls {
        /// 0 and 3: constant quantisers. 1 and 2: a fast and a slow control by picture; 4 and 5: the same by slice.
        int method = 2;
        int quant_i = 20;
        int quant_p = 20;
        int quant_b = 20;
    };

    struct KeyFrameControls {
        int method = 1;  ///< The only one: a key frame every `interval` frames.
        int interval = 90;
    };

    int profile_idc = 77;
    int level_idc = 0;  ///< 0: chosen from the frame size and rate.
    int chroma_format_idc = 1;
    int bit_depth_luma = 8;  ///< Up to 12.
    int bit_depth_chroma = 8;
    int pic_coding_type = 0;  ///< 0: frames, unless the input is interlaced; 1: fields.
    int num_slices = 0;       ///< Of a frame or field; 0: one for each thread, up to 16 and one for every two rows.
    RateControls rate_controls;

    KeyFrameControls key_frame_controls;
    int key_frame_idr_interval = 1;  ///< Every how many key frames one is an IDR picture; 0: only the first.
    bool keep_pattern_at_key_frame = false;
    int num_b_frames = 0;                 ///< Between two P frames; up to 16.
    int treat_b_frames_as_reference = 0;  ///< 0: none; 1: the middle one of each run; 2: all.
    int num_ref_frames = 3;
    int num_backward_refs = 1;  ///< How many later reference frames a B frame waits for.

    int quality_speed = 0;  ///< The effort, from 0 to 6.
    int me_method = 2;      ///< See `SearchMethod`.
    int me_split_mode = 0;  ///< The smallest inter partition: 0 for 16x16, 1 for 8x8, 2 and 3 for 4x4.
    int me_range_search_x = 8;
    int me_range_search_y = 8;
    int direct_pred_mode = 0;  ///< 0: temporal; 1: spatial; 2: chosen for each picture.
    int direct_8x8_inference = 1;
    int implicit_weighted_bipred = 0;
    /// Trellis quantisation: from 1 for inter and Intra_16x16 luma, from 2 for all luma, from 3 in trials as well.
    int mb_coding_option = 0;
    bool mbaff_intra_switch =
        true;  ///< Lets the I slices of adaptive frames choose block modes by rate and distortion.

    int entropy_coding_mode = 1;  ///< 0: CAVLC; 1: CABAC.
    int cabac_init_idc = 1;
    bool transform_8x8 = false;
    bool use_scaling_matrices = false;
    bool qpprime_y_zero_transform_bypass_flag = false;
    int deblocking_filter_idc = 0;
    int deblocking_filter_alpha = 0;  ///< FilterOffsetA.
    int deblocking_filter_beta = 0;   ///< FilterOffsetB.

    bool access_unit_delimiters = false;
    bool fixed_framerate = true;  ///< fixed_frame_rate_flag: every picture lasts one frame period.

    // For the extension of the sequence parameter set.
    int aux_format_idc = 0;
    int bit_depth_aux = 8;
    bool alpha_incr_flag = false;
    int alpha_opaque_value = 0;
    int alpha_transparent_value = 0;
};

}  // namespace qre
