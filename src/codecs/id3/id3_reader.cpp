/*
 * Finds where the MPEG audio of a stream begins and ends, and turns the tags around it into
 * metadata. A version 2.3 or 2.4 tag at the front is loaded whole and parsed frame by frame into a
 * map from frame identifier to text; a version 1 tag then fills gaps in that map. Dates are
 * rewritten in the map last, and only then is it copied to attributes. Damage inside a tag costs
 * the frames from there on, while a failed read or seek makes the whole call fail.
 */
#include <algorithm>
#include <array>
#include <map>

#include "bitstream/byte_reader.h"
#include "codecs/id3/id3.h"
#include "codecs/id3/id3_tables.h"
#include "foundation/streams/stream_io.h"
#include "foundation/text.h"

namespace dazud::codecs {
namespace {

using namespace id3;
using Bytes = std::span<const uint8_t>;
using qre::ByteReader;

constexpr int64_t kVersion1Size = 128;
constexpr uint32_t kMaxFrameSize = 0x1000000;
constexpr uint8_t kTagUnsynchronised = 0x80;
// ID3v2.4 4.2.5: the recording time, an ISO 8601 timestamp, in place of TYER, TDAT and TIME.
constexpr std::string_view kRecordingTime = "TDRC";

std::string_view asText(Bytes bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Each byte carries seven bits, the highest first: 00 00 02 01 is 2 * 128 + 1 = 257. Bit 7 is
// dropped, not checked, so a caller that minds it tests the word itself.
uint32_t fromSynchsafe(uint32_t word) {
    return (word & 0x7F) | (word >> 8 & 0x7F) << 7 | (word >> 16 & 0x7F) << 14 | (word >> 24 & 0x7F) << 21;
}

// ID3v2.4 6.1: the writer has put a zero after 0xFF wherever that might pass for a sync word.
std::vector<uint8_t> resynchronise(Bytes bytes) {
    std::vector<uint8_t> result;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Looks back at the input, not at the result, so only one zero goes per 0xFF: FF 00 00
        // becomes FF 00.
        if (i == 0 || bytes[i] != 0 || bytes[i - 1] != 0xFF) result.push_back(bytes[i]);
    }
    return result;
}

// Reads up to and including the terminator, or to the end.
std::u16string readText(ByteReader& reader, Encoding encoding) {
    if (encoding == Encoding::Latin1 || encoding == Encoding::Utf8) {
        const std::string_view rest = asText(reader.RemainingBytes());
        const std::string_view text = rest.substr(0, rest.find('\0'));
        reader.Skip(std::min(text.size() + 1, rest.size()));
        return toWideString(text, encoding == Encoding::Utf8 ? TextEncoding::Utf8 : TextEncoding::Ansi);
    }
    // Each text has a byte-order mark of its own; without one the units are read as big-endian,
    // which also serves Utf16BigEndian.
    const bool littleEndian = asText(reader.RemainingBytes()).starts_with("\xFF\xFE");
    if (littleEndian || asText(reader.RemainingBytes()).starts_with("\xFE\xFF")) reader.Skip(2);
    std::u16string text;
    while (const char16_t unit = littleEndian ? reader.ReadLe16() : reader.ReadBe16()) text += unit;
    return text;
}

// The text that each frame identifier stands for.
using Texts = std::map<std::string_view, std::u16string>;

class CID3V2Info {
public:
    // Reads the frames up to the first that is unknown or damaged.
    CID3V2Info(Bytes body, int version, uint8_t flags)
        : version_(version), unsynchronised_(flags & kTagUnsynchronised) {
        std::vector<uint8_t> restored;
        // Version 2.3 is restored as a whole, before its frame sizes are used; version 2.4 frame
        // by frame in readFrame. `body` then views `restored`, which must therefore outlive the
        // loop.
        if (version == 3 && unsynchronised_) body = restored = resynchronise(body);
        // Zero padding ends the loop too, as four zeros are no known identifier.
        for (ByteReader reader(body); readFrame(reader);) {
        }
    }

    // The keys view table entries or literals, not the tag's bytes, so they do not depend on the
    // lifetime of that buffer.
    Texts texts;
    std::vector<RefPtr<MetaPicture>> pictures;

private:
    // True goes on to the next frame, even when this one is passed over; false ends the tag and
    // keeps what was gathered.
    bool readFrame(ByteReader& reader) {
        const auto* id = std::ranges::find(kKnownFrames, asText(reader.ReadBytes(4)));
        const uint32_t size = version_ == 4 ? fromSynchsafe(reader.ReadBe32()) : reader.ReadBe32();
        const uint16_t flags = reader.ReadBe16();
        // Taken before any test, so that `reader` already stands at the next frame when this one
        // is skipped.
        Bytes data = reader.ReadBytes(size);
        if (id == std::end(kKnownFrames) || data.empty() || size > kMaxFrameSize) return false;

        // Section 4.1.2 of version 2.4, and 3.3.1 of version 2.3.
        const bool compressedOrEncrypted = flags & (version_ == 4 ? 0x0C : 0xC0);
        const size_t groupBytes = flags & (version_ == 4 ? 0x40 : 0x20) ? 1 : 0;
        // Both fields stand in front of the content: with flags 0x41 in version 2.4, 1 + 4 = 5
        // bytes are skipped.
        const size_t lengthBytes = version_ == 4 && (flags & 0x01) ? 4 : 0;
        if (compressedOrEncrypted) return true;
        std::vector<uint8_t> restored;
        if (version_ == 4 && (unsynchronised_ || (flags & 0x02))) data = restored = resynchronise(data);
        ByteReader content(data);
        content.Skip(groupBytes + lengthBytes);
        return *id == "APIC" ? readPicture(content) : readAttribute(*id, content);
    }

    bool readAttribute(std::string_view id, ByteReader& reader) {
        const auto* attribute = std::ranges::find(kAttributes, id, &Attribute::frameId);
        const bool recordingTime = id == kRecordingTime;
        // For TDRC, which has no row in kAttributes, `attribute` is the end pointer and must not
        // be read.
        if (!recordingTime && (attribute == std::end(kAttributes) || attribute->content == Content::Counter))
            return true;
        const Content content = recordingTime ? Content::Text : attribute->content;
        // A URL has no encoding byte; reading one would swallow its first letter.
        const auto encoding = content == Content::Url ? Encoding::Latin1 : Encoding{reader.Read8()};
        if (encoding > Encoding::Utf8) return false;
        if (content == Content::Comment) {
            reader.Skip(3);              // The language,
            readText(reader, encoding);  // and the description.
        }
        // The first frame of a kind stays, as emplace leaves an existing key alone.
        texts.emplace(id, readText(reader, encoding));
        return true;
    }

    bool readPicture(ByteReader& reader) {
        const Encoding encoding{reader.Read8()};
        const auto picture = createMetaPicture();
        picture->setMimeType(toUtf8(readText(reader, Encoding::Latin1)).c_str());
        picture->setPictureType(reader.Read8());
        if (encoding > Encoding::Utf8 || reader.BytesLeft() == 0) return false;
        picture->setDescription(readText(reader, encoding));
        // The length fits an int32_t, as readFrame limits the frame to 16 MiB and restoring only
        // shrinks it.
        picture->setData(reader.RemainingBytes().data(), static_cast<int32_t>(reader.BytesLeft()));
        pictures.push_back(picture);
        return true;
    }

    int version_;
    bool unsynchronised_;
};

// Adds the fields of a version 1 tag for which `texts` has no frame.
void addVersion1(Bytes tag, Texts& texts) {
    // Stops at the first zero and trims the spaces that pad a field. For blanks alone, npos + 1
    // wraps to 0 and the whole text is erased.
    const auto field = [&](size_t offset, size_t size) {
        ByteReader reader(tag.subspan(offset, size));
        std::u16string text = readText(reader, Encoding::Latin1);
        return text.erase(text.find_last_not_of(u' ') + 1);
    };
    texts.emplace("TIT2", field(3, 30));
    texts.emplace("TPE1", field(33, 30));
    texts.emplace("TALB", field(63, 30));
    texts.emplace("TYER", field(93, 4));
    texts.emplace("COMM", field(97, 30));
    // A zero at 125 followed by a non-zero byte marks a track number, as in ID3v1.1. The comment,
    // which starts at 97, has already ended at that zero.
    if (tag[125] == 0 && tag[126] != 0) texts.emplace("TRCK", formatString(u"%d", {int{tag[126]}}));
    const size_t genre = tag[127];
    texts.emplace("TCON", genre < std::size(kGenres) ? formatString(u"(%d) %s", {genre, fromUtf8(kGenres[genre])})
                                                     : u"Unknown genre");
}

bool isDigits(std::u16string_view text) {
    return std::ranges::all_of(text, [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

std::u16string textOf(const Texts& texts, std::string_view id) {
    const auto text = texts.find(id);
    return text != texts.end() ? text->second : std::u16string();
}

// Dates as ISO 8601, as other formats hold them: "Date" is the recording time of version 2.4, or TDAT (DDMM) with
// the year of TYER ("--MM-DD" without one); "Year" is TYER, or the year of the recording time.
void addDates(Texts& texts) {
    const std::u16string recorded = textOf(texts, kRecordingTime);
    const std::u16string year = textOf(texts, "TYER");
    const std::u16string dayMonth = textOf(texts, "TDAT");
    if (year.empty() && recorded.size() >= 4 && isDigits(std::u16string_view(recorded).substr(0, 4)))
        texts["TYER"] = recorded.substr(0, 4);
    if (!recorded.empty()) {
        // Stored under TDAT because that is the row of kAttributes that yields "Date".
        texts["TDAT"] = recorded;
    } else if (dayMonth.size() == 4 && isDigits(dayMonth)) {
        // TDAT "2412" and TYER "2006" give "2006-12-24"; without a usable year the result is
        // "--12-24".
        const bool fullYear = year.size() == 4 && isDigits(year);
        texts["TDAT"] = (fullYear ? year : u"-") + u"-" + dayMonth.substr(2, 2) + u"-" + dayMonth.substr(0, 2);
    }
}

RefPtr<Metadata> toMetadata(CID3V2Info& tag) {
    // Has to come first: the loop looks up only the frames in kAttributes, and TDRC is not among
    // them.
    addDates(tag.texts);
    const auto metadata = createMetadata();
    for (const Attribute& attribute : kAttributes) {
        const auto text = tag.texts.find(attribute.frameId);
        if (text != tag.texts.end() && !text->second.empty()) metadata->addAttribute(attribute.name, text->second);
    }
    for (const auto& picture : tag.pictures) metadata->pictures()->add(picture.get());
    return metadata->attributes()->empty() && metadata->pictures()->empty() ? nullptr : metadata;
}

bool readAt(Stream& stream, int64_t position, std::span<uint8_t> bytes) {
    return stream.seek(position) && readFully(stream, bytes) == bytes.size();
}

// The size of an ID3v2 tag with its header and footer, when `header` starts one that fits in `bytesLeft`.
std::optional<int64_t> tagSize(std::span<const uint8_t, kHeaderSize> header, int64_t bytesLeft) {
    constexpr uint8_t kFooterPresent = 0x10;  // ID3v2.4 3.1: a copy of the header follows the frames.
    const uint32_t sizeField = qre::LoadBigEndian<uint32_t>(&header[6]);
    if (!asText(header).starts_with("ID3")) return std::nullopt;
    const bool footer = header[3] == 4 && (header[5] & kFooterPresent);
    // The size field counts neither header nor footer: 257 makes 267 bytes, or 277 with a footer.
    const int64_t size = std::ssize(header) * (footer ? 2 : 1) + fromSynchsafe(sizeField);
    return size <= bytesLeft ? std::optional(size) : std::nullopt;
}

}  // namespace

bool skipId3v2Tags(Stream& stream) {
    const int64_t end = stream.size();
    for (int64_t position = stream.position(); position >= 0 && end >= 0;) {
        std::array<uint8_t, kHeaderSize> header{};
        if (end - position < std::ssize(header)) return stream.seek(position);
        if (!readAt(stream, position, header)) return false;
        const std::optional<int64_t> size = tagSize(header, end - position);
        // Reading the header moved the stream, so it is set back to where no tag was found.
        if (!size) return stream.seek(position);
        position += *size;
    }
    return false;
}

std::optional<Id3Tags> readId3Tags(Stream& stream) {
    Id3Tags tags{stream.position(), stream.size(), nullptr};
    if (tags.audioStart < 0 || tags.audioEnd < 0) return std::nullopt;

    std::array<uint8_t, kHeaderSize> header{};
    if (tags.audioEnd - tags.audioStart >= std::ssize(header) && !readAt(stream, tags.audioStart, header))
        return std::nullopt;
    const int64_t bodyStart = tags.audioStart + std::ssize(header);
    const int version = header[3];
    std::vector<uint8_t> body;
    if (const std::optional<int64_t> size = tagSize(header, tags.audioEnd - tags.audioStart)) {
        tags.audioStart += *size;
        const uint32_t sizeField = qre::LoadBigEndian<uint32_t>(&header[6]);
        // Other versions, and sizes with a bit 7 set, leave the body empty: the tag is stepped
        // over but not parsed. tagSize has already held the size to the bytes that are there,
        // which bounds the buffer.
        if ((version == 3 || version == 4) && (sizeField & 0x80808080) == 0) body.resize(fromSynchsafe(sizeField));
        if (!readAt(stream, bodyStart, body)) return std::nullopt;
        // Further tags straight behind the first are passed over unread.
        if (!stream.seek(tags.audioStart) || !skipId3v2Tags(stream)) return std::nullopt;
        tags.audioStart = stream.position();
    }
    CID3V2Info tag(body, version, header[5]);

    std::array<uint8_t, kVersion1Size> tail{};
    // Measured from behind the version 2 tags, so that the last 128 bytes cannot overlap them.
    if (tags.audioEnd - tags.audioStart >= kVersion1Size && !readAt(stream, tags.audioEnd - kVersion1Size, tail))
        return std::nullopt;
    if (asText(tail).starts_with("TAG")) {
        tags.audioEnd -= kVersion1Size;
        addVersion1(tail, tag.texts);
    }
    tags.metadata = toMetadata(tag);
    return stream.seek(tags.audioStart) ? std::optional(tags) : std::nullopt;
}

}  // namespace dazud::codecs
