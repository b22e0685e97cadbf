// ITU-T G.729, B.4.2 and B.4.3: the silence description (SID), which gives the frequency content and level of a
// background.
#pragma once

#include <array>
#include <cstdint>

#include "audio/speech/g729/linear_prediction.h"

namespace dazud::codecs::speech {

inline constexpr int kSidBytes = 2;

struct Sid {
    int predictor = 0;    ///< L0, 1 bit
    int firstStage = 0;   ///< L1, 5 bits
    int secondStage = 0;  ///< L2, 4 bits
    int energy = 0;       ///< 5 bits
};

/// Writes the fields in their order, most significant bit first, and a zero bit.
void packSid(const Sid& sid, uint8_t* bytes);
Sid unpackSid(const uint8_t* bytes);

struct SidEnergy {
    int index = 0;
    int decibels = 0;
};

/// Quantises the mean square of the excitation.
SidEnergy quantiseSidEnergy(double energy);

/// The root mean square of the excitation for an energy index, scaled by 8.
int sidGain(int index);

/// The predictive two-stage quantiser of the frequency content. An encoder's and its decoder's keep the same memory.
class SidLsfQuantiser {
public:
    /// Fills in the three spectral indices of `sid`.
    void quantise(const Lsp& lsp, Sid& sid);

    Lsp decode(const Sid& sid);

private:
    static constexpr Lsf kEvenlySpaced = {2339, 4679, 7018, 9358, 11698, 14037, 16377, 18717, 21056, 23396};

    [[nodiscard]] int32_t predictedQ15(int predictor, int line) const;

    /// The codebook vectors of the last descriptions, newest first, in radians scaled by 2^13.
    std::array<Lsf, 4> memory_ = {kEvenlySpaced, kEvenlySpaced, kEvenlySpaced, kEvenlySpaced};
};

}  // namespace dazud::codecs::speech
