/*
 * Translates between metadata attributes and the sub-chunks of an INFO list, with one table
 * serving both directions. Attributes or ids that the table lacks are skipped.
 */
#include "audio/wav/wav_info.h"

#include <algorithm>
#include <string_view>

#include "audio/wav/riff.h"
#include "codecs/id3/id3.h"
#include "foundation/text.h"

namespace dazud::codecs {
namespace {

using qre::FourCc;

// The name must view a string literal, since infoToMetadata passes its data on as a C string.
struct InfoTag {
    std::string_view name;
    uint32_t id;
};

constexpr InfoTag wavInfoTags[] = {
    {"LeadArtist", FourCc("IART")}, {"Comment", FourCc("ICMT")}, {"Copyright", FourCc("ICOP")},
    {"Date", FourCc("ICRD")},       {"Genre", FourCc("IGNR")},   {"Title", FourCc("INAM")},
    {"MediaType", FourCc("IMED")},  {"Album", FourCc("IPRD")},   {"TrackNum", FourCc("ITRK")},
    {"EncodedBy", FourCc("ISFT")},
};

}  // namespace

std::vector<uint8_t> metadataToInfo(const Metadata& metadata) {
    std::vector<uint8_t> info;
    // Without a "Date", the creation date is the year.
    const bool dated = std::ranges::any_of(*metadata.attributes(), [](const RefPtr<MetaAttribute>& attribute) {
        return attribute && std::string_view(attribute->name()) == "Date";
    });
    for (const RefPtr<MetaAttribute>& attribute : *metadata.attributes()) {
        if (!attribute) continue;
        // A "Year" is written as "Date" only when no "Date" exists, so the two never both become
        // ICRD.
        const std::string_view name =
            !dated && std::string_view(attribute->name()) == "Year" ? "Date" : attribute->name();
        const auto* tag = std::ranges::find(wavInfoTags, name, &InfoTag::name);
        if (tag == std::end(wavInfoTags)) continue;

        const char16_t* text = attribute->value() ? attribute->value() : u"";
        // The closing zero counts in the chunk's size: "Ab" takes 3 bytes, and the next header
        // puts a padding byte before itself. A null value is written as the zero alone.
        const std::string value = (name == "Genre" ? toUtf8(id3GenreName(text)) : wideToUtf8(text)) + '\0';
        riff::appendChunkHeader(info, tag->id, value.size());
        info.insert(info.end(), value.begin(), value.end());
    }
    return info;
}

RefPtr<Metadata> infoToMetadata(std::span<const uint8_t> info) {
    RefPtr<Metadata> metadata;
    while (info.size() >= riff::kChunkHeaderBytes) {
        const riff::ChunkHeader chunk = riff::loadChunkHeader(info.data());
        info = info.subspan(riff::kChunkHeaderBytes);
        const auto value = info.first(std::min<size_t>(chunk.size, info.size()));
        // Both steps are cut to what is left, so a size too large for the list ends the loop
        // instead of reading past it.
        info = info.subspan(std::min<size_t>(riff::padded(chunk.size), info.size()));
        if (value.empty()) continue;

        // Created before the id is looked up: a list with only unknown ids gives metadata without
        // attributes, not null.
        if (!metadata) metadata = createMetadata();
        const auto* tag = std::ranges::find(wavInfoTags, chunk.id, &InfoTag::id);
        if (tag == std::end(wavInfoTags)) continue;
        // The text ends at the first zero, or with the chunk when it has none.
        metadata->addAttribute(tag->name.data(), fromUtf8(std::string(value.begin(), std::ranges::find(value, 0))));
    }
    return metadata;
}

}  // namespace dazud::codecs
