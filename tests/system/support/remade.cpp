/*
 * Makes altered copies of media files in memory, each keeping the coded picture data and changing
 * only the structure around it. The MP4 path takes sample positions from the referee, inserts a
 * unit before each video sample, then repairs the box size, chunk offsets and sample sizes that
 * the insertion made stale. The WebM and sequence header paths overwrite single bytes in place, so
 * no size or offset in them needs repair. Input that the MP4 path cannot repair is refused with an
 * exception.
 */
#include "remade.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>

#include "damage.h"
#include "support/referee.h"

namespace test {
namespace {

constexpr size_t kLengthSize = 4;
constexpr uint8_t kPrefixType = 14;

// There is no range check, so the caller must keep `at + count` within `bytes`. With a `count`
// above 4 the leading bytes would be shifted out.
uint32_t ReadBe(ByteSpan bytes, size_t at, size_t count) {
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) value = value << 8 | bytes[at + i];
    return value;
}

void WriteBe32(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

struct Sample {
    size_t position = 0;
    size_t size = 0;
};

std::vector<Sample> VideoSamples(const Path& mp4) {
    std::vector<Sample> samples;
    for (const auto& packet : referee::Probe(mp4, "-show_packets -show_entries packet=codec_type,pos,size")) {
        if (packet.at("codec_type") != "video") continue;
        samples.push_back({std::stoull(packet.at("pos")), std::stoull(packet.at("size"))});
    }
    // Both the copying in WithPrefixUnits and its binary search need ascending positions.
    std::ranges::sort(samples, {}, &Sample::position);
    return samples;
}

// H.264 G.7.3.1.1: the header of a prefix unit for a slice whose first byte is `slice`, as that phone writes it: the
// slice's nal_ref_idc, idr_flag, no_inter_layer_pred_flag, and output_flag with the reserved bits.
std::array<uint8_t, 4> PrefixUnit(uint8_t slice) {
    // A slice byte of 0x65 has type 5 and gives 6E C0 80 0F; 0x41 has type 1 and gives 4E 80 80
    // 0F.
    const bool idr = (slice & 0x1F) == 5;
    return {static_cast<uint8_t>((slice & 0x60) | kPrefixType), static_cast<uint8_t>(idr ? 0xC0 : 0x80), 0x80, 0x0F};
}

// The first byte of the first slice of the sample at `at`.
uint8_t FirstSliceHeader(ByteSpan file, const Sample& sample) {
    // Steps from length to length over units that are not slices, such as parameter sets; the
    // condition keeps the byte after each length inside the sample.
    for (size_t at = sample.position; at + kLengthSize < sample.position + sample.size;) {
        const size_t length = ReadBe(file, at, kLengthSize);
        const uint8_t type = file[at + kLengthSize] & 0x1F;
        if (type == 1 || type == 5) return file[at + kLengthSize];
        at += kLengthSize + length;
    }
    throw std::runtime_error("a sample without a slice");
}

// Every box of `type` along `path`, in the order of the file.
std::vector<size_t> Boxes(ByteSpan file, const std::string& path) {
    std::vector<size_t> found;
    for (int nth = 0; const auto at = FindBox(file, path, nth); ++nth) found.push_back(*at);
    return found;
}

}  // namespace

Bytes WithPrefixUnits(const Path& mp4, bool oneLength) {
    const Bytes file = ReadFile(mp4);
    const auto config = FindBox(file, "moov/trak/mdia/minf/stbl/stsd/avc1/avcC");
    // Byte 12 of the box, after its 8-byte header and four bytes of version and profile, holds the
    // length size less one in its low two bits.
    if (!config || (file[*config + 12] & 3) + 1 != kLengthSize) throw std::runtime_error("not H.264 of 4-byte lengths");
    const std::vector<Sample> samples = VideoSamples(mp4);

    Bytes remade;
    remade.reserve(file.size() + samples.size() * (kLengthSize + 4));
    size_t copied = 0;
    for (const Sample& sample : samples) {
        // `copied` is the source position up to which everything has been taken over, so each
        // round adds the gap since the previous sample's start and then the new unit.
        remade.insert(remade.end(), file.begin() + copied, file.begin() + sample.position);
        const auto prefix = PrefixUnit(FirstSliceHeader(file, sample));
        remade.insert(remade.end(), {0, 0, 0, static_cast<uint8_t>(prefix.size())});
        remade.insert(remade.end(), prefix.begin(), prefix.end());
        copied = sample.position;
    }
    remade.insert(remade.end(), file.begin() + copied, file.end());
    const size_t added = kLengthSize + 4;
    // A byte at `offset` of the source moves by the units put in before it; a chunk that begins with a sample begins
    // with its prefix unit.
    const auto moved = [&](uint64_t offset) {
        // Counts the samples that begin strictly before `offset`. With samples at 100 and 300,
        // offset 100 stays 100, 300 becomes 308 and 400 becomes 416.
        const auto before = std::ranges::lower_bound(samples, offset, {}, &Sample::position) - samples.begin();
        return offset + added * static_cast<uint64_t>(before);
    };
    // The media data grows first, so that the boxes after it can be found.
    const auto mdat = FindBox(file, "mdat");
    // A size of 0 means up to the end of the file and 1 means that a 64-bit size follows; neither
    // can be corrected by adding to this field.
    if (!mdat || ReadBe(file, *mdat, 4) < 8) throw std::runtime_error("no media data box of a 32-bit size");
    const size_t mdatAt = moved(*mdat);
    WriteBe32(remade, mdatAt, static_cast<uint32_t>(ReadBe(remade, mdatAt, 4) + added * samples.size()));

    // The tables of all tracks are corrected, since other tracks' chunks move too. The entries
    // were copied unchanged and so are still source offsets, as `moved` expects.
    for (const size_t box : Boxes(remade, "moov/trak/mdia/minf/stbl/stco")) {
        for (uint32_t i = 0, count = ReadBe(remade, box + 12, 4); i < count; ++i) {
            const size_t at = box + 16 + 4 * i;
            WriteBe32(remade, at, static_cast<uint32_t>(moved(ReadBe(remade, at, 4))));
        }
    }
    if (!Boxes(remade, "moov/trak/mdia/minf/stbl/co64").empty()) throw std::runtime_error("64-bit chunk offsets");
    const auto handlers = Boxes(remade, "moov/trak/mdia/hdlr");
    const auto sizes = Boxes(remade, "moov/trak/mdia/minf/stbl/stsz");
    // The nth handler and the nth size table are taken to be of the same track; only video samples
    // have grown.
    for (size_t track = 0; track < std::min(handlers.size(), sizes.size()); ++track) {
        if (std::string(remade.begin() + handlers[track] + 16, remade.begin() + handlers[track] + 20) != "vide")
            continue;
        const size_t box = sizes[track];
        // The count is at byte 16 and the sizes start at byte 20, after the field for a size
        // common to all samples.
        for (uint32_t i = 0, count = ReadBe(remade, box + 16, 4); i < count; ++i) {
            const size_t at = box + 20 + 4 * i;
            WriteBe32(remade, at, ReadBe(remade, at, 4) + added);
        }
    }

    if (!oneLength) return remade;
    for (size_t i = 0; i < samples.size(); ++i) {
        // `i` units were put in before this sample, so it now begins at its own prefix unit.
        const size_t begin = samples[i].position + added * i;
        const size_t end = begin + samples[i].size + added;
        for (size_t at = begin; at + kLengthSize < end;) {
            const size_t length = ReadBe(remade, at, kLengthSize);
            // The first length is made to span the whole sample and the later ones become 00 00 00
            // 01, a start code. A 100-byte sample with one unit grows to 108 bytes: its lengths 4
            // and 96 become 104 and 1. The old length must be read first, as it leads to the next
            // unit.
            WriteBe32(remade, at, at == begin ? static_cast<uint32_t>(end - begin - kLengthSize) : 1);
            at += kLengthSize + length;
        }
    }
    return remade;
}

namespace {

// IDs include their marker bits, as ReadElementHeader returns them. The last two are one byte
// long, so one can replace the other without moving anything.
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kCluster = 0x1F43B675;
constexpr uint32_t kBlockGroup = 0xA0;
constexpr uint8_t kReferenceBlock = 0xFB;
constexpr uint8_t kVoid = 0xEC;

// RFC 8794, 4 and 6: an element's ID, with its marker, and its size from `at`; the size is empty where it is unknown.
struct ElementHeader {
    uint32_t id = 0;
    // Of ID and size field together, so the content begins this far after the element's start.
    size_t length = 0;
    std::optional<uint64_t> size;
};

// Leading zero bits of the first byte of each field give its length. A0 8A is ID 0xA0 with size 10
// and `length` 2. Empty if a field is cut off, the ID is longer than 4 bytes or the size longer
// than 8.
std::optional<ElementHeader> ReadElementHeader(ByteSpan bytes, size_t at) {
    if (at >= bytes.size() || bytes[at] == 0) return std::nullopt;
    const size_t idLength = std::countl_zero(bytes[at]) + 1;
    if (idLength > 4 || at + idLength >= bytes.size() || bytes[at + idLength] == 0) return std::nullopt;
    ElementHeader header{ReadBe(bytes, at, idLength), idLength + std::countl_zero(bytes[at + idLength]) + 1, {}};
    if (at + header.length > bytes.size()) return std::nullopt;
    const size_t sizeLength = header.length - idLength;
    uint64_t size = bytes[at + idLength] & (0xFF >> sizeLength);
    for (size_t i = 1; i < sizeLength; ++i) size = size << 8 | bytes[at + idLength + i];
    // All value bits set marks an unknown size: a one-byte FF leaves 0x7F, which equals 2^7 - 1.
    if (size != (uint64_t{1} << (7 * sizeLength)) - 1) header.size = size;
    return header;
}

// Descends only into segments, clusters and block groups, and stops at the current level on an
// unreadable header.
void VoidReferences(Bytes& bytes, size_t begin, size_t end, bool inGroup) {
    for (size_t at = begin; at < end;) {
        const auto header = ReadElementHeader(bytes, at);
        if (!header) return;
        const size_t content = at + header->length;
        // An element of unknown size is taken to reach the end of its parent. Clusters after such
        // a cluster are then visited as its children, which works because clusters are recognised
        // at every level.
        const size_t contentEnd = header->size ? std::min<uint64_t>(end, content + *header->size) : end;
        if (header->id == kSegment || header->id == kCluster || header->id == kBlockGroup) {
            VoidReferences(bytes, content, contentEnd, header->id == kBlockGroup);
        } else if (inGroup && header->id == kReferenceBlock) {
            // Only the ID changes, so the old size still covers the content, which readers skip as
            // padding.
            bytes[at] = kVoid;
        }
        at = contentEnd;
    }
}

}  // namespace

Bytes WithoutReferenceBlocks(ByteSpan webm) {
    Bytes remade(webm.begin(), webm.end());
    VoidReferences(remade, 0, remade.size(), false);
    return remade;
}

Bytes WithOneSequenceHeader(ByteSpan stream) {
    constexpr std::array<uint8_t, 4> kSequenceHeader = {0, 0, 1, 0xB3};
    Bytes remade(stream.begin(), stream.end());
    const auto first = std::ranges::search(remade, kSequenceHeader);
    // Without any sequence header the search gives an empty range at the end, and the loop does
    // not run.
    for (auto at = first.end(); at != remade.end();) {
        const auto next = std::ranges::search(at, remade.end(), kSequenceHeader.begin(), kSequenceHeader.end());
        if (next.empty()) break;
        // Turns the start code into that of user data, which decoders pass over up to the next
        // start code; the stream keeps its length.
        next[3] = 0xB2;
        at = next.end();
    }
    return remade;
}

}  // namespace test
