#include "core/h264dec/stream/nal_unit_splitter.h"

#include <utility>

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
    const auto unit = record_ ? TakeLengthPrefixedUnit(rest, record_->lengthSize) : TakeAnnexBUnit(rest);
    source.Consume(source.GetDataSize() - rest.size());
    return unit;
}

}  // namespace qre::h264
