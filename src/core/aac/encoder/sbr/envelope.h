// Measures the SBR envelopes, and codes them and the noise floors as differences along frequency or time.
#pragma once

#include "core/aac/encoder/sbr/harmonics.h"
#include "core/syntax/aac/sbr_tables.h"

namespace qre::aac::encoder {

/// The quantised values of one envelope or noise floor, a band each.
struct BandValues {
    std::array<int, sbr::kSubbands> values{};
    int count = 0;
};

BandValues EstimateSbrEnvelope(const SubbandHistory& history, const sbr::FrequencyTables& tables, const FrameGrid& grid,
                               int envelope, const Harmonics& harmonics);

/// One envelope or noise floor as it is sent.
struct CodedValues {
    bool alongTime = false;
    std::array<CodeWord, sbr::kSubbands> words{};
    int count = 0;

    int Bits() const;
};

/// The reference for either the envelopes or the noise floors of one channel.
class DeltaCoder {
public:
    /// `bands` is the most that there are: those of the high resolution.
    explicit DeltaCoder(int bands) : bands_(bands) {}

    /// Has the next values coded along frequency.
    void Forget() { hasReference_ = false; }

    /// Codes along time if frequency would take more than `timeHandicap` times as many bits. What the codebooks cannot
    /// reach is clamped, and becomes the reference as a decoder will have it.
    CodedValues CodeSbrDeltas(const BandValues& values, const SbrCodebooks& codebooks, float timeHandicap);

private:
    struct Trial {
        CodedValues coded;
        BandValues decoded;
    };

    Trial Code(const BandValues& values, const SbrCodebooks& codebooks, bool alongTime) const;
    int HighBandOf(int band, int count) const;

    int bands_;
    bool hasReference_ = false;
    std::array<int, sbr::kSubbands> reference_{};  // At the high resolution.
};

}  // namespace qre::aac::encoder
