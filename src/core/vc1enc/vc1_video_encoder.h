// The VC-1 encoder (SMPTE 421M): progressive I, P and B pictures, as an advanced-profile stream with start codes or as
// an RCV file of the simple or main profile.
#pragma once

#include <memory>
#include <string>

#include "core/syntax/vc1/planes.h"
#include "core/vc1enc/vc1_encoder_params.h"

namespace qre {

/// The largest width and height that the encoder takes; both must be even.
inline constexpr int kVC1EncoderMaxSide = 8192;

class VC1VideoEncoder : public VideoEncoder {
public:
    VC1VideoEncoder();
    ~VC1VideoEncoder() override;

    /// Takes `VC1EncoderParams`. Plain `VideoEncoderParams` give the advanced profile, GOPs of 12 and four B pictures
    /// between anchors. `InvalidParameter` for an unknown profile, or a size that is odd or above 8192.
    Status Init(BaseCodecParams* params) override;
    /// Takes a 4:2:0 frame, and appends at most one picture with its type and its frame's time. After `NoBufferSpace`
    /// that picture is lost, and every call fails until `Reset`.
    Status GetFrame(MediaData* in, MediaData* out) override;
    Status GetInfo(BaseCodecParams* params) override;
    Status Close() override;
    /// Starts anew, without repeating the stream's headers, and answers `NotImplemented` all the same.
    Status Reset() override;
    Status SetParams(BaseCodecParams* params) override { return Init(params); }
    /// The bit rate is fixed at `Init`: `NotImplemented`, and nothing changes.
    Status SetBitrate(int32_t /*bitRate*/) { return Status::NotImplemented; }

    /// The last I or P picture as a decoder has it, or the last B frame coded as fields, whose first field the second
    /// refers to. The encoder must be open, with a GOP longer than one frame.
    vc1::Planes Reconstruction();

private:
    class Stream;
    std::unique_ptr<Stream> stream_;
    std::u16string message_;  // The headers' check's last word, for a debugger.
};

std::unique_ptr<VideoEncoder> CreateVC1VideoEncoder();

}  // namespace qre
