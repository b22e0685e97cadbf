// Contiguous bytes that are added at the end and taken from the front.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qre {

/// Taking bytes moves nothing; the rest slides to the front once that is cheap and saves growing.
class ByteQueue {
public:
    std::span<const uint8_t> Bytes() const { return std::span(bytes_).subspan(taken_); }
    size_t Size() const { return bytes_.size() - taken_; }
    bool EndsInZero() const { return bytes_.size() > taken_ && bytes_.back() == 0; }

    void Append(std::span<const uint8_t> bytes) {
        MakeRoom(bytes.size());
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }

    /// Appends `count` zeros and returns them for the caller to fill.
    std::span<uint8_t> Extend(size_t count) {
        MakeRoom(count);
        bytes_.resize(bytes_.size() + count);
        return std::span(bytes_).last(count);
    }

    /// Takes back the last `count` bytes.
    void Retract(size_t count) { bytes_.resize(bytes_.size() - count); }

    /// Drops the first `count` bytes, at most `Size`. Views stay valid until bytes are added.
    void Consume(size_t count) { taken_ += count; }

    void Clear() { taken_ = bytes_.size(); }

private:
    void MakeRoom(size_t count) {
        if (bytes_.size() + count <= bytes_.capacity() || taken_ < Size()) return;

        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(taken_));
        taken_ = 0;
    }

    std::vector<uint8_t> bytes_;
    size_t taken_ = 0;
};

}  // namespace qre
