// What the encoder fixes for a whole stream: its elements, their shares of the bit rate, and the bands that it codes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/aac/encoder/channel_stream.h"
#include "core/aac/encoder/sbr/setup.h"
#include "core/syntax/aac/program_config.h"

namespace qre::aac::encoder {

/// ISO/IEC 14496-3, 4.5.3.1: the size of the decoder's input buffer.
inline constexpr int kMaxBitsPerChannel = 6144;

enum class StereoMode {
    LeftRight = 1,  ///< each channel with windows of its own
    MidSide = 2,
    Joint = 3,  ///< whichever suits each band
};

struct Settings {
    int sampleRate = 0;  ///< of the core: half the input's with SBR
    int channels = 0;
    uint32_t channelMask = 0;  ///< the speakers of the input's channels; 0 for those of the channel configuration
    int bitRate = 0;
    ObjectType objectType = ObjectType::LC;
    bool sbr = false;
    StereoMode stereoMode = StereoMode::LeftRight;
    bool bandWise = false;  ///< a scale factor for each band, not one for all

    /// The input samples of each channel in a frame.
    int InputFrameLength() const { return sbr ? 2 * kFrameLength : kFrameLength; }
};

struct AACElementInfo {
    ElementType type = ElementType::SCE;
    int tag = 0;
    std::vector<int> inputChannels;  ///< where its channels stand in the PCM
    uint32_t speakers = 0;           ///< 0 without a channel configuration
    int averageBits = 0;

    int ChannelCount() const { return static_cast<int>(inputChannels.size()); }
};

/// The part of one window's spectrum that is coded.
struct CodedBands {
    std::span<const uint16_t> offsets;  ///< of all bands, coded or not
    int count = 0;
    int bandwidth = 0;          ///< lines; those above are cleared
    std::vector<float> ratios;  ///< for each band, the most noise that it may get, as a share of its energy
};

struct StreamPlan {
    Settings settings;
    int rateIndex = 0;
    std::vector<AACElementInfo> elements;
    CodedBands longBands;
    CodedBands shortBands;
    CodedBands lfeBands;
    std::optional<SbrSetup> sbr;
    float attackRatio = 0;  ///< the rise in energy that calls for short windows
};

/// True when the channels, fed to those speakers, are those of the channel configuration of their count, in the
/// order of the speaker mask. The elements are laid out by the configuration, so other speakers would be misplaced.
bool CanPlaceSpeakers(int channels, uint32_t mask);

/// Empty for settings that cannot be coded.
std::optional<StreamPlan> PlanStream(const Settings& settings);
/// Why `PlanStream` refuses a sample rate or channel count, with the values that it takes; empty if it does not.
std::string RefusalOf(const Settings& settings);

/// The stream's elements as a program_config_element lists them.
ProgramConfig DescribeProgram(const StreamPlan& plan);

}  // namespace qre::aac::encoder
