// Cut MPEG-1, MPEG-2, MPEG-4, H.261 and H.263 video into pictures, and describe the track from its first headers.
#pragma once

#include <deque>

#include "core/containers/base/track_info.h"
#include "core/containers/mpeg2/frames/frame_constructor.h"

namespace qre {

/// The search for start codes, which goes on where it stopped when more input has come.
class VideoFrameConstructor : public FrameConstructor {
public:
    /// `track` is borrowed, and filled in.
    explicit VideoFrameConstructor(TrackInfo& track) : track_(track) {}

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
    /// The last picture of the input, followed by four zero bytes.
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
    using VideoFrameConstructor::VideoFrameConstructor;

    void Reset() override;
    void SoftReset() override;

private:
    enum class State { SeekingEntryPoint, BetweenFrames, BeforePicture, InPicture };

    std::optional<Frame> GetFrame() override;
    bool FindPicture();
    bool Describe(std::span<const uint8_t> frame);

    State state_ = State::SeekingEntryPoint;
    bool described_ = false;
};

/// A frame runs from one video object plane to the next; the headers of a sequence go with its first plane.
class Mpeg4FrameConstructor : public VideoFrameConstructor {
public:
    /// With `timesPlanes`, for a stream that carries no times, planes read from the start of the source at a play rate
    /// of 0 to 1 are timed by their own modulo_time_base and vop_time_increment (ISO/IEC 14496-2, 6.3.5), from the
    /// decoding time 0 of the first. A reference plane is decoded when the one before it is shown, a B-VOP when it is
    /// shown.
    explicit Mpeg4FrameConstructor(TrackInfo& track, bool timesPlanes = false)
        : VideoFrameConstructor(track), timesPlanes_(timesPlanes) {}

    void Reset() override;
    void SoftReset() override;

private:
    enum class State { SeekingHeaders, InHeaders, BetweenFrames, InPlane };

    /// A plane and its time in ticks of the layer's vop_time_increment_resolution; none if its header is damaged.
    struct TimedPlane {
        Frame frame;
        std::optional<int64_t> time;
        bool reference = false;
    };

    std::optional<Frame> GetFrame() override;
    std::optional<Frame> NextPlane();
    bool FindPlane();
    void Time(Frame frame);
    /// The seconds of the time code of a group of VOPs among `headers`.
    std::optional<int64_t> GroupSeconds(std::span<const uint8_t> headers) const;
    std::optional<Frame> TakeTimed();

    State state_ = State::SeekingHeaders;
    bool timesPlanes_ = false;
    uint32_t resolution_ = 0;  // vop_time_increment_resolution; 0 before a layer header.
    int incrementBits_ = 0;
    int64_t secondsBase_ = 0;          // The time base of the next reference plane, in ticks.
    int64_t bSecondsBase_ = 0;         // That of the next B-VOP.
    std::optional<int64_t> group_;     // The time code of a group of VOPs that the next reference plane counts from.
    int64_t shift_ = 0;                // Added to every time after the clock has gone back.
    std::optional<int64_t> latest_;    // The latest time so far.
    std::optional<int64_t> previous_;  // That of the plane before.
    std::optional<int64_t> step_;      // The least step forward from one plane to the next.
    std::optional<int64_t> origin_;
    std::optional<int64_t> lastReferenceTime_;
    std::deque<TimedPlane> planes_;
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
