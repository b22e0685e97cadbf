/*
 * Writes the stream's headers bit by bit: parameter sets, access unit delimiter and slice header,
 * and wraps finished payloads in NAL units. Each Put function follows the syntax order of the
 * standard, and many fields are present only because of an earlier flag or a parameter set field.
 * A slice header must therefore be written with the same parameter sets that the decoder will have
 * active. The header functions add no trailing bits. Those come from PutTrailingBits, and
 * PutNALUnit takes the completed bytes.
 */
#include "core/h264enc/syntax/header_writers.h"

#include <algorithm>
#include <bit>

#include "bitstream/start_code.h"

namespace qre::h264::enc {
namespace {

constexpr int kExtendedSar = 255;

// Writes a flag and returns it, for what depends on it.
bool PutFlag(BitWriter& bits, bool flag) {
    bits.WriteFlag(flag);
    return flag;
}

// 7.3.2.1.1.1. A weight of 0 ends the list.
void PutScalingList(BitWriter& bits, std::span<const uint8_t> weights, std::span<const uint8_t> scan) {
    // The decoder starts its prediction from 8 too.
    int last = 8;
    for (const uint8_t position : scan) {
        // Differences count modulo 256, and the cast picks the short form: from 8 to 200 is 192,
        // sent as -64, and 8 - 64 + 256 is 200 again.
        bits.WriteSe(static_cast<int8_t>(weights[position] - last));
        last = weights[position];
        // After a 0 the decoder repeats the last weight for the remaining positions; a 0 in first
        // place selects the default list instead.
        if (last == 0) return;
    }
}

void PutScalingMatrix(BitWriter& bits, const ScalingMatrix& matrix) {
    for (int list = 0; list < 6; ++list) {
        if (PutFlag(bits, matrix.present[list])) PutScalingList(bits, matrix.lists.block4x4[list], kScan4x4[0]);
    }
    // Two 8x8 lists, with their flags after the six of the 4x4 lists, are the syntax for chroma
    // formats up to 4:2:2.
    for (int list = 0; list < 2; ++list) {
        if (PutFlag(bits, matrix.present[6 + list])) PutScalingList(bits, matrix.lists.block8x8[list], kScan8x8[0]);
    }
}

// E.1.2, with the largest scales that keep every value exact.
void PutHrd(BitWriter& bits, const HrdParameters& hrd) {
    constexpr int kBitRateUnit = 6;
    constexpr int kCpbSizeUnit = 4;
    // Starts at the largest shift that the 4-bit scale can express; each schedule can only lower
    // it.
    int bitRateShift = kBitRateUnit + 15;
    int cpbSizeShift = kCpbSizeUnit + 15;
    for (const auto& schedule : hrd.schedules) {
        // Trailing zero bits tell how far a value can be shifted without loss. A rate of 8000000
        // has 9, so the scale is 3 and the coded value 7999999 >> 9 = 15624, which the decoder
        // reads as 15625 * 512. A second schedule of 5000000, with 6 zero bits, would bring the
        // shift down to 6 for both.
        bitRateShift = std::clamp(std::countr_zero(schedule.bitRate), kBitRateUnit, bitRateShift);
        cpbSizeShift = std::clamp(std::countr_zero(schedule.cpbSize), kCpbSizeUnit, cpbSizeShift);
    }
    // The count is coded minus one, so there must be at least one schedule. The rates and sizes
    // below are coded the same way and must not be 0.
    bits.WriteUe(static_cast<uint32_t>(hrd.schedules.size() - 1));
    bits.Write(bitRateShift - kBitRateUnit, 4);
    bits.Write(cpbSizeShift - kCpbSizeUnit, 4);
    for (const auto& schedule : hrd.schedules) {
        bits.WriteUe(static_cast<uint32_t>((schedule.bitRate - 1) >> bitRateShift));
        bits.WriteUe(static_cast<uint32_t>((schedule.cpbSize - 1) >> cpbSizeShift));
        bits.WriteFlag(schedule.cbr_flag);
    }
    bits.Write(hrd.initial_cpb_removal_delay_length - 1, 5);
    bits.Write(hrd.cpb_removal_delay_length - 1, 5);
    bits.Write(hrd.dpb_output_delay_length - 1, 5);
    bits.Write(hrd.time_offset_length, 5);
}

void PutAspectRatio(BitWriter& bits, const VuiParameters& vui) {
    // The position in the table is the aspect_ratio_idc. Ratios are compared as they stand,
    // without reduction, so 2:2 does not match 1:1 and is sent explicitly.
    const auto listed = std::ranges::find_if(kSampleAspectRatios, [&](SampleAspectRatio ratio) {
        return ratio.width == vui.sar_width && ratio.height == vui.sar_height;
    });
    if (listed != kSampleAspectRatios.end()) {
        bits.Write(static_cast<uint32_t>(listed - kSampleAspectRatios.begin()), 8);
        return;
    }
    bits.Write(kExtendedSar, 8);
    bits.Write(vui.sar_width, 16);
    bits.Write(vui.sar_height, 16);
}

// Present only where it says more than its absence would.
void PutVideoSignalType(BitWriter& bits, const VuiParameters& vui) {
    // The defaults of a new object serve as the values that a decoder assumes when the fields are
    // missing.
    const VuiParameters absent;
    const bool hasColours = vui.colour_primaries != absent.colour_primaries ||
                            vui.transfer_characteristics != absent.transfer_characteristics ||
                            vui.matrix_coefficients != absent.matrix_coefficients;
    // The colour description is nested inside this block, so colours that differ from the defaults
    // require the outer flag as well.
    if (!PutFlag(bits, hasColours || vui.video_full_range_flag || vui.video_format != absent.video_format)) return;
    bits.Write(vui.video_format, 3);
    bits.WriteFlag(vui.video_full_range_flag);
    if (!PutFlag(bits, hasColours)) return;
    for (const int code : {vui.colour_primaries, vui.transfer_characteristics, vui.matrix_coefficients})
        bits.Write(code, 8);
}

// E.1.1.
void PutVui(BitWriter& bits, const VuiParameters& vui) {
    if (PutFlag(bits, vui.sar_width != 0)) PutAspectRatio(bits, vui);
    bits.WriteFlag(false);  // overscan_info_present_flag
    PutVideoSignalType(bits, vui);
    bits.WriteFlag(false);  // chroma_loc_info_present_flag
    if (PutFlag(bits, vui.timing_info_present_flag)) {
        bits.Write(vui.num_units_in_tick, 32);
        bits.Write(vui.time_scale, 32);
        bits.WriteFlag(vui.fixed_frame_rate_flag);
    }
    if (PutFlag(bits, vui.nalHrd.has_value())) PutHrd(bits, *vui.nalHrd);
    if (PutFlag(bits, vui.vclHrd.has_value())) PutHrd(bits, *vui.vclHrd);
    // This flag occurs once, after both sets of HRD parameters, and only if at least one of them
    // is there.
    if (vui.Hrd() != nullptr) bits.WriteFlag(vui.low_delay_hrd_flag);
    bits.WriteFlag(vui.pic_struct_present_flag);
    if (!PutFlag(bits, vui.bitstream_restriction_flag)) return;

    // Vectors may leave the picture; sizes of pictures, macroblocks and vectors have no further limit.
    bits.WriteFlag(true);
    // In order: the two size limits, where 0 means none, the log2 of the horizontal and vertical
    // vector ranges, then the reordering depth and the buffer size.
    for (const int value : {0, 0, 15, 15, vui.num_reorder_frames, vui.max_dec_frame_buffering}) bits.WriteUe(value);
}

void PutCropping(BitWriter& bits, const H264SeqParamSet& sps) {
    if (!PutFlag(bits, sps.crop != CropMargins{})) return;
    // The margins are held in samples but coded in crop units, which depend on chroma subsampling
    // and double vertically when fields are allowed. A bottom margin of 8 in 4:2:0 is coded as 4
    // for frames only and as 2 otherwise. The division drops any remainder, so margins must be
    // multiples of the unit.
    const int unitX = sps.chroma_format_idc == kMonochrome ? 1 : 2;
    const int unitY = (sps.chroma_format_idc == kChroma420 ? 2 : 1) * (sps.frame_mbs_only_flag ? 1 : 2);
    for (const int offset :
         {sps.crop.left / unitX, sps.crop.right / unitX, sps.crop.top / unitY, sps.crop.bottom / unitY}) {
        bits.WriteUe(offset);
    }
}

void PutPictureIdentity(BitWriter& bits, const H264SliceHeader& header, const H264PicParamSet& pps,
                        const H264SeqParamSet& sps) {
    bits.Write(header.frame_num, sps.log2_max_frame_num);
    // The short circuit matters: with frame_mbs_only_flag set, PutFlag is not reached and neither
    // flag enters the stream.
    if (!sps.frame_mbs_only_flag && PutFlag(bits, header.field_pic_flag)) bits.WriteFlag(header.bottom_field_flag);
    if (header.idrPicFlag) bits.WriteUe(header.idr_pic_id);
    // With pic_order_cnt_type 2 the output order follows from frame_num, so there is nothing more
    // to send.
    if (sps.pic_order_cnt_type != 0) return;
    bits.Write(header.pic_order_cnt_lsb, sps.log2_max_pic_order_cnt_lsb);
    if (pps.bottom_field_pic_order_in_frame_present_flag && !header.field_pic_flag)
        bits.WriteSe(header.delta_pic_order_cnt_bottom);
}

void PutReferenceFields(BitWriter& bits, const H264SliceHeader& header, const H264PicParamSet& pps) {
    const auto counts = std::span(header.num_ref_idx_active).first(header.ListCount());
    if (header.slice_type == SliceType::B) bits.WriteFlag(header.direct_spatial_mv_pred_flag);
    if (!counts.empty() &&
        PutFlag(bits, !std::equal(counts.begin(), counts.end(), pps.num_ref_idx_default_active.begin()))) {
        for (const int count : counts) bits.WriteUe(count - 1);
    }
    // One 0 for each list in use keeps the initial reference order; without lists this writes no
    // bits.
    bits.Write(0, header.ListCount());  // ref_pic_list_modification_flag
    // no_output_of_prior_pics_flag and long_term_reference_flag, or adaptive_ref_pic_marking_mode_flag.
    if (header.nal_ref_idc != 0) bits.Write(0, header.idrPicFlag ? 2 : 1);
}

}  // namespace

// B.1.2: parameter sets and the first other unit of an access unit get a zero_byte.
void AccessUnitWriter::PutNALUnit(NalType type, bool isReference, std::span<const uint8_t> rbsp) {
    const bool canBeFirst = type <= NalType::Sei || type == NalType::AccessUnitDelimiter;
    if (type == NalType::Sps || type == NalType::Pps || (canBeFirst && isFirstUnit_)) stream_.push_back(0);
    // Parameter sets leave isFirstUnit_ set, so the unit after them still gets its extra zero. For
    // SPS, PPS, SEI, slice the first three get one and the slice does not.
    if (canBeFirst) isFirstUnit_ = false;
    // The header byte holds nal_ref_idc, here just 0 or 1, above the five bits of the type: a
    // reference IDR slice, type 5, gives 0x25.
    stream_.insert(stream_.end(), {0, 0, 1, static_cast<uint8_t>(isReference << 5 | static_cast<int>(type))});
    // Only the payload is escaped; the start code has to stay recognisable.
    AppendWithEmulationPrevention(rbsp, stream_);
}

void PutTrailingBits(BitWriter& bits) {
    // The stop bit is written even when the writer is already aligned, which then adds a whole
    // byte of 0x80.
    bits.WriteFlag(true);
    bits.AlignToByte();
}

void PutAccessUnitDelimiter(BitWriter& bits, SliceType type) {
    bits.Write(type == SliceType::I ? 0 : type == SliceType::P ? 1 : 2, 3);
}

void PutSPS(BitWriter& bits, const H264SeqParamSet& sps) {
    for (const int byte : {sps.profile_idc, sps.constraint_set_flags, sps.level_idc}) bits.Write(byte, 8);
    bits.WriteUe(sps.seq_parameter_set_id);
    // Decoders expect these fields only from the High profile up. Below it they assume 4:2:0 with
    // 8 bits, so the other members must agree with that.
    if (sps.profile_idc >= kProfileHigh) {
        bits.WriteUe(sps.chroma_format_idc);
        bits.WriteUe(sps.bit_depth_luma - 8);
        bits.WriteUe(sps.bit_depth_chroma - 8);
        bits.WriteFlag(sps.qpprime_y_zero_transform_bypass_flag);
        if (PutFlag(bits, sps.scalingMatrix.has_value())) PutScalingMatrix(bits, *sps.scalingMatrix);
    }
    bits.WriteUe(sps.log2_max_frame_num - 4);
    bits.WriteUe(sps.pic_order_cnt_type);
    if (sps.pic_order_cnt_type == 0) bits.WriteUe(sps.log2_max_pic_order_cnt_lsb - 4);
    bits.WriteUe(sps.num_ref_frames);
    bits.WriteFlag(sps.gaps_in_frame_num_value_allowed_flag);
    bits.WriteUe(sps.pic_width_in_mbs - 1);
    bits.WriteUe(sps.pic_height_in_map_units - 1);
    if (!PutFlag(bits, sps.frame_mbs_only_flag)) bits.WriteFlag(sps.mb_adaptive_frame_field_flag);
    bits.WriteFlag(sps.direct_8x8_inference_flag);
    PutCropping(bits, sps);
    if (PutFlag(bits, sps.vui_parameters_present_flag)) PutVui(bits, sps.vui);
}

void PutSPSExtension(BitWriter& bits, const H264SeqParamSetExtension& extension) {
    bits.WriteUe(extension.seq_parameter_set_id);
    bits.WriteUe(extension.aux_format_idc);
    if (extension.aux_format_idc != 0) {
        bits.WriteUe(extension.bit_depth_aux - 8);
        bits.WriteFlag(extension.alpha_incr_flag);
        // The alpha values take one bit more than the samples: 9 bits for a depth of 8, so that
        // 256 fits too.
        bits.Write(extension.alpha_opaque_value, extension.bit_depth_aux + 1);
        bits.Write(extension.alpha_transparent_value, extension.bit_depth_aux + 1);
    }
    bits.WriteFlag(false);  // additional_extension_flag
}

void PutPPS(BitWriter& bits, const H264PicParamSet& pps, const H264SeqParamSet& sps) {
    bits.WriteUe(pps.pic_parameter_set_id);
    bits.WriteUe(pps.seq_parameter_set_id);
    bits.WriteFlag(pps.entropy_coding_mode_flag);
    bits.WriteFlag(pps.bottom_field_pic_order_in_frame_present_flag);
    bits.WriteUe(0);  // num_slice_groups_minus1
    for (const int count : pps.num_ref_idx_default_active) bits.WriteUe(count - 1);
    bits.WriteFlag(pps.weighted_pred_flag);
    bits.Write(pps.weighted_bipred_idc, 2);
    // QPs are coded relative to 26, and the slice header then codes its own QP relative to
    // pic_init_qp.
    bits.WriteSe(pps.pic_init_qp - 26);
    bits.WriteSe(pps.pic_init_qs - 26);
    bits.WriteSe(pps.chroma_qp_index_offset[0]);
    bits.WriteFlag(pps.deblocking_filter_control_present_flag);
    bits.WriteFlag(pps.constrained_intra_pred_flag);
    bits.WriteFlag(pps.redundant_pic_cnt_present_flag);
    // The remaining fields are an optional tail. Without it a decoder uses the first chroma offset
    // for both components, so below High the two offsets must be equal.
    if (sps.profile_idc < kProfileHigh) return;
    bits.WriteFlag(pps.transform_8x8_mode_flag);
    bits.WriteFlag(false);  // pic_scaling_matrix_present_flag
    bits.WriteSe(pps.chroma_qp_index_offset[1]);
}

void PutSliceHeader(BitWriter& bits, const H264SliceHeader& header, const H264PicParamSet& pps,
                    const H264SeqParamSet& sps) {
    bits.WriteUe(header.first_mb_in_slice);
    bits.WriteUe(static_cast<uint32_t>(header.slice_type));
    bits.WriteUe(header.pic_parameter_set_id);
    PutPictureIdentity(bits, header, pps, sps);
    if (pps.redundant_pic_cnt_present_flag) bits.WriteUe(header.redundant_pic_cnt);
    PutReferenceFields(bits, header, pps);
    if (pps.entropy_coding_mode_flag && header.ListCount() > 0) bits.WriteUe(header.cabac_init_idc);
    bits.WriteSe(header.sliceQp - pps.pic_init_qp);
    // Without the control flag the decoder filters with offsets of 0, and the deblocking settings
    // in the header have no effect on the stream.
    if (!pps.deblocking_filter_control_present_flag) return;
    bits.WriteUe(static_cast<uint32_t>(header.deblocking));
    if (header.deblocking == DeblockingMode::Off) return;
    // The syntax carries half the offset, so only even offsets survive: -6 is sent as -3.
    bits.WriteSe(header.filterOffsetA >> 1);
    bits.WriteSe(header.filterOffsetB >> 1);
}

}  // namespace qre::h264::enc
