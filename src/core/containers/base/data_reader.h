// The byte source from which every splitter reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "core/base/status.h"

namespace qre {

/// Reads answer `Ok` when they delivered all that was asked for, `EndOfStream` when the data ended first,
/// `NotEnoughData` (with nothing read) when more may yet come, and anything else for a failure. No operation locks.
class DataReader {
public:
    DataReader() = default;
    DataReader(const DataReader&) = delete;
    DataReader& operator=(const DataReader&) = delete;
    virtual ~DataReader() = default;

    /// Goes back to the first byte.
    virtual Status Reset() = 0;
    /// Fills `destination` and moves on; `count` becomes the number of bytes read.
    virtual Status ReadData(std::span<uint8_t> destination, size_t& count) = 0;
    /// Moves `count` bytes forward.
    virtual Status MovePosition(uint64_t count) = 0;
    /// Like `ReadData`, but `offset` bytes ahead and without moving.
    virtual Status PeekData(std::span<uint8_t> destination, size_t& count, size_t offset) = 0;
    virtual uint64_t GetPosition() = 0;
    /// In bytes; 0 when unknown.
    virtual uint64_t GetSize() = 0;
    /// Moves to `position` bytes from the start.
    virtual Status SetBytePosition(uint64_t position);
    /// Moves to that fraction of the size.
    virtual Status SetPosition(double fraction) = 0;

    /// Once set, from any thread, `ReadDataRetry` gives up on a read that answers `NotEnoughData`.
    std::atomic<bool> stop = false;
};

/// `ReadData`, repeated while the data has not come yet and the reader is not stopped.
Status ReadDataRetry(DataReader& reader, std::span<uint8_t> destination, size_t& count);

/// Fills all of `destination` from `position`; `EndOfStream` when the source is too short.
Status ReadDataAt(DataReader& reader, uint64_t position, std::span<uint8_t> destination);

/// Replaces `bytes` by the `size` bytes at `position`. `EndOfStream`, before anything is allocated, when the
/// source is too short.
Status LoadBytes(DataReader& reader, uint64_t position, uint64_t size, std::vector<uint8_t>& bytes);

/// The value `offset` bytes ahead, without moving. It changes only on success.
Status PeekByte(DataReader& reader, uint8_t& value, size_t offset);
Status PeekBigEndian16(DataReader& reader, uint16_t& value, size_t offset);
Status PeekBigEndian32(DataReader& reader, uint32_t& value, size_t offset);

}  // namespace qre
