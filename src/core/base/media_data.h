// The record in which all data moves through the codec core: a window into a buffer, with times and a frame type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/base/status.h"

namespace qre {

inline constexpr double kUnknownTime = -1.0;

enum class FrameType : uint32_t { None = 0, I = 1, P = 2, B = 3, D = 4 };

/// Owns or borrows its buffer; a copy always borrows. A consumer advances the window's start and a producer its end.
class MediaData {
public:
    /// With an owned buffer of `size` bytes, if that is not 0.
    explicit MediaData(size_t size = 0);
    /// Borrows `bytes` as input: the window covers them all, and nobody may write to it.
    explicit MediaData(std::span<const uint8_t> bytes);
    MediaData(const MediaData& other);
    MediaData& operator=(const MediaData& other);
    virtual ~MediaData() = default;

    /// Lets go of the buffer.
    virtual void Close();
    /// Replaces the buffer by an owned one of `size` bytes, with an empty window.
    Status Alloc(size_t size);
    /// Borrows a buffer, with an empty window.
    virtual Status SetBufferPointer(uint8_t* buffer, size_t size);
    /// Borrows `bytes` as the constructor does, keeping the times.
    void SetData(std::span<const uint8_t> bytes);
    /// Empties the window at the buffer's start and forgets times, frame type and flags.
    void Reset();

    uint8_t* GetBufferPointer() const { return buffer_.data(); }
    size_t GetBufferSize() const { return buffer_.size(); }
    uint8_t* GetDataPointer() const { return data_.data(); }
    size_t GetDataSize() const { return data_.size(); }
    /// The window.
    std::span<uint8_t> Data() const { return data_; }
    /// The rest of the buffer after the window.
    std::span<uint8_t> FreeSpace() const { return buffer_.subspan(DataOffset() + data_.size()); }

    /// `NullArgument` without a buffer, `NotInitialized` if the window would leave it.
    Status SetDataSize(size_t size);
    /// Moves the window's start either way; `NotInitialized` if it would pass the window's end or the buffer's start.
    Status MoveDataPointer(ptrdiff_t offset);
    /// Advances the window's start by `count` bytes, or to its end if it has fewer.
    void Consume(size_t count);
    /// Copies `bytes` to the window's end; `NoBufferSpace`, and no change, if they do not fit.
    Status Append(std::span<const uint8_t> bytes);
    /// Moves as much of the window as fits to the end of `destination`'s, with the times and the frame type.
    Status MoveDataTo(MediaData* destination);

    /// Times are seconds, or `kUnknownTime`.
    double GetStartTime() const { return startTime_; }
    double GetEndTime() const { return endTime_; }
    void GetTime(double& start, double& end) const;
    void SetTime(double start, double end = kUnknownTime);

    FrameType frameType = FrameType::None;
    bool invalid = false;  ///< Holds no valid picture or sample.
    /// An intra picture where decoding cannot start, since pictures after it may refer to pictures before it (an
    /// H.264 I picture that is not an IDR picture and has no recovery point).
    bool notRandomAccess = false;
    /// Input that ends the stream: no data follow the window, so a decoder need not wait for them to confirm it.
    bool endsStream = false;
    uint32_t flags = 0;  ///< Each codec's own; copies carry it along.

protected:
    void Borrow(std::span<uint8_t> buffer, std::span<uint8_t> data);

private:
    size_t DataOffset() const { return static_cast<size_t>(data_.data() - buffer_.data()); }

    std::unique_ptr<uint8_t[]> owned_;
    std::span<uint8_t> buffer_;
    std::span<uint8_t> data_;
    double startTime_ = kUnknownTime;
    double endTime_ = 0.0;
};

/// Data that comes with an index of its start codes.
class MediaDataEx : public MediaData {
public:
    struct StartCode {
        uint32_t offset = 0;
        uint32_t value = 0;
    };
    using Index = std::vector<StartCode>;

    using MediaData::MediaData;

    /// The index is borrowed; null if there is none.
    const Index* GetExData() const { return index_; }
    void SetExData(const Index* index) { index_ = index; }

private:
    const Index* index_ = nullptr;
};

}  // namespace qre
