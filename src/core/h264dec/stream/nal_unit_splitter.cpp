#include "core/h264dec/stream/nal_unit_splitter.h"

#include <algorithm>
#include <utility>

#include "bitstream/start_code.h"
#include "core/h264dec/h264_exception.h"

namespace qre::h264 {

std::optional<NalUnit> NALUnitSplitter::GetNalUnit(MediaData& source) {
    std::span<const uint8_t> rest = source.Data();
    if (lengthPrefixed_ && !record_) {
        if (rest.empty()) return std::nullopt;
        record_ = ParseConfigurationRecord(std::exchange(rest, {}));
        source.Consume(source.GetDataSize());
        RequireValid(record_.has_value());
    }
    if (record_ && recordUnitsTaken_ < record_->sps.size() + record_->pps.size()) {
        const size_t index = recordUnitsTaken_++;
        return NalUnit{index < record_->sps.size() ? record_->sps[index] : record_->pps[index - record_->sps.size()]};
    }
    if (!record_) {
        const auto unit = TakeAnnexBUnit(rest);
        source.Consume(source.GetDataSize() - rest.size());
        return unit;
    }
    // Each turn consumes at least a length, or what is left of a unit that held start codes.
    for (;;) {
        rest = source.Data();
        const auto at = reinterpret_cast<uintptr_t>(rest.data());
        const auto restBegin = reinterpret_cast<uintptr_t>(startCodedRest_.data());
        const size_t offset = at - restBegin;
        if (!startCodedRest_.empty() && at >= restBegin && offset < startCodedRest_.size()) {
            auto units = startCodedRest_.subspan(offset);
            const auto unit = TakeAnnexBUnit(units);
            source.Consume(std::min(source.GetDataSize(), startCodedRest_.size() - offset - units.size()));
            if (units.empty()) startCodedRest_ = {};
            if (unit) return unit;
            continue;
        }
        const auto unit = TakeLengthPrefixedUnit(rest, record_->lengthSize);
        // A 00 00 01 cannot occur inside a unit (H.264 7.4.1): where one does, the writer left a byte stream there.
        const size_t startCode = unit ? FindStartCode(unit->bytes) : 0;
        if (!unit || startCode == unit->bytes.size()) {
            source.Consume(source.GetDataSize() - rest.size());
            return unit;
        }
        startCodedRest_ = unit->bytes.subspan(startCode);
        auto head = unit->bytes.first(startCode);
        // The zeros before a start code belong to it (B.1.1).
        while (!head.empty() && head.back() == 0) head = head.first(head.size() - 1);
        source.Consume(static_cast<size_t>(startCodedRest_.data() - source.Data().data()));
        if (!head.empty()) return NalUnit{head};
    }
}

}  // namespace qre::h264
