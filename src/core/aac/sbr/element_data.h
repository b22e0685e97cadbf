// The syntax of sbr_header and sbr_data (ISO/IEC 14496-3, 4.4.2.8), with the delta decoding and the dequantisation of
// envelopes and noise floors (4.6.18.3.4 and 4.6.18.3.5).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/aac/sbr/frequency_tables.h"
#include "core/aac/sbr/grid.h"
#include "core/aac/sbr/ps/parameters.h"

namespace qre::aac::sbr {

/// A value for each band of an envelope or a noise floor.
template <class Value>
using BandValues = std::array<Value, kSubbands>;

/// One channel's side information. It outlives the frame, since the next one may be coded relative to it.
struct ChannelData {
    Grid grid;
    bool coarseAmplitudes = false;
    std::array<bool, kMaxEnvelopes> envelopeAlongTime{};
    std::array<bool, kMaxNoiseFloors> noiseAlongTime{};
    std::array<int, kMaxNoiseBands> inverseFiltering{};
    BandValues<bool> addHarmonic{};
    BandValues<int16_t> lastEnvelope{};
    bool lastHighResolution = false;
    BandValues<int16_t> lastNoiseFloor{};
    std::array<BandValues<int16_t>, kMaxEnvelopes> envelopeIndices{};
    std::array<BandValues<int16_t>, kMaxNoiseFloors> noiseIndices{};

    std::array<BandValues<float>, kMaxEnvelopes> envelopes{};      ///< E_Orig
    std::array<BandValues<float>, kMaxNoiseFloors> noiseFloors{};  ///< Q_Orig
};

Header DecodeSbrHeader(BitReader& bits);

/// Reads the data of an element of one or two `channels`. Parametric stereo data are passed over unless `stereo` is
/// given. False for an invalid grid.
[[nodiscard]] bool DecodeSbrData(BitReader& bits, const Header& header, const FrequencyTables& tables,
                                 std::span<ChannelData> channels, ps::Parameters* stereo);

}  // namespace qre::aac::sbr
