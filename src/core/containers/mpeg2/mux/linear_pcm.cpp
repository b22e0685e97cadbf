/*
 * Checks whether PCM audio fits the DVD or Blu-ray codes, rearranges its samples for the stream
 * and writes the headers that describe them. CanCarryPcm is the gate: the header code relies on
 * rates and layouts that it has accepted. PcmPacker keeps incomplete input between calls, and
 * DvdPcmHeader keeps a running sample count, so payloads must be described in stream order, once
 * each.
 */
#include "core/containers/mpeg2/mux/linear_pcm.h"

#include <algorithm>
#include <bit>
#include <numeric>

namespace qre::mpeg2systems {
namespace {

constexpr size_t kSampleSize = 2;
constexpr int kMaxChannels = 8;
constexpr size_t kDvdFramesPerGroup = 20;
constexpr uint8_t kDvdNoDynamicRangeControl = 0x80;

// BD-ROM Part 3, the channel_assignment of the LPCM audio header: 3/1 has one surround channel, 2/2 a pair; 3/4 has
// both the side and the back pairs.
constexpr uint32_t kBluRaySpeakers[] = {
    0x004,
    0x003,
    kLayoutThreeZero,
    kLayoutTwoOne,
    kLayoutThreeOne,
    kLayoutTwoTwo,
    kLayoutTwoTwoBack,
    0x037,
    0x607,
    0x03F,
    0x60F,
    0x637,
    0x63F,
};

// The code is the rate's position in the table. An unlisted rate gives the table's size, which
// CanCarryPcm takes as a refusal.
size_t DvdRateCode(const AudioStreamInfo& audio) {
    return std::ranges::find(kDvdPcmSampleRates, audio.sampleFrequency) - kDvdPcmSampleRates.begin();
}

/// channel_assignment; 0 for a layout that has no code.
int BluRayChannelCode(const AudioStreamInfo& audio) {
    const bool highestRate = audio.sampleFrequency >= 192000;
    switch (audio.channels) {
        case 1: return 1;
        case 2: return 3;
        // Only three and four channels need the mask to tell their layouts apart; the other counts
        // have one code each, whatever their mask.
        case 3: return audio.channelMask == kLayoutThreeZero ? 4 : audio.channelMask == kLayoutTwoOne ? 5 : 0;
        case 4: return audio.channelMask == kLayoutThreeOne ? 6 : IsTwoTwoLayout(audio.channelMask) ? 7 : 0;
        case 5: return 8;
        case 6: return 9;
        case 7: return highestRate ? 0 : 10;
        case 8: return highestRate ? 0 : 11;
        default: return 0;
    }
}

/// Blu-ray has the side speakers around the rear ones, and the low-frequency channel last.
std::vector<size_t> ChannelOrder(CodingType type, size_t channels) {
    // Each entry is the input channel to take for that place. With six channels, place 3 takes
    // channel 4, and the low-frequency channel 3 moves to place 5.
    if (type == CodingType::BluRayPcm) {
        if (channels == 6) return {0, 1, 2, 4, 5, 3};
        if (channels == 7) return {0, 1, 2, 5, 3, 4, 6};
        if (channels == 8) return {0, 1, 2, 6, 4, 5, 7, 3};
    }
    std::vector<size_t> order(channels);
    std::iota(order.begin(), order.end(), 0);
    return order;
}

size_t RoundUpToEven(size_t value) {
    return value + value % 2;
}

}  // namespace

uint32_t BluRayPcmSpeakers(int channels) {
    // The first match wins, so the order of the table sets the default layout: three channels give
    // 3/0 rather than 2/1, and four give 3/1 rather than 2/2.
    const auto found =
        std::ranges::find_if(kBluRaySpeakers, [&](uint32_t mask) { return std::popcount(mask) == channels; });
    return found == std::end(kBluRaySpeakers) ? 0 : *found;
}

bool BluRayPcmCarries(int channels, uint32_t mask) {
    // The count is compared too, so a listed mask fails when it names more or fewer speakers than
    // there are channels.
    return std::popcount(mask) == channels && std::ranges::count(kBluRaySpeakers, mask) != 0;
}

bool CanCarryPcm(CodingType type, const AudioStreamInfo& audio) {
    if (audio.bitsPerSample != 16) return false;
    if (type == CodingType::BluRayPcm) return BluRayPcmRateCode(audio) != 0 && BluRayChannelCode(audio) != 0;
    return audio.channels >= 1 && audio.channels <= kMaxChannels && DvdRateCode(audio) < kDvdPcmSampleRates.size();
}

PcmPacker::PcmPacker(const TrackPlan& plan)
    : channels_(plan.audio.channels),
      order_(ChannelOrder(plan.codingType, channels_)),
      packedChannels_(plan.codingType == CodingType::BluRayPcm ? RoundUpToEven(channels_) : channels_) {}

std::span<const uint8_t> PcmPacker::Pack(std::span<const uint8_t> bytes) {
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    // Only whole frames are packed. Ten bytes of stereo make two frames of four bytes, and the
    // last two bytes wait for the next call.
    const size_t frames = input_.size() / (channels_ * kSampleSize);
    // The zero fill leaves silence in the channel that pads an odd count for Blu-ray: three
    // channels go out as four, in eight bytes a frame.
    packed_.assign(frames * packedChannels_ * kSampleSize, 0);
    for (size_t frame = 0; frame < frames; ++frame) {
        for (size_t place = 0; place < channels_; ++place) {
            const size_t from = (frame * channels_ + order_[place]) * kSampleSize;
            const size_t to = (frame * packedChannels_ + place) * kSampleSize;
            // Swapping the two bytes turns the little-endian sample into a big-endian one.
            packed_[to] = input_[from + 1];
            packed_[to + 1] = input_[from];
        }
    }
    input_.erase(input_.begin(), input_.begin() + static_cast<ptrdiff_t>(frames * channels_ * kSampleSize));
    return packed_;
}

DvdPcmHeader::DvdPcmHeader(const AudioStreamInfo& audio)
    : audio_(audio), sampleFrameSize_(audio.channels * kSampleSize) {}

uint64_t DvdPcmHeader::FrameStart(uint64_t frame) const {
    const auto rate = static_cast<uint64_t>(audio_.sampleFrequency);
    // Rounds up to a whole sample. At 44100 Hz an audio frame lasts 73.5 samples, so frame 1
    // starts at sample 74 and frame 2 at 147; working from the frame's index keeps the rounding
    // from adding up.
    return (frame * rate + kDvdPcmFramesPerSecond - 1) / kDvdPcmFramesPerSecond;
}

// Counts the audio frames that begin within this payload. For 48000 Hz stereo in payloads of 2000
// bytes, or 500 samples, the first holds the starts of frames 0 to 6. The second begins at sample
// 500 and holds those of frames 7 to 12, the first of them at sample 560, 240 bytes in.
void DvdPcmHeader::Write(PacketBytes& out, size_t payloadSize) {
    const uint64_t end = samplesWritten_ + payloadSize / sampleFrameSize_;
    const uint64_t first = nextFrame_;
    while (FrameStart(nextFrame_) < end) ++nextFrame_;
    const size_t firstFrameOffset = (FrameStart(first) - samplesWritten_) * sampleFrameSize_;
    out.PutFields({
        {nextFrame_ - first, 8},
        {firstFrameOffset + kDvdPcmPointerBase, 16},
        {0, 3},  // No emphasis, not muted.
        {first % kDvdFramesPerGroup, 5},
        {0, 2},  // 16 bits.
        {DvdRateCode(audio_), 2},
        {0, 1},
        {audio_.channels - 1, 3},
        {kDvdNoDynamicRangeControl, 8},
    });
    // Must come after the offset is worked out, which is measured from the start of this payload.
    samplesWritten_ = end;
}

size_t BluRayPcmFrameSize(const AudioStreamInfo& audio) {
    // At 48000 Hz a frame has 240 samples per channel, so stereo takes 960 bytes; five channels
    // are counted as six, as PcmPacker pads them, and take 2880.
    return audio.sampleFrequency / kBluRayPcmFramesPerSecond * kSampleSize * RoundUpToEven(audio.channels);
}

int BluRayPcmRateCode(const AudioStreamInfo& audio) {
    switch (audio.sampleFrequency) {
        case 48000: return 1;
        case 96000: return 4;
        case 192000: return 5;
        default: return 0;
    }
}

void WriteBluRayPcmHeader(PacketBytes& out, const AudioStreamInfo& audio) {
    // The fields add up to 32 bits, the four bytes of `kBluRayPcmHeaderSize`.
    out.PutFields({{BluRayPcmFrameSize(audio), 16},
                   {BluRayChannelCode(audio), 4},
                   {BluRayPcmRateCode(audio), 4},
                   {kBluRayPcm16Bits, 2},
                   {0, 6}});
}

}  // namespace qre::mpeg2systems
