#include "formats/ogg/ogg_headers.h"

#include <algorithm>
#include <string>

#include "bitstream/bit_reader.h"
#include "codecs/rational.h"
#include "foundation/streams/file_stream.h"

namespace dazud::codecs {
namespace {

using namespace std::string_view_literals;
using Bytes = std::span<const uint8_t>;

// The most logical streams that are read, as MP4 and WebM read their tracks; a file that begins more is refused.
constexpr size_t kMaxStreams = 1024;
constexpr uint32_t kTheoraHeaderCount = 3;

bool startsWith(Bytes packet, std::string_view magic) {
    return std::string_view(reinterpret_cast<const char*>(packet.data()), packet.size()).starts_with(magic);
}

// Theora 6.2: the identification header. Null if it is cut short or holds a reserved value.
RefPtr<VideoStreamInfo> describeTheora(Bytes packet) {
    constexpr ColorFormat kFormats[] = {ColorFormat::YUV420, ColorFormat::Unknown, ColorFormat::YUV422,
                                        ColorFormat::YUV444};
    const auto field = [&](int byte, int bits) {
        qre::BitReader reader(packet);
        reader.Skip(8 * byte);
        return int64_t{reader.Read(bits)};
    };
    const ColorFormat format = kFormats[field(41, 5) & 3];
    if (packet.size() < 42 || format == ColorFormat::Unknown) return nullptr;

    auto video = createVideoStreamInfo();
    video->setStreamType(StreamType::Theora);
    video->setStreamSubType(StreamSubType::None);
    video->setBitrate(static_cast<int32_t>(field(37, 24)));
    video->setColorFormat(format);
    video->setFrameWidth(static_cast<int32_t>(16 * field(10, 16)));
    video->setFrameHeight(static_cast<int32_t>(16 * field(12, 16)));
    video->setScanType(ScanType::Progressive);
    if (field(26, 32) != 0)
        video->setFrameRate(static_cast<double>(field(22, 32)) / static_cast<double>(field(26, 32)));

    const int64_t across = std::max<int64_t>(field(30, 24), 1) * video->frameWidth();
    const int64_t down = std::max<int64_t>(field(33, 24), 1) * video->frameHeight();
    const Rational ratio = std::max(across, down) > INT32_MAX
                               ? reduceRational(across, down, INT32_MAX)
                               : Rational{static_cast<int32_t>(across), static_cast<int32_t>(down)};
    video->setDisplayRatioWidth(ratio.num);
    video->setDisplayRatioHeight(ratio.den);
    return video;
}

// The sound of a codec that is not read, by what its first header says (RFC 7845 5.1, Ogg FLAC mapping, Speex 5.2).
struct UnreadSound {
    std::string_view magic;
    const char* name;
    uint32_t headers;     // With the first.
    size_t channelsByte;  // Where a one-byte count of channels lies, or 0.
};
constexpr UnreadSound kUnreadSounds[] = {
    {"OpusHead"sv, "Opus", 2, 9},
    {"\x7F"
     "FLAC"sv,
     "FLAC", 0, 0},
    {"Speex   "sv, "Speex", 2, 0},
};

void describeUnreadSound(const UnreadSound& sound, Bytes packet, OggStreamRecord& record) {
    auto audio = createAudioStreamInfo();
    if (sound.channelsByte != 0 && packet.size() > sound.channelsByte) audio->setChannels(packet[sound.channelsByte]);
    audio->setUnreadFormat(sound.name);
    record.description = audio;
    record.headersExpected = sound.headers;
    // The Ogg FLAC mapping counts the header packets that follow its first.
    constexpr size_t kFlacCountByte = 7;
    if (sound.headers == 0 && packet.size() >= kFlacCountByte + 2) {
        record.headersExpected = 1U + qre::LoadBigEndian<uint16_t>(&packet[kFlacCountByte]);
    }
}

OggStreamRecord* findRecord(const OggStreamRecords& records, int serial) {
    const auto found = std::ranges::find(records, serial, [](const auto& record) { return record->framing.serial(); });
    return found == records.end() ? nullptr : found->get();
}

void identify(OggStreamRecord& record, Bytes packet) {
    record.isSkeleton = startsWith(packet, "fishead\0"sv);
    if (isVorbisHeader(packet, 0)) {
        record.vorbis = std::make_unique<VorbisHeaders>();
        record.headersExpected = kVorbisHeaderCount;
    } else if (const auto video = startsWith(packet, "\x80theora") ? describeTheora(packet) : nullptr) {
        // Described, but not decoded.
        video->setUnreadFormat("Theora");
        record.description = video;
        record.headersExpected = kTheoraHeaderCount;
    } else {
        for (const UnreadSound& sound : kUnreadSounds) {
            if (startsWith(packet, sound.magic)) describeUnreadSound(sound, packet, record);
        }
    }
}

// A Skeleton "fisbone" packet says how many headers another stream has.
bool readSkeletonPacket(const OggStreamRecords& records, Bytes packet) {
    if (!startsWith(packet, "fisbone\0"sv)) return true;
    OggStreamRecord* described =
        packet.size() >= 20 ? findRecord(records, qre::LoadLittleEndian<int32_t>(&packet[12])) : nullptr;
    if (described && !described->vorbis) described->headersExpected = qre::LoadLittleEndian<uint32_t>(&packet[16]);
    return described != nullptr;
}

bool readHeader(OggStreamRecord& record, Bytes packet) {
    if (record.headersSeen++ == 0) identify(record, packet);
    if (record.vorbis) {
        const std::optional<Bytes> read = record.vorbis->addLeniently(packet);
        if (!read) return false;
        record.vorbisPackets.emplace_back(read->begin(), read->end());
        record.description = record.vorbis->describe();
    }
    return record.description->setID(record.framing.serial());
}

// Why a header packet that `readHeader` or `readSkeletonPacket` took was refused.
std::string refusedHeader(const OggStreamRecord& record) {
    const std::string stream =
        "the stream of serial number " + std::to_string(static_cast<uint32_t>(record.framing.serial()));
    if (record.isSkeleton) return "A Skeleton \"fisbone\" packet names no stream before it.";
    return "Header packet " + std::to_string(record.headersSeen) + " of " + stream +
           " is no Vorbis header that libvorbis reads.";
}

// Whether `page` begins a logical stream: by its flag, or, where that is damaged, by the first header that it holds.
bool beginsStream(const ogg_page& page) {
    if (ogg_page_bos(&page)) return true;
    const Bytes body(page.body, static_cast<size_t>(page.body_len));
    if (ogg_page_continued(&page)) return false;
    return isVorbisHeader(body, 0) || startsWith(body, "\x80theora") || startsWith(body, "fishead\0"sv) ||
           std::ranges::any_of(kUnreadSounds, [&](const UnreadSound& sound) { return startsWith(body, sound.magic); });
}

// Of a file that begins `count` logical streams, more than are read.
ErrorInfo refusedStreamCount(size_t count) {
    return {CodecError::Unsupported, "The Ogg file begins " + std::to_string(count) +
                                         " logical streams, more than the " + std::to_string(kMaxStreams) +
                                         " that are read."};
}

// Only Vorbis streams are read, and only their headers are waited for: another stream is described by its first.
bool expectsHeaders(const OggStreamRecords& records) {
    return std::ranges::any_of(
        records, [](const auto& record) { return record->vorbis && record->headersSeen < record->headersExpected; });
}

}  // namespace

ErrorInfo readOggHeaders(Stream& input, OggStreamRecords& records) {
    OggPageReader pages(input);
    ogg_page page{};
    CodecError outcome;
    bool dataSeen = false;
    size_t streamsBegun = 0;  // Those beyond `kMaxStreams` too, which are only counted.
    while ((outcome = pages.read(page)) == CodecError::None) {
        OggStreamRecord* record = findRecord(records, ogg_page_serialno(&page));
        // RFC 3533, 4: the first pages of a link's streams come before any other page, each with its
        // beginning-of-stream flag. A page that comes before any data and holds a stream's first header begins it even
        // where that flag is damaged, as ffmpeg reads it; a flagged page after data begins the next link.
        if (!record && dataSeen && ogg_page_bos(&page)) break;
        if (!record && !dataSeen && beginsStream(page) && ++streamsBegun <= kMaxStreams) {
            record = records.emplace_back(std::make_unique<OggStreamRecord>(ogg_page_serialno(&page))).get();
        }
        if (!record) continue;
        if (ogg_stream_pagein(record->framing.state(), &page) != 0) return CodecError::Failed;

        while (const std::optional<ogg_packet> packet = record->framing.nextPacket()) {
            const Bytes bytes(packet->packet, packet->bytes);
            // A data packet while a Vorbis stream still awaits its headers is passed over: it is a stream's that is
            // not read, or one whose lacing is damaged, and each Vorbis stream reads its own packets again.
            if (!record->isSkeleton && record->headersSeen >= std::max(record->headersExpected, 1u)) {
                dataSeen = true;
                if (!expectsHeaders(records))
                    return streamsBegun > kMaxStreams ? refusedStreamCount(streamsBegun) : ErrorInfo{};
                continue;
            }
            if (record->isSkeleton ? !readSkeletonPacket(records, bytes) : !readHeader(*record, bytes))
                return {CodecError::Unsupported, refusedHeader(*record)};
        }
    }
    if (outcome == CodecError::StreamRead) return errorFromStream(outcome, &input);
    if (outcome != CodecError::EndOfStream && outcome != CodecError::None) return CodecError::Unsupported;
    if (streamsBegun > kMaxStreams) return refusedStreamCount(streamsBegun);
    if (records.empty()) {
        return {CodecError::Unsupported,
                u"No Ogg page that begins a stream is found: no page starts with \"OggS\" "
                u"and has a CRC that matches its bytes and version 0 (RFC 3533, 6)."};
    }
    const auto unfinished = std::ranges::find_if(
        records, [](const auto& record) { return record->vorbis && record->headersSeen < record->headersExpected; });
    if (unfinished == records.end()) return {};
    return {CodecError::Unsupported, "The stream of serial number " +
                                         std::to_string(static_cast<uint32_t>((*unfinished)->framing.serial())) +
                                         " ends after " + std::to_string((*unfinished)->headersSeen) + " of its " +
                                         std::to_string((*unfinished)->headersExpected) + " header packets."};
}

}  // namespace dazud::codecs
