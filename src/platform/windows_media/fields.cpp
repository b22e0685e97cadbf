/*
 * Reads and writes little-endian fields in memory. Every read goes through `FieldReader::Bytes`,
 * which checks the length and moves `rest_` forward, and the writers append to one growing buffer,
 * so fields must be handled in the order of the format.
 */
#include "platform/windows_media/fields.h"

#include <algorithm>

namespace platform::windows_media {
namespace {

constexpr size_t kBitmapInfoSize = 40;
constexpr size_t kUnusedBitmapFields = 20;  // Image size, resolutions and colour counts.

}  // namespace

// The result is a view of the caller's bytes, not a copy. A read that fails leaves the position
// where it was.
std::span<const uint8_t> FieldReader::Bytes(uint64_t count) {
    if (count > rest_.size()) throw Failure{Result::UnrecognisedFile};
    const auto bytes = rest_.first(count);
    rest_ = rest_.subspan(count);
    return bytes;
}

uint64_t FieldReader::Number(size_t size) {
    const auto bytes = Bytes(size);
    uint64_t value = 0;
    // Widening comes before the shift, which can reach 56 bits. The bytes 34 12 give 0x1234.
    for (size_t i = 0; i < size; ++i) value |= uint64_t{bytes[i]} << 8 * i;
    return value;
}

Guid FieldReader::ReadGuid() {
    Guid guid;
    std::ranges::copy(Bytes(guid.size()), guid.begin());
    return guid;
}

std::u16string FieldReader::Text(uint64_t size) {
    // The whole field is consumed, even where a zero ends the text early.
    return FieldReader(Bytes(size)).TerminatedText();
}

std::u16string FieldReader::TerminatedText() {
    std::u16string text;
    // Without a zero the text ends where fewer than two bytes remain; an odd last byte stays
    // unread.
    for (char16_t unit; rest_.size() >= 2 && (unit = static_cast<char16_t>(Number(2))) != 0;) text += unit;
    return text;
}

AudioFormat FieldReader::ReadAudioFormat() {
    AudioFormat format;
    format.tag = static_cast<FormatTag>(Number(2));
    format.channels = Number(2);
    format.sampleRate = Number(4);
    format.bytesPerSecond = Number(4);
    format.blockAlign = Number(2);
    format.bitsPerSample = Number(2);
    if (rest_.size() < 2) return format;  // PCM may stop here.
    const size_t size = Number(2);
    // A stated size beyond the end is cut to what is there instead of throwing.
    const auto codecData = Bytes(std::min(size, rest_.size()));
    format.codecData.assign(codecData.begin(), codecData.end());
    return format;
}

void FieldReader::ReadBitmapInfo(VideoFormat& format) {
    Number(4);  // Its size.
    format.width = static_cast<int32_t>(Number(4));
    format.height = static_cast<int32_t>(Number(4));
    Number(2);  // Planes.
    format.bitCount = Number(2);
    format.compression = Number(4);
    Bytes(kUnusedBitmapFields);
    // INT32_MIN is refused because it has no positive counterpart to negate to.
    if (format.width <= 0 || format.height == 0 || format.height == INT32_MIN) throw Failure{Result::UnrecognisedFile};
    // The header's own size is ignored and everything left is taken, so the reader must end where
    // the record does.
    format.codecData.assign(rest_.begin(), rest_.end());
    rest_ = {};
}

FieldWriter& FieldWriter::Bytes(std::span<const uint8_t> more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
}

FieldWriter& FieldWriter::Number(uint64_t value, size_t size) {
    // Once `value` has been shifted out, further bytes are zero. Bytes of `value` beyond `size`
    // are dropped, which lets a negative height keep its 32-bit form.
    for (; size > 0; --size, value >>= 8) bytes.push_back(static_cast<uint8_t>(value));
    return *this;
}

FieldWriter& FieldWriter::Text(std::u16string_view text) {
    for (const char16_t unit : text) Number(unit, 2);
    return Number(0, 2);
}

FieldWriter& FieldWriter::WriteAudioFormat(const AudioFormat& format) {
    Number(static_cast<uint16_t>(format.tag), 2).Number(format.channels, 2).Number(format.sampleRate, 4);
    Number(format.bytesPerSecond, 4).Number(format.blockAlign, 2).Number(format.bitsPerSample, 2);
    return Number(format.codecData.size(), 2).Bytes(format.codecData);
}

FieldWriter& FieldWriter::WriteBitmapInfo(const VideoFormat& format) {
    Number(kBitmapInfoSize + format.codecData.size(), 4).Number(format.width, 4).Number(format.height, 4);
    Number(1, 2).Number(format.bitCount, 2).Number(format.compression, 4).Number(0, kUnusedBitmapFields);
    return Bytes(format.codecData);
}

}  // namespace platform::windows_media
