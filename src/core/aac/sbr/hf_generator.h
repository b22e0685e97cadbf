// HF generation (ISO/IEC 14496-3, 4.6.18.6): low subbands are copied up and whitened by linear prediction.
#pragma once

#include "core/aac/sbr/element_data.h"
#include "core/aac/sbr/qmf.h"

namespace qre::aac::sbr {

/// Slots after a frame's end that its last envelope may reach, and that the output lags the analysis by.
inline constexpr int kLookAhead = 6;
/// Slots before a frame's start that the predictor reads.
inline constexpr int kPredictorOrder = 2;

/// The low band from slot -`kPredictorOrder` on, and the high band from slot 0 on.
using LowBand = std::array<Row, kPredictorOrder + kSlots + kLookAhead>;
using HighBand = std::array<Row, kSlots + kLookAhead>;

/// A value for each subband.
using SubbandValues = std::array<float, kSubbands>;

/// The state of one channel.
class HfGenerator {
public:
    /// Writes the patched subbands of the slots that the grid covers. The low-power mode passes `aliasing`, which
    /// receives how strongly each of them would alias (4.6.18.8.3).
    void Generate(const FrequencyTables& tables, const ChannelData& data, const LowBand& low, HighBand& high,
                  SubbandValues* aliasing);

private:
    void UpdateChirpFactors(int noiseBands, const ChannelData& data);

    std::array<int, kMaxNoiseBands> previousModes_{};
    std::array<float, kMaxNoiseBands> chirpFactors_{};
};

}  // namespace qre::aac::sbr
