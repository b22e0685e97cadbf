// Spectral band replication (ISO/IEC 14496-3, 4.6.18): describes the band that the core coder leaves out.
#pragma once

#include "core/aac/encoder/element_writer.h"
#include "core/aac/encoder/sbr/input_buffer.h"
#include "core/aac/encoder/sbr/noise_floor.h"
#include "core/aac/encoder/sbr/payload_writer.h"
#include "core/aac/encoder/sbr/transients.h"

namespace qre::aac::encoder {

/// The state of one single channel element or pair.
class SbrEncoder {
public:
    /// `setup` must outlive the object.
    SbrEncoder(const SbrSetup& setup, int channels);

    /// Analyses the newest frame of each channel, and returns the payload that describes the frame before it. That is
    /// valid until the next call, and empty if no fill element could hold it.
    std::span<const uint8_t> EncodeSbrElement(std::span<const SbrInputBuffer> inputs);

private:
    struct SbrChannelData {
        explicit SbrChannelData(const sbr::FrequencyTables& tables);

        SubbandHistory history;
        TransientDetector transients;
        GridGenerator grids;
        HarmonicsDetector harmonics;
        std::vector<NoiseBand> noiseBands;
        DeltaCoder envelopeCoder;
        DeltaCoder noiseCoder;
        int framesAlongTime = 0;  // In a row, whose first envelope was coded so.
    };

    void Analyze(bool withHeader, SbrChannelData& channel, SbrChannelFrame& frame) const;
    using NoiseFloors = std::array<BandValues, sbr::kMaxNoiseFloors>;

    NoiseFloors CodeNoiseFloors(SbrChannelData& channel, SbrChannelFrame& frame) const;
    void CodeEnvelopes(SbrChannelData& channel, SbrChannelFrame& frame, const DeliveredShares& delivered) const;

    const SbrSetup* setup_;
    int headerPeriod_;
    int framesSinceHeader_ = 0;
    std::vector<SbrChannelData> channels_;
    std::vector<SbrChannelFrame> frames_;
    std::array<uint8_t, kMaxFillBytes> payload_{};
};

}  // namespace qre::aac::encoder
