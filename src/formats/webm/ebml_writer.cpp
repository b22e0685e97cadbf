/*
 * Builds EBML elements in memory by appending ID, size and content to `bytes_`. The typed writers
 * reduce to `writeNumber` and `writeBytes`, and return the writer so that calls chain.
 */
#include "formats/webm/ebml_writer.h"

#include <algorithm>
#include <bit>

namespace dazud::WebmMux {
namespace {

// 255 gives 1 byte and 256 gives 2; zero has no bits but still takes one byte.
int uintLength(uint64_t value) {
    return std::max(1, static_cast<int>(std::bit_width(value) + 7) / 8);
}

}  // namespace

// A size equal to `unknownSize(length)` moves on to a longer field, as EBML reserves that pattern.
int sizeLength(uint64_t size) {
    int length = 1;
    while (length < 8 && size >= unknownSize(length)) ++length;
    return length;
}

EbmlWriter& EbmlWriter::writeId(Id id) {
    const auto number = static_cast<uint64_t>(id);
    return writeNumber(number, uintLength(number));
}

// The marker bit above the 7 * `length` value bits tells a reader the field's length: size 5
// becomes 0x85 in one byte, 0x40 0x05 in two. A `length` given must have room for `size`.
EbmlWriter& EbmlWriter::writeSize(uint64_t size, int length) {
    if (length == 0) length = sizeLength(size);
    return writeNumber(size | uint64_t{1} << 7 * length, length);
}

// Big-endian: `length` is already decremented in the body, so the last shift is 0.
EbmlWriter& EbmlWriter::writeNumber(uint64_t value, int length) {
    while (length-- > 0) bytes_.push_back(static_cast<uint8_t>(value >> 8 * length));
    return *this;
}

EbmlWriter& EbmlWriter::writeBytes(std::span<const uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

EbmlWriter& EbmlWriter::writeUInt(Id id, uint64_t value, int length) {
    if (length == 0) length = uintLength(value);
    return writeId(id).writeSize(length).writeNumber(value, length);
}

// The fixed width keeps leading zero bytes, without which 0.0 would shrink to one byte.
EbmlWriter& EbmlWriter::writeFloat(Id id, float value) {
    return writeUInt(id, std::bit_cast<uint32_t>(value), sizeof value);
}

EbmlWriter& EbmlWriter::writeDouble(Id id, double value) {
    return writeUInt(id, std::bit_cast<uint64_t>(value), sizeof value);
}

EbmlWriter& EbmlWriter::writeString(Id id, std::string_view text) {
    return writeBinary(id, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

EbmlWriter& EbmlWriter::writeBinary(Id id, std::span<const uint8_t> bytes) {
    return writeId(id).writeSize(bytes.size()).writeBytes(bytes);
}

EbmlWriter& EbmlWriter::writeVoid(size_t zeros) {
    return writeBinary(Id::kVoid, std::vector<uint8_t>(zeros));
}

// `sizeBytes` is a minimum; a larger content widens the field.
EbmlWriter& EbmlWriter::writeMaster(Id id, int sizeBytes, const EbmlWriter& children) {
    const size_t size = children.bytes_.size();
    return writeId(id).writeSize(size, std::max(sizeBytes, sizeLength(size))).writeBytes(children.bytes_);
}

}  // namespace dazud::WebmMux
