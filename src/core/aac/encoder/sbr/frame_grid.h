// Lays the borders of the SBR envelopes around transients, and writes them as sbr_grid (ISO/IEC 14496-3, 4.6.18.3.3).
// Time is counted in time slots, from the start of the frame.
#pragma once

#include <optional>

#include "bitstream/bit_writer.h"
#include "core/aac/sbr/grid.h"

namespace qre::aac::encoder {

inline constexpr int kQmfSlotsPerTimeSlot = 2;
inline constexpr int kTimeSlots = sbr::kSlots / kQmfSlotsPerTimeSlot;
/// The time slot of a transient at position 0.
inline constexpr int kTransientOffset = 4;

struct Border {
    int slot = 0;
    bool highResolution = true;  ///< of the envelope that begins here
};

/// Rising borders; there is room for those of two frames.
struct BorderList {
    std::array<Border, 2 * sbr::kMaxEnvelopes> items{};
    int count = 0;

    void Add(Border border) { items[count++] = border; }
    int LastSlot() const { return items[count - 1].slot; }
    const Border& operator[](int index) const { return items[index]; }
};

struct FrameGrid {
    bool variableStart = false;
    bool variableEnd = false;
    BorderList borders;
    int bordersFromStart = 0;   ///< bs_num_rel_0: the inner borders that are sent relative to the first
    int transientEnvelope = 0;  ///< the index of the border at which a transient begins; 0 for none

    int Envelopes() const { return borders.count - 1; }
    int NoiseFloors() const { return Envelopes() > 1 ? 2 : 1; }
    /// Steps of 3 dB; a single envelope, which is always FIXFIX, has 1.5 dB.
    bool CoarseAmplitudes() const { return Envelopes() > 1; }
};

/// The state of one channel.
class GridGenerator {
public:
    /// `transient` is a position from 0 to 15. `split` asks for two envelopes in a frame that is otherwise free.
    FrameGrid GenerateSbrFrameInfo(std::optional<int> transient, bool split);

private:
    FrameGrid AroundTransient(int position);

    // The borders that a transient left for the next frame, and how many of them a further transient must respect.
    BorderList followUp_;
    int bindingFollowUps_ = 0;
};

void EncodeSbrGrid(BitWriter& bits, const FrameGrid& grid);

}  // namespace qre::aac::encoder
