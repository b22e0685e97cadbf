// The decoder of MPEG-1 video (ISO/IEC 11172-2) and non-scalable MPEG-2 video (ISO/IEC 13818-2) in 4:2:0 and 4:2:2.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/base/video_decoder.h"
#include "core/mpeg2video/decoder/slice_decoder.h"

namespace qre {

/// Input holds whole pictures. A damaged frame is delivered as a success, with `flags` 1.
class MPEG2VideoDecoder final : public VideoDecoder {
public:
    /// Values of `VideoDecoderParams::trickModes`.
    static constexpr uint32_t kSkipBPictures = 3;
    static constexpr uint32_t kIntraOnly = 5;
    static constexpr uint32_t kSetPlaybackRate = 7;

    /// See `mpeg2::PictureSyntax`.
    explicit MPEG2VideoDecoder(bool sparseBlockShortcuts = true) : sparseBlockShortcuts_(sparseBlockShortcuts) {}

    Status Init(BaseCodecParams* params) override;
    Status GetFrame(MediaData* in, MediaData* out) override;
    Status GetInfo(BaseCodecParams* params) override;
    Status Close() override;
    Status Reset() override;
    /// Takes only the trick mode and the playback rate.
    Status SetParams(BaseCodecParams* params) override;

    Status ResetSkipCount() override;
    /// Drops every other B picture until `count` are gone; a negative count takes back a request.
    Status SkipVideoFrame(int count) override;
    int GetNumOfSkippedFrames() override { return state_ ? state_->skippedFrames : -1; }
    Status PreviewLastFrame(VideoData* out, BaseCodec* stage = nullptr) override;
    /// The oldest user data not yet fetched, with its start code; valid until the next call.
    Status GetUserData(MediaData* out) override;

private:
    using Bytes = std::span<const uint8_t>;

    struct StoredFrame {
        mpeg2::Frame samples;
        FrameType type = FrameType::None;
        PictureStructure structure = PictureStructure::Frame;
        double time = kUnknownTime;
        double duration = 0;
        bool damaged = false;
    };

    /// What `Reset` forgets.
    struct Progress {
        bool intraSeen = false;
        bool referencesReady = false;
        bool closedGop = false;  ///< And its link is not broken.
        bool lastPictureSkipped = false;
        bool secondField = false;
        bool skippingFrame = false;
        bool holdingFrame = false;  ///< The newest reference is yet to be delivered.
        bool canPreview = false;
        uint32_t trickMode = 0;
        double clock = 0;
        std::deque<std::vector<uint8_t>> userData;
    };

    struct State {
        explicit State(const VideoDecoderParams& initial) : params(initial) {}

        VideoDecoderParams params;
        mpeg2::PictureSyntax picture;
        bool sequenceHeaderSeen = false;
        bool damagedSequenceHeader = false;  ///< One that could not be read came before any that could.
        std::array<StoredFrame, 3> frames;   ///< Two references and the B frame.
        int newestReference = 0;
        int picturesSinceGop = -1;
        int64_t pictureHeaders = 0;  ///< Read so far, which numbers the pictures in a refusal.
        int pendingSkips = 0;
        int skippedFrames = 0;
        double playbackRate = 1;
        std::vector<uint8_t> fetchedUserData;
        Progress progress;
    };

    Status Start(const VideoDecoderParams& params);
    Status Decode(Bytes& data, double time, MediaData* out);
    Status DecodeSequenceHeader(Bytes& data, MediaData* out);
    Status DecodePictureHeader(Bytes& data);
    /// Refuses the picture whose header has just been read, saying what is wrong with it.
    Status RefusePicture(const std::string& fault);
    Status DecodeExtensionsAndUserData(Bytes& data);
    Status DecodePicture(Bytes& data, double& time, MediaData* out);
    void BeginFrame(StoredFrame& frame, double time);
    Status EndFrame(StoredFrame& frame, MediaData* out);
    bool SkipPicture();
    void AdvanceClock(const StoredFrame& frame);
    Status OutputHeldFrame(MediaData* out);
    Status OutputFrame(const StoredFrame& frame, MediaData* out, double clockOffset = 0);

    bool sparseBlockShortcuts_;
    std::optional<State> state_;
};

/// The widest and highest picture decoded. MPEG-2 allows 16383, but its highest level stops at 1920x1152, and a
/// larger claim is far likelier damage than a picture: one of 16383x16383 costs 400 MB a frame.
inline constexpr int kMPEG2DecoderLargestSide = 8192;

std::unique_ptr<VideoDecoder> CreateMPEG2VideoDecoder();

}  // namespace qre
