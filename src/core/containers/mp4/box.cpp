#include "core/containers/mp4/box.h"

#include <algorithm>
#include <array>

namespace qre::mp4 {
namespace {

constexpr size_t kCompactHeaderSize = 8;
constexpr size_t kLargeHeaderSize = 16;

struct SizeAndType {
    uint32_t type = 0;
    std::optional<uint64_t> payloadSize;  // Nothing for a size that is less than the header's own.
};

// `rest` is what follows the header of a box of size 0: ISO/IEC 14496-12, 4.2, makes it the last box, which runs to the
// end of what encloses it (ffmpeg reads one inside another box so too).
SizeAndType ReadSizeAndType(ByteReader& bytes, std::optional<uint64_t> rest = std::nullopt) {
    uint64_t size = bytes.ReadBe32();
    const uint32_t type = bytes.ReadBe32();
    if (size == 0) return {type, rest.value_or(0)};
    const size_t headerSize = size == 1 ? kLargeHeaderSize : kCompactHeaderSize;
    if (size == 1) size = bytes.ReadBe64();
    if (size < headerSize) return {type, std::nullopt};
    return {type, size - headerSize};
}

}  // namespace

Status ReadBoxHeader(DataReader& reader, uint64_t position, BoxHeader& header) {
    const uint64_t fileSize = reader.GetSize();
    if (position >= fileSize) return Status::EndOfStream;
    std::array<uint8_t, kLargeHeaderSize> storage{};
    const auto available = std::span(storage).first(std::min<uint64_t>(storage.size(), fileSize - position));
    if (const Status status = ReadDataAt(reader, position, available); Failed(status)) return status;

    ByteReader bytes(available);
    const auto [type, payloadSize] = ReadSizeAndType(bytes);
    if (bytes.Overrun()) return Status::EndOfStream;
    if (!payloadSize) return Status::InvalidStream;
    header.type = type;
    header.start = position;
    header.payloadStart = position + bytes.Position();
    header.payloadSize = std::min(*payloadSize, fileSize - header.payloadStart);
    header.cutShort = header.payloadSize != *payloadSize;
    header.runsToEnd = LoadBigEndian<uint32_t>(available.data()) == 0;
    return Status::Ok;
}

std::optional<uint64_t> EndOfChildren(DataReader& reader, uint64_t position, std::span<const uint32_t> children) {
    for (BoxHeader child;;) {
        const Status status = ReadBoxHeader(reader, position, child);
        if (Failed(status)) return position == reader.GetSize() ? std::optional(position) : std::nullopt;
        if (std::ranges::count(children, child.type) == 0) return position;
        if (child.cutShort || child.runsToEnd) return std::nullopt;
        position = child.End();
    }
}

std::optional<Box> BoxList::Next() {
    // QuickTime may end a list with four zero bytes.
    if (damaged_ || bytes_.BytesLeft() < kCompactHeaderSize) return std::nullopt;
    const bool runsToEnd = LoadBigEndian<uint32_t>(bytes_.RemainingBytes().data()) == 0;
    auto [type, payloadSize] = ReadSizeAndType(bytes_, bytes_.BytesLeft() - kCompactHeaderSize);
    if (payloadSize && overreach_ == Overreach::Clamp)
        payloadSize = std::min<uint64_t>(*payloadSize, bytes_.BytesLeft());
    const Box box{type, bytes_.ReadBytes(payloadSize.value_or(0)), runsToEnd};
    damaged_ = !payloadSize || bytes_.Overrun();
    if (damaged_) return std::nullopt;
    return box;
}

std::optional<std::span<const uint8_t>> BoxList::Find(uint32_t type) {
    while (const auto box = Next()) {
        if (box->type == type) return box->payload;
    }
    return std::nullopt;
}

FullBox::FullBox(std::span<const uint8_t> payload) : ByteReader(payload) {
    const uint32_t word = ReadBe32();
    version = word >> 24;
    flags = word & 0xFFFFFF;
}

}  // namespace qre::mp4
