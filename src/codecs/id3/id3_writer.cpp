#include <algorithm>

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
    if (data.empty() || tag.size() + data.size() > kMaxBodySize) return;
    std::array<uint8_t, kHeaderSize> header{};
    std::ranges::copy(id, header.begin());
    qre::StoreBigEndian(&header[4], static_cast<uint32_t>(data.size()));
    tag.insert(tag.end(), header.begin(), header.end());
    tag.insert(tag.end(), data.begin(), data.end());
}

}  // namespace

std::vector<uint8_t> buildId3Tag(const Metadata& metadata) {
    std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
    for (const auto& item : *metadata.attributes()) {
        if (!item) continue;
        const auto* attribute = std::ranges::find(kAttributes, std::string_view(item->name()), &Attribute::name);
        if (attribute != std::end(kAttributes))
            addFrame(tag, attribute->frameId, frameData(attribute->content, orEmpty(item->value())));
    }
    for (const auto& picture : *metadata.pictures()) {
        if (picture) addFrame(tag, "APIC", frameData(*picture));
    }
    const size_t bodySize = tag.size() - kHeaderSize;
    for (int i = 0; i < 4; ++i) tag[kHeaderSize - 1 - i] = bodySize >> 7 * i & 0x7F;
    return tag;
}

}  // namespace dazud::codecs
