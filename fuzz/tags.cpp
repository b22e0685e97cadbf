// The tag readers on their own: ID3, RIFF INFO, Vorbis comments and the attributes of an ASF header. The first byte
// chooses the reader. What a reader finds is written back in its own format and, for ID3, read once more.
#include <vorbis/codec.h>

#include <string_view>
#include <vector>

#include "audio/wav/wav_info.h"
#include "codecs/id3/id3.h"
#include "formats/asf/wm_metadata.h"
#include "formats/vorbis/vorbis_comments.h"
#include "platform/windows_media/asf_header.h"
#include "tests/support/fake_stream.h"

namespace {

using namespace dazud;
using namespace dazud::codecs;
namespace wm = platform::windows_media;

// Every reader must leave a list without holes: the writers and the C interface walk it.
void Inspect(const Metadata* metadata) {
    if (!metadata) return;
    for (const auto& attribute : *metadata->attributes()) {
        if (!attribute) __builtin_trap();
    }
    for (const auto& picture : *metadata->pictures()) {
        if (!picture || picture->dataSize() < 0) __builtin_trap();
    }
    if (!metadata->clone()) __builtin_trap();
}

void ReadId3(std::span<const uint8_t> bytes) {
    const auto stream = makeRef<test::FakeStream>(std::vector(bytes.begin(), bytes.end()));
    const std::optional<Id3Tags> tags = readId3Tags(*stream);
    if (!tags) return;
    if (tags->audioStart > tags->audioEnd || tags->audioEnd > std::ssize(bytes)) __builtin_trap();
    Inspect(tags->metadata.get());
    if (!tags->metadata) return;
    const auto rebuilt = makeRef<test::FakeStream>(buildId3Tag(*tags->metadata));
    if (const std::optional<Id3Tags> again = readId3Tags(*rebuilt)) Inspect(again->metadata.get());
}

void ReadInfo(std::span<const uint8_t> bytes) {
    const RefPtr<Metadata> metadata = infoToMetadata(bytes);
    Inspect(metadata.get());
    if (metadata) Inspect(infoToMetadata(metadataToInfo(*metadata)).get());
}

// Each line is one comment, as libvorbis hands them over: counted, and not terminated.
void ReadComments(std::span<const uint8_t> bytes) {
    std::vector<std::vector<char>> lines(1);
    for (const uint8_t byte : bytes) {
        if (byte == '\n') {
            lines.emplace_back();
        } else {
            lines.back().push_back(static_cast<char>(byte));
        }
    }
    std::vector<char*> texts;
    std::vector<int> lengths;
    for (auto& line : lines) {
        texts.push_back(line.data());
        lengths.push_back(static_cast<int>(line.size()));
    }
    vorbis_comment comments{texts.data(), lengths.data(), static_cast<int>(lines.size()), nullptr};
    const RefPtr<Metadata> metadata = createMetadata();
    commentsToMetadata(comments, *metadata);
    Inspect(metadata.get());

    vorbis_comment written;
    vorbis_comment_init(&written);
    metadataToComments(*metadata, written);
    const RefPtr<Metadata> again = createMetadata();
    commentsToMetadata(written, *again);
    vorbis_comment_clear(&written);
    Inspect(again.get());
}

// The body of a Header Object, whose attributes lie in its description objects and its extension.
void ReadAsfHeader(std::span<const uint8_t> bytes) {
    wm::AsfHeader header;
    try {
        header = wm::ParseAsfHeader(bytes);
    } catch (const wm::Failure&) {
        return;
    }
    const RefPtr<Metadata> metadata = attributesToMetadata(header.attributes);
    Inspect(metadata.get());
    if (metadata) Inspect(attributesToMetadata(metadataToAttributes(*metadata)).get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::span rest(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0: ReadId3(rest); break;
        case 1: ReadInfo(rest); break;
        case 2: ReadComments(rest); break;
        default: ReadAsfHeader(rest); break;
    }
    return 0;
}
