// Stores an H.264 byte stream in MP4 (ISO/IEC 14496-15, 5).
#pragma once

#include "core/syntax/h264/nal_unit.h"
#include "formats/mp4/sample_converter.h"

namespace dazud::codecs::mp4 {

/// Each input is an access unit, of which only the slices are written. The first parameter set of each id goes into
/// the configuration record; once one of them changes, every set from then on stays in the samples too.
///
/// A track that says its samples have lengths before their units (AVC1) may instead give its configuration record as
/// its first input: the samples that follow are MP4's own already, and go into the file as they are, under that record.
class AvcSampleConverter final : public SampleConverter {
public:
    explicit AvcSampleConverter(bool mayTakeRecord) : expectsRecord_(mayTakeRecord) {}

    qre::Status convert(std::span<const uint8_t> input, double time, SampleQueue& queue) override;
    void describe(SampleEntry& entry) const override;
    bool findsSyncSamples() const override { return true; }

private:
    struct ParameterSetList {
        size_t capacity = 0;
        size_t idOffset = 0;  // The bytes of the payload before the id.
        std::vector<uint32_t> ids;
        std::vector<Bytes> units;
    };

    void takeParameterSet(qre::h264::NalUnit unit, ParameterSetList& list);
    Bytes buildConfigurationRecord() const;
    bool takeRecord(std::span<const uint8_t> input);
    SyncClass classifyLengthPrefixed(std::span<const uint8_t> sample) const;

    static constexpr size_t kMaxSpsCount = 31;
    static constexpr size_t kMaxPpsCount = 255;

    ParameterSetList sps_{kMaxSpsCount, 3, {}, {}};
    ParameterSetList pps_{kMaxPpsCount, 0, {}, {}};
    ParameterSetList spsExtensions_{kMaxPpsCount, 0, {}, {}};
    bool setsInSamples_ = false;
    Bytes sample_;  // Parameter sets wait here for the next picture.

    bool expectsRecord_ = false;
    Bytes record_;        // Given with the samples, which then pass as they are.
    int lengthSize_ = 0;  // Of the lengths in those samples.
};

}  // namespace dazud::codecs::mp4
