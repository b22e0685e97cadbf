// Builds EBML elements (RFC 8794) in memory.
#pragma once

#include <webm/id.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace dazud::WebmMux {

using webm::Id;

/// The bytes that a size field needs for `size`. All ones is kept for "unknown".
int sizeLength(uint64_t size);

/// What a size field of `length` bytes holds while the size is not known.
constexpr uint64_t unknownSize(int length) {
    return (uint64_t{1} << 7 * length) - 1;
}

/// Every operation appends, and returns the writer.
class EbmlWriter {
public:
    EbmlWriter& writeId(Id id);
    /// A size field of `length` bytes; 0 for the shortest.
    EbmlWriter& writeSize(uint64_t size, int length = 0);
    /// The low `length` bytes of `value`, most significant first.
    EbmlWriter& writeNumber(uint64_t value, int length);
    EbmlWriter& writeBytes(std::span<const uint8_t> bytes);

    /// Whole elements. A `length` of 0 means the shortest.
    EbmlWriter& writeUInt(Id id, uint64_t value, int length = 0);
    EbmlWriter& writeFloat(Id id, float value);
    EbmlWriter& writeDouble(Id id, double value);
    EbmlWriter& writeString(Id id, std::string_view text);
    EbmlWriter& writeBinary(Id id, std::span<const uint8_t> bytes);
    EbmlWriter& writeVoid(size_t zeros);
    /// With a size field of `sizeBytes`, or of more if the children need it.
    EbmlWriter& writeMaster(Id id, int sizeBytes, const EbmlWriter& children);

    std::span<const uint8_t> bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace dazud::WebmMux
