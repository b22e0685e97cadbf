// Spectral band replication (ISO/IEC 14496-3, 4.6.18) for one element: it doubles the rate of the core's output and
// rebuilds the upper half of the frequency content.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "core/aac/sbr/hf_adjuster.h"
#include "core/aac/sbr/payload.h"
#include "core/aac/sbr/ps/decoder.h"

namespace qre::aac::sbr {

struct Options {
    bool lowPower = false;     ///< real-valued subbands; not together with `stereo`
    bool downSampled = false;  ///< keeps the core's rate, and so only the lower half of the frequency content
    /// Makes two channels of one by parametric stereo.
    std::optional<ps::Profile> stereo;

    bool operator==(const Options&) const = default;
};

class Decoder {
public:
    Decoder(int channels, int coreFrequencyIndex, const Options& options);

    /// Keeps what the stream has said so far.
    void SetOptions(const Options& options);

    /// Replaces a frame of core samples in each of `planes` by the output, which is twice as long unless down-sampled.
    /// Parametric stereo writes a second plane. Without a payload, before the first header, and from damaged data
    /// until the next header, the core is only resampled.
    void Process(const std::optional<Payload>& payload, std::span<float* const> planes);

private:
    struct Channel {
        LowBand low;
        HighBand high;
        HfGenerator generator;
        HfAdjuster adjuster;
        int carriedSlots = 0;  // Slots at the start of the frame that the previous frame's last envelope covered.
    };

    bool ReadPayload(Payload payload);
    void AdoptHeader(const Header& header);
    void CreateFilterBanks();
    void Replicate(const ChannelData& data, Channel& channel) const;
    void Assemble(const Channel& channel, bool replicated);

    int rateIndex_;
    Options options_;
    Header header_;
    std::optional<FrequencyTables> tables_;  // Empty before the first header and after an error.
    int crossover_ = kCoreSubbands;          // kx
    int previousCrossover_ = kCoreSubbands;
    std::vector<ChannelData> data_;
    std::vector<Channel> channels_;
    std::vector<QmfAnalysis> analyses_;
    std::vector<QmfSynthesis> syntheses_;
    std::unique_ptr<ps::Decoder> stereo_;
    HighBand assembled_;
};

}  // namespace qre::aac::sbr
