// A window onto the source that the stream parsers look through, so that a peek costs neither a seek nor a copy.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/containers/base/data_extent.h"
#include "core/containers/base/data_reader.h"
#include "core/containers/mpeg2/byte_queue.h"

namespace qre {

/// A source of known size is read in blocks. Any other may be live, and is never asked for more than is needed.
class BufferedReader {
public:
    /// `source` is borrowed.
    explicit BufferedReader(DataReader& source);

    /// The next `size` bytes, or fewer at the end and after a failure. Valid until the next `Peek`, `Seek` or a `Skip`
    /// beyond them.
    std::span<const uint8_t> Peek(size_t size) {
        if (window_.Size() < size) Fill(size);
        return window_.Bytes().first(std::min(size, window_.Size()));
    }

    /// Stops at the end.
    void Skip(uint64_t count);
    /// Passes over the zeros at hand, however many, but for the last `kept` of them where other bytes follow (those of
    /// a start code, or of a packet's arrival stamp).
    void SkipZeros(size_t kept);
    Status Seek(uint64_t position);

    uint64_t Position() const { return position_; }
    /// 0 if unknown.
    uint64_t Size() const { return size_; }

    /// The part of a source of known size that holds data.
    using Extent = qre::DataExtent;
    /// Found once, from blocks at a few places; the reading position stays where it is.
    const Extent& DataExtent();
    /// Why the last read fell short: `EndOfStream` or a failure. `Ok` if none has since the last seek.
    Status State() const { return state_; }
    bool HasFailed() const { return state_ != Status::Ok && state_ != Status::EndOfStream; }

private:
    void Fill(size_t size);

    DataReader& source_;
    ByteQueue window_;
    std::optional<Extent> extent_;
    uint64_t position_;
    uint64_t size_;
    Status state_ = Status::Ok;
};

}  // namespace qre
