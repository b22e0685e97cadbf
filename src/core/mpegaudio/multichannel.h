// What the decoder and the encoder of layer II's multichannel extension share (ISO/IEC 13818-3, 2.5).
#pragma once

#include <array>
#include <cstdint>

namespace qre::mpegaudio {

inline constexpr int kMaxFullBandChannels = 5;
inline constexpr int kMaxChannels = kMaxFullBandChannels + 1;
inline constexpr int kLfeSamples = 12;
inline constexpr int kLfeDecimation = 96;
inline constexpr int kLfeFilterTaps = 480;

inline constexpr int kPhaseMixedSurround = 2;
inline constexpr int kNoMatrix = 3;

enum class Surround : uint8_t { None, Mono, Stereo, SecondProgramme };

/// The channels beyond the base pair. Full-band channels are kept in the order left, right, centre, surrounds.
struct McConfiguration {
    bool centre = false;
    Surround surround = Surround::None;
    bool lfe = false;
    int dematrixProcedure = 0;

    int CentreChannels() const { return centre ? 1 : 0; }
    /// Those that enter the compatible pair, which a second programme does not.
    int SurroundChannels() const { return surround == Surround::SecondProgramme ? 0 : static_cast<int>(surround); }
    /// Without the LFE.
    int ExtensionChannels() const {
        return CentreChannels() + (surround == Surround::SecondProgramme ? 2 : SurroundChannels());
    }
    int AddedChannels() const { return ExtensionChannels() + (lfe ? 1 : 0); }
    /// The LFE's place in PCM of speaker-mask order.
    int LfePosition() const { return 2 + CentreChannels(); }
    /// The speakers of the added channels.
    uint32_t ChannelMask() const;

    /// Whether the compatible pair carries the mean of the surrounds in opposite phases.
    bool MixesSurroundInAntiphase() const {
        return dematrixProcedure == kPhaseMixedSurround && centre && SurroundChannels() > 0;
    }
    int TcAllocationBits() const;
    /// What each full-band channel is multiplied by before matrixing.
    std::array<float, kMaxFullBandChannels> Weights() const;
};

/// The low-pass filter between the LFE's two sampling rates, with a gain of 1.
const std::array<float, kLfeFilterTaps>& LfeFilter();

}  // namespace qre::mpegaudio
