/*
 * Parses picture parameter sets and keeps the latest SPS and PPS under each id. A PPS can be read
 * only against its SPS, which bounds the slice group map and sets the number of scaling lists, so
 * the SPS must be stored first. Reads go through a reader that remembers a failure, which lets the
 * parser check validity at a few points instead of after each field. Stored sets are shared and
 * constant, so replacing one leaves the pointers handed out earlier intact.
 */
#include "core/syntax/h264/pps.h"

#include <algorithm>
#include <bit>

namespace qre::h264 {
namespace {

constexpr int kMaxSliceGroups = 8;
constexpr int kMaxQpBdOffset = 36;
constexpr int kMaxChromaQpOffset = 12;

void ReadExplicitMap(SyntaxReader& reader, int mapUnits, SliceGroups& groups) {
    // The map must code one entry for each map unit of the picture; another count fails the whole
    // set.
    if (!reader.Require(reader.Ue(mapUnits - 1) == mapUnits - 1)) return;
    // Each id takes just the bits that the highest one needs. Three groups need 2 bits, which can
    // also spell 3, so each id is checked against the count as well.
    const int width = static_cast<int>(std::bit_width(static_cast<unsigned>(groups.count - 1)));
    // Testing validity on each round ends the loop at the first bad entry, however large the
    // picture.
    for (int i = 0; i < mapUnits && reader.Valid(); ++i) {
        groups.slice_group_id.push_back(reader.Bits(width));
        reader.Require(groups.slice_group_id.back() < groups.count);
    }
}

SliceGroups ReadSliceGroups(SyntaxReader& reader, int mapUnits) {
    SliceGroups groups;
    groups.count = 1 + reader.Field("num_slice_groups_minus1").Ue(kMaxSliceGroups - 1);
    if (groups.count == 1) return groups;

    groups.type = static_cast<SliceGroupMapType>(
        reader.Field("slice_group_map_type").Ue(static_cast<int>(SliceGroupMapType::Explicit)));
    if (groups.type == SliceGroupMapType::Interleaved) {
        groups.run_length.resize(groups.count);
        for (int& run : groups.run_length) run = 1 + reader.Ue(mapUnits - 1);
    } else if (groups.type == SliceGroupMapType::Foreground) {
        // The last group has no rectangle: it takes whatever the others leave uncovered.
        groups.rectangles.resize(groups.count - 1);
        for (auto& rectangle : groups.rectangles) {
            rectangle.top_left = reader.Ue(mapUnits - 1);
            rectangle.bottom_right = reader.Ue(mapUnits - 1);
        }
    } else if (groups.Evolves()) {
        // The maps that change over time are defined for exactly two groups.
        reader.Require(groups.count == 2);
        groups.change_direction_flag = reader.Flag();
        groups.change_rate = 1 + reader.Ue(mapUnits - 1);
    } else if (groups.type == SliceGroupMapType::Explicit) {
        ReadExplicitMap(reader, mapUnits, groups);
    }
    return groups;
}

void ReadHighProfileTools(SyntaxReader& reader, const H264SeqParamSet& sps, H264PicParamSet& pps) {
    pps.transform_8x8_mode_flag = reader.Field("transform_8x8_mode_flag").Flag();
    const int lists8x8 = sps.chroma_format_idc == kChroma444 && sps.profile_idc != kProfileHigh444 ? 6 : 2;
    if (reader.Field("pic_scaling_matrix_present_flag").Flag()) {
        // Six 4x4 lists come first, and 8x8 lists follow only when that transform is on, so the
        // total is 6, 8 or 12. A wrong total would shift the offset read after them.
        pps.scalingMatrix = ReadScalingMatrix(reader, 6 + (pps.transform_8x8_mode_flag ? lists8x8 : 0));
    }
    // This overwrites the second entry, which until now repeats the first offset.
    pps.chroma_qp_index_offset[1] =
        reader.Field("second_chroma_qp_index_offset").Se(-kMaxChromaQpOffset, kMaxChromaQpOffset);
}

// Storing an equal set again returns the object already held, so a repeat in the stream yields the
// same pointer. A different set gets a new object, and holders of the old one keep it alive.
template <class Set>
std::shared_ptr<const Set> Replace(std::shared_ptr<const Set>& slot, Set set) {
    if (!slot || *slot != set) slot = std::make_shared<const Set>(std::move(set));
    return slot;
}

}  // namespace

bool SliceGroups::Fit(const H264SeqParamSet& sps) const {
    // An explicit map is checked by its length here, since its ids were checked as they were read.
    if (type == SliceGroupMapType::Explicit) return std::ssize(slice_group_id) == sps.PicSizeInMapUnits();
    // Map types without rectangles pass, as the test holds for an empty list. The corners are map
    // unit addresses, so rows and columns both need checking: in a picture 11 units wide, 12 to 24
    // fits, but 12 to 22 does not, because its right column 0 lies left of column 1.
    return std::ranges::all_of(rectangles, [&](const Rectangle& area) {
        return area.top_left <= area.bottom_right && area.bottom_right < sps.PicSizeInMapUnits() &&
               area.top_left % sps.pic_width_in_mbs <= area.bottom_right % sps.pic_width_in_mbs;
    });
}

// The lists fall back in a chain: gaps in the PPS are filled from the SPS, and gaps there from the
// defaults. Flat lists apply only when neither set sends a matrix, so a PPS matrix alone falls
// back to the defaults, not to flat.
ScalingLists ActiveScalingLists(const H264SeqParamSet& sps, const H264PicParamSet& pps) {
    if (!sps.scalingMatrix && !pps.scalingMatrix) return FlatScalingLists();
    ScalingLists lists = DefaultScalingLists();
    if (sps.scalingMatrix) lists = CompleteScalingLists(*sps.scalingMatrix, lists);
    if (pps.scalingMatrix) lists = CompleteScalingLists(*pps.scalingMatrix, lists);
    return lists;
}

std::optional<H264PicParamSet> ParsePps(NalUnit unit, const ParameterSets& sets, ParameterSetFault* fault) {
    const std::vector<uint8_t> rbsp = unit.Rbsp();
    BitReader bits(rbsp);
    SyntaxReader reader(bits);
    H264PicParamSet pps;
    pps.pic_parameter_set_id = reader.Field("pic_parameter_set_id").Ue(kMaxPpsCount - 1);
    // Taken before the next read, so that a later failure can still name the PPS, while a bad id
    // is never reported as one.
    const bool idRead = reader.Valid();
    pps.seq_parameter_set_id = reader.Field("seq_parameter_set_id").Ue(kMaxSpsCount - 1);
    const auto refuse = [&] {
        // The fault is dereferenced unchecked, so this may be called only once the reader has
        // failed.
        if (fault) *fault = {*reader.Fault(), idRead ? std::optional(pps.pic_parameter_set_id) : std::nullopt};
        return std::nullopt;
    };
    if (!reader.Valid()) return refuse();
    const auto& sps = sets.Sps(pps.seq_parameter_set_id);
    // This has to stop here rather than at the later check, because the next steps dereference the
    // SPS.
    if (!reader.Field("a seq_parameter_set_id of no set that has come").Require(sps != nullptr)) return refuse();

    pps.entropy_coding_mode_flag = reader.Field("entropy_coding_mode_flag").Flag();
    pps.bottom_field_pic_order_in_frame_present_flag =
        reader.Field("bottom_field_pic_order_in_frame_present_flag").Flag();
    pps.sliceGroups = ReadSliceGroups(reader, sps->PicSizeInMapUnits());
    reader.Field("a slice group map that does not fit the pictures").Require(pps.sliceGroups.Fit(*sps));
    pps.num_ref_idx_default_active[0] =
        1 + reader.Field("num_ref_idx_l0_default_active_minus1").Ue(kMaxActiveReferences - 1);
    pps.num_ref_idx_default_active[1] =
        1 + reader.Field("num_ref_idx_l1_default_active_minus1").Ue(kMaxActiveReferences - 1);
    pps.weighted_pred_flag = reader.Field("weighted_pred_flag").Flag();
    pps.weighted_bipred_idc = reader.Field("weighted_bipred_idc").Bits(2);
    // The range lets the initial QP run from -36 to 51; the negative part is for high bit depths.
    pps.pic_init_qp = 26 + reader.Field("pic_init_qp_minus26").Se(-26 - kMaxQpBdOffset, 25);
    pps.pic_init_qs = 26 + reader.Field("pic_init_qs_minus26").Se(-26, 25);
    // Both chroma planes share this offset unless a second one follows at the end of the set.
    pps.chroma_qp_index_offset.fill(reader.Field("chroma_qp_index_offset").Se(-kMaxChromaQpOffset, kMaxChromaQpOffset));
    pps.deblocking_filter_control_present_flag = reader.Field("deblocking_filter_control_present_flag").Flag();
    pps.constrained_intra_pred_flag = reader.Field("constrained_intra_pred_flag").Flag();
    pps.redundant_pic_cnt_present_flag = reader.Field("redundant_pic_cnt_present_flag").Flag();
    if (!reader.Valid()) return refuse();
    if (!reader.MoreRbspData()) return pps;

    // 7.4.2.2: the fields after redundant_pic_cnt_present_flag end at the rbsp_stop_one_bit; where they read past it,
    // the set has lost its end, and they are taken as absent.
    H264PicParamSet withTools = pps;
    // The copy takes the optional fields, so that they can be dropped together if the set turns
    // out to be cut short.
    ReadHighProfileTools(reader, *sps, withTools);
    // This comes before the validity check, because a read past the end can also produce a value
    // out of range, and that must not refuse a set whose main part is good.
    if (bits.Overrun() || bits.Position() > StopBitPosition(rbsp)) {
        pps.cutShort = true;
        return pps;
    }
    if (!reader.Valid()) return refuse();
    return withTools;
}

// Needs no stored SPS, unlike the full parse, so it also works for a PPS whose SPS is unknown.
std::optional<PpsIds> ReadPpsIds(NalUnit unit) {
    const std::vector<uint8_t> rbsp = unit.Rbsp();
    BitReader bits(rbsp);
    SyntaxReader reader(bits);
    PpsIds ids;
    ids.pic_parameter_set_id = reader.Ue(kMaxPpsCount - 1);
    ids.seq_parameter_set_id = reader.Ue(kMaxSpsCount - 1);
    return reader.Valid() ? std::optional(ids) : std::nullopt;
}

ParameterSets::SpsPtr ParameterSets::Store(H264SeqParamSet sps) {
    SpsPtr& slot = sps_[sps.seq_parameter_set_id];
    return Replace(slot, std::move(sps));
}

ParameterSets::SpsPtr ParameterSets::AddSps(NalUnit unit) {
    auto sps = ParseSps(unit);
    // A unit that fails to parse leaves the stored set of that id in place.
    return sps ? Store(std::move(*sps)) : nullptr;
}

ParameterSets::PpsPtr ParameterSets::AddPps(NalUnit unit) {
    auto pps = ParsePps(unit, *this);
    if (!pps) return nullptr;
    PpsPtr& slot = pps_[pps->pic_parameter_set_id];
    // A set that lost its end never displaces a complete one; it is stored only in an empty slot
    // or over another cut one. The caller then gets the complete set instead.
    if (pps->cutShort && slot && !slot->cutShort) return slot;
    return Replace(slot, std::move(*pps));
}

}  // namespace qre::h264
