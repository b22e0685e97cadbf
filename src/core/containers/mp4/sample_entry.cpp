#include "core/containers/mp4/sample_entry.h"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <string>

namespace qre::mp4 {
namespace {

// ISO/IEC 14496-1, 8.3.3: up to four bytes of seven bits.
uint32_t ReadDescriptorLength(ByteReader& bytes) {
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t byte = bytes.Read8();
        length = length << 7 | (byte & 0x7F);
        if ((byte & 0x80) == 0) break;
    }
    return length;
}

// 7.2.6.5: the fields of an ES_Descriptor before the descriptors that it holds.
void SkipEsFields(ByteReader& bytes) {
    constexpr uint8_t kStreamDependenceFlag = 0x80;
    constexpr uint8_t kUrlFlag = 0x40;
    constexpr uint8_t kOcrStreamFlag = 0x20;

    bytes.Skip(2);  // ES_ID
    const uint8_t flags = bytes.Read8();
    if ((flags & kStreamDependenceFlag) != 0) bytes.Skip(2);
    if ((flags & kUrlFlag) != 0) bytes.Skip(bytes.Read8());
    if ((flags & kOcrStreamFlag) != 0) bytes.Skip(2);
}

// Writers get the lengths of the two enclosing descriptors wrong, so only the box bounds them.
void ReadElementaryStream(std::span<const uint8_t> payload, SampleEntry& entry) {
    entry.elementaryStreamBox = payload;
    FullBox bytes(payload);
    if (bytes.Read8() != kEsDescriptorTag) return;
    ReadDescriptorLength(bytes);
    SkipEsFields(bytes);

    while (bytes.BytesLeft() > 0) {
        const uint8_t tag = bytes.Read8();
        const uint32_t length = ReadDescriptorLength(bytes);
        if (tag == kDecoderConfigTag) {
            entry.objectType = static_cast<ObjectType>(bytes.Read8());
            bytes.Skip(1 + 3 + 4);  // streamType, bufferSizeDB, maxBitrate
            entry.averageBitrate = bytes.ReadBe32();
        } else if (tag == kDecoderSpecificInfoTag) {
            entry.decoderSpecificInfo = bytes.ReadBytes(std::min<size_t>(length, bytes.BytesLeft()));
            return;
        } else {
            bytes.Skip(length);
        }
    }
}

// ISO/IEC 14496-12, 8.5.2.2: bufferSizeDB, maxBitrate, avgBitrate.
void ReadBitRate(std::span<const uint8_t> payload, SampleEntry& entry) {
    ByteReader bytes(payload);
    bytes.Skip(4 + 4);
    const uint32_t average = bytes.ReadBe32();
    if (!bytes.Overrun()) entry.averageBitrate = average;
}

// ISO/IEC 14496-12, 12.1.4.2: hSpacing and vSpacing, the relative width and height of a pixel. A box cut short, or
// one that gives a term of 0, says nothing.
void ReadPixelAspect(std::span<const uint8_t> payload, SampleEntry& entry) {
    ByteReader bytes(payload);
    const uint32_t width = bytes.ReadBe32();
    const uint32_t height = bytes.ReadBe32();
    if (!bytes.Overrun() && width != 0 && height != 0) entry.pixelAspect = {width, height};
}

// What follows a damaged child is often padding, so the damage is ignored; a child that claims more than the entry
// holds ends with it, as ffmpeg reads it.
void ReadChildren(const ByteReader& bytes, SampleEntry& entry) {
    BoxList children(bytes.RemainingBytes(), Overreach::Clamp);
    while (const auto child = children.Next()) {
        switch (child->type) {
            case FourCc("esds"): ReadElementaryStream(child->payload, entry); break;
            case FourCc("damr"):
                if (entry.format == FourCc("samr")) entry.amrConfig = child->payload;
                break;
            case FourCc("avcC"): entry.avcConfig = child->payload; break;
            case FourCc("btrt"):
                // ISO/IEC 14496-15: an AVC entry states its bit rate here, as others do in "esds".
                if (entry.format == FourCc("avc1")) ReadBitRate(child->payload, entry);
                break;
            case FourCc("pasp"): ReadPixelAspect(child->payload, entry); break;
            case FourCc("wave"):
                if (const auto esds = BoxList(child->payload).Find(FourCc("esds"))) ReadElementaryStream(*esds, entry);
                break;
            default: break;
        }
    }
}

// QuickTime, "Endian atom": a value of 1 says that the samples are little-endian. It lies in "wave", or beside it.
bool HasLittleEndianBox(std::span<const uint8_t> children) {
    BoxList boxes(children, Overreach::Clamp);
    while (const auto child = boxes.Next()) {
        if (child->type == FourCc("wave") && HasLittleEndianBox(child->payload)) return true;
        if (child->type == FourCc("enda") && child->payload.size() >= 2) {
            return LoadBigEndian<uint16_t>(child->payload.data()) == 1;
        }
    }
    return false;
}

// QuickTime, "Audio channel layout atom" ("chan", a full box of Core Audio's AudioChannelLayout): a layout tag, a
// bitmap and a count of channel descriptions. The number of channels is the tag's low 16 bits, save for the two tags
// that defer to the descriptions (0) or to the bitmap (1 << 16). 0 where there is none.
uint16_t ChannelsOfLayout(std::span<const uint8_t> children) {
    constexpr uint32_t kUseDescriptions = 0;
    constexpr uint32_t kUseBitmap = 1U << 16;
    BoxList boxes(children, Overreach::Clamp);
    while (const auto child = boxes.Next()) {
        if (child->type == FourCc("wave")) {
            if (const uint16_t channels = ChannelsOfLayout(child->payload); channels != 0) return channels;
        }
        if (child->type != FourCc("chan")) continue;
        FullBox layout(child->payload);
        const uint32_t tag = layout.ReadBe32();
        const uint32_t bitmap = layout.ReadBe32();
        const uint32_t descriptions = layout.ReadBe32();
        if (layout.Overrun()) return 0;
        if (tag == kUseDescriptions) return static_cast<uint16_t>(std::min<uint32_t>(descriptions, UINT16_MAX));
        if (tag == kUseBitmap) return static_cast<uint16_t>(std::popcount(bitmap));
        return static_cast<uint16_t>(tag & 0xFFFF);
    }
    return 0;
}

void ReadPcmEntry(ByteReader& bytes, const SoundDescriptionV2* v2, SampleEntry& entry) {
    // A sound description of no channels is damage where its channel layout counts them, and ffmpeg takes them from
    // the layout.
    if (entry.channelCount == 0) entry.channelCount = ChannelsOfLayout(bytes.RemainingBytes());
    if (v2 != nullptr) {
        entry.channelCount = static_cast<uint16_t>(std::min<uint32_t>(v2->channels, UINT16_MAX));
        entry.sampleSize = static_cast<uint16_t>(std::min<uint32_t>(v2->bitsPerChannel, UINT16_MAX));
        const bool rateFits = v2->sampleRate >= 1 && v2->sampleRate <= UINT32_MAX;
        entry.sampleRate = rateFits ? static_cast<uint32_t>(v2->sampleRate) : 0;
    }
    // "sowt" and "twos" are samples of 16 bits unless the entry says 8, 24 or 32; any other size is damage, and read
    // as ffmpeg reads it.
    constexpr std::array kPcmSampleSizes = {8, 16, 24, 32};
    const bool sizedByEntry = entry.format == FourCc("sowt") || entry.format == FourCc("twos");
    if (sizedByEntry && std::ranges::count(kPcmSampleSizes, entry.sampleSize) == 0) entry.sampleSize = 16;
    entry.pcm = PcmFormatOf(entry.format, entry.sampleSize, HasLittleEndianBox(bytes.RemainingBytes()), v2);
    // The other codes say how large their samples are, whatever the entry's sample size.
    if (!sizedByEntry && entry.pcm.bytes != 0) entry.sampleSize = static_cast<uint16_t>(8 * entry.pcm.bytes);
}

// An entry too short for the fields of its kind describes nothing that can be decoded, and ffmpeg decodes nothing of
// it either.
Status RefuseCutEntry(const Box& box, const char* kind, size_t fieldBytes, const char* clause, BoxDamage& damage) {
    damage.Describe(box.header, "is cut short: its " + std::to_string(box.payload.size()) +
                                    " bytes after the header end before the " + std::to_string(fieldBytes) +
                                    " of the fields of " + kind + " (ISO/IEC 14496-12, " + clause + ")");
    return Status::InvalidStream;
}

Status ReadAudioEntry(ByteReader& bytes, const Box& box, SampleEntry& entry, BoxDamage& damage) {
    const uint16_t version = bytes.ReadBe16();
    bytes.Skip(6);
    entry.channelCount = bytes.ReadBe16();
    entry.sampleSize = bytes.ReadBe16();
    bytes.Skip(4);
    entry.sampleRate = bytes.ReadBe16();
    bytes.Skip(2);
    if (bytes.Overrun()) return RefuseCutEntry(box, "an audio sample entry", 28, "12.2.3", damage);
    std::optional<SoundDescriptionV2> v2;
    if (entry.format == FourCc("mp4a") || entry.IsPcm()) {
        // QuickTime knows versions 0 to 2; a later one is damage, and its entry is read as of version 0, as ffmpeg
        // reads it.
        constexpr uint16_t kLastVersion = 2;
        if (version > kLastVersion) {
            damage.Describe(box.header,
                            "has a sound description version of " + std::to_string(version) + ", which is read as 0");
        } else if (version == kLastVersion && entry.IsPcm()) {
            v2 = ReadSoundDescriptionV2(bytes);
        } else if (version == kLastVersion) {
            damage.Describe(box.header, "has a sound description of version 2, which is not read");
            return Status::Unsupported;
        }
        if (version == 1) bytes.Skip(16);  // QuickTime's packet and frame sizes
    }
    if (entry.IsPcm()) {
        ReadPcmEntry(bytes, v2 ? &*v2 : nullptr, entry);
    } else {
        ReadChildren(bytes, entry);
    }
    return Status::Ok;
}

Status ReadVisualEntry(ByteReader& bytes, const Box& box, SampleEntry& entry, BoxDamage& damage) {
    bytes.Skip(16);
    entry.width = bytes.ReadBe16();
    entry.height = bytes.ReadBe16();
    bytes.Skip(50);  // resolution, frame count, compressor name, depth
    if (bytes.Overrun()) return RefuseCutEntry(box, "a visual sample entry", 78, "12.1.3", damage);
    ReadChildren(bytes, entry);

    if (entry.format == FourCc("avc1")) entry.objectType = ObjectType::H264;
    if (entry.format == FourCc("s263")) entry.objectType = ObjectType::H263;
    if (entry.format == FourCc("avs2")) entry.objectType = ObjectType::Avs;
    return Status::Ok;
}

}  // namespace

Status ReadSampleEntry(const Box& box, SampleEntry& entry, BoxDamage& damage) {
    entry = {};
    entry.format = box.type;
    ByteReader bytes(box.payload);
    bytes.Skip(6 + 2);  // reserved, data_reference_index

    switch (box.type) {
        case FourCc("mp4a"):
        case FourCc("sowt"):
        case FourCc("twos"):
        case FourCc("raw "):
        case FourCc("in24"):
        case FourCc("in32"):
        case FourCc("fl32"):
        case FourCc("fl64"):
        case FourCc("lpcm"):
        case FourCc("samr"):
        case FourCc("drms"): return ReadAudioEntry(bytes, box, entry, damage);
        case FourCc("mp4v"):
        case FourCc("avs2"):
        case FourCc("s263"):
        case FourCc("avc1"): return ReadVisualEntry(bytes, box, entry, damage);
        case FourCc("mp4s"): ReadChildren(bytes, entry); break;
        default: break;
    }
    return Status::Ok;
}

}  // namespace qre::mp4
