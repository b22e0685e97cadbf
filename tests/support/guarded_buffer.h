// A buffer that lies against an inaccessible page, so that a stray access faults in every build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace test {

class GuardedBuffer {
public:
    enum class Edge { Start, End };

    /// `size` zero bytes, with the inaccessible page at `edge`.
    GuardedBuffer(size_t size, Edge edge);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    std::span<uint8_t> Bytes() const { return bytes_; }

private:
    std::span<uint8_t> mapping_;
    std::span<uint8_t> bytes_;
};

}  // namespace test
