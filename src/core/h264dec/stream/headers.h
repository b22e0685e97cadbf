// The parameter sets that the decoder accepts, and the reading of slice headers against them.
#pragma once

#include <string>
#include <utility>

#include "core/h264dec/pictures/slice.h"

namespace qre::h264 {

class Headers {
public:
    /// Takes an SPS, its extension or a PPS. `InvalidStream` or `Unsupported` for one of the first two that it refuses;
    /// an unusable PPS is dropped.
    Status Add(NalUnit unit);
    /// A parameter set that an intact one of its kind and id may replace.
    struct DamagedSet {
        NalType type = NalType::Pps;
        int id = 0;
    };
    /// For a PPS that is cut short, or damaged after its ids, whose SPS is here, or an SPS that parses but is refused
    /// as damaged (`DecodingFault`): its kind and id. Nothing for any other unit.
    std::optional<DamagedSet> Damaged(NalUnit unit) const;
    /// Whether `unit` is a set of the kind and id of `damaged` that reads whole and can be decoded.
    bool Replaces(NalUnit unit, DamagedSet damaged) const;
    /// What was wrong with the set that `Add` last refused, in English.
    const std::string& Refusal() const { return refusal_; }
    /// What was wrong with the last PPS that `Add` dropped, in English; then forgotten.
    std::string TakePassedOver() { return std::exchange(passedOver_, {}); }
    /// Whether that PPS had a field out of its range, rather than being cut short.
    bool PassedOverOutOfRange() const { return !passedOver_.empty() && !passedOverCutShort_; }

    /// Null for a slice that is damaged, redundant or lacks its parameter sets. Its type may be any.
    std::unique_ptr<H264Slice> ReadSlice(NalUnit unit);

    /// The sets last received or used; null before the first.
    const ParameterSets::SpsPtr& ActiveSps() const { return sets_.Sps(activeSpsId_); }
    const ParameterSets::PpsPtr& ActivePps() const { return sets_.Pps(activePpsId_); }
    /// aux_format_idc of the active SPS.
    int AuxiliaryFormat() const { return extensions_[activeSpsId_].aux_format_idc; }

private:
    Status AddSps(NalUnit unit);
    void Activate(const H264PicParamSet& pps);
    ParameterSets::SpsPtr AuxiliarySps();
    std::shared_ptr<const LevelScale> LevelScaleFor(const H264Slice& slice);

    ParameterSets sets_;
    std::array<H264SeqParamSetExtension, kMaxSpsCount> extensions_;
    int activeSpsId_ = 0;
    int activePpsId_ = 0;
    bool inIdrPicture_ = false;
    std::string refusal_;
    std::string passedOver_;
    bool passedOverCutShort_ = false;

    ParameterSets::SpsPtr auxiliarySps_;
    ScalingLists scalingLists_;
    std::shared_ptr<const LevelScale> levelScale_;  // Made from `scalingLists_`.
};

}  // namespace qre::h264
