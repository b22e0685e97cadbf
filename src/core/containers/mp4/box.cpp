/*
 * Decodes box headers, from the file or from bytes in memory, and limits each box to what encloses
 * it. Both ways share ReadSizeAndType; the file functions cut a box at the end of the file, while
 * BoxList stops at a box that does not fit or clamps it. The walk remembers that box by pointers
 * into its bytes, so those must still exist when DescribeDamage turns them into text for a
 * BoxDamage.
 */
#include "core/containers/mp4/box.h"

#include <algorithm>
#include <array>
#include <cstdio>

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
    // A first word of 1 announces a 64-bit size behind the type, so the header takes 16 bytes: a
    // compact size of 24 leaves a payload of 16, a 64-bit size of 24 leaves 8.
    const size_t headerSize = size == 1 ? kLargeHeaderSize : kCompactHeaderSize;
    if (size == 1) size = bytes.ReadBe64();
    // The subtraction below is unsigned: a size of 5 would wrap to an enormous payload.
    if (size < headerSize) return {type, std::nullopt};
    return {type, size - headerSize};
}

bool IsPrintable(uint32_t type) {
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t letter = type >> shift & 0xFF;
        if (letter < 0x20 || letter >= 0x7F) return false;
    }
    return true;
}

// The four characters of a type, or its number where they are not all printable.
std::string TypeName(uint32_t type) {
    if (IsPrintable(type)) {
        return {static_cast<char>(type >> 24), static_cast<char>(type >> 16 & 0xFF),
                static_cast<char>(type >> 8 & 0xFF), static_cast<char>(type & 0xFF)};
    }
    // Room for "0x", eight digits and the terminating null.
    std::array<char, 11> hex{};
    std::snprintf(hex.data(), hex.size(), "0x%08x", type);
    return hex.data();
}

}  // namespace

Status ReadBoxHeader(DataReader& reader, uint64_t position, BoxHeader& header) {
    const uint64_t fileSize = reader.GetSize();
    if (position >= fileSize) return Status::EndOfStream;
    std::array<uint8_t, kLargeHeaderSize> storage{};
    // Asks for no more than the file has left, so that an 8-byte box at its very end can still be
    // read.
    const auto available = std::span(storage).first(std::min<uint64_t>(storage.size(), fileSize - position));
    if (const Status status = ReadDataAt(reader, position, available); Failed(status)) return status;

    ByteReader bytes(available);
    const auto [type, payloadSize] = ReadSizeAndType(bytes);
    // Tested before the size, which means nothing when the header itself was incomplete: with 10
    // bytes left a compact header fits, but a size of 1 ends here.
    if (bytes.Overrun()) return Status::EndOfStream;
    if (!payloadSize) return Status::InvalidStream;
    header.type = type;
    header.start = position;
    header.payloadStart = position + bytes.Position();
    header.claimedPayloadSize = *payloadSize;
    // The whole header lies in the file, so the subtraction cannot wrap. In a file of 100 bytes, a
    // box at 40 that claims 80 has its payload at 48, claims 72 of it and gets 52.
    header.payloadSize = std::min(*payloadSize, fileSize - header.payloadStart);
    header.cutShort = header.payloadSize != *payloadSize;
    // Read again from the raw bytes, because sizes 0 and 8 both come back as an empty payload.
    header.runsToEnd = LoadBigEndian<uint32_t>(available.data()) == 0;
    return Status::Ok;
}

std::optional<uint64_t> EndOfChildren(DataReader& reader, uint64_t position, std::span<const uint32_t> children) {
    for (BoxHeader child;;) {
        const Status status = ReadBoxHeader(reader, position, child);
        // Only a walk that stops exactly at the end of the file has an answer; stray bytes too few
        // for a header give nothing.
        if (Failed(status)) return position == reader.GetSize() ? std::optional(position) : std::nullopt;
        if (std::ranges::count(children, child.type) == 0) return position;
        if (child.cutShort || child.runsToEnd) return std::nullopt;
        // Each header takes at least 8 bytes, so the position grows and the loop ends.
        position = child.End();
    }
}

std::optional<Box> BoxList::Next() {
    // QuickTime may end a list with four zero bytes.
    if (damaged_ || bytes_.BytesLeft() < kCompactHeaderSize) return std::nullopt;
    // Taken before the header is read, which moves the reader on; the description needs the box's
    // start and the room counted from there.
    const uint8_t* header = bytes_.RemainingBytes().data();
    const uint64_t room = bytes_.BytesLeft();
    const bool runsToEnd = LoadBigEndian<uint32_t>(header) == 0;
    auto [type, payloadSize] = ReadSizeAndType(bytes_, bytes_.BytesLeft() - kCompactHeaderSize);
    bool clamped = false;
    if (payloadSize && overreach_ == Overreach::Clamp && *payloadSize > bytes_.BytesLeft()) {
        // Only the first is remembered: what a walk has read past is described by its first damage.
        if (misfit_ == nullptr) Remember(header, type, room);
        payloadSize = bytes_.BytesLeft();
        clamped = true;
    }
    Box box{type, header, bytes_.ReadBytes(payloadSize.value_or(0)), runsToEnd};
    box.clamped = clamped;
    // Under Stop a size that is too large is not compared beforehand; it shows here, as an overrun
    // of the reader.
    damaged_ = !payloadSize || bytes_.Overrun();
    if (damaged_) {
        if (misfit_ == nullptr || overreach_ == Overreach::Stop) Remember(header, type, room);
        return std::nullopt;
    }
    // Set only once a box is accepted, so that Remember finds the neighbour before the misfit
    // here, not the misfit itself.
    previous_ = header;
    previousType_ = type;
    return box;
}

void BoxList::Remember(const uint8_t* header, uint32_t type, uint64_t room) {
    misfit_ = header;
    misfitType_ = type;
    misfitRoom_ = room;
    misfitSize_ = LoadBigEndian<uint32_t>(header);
    // Where the 64-bit size has no room the value stays 1, by which DescribeDamage recognises that
    // case.
    if (misfitSize_ == 1 && room >= kLargeHeaderSize) misfitSize_ = LoadBigEndian<uint64_t>(header + 8);
    beforeMisfit_ = previous_;
    beforeMisfitType_ = previousType_;
}

void BoxList::DescribeDamage(BoxDamage& damage) const {
    if (misfit_ == nullptr) return;
    const std::string size = std::to_string(misfitSize_);
    // The least size depends on the form of the header: a 64-bit size of 12 is too short, a
    // compact one is not.
    const bool tooShort = misfitSize_ < (LoadBigEndian<uint32_t>(misfit_) == 1 ? kLargeHeaderSize : kCompactHeaderSize);
    std::string what;
    if (misfitSize_ == 1 && misfitRoom_ < kLargeHeaderSize) {
        what = "has a size of 1, for a 64-bit size that its parent has no room for";
    } else if (tooShort) {
        what = "has a size of " + size + " bytes, less than its own header";
    } else {
        what = "claims " + size + " bytes, more than the " + std::to_string(misfitRoom_) + " that its parent has left";
    }
    // A header that is none, too short or of a type that is no name, follows a box whose own size is wrong.
    if (beforeMisfit_ != nullptr && (!IsPrintable(misfitType_) || tooShort)) {
        what += "; it follows \"" + TypeName(beforeMisfitType_) + "\" of " +
                std::to_string(LoadBigEndian<uint32_t>(beforeMisfit_)) + " bytes, whose size may be wrong";
    }
    damage.Describe(misfit_, std::move(what), misfitType_);
}

void BoxDamage::Describe(const uint8_t* at, std::string what, uint32_t inner) {
    if (count++ > 0) return;
    // A copy, since the open boxes are removed again as the walk returns.
    path = open;
    if (inner != 0) path.push_back(inner);
    header = at;
    field = std::move(what);
}

std::string BoxDamage::Path(uint32_t root) const {
    std::string path = root != 0 ? TypeName(root) : "";
    for (const uint32_t type : this->path) path += (path.empty() ? "" : "/") + TypeName(type);
    return path;
}

std::optional<std::span<const uint8_t>> BoxList::Find(uint32_t type) {
    while (const auto box = Next()) {
        if (box->type == type) return box->payload;
    }
    return std::nullopt;
}

FullBox::FullBox(std::span<const uint8_t> payload) : ByteReader(payload) {
    // The version is the top byte and the flags are the other 24 bits: 0x01000005 gives version 1
    // and flags 5.
    const uint32_t word = ReadBe32();
    version = word >> 24;
    flags = word & 0xFFFFFF;
}

}  // namespace qre::mp4
