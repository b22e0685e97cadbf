// A stream in memory that can be made to misbehave as an application's stream may.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include <kestrune/cxx/stream.h>

namespace test {

// Keeps its whole contents in a public vector, which tests fill beforehand and inspect afterwards,
// with one position shared by reads, writes and seeks. The public knobs may be changed between
// calls: one shortens reads, one makes transfers fail from a given offset, one hides size and
// position as -1. A failed call leaves the position where it was.
class FakeStream : public dazud::ReferenceImp<dazud::Stream> {
public:
    explicit FakeStream(std::vector<uint8_t> contents = {}) : bytes(std::move(contents)) {}

    std::vector<uint8_t> bytes;
    int32_t largestRead = std::numeric_limits<int32_t>::max();
    int64_t failsFrom = std::numeric_limits<int64_t>::max();  ///< Reads and writes that touch this position fail.
    bool seekable = true;

    bool open() override { return true; }
    void close() override {}
    bool isOpen() override { return true; }
    bool canRead() override { return true; }
    bool canWrite() override { return true; }
    bool canSeek() override { return seekable; }
    int64_t size() override { return seekable ? std::ssize(bytes) : -1; }
    int64_t position() override { return seekable ? position_ : -1; }

    bool seek(int64_t position) override {
        if (!seekable || position < 0) return false;
        position_ = position;
        return true;
    }

    // At the end of the contents this succeeds with 0 bytes; only `failsFrom` makes it fail. With
    // `failsFrom` 10, a read of 4 from position 6 passes, and from 7 it fails.
    bool read(void* buffer, int32_t count, int32_t* bytesRead) override {
        const auto taken = std::clamp<int64_t>(std::ssize(bytes) - position_, 0, std::min(count, largestRead));
        if (position_ + taken > failsFrom) return false;
        if (taken > 0) std::copy_n(&bytes[position_], taken, static_cast<uint8_t*>(buffer));
        position_ += taken;
        if (bytesRead) *bytesRead = static_cast<int32_t>(taken);
        return true;
    }

    bool write(const void* buffer, int32_t count) override {
        if (position_ + count > failsFrom) return false;
        // Never shrinks: a write within the contents overwrites them, and one past the end fills
        // the gap with zeros.
        bytes.resize(std::max(std::ssize(bytes), position_ + count));
        std::copy_n(static_cast<const uint8_t*>(buffer), count, bytes.begin() + position_);
        position_ += count;
        return true;
    }

private:
    int64_t position_ = 0;
};

}  // namespace test
