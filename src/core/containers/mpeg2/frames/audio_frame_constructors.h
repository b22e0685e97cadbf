// Hand out audio in pieces that end where input chunks do. They are not cut at the codec's frames.
#pragma once

#include "core/containers/base/track_info.h"
#include "core/containers/mpeg2/frames/frame_constructor.h"

namespace qre {

/// Drops the input before the track's first header, from which it describes the track.
class AudioFrameConstructor : public FrameConstructor {
public:
    /// `track` is borrowed, and filled in.
    explicit AudioFrameConstructor(TrackInfo& track) : track_(track) {}

    /// Input after a seek is dropped up to the next header again, though the description stays as it was.
    void Reset() override;

protected:
    /// Whether the first header since the start or the last `Reset` has been found, by this call or an earlier one.
    bool FindHeader();
    bool HeaderFound() const { return headerFound_ && !resyncing_; }
    /// The times of the last chunk with any that began at or before the first header.
    FrameTimes HeaderTimes() const { return headerTimes_; }

    TrackInfo& track_;

private:
    bool headerFound_ = false;
    bool resyncing_ = false;
    FrameTimes headerTimes_;
};

/// For elementary streams, which have no times: all that has arrived is one piece.
class PureAudioFrameConstructor : public AudioFrameConstructor {
public:
    using AudioFrameConstructor::AudioFrameConstructor;

private:
    std::optional<Frame> GetFrame() override;
};

/// A piece is a chunk that has a time, with the untimed ones after it. Input before the first time is dropped, but AAC
/// whose ADTS frames fill it up to a chunk with a time, which is timed back from there.
class TimeStampedAudioFrameConstructor : public AudioFrameConstructor {
public:
    using AudioFrameConstructor::AudioFrameConstructor;

    void SoftReset() override;

protected:
    std::optional<Frame> GetFrame() override;
    /// Whether a chunk with a time `distance` seconds after the piece's begins another piece.
    virtual bool BeginsPiece(double /*distance*/) const { return true; }
    /// Pieces are multiples of this many bytes.
    virtual size_t BlockSize() const { return 1; }

private:
    enum class Lead { Timed, Waits, Dropped };

    bool FindFirstPiece();
    /// Of untimed input at the start: the times of a piece that it makes, or whether it waits for more or was dropped.
    Lead TimeLeadingInput(FrameTimes& times);

    std::optional<FrameTimes> pieceTimes_;
    size_t nextChunk_ = 1;  // The first that has not been examined.
};

/// Gathers chunks until they span more than a given duration. DVD PCM comes out little-endian, 20 bits as 24.
class BufferedAudioFrameConstructor : public TimeStampedAudioFrameConstructor {
public:
    BufferedAudioFrameConstructor(TrackInfo& track, double seconds, int pcmBitsPerSample);

private:
    std::optional<Frame> GetFrame() override;
    bool BeginsPiece(double distance) const override { return distance < 0 || distance > duration_; }
    size_t BlockSize() const override;

    double duration_;
    size_t pcmBits_;  // As stored; 0 for a compressed track.
    size_t pcmChannels_;
};

}  // namespace qre
