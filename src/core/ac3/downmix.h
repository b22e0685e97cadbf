// How the channels of an AC-3 stream reach the speakers: downmix, dual mono, karaoke and dynamic range (A/52, 7.7-7.8).
#pragma once

#include "core/ac3/mantissas.h"

namespace qre::ac3 {

inline constexpr int kMaxOutputs = 6;
/// The `outputMode` of A/52's mono downmix (acmod 1/0).
inline constexpr uint32_t kMonoOutput = 1;
/// The `outputMode` that follows the stream.
inline constexpr uint32_t kOwnChannels = 8;

struct Settings {
    uint32_t dualMonoMode = 0;     ///< 0: left and right. 1, 2: that channel alone. 3: both mixed.
    uint32_t outputMode = 0;       ///< An acmod; 0 is Lt/Rt stereo, and 8 the stream's own channels.
    uint32_t outputLfe = 0;        ///< 1 adds the LFE channel.
    uint32_t compressionMode = 0;  ///< 0 and 1: custom. 2: line. 3: RF. All but 0 apply dialnorm.
    int karaokeMode = 3;           ///< Bits 0 and 1 choose the vocals; -1 mixes them as ordinary channels.
    uint32_t concealmentMode = 0;  ///< For a bad block: 0 repeats the last good one, 1 mutes.
    float boostScale = 1;          ///< 0 to 1.
    float cutScale = 1;            ///< 0 to 1.
    float outputGain = 1;
};

struct OutputLayout {
    uint32_t mode = 0;
    bool lfe = false;

    uint32_t ChannelMask() const;
    int Channels() const;
};

OutputLayout LayoutOf(const Settings& settings, const FrameHeader& header);

/// For each output channel, in speaker-mask order, the gain of each of `BlockCoefficients`.
using MixMatrix = std::array<std::array<float, kMaxFullBand + 1>, kMaxOutputs>;

MixMatrix Downmix(const Settings& settings, const Bsi& bsi, const std::array<int, 2>& dynrng);

}  // namespace qre::ac3
