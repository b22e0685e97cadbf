// The encoder of MPEG-1 video (ISO/IEC 11172-2) and MPEG-2 video (ISO/IEC 13818-2): the order and times of its frames.
#pragma once

#include <deque>

#include "core/base/post_processing/video_processing.h"
#include "core/mpeg2video/encoder/picture_coder.h"

namespace qre {

class MPEG2VideoEncoder final : public VideoEncoder {
public:
    /// Takes `MPEG2EncoderParams`, or of a base class what it has. Null is `Reset`.
    Status Init(BaseCodecParams* params) override;
    /// Takes a picture and appends at most one frame, whose end time is its decoding time. Input that is no `VideoData`
    /// is user data for the next frame coded. Draining ends with the sequence end code, where a picture was coded.
    Status GetFrame(MediaData* in, MediaData* out) override;
    /// Only `MPEG2EncoderParams` receive the display's aspect ratio; others that of a pixel.
    Status GetInfo(BaseCodecParams* params) override;
    Status Close() override;
    /// The next picture starts a new sequence; those that wait are still coded.
    Status Reset() override;
    Status SetParams(BaseCodecParams* params) override { return Init(params); }

    /// Restarts the rate control; 0 fixes the quantisers.
    Status SetBitRate(uint32_t bitRate);
    /// Describes the last I or P frame as a decoder will have it, until the next call.
    Status GetReconstructedFrame(VideoData& out) const;

private:
    Status TakePicture(const VideoData& picture);
    void StampTimes(const VideoData& picture, mpeg2::SourceFrame& frame);
    void Schedule(mpeg2::SourceFrame frame);
    void ScheduleAnchor(mpeg2::SourceFrame frame);
    void ScheduleWaitingFrames();
    Status EncodeNextFrame(MediaData& out);

    mpeg2::SequenceSetup setup_;
    std::optional<mpeg2::PictureCoder> coder_;
    VideoProcessing converter_;
    std::vector<mpeg2::SourceFrame> waiting_;  ///< B frames whose later anchor has not come.
    std::deque<mpeg2::SourceFrame> due_;       ///< In coding order.
    std::vector<mpeg2::Frame> spareFrames_;
    std::vector<uint8_t> userData_;
    int gopCounter_ = 0;  ///< Pictures taken since the last that was to be an I picture.
    bool startSequence_ = true;
    bool ended_ = false;
    bool tookPicture_ = false;  ///< A stream without pictures gets no end code either.
    double presentationTime_ = kUnknownTime;
    double decodingTime_ = kUnknownTime;
};

std::unique_ptr<VideoEncoder> CreateMPEG2VideoEncoder();

}  // namespace qre
