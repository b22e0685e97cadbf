// HF adjustment (ISO/IEC 14496-3, 4.6.18.7): the generated high band is shaped to the coded envelopes, and receives its
// noise floor and sinusoids.
#pragma once

#include "core/aac/sbr/hf_generator.h"

namespace qre::aac::sbr {

/// What one envelope does to each subband: first as energies, then as amplitudes.
struct EnvelopeLevels {
    SubbandValues gain{};
    SubbandValues noise{};
    SubbandValues sine{};
};

/// The state of one channel.
class HfAdjuster {
public:
    /// Makes the next frame start afresh, as after a change of the band layout.
    void Restart();

    /// `aliasing` is given in the low-power mode, and only then.
    void Adjust(const Header& header, const FrequencyTables& tables, const ChannelData& data,
                const SubbandValues* aliasing, HighBand& high);

private:
    static constexpr int kSmoothingSlots = 4;

    struct Assembly {
        int first;  // subband
        int end;
        bool smooth;
        bool transient;
        bool lowPower;
    };

    void AssembleEnvelope(const EnvelopeLevels& levels, const Assembly& assembly, std::span<Row> rows);
    void Smooth(const EnvelopeLevels& levels, const Assembly& assembly, int slot, EnvelopeLevels& smoothed) const;
    void AssembleSlot(const SubbandValues& gain, const SubbandValues& noise, const Assembly& assembly, Row& row);
    void AddSines(const SubbandValues& sine, const Assembly& assembly, Row& row) const;

    // The levels of the slots before the current envelope, the latest first.
    std::array<EnvelopeLevels, kSmoothingSlots> history_;
    bool historyIsValid_ = false;
    std::array<bool, kSubbands> previousSines_{};
    bool startsWithTransient_ = false;
    int noiseIndex_ = 0;
    int sinePhase_ = 0;
};

}  // namespace qre::aac::sbr
