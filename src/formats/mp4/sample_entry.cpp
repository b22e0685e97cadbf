/*
 * Writes the sample entry box of a track: the fields that all entries share, those of sound or
 * pictures, and then the decoder configuration. The kind of the entry decides the box type and
 * where the configuration goes, into the nested descriptors of an "esds" box or, as it is, into
 * "avcC" or "hvcC". Descriptors carry their length in front, so their sizes are worked out before
 * anything is written and must match the fields that follow.
 */
#include "formats/mp4/sample_entry.h"

namespace dazud::codecs::mp4 {
namespace {

using Kind = SampleEntry::Kind;

// ISO/IEC 14496-1, 7.2.6.5 and 7.2.6.6.
void writeElementaryStream(BoxWriter& out, const SampleEntry& entry) {
    constexpr size_t kDescriptorHeaderSize = 5;
    constexpr size_t kEsFieldsSize = 3;
    constexpr size_t kDecoderConfigFieldsSize = 13;
    constexpr size_t kSlConfigSize = 3;
    constexpr uint8_t kStreamPriority = 16;
    constexpr uint32_t kVisualStream = 0x11;  // streamType, upStream and the reserved bit
    constexpr uint32_t kAudioStream = 0x15;
    constexpr uint32_t kBufferSize = 6144;
    constexpr uint8_t kSlPredefinedForMp4 = 2;

    const int bitrate = entry.isAudio() ? entry.audio.bitrate : entry.video.bitrate;
    // Readers refuse a whole file for empty decoder-specific information, unless it is that of MPEG audio.
    const bool hasSpecificInfo = entry.objectType == ObjectType::Mpeg1Audio || !entry.decoderConfig.empty();
    // The size counts what follows the descriptor's own header. With 2 bytes of specific
    // information it is 13 + 5 + 2 = 20, and the ES descriptor around it has 3 + 5 + 20 + 3 = 31.
    const size_t decoderConfigSize =
        kDecoderConfigFieldsSize + (hasSpecificInfo ? kDescriptorHeaderSize + entry.decoderConfig.size() : 0);
    out.fullBox("esds", [&] {
        writeDescriptorHeader(out, qre::mp4::kEsDescriptorTag,
                              kEsFieldsSize + kDescriptorHeaderSize + decoderConfigSize + kSlConfigSize);
        out.put16(1);  // ES_ID
        out.put8(kStreamPriority);

        writeDescriptorHeader(out, qre::mp4::kDecoderConfigTag, decoderConfigSize);
        out.put8(static_cast<uint8_t>(entry.objectType));
        // The stream type takes the top byte and the buffer size the 24 bits below: 0x15 and 6144
        // give 0x15001800.
        out.put32((entry.isAudio() ? kAudioStream : kVisualStream) << 24 | kBufferSize);
        out.put32(bitrate);  // maxBitrate
        out.put32(bitrate);  // avgBitrate
        // MPEG audio without a configuration still gets this header, with length 0; `putBytes`
        // then adds nothing.
        if (hasSpecificInfo) writeDescriptorHeader(out, qre::mp4::kDecoderSpecificInfoTag, entry.decoderConfig.size());
        out.putBytes(entry.decoderConfig);

        // Written by hand with a length of one byte, which is why `kSlConfigSize` is 3 and not 5 +
        // 1.
        out.put8(qre::mp4::kSlConfigTag);
        out.put8(1);  // its length
        out.put8(kSlPredefinedForMp4);
    });
}

void writeAudioFields(BoxWriter& out, const SampleEntry& entry) {
    out.putZeros(8);
    out.put16(entry.audio.channels);
    out.put16(entry.audio.bitsPerSample);
    out.putZeros(4);
    // The rate is a 16.16 fixed-point number: this is its whole part, and the zero after it the
    // fraction.
    out.put16(entry.audio.sampleFrequency);  // A higher rate is known from the decoder configuration only.
    out.put16(0);
    writeElementaryStream(out, entry);
}

void writeVisualFields(BoxWriter& out, const SampleEntry& entry) {
    constexpr uint32_t kDotsPerInch = 72 << 16;
    constexpr uint32_t kColourDepth = 24;

    const qre::VideoStreamInfo& video = entry.video;
    out.putZeros(16);
    out.put16(video.width);
    out.put16(video.height);
    out.put32(kDotsPerInch);
    out.put32(kDotsPerInch);
    out.putZeros(4);
    out.put16(1);      // frame_count
    out.putZeros(32);  // compressorname
    out.put16(kColourDepth);
    out.put16(0xFFFF);

    if (entry.kind == Kind::Video) {
        writeElementaryStream(out, entry);
    } else {
        out.box(entry.kind == Kind::Avc ? "avcC" : "hvcC", [&] { out.putBytes(entry.decoderConfig); });
    }
    // An unknown or square pixel shape gets no box. A ratio such as 16:11 is written as it stands.
    if (video.aspectRatioX <= 0 || video.aspectRatioY <= 0 || video.aspectRatioX == video.aspectRatioY) return;
    out.box("pasp", [&] {
        out.put32(video.aspectRatioX);
        out.put32(video.aspectRatioY);
    });
}

std::string_view boxTypeOf(Kind kind) {
    switch (kind) {
        case Kind::Audio: return "mp4a";
        case Kind::Avc: return "avc1";
        // "hev1" allows parameter sets in the samples as well as in the configuration record.
        case Kind::Hevc: return "hev1";
        default: return "mp4v";
    }
}

}  // namespace

void writeDescriptorHeader(BoxWriter& out, uint8_t tag, size_t length) {
    out.put8(tag);
    // Seven bits a byte, highest first, with the top bit set on all but the last: 300 becomes 80
    // 80 82 2C. The fixed four bytes keep `kDescriptorHeaderSize` true for any length, which must
    // stay below 2^28.
    for (int shift = 21; shift > 0; shift -= 7) out.put8(0x80 | length >> shift);
    out.put8(length & 0x7F);
}

void writeSampleEntry(BoxWriter& out, const SampleEntry& entry) {
    out.box(boxTypeOf(entry.kind), [&] {
        out.putZeros(6);
        out.put16(1);  // data_reference_index
        if (entry.isAudio()) {
            writeAudioFields(out, entry);
        } else {
            writeVisualFields(out, entry);
        }
    });
}

}  // namespace dazud::codecs::mp4
