// The decoder of MPEG-1, MPEG-2 and MPEG-2.5 audio, layers I to III, with the multichannel extension of layer II.
#pragma once

#include <memory>
#include <optional>

#include "core/base/audio_codec.h"
#include "core/syntax/mpegaudio/frame_header.h"

namespace qre {

struct MP3DecoderParams : AudioCodecParams {
    int lfeUpsampleMode = 0;  ///< 0 interpolates the LFE channel; 1 puts zeros between its samples.
    uint32_t strictSync = 0;  ///< 1: the following header must confirm every frame, not only the first.
};

struct MP3DecoderState;

/// Gives a frame of interleaved 16-bit PCM for each call, and holds back no input. The first frame fixes version, layer
/// and sampling rate. A frame that fails its CRC or lacks its main data is dropped; other damage gives silence.
class MP3Decoder : public AudioCodec {
public:
    MP3Decoder();
    ~MP3Decoder() override;

    Status Init(BaseCodecParams* params) override;
    /// Consumes what is of no use even when it fails, but never a frame for which `out` has no room.
    Status GetFrame(MediaData* in, MediaData* out) override;
    Status GetInfo(BaseCodecParams* params) override;
    Status Close() override;
    /// The stream's format stays fixed.
    Status Reset() override;
    Status GetDuration(float* seconds) override;
    /// Layer III frames whose main data lie in frames before the first, and nothing else.
    bool PassedOverLeadInAlone() const override;

private:
    Status SkipId3Tag(MediaData& in);
    Status DecodeFrame(MediaData& in, std::span<uint8_t> room);
    std::optional<Status> DecodePayload(const mpegaudio::FrameHeader& header, std::span<const uint8_t> frame,
                                        std::span<uint8_t> room);
    void Synthesize(const mpegaudio::FrameHeader& header, uint8_t* pcm);
    size_t PcmBytes(const mpegaudio::FrameHeader& header) const;
    AudioStreamInfo DescribeOutput(const mpegaudio::FrameHeader& header) const;

    MP3DecoderParams params_;
    std::unique_ptr<MP3DecoderState> state_;
    std::optional<mpegaudio::FrameHeader> header_;  // the last one accepted
};

}  // namespace qre
