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

/// The share of a band's energy that a decoder's synthesis bank passes, by subband: the QMF values that inverse
/// filtering and the added noise leave are not those of any signal, and about half of their energy is lost.
using DeliveredShares = std::array<float, sbr::kSubbands>;

/// `delivered` says how much of each subband's energy reaches the output; the envelope is raised to make up for the
/// rest, except in bands with an added tone.
BandValues EstimateSbrEnvelope(const SubbandHistory& history, const sbr::FrequencyTables& tables, const FrameGrid& grid,
                               int envelope, const Harmonics& harmonics, const DeliveredShares& delivered);

/// The shares for the inverse filtering mode and the quantised noise floors of each noise band.
DeliveredShares SbrDeliveredShares(const sbr::Borders& noiseBands, std::span<const int> inverseFilteringModes,
                                   std::span<const BandValues> noiseFloors);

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

    /// The value of a band at the high resolution, as a decoder holds it after the last values coded.
    int Reference(int band) const { return reference_[band]; }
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
