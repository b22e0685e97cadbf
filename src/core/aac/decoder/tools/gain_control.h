// The gain control tool (ISO/IEC 14496-3, 4.6.12), which is the SSR object type's filter bank: four bands, each with
// an inverse MDCT and a gain curve of its own, joined by a polyphase quadrature filter.
#pragma once

#include <cstdint>

#include "core/aac/decoder/ics_info.h"
#include "core/aac/decoder/tools/pqf_prototype.h"

namespace qre::aac {

inline constexpr int kPqfBands = 4;
inline constexpr int kPqfBandLength = kFrameLength / kPqfBands;

/// The gain changes of one band within one window.
struct GainChanges {
    struct Change {
        uint8_t level = 0;     ///< alevcode: the gain that holds before the change
        uint8_t location = 0;  ///< aloccode
    };
    uint8_t count = 0;
    std::array<Change, 7> changes{};
};

struct GainControlData {
    int maxBand = 0;  ///< bands 1 to this one have changes; band 0 never has
    std::array<std::array<GainChanges, kShortWindows>, kPqfBands> bands{};
};

void DecodeGainControlData(BitReader& bits, WindowSequence sequence, GainControlData& data);

/// The state of one channel.
class SsrFilterBank {
public:
    /// Gives a frame of samples. `bandBank` is a filter bank of `kPqfBandLength` lines.
    void Synthesize(const Frame& spectrum, const Windowing& windowing, const GainControlData& data,
                    const FilterBank& bandBank, float* samples);

private:
    static constexpr int kHistory = kPqfTaps / kPqfBands - 1;
    using Block = std::array<float, 2 * kPqfBandLength>;
    using WindowChanges = std::array<GainChanges, kShortWindows>;

    struct PqfBand {
        GainChanges previous;
        Block overlap{};
        std::array<float, kHistory + kPqfBandLength> signal{};

        void AddLongBlock(const Block& block, WindowSequence sequence, const WindowChanges& changes);
        void AddShortBlocks(const Block& blocks, const WindowChanges& changes);
        void Advance();
    };

    void JoinBands(float* samples) const;

    std::array<PqfBand, kPqfBands> bands_;
};

}  // namespace qre::aac
