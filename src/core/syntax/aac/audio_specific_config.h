// The AudioSpecificConfig (ISO/IEC 14496-3, 1.6.2.1), which describes an MPEG-4 audio stream whose frames have no
// headers, as in an MP4 file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/bit_writer.h"
#include "core/syntax/aac/als_specific_config.h"
#include "core/syntax/aac/constants.h"
#include "core/syntax/aac/program_config.h"

namespace qre::aac {

/// 4.4.1: the part that the general audio object types share.
struct GASpecificConfig {
    bool frameLengthFlag = false;  ///< frames of 960 samples
    std::optional<int> coreCoderDelay;
    bool extensionFlag = false;
    std::optional<ProgramConfig> program;  ///< present with channel configuration 0
    int numOfSubFrame = 0;
    int layerLength = 0;
};

struct AudioSpecificConfig {
    ObjectType audioObjectType = ObjectType::Null;  ///< of the core, also when SBR or PS is announced first
    int samplingFrequencyIndex = 0;
    int samplingFrequency = 0;  ///< only with `kExplicitFrequencyIndex`
    int channelConfiguration = 0;
    ObjectType extensionAudioObjectType = ObjectType::Null;
    int extensionSamplingFrequencyIndex = 0;
    int extensionSamplingFrequency = 0;  ///< only with `kExplicitFrequencyIndex`
    std::optional<bool> sbrPresent;      ///< empty when not signalled
    std::optional<bool> psPresent;       ///< empty when not signalled
    int epConfig = 0;
    GASpecificConfig ga;
    ALSSpecificConfig als;

    /// In Hz; 0 for a reserved index.
    int CoreSampleRate() const;
    /// In Hz; meaningful when `sbrPresent` is true.
    int ExtensionSampleRate() const;
};

/// False when the data end early or the object type is not Main, LC, SSR, LTP, Scalable, TwinVQ, BSAC or ALS. The
/// object type, frequency and channel configuration are filled in even then.
[[nodiscard]] bool DecodeAudioSpecificConfig(BitReader& bits, AudioSpecificConfig& config);

/// Writes whole bytes, and no SBR or PS signalling. False when the writer is full, for an object type other than
/// Main, LC, SSR, LTP, Scalable and TwinVQ, and for channel configuration 0 without a program configuration.
[[nodiscard]] bool EncodeAudioSpecificConfig(BitWriter& bits, const AudioSpecificConfig& config);

/// The channels that the channel configuration or the program configuration gives; 0 when neither does, as with ALS.
int GetChannelCountFromConfig(const AudioSpecificConfig& config);

/// The speaker mask of the decoded PCM; 0 when none fits.
uint32_t GetChannelMaskFromConfig(const AudioSpecificConfig& config);

}  // namespace qre::aac
