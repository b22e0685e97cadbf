// The codec object for AAC and MPEG-4 ALS. It takes ADTS, ADIF and ALS streams in pieces of any size, or raw access
// units with an AudioSpecificConfig, and gives interleaved 16-bit PCM in speaker-mask order; ALS keeps its own width.
#pragma once

#include <memory>

#include "core/aac/decoder/settings.h"
#include "core/base/audio_codec.h"

namespace qre {

/// With `AudioStreamType::AacMp4` as the input's type, `initialData` holds the AudioSpecificConfig and each input is
/// one access unit. Otherwise the stream's first bytes tell its form, and parametric stereo starts switched off.
struct AACDecoderParams : AudioCodecParams {
    aac::DecoderSettings settings;
};

class AACDecoder : public AudioCodec {
public:
    /// `GetInfo` adds this to the profile, which is the audio object type, once the stream has had SBR.
    static constexpr int kSbrProfileFlag = 0x100;

    /// The bits of the input's `streamSubType`.
    enum SubType : uint32_t { kLC = 1, kLTP = 2, kMain = 4, kSSR = 8, kSBR = 16, kALS = 32, kBSAC = 64 };

    AACDecoder();
    ~AACDecoder() override;

    Status Init(BaseCodecParams* params) override;
    /// A damaged frame gives `InvalidStream` with a frame of silence. After `NoBufferSpace` the frame is still in `in`.
    Status GetFrame(MediaData* in, MediaData* out) override;
    /// Always gives the buffer sizes, which the configuration of an ALS stream may raise; `NoInfoYet` for the rest
    /// until a frame has been decoded.
    Status GetInfo(BaseCodecParams* params) override;
    Status SetParams(BaseCodecParams* params) override;
    Status Reset() override;
    Status Close() override;
    Status GetDuration(float* seconds) override;

private:
    class Stream;

    std::unique_ptr<Stream> stream_;
};

}  // namespace qre
