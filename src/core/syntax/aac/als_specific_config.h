// The configuration of an MPEG-4 Audio Lossless Coding stream (ISO/IEC 14496-3, 11.4).
#pragma once

#include <cstdint>
#include <vector>

#include "bitstream/bit_reader.h"

namespace qre::aac {

/// als_id: "ALS" and a zero byte.
inline constexpr uint32_t kAlsIdentifier = 0x414C5300;

struct ALSSpecificConfig {
    /// ra_flag: where the sizes of the random access units are kept.
    enum class UnitSizes : int { NotStored, InFrames, InConfig, Reserved };

    uint32_t samplingFrequency = 0;
    uint32_t samples = 0;  ///< per channel
    int channels = 0;
    int fileType = 0;
    int resolution = 0;  ///< bits per sample
    bool floating = false;
    bool msbFirst = false;
    int frameLength = 0;
    int randomAccess = 0;  ///< frames from one random access frame to the next; 0 for none
    UnitSizes unitSizes = UnitSizes::NotStored;
    bool adaptOrder = false;
    int coefTable = 0;
    bool longTermPrediction = false;
    int maxOrder = 0;
    int blockSwitching = 0;
    bool bgmcMode = false;
    bool subBlockPartition = false;
    bool jointStereo = false;
    bool multiChannelCoding = false;
    bool rlsLms = false;
    std::vector<int> channelPositions;  ///< chan_pos; empty unless the channels were rearranged
    std::vector<uint8_t> header;        ///< what precedes the samples in the source file
    std::vector<uint8_t> trailer;       ///< what follows them

    /// Width of a channel number in the stream.
    int ChannelIndexBits() const;
    uint32_t FrameCount() const;
    int LastFrameLength() const;
};

/// Reads from samp_freq, which follows the identifier, to the end. False when the data end early.
[[nodiscard]] bool DecodeALSSpecificConfig(BitReader& bits, ALSSpecificConfig& config);

}  // namespace qre::aac
