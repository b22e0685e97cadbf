// The Motion JPEG decoder: one JPEG image for each frame, or one for each field.
#pragma once

#include <vector>

#include "core/base/video_decoder.h"
#include "platform/image/jpeg_planes.h"

namespace qre {

/// Delivers 4:2:0 as `YUV420`, 4:2:2 as `YUY2` and 4:4:4 as `YUV444`, at full range, and all else as `BGR24`. Images
/// of half the height that
/// the parameters give are fields, the upper one first unless the first carries the AVI1 marker of the odd field. A
/// damaged image gives `InvalidStream`, with a refusal that names the picture, the field and what libjpeg said.
class MJPEGVideoDecoder : public VideoDecoder {
public:
    Status Init(BaseCodecParams* params) override;
    Status GetFrame(MediaData* in, MediaData* out) override;
    Status Close() override;
    Status Reset() override;
    Status ResetSkipCount() override { return Status::NotImplemented; }
    Status SkipVideoFrame(int /*count*/) override { return Status::NotImplemented; }
    int GetNumOfSkippedFrames() override { return 0; }

private:
    Status DecodeImage(MediaData& in);
    /// The failure of the image at hand: more data asked for if it was cut short, else why it was refused.
    Status RefuseImage();
    Status Allocate(const platform::image::JpegLayout& layout);
    void PackYuy2();

    std::unique_ptr<platform::image::JpegPlaneDecoder> jpeg_;
    int declaredHeight_ = 0;
    platform::image::JpegLayout layout_;  ///< Of one image.
    int fields_ = 1;
    int nextField_ = 0;
    int firstFieldRow_ = 0;  ///< 0 when the frame's first field is its upper one, 1 when its lower.
    int64_t pictures_ = 0;   ///< Begun since `Init`, the one at hand included, which numbers them in a refusal.
    std::array<std::vector<uint8_t>, 3> planes_;
    std::array<ptrdiff_t, 3> strides_{};
};

std::unique_ptr<VideoDecoder> CreateMJPEGVideoDecoder();

}  // namespace qre
