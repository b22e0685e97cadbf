// Stores an HEVC byte stream in MP4 (ISO/IEC 14496-15, 8).
#pragma once

#include <array>

#include "formats/mp4/sample_converter.h"

namespace dazud::codecs::mp4 {

/// Each input is an access unit, and all of it is written. The configuration record repeats the stream's first video,
/// sequence and picture parameter sets.
class HevcSampleConverter final : public SampleConverter {
public:
    qre::Status convert(std::span<const uint8_t> input, double time, SampleQueue& queue) override;
    void describe(SampleEntry& entry) const override;
    bool findsSyncSamples() const override { return true; }

private:
    Bytes buildConfigurationRecord() const;

    std::array<Bytes, 3> parameterSets_;  // VPS, SPS and PPS; empty until seen.
};

}  // namespace dazud::codecs::mp4
