// sbr_grid (ISO/IEC 14496-3, 4.6.18.3.3): how a frame is divided in time into envelopes and noise floors.
#pragma once

#include <array>

#include "bitstream/bit_reader.h"

namespace qre::aac::sbr {

/// QMF slots in a frame. The stream counts time in pairs of them.
inline constexpr int kSlots = 32;
inline constexpr int kMaxEnvelopes = 5;
inline constexpr int kMaxNoiseFloors = 2;

struct Grid {
    int envelopes = 1;
    /// In QMF slots, rising; the last may lie up to six slots into the next frame.
    std::array<int, kMaxEnvelopes + 1> borders{};
    std::array<bool, kMaxEnvelopes> highResolution{};
    int secondNoiseFloorFrom = 1;  ///< the first envelope that the second noise floor covers
    int transientEnvelope = -1;    ///< l_A; -1 for none
    bool forcesFineAmplitudes = false;

    int NoiseFloors() const { return envelopes > 1 ? 2 : 1; }
    int NoiseFloorOf(int envelope) const { return envelopes > 1 && envelope >= secondNoiseFloorFrom ? 1 : 0; }
    int Start() const { return borders[0]; }
    int End() const { return borders[envelopes]; }
};

[[nodiscard]] bool DecodeSbrGrid(BitReader& bits, Grid& grid);

}  // namespace qre::aac::sbr
