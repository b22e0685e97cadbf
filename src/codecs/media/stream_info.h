// What an elementary stream is: its type and bit rate and, for audio and video, its format.
#pragma once

#include <array>
#include <string>

#include <kestrune/cxx/media_types.h>
#include <kestrune/cxx/reference.h>

#include "foundation/immutable.h"

namespace dazud::codecs {

/// What a container says of a track among others of its kind: MP4's track_enabled, a default track.
enum class TrackChoice : int32_t { Unknown = 0, Default = 1, NotDefault = 2 };

/// The description of any stream. Every field starts at zero. A setter stores its value unchecked, or answers false
/// when the description is frozen.
class StreamInfo : public ReferenceImp<>, public Immutable {
public:
    MediaType mediaType() const { return mediaType_; }

    StreamType streamType() const { return common_.streamType; }
    bool setStreamType(StreamType value) { return set(common_.streamType, value); }

    StreamSubType streamSubType() const { return common_.streamSubType; }
    bool setStreamSubType(StreamSubType value) { return set(common_.streamSubType, value); }

    /// In seconds.
    double duration() const { return common_.duration; }
    bool setDuration(double value) { return set(common_.duration, value); }

    /// The container's packet or track identifier.
    int32_t ID() const { return common_.id; }
    bool setID(int32_t value) { return set(common_.id, value); }

    /// The program of a transport stream that the stream belongs to.
    int32_t programNumber() const { return common_.programNumber; }
    bool setProgramNumber(int32_t value) { return set(common_.programNumber, value); }

    /// The ISO 639-2 code of the stream's language in lower case, as its container says; all zero where unknown.
    std::array<char, 3> language() const { return common_.language; }
    bool setLanguage(std::array<char, 3> value) { return set(common_.language, value); }

    /// Whether the container marks the stream as one of its kind to play.
    TrackChoice trackChoice() const { return common_.trackChoice; }
    bool setTrackChoice(TrackChoice value) { return set(common_.trackChoice, value); }

    /// In bits per second.
    int32_t bitrate() const { return common_.bitrate; }
    bool setBitrate(int32_t value) { return set(common_.bitrate, value); }

    BitrateMode bitrateMode() const { return common_.bitrateMode; }
    bool setBitrateMode(BitrateMode value) { return set(common_.bitrateMode, value); }

    /// What the stream is, as its container names it, where the library does not read it: a codec and the
    /// container's code for it (`E-AC-3 (stream_type 0x87)`), or the code alone (`sample entry "xdv2"`). Empty for a
    /// stream that is read.
    const char* unreadFormat() const { return common_.unreadFormat.c_str(); }
    bool setUnreadFormat(std::string value) { return set(common_.unreadFormat, std::move(value)); }
    bool isRead() const { return common_.unreadFormat.empty(); }

    /// An unfrozen copy of the same class.
    RefPtr<StreamInfo> clone() const { return cloneAsBase(); }
    /// Overwrites `target`, even a frozen one. False when it is null or of another class.
    virtual bool copyTo(StreamInfo* target) const;
    /// Sets every field but the media type to zero.
    virtual bool reset() { return set(common_, Fields{}); }

protected:
    explicit StreamInfo(MediaType mediaType) : mediaType_(mediaType) {}

private:
    struct Fields {
        StreamType streamType = StreamType::Unknown;
        StreamSubType streamSubType = StreamSubType::Unknown;
        double duration = 0.0;
        int32_t id = 0;
        int32_t programNumber = 0;
        std::array<char, 3> language{};
        TrackChoice trackChoice = TrackChoice::Unknown;
        int32_t bitrate = 0;
        BitrateMode bitrateMode = BitrateMode::Unknown;
        std::string unreadFormat;
    };

    virtual RefPtr<StreamInfo> cloneAsBase() const = 0;

    MediaType mediaType_;
    Fields common_;
};

/// The description of an audio stream.
class AudioStreamInfo final : public StreamInfo {
public:
    AudioStreamInfo() : StreamInfo(MediaType::Audio) {}

    /// A combination of `kPcmUnsigned`, `kPcmFloat` and `kPcmBigEndian`.
    int32_t pcmFlags() const { return audio_.pcmFlags; }
    bool setPcmFlags(int32_t value) { return set(audio_.pcmFlags, value); }

    int32_t channels() const { return audio_.channels; }
    bool setChannels(int32_t value) { return set(audio_.channels, value); }

    /// A mask of speakers; 0 when not set.
    int32_t channelLayout() const { return audio_.channelLayout; }
    bool setChannelLayout(int32_t value) { return set(audio_.channelLayout, value); }

    /// In hertz.
    int32_t sampleRate() const { return audio_.sampleRate; }
    bool setSampleRate(int32_t value) { return set(audio_.sampleRate, value); }

    int32_t bitsPerSample() const { return audio_.bitsPerSample; }
    bool setBitsPerSample(int32_t value) { return set(audio_.bitsPerSample, value); }

    /// The size of one sample of all channels. It does not follow the other fields by itself.
    int32_t bytesPerFrame() const { return audio_.bytesPerFrame; }
    bool setBytesPerFrame(int32_t value) { return set(audio_.bytesPerFrame, value); }

    /// The samples that a decoder gives before the first one coded, which the stream's times do not count: the
    /// priming of an encoder whose filter bank overlaps frames. 0 when there are none, or they are counted.
    int32_t encoderDelay() const { return audio_.encoderDelay; }
    bool setEncoderDelay(int32_t value) { return set(audio_.encoderDelay, value); }

    RefPtr<AudioStreamInfo> clone() const { return makeRef<AudioStreamInfo>(*this); }
    bool copyTo(StreamInfo* target) const override;
    bool reset() override { return StreamInfo::reset() && set(audio_, Fields{}); }

private:
    struct Fields {
        int32_t pcmFlags = 0;
        int32_t channels = 0;
        int32_t channelLayout = 0;
        int32_t sampleRate = 0;
        int32_t bitsPerSample = 0;
        int32_t bytesPerFrame = 0;
        int32_t encoderDelay = 0;
    };

    RefPtr<StreamInfo> cloneAsBase() const override { return clone(); }

    Fields audio_;
};

/// The description of a video stream.
class VideoStreamInfo final : public StreamInfo {
public:
    VideoStreamInfo() : StreamInfo(MediaType::Video) {}

    int32_t frameWidth() const { return video_.frameWidth; }
    bool setFrameWidth(int32_t value) { return set(video_.frameWidth, value); }

    int32_t frameHeight() const { return video_.frameHeight; }
    bool setFrameHeight(int32_t value) { return set(video_.frameHeight, value); }

    /// The shape of the whole picture on a screen, such as 16 : 9.
    int32_t displayRatioWidth() const { return video_.displayRatioWidth; }
    bool setDisplayRatioWidth(int32_t value) { return set(video_.displayRatioWidth, value); }

    int32_t displayRatioHeight() const { return video_.displayRatioHeight; }
    bool setDisplayRatioHeight(int32_t value) { return set(video_.displayRatioHeight, value); }

    /// In frames per second.
    double frameRate() const { return video_.frameRate; }
    bool setFrameRate(double value) { return set(video_.frameRate, value); }

    ColorFormat colorFormat() const { return video_.colorFormat; }
    bool setColorFormat(ColorFormat value) { return set(video_.colorFormat, value); }

    /// Bytes per row of the first plane; 0 when it follows from the width.
    int32_t stride() const { return video_.stride; }
    bool setStride(int32_t value) { return set(video_.stride, value); }

    ScanType scanType() const { return video_.scanType; }
    bool setScanType(ScanType value) { return set(video_.scanType, value); }

    /// True when the rows of an RGB picture run from the bottom to the top.
    bool frameBottomUp() const { return video_.frameBottomUp; }
    bool setFrameBottomUp(bool value) { return set(video_.frameBottomUp, value); }

    /// How the samples become colours, in the code points of ITU-T H.273; the three codes mean something only when
    /// `colourDescribed` is set.
    bool colourDescribed() const { return video_.colourDescribed; }
    bool setColourDescribed(bool value) { return set(video_.colourDescribed, value); }
    int32_t colourPrimaries() const { return video_.colourPrimaries; }
    bool setColourPrimaries(int32_t value) { return set(video_.colourPrimaries, value); }
    int32_t transferCharacteristics() const { return video_.transferCharacteristics; }
    bool setTransferCharacteristics(int32_t value) { return set(video_.transferCharacteristics, value); }
    int32_t matrixCoefficients() const { return video_.matrixCoefficients; }
    bool setMatrixCoefficients(int32_t value) { return set(video_.matrixCoefficients, value); }
    /// True when the samples use 0 to 255 rather than 16 to 235.
    bool fullRange() const { return video_.fullRange; }
    bool setFullRange(bool value) { return set(video_.fullRange, value); }

    /// How the picture is turned or mirrored when it is shown: a, b, c and d of a display matrix (ISO/IEC 14496-12,
    /// 6.2.2) in 16.16 fixed point. All zero when the source says nothing, which means no turn.
    std::array<int32_t, 4> displayMatrix() const { return video_.displayMatrix; }
    bool setDisplayMatrix(std::array<int32_t, 4> value) { return set(video_.displayMatrix, value); }

    RefPtr<VideoStreamInfo> clone() const { return makeRef<VideoStreamInfo>(*this); }
    bool copyTo(StreamInfo* target) const override;
    bool reset() override { return StreamInfo::reset() && set(video_, Fields{}); }

private:
    struct Fields {
        int32_t frameWidth = 0;
        int32_t frameHeight = 0;
        int32_t displayRatioWidth = 0;
        int32_t displayRatioHeight = 0;
        double frameRate = 0.0;
        ColorFormat colorFormat = ColorFormat::Unknown;
        int32_t stride = 0;
        ScanType scanType = ScanType::Unknown;
        bool frameBottomUp = false;
        bool colourDescribed = false;
        int32_t colourPrimaries = 0;
        int32_t transferCharacteristics = 0;
        int32_t matrixCoefficients = 0;
        bool fullRange = false;
        std::array<int32_t, 4> displayMatrix{};
    };

    RefPtr<StreamInfo> cloneAsBase() const override { return clone(); }

    Fields video_;
};

/// The description of a stream that is neither audio nor video.
class GenericStreamInfo final : public StreamInfo {
public:
    explicit GenericStreamInfo(MediaType mediaType = MediaType::Unknown) : StreamInfo(mediaType) {}

private:
    RefPtr<StreamInfo> cloneAsBase() const override { return makeRef<GenericStreamInfo>(*this); }
};

inline RefPtr<AudioStreamInfo> createAudioStreamInfo() {
    return makeRef<AudioStreamInfo>();
}
inline RefPtr<VideoStreamInfo> createVideoStreamInfo() {
    return makeRef<VideoStreamInfo>();
}
inline RefPtr<StreamInfo> createDataStreamInfo() {
    return makeRef<GenericStreamInfo>(MediaType::Data);
}

/// The description as what it is; null when it is null or something else.
inline AudioStreamInfo* asAudio(StreamInfo* info) {
    return dynamic_cast<AudioStreamInfo*>(info);
}
inline VideoStreamInfo* asVideo(StreamInfo* info) {
    return dynamic_cast<VideoStreamInfo*>(info);
}
inline const AudioStreamInfo* asAudio(const StreamInfo* info) {
    return dynamic_cast<const AudioStreamInfo*>(info);
}
inline const VideoStreamInfo* asVideo(const StreamInfo* info) {
    return dynamic_cast<const VideoStreamInfo*>(info);
}

}  // namespace dazud::codecs
