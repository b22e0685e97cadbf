// The base of the classes that cut a track's payload, which arrives in arbitrary chunks, into frames.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "core/base/media_data.h"
#include "core/containers/mpeg2/byte_queue.h"

namespace qre {

/// The presentation time, and the decoding time, which travels as a frame's end time.
struct FrameTimes {
    double start = kUnknownTime;
    double end = kUnknownTime;

    bool Known() const { return start >= 0; }
};

/// Where a run of payload comes from: one PES packet, or one block of an elementary stream.
struct InputChunk {
    FrameTimes times;
    uint64_t position = 0;       ///< In the source. Input with the position of the last chunk continues that chunk.
    bool verbatim = false;       ///< Every byte lies at `position` plus its offset, with no headers between.
    size_t firstAudioFrame = 0;  ///< DVD PCM: the offset of the first audio frame that starts in the chunk.
};

struct Frame {
    std::vector<uint8_t> bytes;
    FrameTimes times;
    FrameType type = FrameType::None;
    uint64_t position = 0;  ///< Of the chunk in which it begins, or its own in an elementary stream.
    /// A picture from which decoding can start. An intra picture, but in H.264 only an IDR picture, one with a
    /// recovery point, or one that carries its own parameter sets.
    bool entryPoint = false;
};

/// By itself it hands out whatever has arrived, as one frame. Take all frames after each input.
class FrameConstructor {
public:
    /// No frame is larger; more input without the end of one is an error.
    static constexpr size_t kMaxFrameSize = size_t{64} << 20;

    virtual ~FrameConstructor() = default;

    /// Copies `bytes`. `InvalidStream` when a frame outgrows `kMaxFrameSize`.
    Status PutInput(std::span<const uint8_t> bytes, const InputChunk& chunk);
    /// Lets the last frame end with the input.
    void PutEndOfStream() { ended_ = true; }
    /// The next complete frame. One that repeats the time of the frame before it gets no time.
    std::optional<Frame> NextFrame();

    /// After a seek: forgets the input and looks for a place where decoding can start.
    virtual void Reset();
    /// After a short jump: forgets the input, but not the headers seen.
    virtual void SoftReset();
    /// The play rate, by which video leaves out pictures.
    void SetRate(double rate) { rate_ = rate; }

protected:
    struct HeldChunk : InputChunk {
        uint64_t begin = 0;  ///< Bytes of input before it.
        bool timesTaken = false;
    };

    virtual std::optional<Frame> GetFrame();

    /// The input that has been neither cut nor dropped.
    std::span<const uint8_t> Input() const { return input_.Bytes(); }
    /// The chunks of `Input`, from the one that holds its first byte.
    const std::deque<HeldChunk>& Chunks() const { return chunks_; }
    /// Where `chunk` begins in `Input`; 0 if before it.
    size_t OffsetOf(const HeldChunk& chunk) const { return chunk.begin > consumed_ ? chunk.begin - consumed_ : 0; }
    bool Ended() const { return ended_; }
    double Rate() const { return rate_; }
    /// Whether the input since the last reset began at the start of the source.
    bool InputFromStart() const { return firstPosition_ == 0; }

    /// Of a stream of start codes: the longest run of zero bytes kept.
    static constexpr size_t kKeptZeros = 4096;
    /// Set by a stream of start codes, in which a run of zeros lies only between units: such runs are kept to
    /// `kKeptZeros`.
    bool collapsesZeroRuns_ = false;

    /// The times of the chunk that holds the byte at `offset`. Only the first to ask gets them.
    FrameTimes TakeTimes(size_t offset);
    /// Makes a frame of the first `size` bytes of `Input`.
    Frame Cut(size_t size, FrameTimes times, FrameType type = FrameType::None);
    void Drop(size_t size);

private:
    void AppendCollapsingZeroRuns(std::span<const uint8_t> bytes);

    ByteQueue input_;
    std::deque<HeldChunk> chunks_;
    uint64_t consumed_ = 0;
    double lastFrameTime_ = kUnknownTime;
    double rate_ = 1.0;
    bool ended_ = false;
    std::optional<uint64_t> firstPosition_;  // Of the first input since the last reset.
};

/// Hands out each chunk whole, once the next has begun.
class PesFrameConstructor : public FrameConstructor {
protected:
    std::optional<Frame> GetFrame() override;
};

}  // namespace qre
