// The little-endian fields of ASF objects and of Windows' format records.
#pragma once

#include <array>
#include <span>
#include <string>

#include "platform/windows_media/media_type.h"

namespace platform::windows_media {

/// As it lies in a file.
using Guid = std::array<uint8_t, 16>;

/// From the groups in which a GUID is printed, the last two as one.
constexpr Guid MakeGuid(uint32_t first, uint16_t second, uint16_t third, uint64_t rest) {
    const uint64_t front = first | uint64_t{second} << 32 | uint64_t{third} << 48;
    Guid guid{};
    for (int i = 0; i < 8; ++i) {
        guid[i] = static_cast<uint8_t>(front >> 8 * i);
        guid[15 - i] = static_cast<uint8_t>(rest >> 8 * i);
    }
    return guid;
}

/// A read that does not fit throws `UnrecognisedFile`.
class FieldReader {
public:
    explicit FieldReader(std::span<const uint8_t> bytes) : rest_(bytes) {}

    std::span<const uint8_t> Bytes(uint64_t count);
    /// An unsigned number of 0 to 8 bytes.
    uint64_t Number(size_t size);
    Guid ReadGuid();
    /// A field of `size` bytes of UTF-16, up to its first zero.
    std::u16string Text(uint64_t size);
    /// UTF-16 up to and including a zero.
    std::u16string TerminatedText();
    std::span<const uint8_t> Rest() const { return rest_; }

    /// A WAVEFORMATEX, and a BITMAPINFOHEADER with all that follows it.
    AudioFormat ReadAudioFormat();
    void ReadBitmapInfo(VideoFormat& format);

private:
    std::span<const uint8_t> rest_;
};

/// Every operation appends, and returns the writer.
struct FieldWriter {
    FieldWriter& Bytes(std::span<const uint8_t> more);
    /// `size` may exceed 8, for a run of zeros.
    FieldWriter& Number(uint64_t value, size_t size);
    /// With its terminating zero.
    FieldWriter& Text(std::u16string_view text);
    FieldWriter& WriteAudioFormat(const AudioFormat& format);
    FieldWriter& WriteBitmapInfo(const VideoFormat& format);

    std::vector<uint8_t> bytes;
};

}  // namespace platform::windows_media
