/*
 * Converts between libvorbis's comment list and the metadata's attributes and pictures, in both
 * directions. One table pairs attribute names with field names, and a name that it lacks passes
 * through as it stands. Reading splits each comment at its first equals sign and takes a picture
 * through base64 and then the block parser; writing builds the block first and then encodes it. No
 * state is kept between calls, and both entry points add to what the caller hands in.
 */
#include "formats/vorbis/vorbis_comments.h"

#include <algorithm>
#include <string>

#include "bitstream/byte_reader.h"
#include "codecs/id3/id3.h"
#include "foundation/text.h"

namespace dazud::codecs {
namespace {

// The table is searched from either side and the first matching row wins, so a name repeated on
// one side would hide the later row.
struct CommentName {
    std::string_view attribute;
    std::string_view field;
};

// Vorbis I, 5.2.2: field names are compared without regard to the case of ASCII letters. Any other name is used as it
// stands.
constexpr CommentName kVorbisCommentNames[] = {
    {"Comment", "COMMENT"},
    {"Popularimeter", "RATING"},
    {"Album", "ALBUM"},
    {"Composer", "COMPOSER"},
    {"Genre", "GENRE"},
    {"Copyright", "COPYRIGHT"},
    {"Date", "DATE"},
    {"EncodedBy", "ENCODER"},
    {"Lyricist", "LYRICIST"},
    {"Title", "TITLE"},
    {"Subtitle", "SUBTITLE"},
    {"OrigAlbum", "ORIGINAL ALBUM"},
    {"OrigLyricist", "ORIGINAL LYRICIST"},
    {"OrigArtist", "ORIGINAL ARTIST"},
    {"LeadArtist", "ARTIST"},
    {"AlbumArtist", "ALBUM ARTIST"},
    {"Conductor", "CONDUCTOR"},
    {"DiscNum", "DISCNUMBER"},
    {"Publisher", "ORGANIZATION"},
    {"TrackNum", "TRACKNUMBER"},
    {"Year", "YEAR"},
    {"UnsyncedLyrics", "LYRICS"},
    {"BeatsPerMinute", "BPM"},
};

// A string view must not be built from a null pointer, so null becomes empty text here.
std::u16string_view orEmptyText(const char16_t* text) {
    return text ? text : u"";
}

constexpr std::string_view kPictureField = "METADATA_BLOCK_PICTURE";
constexpr size_t kPictureFormatBytes = 16;  // Width, height, depth and number of colours.
// A digit's index is its value. The padding character is absent, which is what stops the decoder
// at it.
constexpr std::string_view kBase64Digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool sameField(std::string_view a, std::string_view b) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return upper(x) == upper(y); });
}

std::string attributeOf(std::string_view field) {
    const auto* row =
        std::ranges::find_if(kVorbisCommentNames, [&](const auto& row) { return sameField(row.field, field); });
    return std::string(row != std::end(kVorbisCommentNames) ? row->attribute : field);
}

// Unlike the search by field, this one is exact: "Title" gives "TITLE", but "title" is not found
// and stays "title".
std::string fieldOf(std::string_view attribute) {
    const auto* row = std::ranges::find(kVorbisCommentNames, attribute, &CommentName::attribute);
    return std::string(row != std::end(kVorbisCommentNames) ? row->field : attribute);
}

// RFC 4648, 4. Decoding ends at the first character that is no digit.
std::vector<uint8_t> base64Decode(std::string_view text) {
    std::vector<uint8_t> bytes;
    uint32_t pending = 0;
    int pendingBits = 0;
    for (const char character : text) {
        const size_t digit = kBase64Digits.find(character);
        if (digit == std::string_view::npos) break;
        pending = pending << 6 | static_cast<uint32_t>(digit);
        pendingBits += 6;
        if (pendingBits < 8) continue;
        pendingBits -= 8;
        // Bits already written stay above the pending ones, and the cast drops them. For "TWFu",
        // 19 and 22 make 1238, and 1238 >> 4 is 77, 'M'; four bits remain for the next byte.
        bytes.push_back(static_cast<uint8_t>(pending >> pendingBits));
    }
    return bytes;
}

std::string base64Encode(std::string_view bytes) {
    std::string text;
    for (size_t at = 0; at < bytes.size(); at += 3) {
        const std::string_view group = bytes.substr(at, 3);
        uint32_t bits = 0;
        // The cast keeps a byte above 127 from being sign-extended over its neighbours.
        for (size_t i = 0; i < group.size(); ++i) bits |= static_cast<uint8_t>(group[i]) << (16 - 8 * i);
        // A group of n bytes fills n + 1 digits, and padding makes up the four: the single byte
        // 'M' gives "TQ==".
        for (size_t i = 0; i < 4; ++i) text += i <= group.size() ? kBase64Digits[bits >> (18 - 6 * i) & 63] : '=';
    }
    return text;
}

// RFC 9639, 8.8.
RefPtr<MetaPicture> parsePicture(std::span<const uint8_t> block) {
    qre::ByteReader reader(block);
    // The count is read before the bytes it covers. Text ends at a zero byte if one lies within
    // the count.
    const auto readText = [&] {
        const auto bytes = reader.ReadBytes(reader.ReadBe32());
        return std::string(bytes.begin(), std::ranges::find(bytes, 0));
    };
    const auto picture = createMetaPicture();
    picture->setPictureType(static_cast<int32_t>(reader.ReadBe32()));
    picture->setMimeType(readText().c_str());
    picture->setDescription(readText());
    reader.Skip(kPictureFormatBytes);
    const auto data = reader.ReadBytes(reader.ReadBe32());
    // The overrun is asked for once, after the last read, so a block cut short anywhere gives
    // null.
    return !reader.Overrun() && picture->setData(data.data(), static_cast<int32_t>(data.size())) ? picture : nullptr;
}

std::string buildPicture(const MetaPicture& picture) {
    const auto number = [](size_t value) {
        std::string bytes(4, '\0');
        qre::StoreBigEndian(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(value));
        return bytes;
    };
    // Each string is counted, without a terminator, as in the FLAC picture block.
    const auto counted = [&](const std::string& text) { return number(text.size()) + text; };
    // The order and widths must match what parsePicture reads. The sixteen zero bytes hold the
    // place of the fields that it skips.
    std::string block = number(picture.pictureType()) + counted(picture.mimeType()) +
                        counted(wideToUtf8(picture.description())) + std::string(kPictureFormatBytes, '\0') +
                        number(picture.dataSize());
    return block.append(picture.data(), picture.data() + picture.dataSize());
}

}  // namespace

void commentsToMetadata(const vorbis_comment& comments, Metadata& metadata) {
    for (int i = 0; i < comments.comments; ++i) {
        // The length comes from the list, not from a terminator, so a value may contain zero
        // bytes.
        const std::string_view comment(comments.user_comments[i], comments.comment_lengths[i]);
        const size_t equals = comment.find('=');
        if (equals == std::string_view::npos || equals == 0 || equals + 1 == comment.size()) continue;
        const std::string_view name = comment.substr(0, equals);
        const std::string_view value = comment.substr(equals + 1);

        if (!sameField(name, kPictureField)) {
            metadata.addAttribute(attributeOf(name).c_str(), fromUtf8(value));
        } else if (const RefPtr<MetaPicture> picture = parsePicture(base64Decode(value))) {
            metadata.pictures()->add(picture.get());
        }
    }
}

void metadataToComments(const Metadata& metadata, vorbis_comment& comments) {
    const auto add = [&](const std::string& name, const std::string& value) {
        // libvorbis copies the text, so the temporary may go, but it reads up to the first zero
        // byte; base64 keeps a picture's bytes clear of that. An attribute without a name is
        // written as its bare value.
        vorbis_comment_add(&comments, (name.empty() ? value : name + "=" + value).c_str());
    };
    // Readers take the year from DATE; a "Year" beside a "Date" is in it already.
    const auto named = [&](std::string_view name) {
        return std::ranges::any_of(*metadata.attributes(),
                                   [&](const auto& item) { return item && std::string_view(item->name()) == name; });
    };
    // Found before the loop, since a "Date" may come after the "Year" that it replaces.
    const bool dated = named("Date");
    for (const auto& item : *metadata.attributes()) {
        if (!item) continue;
        const std::string_view name = item->name();
        if (name == "Year" && dated) continue;
        const std::string value =
            name == "Genre" ? toUtf8(id3GenreName(orEmptyText(item->value()))) : wideToUtf8(item->value());
        // "Year" never reaches the table here, so its row serves reading only. A lone "Year"
        // written as DATE is read back as "Date".
        add(name == "Year" ? "DATE" : fieldOf(name), value);
    }
    for (const auto& picture : *metadata.pictures()) {
        if (picture && picture->dataSize() > 0 && *picture->mimeType() != '\0')
            add(std::string(kPictureField), base64Encode(buildPicture(*picture)));
    }
}

}  // namespace dazud::codecs
