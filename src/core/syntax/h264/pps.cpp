#include "core/syntax/h264/pps.h"

#include <algorithm>
#include <bit>

namespace qre::h264 {
namespace {

constexpr int kMaxSliceGroups = 8;
constexpr int kMaxQpBdOffset = 36;
constexpr int kMaxChromaQpOffset = 12;

void ReadExplicitMap(SyntaxReader& reader, int mapUnits, SliceGroups& groups) {
    if (!reader.Require(reader.Ue(mapUnits - 1) == mapUnits - 1)) return;
    const int width = static_cast<int>(std::bit_width(static_cast<unsigned>(groups.count - 1)));
    for (int i = 0; i < mapUnits && reader.Valid(); ++i) {
        groups.slice_group_id.push_back(reader.Bits(width));
        reader.Require(groups.slice_group_id.back() < groups.count);
    }
}

SliceGroups ReadSliceGroups(SyntaxReader& reader, int mapUnits) {
    SliceGroups groups;
    groups.count = 1 + reader.Ue(kMaxSliceGroups - 1);
    if (groups.count == 1) return groups;

    groups.type = static_cast<SliceGroupMapType>(reader.Ue(static_cast<int>(SliceGroupMapType::Explicit)));
    if (groups.type == SliceGroupMapType::Interleaved) {
        groups.run_length.resize(groups.count);
        for (int& run : groups.run_length) run = 1 + reader.Ue(mapUnits - 1);
    } else if (groups.type == SliceGroupMapType::Foreground) {
        groups.rectangles.resize(groups.count - 1);
        for (auto& rectangle : groups.rectangles) {
            rectangle.top_left = reader.Ue(mapUnits - 1);
            rectangle.bottom_right = reader.Ue(mapUnits - 1);
        }
    } else if (groups.Evolves()) {
        reader.Require(groups.count == 2);
        groups.change_direction_flag = reader.Flag();
        groups.change_rate = 1 + reader.Ue(mapUnits - 1);
    } else if (groups.type == SliceGroupMapType::Explicit) {
        ReadExplicitMap(reader, mapUnits, groups);
    }
    return groups;
}

void ReadHighProfileTools(SyntaxReader& reader, const H264SeqParamSet& sps, H264PicParamSet& pps) {
    pps.transform_8x8_mode_flag = reader.Flag();
    const int lists8x8 = sps.chroma_format_idc == kChroma444 && sps.profile_idc != kProfileHigh444 ? 6 : 2;
    if (reader.Flag()) pps.scalingMatrix = ReadScalingMatrix(reader, 6 + (pps.transform_8x8_mode_flag ? lists8x8 : 0));
    pps.chroma_qp_index_offset[1] = reader.Se(-kMaxChromaQpOffset, kMaxChromaQpOffset);
}

template <class Set>
std::shared_ptr<const Set> Replace(std::shared_ptr<const Set>& slot, Set set) {
    if (!slot || *slot != set) slot = std::make_shared<const Set>(std::move(set));
    return slot;
}

}  // namespace

bool SliceGroups::Fit(const H264SeqParamSet& sps) const {
    if (type == SliceGroupMapType::Explicit) return std::ssize(slice_group_id) == sps.PicSizeInMapUnits();
    return std::ranges::all_of(rectangles, [&](const Rectangle& area) {
        return area.top_left <= area.bottom_right && area.bottom_right < sps.PicSizeInMapUnits() &&
               area.top_left % sps.pic_width_in_mbs <= area.bottom_right % sps.pic_width_in_mbs;
    });
}

ScalingLists ActiveScalingLists(const H264SeqParamSet& sps, const H264PicParamSet& pps) {
    if (!sps.scalingMatrix && !pps.scalingMatrix) return FlatScalingLists();
    ScalingLists lists = DefaultScalingLists();
    if (sps.scalingMatrix) lists = CompleteScalingLists(*sps.scalingMatrix, lists);
    if (pps.scalingMatrix) lists = CompleteScalingLists(*pps.scalingMatrix, lists);
    return lists;
}

std::optional<H264PicParamSet> ParsePps(NalUnit unit, const ParameterSets& sets) {
    const std::vector<uint8_t> rbsp = unit.Rbsp();
    BitReader bits(rbsp);
    SyntaxReader reader(bits);
    H264PicParamSet pps;
    pps.pic_parameter_set_id = reader.Ue(kMaxPpsCount - 1);
    pps.seq_parameter_set_id = reader.Ue(kMaxSpsCount - 1);
    const auto& sps = sets.Sps(pps.seq_parameter_set_id);
    if (!sps) return std::nullopt;

    pps.entropy_coding_mode_flag = reader.Flag();
    pps.bottom_field_pic_order_in_frame_present_flag = reader.Flag();
    pps.sliceGroups = ReadSliceGroups(reader, sps->PicSizeInMapUnits());
    reader.Require(pps.sliceGroups.Fit(*sps));
    for (int& count : pps.num_ref_idx_default_active) count = 1 + reader.Ue(kMaxActiveReferences - 1);
    pps.weighted_pred_flag = reader.Flag();
    pps.weighted_bipred_idc = reader.Bits(2);
    pps.pic_init_qp = 26 + reader.Se(-26 - kMaxQpBdOffset, 25);
    pps.pic_init_qs = 26 + reader.Se(-26, 25);
    pps.chroma_qp_index_offset.fill(reader.Se(-kMaxChromaQpOffset, kMaxChromaQpOffset));
    pps.deblocking_filter_control_present_flag = reader.Flag();
    pps.constrained_intra_pred_flag = reader.Flag();
    pps.redundant_pic_cnt_present_flag = reader.Flag();
    if (reader.MoreRbspData()) ReadHighProfileTools(reader, *sps, pps);
    if (!reader.Valid()) return std::nullopt;
    return pps;
}

ParameterSets::SpsPtr ParameterSets::Store(H264SeqParamSet sps) {
    SpsPtr& slot = sps_[sps.seq_parameter_set_id];
    return Replace(slot, std::move(sps));
}

ParameterSets::SpsPtr ParameterSets::AddSps(NalUnit unit) {
    auto sps = ParseSps(unit);
    return sps ? Store(std::move(*sps)) : nullptr;
}

ParameterSets::PpsPtr ParameterSets::AddPps(NalUnit unit) {
    auto pps = ParsePps(unit, *this);
    if (!pps) return nullptr;
    PpsPtr& slot = pps_[pps->pic_parameter_set_id];
    return Replace(slot, std::move(*pps));
}

}  // namespace qre::h264
