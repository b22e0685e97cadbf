// Both containers, with the Vorbis and VP8 decoders behind them.
#include <ogg/ogg.h>

#include <map>

#include "bitstream/byte_order.h"
#include "formats/ogg/ogg.h"
#include "formats/vorbis/vorbis_codecs.h"
#include "formats/vp8/vp8_codecs.h"
#include "formats/webm/webm.h"
#include "fuzz/demuxing.h"

namespace {

using namespace dazud;
using namespace dazud::codecs;

// Without this, libogg would drop every page that the fuzzer has changed.
void MendPageChecksums(std::vector<uint8_t>& bytes) {
    constexpr long kFixedHeaderSize = 27;
    // Walks from page to page and stops where no O stands at the start or too few bytes are left
    // for a fixed header.
    for (long at = 0; at + kFixedHeaderSize <= std::ssize(bytes) && bytes[at] == 'O';) {
        // The last byte of the fixed header counts the entries of the segment table, so 2 entries
        // make a header of 29 bytes.
        ogg_page page{&bytes[at], kFixedHeaderSize + bytes[at + kFixedHeaderSize - 1]};
        if (at + page.header_len > std::ssize(bytes)) return;
        // The entries of the table add up to the length of the body: 255 and 10 give 265 bytes.
        for (long i = kFixedHeaderSize; i < page.header_len; ++i) page.body_len += page.header[i];
        page.body = page.header + page.header_len;
        at += page.header_len + page.body_len;
        // The checksum covers the whole body, so a page that the end of the input cuts off is left
        // as it is.
        if (at <= std::ssize(bytes)) ogg_page_checksum_set(&page);
    }
}

// RFC 6386, 9.1. Huge pictures are valid, but only slow the search.
bool IsLargeKeyFrame(std::span<const uint8_t> frame) {
    // Width and height have 14 bits each, with two bits of scaling above them. The mask tests the
    // upper five of the 14, so 511 passes and 512 in either direction is large.
    return frame.size() >= 10 && (frame[0] & 1) == 0 && (qre::LoadLittleEndian<uint32_t>(&frame[6]) & 0x3E003E00) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    MendPageChecksums(bytes);
    const RefPtr<Demuxer> demuxer = size > 0 && data[0] == 'O' ? createOggDemuxer() : createWebMDemuxer();
    std::map<int32_t, RefPtr<Codec>> decoders;
    const auto output = createMediaSample();

    fuzz::ReadEverything(*demuxer, bytes.data(), size, [&](int32_t index, MediaSample& sample) {
        StreamInfo* description = demuxer->splitterInfo()->streams()->at(index)->streamInfo();
        RefPtr<Codec>& decoder = decoders[index];
        if (!decoder) {
            decoder = asVideo(description) ? createVP8Decoder() : createVorbisDecoder();
            decoder->open(description, nullptr, nullptr);
            output->setBuffer(createMediaBuffer(decoder->outputBufferSize()));
        }
        // A large key frame is withheld, but the interframes after it still reach the decoder.
        if (!asVideo(description) || !IsLargeKeyFrame(sample.bytes())) decoder->process(&sample, output.get());
    });
    return 0;
}
