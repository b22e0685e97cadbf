// The AAC encoder: LC or LTP, with or without spectral band replication, as ADTS, ADIF or raw frames.
#pragma once

#include <memory>

#include "core/base/audio_codec.h"
#include "core/syntax/aac/constants.h"

namespace qre {

namespace aac::encoder {
class FrameEncoder;
}

enum class AACOutputFormat {
    Adts,  ///< always with a CRC; for 1 to 6 and 8 channels
    Adif,
    Raw,
};

/// Plain `AudioCodecParams` stand for these defaults.
struct AACEncoderParams : AudioCodecParams {
    aac::ObjectType objectType = aac::ObjectType::LC;       ///< LC, LTP, or SBR for LC with SBR
    aac::ObjectType extObjectType = aac::ObjectType::Null;  ///< SBR adds it to `objectType`
    int stereoMode = 1;  ///< 1 left and right, 2 mid and side, 0 or 3 either for each band; any other counts as 1
    AACOutputFormat outputFormat = AACOutputFormat::Adts;
    bool bandWiseMode = false;  ///< Shapes the noise with a scale factor for each band, in place of one for all.
};

/// Takes 16-bit PCM in the order of the speaker mask. The output lags by two frames, which only further input brings
/// out. With SBR a frame has 2048 samples, and `GetInfo` reports the core's sample rate, which is half the input's.
class AACEncoder : public AudioCodec {
public:
    AACEncoder();
    ~AACEncoder() override;

    Status Init(BaseCodecParams* params) override;
    /// Codes one whole frame of `in`, and replaces the data of `out`.
    Status GetFrame(MediaData* in, MediaData* out) override;
    Status GetInfo(BaseCodecParams* params) override;
    Status GetDuration(float* seconds) override;
    Status Close() override;
    Status Reset() override { return Status::NotImplemented; }

private:
    size_t InputFrameSize() const;
    size_t MaxOutputFrameSize() const;
    // These return the bytes written; 0 on failure.
    size_t WriteFrame(const uint8_t* pcm, std::span<uint8_t> out);
    size_t WriteAdtsFrame(const uint8_t* pcm, std::span<uint8_t> out);

    std::unique_ptr<aac::encoder::FrameEncoder> encoder_;
    AACOutputFormat outputFormat_ = AACOutputFormat::Adts;
    int64_t frameCount_ = 0;
    double time_ = 0;
};

}  // namespace qre
