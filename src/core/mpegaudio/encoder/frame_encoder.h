// What the encoders of the three layers have in common.
#pragma once

#include <span>

#include "bitstream/bit_writer.h"
#include "core/mpegaudio/multichannel.h"
#include "core/mpegaudio/polyphase.h"
#include "core/syntax/mpegaudio/frame_header.h"

namespace qre::mpegaudio {

inline constexpr uint32_t kHighestBitRateIndex = 14;

enum class StereoMode : uint8_t { Single, Stereo, MidSide, Joint };

/// The choices that hold for a whole stream.
struct EncoderSetup {
    FrameHeader header;  ///< with the nominal bit rate, and the mode single channel or stereo
    McConfiguration extension;
    StereoMode stereoMode = StereoMode::Stereo;
    int upsampleShift = 0;  ///< the stream's sampling rate is the input's shifted left by this
    bool variableBitrate = false;
    bool fullHuffmanSearch = false;
    bool filterLfe = true;

    int BaseChannels() const { return static_cast<int>(header.Channels()); }
    int InputChannels() const { return BaseChannels() + extension.AddedChannels(); }
    /// For one frame and channel.
    int InputSamples() const { return static_cast<int>(header.SamplesPerFrame()) >> upsampleShift; }
};

/// One channel's samples for a frame, in 16-bit units at the stream's rate.
using PcmPlane = std::array<float, kMaxFrameSamples>;

class FrameEncoder {
public:
    virtual ~FrameEncoder() = default;

    /// Codes the full-band channels in `planes`, which the LFE follows. Writes at most one whole frame, the oldest not
    /// yet delivered, and returns its size.
    virtual size_t Encode(std::span<const PcmPlane> planes, std::span<uint8_t> out) = 0;
    /// Writes a frame that was held back; 0 when there is none.
    virtual size_t Drain(std::span<uint8_t> /*out*/) { return 0; }
};

/// Runs `filter`, and clears the subbands that hold only the images of upsampling.
void AnalyzeBandLimited(AnalysisFilter& filter, const float* pcm, int slots, int upsampleShift, float* subbands);

/// The header and room for the CRC word, which `StoreFrameCrc` fills in.
void WriteHeader(const FrameHeader& header, BitWriter& bits);
void StoreFrameCrc(std::span<uint8_t> frame, uint64_t protectedBits);

/// The length of a frame like `header` at another bit rate.
int FrameBytesAt(FrameHeader header, uint32_t bitRateIndex);

}  // namespace qre::mpegaudio
