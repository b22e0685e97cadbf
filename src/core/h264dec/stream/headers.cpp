/*
 * Stores the parameter sets of a stream and reads slice headers against them. Add keeps a usable
 * set, or notes in words what was wrong with it; ReadSlice looks up the PPS that a slice names,
 * makes it and its SPS active, and returns the slice with all that decoding it needs. An SPS has
 * to arrive before the PPS that refers to it, and both before their slices. Damaged and Replaces
 * only examine a unit and change nothing.
 */
#include "core/h264dec/stream/headers.h"

#include <cctype>
#include <string>

#include "bitstream/start_code.h"

namespace qre::h264 {
namespace {

std::string SpsName(const H264SeqParamSet& sps) {
    return "Sequence parameter set " + std::to_string(sps.seq_parameter_set_id);
}

// What `fault` says of a set, as "Sequence parameter set 0 is cut short in pic_width_in_mbs_minus1 (7.3.2.1.1).", with
// the clauses of the set's syntax and of its semantics.
std::string Describe(const std::string& kind, const ParameterSetFault& fault, const char* syntax,
                     const char* semantics) {
    const SyntaxFault& element = fault.syntax;
    // Without an id, as when the fault comes before it is read, the sentence begins "A picture
    // parameter set"; with id 3, "Picture parameter set 3".
    const std::string name =
        fault.id ? char(std::toupper(kind[0])) + kind.substr(1) + " " + std::to_string(*fault.id) : "A " + kind;
    const std::string where =
        element.field ? std::string(element.field) : "the element at bit " + std::to_string(element.position);
    if (element.cutShort) return name + " is cut short in " + where + " (" + syntax + ").";
    // For a condition the field's text completes the sentence and no value follows. A condition
    // without a field falls through to the form with the value.
    if (element.condition && element.field) return name + " has " + where + " (" + semantics + ").";
    return name + " has " + where + " " + std::to_string(element.value) + ", which is out of its range (" + semantics +
           ").";
}

// `refusal` is written on success as well, where it becomes empty.
Status CheckSps(const H264SeqParamSet& sps, std::string& refusal) {
    if (sps.chroma_format_idc == kChroma444 && sps.profile_idc != kProfileHigh444) {
        refusal = SpsName(sps) + " codes 4:4:4 chroma in profile_idc " + std::to_string(sps.profile_idc) +
                  ", which is not decoded.";
        return Status::Unsupported;
    }
    refusal = DecodingFault(sps);
    return refusal.empty() ? Status::Ok : Status::InvalidStream;
}

}  // namespace

Status Headers::Add(NalUnit unit) {
    if (unit.Type() == NalType::Sps) return AddSps(unit);
    if (unit.Type() == NalType::SpsExtension) {
        const auto extension = ParseSpsExtension(unit);
        if (!extension) {
            refusal_ = "A sequence parameter set extension is cut short or has a value out of range (7.3.2.1.2).";
            return Status::InvalidStream;
        }
        // Kept by SPS id apart from the SPS itself, so the two may come in either order.
        extensions_[extension->seq_parameter_set_id] = *extension;
    } else if (const auto pps = sets_.AddPps(unit)) {
        Activate(*pps);
    } else {
        // Parsed a second time only to learn the fault. The status stays Ok, so a bad PPS does not
        // stop the stream, and the active sets remain as they were.
        ParameterSetFault fault;
        if (!ParsePps(unit, sets_, &fault)) {
            passedOver_ = Describe("picture parameter set", fault, "7.3.2.2", "7.4.2.2");
            passedOverCutShort_ = fault.syntax.cutShort;
        }
    }
    return Status::Ok;
}

// An SPS that does not parse gives nothing, as there is no id to match a replacement with. A PPS
// is read against its SPS, so without that SPS damage could not be told from a missing set.
std::optional<Headers::DamagedSet> Headers::Damaged(NalUnit unit) const {
    if (unit.Type() == NalType::Sps) {
        const auto sps = ParseSps(unit);
        if (!sps || DecodingFault(*sps).empty()) return std::nullopt;
        return DamagedSet{NalType::Sps, sps->seq_parameter_set_id};
    }
    if (unit.Type() != NalType::Pps) return std::nullopt;
    const auto ids = ReadPpsIds(unit);
    if (!ids || !sets_.Sps(ids->seq_parameter_set_id)) return std::nullopt;
    const auto pps = ParsePps(unit, sets_);
    // A PPS may parse and still be marked as cut short, which counts as damaged.
    if (pps && !pps->cutShort) return std::nullopt;
    return DamagedSet{NalType::Pps, ids->pic_parameter_set_id};
}

bool Headers::Replaces(NalUnit unit, DamagedSet damaged) const {
    if (unit.Type() != damaged.type) return false;
    if (damaged.type == NalType::Sps) {
        const auto sps = ParseSps(unit);
        return sps && sps->seq_parameter_set_id == damaged.id && DecodingFault(*sps).empty();
    }
    const auto pps = ParsePps(unit, sets_);
    return pps && !pps->cutShort && pps->pic_parameter_set_id == damaged.id;
}

Status Headers::AddSps(NalUnit unit) {
    ParameterSetFault fault;
    auto sps = ParseSps(unit, &fault);
    if (!sps) {
        refusal_ = Describe("sequence parameter set", fault, "7.3.2.1.1", "7.4.2.1.1");
        return Status::InvalidStream;
    }
    const Status status = CheckSps(*sps, refusal_);
    // The check comes before the store, so a refused SPS leaves the earlier one of its id in use.
    // The id is read from the stored set because `sps` has been moved from.
    if (!Failed(status)) activeSpsId_ = sets_.Store(std::move(*sps))->seq_parameter_set_id;
    return status;
}

// A PPS brings its SPS with it, so both ids change together; a new SPS alone changes only its own.
void Headers::Activate(const H264PicParamSet& pps) {
    activePpsId_ = pps.pic_parameter_set_id;
    activeSpsId_ = pps.seq_parameter_set_id;
}

std::unique_ptr<H264Slice> Headers::ReadSlice(NalUnit unit) {
    auto slice = std::make_unique<H264Slice>();
    H264SliceHeader& header = slice->header;
    slice->isAuxiliary = unit.Type() == NalType::AuxiliarySlice;
    // The type of an auxiliary slice does not tell whether its picture is an IDR one, so it takes
    // the answer from the last slice that was not auxiliary. The flag and `nal_ref_idc` decide
    // which header fields are present and must be set before reading.
    if (!slice->isAuxiliary) inIdrPicture_ = unit.Type() == NalType::IdrSlice;
    header.idrPicFlag = inIdrPicture_;
    header.nal_ref_idc = unit.RefIdc();
    slice->paddedRbsp.reserve(unit.bytes.size() + H264Slice::kPadding);
    // Skips the NAL header byte. Removing the emulation prevention bytes can only shorten the
    // data, so the space reserved is enough for it and the padding.
    RemoveEmulationPrevention(unit.bytes.subspan(1), slice->paddedRbsp);
    slice->paddedRbsp.resize(slice->paddedRbsp.size() + H264Slice::kPadding);

    BitReader bits(slice->Rbsp());
    // The start of the header yields the PPS id, and the rest cannot be read without the sets. A
    // redundant slice is dropped here, before it can change the active sets.
    if (!ReadSliceHeaderStart(bits, sets_, header) || header.redundant_pic_cnt != 0) return nullptr;
    slice->pps = sets_.Pps(header.pic_parameter_set_id);
    // Has to precede the choice of SPS below, since ActiveSps and AuxiliarySps both go by the
    // active id.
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
    // Format 0 means no auxiliary pictures, and ReadSlice then drops the slice.
    if (AuxiliaryFormat() == 0) return nullptr;
    H264SeqParamSet sps = *ActiveSps();
    sps.chroma_format_idc = kMonochrome;
    sps.bit_depth_luma = sps.bit_depth_chroma = extensions_[activeSpsId_].bit_depth_aux;
    // Slices share one object for as long as the derived set is the same. A change makes a new
    // object, so slices that hold the old one keep it intact.
    if (!auxiliarySps_ || *auxiliarySps_ != sps)
        auxiliarySps_ = std::make_shared<const H264SeqParamSet>(std::move(sps));
    return auxiliarySps_;
}

std::shared_ptr<const LevelScale> Headers::LevelScaleFor(const H264Slice& slice) {
    const ScalingLists lists = ActiveScalingLists(*slice.sps, *slice.pps);
    // The table is rebuilt only when the lists differ from those it was made from. The null test
    // covers the first slice, whose lists might equal the initial `scalingLists_`.
    if (!levelScale_ || lists != scalingLists_) {
        levelScale_ = std::make_shared<const LevelScale>(lists);
        scalingLists_ = lists;
    }
    return levelScale_;
}

}  // namespace qre::h264
