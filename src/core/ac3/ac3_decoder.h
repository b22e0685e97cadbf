// The AC-3 decoder (ATSC A/52, bsid up to 8).
#pragma once

#include <memory>

#include "core/ac3/downmix.h"
#include "core/base/audio_codec.h"

namespace qre {

/// A value out of range leaves its setting as it was.
struct AC3DecoderParams : AudioCodecParams, ac3::Settings {};

struct AC3DecoderState;

/// Gives 1536 samples of interleaved 16-bit PCM for each call, in speaker-mask order, and holds back no input. Bad
/// blocks are concealed; a bad frame gives silence and `InvalidStream`.
class AC3Decoder : public AudioCodec {
public:
    AC3Decoder();
    ~AC3Decoder() override;

    Status Init(BaseCodecParams* params) override;
    Status GetFrame(MediaData* in, MediaData* out) override;
    Status GetInfo(BaseCodecParams* params) override;
    Status Close() override;
    Status Reset() override;
    Status SetParams(BaseCodecParams* params) override;
    Status GetDuration(float* seconds) override;

private:
    Status DecodeFrame(MediaData& in, std::span<uint8_t> room);
    void DecodeBlocks(BitReader bits, int soundBlocks, uint8_t* pcm);
    size_t PcmBytes() const;
    AudioStreamInfo DescribeOutput() const;

    ac3::Settings settings_;
    ac3::Bsi bsi_;  // of the last frame that passed crc1
    std::unique_ptr<AC3DecoderState> state_;
    double nextTime_ = 0;
};

}  // namespace qre
