// The SBR settings that suit a sample rate and a bit rate, and what follows from them.
#pragma once

#include <array>
#include <optional>
#include <span>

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

/// A row of the tuning table.
struct SbrTuning {
    int coreRate;
    int lowestBitRate;
    int bitRateLimit;  ///< not included
    int startFrequency;
    int stopFrequency;
    int noiseBands;
    int frequencyScale;
    int noiseLimitDecibels;
};

/// The rows for a pair, or for one channel alone or among more than two, in the order in which they are searched.
std::span<const SbrTuning> SbrTunings(bool pair);

/// `bitRate` is that of the whole stream, less the LFE's share. Empty for more than six channels, and for rates for
/// which there is no tuning.
std::optional<SbrSetup> SelectSbrTuning(int coreRate, int channels, int bitRate);

}  // namespace qre::aac::encoder
