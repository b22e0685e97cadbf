#include "core/h264dec/stream/headers.h"

#include "bitstream/start_code.h"

namespace qre::h264 {
namespace {

constexpr int kHighestLevel = 52;
constexpr int kMaxMacroblocksEachWay = 1024;

Status CheckSps(const H264SeqParamSet& sps) {
    if (sps.chroma_format_idc == kChroma444 && sps.profile_idc != kProfileHigh444) return Status::Unsupported;
    // Streams often exceed the frame size of their own level, so only that of the largest level is held against them.
    const bool sizeFits = sps.FrameSizeInMbs() <= kLevelLimits.back().maxFrameMacroblocks &&
                          std::max(sps.pic_width_in_mbs, sps.FrameHeightInMbs()) <= kMaxMacroblocksEachWay;
    const bool levelKnown = FindLevel(sps.level_idc) != nullptr && sps.level_idc <= kHighestLevel;
    const bool referencesFit =
        !sps.vui.bitstream_restriction_flag || sps.vui.max_dec_frame_buffering >= sps.num_ref_frames;
    const bool valid = sizeFits && levelKnown && referencesFit && !sps.vuiDamaged && !sps.separate_colour_plane_flag;
    return valid ? Status::Ok : Status::InvalidStream;
}

}  // namespace

Status Headers::Add(NalUnit unit) {
    if (unit.Type() == NalType::Sps) return AddSps(unit);
    if (unit.Type() == NalType::SpsExtension) {
        const auto extension = ParseSpsExtension(unit);
        if (!extension) return Status::InvalidStream;
        extensions_[extension->seq_parameter_set_id] = *extension;
    } else if (const auto pps = sets_.AddPps(unit)) {
        Activate(*pps);
    }
    return Status::Ok;
}

Status Headers::AddSps(NalUnit unit) {
    auto sps = ParseSps(unit);
    const Status status = sps ? CheckSps(*sps) : Status::InvalidStream;
    if (!Failed(status)) activeSpsId_ = sets_.Store(std::move(*sps))->seq_parameter_set_id;
    return status;
}

void Headers::Activate(const H264PicParamSet& pps) {
    activePpsId_ = pps.pic_parameter_set_id;
    activeSpsId_ = pps.seq_parameter_set_id;
}

std::unique_ptr<H264Slice> Headers::ReadSlice(NalUnit unit) {
    auto slice = std::make_unique<H264Slice>();
    H264SliceHeader& header = slice->header;
    slice->isAuxiliary = unit.Type() == NalType::AuxiliarySlice;
    if (!slice->isAuxiliary) inIdrPicture_ = unit.Type() == NalType::IdrSlice;
    header.idrPicFlag = inIdrPicture_;
    header.nal_ref_idc = unit.RefIdc();
    slice->paddedRbsp.reserve(unit.bytes.size() + H264Slice::kPadding);
    RemoveEmulationPrevention(unit.bytes.subspan(1), slice->paddedRbsp);
    slice->paddedRbsp.resize(slice->paddedRbsp.size() + H264Slice::kPadding);

    BitReader bits(slice->Rbsp());
    if (!ReadSliceHeaderStart(bits, sets_, header) || header.redundant_pic_cnt != 0) return nullptr;
    slice->pps = sets_.Pps(header.pic_parameter_set_id);
    Activate(*slice->pps);
    slice->sps = slice->isAuxiliary ? AuxiliarySps() : ActiveSps();
    // The SPS may have changed since the PPS was read.
    if (!slice->sps || !slice->pps->sliceGroups.Fit(*slice->sps)) return nullptr;
    if (!ReadSliceHeaderRest(bits, *slice->sps, *slice->pps, header)) return nullptr;
    slice->dataPosition = bits.Position();
    slice->levelScale = LevelScaleFor(*slice);
    return slice;
}

// 7.4.2.1.2: auxiliary pictures are decoded as monochrome ones of their own depth.
ParameterSets::SpsPtr Headers::AuxiliarySps() {
    if (AuxiliaryFormat() == 0) return nullptr;
    H264SeqParamSet sps = *ActiveSps();
    sps.chroma_format_idc = kMonochrome;
    sps.bit_depth_luma = sps.bit_depth_chroma = extensions_[activeSpsId_].bit_depth_aux;
    if (!auxiliarySps_ || *auxiliarySps_ != sps)
        auxiliarySps_ = std::make_shared<const H264SeqParamSet>(std::move(sps));
    return auxiliarySps_;
}

std::shared_ptr<const LevelScale> Headers::LevelScaleFor(const H264Slice& slice) {
    const ScalingLists lists = ActiveScalingLists(*slice.sps, *slice.pps);
    if (!levelScale_ || lists != scalingLists_) {
        levelScale_ = std::make_shared<const LevelScale>(lists);
        scalingLists_ = lists;
    }
    return levelScale_;
}

}  // namespace qre::h264
