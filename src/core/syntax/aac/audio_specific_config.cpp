/*
 * Decodes and encodes the AudioSpecificConfig and answers questions about its sampling rates and
 * channels. Decoding reads the object type, frequency and channel configuration, unwraps an SBR or
 * PS announcement to reach the core type, hands over to the ALS or general audio part, and last
 * looks for an SBR announcement behind it. Most reads go unchecked on the way, as one overrun test
 * at the end covers them. Encoding covers just the core of the plain general audio types.
 */
#include "core/syntax/aac/audio_specific_config.h"

#include "core/syntax/aac/speaker_layout.h"

namespace qre::aac {
namespace {

constexpr uint32_t kObjectTypeEscape = 31;
constexpr int kSyncExtensionBits = 11;
constexpr uint32_t kSbrSyncExtension = 0x2B7;
constexpr uint32_t kPsSyncExtension = 0x548;

ObjectType ReadObjectType(BitReader& bits) {
    const uint32_t type = bits.Read(5);
    // Types from 32 on take 11 bits: ALS, which is 36, is sent as 31 and then 4.
    return static_cast<ObjectType>(type == kObjectTypeEscape ? 32 + bits.Read(6) : type);
}

void ReadFrequency(BitReader& bits, int& index, int& frequency) {
    index = bits.Read(4);
    // For any other index, `frequency` keeps its value, which is 0 after the reset in
    // `DecodeAudioSpecificConfig`.
    if (index == kExplicitFrequencyIndex) frequency = bits.Read(24);
}

bool IsPlainGeneralAudio(ObjectType type) {
    using enum ObjectType;
    // BSAC is left out because it has fields of its own, which the decoder reads and the encoder
    // does not write. The types listed here all lie below the escape value, so the encoder can
    // write them in 5 bits.
    return type == Main || type == LC || type == SSR || type == LTP || type == Scalable || type == TwinVQ;
}

bool DecodeGASpecificConfig(BitReader& bits, int channelConfiguration, ObjectType type, GASpecificConfig& config) {
    config.frameLengthFlag = bits.ReadFlag();
    if (bits.ReadFlag()) config.coreCoderDelay = bits.Read(14);
    config.extensionFlag = bits.ReadFlag();
    // The program is created before it is decoded, so after a failure `config.program` is present
    // but may be incomplete.
    if (channelConfiguration == 0 && !DecodeProgramConfigElement(bits, config.program.emplace())) return false;
    if (config.extensionFlag && type == ObjectType::BSAC) {
        config.numOfSubFrame = bits.Read(5);
        config.layerLength = bits.Read(11);
    }
    return true;
}

bool EncodeGASpecificConfig(BitWriter& bits, int channelConfiguration, const GASpecificConfig& config) {
    bits.WriteFlag(config.frameLengthFlag);
    bits.WriteFlag(config.coreCoderDelay.has_value());
    if (config.coreCoderDelay) bits.Write(*config.coreCoderDelay, 14);
    bits.WriteFlag(config.extensionFlag);
    if (channelConfiguration != 0) return true;
    if (config.program) EncodeProgramConfigElement(bits, *config.program);
    // Without a program, false comes after the flags are already written, so the caller has to
    // discard the output.
    return config.program.has_value();
}

// 1.6.5.2: SBR and PS may be announced after the configuration, where a decoder without them does not look.
void ReadSyncExtensions(BitReader& bits, AudioSpecificConfig& config) {
    // Sixteen bits hold the 11-bit sync word and the 5-bit type; for SBR they are the bytes 56 E5.
    // A mismatch still consumes the 11 bits, so nothing may be read after this function.
    if (bits.BitsLeft() < 16 || bits.Read(kSyncExtensionBits) != kSbrSyncExtension) return;
    config.extensionAudioObjectType = static_cast<ObjectType>(bits.Read(5));
    if (config.extensionAudioObjectType != ObjectType::SBR) return;
    config.sbrPresent = bits.ReadFlag();
    // False here means that SBR is signalled as absent, unlike an empty `sbrPresent`.
    if (!*config.sbrPresent) return;
    ReadFrequency(bits, config.extensionSamplingFrequencyIndex, config.extensionSamplingFrequency);
    // Twelve bits are the sync word and the flag. With fewer left, or another word, `psPresent`
    // stays empty.
    if (bits.BitsLeft() >= 12 && bits.Read(kSyncExtensionBits) == kPsSyncExtension) config.psPresent = bits.ReadFlag();
}

int SampleRate(int index, int explicitFrequency) {
    return index == kExplicitFrequencyIndex ? explicitFrequency : SamplingFrequency(index);
}

}  // namespace

int AudioSpecificConfig::CoreSampleRate() const {
    return SampleRate(samplingFrequencyIndex, samplingFrequency);
}

int AudioSpecificConfig::ExtensionSampleRate() const {
    return SampleRate(extensionSamplingFrequencyIndex, extensionSamplingFrequency);
}

bool DecodeAudioSpecificConfig(BitReader& bits, AudioSpecificConfig& config) {
    // `bits` should end with the configuration, because `ReadSyncExtensions` goes by the bits left
    // and would take any data behind it for an extension.
    config = {};
    ObjectType& type = config.audioObjectType;
    type = ReadObjectType(bits);
    ReadFrequency(bits, config.samplingFrequencyIndex, config.samplingFrequency);
    config.channelConfiguration = bits.Read(4);

    // Here the first frequency belongs to the core and the second to the extension. Type 5, index
    // 7, two channels, index 4 and type 2 describe LC at 22050 Hz with SBR output at 44100 Hz.
    // `type` refers to the field in `config`, so the second read replaces SBR or PS by the core
    // type.
    if (type == ObjectType::SBR || type == ObjectType::PS) {
        config.extensionAudioObjectType = ObjectType::SBR;
        config.sbrPresent = true;
        if (type == ObjectType::PS) config.psPresent = true;
        ReadFrequency(bits, config.extensionSamplingFrequencyIndex, config.extensionSamplingFrequency);
        type = ReadObjectType(bits);
    }

    if (type == ObjectType::ALS) {
        // After 11 bits of type and 4 each of frequency index and channels, these 5 complete the
        // third byte, so the ALS part starts on a byte boundary.
        bits.Skip(5);   // fillBits
        bits.Skip(32);  // als_id
        if (!DecodeALSSpecificConfig(bits, config.als)) return false;
    } else if (IsPlainGeneralAudio(type) || type == ObjectType::BSAC) {
        if (!DecodeGASpecificConfig(bits, config.channelConfiguration, type, config.ga)) return false;
    } else {
        return false;
    }

    if (type == ObjectType::BSAC) config.epConfig = bits.Read(2);
    // SBR that was announced in front is not looked for again, which would overwrite what was read
    // there.
    if (config.extensionAudioObjectType != ObjectType::SBR) ReadSyncExtensions(bits, config);
    return !bits.Overrun();
}

bool EncodeAudioSpecificConfig(BitWriter& bits, const AudioSpecificConfig& config) {
    if (!IsPlainGeneralAudio(config.audioObjectType)) return false;
    bits.Write(static_cast<uint32_t>(config.audioObjectType), 5);
    bits.Write(config.samplingFrequencyIndex, 4);
    if (config.samplingFrequencyIndex == kExplicitFrequencyIndex) bits.Write(config.samplingFrequency, 24);
    bits.Write(config.channelConfiguration, 4);
    if (!EncodeGASpecificConfig(bits, config.channelConfiguration, config.ga)) return false;
    // LC at index 4 with two channels and the three flags clear takes exactly 16 bits, the bytes
    // 12 10. A program configuration or an explicit frequency makes it longer.
    bits.AlignToByte();
    bits.Flush();
    return !bits.Overflow();
}

int GetChannelCountFromConfig(const AudioSpecificConfig& config) {
    // Configuration 0 defers to the program, if there is one. For ALS the count is in
    // `config.als.channels`.
    if (config.channelConfiguration == 0 && config.ga.program) return config.ga.program->ChannelCount();
    return ChannelCountOfConfiguration(config.channelConfiguration);
}

uint32_t GetChannelMaskFromConfig(const AudioSpecificConfig& config) {
    // Chooses its source as `GetChannelCountFromConfig` does, so that mask and count describe the
    // same layout.
    if (config.channelConfiguration == 0 && config.ga.program)
        return SpeakerMask(BuildLayoutFromPce(*config.ga.program));
    return SpeakerMask(BuildLayoutFromConfig(config.channelConfiguration));
}

}  // namespace qre::aac
