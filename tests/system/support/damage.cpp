#include "damage.h"

#include <kestrune/presets.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

#include "support/compare.h"
#include "support/referee.h"

namespace test {
namespace {

uint32_t ReadBe32(ByteSpan bytes, size_t at) {
    return at + 4 <= bytes.size() ? uint32_t{bytes[at]} << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]
                                  : 0;
}

uint32_t ReadLe32(ByteSpan bytes, size_t at) {
    return at + 4 <= bytes.size() ? uint32_t{bytes[at + 3]} << 24 | bytes[at + 2] << 16 | bytes[at + 1] << 8 | bytes[at]
                                  : 0;
}

std::string TypeAt(ByteSpan bytes, size_t at) {
    return at + 4 <= bytes.size() ? std::string(bytes.begin() + at, bytes.begin() + at + 4) : "";
}

/// The first name of `path`, and the rest.
std::pair<std::string, std::string_view> Head(std::string_view path) {
    const size_t slash = path.find('/');
    if (slash == std::string_view::npos) return {std::string(path), {}};
    return {std::string(path.substr(0, slash)), path.substr(slash + 1)};
}

// ISO/IEC 14496-12, 4.2: the boxes from `begin` to `end`; those of a sample description follow its count.
/// Bytes of a sample entry before its boxes: ISO/IEC 14496-12, 12.1.3 and 12.2.3.
size_t SampleEntryFields(const std::string& type) {
    if (type == "mp4a" || type == "samr" || type == "sowt" || type == "twos") return 28;
    if (type == "avc1" || type == "mp4v" || type == "s263") return 78;
    return 0;
}

std::optional<size_t> FindBoxIn(ByteSpan file, size_t begin, size_t end, std::string_view path, int& nth) {
    const auto [name, rest] = Head(path);
    for (size_t at = begin; at + 8 <= end;) {
        uint64_t size = ReadBe32(file, at);
        size_t header = 8;
        if (size == 1) {
            size = uint64_t{ReadBe32(file, at + 8)} << 32 | ReadBe32(file, at + 12);
            header = 16;
        }
        if (size == 0) size = end - at;
        if (size < header || size > end - at) return std::nullopt;
        if (TypeAt(file, at + 4) == name && (!rest.empty() || nth-- == 0)) {
            if (rest.empty()) return at;
            const size_t children = at + header + (name == "stsd" ? 8 : SampleEntryFields(name));
            if (auto found = FindBoxIn(file, children, at + size, rest, nth)) return found;
        }
        at += size;
    }
    return std::nullopt;
}

// The RIFF chunks from `begin` to `end`; a list's children follow its type.
std::optional<size_t> FindChunkIn(ByteSpan file, size_t begin, size_t end, std::string_view path, int& nth) {
    const auto [name, rest] = Head(path);
    for (size_t at = begin; at + 8 <= end;) {
        const uint64_t size = ReadLe32(file, at + 4);
        const std::string id = TypeAt(file, at);
        const bool list = id == "RIFF" || id == "LIST";
        const std::string type = list ? TypeAt(file, at + 8) : id;
        if (type == name) {
            if (rest.empty() && nth-- == 0) return at;
            if (!rest.empty() && list) {
                if (auto found = FindChunkIn(file, at + 12, std::min<uint64_t>(end, at + 8 + size), rest, nth)) {
                    return found;
                }
            }
        } else if (list && !name.empty()) {
            if (auto found = FindChunkIn(file, at + 12, std::min<uint64_t>(end, at + 8 + size), path, nth))
                return found;
        }
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

Bytes BigEndian(uint64_t value, int size) {
    Bytes bytes(size);
    for (int i = size - 1; i >= 0; --i, value >>= 8) bytes[i] = static_cast<uint8_t>(value);
    return bytes;
}

Bytes LittleEndian(uint64_t value, int size) {
    Bytes bytes(size);
    for (int i = 0; i < size; ++i, value >>= 8) bytes[i] = static_cast<uint8_t>(value);
    return bytes;
}

struct Pulled {
    std::vector<size_t> pictureSizes;
    Bytes pictures;  ///< Back to back, as YUV 4:2:0.
    size_t soundBytes = 0;
};

/// Collects the variants of one file.
class VariantMaker {
public:
    explicit VariantMaker(ByteSpan file) : file_(file) {}

    /// A field of `size` bytes at `at`, big- or little-endian, set to 0, to all ones, and moved by one either way.
    void Field(const std::string& what, size_t at, int size, bool bigEndian, bool moved = false) {
        if (at + size > file_.size()) return;
        uint64_t value = 0;
        for (int i = 0; i < size; ++i) {
            const uint64_t byte = file_[at + i];
            value |= bigEndian ? byte << (8 * (size - 1 - i)) : byte << (8 * i);
        }
        const uint64_t ones = size == 8 ? UINT64_MAX : (uint64_t{1} << (8 * size)) - 1;
        std::vector<uint64_t> values = {0, ones};
        if (moved) values.insert(values.end(), {(value + 1) & ones, (value - 1) & ones});
        for (const uint64_t changed : values) {
            if (changed == value) continue;
            Bytes bytes(file_.begin(), file_.end());
            for (int i = 0; i < size; ++i) {
                const int shift = bigEndian ? 8 * (size - 1 - i) : 8 * i;
                bytes[at + i] = static_cast<uint8_t>(changed >> shift);
            }
            variants_.push_back({what + " = " + std::to_string(changed), std::move(bytes)});
        }
    }
    /// A copy of the file made otherwise.
    void Add(const std::string& what, Bytes bytes) { variants_.push_back({what, std::move(bytes)}); }
    ByteSpan File() const { return file_; }

    /// Each of `count` bytes from `at`.
    void Bytes1(const std::string& what, size_t at, size_t count) {
        for (size_t i = 0; i < count; ++i) Field(what + " byte " + std::to_string(i), at + i, 1, true);
    }

    std::vector<Variant> Take() { return std::move(variants_); }

private:
    ByteSpan file_;
    std::vector<Variant> variants_;
};

bool IsMp4Container(const std::string& type) {
    static const std::set<std::string> kContainers = {"moov", "trak", "mdia", "minf", "stbl", "edts",
                                                      "dinf", "udta", "mvex", "moof", "traf"};
    return kContainers.contains(type);
}

// ISO/IEC 14496-12, 8.8.8: each flag of a track run cleared or set alone, which moves the fields after it.
void TrunFlags(ByteSpan file, size_t at, const std::string& name, VariantMaker& maker) {
    constexpr uint32_t kFlags[] = {0x1, 0x4, 0x100, 0x200, 0x400, 0x800};
    for (const uint32_t flag : kFlags) {
        Bytes bytes(file.begin(), file.end());
        const uint32_t flags = ReadBe32(file, at + 8) ^ flag;
        for (int i = 1; i < 4; ++i) bytes[at + 8 + i] = static_cast<uint8_t>(flags >> (8 * (3 - i)));
        maker.Add(name + " flag " + std::to_string(flag) + ((flags & flag) != 0 ? " set" : " cleared"),
                  std::move(bytes));
    }
}

// ISO/IEC 14496-12, 8.6.1.3: a composition offset of the first and of a middle row that shows its sample far beyond
// the track's end, or far before its start, as one damaged word of "ctts" does.
void FarCompositionOffsets(ByteSpan file, size_t at, uint64_t size, const std::string& name, VariantMaker& maker) {
    const uint64_t rows = std::min<uint64_t>(ReadBe32(file, at + 12), (size - 16) / 8);
    for (const uint64_t row : {uint64_t{0}, rows / 2}) {
        if (row >= rows) continue;
        const size_t offset = at + 16 + 8 * row + 4;
        for (const uint32_t value : {0x7FFFFFFFU, 0x80000000U}) {
            Bytes bytes(file.begin(), file.end());
            for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * (3 - i)));
            maker.Add(name + " offset of row " + std::to_string(row) + " = " + std::to_string(value), std::move(bytes));
        }
    }
}

// ISO/IEC 14496-12, 8.8.8: a run's data_offset moved a few bytes on, into its media data, and to the largest it holds.
void TrunOffsets(ByteSpan file, size_t at, const std::string& name, VariantMaker& maker) {
    constexpr size_t kDataOffset = 16;
    if ((ReadBe32(file, at + 8) & 0x1) == 0 || at + kDataOffset + 4 > file.size()) return;
    const uint32_t written = ReadBe32(file, at + kDataOffset);
    const std::pair<const char*, uint32_t> offsets[] = {
        {"+ 1", written + 1}, {"+ 8", written + 8}, {"to 0x7FFFFFFF", 0x7FFFFFFF}};
    for (const auto& [how, offset] : offsets) {
        Bytes bytes(file.begin(), file.end());
        for (int i = 0; i < 4; ++i) bytes[at + kDataOffset + i] = static_cast<uint8_t>(offset >> (8 * (3 - i)));
        maker.Add(name + " data_offset " + how, std::move(bytes));
    }
}

void Mp4Boxes(ByteSpan file, size_t begin, size_t end, const std::string& path, VariantMaker& maker) {
    for (size_t at = begin; at + 8 <= end;) {
        const uint64_t size = ReadBe32(file, at);
        const std::string type = TypeAt(file, at + 4);
        if (size < 8 || size > end - at) return;
        const std::string name = path + "/" + type;
        maker.Field(name + " size", at, 4, true, true);
        if (type == "mdat") {
            at += size;
            continue;
        }
        const size_t fields = std::min<uint64_t>(size - 8, 24);
        if (IsMp4Container(type)) {
            Mp4Boxes(file, at + 8, at + size, name, maker);
        } else if (type == "stsd") {
            Mp4Boxes(file, at + 16, at + size, name, maker);
        } else if (const size_t entry = SampleEntryFields(type); entry != 0) {
            for (size_t field = 8; field + 2 <= entry && field < 40; field += 2) {
                maker.Field(name + " field " + std::to_string(field), at + 8 + field, 2, true);
            }
            Mp4Boxes(file, at + 8 + entry, at + size, name, maker);
        } else if (type == "esds" || type == "avcC") {
            maker.Bytes1(name, at + 8, std::min<uint64_t>(size - 8, 48));
        } else {
            // A full box's version and flags, then its count and first fields. Of a fragment's boxes (ISO/IEC
            // 14496-12, 8.8.7, 8.8.8, 8.8.12) also the decode time, and a run's data_offset and its first sample's
            // fields, moved by one.
            const bool fragment = type == "trun" || type == "tfdt" || type == "tfhd";
            for (size_t field = 0; field + 4 <= fields; field += 4) {
                maker.Field(name + " field " + std::to_string(field), at + 8 + field, 4, true,
                            field == 4 || (fragment && field > 4));
            }
            if (type == "trun") {
                TrunFlags(file, at, name, maker);
                TrunOffsets(file, at, name, maker);
            }
            if (type == "ctts") FarCompositionOffsets(file, at, size, name, maker);
        }
        at += size;
    }
}

void RiffChunks(ByteSpan file, size_t begin, size_t end, const std::string& path, VariantMaker& maker) {
    for (size_t at = begin; at + 8 <= end;) {
        const uint64_t size = ReadLe32(file, at + 4);
        const std::string id = TypeAt(file, at);
        const bool list = id == "RIFF" || id == "LIST";
        const std::string name = path + "/" + (list ? TypeAt(file, at + 8) : id);
        maker.Field(name + " size", at + 4, 4, false, true);
        if (list && TypeAt(file, at + 8) != "movi") {
            RiffChunks(file, at + 12, std::min<uint64_t>(end, at + 8 + size), name, maker);
        } else if (id == "idx1") {
            for (size_t field = 0; field < 16 * 6 && field + 4 <= size; field += 4) {
                maker.Field(name + " field " + std::to_string(field), at + 8 + field, 4, false);
            }
        } else if (!list && id != "JUNK" && size <= 128) {
            for (size_t field = 0; field + 2 <= size && field < 64; field += 2) {
                maker.Field(name + " field " + std::to_string(field), at + 8 + field, 2, false);
            }
        }
        at += 8 + size + (size & 1);
    }
}

// ISO/IEC 13818-1, 2.4.3: the tables, and the first packet of each PID with a payload start.
void TransportPackets(ByteSpan file, VariantMaker& maker) {
    std::set<int> seen;
    for (size_t at = 0; at + 188 <= file.size() && at < 188 * 4000; at += 188) {
        const int pid = (file[at + 1] & 0x1F) << 8 | file[at + 2];
        const bool start = (file[at + 1] & 0x40) != 0;
        if (!start || pid == 0x1FFF || !seen.insert(pid).second) continue;
        const std::string name = "packet " + std::to_string(at / 188) + " (PID " + std::to_string(pid) + ")";
        maker.Bytes1(name, at + 1, 3);
        const bool adaptation = (file[at + 3] & 0x20) != 0;
        const size_t payload = at + 4 + (adaptation ? 1 + file[at + 4] : 0);
        if (adaptation) maker.Bytes1(name + " adaptation field", at + 4, std::min<size_t>(8, file[at + 4] + 1));
        if (payload < at + 188) maker.Bytes1(name + " payload", payload, std::min<size_t>(at + 188 - payload, 24));
    }
}

// ISO/IEC 13818-1, 2.5.3: the first pack, system header, and first PES header of each stream.
void ProgramUnits(ByteSpan file, VariantMaker& maker) {
    std::set<int> seen;
    for (size_t at = 0; at + 16 < file.size() && at < (1 << 20); ++at) {
        if (file[at] != 0 || file[at + 1] != 0 || file[at + 2] != 1 || file[at + 3] < 0xBA) continue;
        const int code = file[at + 3];
        if (!seen.insert(code).second) continue;
        maker.Bytes1("unit " + std::to_string(code) + " at " + std::to_string(at), at + 4, 12);
    }
}

uint64_t EbmlNumber(ByteSpan file, size_t at, int& length, bool keepMarker) {
    if (at >= file.size() || file[at] == 0) return length = 0;
    length = std::countl_zero(file[at]) + 1;
    uint64_t value = keepMarker ? file[at] : file[at] & (0xFF >> length);
    for (int i = 1; i < length; ++i) value = value << 8 | (at + i < file.size() ? file[at + i] : 0);
    return value;
}

// RFC 8794: the elements up to the first cluster's first blocks; their sizes, the values of the small ones, the start
// of the codec's private data, and each block's header (RFC 9559, 10.1: track number, time code and flags).
struct EbmlWalk {
    int clusters = 0;
    int blocks = 0;
};

void EbmlElements(ByteSpan file, size_t begin, size_t end, int depth, VariantMaker& maker, EbmlWalk& walk) {
    constexpr uint64_t kSegment = 0x18538067;
    constexpr uint64_t kCluster = 0x1F43B675;
    constexpr uint64_t kSimpleBlock = 0xA3;
    constexpr uint64_t kBlock = 0xA1;
    constexpr uint64_t kCodecPrivate = 0x63A2;
    constexpr int kBlocks = 4;
    static const std::set<uint64_t> kMasters = {0x1A45DFA3, kSegment,   0x1654AE6B, 0xAE,     0xE0,
                                                0xE1,       0x114D9B74, 0x1549A966, kCluster, 0xA0};
    for (size_t at = begin; at < end && depth < 5;) {
        int idLength = 0;
        int sizeLength = 0;
        const uint64_t id = EbmlNumber(file, at, idLength, true);
        const uint64_t size = EbmlNumber(file, at + idLength, sizeLength, false);
        if (idLength == 0 || sizeLength == 0) return;
        if (id == kCluster && walk.clusters++ > 0) return;
        const bool block = id == kSimpleBlock || id == kBlock;
        if (block && walk.blocks++ == kBlocks) return;
        const std::string name = "element " + std::to_string(id) + " at " + std::to_string(at);
        maker.Field(name + " size", at + idLength, sizeLength, true, true);
        const size_t data = at + idLength + sizeLength;
        const bool unknownSize = size == (uint64_t{1} << (7 * sizeLength)) - 1;
        if (kMasters.contains(id)) {
            EbmlElements(file, data, unknownSize ? end : std::min<uint64_t>(end, data + size), depth + 1, maker, walk);
        } else if (size <= 8) {
            maker.Bytes1(name, data, size);
        } else if (block || id == kCodecPrivate) {
            maker.Bytes1(name, data, block ? 4 : 8);
        }
        if (unknownSize && (id == kSegment || id == kCluster)) return;
        at = data + size;
    }
}

// RFC 3533, 6: the header of each of the first pages and of the last, and the start of the packets that they hold.
void OggPages(ByteSpan file, VariantMaker& maker) {
    const std::vector<size_t> all = FindOggPages(file);
    // The first three, one in the middle and the last.
    std::vector<std::pair<std::string, size_t>> pages;
    for (size_t page = 0; page < all.size(); ++page) {
        if (page + 1 == all.size()) {
            pages.emplace_back("last page", all[page]);
        } else if (page < 3) {
            pages.emplace_back("page " + std::to_string(page), all[page]);
        } else if (page == all.size() / 2) {
            pages.emplace_back("middle page", all[page]);
        }
    }
    for (const auto& [name, at] : pages) {
        maker.Bytes1(name, at + 4, 2);
        // header_type's flags, each changed alone: continued packet, first page, last page.
        for (const uint8_t flag : {0x01, 0x02, 0x04}) {
            Bytes bytes(file.begin(), file.end());
            bytes[at + 5] ^= flag;
            const std::string what =
                name + " flag " + std::to_string(flag) + ((bytes[at + 5] & flag) != 0 ? " set" : " cleared");
            maker.Add(what, std::move(bytes));
        }
        maker.Field(name + " granule", at + 6, 8, false, true);
        maker.Field(name + " sequence", at + 18, 4, false);
        maker.Field(name + " segments", at + 26, 1, true, true);
        const size_t segments = file[at + 26];
        size_t body = 0;
        for (size_t i = 0; i < segments && at + 27 + i < file.size(); ++i) body += file[at + 27 + i];
        maker.Bytes1(name + " lacing", at + 27, std::min<size_t>(segments, 4));
        // The first page holds the identification header, whose fields run to its 30th byte (Vorbis I, 4.2.2).
        maker.Bytes1(name + " packet", at + 27 + segments, std::min<size_t>(body, at == all.front() ? 30 : 16));
    }
}

// RFC 3533, 6: the CRC-32 of a page (polynomial 0x04C11DB7, neither reflected nor inverted), its own field as zeros.
uint32_t OggCrc(ByteSpan page) {
    uint32_t crc = 0;
    for (size_t i = 0; i < page.size(); ++i) {
        crc ^= uint32_t{i >= 22 && i < 26 ? uint8_t{0} : page[i]} << 24;
        for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// The objects of the header: their sizes, and the first fields of each.
void AsfObjects(ByteSpan file, VariantMaker& maker) {
    constexpr size_t kHeaderObjectSize = 30;
    if (file.size() < kHeaderObjectSize) return;
    maker.Field("header object size", 16, 8, false, true);
    maker.Field("header object count", 24, 4, false, true);
    const uint64_t headerSize = std::min<uint64_t>(ReadLe32(file, 16), file.size());
    for (size_t at = kHeaderObjectSize; at + 24 <= headerSize;) {
        const uint64_t size = ReadLe32(file, at + 16);
        const std::string name = "object at " + std::to_string(at);
        maker.Field(name + " size", at + 16, 8, false, true);
        for (size_t field = 24; field + 4 <= std::min<uint64_t>(size, 96); field += 4) {
            maker.Field(name + " field " + std::to_string(field), at + field, 4, false);
        }
        if (size < 24) return;
        at += size;
    }
}

// ASF 5.2: the data object's size and packet count, and the first bytes of its first packets: their error correction
// and payload parsing information, and the first payload's header.
void AsfPackets(ByteSpan file, VariantMaker& maker) {
    constexpr size_t kDataHeaderSize = 50;
    constexpr uint8_t kFileProperties[] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                           0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    constexpr size_t kPacketSizeField = 92;  // Of the file properties object: its least packet size.
    const uint64_t headerSize = ReadLe32(file, 16);
    if (headerSize + kDataHeaderSize > file.size()) return;
    const auto properties = std::ranges::search(file.first(headerSize), kFileProperties).begin() - file.begin();
    const uint32_t packet = ReadLe32(file, properties + kPacketSizeField);
    const auto least = static_cast<size_t>(properties) + kPacketSizeField;
    for (const int64_t change : {-1, 1}) {
        for (const int which : {0, 1, 2}) {  // Least, greatest, both.
            Bytes bytes(file.begin(), file.end());
            for (const int field : {0, 1}) {
                if (which != 2 && which != field) continue;
                const uint32_t size = static_cast<uint32_t>(packet + change);
                for (int i = 0; i < 4; ++i) bytes[least + 4 * field + i] = static_cast<uint8_t>(size >> (8 * i));
            }
            const char* names[] = {"least", "greatest", "least and greatest"};
            maker.Add(
                std::string("file properties ") + names[which] + " packet size " + std::to_string(packet + change),
                std::move(bytes));
        }
    }
    maker.Field("data object size", headerSize + 16, 8, false, true);
    maker.Field("data object packet count", headerSize + 40, 8, false, true);
    for (size_t number = 0; number < 2 && packet > 0; ++number) {
        const size_t at = headerSize + kDataHeaderSize + number * packet;
        maker.Bytes1("data packet " + std::to_string(number), at, std::min<size_t>(24, packet));
    }
}

// ISO/IEC 13818-7, 6.2: an ADTS stream whose frames from the middle on are of another sampling rate, or of other
// channels, as two files joined end to end give it.
void AdtsJoins(ByteSpan file, size_t first, VariantMaker& maker) {
    std::vector<size_t> frames;
    for (size_t at = first; at + 7 <= file.size() && file[at] == 0xFF && (file[at + 1] & 0xF6) == 0xF0;) {
        frames.push_back(at);
        const size_t length = (file[at + 3] & 0x03) << 11 | file[at + 4] << 3 | file[at + 5] >> 5;
        if (length < 7) break;
        at += length;
    }
    if (frames.size() < 4) return;
    const auto joined = [&](const std::string& what, auto change) {
        Bytes bytes(file.begin(), file.end());
        for (size_t frame = frames.size() / 2; frame < frames.size(); ++frame) change(&bytes[frames[frame]]);
        maker.Add("frames from the middle on: " + what, std::move(bytes));
    };
    const int rate = file[first + 2] >> 2 & 0x0F;
    for (const int other : {rate + 1, rate + 3, rate - 1}) {
        if (other < 0 || other > 11) continue;
        joined("sampling_frequency_index " + std::to_string(other),
               [other](uint8_t* header) { header[2] = static_cast<uint8_t>((header[2] & 0xC3) | other << 2); });
    }
    joined("channel_configuration 1", [](uint8_t* header) {
        header[2] &= 0xFE;
        header[3] = static_cast<uint8_t>((header[3] & 0x3F) | 0x40);
    });
}

// The frames of a bare audio stream: the first, whose header describes the stream, and one in the middle, found by
// the first two bytes of the first.
void ElementaryFrames(ByteSpan file, VariantMaker& maker) {
    const auto isSync = [&](size_t at) {
        const bool mpeg = file[at] == 0xFF && (file[at + 1] & 0xE0) == 0xE0;
        return mpeg || (file[at] == 0x0B && file[at + 1] == 0x77);
    };
    size_t first = 0;
    while (first + 8 < file.size() && !isSync(first)) ++first;
    if (first + 8 >= file.size()) return;
    if ((file[first + 1] & 0xF6) != 0xF0) maker.Bytes1("first frame header at " + std::to_string(first), first + 1, 7);
    for (size_t at = std::max(first + 1, file.size() / 2); at + 8 < file.size(); ++at) {
        if (file[at] != file[first] || file[at + 1] != file[first + 1]) continue;
        maker.Bytes1("frame header at " + std::to_string(at), at + 1, 7);
        break;
    }
    if ((file[first + 1] & 0xF6) == 0xF0) AdtsJoins(file, first, maker);
}

// SMPTE 421M Annex L: the RCV file header's fields, and the size and time words of the first frame, one in the middle
// and the last.
void RcvRecords(ByteSpan file, VariantMaker& maker) {
    if (file.size() < 36) return;
    maker.Bytes1("frame count", 0, 3);
    maker.Field("STRUCT_C size", 4, 4, false, true);
    const size_t structC = ReadLe32(file, 4);
    if (structC > 64 || 8 + structC + 12 > file.size()) return;
    maker.Bytes1("STRUCT_C", 8, structC);
    maker.Field("STRUCT_A height", 8 + structC, 4, false, true);
    maker.Field("STRUCT_A width", 12 + structC, 4, false, true);
    maker.Field("STRUCT_B size", 16 + structC, 4, false, true);
    const size_t structB = ReadLe32(file, 16 + structC);
    for (size_t field = 0; field + 4 <= std::min<size_t>(structB, 12); field += 4) {
        maker.Field("STRUCT_B field " + std::to_string(field), 20 + structC + field, 4, false);
    }
    std::vector<size_t> frames;
    for (size_t at = 20 + structC + structB; at + 8 <= file.size(); at += 8 + (ReadLe32(file, at) & 0xFFFFFF)) {
        frames.push_back(at);
    }
    if (frames.empty()) return;
    for (const size_t frame : {frames.front(), frames[frames.size() / 2], frames.back()}) {
        const std::string name = "frame at " + std::to_string(frame);
        maker.Field(name + " size", frame, 3, false, true);
        maker.Bytes1(name + " size word top byte", frame + 3, 1);
        for (const uint8_t bit : {0x01, 0x10, 0x80}) {
            Bytes bytes(file.begin(), file.end());
            bytes[frame + 3] ^= bit;
            maker.Add(name + " size word bit " + std::to_string(24 + std::countr_zero(bit)), std::move(bytes));
        }
        maker.Field(name + " time", frame + 4, 4, false);
    }
}

// H.264 7.3.2.1.1 and Annex E.1.1: a sequence parameter set read up to the end of its VUI, with the place of each
// field whose value a variant changes.
class SpsFields {
public:
    struct Place {
        size_t bit = 0;
        size_t length = 0;
        bool golomb = false;
    };

    /// Nothing where the set holds what is not read here (scaling matrices) or is cut short.
    static std::optional<SpsFields> Read(const std::vector<bool>& bits) {
        SpsFields sps(bits);
        return sps.ReadSet() && sps.at_ <= bits.size() ? std::optional(std::move(sps)) : std::nullopt;
    }

    std::vector<std::pair<std::string, Place>> places;

private:
    explicit SpsFields(const std::vector<bool>& bits) : bits_(bits) {}

    uint64_t U(size_t count, const char* name = nullptr) {
        uint64_t value = 0;
        const size_t from = at_;
        for (size_t i = 0; i < count; ++i) value = value << 1 | (at_ < bits_.size() && bits_[at_++]);
        if (name) places.push_back({name, {from, count, false}});
        return value;
    }
    uint64_t Ue(const char* name = nullptr) {
        const size_t from = at_;
        size_t zeros = 0;
        while (at_ < bits_.size() && !bits_[at_] && zeros < 32) ++at_, ++zeros;
        ++at_;
        const uint64_t value = (uint64_t{1} << zeros) - 1 + U(zeros);
        if (name) places.push_back({name, {from, at_ - from, true}});
        return value;
    }
    // E.1.2: the buffering of the hypothetical reference decoder, of its first schedule.
    void Hrd(const std::string& which) {
        const auto named = [&](const char* field) { return names_.emplace_back(which + " " + field).c_str(); };
        const uint64_t count = Ue(named("cpb_cnt_minus1")) + 1;
        U(4, named("bit_rate_scale"));
        U(4, named("cpb_size_scale"));
        for (uint64_t i = 0; i < count && i < 32; ++i) {
            Ue(i == 0 ? named("bit_rate_value_minus1") : nullptr);
            Ue(i == 0 ? named("cpb_size_value_minus1") : nullptr);
            U(1, i == 0 ? named("cbr_flag") : nullptr);
        }
        U(5, named("initial_cpb_removal_delay_length_minus1"));
        U(5, named("cpb_removal_delay_length_minus1"));
        U(5, named("dpb_output_delay_length_minus1"));
        U(5, named("time_offset_length"));
    }

    bool ReadSet() {
        const uint64_t profile = U(8);
        U(16);  // Constraint flags and level_idc.
        Ue();
        if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
            profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
            profile == 135) {
            if (Ue() == 3) U(1);
            Ue();
            Ue();
            U(1);
            if (U(1)) return false;  // seq_scaling_matrix_present_flag
        }
        Ue();
        const uint64_t order = Ue();
        if (order == 0) {
            Ue();
        } else if (order == 1) {
            U(1);
            Ue();
            Ue();
            for (uint64_t i = Ue(); i > 0 && at_ < bits_.size(); --i) Ue();
        }
        Ue("max_num_ref_frames");
        U(1);
        Ue();
        Ue();
        if (!U(1)) U(1);
        U(1);
        if (U(1)) {
            for (int i = 0; i < 4; ++i) Ue();
        }
        if (!U(1)) return false;  // vui_parameters_present_flag
        if (U(1) && U(8) == 255) U(32);
        if (U(1)) U(1);
        if (U(1)) {
            U(4);
            if (U(1)) U(24);
        }
        if (U(1)) {
            Ue();
            Ue();
        }
        if (U(1, "timing_info_present_flag")) {
            U(32, "num_units_in_tick");
            U(32, "time_scale");
            U(1, "fixed_frame_rate_flag");
        }
        const bool nal = U(1, "nal_hrd_parameters_present_flag");
        if (nal) Hrd("nal");
        const bool vcl = U(1, "vcl_hrd_parameters_present_flag");
        if (vcl) Hrd("vcl");
        if (nal || vcl) U(1, "low_delay_hrd_flag");
        U(1, "pic_struct_present_flag");
        if (U(1, "bitstream_restriction_flag")) {
            U(1);
            Ue("max_bytes_per_pic_denom");
            Ue("max_bits_per_mb_denom");
            Ue();
            Ue();
            Ue("max_num_reorder_frames");
            Ue("max_dec_frame_buffering");
        }
        return true;
    }

    const std::vector<bool>& bits_;
    size_t at_ = 0;
    std::deque<std::string> names_;  // Of the HRD's fields, which `places` copies.
};

std::vector<bool> ToBits(ByteSpan bytes) {
    std::vector<bool> bits;
    for (const uint8_t byte : bytes) {
        for (int bit = 7; bit >= 0; --bit) bits.push_back((byte >> bit & 1) != 0);
    }
    return bits;
}

// The payload of a NAL unit without its emulation prevention bytes (H.264 7.4.1), or with them.
Bytes Unescaped(ByteSpan nal) {
    Bytes out;
    for (size_t i = 0; i < nal.size(); ++i) {
        if (i >= 2 && nal[i] == 3 && nal[i - 1] == 0 && nal[i - 2] == 0) continue;
        out.push_back(nal[i]);
    }
    return out;
}
Bytes Escaped(ByteSpan rbsp) {
    Bytes out;
    for (const uint8_t byte : rbsp) {
        if (out.size() >= 2 && out[out.size() - 1] == 0 && out[out.size() - 2] == 0 && byte <= 3) out.push_back(3);
        out.push_back(byte);
    }
    return out;
}

std::vector<bool> Golomb(uint64_t value) {
    const int length = std::bit_width(value + 1);
    std::vector<bool> bits(length - 1, false);
    for (int bit = length - 1; bit >= 0; --bit) bits.push_back(((value + 1) >> bit & 1) != 0);
    return bits;
}

// The SPS at `begin`..`end` (its payload after the NAL header, as the file holds it) with one VUI field set to
// `value`; its length kept by max_bytes_per_pic_denom, a hint that decoders pass over, where the field's code is of
// another length. Nothing where its length cannot be kept.
std::optional<Bytes> WithSpsField(ByteSpan file, size_t begin, size_t end, const std::string& field, uint64_t value) {
    const Bytes rbsp = Unescaped(file.subspan(begin, end - begin));
    std::vector<bool> bits = ToBits(rbsp);
    const auto sps = SpsFields::Read(bits);
    if (!sps) return std::nullopt;
    const auto place = [&](const std::string& name) -> std::optional<SpsFields::Place> {
        for (const auto& [what, at] : sps->places) {
            if (what == name) return at;
        }
        return std::nullopt;
    };
    const auto target = place(field);
    if (!target) return std::nullopt;
    std::vector<bool> code;
    if (target->golomb) {
        code = Golomb(value);
    } else {
        for (int bit = static_cast<int>(target->length) - 1; bit >= 0; --bit) code.push_back((value >> bit & 1) != 0);
    }
    const auto change = static_cast<ptrdiff_t>(code.size()) - static_cast<ptrdiff_t>(target->length);
    std::vector<bool> changed(bits.begin(), bits.begin() + static_cast<ptrdiff_t>(target->bit));
    changed.insert(changed.end(), code.begin(), code.end());
    changed.insert(changed.end(), bits.begin() + static_cast<ptrdiff_t>(target->bit + target->length), bits.end());
    // The stop bit moves, in the alignment bits of the last byte where they take the change.
    const auto bytesOf = [](const std::vector<bool>& set) {
        const auto stop = std::ranges::find(set.rbegin(), set.rend(), true);
        return (static_cast<size_t>(set.rend() - stop) + 7) / 8;
    };
    if (change != 0 && bytesOf(changed) != rbsp.size()) {
        // The denominator's code made as much shorter or longer.
        const auto denominator = place("max_bytes_per_pic_denom");
        if (!denominator || field == "max_bytes_per_pic_denom") return std::nullopt;
        const auto length = static_cast<ptrdiff_t>(denominator->length) - change;
        if (length < 1 || length % 2 == 0 || length > 9) return std::nullopt;
        const std::vector<bool> filler = Golomb((uint64_t{1} << (length / 2)) - 1);
        size_t at = denominator->bit;
        if (denominator->bit > target->bit) at = static_cast<size_t>(static_cast<ptrdiff_t>(at) + change);
        changed.erase(changed.begin() + static_cast<ptrdiff_t>(at),
                      changed.begin() + static_cast<ptrdiff_t>(at + denominator->length));
        changed.insert(changed.begin() + static_cast<ptrdiff_t>(at), filler.begin(), filler.end());
    }
    if (bytesOf(changed) != rbsp.size()) return std::nullopt;
    changed.resize(8 * rbsp.size(), false);
    Bytes changedRbsp(rbsp.size());
    for (size_t i = 0; i < changed.size() && i / 8 < changedRbsp.size(); ++i) {
        if (changed[i]) changedRbsp[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    const Bytes escaped = Escaped(changedRbsp);
    if (escaped.size() != end - begin) return std::nullopt;
    Bytes bytes(file.begin(), file.end());
    std::ranges::copy(escaped, bytes.begin() + static_cast<ptrdiff_t>(begin));
    return bytes;
}

// H.264 Annex E.1.1: the VUI's timing, its HRD flags and its bitstream restriction (the reordering depth and the
// buffering) of the first sequence parameter set, after a start code or in an MP4's "avcC".
void H264Vui(ByteSpan file, VariantMaker& maker) {
    std::optional<std::pair<size_t, size_t>> sps;
    if (const auto config = FindBox(file, "moov/trak/mdia/minf/stbl/stsd/avc1/avcC");
        config && *config + 16 < file.size()) {
        const size_t length = file[*config + 14] << 8 | file[*config + 15];
        if (*config + 16 + length <= file.size()) sps = {*config + 17, *config + 16 + length};
    }
    for (size_t at = 0; !sps && at + 5 < std::min<size_t>(file.size(), 1 << 20); ++at) {
        if (file[at] != 0 || file[at + 1] != 0 || file[at + 2] != 1 || (file[at + 3] & 0x9F) != 7) continue;
        size_t end = at + 4;
        while (end + 3 <= file.size() && !(file[end] == 0 && file[end + 1] == 0 && file[end + 2] <= 1)) ++end;
        sps = {at + 4, end};
    }
    if (!sps) return;
    const Bytes rbsp = Unescaped(file.subspan(sps->first, sps->second - sps->first));
    const std::vector<bool> bits = ToBits(rbsp);
    const auto fields = SpsFields::Read(bits);
    if (!fields) return;
    for (const auto& [name, place] : fields->places) {
        uint64_t value = 0;
        for (size_t i = 0; i < place.length; ++i) value = value << 1 | (bits[place.bit + i] ? 1 : 0);
        if (place.golomb)
            value = (uint64_t{1} << (place.length / 2)) - 1 + (value & ((uint64_t{1} << (place.length / 2)) - 1));
        std::vector<uint64_t> values;
        if (place.length == 1) {
            values = {value ^ 1};
        } else if (place.golomb) {
            values = {0, 1, value + 1, value - 1, 16};
        } else {
            values = {0, (uint64_t{1} << place.length) - 1, value + 1, value - 1, value * 2};
        }
        std::set<uint64_t> done{value};
        for (const uint64_t changed : values) {
            const uint64_t largest = place.golomb ? 1000 : (uint64_t{1} << place.length) - 1;
            if (changed > largest || !done.insert(changed).second) continue;
            if (auto bytes = WithSpsField(file, sps->first, sps->second, name, changed)) {
                maker.Add("sequence parameter set " + name + " = " + std::to_string(changed), std::move(*bytes));
            }
        }
    }
}

// The headers that codecs code inside the containers: MPEG-1/2 sequence header, MPEG-4 video object layer, H.264
// sequence and picture parameter sets, and an ADTS header.
void CodecHeaders(ByteSpan file, VariantMaker& maker) {
    std::set<std::string> seen;
    const size_t end = std::min<size_t>(file.size(), 1 << 20);
    for (size_t at = 0; at + 16 < end; ++at) {
        std::string kind;
        size_t from = at + 4;
        if (file[at] == 0 && file[at + 1] == 0 && file[at + 2] == 1) {
            const uint8_t code = file[at + 3];
            if (code == 0xB3) kind = "sequence header";
            if (code >= 0x20 && code <= 0x2F) kind = "video object layer";
            if ((code & 0x1F) == 7 && (code & 0x80) == 0) kind = "sequence parameter set";
            if ((code & 0x1F) == 8 && (code & 0x80) == 0) kind = "picture parameter set";
        } else if (file[at] == 0xFF && (file[at + 1] & 0xF6) == 0xF0) {
            kind = "ADTS header";
            from = at + 1;
        }
        if (kind.empty() || !seen.insert(kind).second) continue;
        maker.Bytes1(kind + " at " + std::to_string(at), from, 8);
    }
    H264Vui(file, maker);
}

// ---- Two fields at once, where a reader reads past damage to one by way of the other ----

// The legacy index of an AVI file: an entry whose size reaches past the end of the file, and the chunk in the "movi"
// list that the next entry names given an id that is no code. The list then cannot stand in for the two entries, and
// the first is found by its chunk's own header. Of the first picture's entry and of the first sound's.
void RiffPairs(ByteSpan file, VariantMaker& maker) {
    const auto index = FindChunk(file, "idx1");
    const auto movi = FindChunk(file, "movi");
    if (!index || !movi) return;
    const size_t entries = std::min<size_t>(ReadLe32(file, *index + 4), file.size() - *index - 8) / 16;
    // Offsets count from the list's type, as ffmpeg writes them.
    const auto chunkOf = [&](size_t entry) { return *movi + 8 + ReadLe32(file, *index + 8 + 16 * entry + 8); };
    for (const char kind : {'d', 'w'}) {
        size_t entry = 0;
        while (entry + 1 < entries && file[*index + 8 + 16 * entry + 2] != kind) ++entry;
        if (entry + 1 >= entries || chunkOf(entry + 1) + 8 > file.size()) continue;
        Bytes bytes = Damage(file, *index + 8 + 16 * entry + 12, Le32(0xFFFFFFFF));
        std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(chunkOf(entry + 1)), 4, 0);
        maker.Add("idx1 entry " + std::to_string(entry) + " size = 4294967295, movi chunk of entry " +
                      std::to_string(entry + 1) + " id = 0",
                  std::move(bytes));
    }
}

// The esds of an "mp4a" sample entry: its objectTypeIndication lost, so that the coding is guessed, and its
// AudioSpecificConfig's SBR extension (ISO/IEC 14496-3, 1.6.5.1) made to claim an escaped sampling frequency that the
// configuration has no bits for, so that it no longer reads; ffmpeg decodes the core AAC.
void Mp4Pairs(ByteSpan file, VariantMaker& maker) {
    const auto esds = FindBox(file, "moov/trak/mdia/minf/stbl/stsd/mp4a/esds");
    if (!esds) return;
    const size_t end = *esds + ReadBe32(file, *esds);
    // ISO/IEC 14496-1, 8.3.3: a descriptor's tag, then its length in up to four bytes of seven bits.
    const auto bodyOf = [&](size_t at) -> size_t {
        for (size_t i = 1; i <= 4 && at + i < end; ++i) {
            if ((file[at + i] & 0x80) == 0) return at + i + 1;
        }
        return end;
    };
    // 7.2.6.5: the ES_Descriptor's ES_ID and flags, which the DecoderConfigDescriptor follows in ffmpeg's files.
    const size_t es = bodyOf(*esds + 12);
    if (file[*esds + 12] != 0x03 || es + 3 > end || file[es + 2] != 0) return;
    const size_t config = es + 3;
    if (config + 1 >= end || file[config] != 0x04) return;
    const size_t objectType = bodyOf(config);
    // 7.2.6.6: objectTypeIndication, streamType, bufferSizeDB, maxBitrate and avgBitrate, then the
    // DecoderSpecificInfo.
    const size_t specific = objectType + 13;
    if (specific >= end || file[specific] != 0x05) return;
    const size_t audio = bodyOf(specific);
    // Of five bytes: the core's 16 bits, then syncExtensionType 0x2B7, extensionAudioObjectType 5 (SBR) and
    // sbrPresentFlag 0 in the last byte, which becomes the flag set and the escape index 15 with 3 bits after it.
    if (audio + 5 > end || file[audio - 1] != 5) return;
    const uint32_t extension = uint32_t{file[audio + 2]} << 16 | file[audio + 3] << 8 | file[audio + 4];
    if (extension >> 13 != 0x2B7 || (extension >> 8 & 0x1F) != 5 || (extension & 0xFF) != 0) return;
    Bytes bytes(file.begin(), file.end());
    bytes[objectType] = 0;
    bytes[audio + 4] = 0xF8;
    maker.Add("esds objectTypeIndication = 0, AudioSpecificConfig byte 4 = 248 (SBR at an escaped frequency cut short)",
              std::move(bytes));
}

// Damage to the whole file rather than to a field: a download cut short at a quarter, a half and three quarters of
// an MP4, the top-level box between its "ftyp" and its media data or movie box given types that the reader does not
// know (ISO/IEC 14496-12, 4.2), and a megabyte of zeros in the middle of a stream of any other kind, as a gap in a
// recording leaves it.
void WholeFileVariants(ByteSpan file, Container container, VariantMaker& maker) {
    if (container == Container::Mp4) {
        for (const size_t percent : {25, 50, 75}) {
            maker.Add("file cut at " + std::to_string(percent) + "% of its size",
                      Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(file.size() * percent / 100)));
        }
        const size_t second = file.size() >= 8 ? ReadBe32(file, 0) : file.size();
        if (second + 8 > file.size()) return;
        const std::string type = TypeAt(file, second + 4);
        if (type == "moov" || type == "mdat" || type.empty()) return;
        for (const char* unknown : {"pdin", "pnot", "sidx", "styp", "prft", "emsg", "abcd"}) {
            maker.Add("top-level box \"" + type + "\" = \"" + unknown + "\"",
                      Damage(file, second + 4, {reinterpret_cast<const uint8_t*>(unknown), 4}));
        }
        return;
    }
    if (container != Container::Elementary && container != Container::Transport && container != Container::Program)
        return;
    Bytes zeros(file.begin(), file.end());
    zeros.insert(zeros.begin() + static_cast<ptrdiff_t>(file.size() / 2), size_t{1} << 20, 0);
    maker.Add("1 MiB of zeros in the middle", std::move(zeros));
}

}  // namespace

std::vector<Variant> Variants(ByteSpan file, Container container) {
    VariantMaker maker(file);
    switch (container) {
        case Container::Mp4: Mp4Boxes(file, 0, file.size(), "", maker); break;
        case Container::Riff: RiffChunks(file, 0, file.size(), "", maker); break;
        case Container::Transport: TransportPackets(file, maker); break;
        case Container::Program: ProgramUnits(file, maker); break;
        case Container::WebM: {
            EbmlWalk walk;
            EbmlElements(file, 0, file.size(), 0, maker, walk);
            break;
        }
        case Container::Ogg: OggPages(file, maker); break;
        case Container::Asf:
            AsfObjects(file, maker);
            AsfPackets(file, maker);
            break;
        case Container::Elementary: ElementaryFrames(file, maker); break;
        case Container::Rcv: RcvRecords(file, maker); break;
    }
    CodecHeaders(file, maker);
    std::vector<Variant> variants = maker.Take();
    // A page whose CRC fails is left out whatever it holds; the same fields with the CRC made good reach the parsing.
    if (container == Container::Ogg) {
        for (size_t i = 0, count = variants.size(); i < count; ++i) {
            variants.push_back({variants[i].what + ", CRC made good", WithOggCrcs(variants[i].bytes)});
        }
    }
    // Last, so that the sampling of the fields above stays as it is.
    for (Variant& variant : UnreadCodingVariants(file, container)) variants.push_back(std::move(variant));
    VariantMaker pairs(file);
    if (container == Container::Riff) RiffPairs(file, pairs);
    if (container == Container::Mp4) Mp4Pairs(file, pairs);
    WholeFileVariants(file, container, pairs);
    for (Variant& variant : pairs.Take()) variants.push_back(std::move(variant));
    return variants;
}

std::vector<size_t> FindOggPages(ByteSpan file) {
    std::vector<size_t> pages;
    for (size_t at = 0; at + 27 <= file.size() && TypeAt(file, at) == "OggS";) {
        pages.push_back(at);
        const size_t segments = file[at + 26];
        size_t body = 0;
        for (size_t i = 0; i < segments && at + 27 + i < file.size(); ++i) body += file[at + 27 + i];
        at += 27 + segments + body;
    }
    return pages;
}

Bytes WithOggCrcs(Bytes file) {
    for (size_t at = 0; at + 27 <= file.size();) {
        if (TypeAt(file, at) != "OggS") {
            ++at;
            continue;
        }
        const size_t segments = file[at + 26];
        size_t end = at + 27 + segments;
        for (size_t i = 0; i < segments && at + 27 + i < file.size(); ++i) end += file[at + 27 + i];
        end = std::min(end, file.size());
        const uint32_t crc = OggCrc(ByteSpan(file).subspan(at, end - at));
        for (int i = 0; i < 4; ++i) file[at + 22 + i] = static_cast<uint8_t>(crc >> (8 * i));
        at = std::max(end, at + 1);
    }
    return file;
}

Bytes OggWithOpusStreams(ByteSpan ogg, size_t count) {
    const std::vector<size_t> pages = FindOggPages(ogg);
    Bytes file(ogg.begin(), ogg.begin() + static_cast<ptrdiff_t>(pages.at(1)));
    const Bytes head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1, 0, 0, 0x80, 0xBB, 0, 0, 0, 0, 0};
    for (size_t stream = 0; stream < count; ++stream) {
        Bytes page = {'O', 'g', 'g', 'S', 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0};  // version, header_type, granule_position
        const Bytes serial = Le32(static_cast<uint32_t>(0x10000 + stream));
        page.insert(page.end(), serial.begin(), serial.end());
        page.insert(page.end(), 8, 0);  // page_sequence_number, CRC_checksum
        page.push_back(1);
        page.push_back(static_cast<uint8_t>(head.size()));
        page.insert(page.end(), head.begin(), head.end());
        file.insert(file.end(), page.begin(), page.end());
    }
    file.insert(file.end(), ogg.begin() + static_cast<ptrdiff_t>(pages.at(1)), ogg.end());
    return WithOggCrcs(file);
}

std::optional<size_t> FindBox(ByteSpan file, std::string_view path, int nth) {
    return FindBoxIn(file, 0, file.size(), path, nth);
}

std::optional<size_t> FindChunk(ByteSpan file, std::string_view path, int nth) {
    return FindChunkIn(file, 0, file.size(), path, nth);
}

Bytes Damage(ByteSpan bytes, size_t offset, ByteSpan field) {
    Bytes damaged(bytes.begin(), bytes.end());
    if (offset + field.size() > damaged.size()) throw std::runtime_error("a field past the end of the file");
    std::ranges::copy(field, damaged.begin() + static_cast<ptrdiff_t>(offset));
    return damaged;
}

Bytes Be16(uint16_t value) {
    return BigEndian(value, 2);
}
Bytes Be32(uint32_t value) {
    return BigEndian(value, 4);
}
Bytes Le16(uint16_t value) {
    return LittleEndian(value, 2);
}
Bytes Le32(uint32_t value) {
    return LittleEndian(value, 4);
}

// ffprobe's records of `file`, or none where it cannot read the file at all.
std::vector<referee::Record> ProbeOrNothing(const Path& file, const std::string& arguments) {
    try {
        return referee::Probe(file, arguments);
    } catch (const std::runtime_error&) {
        return {};
    }
}

Decoded RefereeDecoded(const Path& file) {
    Decoded decoded;
    int channels = 0;
    int rate = 0;
    for (const auto& stream : ProbeOrNothing(file, "-count_frames -show_streams")) {
        const auto value = [&](const char* key) {
            const auto found = stream.find(key);
            return found == stream.end() ? 0 : std::atoi(found->second.c_str());
        };
        if (stream.contains("codec_type") && stream.at("codec_type") == "video" && !decoded.hasVideo) {
            decoded.hasVideo = value("nb_read_frames") > 0;
            decoded.pictures = value("nb_read_frames");
            decoded.width = value("width");
            decoded.height = value("height");
        }
        if (stream.contains("codec_type") && stream.at("codec_type") == "audio" && !decoded.hasAudio) {
            channels = value("channels");
            rate = value("sample_rate");
            if (stream.contains("codec_name")) decoded.soundCodec = stream.at("codec_name");
            decoded.hasAudio = channels > 0 && rate > 0;
        }
    }
    if (decoded.hasVideo) {
        // The size at which ffmpeg decodes the pictures, which is the stream's even where the container claims another.
        for (const auto& frame : ProbeOrNothing(file, "-select_streams v:0 -show_frames")) {
            if (!frame.contains("width") || !frame.contains("height")) continue;
            const std::pair size(std::atoi(frame.at("width").c_str()), std::atoi(frame.at("height").c_str()));
            if (decoded.sizes.empty()) std::tie(decoded.width, decoded.height) = size;
            if (std::ranges::find(decoded.sizes, size) == decoded.sizes.end()) decoded.sizes.push_back(size);
        }
    }
    if (decoded.hasAudio) {
        // As mono at a rate of its own: a damaged first frame may give the stream other channels than its decode has.
        constexpr int kRate = 8000;
        std::vector<int16_t> samples;
        try {
            samples = referee::DecodeAudio(file, "-ac 1 -ar " + std::to_string(kRate));
        } catch (const std::runtime_error&) {
        }
        decoded.seconds = static_cast<double>(samples.size()) / kRate;
        decoded.hasAudio = !samples.empty();
    }
    return decoded;
}

Decoded WithIntact(Decoded damaged, const Decoded& intact, const Bytes& intactDecode) {
    damaged.intactKnown = true;
    damaged.intactPictures = intact.pictures;
    damaged.intactSeconds = intact.seconds;
    damaged.intactDecode = intactDecode;
    return damaged;
}

std::string Judge(const Path& file, const Decoded& referee, bool mustRead, int32_t inputType,
                  std::span<const RefusalRule> rules) {
    if (!referee.hasVideo && !referee.hasAudio) return mustRead ? "ffmpeg reads nothing of it" : "";
    std::vector<Socket> outputs;
    if (referee.hasVideo) {
        outputs.push_back(Socket::Bare().Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(KST_COLOR_FORMAT_YUV420)));
    }
    // Sound as 16-bit mono at 8 kHz, so that its length is known whatever the stream's rate and channels.
    if (referee.hasAudio) outputs.push_back(Socket::Bare().Add(Pcm(8000, 1)));

    std::ostringstream wrong;
    const auto begin = std::chrono::steady_clock::now();
    Pulled pulled;
    std::optional<Error> error;
    {
        const Socket input = Socket::File(file);
        Job job({inputType == KST_STREAM_TYPE_UNKNOWN ? input : input.Type(inputType)}, outputs);
        try {
            if (!job.Open()) throw std::runtime_error("");
            for (const Packet& packet : job.Pull()) {
                const bool video = referee.hasVideo && packet.output == 0;
                if (video) {
                    pulled.pictureSizes.push_back(packet.data.size());
                    pulled.pictures.insert(pulled.pictures.end(), packet.data.begin(), packet.data.end());
                }
                if (!video) pulled.soundBytes += packet.data.size();
            }
        } catch (const std::runtime_error&) {
            error = job.LastError();
        }
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (elapsed > 30) wrong << "took " << elapsed << " s; ";

    if (error) {
        // KESTRUNE_DAMAGE_REFUSALS lists every refusal with its cause, which a person reads to judge the hints.
        if (std::getenv("KESTRUNE_DAMAGE_REFUSALS"))
            std::cout << "refused: " << file.filename() << ": " << *error << "\n";
        std::ostringstream text;
        text << *error;
        const auto named = [&](const RefusalRule& rule) { return text.str().find(rule.text) != std::string::npos; };
        if (mustRead && !std::ranges::any_of(rules, named)) {
            wrong << (rules.empty() ? "refused, as ffmpeg does not: " : "refused by no rule, as ffmpeg does not: ");
        }
        if (*error == Error::Codec(KST_CODEC_ERROR_FAILED) || *error == Error{}) wrong << "no cause: ";
        if (error->hint.empty() || error->hint == error->block) wrong << "no hint: ";
        if (!wrong.str().empty()) wrong << *error;
        return wrong.str();
    }
    if (referee.hasVideo) {
        const auto bytesOf = [](int width, int height) {
            return static_cast<size_t>(width) * height + 2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
        };
        std::vector<size_t> expected = {bytesOf(referee.width, referee.height)};
        for (const auto& [width, height] : referee.sizes) expected.push_back(bytesOf(width, height));
        const auto pictures = std::ssize(pulled.pictureSizes);
        if (pictures * 10 < referee.pictures * 9) {
            wrong << pictures << " of " << referee.pictures << " pictures; ";
        }
        // More than ffmpeg finds is no fault where a picture that it loses is kept: within a tenth of the intact
        // file's, where that is known.
        const int most = std::max(referee.pictures, referee.intactPictures);
        if (referee.intactKnown ? pictures > most + most / 10 + 1 : pictures > 4 * referee.pictures + 100) {
            wrong << pictures << " pictures, where ffmpeg has " << referee.pictures << " (the intact file "
                  << referee.intactPictures << "); ";
        }
        const auto unexpected = [&](size_t size) { return std::ranges::find(expected, size) == expected.end(); };
        if (std::ranges::any_of(pulled.pictureSizes, unexpected)) {
            wrong << "pictures of " << (pictures > 0 ? pulled.pictureSizes[0] : 0) << " bytes, not " << referee.width
                  << "x" << referee.height << "; ";
        }
        // Their content, where the two decodes have one length and the pictures one size: each picture comes near
        // ffmpeg's decode of the damaged file or the intact one's, unless ffmpeg's own is not near the intact one's
        // (the damage reached the picture's data, and each decoder conceals it its own way).
        const size_t size = pictures > 0 ? pulled.pictureSizes[0] : 0;
        const bool oneSize = std::ranges::all_of(pulled.pictureSizes, [&](size_t each) { return each == size; });
        if (referee.intactKnown && pictures == referee.pictures && size > 0 && oneSize) {
            Bytes decoded;
            try {
                decoded = referee::DecodeVideo(file, "-pix_fmt yuv420p");
            } catch (const std::runtime_error&) {
            }
            const ByteSpan intact = referee.intactDecode;
            if (decoded.size() == pulled.pictures.size()) {
                int wrongPictures = 0;
                double worst = 100;
                for (size_t at = 0; at + size <= decoded.size(); at += size) {
                    const ByteSpan ours = ByteSpan(pulled.pictures).subspan(at, size);
                    const ByteSpan theirs = ByteSpan(decoded).subspan(at, size);
                    const double psnr = Psnr(ours, theirs);
                    const bool intactKnown = at + size <= intact.size();
                    if (psnr >= kPsnr || (intactKnown && Psnr(ours, intact.subspan(at, size)) >= kPsnr)) continue;
                    if (intactKnown && Psnr(theirs, intact.subspan(at, size)) < kPsnr) continue;
                    ++wrongPictures;
                    worst = std::min(worst, psnr);
                }
                if (wrongPictures > 0) {
                    wrong << wrongPictures << " pictures far from ffmpeg's and the intact file's, at " << worst
                          << " dB; ";
                }
            }
        }
    }
    if (referee.hasAudio) {
        const double seconds = static_cast<double>(pulled.soundBytes) / 2 / 8000;
        if (seconds < 0.9 * referee.seconds) wrong << seconds << " s of " << referee.seconds << " s of sound; ";
        const double most = std::max(referee.seconds, referee.intactSeconds);
        if (referee.intactKnown ? seconds > 1.1 * most + 0.1 : seconds > 4 * referee.seconds + 10) {
            wrong << seconds << " s of sound, where ffmpeg has " << referee.seconds << " s (the intact file "
                  << referee.intactSeconds << " s); ";
        }
    }
    return wrong.str();
}

namespace {

/// Where a copy of `file` into a transport stream, written to `ours`, decodes to less than ffmpeg's decode of `file`:
/// what is wrong with it beside ffmpeg's own copy of the same streams into the same container. A damaged field that a
/// copy carries as written may cost pictures in the new container as much as in ffmpeg's copy (a damaged
/// max_num_reorder_frames, say): ours is right where it decodes to as many pictures and as much sound as ffmpeg's, and
/// where the counts of pictures match, to the same pictures. Empty then; else why not.
std::string ShortOfFfmpegsCopy(const Path& file, const Path& ours, const Decoded& referee) {
    const Path theirs = TempPath("ffmpeg-copy.ts");
    // MPEG-4 Visual's video object layer, which MP4 keeps in its sample entry, goes before each I-VOP, as ours carries
    // it; without it, ffmpeg's copy decodes to nothing and would excuse any copy.
    const auto streams = ProbeOrNothing(file, "-select_streams v:0 -show_streams");
    const bool mpeg4 = !streams.empty() && streams[0].contains("codec_name") && streams[0].at("codec_name") == "mpeg4";
    try {
        referee::Ffmpeg("-i " + Quote(file) + (referee.hasVideo ? " -map 0:v:0?" : "") +
                        (referee.hasAudio ? " -map 0:a:0?" : "") + " -c copy" + (mpeg4 ? " -bsf:v dump_extra" : "") +
                        " -f mpegts " + Quote(theirs));
    } catch (const std::runtime_error& error) {
        return std::string("ffmpeg's own copy fails: ") + error.what() + "; ";
    }
    const Decoded mine = RefereeDecoded(ours);
    const Decoded its = RefereeDecoded(theirs);
    std::ostringstream wrong;
    if (mine.pictures < its.pictures) wrong << "ffmpeg's own copy decodes to " << its.pictures << " pictures; ";
    // Within one frame of the longest sound frame in common use (2,048 samples of 48 kHz: 43 ms).
    if (mine.seconds + 0.043 < its.seconds) wrong << "ffmpeg's own copy decodes to " << its.seconds << " s of sound; ";
    if (!wrong.str().empty() || mine.pictures == 0 || mine.pictures != its.pictures) return wrong.str();
    // What ffmpeg decodes of each, though it ends with an error: a damaged header may leave it one past the last
    // picture, in both copies alike.
    const auto decode = [](const Path& copy) {
        const ProcessResult decoded =
            Run("ffmpeg -nostdin -v error -filter_threads 1 -threads 1 -flags unaligned -i " + Quote(copy) +
                " -map 0:v:0 -fps_mode passthrough -autoscale 0 -pix_fmt yuv420p -f rawvideo -");
        return Bytes(decoded.output.begin(), decoded.output.end());
    };
    const Bytes ourPictures = decode(ours);
    const Bytes theirPictures = decode(theirs);
    if (ourPictures.size() != theirPictures.size()) {
        return "the copy's pictures come to " + std::to_string(ourPictures.size()) + " bytes, ffmpeg's own copy's to " +
               std::to_string(theirPictures.size()) + "; ";
    }
    const size_t size = ourPictures.size() / static_cast<size_t>(mine.pictures);
    if (size == 0 || ourPictures.size() % static_cast<size_t>(mine.pictures) != 0) {
        return "ffmpeg decodes the copy's " + std::to_string(mine.pictures) + " pictures to " +
               std::to_string(ourPictures.size()) + " bytes; ";
    }
    int far = 0;
    double worst = 100;
    for (size_t at = 0; size > 0 && at + size <= ourPictures.size(); at += size) {
        const double psnr = Psnr(ByteSpan(ourPictures).subspan(at, size), ByteSpan(theirPictures).subspan(at, size));
        if (psnr >= kPsnr) continue;
        ++far;
        worst = std::min(worst, psnr);
    }
    if (far > 0) wrong << far << " pictures far from ffmpeg's own copy's, at " << worst << " dB; ";
    return wrong.str();
}

}  // namespace

std::string JudgeCopy(const Path& file, const Decoded& referee) {
    if (!referee.hasVideo && !referee.hasAudio) return "";
    const auto limit = static_cast<int64_t>(4 * std::filesystem::file_size(file) + (1 << 20));
    AppStream output;
    output.failsFrom = limit;
    Socket copy = Socket::Stream(KST_STREAM_TYPE_MPEG_TS, output);
    if (referee.hasVideo) copy.Add(Video());
    if (referee.hasAudio) copy.Add(Audio());

    std::ostringstream wrong;
    const auto begin = std::chrono::steady_clock::now();
    const Error error = ErrorOf(Socket::File(file), copy);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (elapsed > 30) wrong << "the copy took " << elapsed << " s; ";
    if (std::ssize(output.bytes) + 65536 > limit) wrong << "the copy wrote " << output.bytes.size() << " bytes; ";
    if (error != Error{}) {
        if (error == Error::Codec(KST_CODEC_ERROR_FAILED)) wrong << "the copy failed without a cause: " << error;
        if (error.hint.empty() || error.hint == error.block) wrong << "the copy failed without a hint: " << error;
        return wrong.str();
    }
    // ffprobe reads the copy, with every stream that ffmpeg decodes of the source, and nine tenths of its pictures.
    const Path written = TempFile("copy.ts", output.bytes);
    bool video = false;
    bool audio = false;
    int pictures = 0;
    for (const auto& stream : ProbeOrNothing(written, "-count_frames -show_streams")) {
        const auto type = stream.find("codec_type");
        if (type == stream.end()) continue;
        if (type->second == "video" && !video) {
            video = true;
            if (stream.contains("nb_read_frames")) pictures = std::atoi(stream.at("nb_read_frames").c_str());
        }
        audio = audio || type->second == "audio";
    }
    std::ostringstream shortfall;
    if (referee.hasVideo && !video) shortfall << "ffprobe finds no video in the copy; ";
    if (referee.hasVideo && video && pictures * 10 < referee.pictures * 9)
        shortfall << "ffprobe decodes " << pictures << " of " << referee.pictures << " pictures of the copy; ";
    // 16-bit PCM in 188-byte packets (stream type 0x83) is a stream that ffmpeg does not read.
    if (referee.hasAudio && !audio && !referee.soundCodec.starts_with("pcm_"))
        shortfall << "ffprobe finds no sound in the copy; ";
    if (shortfall.str().empty()) return wrong.str();
    if (const std::string worse = ShortOfFfmpegsCopy(file, written, referee); !worse.empty())
        wrong << shortfall.str() << worse;
    return wrong.str();
}

std::string JudgePreset(const Path& file, const Decoded& referee, double seconds) {
    if (!referee.hasVideo) return "";
    const Socket output = Socket::Preset(KST_PRESET_IPOD_MP4_H264_240P, "preset.mp4");
    Job job(Socket::File(file), output);
    // Past four times the source's duration the job is stopped, and judged by what it made by then.
    double limit = 4 * seconds + 1;
    Transcoder_setContinueCallback(
        job.Get(), [](double time, void* most) -> KstBool { return time <= *static_cast<double*>(most); }, &limit);
    std::ostringstream wrong;
    if (!job.Run()) {
        const Error error = job.LastError();
        if (error == Error::Codec(KST_CODEC_ERROR_FAILED)) wrong << "the preset job failed without a cause: " << error;
        if (error.hint.empty() || error.hint == error.block) wrong << "the preset job failed without a hint: " << error;
        // It made no pictures of a file whose pictures are read: a fault of the coding, not a refusal of the file.
        const Socket pictures = Socket::NewFile("pictures.yuv")
                                    .Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(KST_COLOR_FORMAT_YUV420));
        if (referee.pictures > 0 && ErrorOf(Socket::File(file), pictures) == Error{})
            wrong << "the preset job failed where the pictures are read: " << error;
        return wrong.str();
    }
    const auto streams = ProbeOrNothing(output.FilePath(), "-count_frames -select_streams v:0 -show_streams");
    if (streams.empty() || !streams.front().contains("nb_read_frames"))
        return "ffprobe reads no pictures of the preset job";
    const int pictures = std::atoi(streams.front().at("nb_read_frames").c_str());
    const double made = streams.front().contains("duration") ? std::atof(streams.front().at("duration").c_str()) : 0;
    if (made > 2 * seconds) wrong << "the preset job made " << made << " s of a source of " << seconds << " s; ";
    if (2 * pictures < referee.pictures)
        wrong << "the preset job made " << pictures << " pictures of ffmpeg's " << referee.pictures << "; ";
    return wrong.str();
}

std::string JudgeRead(const Path& file) {
    return Judge(file, RefereeDecoded(file), true);
}

// ---- Codings that are not read ----

namespace {

// ISO/IEC 13818-1, Annex A: CRC_32 of a section (polynomial 0x04C11DB7, from all ones, neither reflected nor
// inverted).
uint32_t SectionCrc(ByteSpan section) {
    uint32_t crc = 0xFFFFFFFF;
    for (const uint8_t byte : section) {
        crc ^= uint32_t{byte} << 24;
        for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

void UnreadSampleEntries(ByteSpan file, std::vector<Variant>& variants) {
    static const std::set<std::string> kVisual = {"avc1", "mp4v", "s263"};
    for (int nth = 0;; ++nth) {
        const auto stsd = FindBox(file, "moov/trak/mdia/minf/stbl/stsd", nth);
        if (!stsd) return;
        const size_t entry = *stsd + 16;
        const std::string type = TypeAt(file, entry + 4);
        if (type.empty()) continue;
        const auto codes = kVisual.contains(type) ? std::vector<std::string>{"xdv2", "hev1"}
                                                  : std::vector<std::string>{"ac-3", "alac"};
        for (const std::string& code : codes) {
            const Bytes value(code.begin(), code.end());
            variants.push_back({"coding not read: sample entry \"" + type + "\" of track " + std::to_string(nth) +
                                    " as \"" + code + "\"",
                                Damage(file, entry + 4, value)});
        }
    }
}

void UnreadAviStreams(ByteSpan file, std::vector<Variant>& variants) {
    for (int nth = 0;; ++nth) {
        const auto header = FindChunk(file, "strl/strh", nth);
        const auto format = FindChunk(file, "strl/strf", nth);
        if (!header || !format) return;
        const std::string kind = TypeAt(file, *header + 8);
        const std::string name = "coding not read: stream " + std::to_string(nth);
        if (kind == "auds") {
            for (const uint16_t tag : {0x0022, 0x0002}) {
                variants.push_back(
                    {name + " with format tag " + std::to_string(tag), Damage(file, *format + 8, Le16(tag))});
            }
        } else if (kind == "vids") {
            // The handler too, which names the codec where the compression code does not.
            const Bytes code = {'H', '2', '6', '5'};
            variants.push_back({name + " with compression \"H265\"",
                                Damage(Damage(file, *format + 8 + 16, code), *header + 12, code)});
        }
    }
}

// The program map of the first program, in every packet that starts it: each stream in turn given a stream_type that
// is not read.
void UnreadTransportStreams(ByteSpan file, std::vector<Variant>& variants) {
    constexpr size_t kPacket = 188;
    const auto payloadOf = [&](size_t at) -> std::optional<size_t> {
        if (at + kPacket > file.size() || file[at] != 0x47 || (file[at + 1] & 0x40) == 0) return std::nullopt;
        const size_t payload = at + 4 + ((file[at + 3] & 0x20) != 0 ? 1 + file[at + 4] : 0);
        return payload < at + kPacket ? std::optional(payload + 1 + file[payload]) : std::nullopt;  // pointer_field
    };
    const auto pidOf = [&](size_t at) { return (file[at + 1] & 0x1F) << 8 | file[at + 2]; };
    int mapPid = -1;
    std::vector<size_t> maps;  // Where each section of the program map begins.
    for (size_t at = 0; at + kPacket <= file.size() && at < kPacket * 4000; at += kPacket) {
        const auto section = payloadOf(at);
        if (!section || *section + 16 > at + kPacket) continue;
        if (pidOf(at) == 0 && mapPid < 0) mapPid = (file[*section + 10] & 0x1F) << 8 | file[*section + 11];
        if (mapPid >= 0 && pidOf(at) == mapPid && file[*section] == 0x02) maps.push_back(*section);
    }
    if (maps.empty()) return;
    const size_t first = maps.front();
    const size_t sectionLength = (file[first + 1] & 0x0F) << 8 | file[first + 2];
    const size_t end = first + 3 + sectionLength;  // Past the CRC.
    if (end > file.size() || sectionLength < 13) return;
    const size_t programInfo = (file[first + 10] & 0x0F) << 8 | file[first + 11];
    static const std::set<uint8_t> kVideo = {0x01, 0x02, 0x10, 0x1B};
    for (size_t entry = first + 12 + programInfo; entry + 5 <= end - 4;) {
        const uint8_t type = file[entry];
        const size_t offset = entry - first;
        const std::vector<uint8_t> codes =
            kVideo.contains(type) ? std::vector<uint8_t>{0x24} : std::vector<uint8_t>{0x87, 0x84};
        for (const uint8_t code : codes) {
            Bytes bytes(file.begin(), file.end());
            for (const size_t map : maps) {
                if (map + (end - first) > bytes.size() ||
                    !std::equal(file.begin() + first, file.begin() + end, file.begin() + map)) {
                    continue;
                }
                bytes[map + offset] = code;
                const uint32_t crc = SectionCrc(ByteSpan(bytes).subspan(map, end - first - 4));
                for (int i = 0; i < 4; ++i)
                    bytes[map + (end - first) - 4 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
            }
            variants.push_back({"coding not read: stream_type " + std::to_string(type) + " at byte " +
                                    std::to_string(offset) + " of the program map as " + std::to_string(code),
                                std::move(bytes)});
        }
        entry += 5 + ((file[entry + 3] & 0x0F) << 8 | file[entry + 4]);
    }
}

}  // namespace

std::vector<Variant> UnreadCodingVariants(ByteSpan file, Container container) {
    std::vector<Variant> variants;
    if (container == Container::Mp4) UnreadSampleEntries(file, variants);
    if (container == Container::Riff) UnreadAviStreams(file, variants);
    if (container == Container::Transport) UnreadTransportStreams(file, variants);
    return variants;
}

std::string JudgeUnread(const Path& file, const Decoded& referee) {
    std::vector<std::string> causes;
    try {
        const Socket probed = Probe(file);
        for (int32_t index = 0; index < probed.PinCount(); ++index) {
            const std::string format = StreamInfo_unreadFormat(probed.PinAt(index).Info());
            if (!format.empty()) causes.push_back(") is " + format + ", which is not read.");
        }
    } catch (const std::runtime_error& error) {
        return std::string("not probed: ") + error.what();
    }
    if (causes.empty()) return "no stream is listed as not read; ";
    if (!referee.hasVideo && !referee.hasAudio) return "";

    std::vector<Socket> outputs;
    if (referee.hasVideo) {
        outputs.push_back(Socket::Bare().Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(KST_COLOR_FORMAT_YUV420)));
    }
    if (referee.hasAudio) outputs.push_back(Socket::Bare().Add(Pcm(8000, 1)));
    Error error;
    {
        Job job({Socket::File(file)}, outputs);
        if (!job.Open()) error = job.LastError();
    }
    // Opened, the outputs leave out what is not read, and the others' streams are read as ever.
    if (error == Error{}) return Judge(file, referee);
    const bool named = std::ranges::any_of(
        causes, [&](const std::string& cause) { return error.hint.find(cause) != std::string::npos; });
    if (error == Error::Codec(KST_CODEC_ERROR_UNSUPPORTED) && named) return "";
    std::ostringstream wrong;
    wrong << "refused at open, but not for a stream that is not read: " << error;
    return wrong.str();
}

}  // namespace test
