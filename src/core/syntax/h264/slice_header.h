// H.264 7.3.3: the slice header. Its start says which picture a slice belongs to; only a decoder needs the rest.
#pragma once

#include "core/syntax/h264/pps.h"

namespace qre::h264 {

/// slice_type % 5.
enum class SliceType : uint8_t { P, B, I, SP, SI };

/// The values of disable_deblocking_filter_idc.
enum class DeblockingMode : uint8_t { Everywhere, Off, WithinSlice };

/// 7.3.3.1: one step of the modification of a reference picture list.
struct H264RefPicListModification {
    enum class Kind : uint8_t { SubtractFromPicNum, AddToPicNum, LongTerm };
    Kind modification_of_pic_nums_idc = Kind::SubtractFromPicNum;
    int value = 0;  ///< abs_diff_pic_num or long_term_pic_num.
};

/// 7.3.3.2. Entries that the stream leaves out hold the neutral weight.
struct H264PredWeightTable {
    struct Weight {
        int16_t weight = 0;
        int16_t offset = 0;  ///< In units of 8-bit samples.
    };
    struct Entry {
        bool luma_weight_flag = false;
        bool chroma_weight_flag = false;
        std::array<Weight, 3> planes{};
    };
    int luma_log2_weight_denom = 0;
    int chroma_log2_weight_denom = 0;
    std::array<std::vector<Entry>, 2> lists;  ///< Both are empty if the slice has no table.
};

/// 7.3.3.3: one memory management control operation.
struct MarkingOperation {
    enum class Kind : uint8_t {
        UnmarkShortTerm = 1,
        UnmarkLongTerm,
        ShortTermToLongTerm,
        LimitLongTermIndex,
        UnmarkAll,
        CurrentToLongTerm,
    };
    Kind kind = Kind::UnmarkShortTerm;
    int difference_of_pic_nums = 0;
    int long_term_pic_num = 0;
    int long_term_frame_idx = 0;
    int max_long_term_frame_idx_plus1 = 0;
};

struct H264SliceHeader {
    // The start.
    bool idrPicFlag = false;
    int nal_ref_idc = 0;
    int first_mb_in_slice = 0;
    SliceType slice_type = SliceType::P;
    int pic_parameter_set_id = 0;
    int frame_num = 0;
    bool field_pic_flag = false;
    bool bottom_field_flag = false;
    bool mbaffFrameFlag = false;
    int idr_pic_id = 0;
    int pic_order_cnt_lsb = 0;
    int32_t delta_pic_order_cnt_bottom = 0;
    std::array<int32_t, 2> delta_pic_order_cnt{};
    int redundant_pic_cnt = 0;

    // The rest.
    bool direct_spatial_mv_pred_flag = false;
    std::array<int, 2> num_ref_idx_active{};  ///< 0 for a list that the slice does not use.
    std::array<std::vector<H264RefPicListModification>, 2> modifications;
    H264PredWeightTable weights;
    bool no_output_of_prior_pics_flag = false;
    bool long_term_reference_flag = false;
    bool adaptive_ref_pic_marking_mode_flag = false;
    std::vector<MarkingOperation> markingOperations;
    int cabac_init_idc = 0;
    int sliceQp = 0;
    DeblockingMode deblocking = DeblockingMode::Everywhere;
    int filterOffsetA = 0;
    int filterOffsetB = 0;
    int slice_group_change_cycle = 0;
    /// A log2 weight denominator or a marking operation was out of range, and was taken as 0 or as the sliding window.
    bool repaired = false;

    /// The number of reference picture lists that the slice uses.
    int ListCount() const {
        if (slice_type == SliceType::I || slice_type == SliceType::SI) return 0;
        return slice_type == SliceType::B ? 2 : 1;
    }
};

/// The start of the header of a slice, with the other fields at their initial values. Nothing if it is cut short, a
/// value is outside its range, or `sets` lacks its parameter sets.
std::optional<H264SliceHeader> ParseSliceHeaderStart(NalUnit unit, const ParameterSets& sets);

/// The same from `bits`, which stand at the start of the RBSP. `header` must already say what the NAL header does.
[[nodiscard]] bool ReadSliceHeaderStart(BitReader& bits, const ParameterSets& sets, H264SliceHeader& header);

/// Continues to the end of the header.
[[nodiscard]] bool ReadSliceHeaderRest(BitReader& bits, const H264SeqParamSet& sps, const H264PicParamSet& pps,
                                       H264SliceHeader& header);

/// Whether the header of `slice` reads whole with the parameter sets that it names, with no field repaired. A damaged
/// parameter set that still parses misreads the headers of its slices.
bool ReadsWholeWithoutRepair(NalUnit slice, const ParameterSets& sets);

/// 7.4.1.2.4: whether the starts of two headers show them to belong to different pictures. Their PPSs may differ.
bool BelongToDifferentPictures(const H264SliceHeader& a, const H264SliceHeader& b);

}  // namespace qre::h264
