// The H.264 decoder as the rest of the library sees it.
#pragma once

#include <memory>

#include "core/base/video_decoder.h"

namespace qre {

namespace h264 {
class TaskSupplier;
struct H264DecoderFrame;
}  // namespace h264

/// The input is an Annex B byte stream or, if `info.streamSubType` is `Avc1`, a configuration record and then samples.
/// `numThreads` is held to 16.
struct H264VideoDecoderParams : VideoDecoderParams {
    /// The value of `trickModes` with which `SetParams` takes a new `playbackRate`. At any rate but 1, pictures come
    /// in decoding order.
    static constexpr uint32_t kRateChange = 7;

    /// Overrides the number of frames that the decoder holds before it delivers one; -1 for none. 0 and 1 also mean one
    /// thread.
    int maxDecFrameBuffering = -1;

    // What `GetInfo` tells.
    int entropyCodingMode = 0;
    int frameBufferCount = 16;
    int auxFormat = 0;
    int codedWidth = 0;
    int codedHeight = 0;
    int cropLeft = 0;
    int cropTop = 0;
    int cropRight = 0;
    int cropBottom = 0;
};

/// Damaged slices are concealed, and the picture is marked `invalid`. A delivered picture stays until the next call.
class H264VideoDecoder : public VideoDecoder {
public:
    struct SkipState {
        bool deblockingSkipped = false;
        int skippedFrames = 0;
    };

    H264VideoDecoder();
    ~H264VideoDecoder() override;

    /// Takes `H264VideoDecoderParams`.
    Status Init(BaseCodecParams* params) override;
    /// An input holds whole NAL units; what is left of it must be passed again. Draining ends with `NotEnoughData`.
    Status GetFrame(MediaData* in, MediaData* out) override;
    /// Describes the stream of the last picture delivered, or else of the last headers. Before `Init` it reads those
    /// from `initialData`.
    Status GetInfo(BaseCodecParams* params) override;
    Status Close() override;
    Status Reset() override;
    Status SetParams(BaseCodecParams* params) override;

    Status ResetSkipCount() override { return Status::Ok; }
    Status SkipVideoFrame(int) override { return Status::NotImplemented; }
    int GetNumOfSkippedFrames() override { return 0; }
    /// Lends the registered user data (SEI) of the last picture delivered; `NotEnoughData` if it has none.
    Status GetUserData(MediaData* out) override;

    /// Moves the speed level, which runs from 0 to 7, by `*step`, and puts the new level there.
    Status ChangeDecodingSpeed(int* step);
    SkipState GetSkipState() const;

private:
    Status Decode(MediaData* in, MediaData* out);
    Status Describe(const h264::TaskSupplier& engine, double givenFrameRate, VideoDecoderParams& params) const;

    std::unique_ptr<h264::TaskSupplier> engine_;  // Null unless initialised.
    std::shared_ptr<h264::H264DecoderFrame> delivered_;
    double givenFrameRate_ = 0;
    double nextOutputTime_ = 0;
};

std::unique_ptr<VideoDecoder> CreateH264VideoDecoder();

}  // namespace qre
