// H.264 7.3.2.2: the picture parameter set, and the store in which a stream's parameter sets are looked up by id.
#pragma once

#include <memory>

#include "core/syntax/h264/sps.h"

namespace qre::h264 {

inline constexpr int kMaxPpsCount = 256;
inline constexpr int kMaxActiveReferences = 32;

/// The values of slice_group_map_type.
enum class SliceGroupMapType { Interleaved, Dispersed, Foreground, BoxOut, RasterScan, Wipe, Explicit };

struct SliceGroups {
    struct Rectangle {
        int top_left = 0;
        int bottom_right = 0;

        bool operator==(const Rectangle&) const = default;
    };
    int count = 1;
    SliceGroupMapType type = SliceGroupMapType::Interleaved;
    std::vector<int> run_length;
    std::vector<Rectangle> rectangles;
    bool change_direction_flag = false;
    int change_rate = 1;
    std::vector<uint8_t> slice_group_id;

    /// Whether the map depends on each picture's slice_group_change_cycle.
    bool Evolves() const { return type >= SliceGroupMapType::BoxOut && type <= SliceGroupMapType::Wipe; }
    /// Whether the map can be laid over the pictures of `sps`.
    bool Fit(const H264SeqParamSet& sps) const;
    bool operator==(const SliceGroups&) const = default;
};

struct H264PicParamSet {
    int pic_parameter_set_id = 0;
    int seq_parameter_set_id = 0;
    bool entropy_coding_mode_flag = false;
    bool bottom_field_pic_order_in_frame_present_flag = false;
    SliceGroups sliceGroups;
    std::array<int, 2> num_ref_idx_default_active{};
    bool weighted_pred_flag = false;
    int weighted_bipred_idc = 0;
    int pic_init_qp = 0;
    int pic_init_qs = 0;
    std::array<int, 2> chroma_qp_index_offset{};  ///< For Cb and Cr.
    bool deblocking_filter_control_present_flag = false;
    bool constrained_intra_pred_flag = false;
    bool redundant_pic_cnt_present_flag = false;
    bool transform_8x8_mode_flag = false;
    std::optional<ScalingMatrix> scalingMatrix;
    /// The bits ran out in the fields after redundant_pic_cnt_present_flag, as when a set loses its last byte, and
    /// those fields take the values that their absence gives (7.4.2.2). All before them can be trusted.
    bool cutShort = false;

    bool operator==(const H264PicParamSet&) const = default;
};

/// The weights that apply to pictures that use both sets.
ScalingLists ActiveScalingLists(const H264SeqParamSet& sps, const H264PicParamSet& pps);

/// The latest parameter sets of a stream. A set that is replaced lives on for as long as somebody shares it, and one
/// that is merely repeated stays the same object.
class ParameterSets {
public:
    using SpsPtr = std::shared_ptr<const H264SeqParamSet>;
    using PpsPtr = std::shared_ptr<const H264PicParamSet>;

    SpsPtr Store(H264SeqParamSet sps);
    /// Parses and stores a set. Null, with nothing changed, if it is damaged or is a PPS whose SPS is not here. A PPS
    /// that is cut short does not replace a whole one of its id, which is returned instead.
    SpsPtr AddSps(NalUnit unit);
    PpsPtr AddPps(NalUnit unit);

    /// Null if there is none. The id must be in range.
    const SpsPtr& Sps(int id) const { return sps_[id]; }
    const PpsPtr& Pps(int id) const { return pps_[id]; }

private:
    std::array<SpsPtr, kMaxSpsCount> sps_;
    std::array<PpsPtr, kMaxPpsCount> pps_;
};

/// Nothing if the set is cut short before the fields that every slice reads, a value is outside its range, or `sets`
/// lacks its SPS; then `fault`, if given, says where.
std::optional<H264PicParamSet> ParsePps(NalUnit unit, const ParameterSets& sets, ParameterSetFault* fault = nullptr);
/// The ids with which a set that may be damaged begins; nothing if not even they can be read.
struct PpsIds {
    int pic_parameter_set_id = 0;
    int seq_parameter_set_id = 0;
};
std::optional<PpsIds> ReadPpsIds(NalUnit unit);

}  // namespace qre::h264
