// The side information of an AC-3 frame and of its audio blocks (ATSC A/52, 5.3.2 and 5.3.3).
#pragma once

#include <array>

#include "bitstream/bit_reader.h"
#include "core/syntax/ac3/frame_header.h"

namespace qre::ac3 {

inline constexpr int kBlocks = 6;
inline constexpr int kBins = 256;
inline constexpr int kBands = 50;
inline constexpr int kMaxFullBand = 5;
inline constexpr int kCouplingSubBands = 18;
inline constexpr int kSubBandBins = 12;
inline constexpr uint32_t kDualMono = 0;
inline constexpr uint32_t kStereo = 2;
/// Gain words are kept as powers of two with so many fraction bits.
inline constexpr int kGainFractionBits = 20;

struct Bsi : FrameHeader {
    struct Programme {
        float dialogueGain = 1;
        bool hasCompr = false;
        int compr = 0;
    };
    std::array<Programme, 2> programmes{};  ///< the second is for dual mono
};

/// A full-band channel, the coupling channel or the LFE.
struct Channel {
    int start = 0;
    int end = 0;
    uint32_t exponentStrategy = 0;  ///< 0: reuse
    std::array<uint8_t, kBins> exponents{};
    std::array<uint8_t, kBins> baps{};
    int fineSnrOffset = 0;
    uint32_t fastGainCode = 0;
    std::array<int, kBands> deltas{};  ///< from the channel's first band on
    int deltaBands = 0;                ///< how many of `deltas` were sent

    // Of full-band channels only:
    bool shortBlocks = false;
    bool dither = false;
    bool coupled = false;
    bool coordinatesDue = true;
    std::array<float, kCouplingSubBands> coordinates{};
};

struct AllocationParameters {
    uint32_t slowDecayCode = 0;
    uint32_t fastDecayCode = 0;
    uint32_t slowGainCode = 0;
    uint32_t kneeCode = 0;
    uint32_t floorCode = 0;
    int coarseSnrOffset = 0;
    int couplingFastLeak = 0;
    int couplingSlowLeak = 0;
};

/// Each block of a frame starts from what the one before left.
struct AudioBlock {
    std::array<Channel, kMaxFullBand> channels{};
    Channel coupling{};
    Channel lfe{};
    std::array<int, 2> dynrng{};

    bool couplingInUse = false;
    bool couplingSeen = false;
    bool phaseFlagsInUse = false;
    std::array<bool, kCouplingSubBands> continuesBand{};
    int rematrixBands = 0;
    std::array<bool, 4> rematrixed{};
    AllocationParameters allocation{};
    bool allocationChanged = false;  ///< for all channels, whatever their exponents

    // The coupling adjustment of the skip field.
    uint32_t targetMode = 7;
    std::array<int, kCouplingSubBands> adjustmentLevels{};

    int CouplingSubBands() const { return (coupling.end - coupling.start) / kSubBandBins; }
};

/// `bits` stands at the frame's start, and ends before its first block.
Bsi ParseBsi(const FrameHeader& header, BitReader& bits);

/// Reads up to the mantissas, and decodes the exponents. False for a bad block.
[[nodiscard]] bool ParseAudioBlock(const Bsi& bsi, bool first, BitReader& bits, AudioBlock& block);

/// Renews the baps of the channels for which something has changed (A/52, 7.2).
void AllocateBits(const Bsi& bsi, AudioBlock& block);

/// The band that holds `bin`.
int BandOf(int bin);

}  // namespace qre::ac3
