// 16-bit linear PCM as DVD-Video and Blu-ray carry it: the sample layout and the headers that describe it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/containers/mpeg2/mux/packet_bytes.h"
#include "core/containers/mpeg2/mux/track_plan.h"

namespace qre::mpeg2systems {

// The layouts of three and four channels that Blu-ray and AC-3 tell apart, as front and rear speakers.
inline constexpr uint32_t kLayoutThreeZero = 0x007;
inline constexpr uint32_t kLayoutTwoOne = 0x103;
inline constexpr uint32_t kLayoutThreeOne = 0x107;
inline constexpr uint32_t kLayoutTwoTwo = 0x603;
/// 2/2 as an AC-3 decoder describes it, with the back pair for the rear.
inline constexpr uint32_t kLayoutTwoTwoBack = 0x033;

constexpr bool IsTwoTwoLayout(uint32_t mask) {
    return mask == kLayoutTwoTwo || mask == kLayoutTwoTwoBack;
}

/// The speakers that Blu-ray's channel_assignment gives `channels` channels where the layout is not asked; 0 for a
/// count that it has no code for.
uint32_t BluRayPcmSpeakers(int channels);

/// Whether a channel_assignment puts `channels` channels on the speakers of `mask`, a side pair standing for the
/// surround pair of 2/2, 3/2 and 3/2 with LFE, as players read them.
bool BluRayPcmCarries(int channels, uint32_t mask);

/// Whether the header of `type`, one of the two kinds of PCM, has codes for `audio`.
bool CanCarryPcm(CodingType type, const AudioStreamInfo& audio);

/// Turns little-endian samples in speaker-mask order into the big-endian frames of the stream.
class PcmPacker {
public:
    explicit PcmPacker(const TrackPlan& plan);

    /// Input bytes held back because they are less than one sample of every channel.
    size_t HeldBytes() const { return input_.size(); }
    /// The frames that `bytes` complete, valid until the next call.
    std::span<const uint8_t> Pack(std::span<const uint8_t> bytes);

private:
    size_t channels_;
    std::vector<size_t> order_;  // The input channel for each place in a frame.
    size_t packedChannels_;
    std::vector<uint8_t> input_;
    std::vector<uint8_t> packed_;
};

/// The header in front of each DVD payload, which counts audio frames of 1/600 s across packets. An audio frame begins
/// at the first whole sample of its 1/600 s, so that the first access unit pointer never falls inside a sample.
class DvdPcmHeader {
public:
    explicit DvdPcmHeader(const AudioStreamInfo& audio);

    /// The bytes of one sample of every channel. Every payload holds a whole number of them.
    size_t SampleFrameSize() const { return sampleFrameSize_; }
    /// Writes the `kDvdPcmHeaderSize` bytes for the next `payloadSize` bytes of samples.
    void Write(PacketBytes& out, size_t payloadSize);

private:
    /// The index of the first sample of audio frame `frame`.
    uint64_t FrameStart(uint64_t frame) const;

    AudioStreamInfo audio_;
    size_t sampleFrameSize_;
    uint64_t samplesWritten_ = 0;
    uint64_t nextFrame_ = 0;  // The first audio frame that has not begun yet.
};

inline constexpr size_t kBluRayPcmHeaderSize = 4;
/// Each Blu-ray PES packet holds one frame.
inline constexpr int kBluRayPcmFramesPerSecond = 200;
/// bits_per_sample for 16 bits.
inline constexpr int kBluRayPcm16Bits = 1;

size_t BluRayPcmFrameSize(const AudioStreamInfo& audio);
/// sampling_frequency; 0 for a rate that has no code.
int BluRayPcmRateCode(const AudioStreamInfo& audio);
void WriteBluRayPcmHeader(PacketBytes& out, const AudioStreamInfo& audio);

}  // namespace qre::mpeg2systems
