// Cut MPEG-1, MPEG-2, MPEG-4, H.261 and H.263 video into pictures, and describe the track from its first headers.
#pragma once

#include <deque>

#include "core/containers/base/track_info.h"
#include "core/containers/mpeg2/frames/frame_constructor.h"
#include "core/containers/mpeg2/frames/group_clock.h"
#include "core/containers/mpeg2/frames/plane_clock.h"
#include "core/syntax/mpeg4/video_object_layer.h"

namespace qre {

/// The search for start codes, which goes on where it stopped when more input has come.
class VideoFrameConstructor : public FrameConstructor {
public:
    /// `track` is borrowed, and filled in.
    explicit VideoFrameConstructor(TrackInfo& track) : track_(track) { collapsesZeroRuns_ = true; }

    void SoftReset() override;

protected:
    static constexpr size_t kStartCodeSize = 4;
    /// Tests the bytes from a 00 00 01 on.
    using CodeTest = bool (*)(std::span<const uint8_t> unit);

    /// Moves `scan_` to the next start code that has `size` bytes and passes `test`.
    bool FindCode(CodeTest test, size_t size = kStartCodeSize);
    /// The same, dropping all the input before it.
    bool SkipToCode(CodeTest test, size_t size = kStartCodeSize);
    void DropScanned();
    /// Cuts the frame whose times and type were noted, and scans on from its end.
    Frame CutPicture(size_t size);
    /// The last picture of the input, as its bytes end.
    Frame CutLastPicture();
    /// Whether pictures of `type` are shown at the play rate.
    bool IsFrameOk(FrameType type) const;

    TrackInfo& track_;
    size_t scan_ = 0;
    FrameTimes times_;
    FrameType type_ = FrameType::None;
};

/// A frame is one picture, or one field, with the sequence and group headers in front of it.
class Mpeg2FrameConstructor : public VideoFrameConstructor {
public:
    /// With `timesFromGroups`, for a source whose packets carry times, a picture without one is timed from another of
    /// its group.
    explicit Mpeg2FrameConstructor(TrackInfo& track, bool timesFromGroups = false)
        : VideoFrameConstructor(track), timesFromGroups_(timesFromGroups) {}

    void Reset() override;
    void SoftReset() override;

private:
    enum class State { SeekingEntryPoint, BetweenFrames, BeforePicture, InPicture };

    std::optional<Frame> GetFrame() override;
    std::optional<Frame> NextPicture();
    bool FindPicture();
    /// Moves `scan_` to the start code that ends the picture.
    bool FindPictureEnd();
    bool Describe(std::span<const uint8_t> frame);

    State state_ = State::SeekingEntryPoint;
    bool sliceSeen_ = false;  ///< Of the picture being cut.
    bool described_ = false;
    bool timesFromGroups_ = false;
    GroupClock groupClock_;
};

/// A frame runs from one video object plane to the next; the headers of a sequence go with its first plane.
class Mpeg4FrameConstructor : public VideoFrameConstructor {
public:
    /// With `timesPlanes`, for a stream that carries no times, planes read from the start of the source at a play rate
    /// of 0 to 1 are timed by their own headers, as `PlaneClock` says.
    explicit Mpeg4FrameConstructor(TrackInfo& track, bool timesPlanes = false)
        : VideoFrameConstructor(track), timesPlanes_(timesPlanes) {}

    void Reset() override;
    void SoftReset() override;

private:
    enum class State { SeekingHeaders, InHeaders, BetweenFrames, InPlane };

    std::optional<Frame> GetFrame() override;
    std::optional<Frame> NextPlane();
    bool FindPlane();
    /// Of planes held behind damaged first headers: the first intact headers that follow them, which then describe
    /// the track and become its decoder configuration. False until they are there.
    bool TakeLaterHeaders();
    /// Reads the plane's time and the headers before and after it, and passes it to the clock.
    void Time(Frame frame);
    /// The seconds of the time code of a group of VOPs among `headers`.
    std::optional<int64_t> GroupSeconds(std::span<const uint8_t> headers) const;

    /// The most input that planes behind damaged first headers are held for.
    static constexpr size_t kLongestHold = size_t{4} << 20;

    State state_ = State::SeekingHeaders;
    size_t holdScan_ = 0;                          // Where the search for intact headers behind damaged ones goes on.
    bool layerSeen_ = false;                       // A layer header has been read.
    std::optional<mpeg4::LayerFormat> heldLayer_;  // Of the headers that follow damaged first ones.
    bool timesPlanes_ = false;
    int incrementBits_ = 0;  // Of vop_time_increment, in the last layer header.
    PlaneClock clock_;
};

/// H.261 and H.263: a frame runs from one byte-aligned picture start code to the next, and has no type.
class H26xFrameConstructor : public VideoFrameConstructor {
public:
    using VideoFrameConstructor::VideoFrameConstructor;

    void SoftReset() override;

private:
    std::optional<Frame> GetFrame() override;
    bool FindPictureStart();
    bool FindFirstPicture();

    bool headerFound_ = false;
};

}  // namespace qre
