// The SBR settings that suit a sample rate and a bit rate, and what follows from them.
#pragma once

#include <array>
#include <optional>

#include "core/aac/sbr/frequency_tables.h"

namespace qre::aac::encoder {

struct SbrSetup {
    static constexpr int kNoSource = -1;

    int sampleRate = 0;  ///< twice the core's
    sbr::Header header;
    sbr::FrequencyTables tables;
    float noiseLevelLimit = 0;
    std::array<int, sbr::kSubbands> sources{};  ///< the low subband that a decoder copies into each high one

    /// Where the core's band ends, in Hz.
    int Crossover() const { return (tables.FirstSubband() * sampleRate / sbr::kSubbands + 1) / 2; }
};

/// `bitRate` is that of the whole stream, less the LFE's share. Empty for more than six channels, and for rates for
/// which there is no tuning.
std::optional<SbrSetup> SelectSbrTuning(int coreRate, int channels, int bitRate);

}  // namespace qre::aac::encoder
