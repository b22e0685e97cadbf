/*
 * Builds an ID3v2.3 tag in memory from metadata, and turns ID3 genre texts into names. Attributes
 * are first gathered by frame, because several values may share one, and "Date" is split between
 * the year and the day-month frame. The text frames are then appended behind a ten-byte header,
 * the pictures follow, and the size is patched into the header last, when the length is known.
 * Frames that would overflow the tag are dropped without a report.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "bitstream/byte_order.h"
#include "codecs/id3/id3.h"
#include "codecs/id3/id3_tables.h"
#include "foundation/text.h"

namespace dazud::codecs {
namespace {

using namespace id3;

constexpr size_t kMaxBodySize = (1 << 28) - 1;

std::string encodingByte(Encoding encoding) {
    return {static_cast<char>(encoding)};
}

// Little-endian, after a byte-order mark.
std::string utf16(std::u16string_view text) {
    // "A" gives FF FE 41 00; an empty text still gives the two bytes of the mark.
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : text) bytes += {static_cast<char>(unit), static_cast<char>(unit >> 8)};
    return bytes;
}

std::string terminatedUtf16(std::u16string_view text) {
    return utf16(text).append(2, '\0');
}

std::u16string_view orEmpty(const char16_t* text) {
    return text ? text : u"";
}

// ID3v2.4 4.10: a comment names its language in three letters, three X where it is not known.
const std::string kUnknownLanguage(3, 'X');

std::string frameData(Content content, std::u16string_view text) {
    switch (content) {
        case Content::Text: return encodingByte(Encoding::Utf16) + utf16(text);
        case Content::Latin1Text: return encodingByte(Encoding::Latin1) + toAnsiString(text);
        case Content::Url: return toAnsiString(text);
        // "Hi" takes 1 + 3 + 4 + 8 = 16 bytes: the empty description alone is a mark and a
        // terminator.
        case Content::Comment:
            return encodingByte(Encoding::Utf16) + kUnknownLanguage + terminatedUtf16(u"") + terminatedUtf16(text);
        default: return {};
    }
}

std::string frameData(const MetaPicture& picture) {
    std::string data = encodingByte(Encoding::Utf16) + picture.mimeType() + '\0' +
                       static_cast<char>(picture.pictureType()) + terminatedUtf16(orEmpty(picture.description()));
    return data.append(picture.data(), picture.data() + picture.dataSize());
}

// An empty frame is not allowed, and one that the tag's size field could not count is left out.
void addFrame(std::vector<uint8_t>& tag, std::string_view id, const std::string& data) {
    // `tag` already includes its own ten-byte header, which the body does not count, and the new
    // frame's header adds ten again. The two cancel out, so the sum is the body size after the
    // insertion.
    if (data.empty() || tag.size() + data.size() > kMaxBodySize) return;
    std::array<uint8_t, kHeaderSize> header{};
    std::ranges::copy(id, header.begin());
    // Plain big-endian, not seven bits to a byte as in the tag header: 300 is 00 00 01 2C.
    qre::StoreBigEndian(&header[4], static_cast<uint32_t>(data.size()));
    tag.insert(tag.end(), header.begin(), header.end());
    tag.insert(tag.end(), data.begin(), data.end());
}

bool isDigits(std::u16string_view text) {
    return std::ranges::all_of(text, [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

struct DateParts {
    std::u16string year;      // TYER: four digits, or empty.
    std::u16string dayMonth;  // TDAT: DDMM, or empty.
};

// ISO 8601 "YYYY", "YYYY-MM", "YYYY-MM-DD" and "--MM-DD", with anything behind them, such as a time. Nothing for
// any other text.
std::optional<DateParts> splitDate(std::u16string_view date) {
    DateParts parts;
    if (date.starts_with(u"--")) {
        // Leaves one hyphen, so that "--12-24" goes on as "-12-24", just like what follows a year.
        date.remove_prefix(1);
    } else {
        if (date.size() < 4 || !isDigits(date.substr(0, 4))) return std::nullopt;
        // A fifth digit means that the first four are not taken for a year, as in "20061224".
        if (date.size() > 4 && isDigits(date.substr(4, 1))) return std::nullopt;
        parts.year = date.substr(0, 4);
        date.remove_prefix(4);
    }
    // Takes a hyphen and two digits off the front, or leaves `rest` untouched: "-12-24" yields
    // "12" and leaves "-24".
    const auto twoDigits = [&](std::u16string_view& rest) -> std::u16string_view {
        if (rest.size() < 3 || rest[0] != u'-' || !isDigits(rest.substr(1, 2))) return {};
        const std::u16string_view digits = rest.substr(1, 2);
        rest.remove_prefix(3);
        return digits;
    };
    const std::u16string_view month = twoDigits(date);
    const std::u16string_view day = month.empty() ? std::u16string_view() : twoDigits(date);
    if (parts.year.empty() && day.empty()) return std::nullopt;
    // Both have exactly two digits, so comparing as text is comparing as numbers. "2006-12-24"
    // gives "2412"; "2006-13-01" keeps only its year.
    if (!day.empty() && month >= u"01" && month <= u"12" && day >= u"01" && day <= u"31")
        parts.dayMonth = std::u16string(day) + std::u16string(month);
    return parts;
}

// The values of one frame, in the order in which they came.
struct FrameValues {
    const Attribute* attribute;
    std::vector<std::u16string> values;
};

class FrameCollector {
public:
    void add(const Attribute& attribute, std::u16string_view value) {
        // Compares addresses, so `attribute` has to be an element of kAttributes and not a copy of
        // one.
        auto frame = std::ranges::find(frames_, &attribute, &FrameValues::attribute);
        if (frame == frames_.end()) {
            frames_.push_back({&attribute, {std::u16string(value)}});
            return;
        }
        // ID3v2.3 4.2.1: one text frame of a kind, whose values are separated by "/". Of the others the tag can
        // only hold one with an empty description.
        const bool text = attribute.content == Content::Text || attribute.content == Content::Latin1Text;
        // "Pop", "Rock" and "Pop" become "Pop/Rock" in writeTo; a second comment or URL is
        // dropped.
        if (text && std::ranges::find(frame->values, value) == frame->values.end()) frame->values.emplace_back(value);
    }

    void add(std::string_view frameId, std::u16string_view value) {
        // The result of the search is not tested, so `frameId` must be in kAttributes, as TYER and
        // TDAT are.
        add(*std::ranges::find(kAttributes, frameId, &Attribute::frameId), value);
    }

    void writeTo(std::vector<uint8_t>& tag) const {
        for (const FrameValues& frame : frames_) {
            std::u16string joined;
            for (const std::u16string& value : frame.values) joined += (joined.empty() ? u"" : u"/") + value;
            addFrame(tag, frame.attribute->frameId, frameData(frame.attribute->content, joined));
        }
    }

private:
    std::vector<FrameValues> frames_;
};

}  // namespace

std::vector<uint8_t> buildId3Tag(const Metadata& metadata) {
    std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
    // Settled before the loop, as "Date" may come ahead of "Year".
    const bool hasYear = std::ranges::any_of(*metadata.attributes(), [](const auto& item) {
        return item && std::string_view(item->name()) == "Year" && !orEmpty(item->value()).empty();
    });
    FrameCollector frames;
    for (const auto& item : *metadata.attributes()) {
        if (!item) continue;
        const std::string_view name = item->name();
        const std::u16string_view value = orEmpty(item->value());
        if (name == "Date") {
            const std::optional<DateParts> date = splitDate(value);
            if (date && !date->year.empty() && !hasYear) frames.add("TYER", date->year);
            if (date && !date->dayMonth.empty()) frames.add("TDAT", date->dayMonth);
            // Keeps the ISO text away from the lookup below, where "Date" has the row of TDAT.
            continue;
        }
        const auto* attribute = std::ranges::find(kAttributes, name, &Attribute::name);
        if (attribute != std::end(kAttributes)) frames.add(*attribute, value);
    }
    // Texts go in before pictures, so a huge picture cannot take their room.
    frames.writeTo(tag);
    for (const auto& picture : *metadata.pictures()) {
        if (picture) addFrame(tag, "APIC", frameData(*picture));
    }
    const size_t bodySize = tag.size() - kHeaderSize;
    // Filled from the last size byte forwards, seven bits each: a body of 300 gives 00 00 02 2C.
    // addFrame has kept the size within 28 bits.
    for (int i = 0; i < 4; ++i) tag[kHeaderSize - 1 - i] = bodySize >> 7 * i & 0x7F;
    return tag;
}

std::u16string id3GenreName(std::u16string_view genre) {
    // ID3v2.3 4.2.1, TCON: "(RX)" and "(CR)" stand for these two.
    if (genre.starts_with(u"(RX)")) return u"Remix";
    if (genre.starts_with(u"(CR)")) return u"Cover";
    const size_t close = genre.find(u')');
    if (!genre.starts_with(u"(") || close == std::u16string_view::npos || close < 2) return std::u16string(genre);
    const std::u16string_view number = genre.substr(1, close - 1);
    std::u16string_view rest = genre.substr(close + 1);
    while (rest.starts_with(u" ")) rest.remove_prefix(1);
    // The limit of three digits also keeps std::stoul from overflowing. A text such as "(Live)
    // Rock" comes back whole.
    if (!isDigits(number) || number.size() > 3) return std::u16string(genre);
    // The text behind the number wins over the table, so "(17)Hard Rock" gives "Hard Rock".
    if (!rest.empty()) return std::u16string(rest);
    const size_t index = std::stoul(toUtf8(number));
    return index < std::size(kGenres) ? fromUtf8(kGenres[index]) : std::u16string(genre);
}

}  // namespace dazud::codecs
