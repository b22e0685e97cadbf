/*
 * Reads slice headers in two stages that share one BitReader and one header. ReadSliceHeaderStart
 * finds the parameter sets by id and reads as far as redundant_pic_cnt; ReadSliceHeaderRest goes
 * on from that bit and relies on the slice type and NAL fields already in the header. Most values
 * out of range make the header invalid, while a few are replaced and noted in `repaired`.
 * BelongToDifferentPictures needs only the starts.
 */
#include "core/syntax/h264/slice_header.h"

#include <algorithm>
#include <bit>

namespace qre::h264 {
namespace {

constexpr int kSliceTypeCount = 5;
// MaxFrameNum is at most 2^16, and picture numbers of fields run to twice that.
constexpr int kMaxPicNum = 1 << 17;
constexpr size_t kMaxMarkingOperations = 66;

// Type 2 sends nothing here, since its order follows from frame_num. A field has no bottom delta,
// because it has no second field to place.
void ReadPictureOrder(SyntaxReader& reader, const H264SeqParamSet& sps, const H264PicParamSet& pps,
                      H264SliceHeader& header) {
    const bool hasBottomDelta = pps.bottom_field_pic_order_in_frame_present_flag && !header.field_pic_flag;
    if (sps.pic_order_cnt_type == 0) {
        header.pic_order_cnt_lsb = reader.Bits(sps.log2_max_pic_order_cnt_lsb);
        if (hasBottomDelta) header.delta_pic_order_cnt_bottom = reader.Se();
    } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
        header.delta_pic_order_cnt[0] = reader.Se();
        if (hasBottomDelta) header.delta_pic_order_cnt[1] = reader.Se();
    }
}

std::vector<H264RefPicListModification> ReadModifications(SyntaxReader& reader) {
    using Kind = H264RefPicListModification::Kind;
    constexpr int kEndOfList = 3;
    std::vector<H264RefPicListModification> steps;
    // The test lets 32 steps be stored and the end code after them be read; a 33rd step fails the
    // next test.
    while (reader.Require(steps.size() <= kMaxActiveReferences)) {
        const int idc = reader.Ue(kEndOfList);
        if (idc == kEndOfList) break;
        const auto kind = static_cast<Kind>(idc);
        // Differences are sent less one, so a coded 0 means 1; long-term numbers are sent as they
        // are.
        steps.push_back({kind, reader.Ue(kMaxPicNum - 1) + (kind == Kind::LongTerm ? 0 : 1)});
    }
    return steps;
}

// Returns the flag that says whether the weights of `planes` were sent.
bool ReadWeights(SyntaxReader& reader, int log2Denominator, std::span<H264PredWeightTable::Weight> planes) {
    const bool present = reader.Flag();
    for (auto& plane : planes) {
        // Without sent weights the factor is one: a denominator of 5 gives 32 / 32. The upper
        // limit of 128 admits 1 << 7, the same factor at the largest denominator.
        plane.weight = static_cast<int16_t>(present ? reader.Se(-128, 128) : 1 << log2Denominator);
        plane.offset = static_cast<int16_t>(present ? reader.Se(-128, 127) : 0);
    }
    return present;
}

// 7.4.3.2: 0 to 7. A damaged one is taken as 0, and the picture shown, as other decoders show it.
int ReadLog2WeightDenominator(SyntaxReader& reader, H264SliceHeader& header) {
    constexpr uint32_t kLargest = 7;
    // Read without a limit, so that the test below and not the reader decides what a large value
    // means.
    const uint32_t value = reader.Ue();
    header.repaired = header.repaired || value > kLargest;
    return value <= kLargest ? static_cast<int>(value) : 0;
}

// The table has one entry for each active reference, so num_ref_idx_active must be set before this
// runs.
void ReadWeightTable(SyntaxReader& reader, bool hasChroma, H264SliceHeader& header) {
    H264PredWeightTable& table = header.weights;
    table.luma_log2_weight_denom = ReadLog2WeightDenominator(reader, header);
    if (hasChroma) table.chroma_log2_weight_denom = ReadLog2WeightDenominator(reader, header);
    for (int list = 0; list < header.ListCount(); ++list) {
        table.lists[list].resize(header.num_ref_idx_active[list]);
        for (auto& entry : table.lists[list]) {
            // Plane 0 is luma and the last two are Cb and Cr, which share one flag.
            const std::span planes(entry.planes);
            entry.luma_weight_flag = ReadWeights(reader, table.luma_log2_weight_denom, planes.first(1));
            if (!hasChroma) continue;
            entry.chroma_weight_flag = ReadWeights(reader, table.chroma_log2_weight_denom, planes.last(2));
        }
    }
}

// The order is that of the stream: the reference counts come first because the weight table is
// sized by them, and the modifications of every list come before the weights.
void ReadInterPrediction(SyntaxReader& reader, const H264SeqParamSet& sps, const H264PicParamSet& pps,
                         H264SliceHeader& header) {
    const bool isB = header.slice_type == SliceType::B;
    if (isB) header.direct_spatial_mv_pred_flag = reader.Flag();
    const bool overridden = reader.Flag();
    for (int list = 0; list < header.ListCount(); ++list) {
        // The count is sent less one, so a coded 2 gives 3 references. Without an override the PPS
        // supplies it.
        header.num_ref_idx_active[list] =
            overridden ? 1 + reader.Ue(kMaxActiveReferences - 1) : pps.num_ref_idx_default_active[list];
    }
    for (int list = 0; list < header.ListCount(); ++list) {
        if (reader.Flag()) header.modifications[list] = ReadModifications(reader);
    }
    // A weighted_bipred_idc of 2 means weights derived from picture distances, so only 1 brings a
    // table for B slices.
    if (isB ? pps.weighted_bipred_idc == 1 : pps.weighted_pred_flag) {
        ReadWeightTable(reader, sps.chroma_format_idc != kMonochrome && !sps.separate_colour_plane_flag, header);
    }
}

// Each kind reads only its own operands. ShortTermToLongTerm takes two, the picture number
// difference before the frame index, and UnmarkAll takes none.
MarkingOperation ReadMarkingOperation(SyntaxReader& reader, MarkingOperation::Kind kind) {
    using enum MarkingOperation::Kind;
    MarkingOperation operation{kind};
    if (kind == UnmarkShortTerm || kind == ShortTermToLongTerm) {
        operation.difference_of_pic_nums = 1 + reader.Ue(kMaxPicNum - 1);
    }
    if (kind == UnmarkLongTerm) operation.long_term_pic_num = reader.Ue(kMaxPicNum);
    if (kind == ShortTermToLongTerm || kind == CurrentToLongTerm) {
        operation.long_term_frame_idx = reader.Ue(kMaxReferenceFrames - 1);
    }
    // Sent as the index plus one, so 0 leaves no long-term index allowed.
    if (kind == LimitLongTermIndex) operation.max_long_term_frame_idx_plus1 = reader.Ue(kMaxReferenceFrames);
    return operation;
}

void ReadMarking(SyntaxReader& reader, H264SliceHeader& header) {
    // An IDR picture has these two flags in place of the operations.
    if (header.idrPicFlag) {
        header.no_output_of_prior_pics_flag = reader.Flag();
        header.long_term_reference_flag = reader.Flag();
        return;
    }
    header.adaptive_ref_pic_marking_mode_flag = reader.Flag();
    if (!header.adaptive_ref_pic_marking_mode_flag) return;
    constexpr auto kLastKind = static_cast<uint32_t>(MarkingOperation::Kind::CurrentToLongTerm);
    // As with the list modifications, the limit is tested with the full 66 stored, so that the
    // closing 0 can still be read.
    while (reader.Require(header.markingOperations.size() <= kMaxMarkingOperations)) {
        const uint32_t code = reader.Ue();
        if (code == 0) break;
        // A damaged operation leaves the picture to the sliding window, as other decoders mark it.
        if (code > kLastKind) {
            // The operations already read go too, so that no partial list is left behind.
            header.markingOperations.clear();
            header.adaptive_ref_pic_marking_mode_flag = false;
            header.repaired = true;
            break;
        }
        header.markingOperations.push_back(ReadMarkingOperation(reader, static_cast<MarkingOperation::Kind>(code)));
    }
}

void ReadDeblockingControl(SyntaxReader& reader, H264SliceHeader& header) {
    header.deblocking = static_cast<DeblockingMode>(reader.Ue(2));
    if (header.deblocking == DeblockingMode::Off) return;
    // Offsets are sent halved: a coded -3 gives -6, and the range is -12 to 12. When the filter is
    // off they are not sent and stay 0.
    header.filterOffsetA = 2 * reader.Se(-6, 6);
    header.filterOffsetB = 2 * reader.Se(-6, 6);
}

}  // namespace

bool ReadSliceHeaderStart(BitReader& bits, const ParameterSets& sets, H264SliceHeader& header) {
    SyntaxReader reader(bits);
    header.first_mb_in_slice = reader.Ue(INT32_MAX);
    header.slice_type = static_cast<SliceType>(reader.Ue(2 * kSliceTypeCount - 1) % kSliceTypeCount);
    header.pic_parameter_set_id = reader.Ue(kMaxPpsCount - 1);
    const auto& pps = sets.Pps(header.pic_parameter_set_id);
    if (!pps) return false;
    // Dereferenced without a test because AddPps takes no PPS whose SPS is missing.
    const H264SeqParamSet& sps = *sets.Sps(pps->seq_parameter_set_id);

    if (sps.separate_colour_plane_flag) reader.Bits(2);  // colour_plane_id
    header.frame_num = reader.Bits(sps.log2_max_frame_num);
    // The order of the operands matters: a stream of frames only does not send the flag, so no bit
    // may be read for it.
    header.field_pic_flag = !sps.frame_mbs_only_flag && reader.Flag();
    header.bottom_field_flag = header.field_pic_flag && reader.Flag();
    header.mbaffFrameFlag = sps.mb_adaptive_frame_field_flag && !header.field_pic_flag;
    const bool countsHalf = header.field_pic_flag || header.mbaffFrameFlag;
    // A field has half the macroblocks of its frame, and MBAFF counts in pairs. A frame of 120x68
    // holds 8160 macroblocks, so either way the address must be below 4080.
    reader.Require(header.first_mb_in_slice < sps.FrameSizeInMbs() / (countsHalf ? 2 : 1));
    if (header.idrPicFlag) header.idr_pic_id = reader.Ue(UINT16_MAX);
    ReadPictureOrder(reader, sps, *pps, header);
    if (pps->redundant_pic_cnt_present_flag) header.redundant_pic_cnt = reader.Ue(127);
    return reader.Valid();
}

std::optional<H264SliceHeader> ParseSliceHeaderStart(NalUnit unit, const ParameterSets& sets) {
    constexpr size_t kLongestStart = 64;
    // Only the first bytes are unescaped, which spares copying a whole slice to read its first
    // fields.
    const auto rbsp = NalUnit{unit.bytes.first(std::min(unit.bytes.size(), kLongestStart))}.Rbsp();
    BitReader bits(rbsp);
    // Both values come from the NAL header and must be set first, as idr_pic_id is read only for
    // an IDR slice.
    H264SliceHeader header{.idrPicFlag = unit.Type() == NalType::IdrSlice, .nal_ref_idc = unit.RefIdc()};
    if (!ReadSliceHeaderStart(bits, sets, header)) return std::nullopt;
    return header;
}

bool ReadsWholeWithoutRepair(NalUnit slice, const ParameterSets& sets) {
    // More than the longest header, with every list modification and weight that it can hold.
    constexpr size_t kLongestHeader = 4096;
    const auto rbsp = NalUnit{slice.bytes.first(std::min(slice.bytes.size(), kLongestHeader))}.Rbsp();
    BitReader bits(rbsp);
    H264SliceHeader header{.idrPicFlag = slice.Type() == NalType::IdrSlice, .nal_ref_idc = slice.RefIdc()};
    if (!ReadSliceHeaderStart(bits, sets, header)) return false;
    const auto& pps = *sets.Pps(header.pic_parameter_set_id);
    // The repair mark is looked at after both stages, since the fields that can be repaired are in
    // the rest.
    return ReadSliceHeaderRest(bits, *sets.Sps(pps.seq_parameter_set_id), pps, header) && !header.repaired;
}

// Call this only after ReadSliceHeaderStart has returned true on the same bits and header, with
// the SPS and PPS that the start looked up.
bool ReadSliceHeaderRest(BitReader& bits, const H264SeqParamSet& sps, const H264PicParamSet& pps,
                         H264SliceHeader& header) {
    SyntaxReader reader(bits);
    if (header.ListCount() > 0) ReadInterPrediction(reader, sps, pps, header);
    if (header.nal_ref_idc != 0) ReadMarking(reader, header);
    if (pps.entropy_coding_mode_flag && header.ListCount() > 0) header.cabac_init_idc = reader.Ue(2);
    header.sliceQp = pps.pic_init_qp + reader.Se(INT8_MIN, INT8_MAX);
    // The lower bound falls by 6 for each bit of depth above 8: 0 for 8-bit luma, -12 for 10-bit.
    reader.Require(header.sliceQp >= -6 * (sps.bit_depth_luma - 8) && header.sliceQp <= kMaxQp);
    if (header.slice_type == SliceType::SP) reader.Flag();                                      // sp_for_switch_flag
    if (header.slice_type == SliceType::SP || header.slice_type == SliceType::SI) reader.Se();  // slice_qs_delta
    if (pps.deblocking_filter_control_present_flag) ReadDeblockingControl(reader, header);
    if (pps.sliceGroups.Evolves()) {
        // The cycles are the map units divided by the rate, rounded up, and the field is wide
        // enough for 0 to that number. With 99 units and a rate of 10 that is 10 cycles, so 4
        // bits.
        const unsigned cycles = (sps.PicSizeInMapUnits() - 1) / pps.sliceGroups.change_rate + 1;
        header.slice_group_change_cycle = reader.Bits(static_cast<int>(std::bit_width(cycles)));
    }
    return reader.Valid();
}

// The value of nal_ref_idc counts only as zero or not: 1 and 3 may share a picture, 0 and 2 may
// not. Order fields that the stream's type does not send keep their initial values in both
// headers, and so compare equal.
bool BelongToDifferentPictures(const H264SliceHeader& a, const H264SliceHeader& b) {
    return a.frame_num != b.frame_num || a.field_pic_flag != b.field_pic_flag ||
           a.bottom_field_flag != b.bottom_field_flag || (a.nal_ref_idc == 0) != (b.nal_ref_idc == 0) ||
           a.pic_order_cnt_lsb != b.pic_order_cnt_lsb || a.delta_pic_order_cnt_bottom != b.delta_pic_order_cnt_bottom ||
           a.delta_pic_order_cnt != b.delta_pic_order_cnt || a.idrPicFlag != b.idrPicFlag ||
           a.idr_pic_id != b.idr_pic_id;
}

}  // namespace qre::h264
