// The decoder of MPEG-4 Visual (ISO/IEC 14496-2) elementary streams, short-header ones included.
#pragma once

#include <memory>
#include <string>

#include "core/base/video_decoder.h"
#include "core/mpeg4/decoder/layer_decoder.h"
#include "core/mpeg4/decoder/picture_clock.h"
#include "core/mpeg4/decoder/post_filter.h"

namespace qre {

/// `GetFrame` takes whole VOPs and delivers at most one 4:2:0 picture; `Warning` tells of damage.
class MPEG4VideoDecoder : public VideoDecoder {
public:
    /// Needs a picture size, from the parameters or from the headers in their initial data.
    Status Init(BaseCodecParams* params) override;
    Status GetFrame(MediaData* in, MediaData* out) override;
    Status GetInfo(BaseCodecParams* params) override;
    Status Close() override;
    /// Pictures resume with the next I-VOP.
    Status Reset() override;

    /// Only B-VOPs are skipped, and at most every second one.
    Status ResetSkipCount() override;
    Status SkipVideoFrame(int count) override;
    int GetNumOfSkippedFrames() override { return skipping_.done; }

    /// The post-filters are off after `Init`.
    void SetDeblockingParams(bool luma, bool cb, bool cr, int thr1, int thr2);
    void SetDeringingParams(bool luma, bool cb, bool cr) { postFilter_.dering = {luma, cb, cr}; }

private:
    struct Skipping {
        int wanted = 0;
        int done = 0;
        bool lastWasSkipped = false;
    };

    // These return `NotEnoughData` when they have no picture to deliver.
    Status ReadUnit(MediaData& in, MediaData* out);
    Status ReadHeader(uint8_t code, BitReader& bits, MediaData* out);
    /// Keeps what is wrong with a header that cannot be read, and refuses it.
    Status RefuseHeader(std::string fault);
    Status ReadShortHeaderPicture(MediaData& in, MediaData* out);
    Status ChangeLayer(const mpeg4::VideoObjectLayer& layer, bool shortHeader, MediaData* out);
    Status DecodeVop(const mpeg4::VopHeader& vop, const BitReader& bits, MediaData& in, MediaData* out);
    Status DeliverHeld(MediaData* out);
    Status Deliver(const mpeg4::Frame& frame, MediaData* out);
    Status RepeatLastPicture(MediaData& in, MediaData* out);

    bool Skips(const mpeg4::VopHeader& vop);
    bool Reorders() const { return (params_.flags & VideoDecoderParams::kReorder) != 0; }
    void SetProfileAndLevel(int indication);

    VideoDecoderParams params_;
    bool initialized_ = false;
    bool sawInput_ = false;
    std::string damagedHeader_;  ///< What was wrong with the last header that could not be read.
    bool waitForKeyFrame_ = false;
    Skipping skipping_;
    mpeg4::VisualObject object_;
    mpeg4::PictureClock clock_;
    mpeg4::PostFilter postFilter_;
    int lastQuant_ = 1;
    std::unique_ptr<mpeg4::LayerDecoder> layer_;
    std::unique_ptr<mpeg4::LayerDecoder> previousLayer_;  // Its last picture may still be with the caller.
    const mpeg4::Frame* lastDelivered_ = nullptr;
};

/// The widest and highest picture decoded: a layer header has 13 bits for each side.
inline constexpr int kMPEG4DecoderLargestSide = 8191;

std::unique_ptr<VideoDecoder> CreateMPEG4VideoDecoder();

}  // namespace qre
