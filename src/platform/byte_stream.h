// The stream from which this layer's services (still images, Windows Media) take their input.
#pragma once

#include <cstdint>
#include <span>

namespace platform {

enum class StreamResult { Ok, Failed, InvalidArgument };

enum class StreamOrigin { Start, Current, End };

class ByteStream {
public:
    virtual ~ByteStream() = default;

    /// Fills `bytes`, unless the data ends first. `count`, which may be null, receives the number of bytes read.
    [[nodiscard]] virtual StreamResult Read(std::span<uint8_t> bytes, size_t* count) = 0;
    /// Writes all the bytes, or fails.
    [[nodiscard]] virtual StreamResult Write(std::span<const uint8_t> bytes) = 0;
    /// `position`, which may be null, receives the new distance from the start.
    [[nodiscard]] virtual StreamResult Seek(int64_t offset, StreamOrigin origin, int64_t* position) = 0;
    [[nodiscard]] virtual StreamResult Size(int64_t& size) = 0;
};

}  // namespace platform
