// The enumerations of MPEG-4 audio (ISO/IEC 14496-3) that containers and codecs share: object types, syntactic
// elements, sampling frequency indices and channel configurations.
#pragma once

#include <array>
#include <cstdint>

namespace qre::aac {

/// Table 1.17. A stream may carry any other value up to 95.
enum class ObjectType : int {
    Null = 0,
    Main = 1,
    LC = 2,
    SSR = 3,
    LTP = 4,
    SBR = 5,
    Scalable = 6,
    TwinVQ = 7,
    BSAC = 22,
    PS = 29,
    ALS = 36,
};

/// id_syn_ele, Table 4.85.
enum class ElementType : int { SCE, CPE, CCE, LFE, DSE, PCE, FIL, END };

/// Samples per channel that one raw_data_block yields.
inline constexpr int kFrameLength = 1024;

/// Table 1.18.
inline constexpr std::array kSamplingFrequencies = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                    22050, 16000, 12000, 11025, 8000,  7350};

/// The index that announces a frequency written out in 24 bits.
inline constexpr int kExplicitFrequencyIndex = 15;

/// The frequency in Hz that `index` stands for; 0 for a reserved index and for the escape.
constexpr int SamplingFrequency(int index) {
    return index >= 0 && index < std::ssize(kSamplingFrequencies) ? kSamplingFrequencies[index] : 0;
}

/// The index of exactly that frequency, or `kExplicitFrequencyIndex`.
constexpr int SamplingFrequencyIndex(int frequency) {
    for (int index = 0; index < std::ssize(kSamplingFrequencies); ++index) {
        if (kSamplingFrequencies[index] == frequency) return index;
    }
    return kExplicitFrequencyIndex;
}

/// Table 4.82: the index whose coding tables serve an arbitrary frequency.
constexpr int NearestSamplingFrequencyIndex(int frequency) {
    constexpr std::array kLowest = {92017, 75132, 55426, 46009, 37566, 27713, 23004, 18783, 13856, 11502, 9391};
    int index = 0;
    while (index < std::ssize(kLowest) && frequency < kLowest[index]) ++index;
    return index;
}

/// Table 1.19: the channels of a channel configuration; 0 for configuration 0 and for the reserved ones.
constexpr int ChannelCountOfConfiguration(int configuration) {
    if (configuration == 7) return 8;
    return configuration >= 1 && configuration <= 6 ? configuration : 0;
}

/// The channel configuration with that many channels; 0 when there is none.
constexpr int ConfigurationOfChannelCount(int channels) {
    if (channels == 8) return 7;
    return channels >= 1 && channels <= 6 ? channels : 0;
}

}  // namespace qre::aac
