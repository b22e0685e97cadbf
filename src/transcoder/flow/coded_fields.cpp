/*
 * Sorts H.264 samples into whole frames, first fields and second fields. The constructor seeds the
 * parameter sets from the configuration record; `note` adds those it meets before a sample's first
 * slice, then compares that slice's header with the field left open by the previous call. Samples
 * must therefore come in decoding order, with none left out.
 */
#include "transcoder/flow/coded_fields.h"

#include <utility>

#include "core/syntax/h264/configuration_record.h"
#include "core/syntax/h264/nal_unit.h"
#include "core/syntax/h264/slice_header.h"

namespace dazud::kestrune {

using namespace qre::h264;

CodedFields::CodedFields(int lengthSize, std::span<const uint8_t> configuration) : lengthSize_(lengthSize) {
    const auto record = configuration.empty() ? std::nullopt : ParseConfigurationRecord(configuration);
    if (!record) return;
    for (const auto& sps : record->sps) addParameterSet(NalUnit{sps});
    for (const auto& pps : record->pps) addParameterSet(NalUnit{pps});
}

void CodedFields::addParameterSet(const NalUnit& unit) {
    if (unit.bytes.empty()) return;
    if (unit.Type() == NalType::Sps) sets_.AddSps(unit);
    if (unit.Type() == NalType::Pps) sets_.AddPps(unit);
}

CodedFields::Picture CodedFields::note(std::span<const uint8_t> sample) {
    std::optional<H264SliceHeader> slice;
    for (std::span<const uint8_t> rest = sample; !rest.empty() && !slice;) {
        const auto unit = lengthSize_ > 0 ? TakeLengthPrefixedUnit(rest, lengthSize_) : TakeAnnexBUnit(rest);
        if (!unit) break;
        if (unit->IsSlice()) {
            slice = ParseSliceHeaderStart(*unit, sets_);
            // Without a readable slice header the sample stays Unknown; later slices of it are not
            // tried.
            if (!slice) break;
        } else {
            addParameterSet(*unit);
        }
    }
    // The open field is taken out before any return, so a frame or an unreadable sample in between
    // breaks the pair. A completed pair leaves nothing open either: after a top and a bottom field
    // with frame_num 5, a third field is a first one again.
    const std::optional<OpenField> open = std::exchange(open_, std::nullopt);
    if (!slice) return Picture::Unknown;
    if (!slice->field_pic_flag) return Picture::Frame;
    // 7.4.1.2.4: the second field of a pair follows the first, of the other parity, with its frame_num; an IDR
    // picture begins a pair, and a reference field is paired only with another.
    if (open && slice->bottom_field_flag != open->bottom && slice->frame_num == open->frameNum && !slice->idrPicFlag &&
        (slice->nal_ref_idc != 0) == open->reference) {
        return Picture::SecondField;
    }
    open_ = OpenField{slice->frame_num, slice->bottom_field_flag, slice->nal_ref_idc != 0};
    return Picture::FirstField;
}

}  // namespace dazud::kestrune
