/*
 * Guesses the kind of a stream by peeking at its start through a `Probe`, which leaves the reader
 * where it stood. `DetectSystemStreamType` goes from firm evidence to weak: file and packet
 * signatures first, then the first four bytes as one big-endian word, then a run of audio frames,
 * and last a scan over the first offsets. Each stage answers `Unknown` to hand over to the next,
 * so the order of the tests decides between kinds whose bytes overlap.
 */
#include "core/containers/mpeg2/parsers/stream_detection.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "bitstream/byte_order.h"
#include "core/containers/mpeg2/frames/video_frame_constructors.h"
#include "core/containers/mpeg2/parsers/mpeg2_track_info.h"
#include "core/containers/mpeg2/systems_syntax.h"
#include "core/syntax/aac/adts.h"
#include "core/syntax/ac3/frame_header.h"
#include "core/syntax/mpeg2video/headers.h"
#include "core/syntax/mpegaudio/frame_header.h"

namespace qre {

using namespace mpeg2systems;

namespace {

using Bytes = std::span<const uint8_t>;

/// How far leading zeros and an ID3 tag may reach.
constexpr size_t kMaxLookAhead = size_t{16} << 20;
constexpr size_t kMpeg4ProbeSize = 32768;
// Counts the offsets tried, not the bytes read: the sync byte tests at the last offset still look
// two packets further on.
constexpr size_t kScanRange = 3072;
constexpr size_t kStampedPacketSize = kArrivalStampSize + kTsPacketSize;
constexpr uint32_t kMpeg4SequenceStart = 0x000001B0;

/// Random access to the start of the source.
class Probe {
public:
    // The reader must stand at the start of the source, as offsets count from its current
    // position.
    explicit Probe(BufferedReader& reader) : reader_(reader) {}

    /// `size` bytes from `offset`, or what there is of them.
    Bytes At(size_t offset, size_t size) {
        // Peeks from offset 0 each time and cuts the front off. An offset past the end or past the
        // look-ahead limit gives an empty span, which callers take as the end of the source.
        const Bytes bytes = reader_.Peek(std::min(offset + size, kMaxLookAhead));
        return bytes.subspan(std::min(offset, bytes.size()));
    }

    // Empty when fewer than four bytes are left; an empty word compares unequal to any value, so
    // callers may compare it directly.
    std::optional<uint32_t> Word(size_t offset) {
        const Bytes bytes = At(offset, sizeof(uint32_t));
        if (bytes.size() < sizeof(uint32_t)) return std::nullopt;
        return LoadBigEndian<uint32_t>(bytes.data());
    }

    /// Whether `count` sync bytes stand `distance` apart from `offset` on.
    bool HasSyncBytes(size_t offset, size_t distance, size_t count) {
        // A missing byte fails the test, so a source that ends before the last of the `count`
        // positions does not match.
        for (size_t i = 0; i < count; ++i) {
            const Bytes byte = At(offset + i * distance, 1);
            if (byte.empty() || byte[0] != kSyncByte) return false;
        }
        return true;
    }

    // Stops at the first other byte, at the end of the source or at the look-ahead limit, so it
    // ends even on a source of nothing but zeros.
    size_t LeadingZeros() {
        size_t count = 0;
        for (Bytes byte = At(0, 1); !byte.empty() && byte[0] == 0; byte = At(count, 1)) ++count;
        return count;
    }

private:
    BufferedReader& reader_;
};

// The upper three bytes must be 00 00 01; the lowest is the code itself, so 0x000001B3 is a start
// code with the code 0xB3.
bool IsStartCode(uint32_t word) {
    return word >> 8 == 1;
}

bool BeginsProgramStream(uint32_t word) {
    const uint32_t code = word & 0xFF;
    return IsStartCode(word) && (code == kPackStartCode || (code >= kProgramStreamMap && code <= kPrivateStream2));
}

// The low five bits of an H.264 NAL unit header are its type, and 7 is a sequence parameter set:
// 0x67 & 31 = 7.
bool EndsInSpsHeader(uint32_t word) {
    return (word & 31) == 7;
}

// The proof is the picture width that the frame constructor writes into the temporary track when
// it finds a usable header; whether a whole frame came out does not matter.
bool ProbeMpeg4Video(Probe& probe) {
    Mpeg2TrackInfo track(TrackType::Mpeg4Video, 0);
    Mpeg4FrameConstructor constructor(track);
    if (constructor.PutInput(probe.At(0, kMpeg4ProbeSize), {}) != Status::Ok) return false;

    constructor.NextFrame();
    return track.video->width > 0;
}

std::optional<size_t> MpegAudioFrameSize(Bytes bytes) {
    const auto header = mpegaudio::ParseFrameHeader(bytes);
    return header ? std::optional<size_t>(header->FrameBytes()) : std::nullopt;
}

std::optional<size_t> AdtsFrameSize(Bytes bytes) {
    const auto header = aac::ParseAdtsHeader(bytes);
    // The layer bits are 0 in ADTS and nonzero in MPEG audio, which keeps the two similar sync
    // patterns apart.
    return header && header->fixed.layer == 0 ? std::optional<size_t>(header->variable.frameLength) : std::nullopt;
}

/// Whether three frames follow the leading zeros and an ID3v2 tag.
bool ProbeAudio(Probe& probe, std::optional<size_t> (*frameSize)(Bytes)) {
    constexpr size_t kId3HeaderSize = 10;
    constexpr int kFrames = 3;
    size_t offset = probe.LeadingZeros();
    const Bytes tag = probe.At(offset, kId3HeaderSize);
    if (tag.size() == kId3HeaderSize && std::ranges::equal(tag.first(3), std::string_view("ID3"))) {
        size_t size = 0;
        // The tag size has seven bits in each byte: 00 00 02 01 gives 2 * 128 + 1 = 257, so the
        // audio begins 267 bytes after the tag does.
        for (const uint8_t byte : tag.last(4)) size = size << 7 | (byte & 0x7F);
        offset += kId3HeaderSize + size;
    }
    // Each header must stand exactly where the frame before it ends, which chance sync patterns
    // seldom manage. The third frame needs no more than its header.
    for (int frame = 0; frame < kFrames; ++frame) {
        const auto size = frameSize(probe.At(offset, aac::kAdtsHeaderSize));
        if (!size) return false;
        offset += *size;
    }
    return true;
}

// Stream ids are tested before the parameter set, since ids such as 0xE7 also end in the five bits
// of 7. The costly MPEG-4 probe comes last.
SystemStreamType TypeOfStartCode(uint32_t word, Probe& probe) {
    const uint32_t code = word & 0xFF;
    if (BeginsProgramStream(word)) return SystemStreamType::Mpeg2Program;
    if (kAudioStreamIds.Contains(code) || kVideoStreamIds.Contains(code)) return SystemStreamType::Mpeg2Pes;
    if (code == mpeg2::kSequenceHeaderCode) return SystemStreamType::Mpeg2Video;
    if (EndsInSpsHeader(word)) return SystemStreamType::H264;
    return ProbeMpeg4Video(probe) ? SystemStreamType::Mpeg4Video : SystemStreamType::Unknown;
}

SystemStreamType TypeOfOtherWord(uint32_t word) {
    // The top 22 bits of 0x00008000 make 0x20, and the top 20 bits of 0x00010000 make 0x10, so the
    // two pictures cannot be confused.
    constexpr uint32_t kH263PictureStart = 0x20;  // 22 bits.
    constexpr uint32_t kH261PictureStart = 0x10;  // 20 bits.
    if (word >> 10 == kH263PictureStart) return SystemStreamType::H263;
    if (word >> 12 == kH261PictureStart) return SystemStreamType::H261;
    if (word >> 16 == ac3::kSyncWord) return SystemStreamType::MpegAudio;
    return word == 1 || EndsInSpsHeader(word) ? SystemStreamType::H264 : SystemStreamType::Unknown;
}

bool IsTransport(SystemStreamType type) {
    return type == SystemStreamType::Mpeg2Transport || type == SystemStreamType::Mpeg2TransportTts ||
           type == SystemStreamType::Mpeg2TransportTts0;
}

/// Three packets of either size, wherever they begin within the scanned range.
SystemStreamType ScanForTransportPackets(Probe& probe) {
    for (size_t offset = 0; offset < kScanRange; ++offset) {
        if (probe.At(offset, 1).empty()) break;
        if (probe.HasSyncBytes(offset, kTsPacketSize, 3)) return SystemStreamType::Mpeg2Transport;
        if (probe.HasSyncBytes(offset, kStampedPacketSize, 3)) return SystemStreamType::Mpeg2TransportTts;
    }
    return SystemStreamType::Unknown;
}

/// For streams that do not begin at a header.
SystemStreamType Scan(Probe& probe) {
    // Goes byte by byte and takes the first offset at which anything matches, so an earlier weak
    // match wins over a later strong one.
    for (size_t offset = 0; offset < kScanRange; ++offset) {
        const auto word = probe.Word(offset);
        if (!word) break;
        if (BeginsProgramStream(*word)) return SystemStreamType::Mpeg2Program;
        if (IsStartCode(*word) && EndsInSpsHeader(*word)) return SystemStreamType::H264;
        if (*word == kMpeg4SequenceStart) return SystemStreamType::Mpeg4Video;
        if (probe.HasSyncBytes(offset, kTsPacketSize, 3)) return SystemStreamType::Mpeg2Transport;
        if (probe.HasSyncBytes(offset, kStampedPacketSize, 3)) return SystemStreamType::Mpeg2TransportTts;
    }
    return SystemStreamType::Unknown;
}

}  // namespace

SystemStreamType DetectSystemStreamType(BufferedReader& reader, SystemStreamType expected) {
    Probe probe(reader);
    auto word = probe.Word(0);
    if (word == FourCc("RIFF")) return probe.Word(8) == FourCc("AVI ") ? SystemStreamType::Avi : SystemStreamType::Wave;
    // Comes before the plain packets, whose test asks for a single byte: an arrival stamp may
    // itself begin with the value of a sync byte.
    if (probe.HasSyncBytes(kArrivalStampSize, kStampedPacketSize, 2)) return SystemStreamType::Mpeg2TransportTts;
    if (probe.HasSyncBytes(0, kTsPacketSize, 1)) return SystemStreamType::Mpeg2Transport;
    if (IsTransport(expected)) {
        if (const SystemStreamType found = ScanForTransportPackets(probe); found != SystemStreamType::Unknown) {
            return found;
        }
    }

    // The last two leading zeros belong to a start code.
    if (word == 0u) word = probe.Word(probe.LeadingZeros() - 2);
    // With 00 00 00 00 01 B3 there are four zeros, so the word is read at offset 2 as 00 00 01 B3.
    // A source of nothing but zeros has two bytes left there and ends here.
    if (!word) return SystemStreamType::Unknown;

    const SystemStreamType type = IsStartCode(*word) ? TypeOfStartCode(*word, probe) : TypeOfOtherWord(*word);
    if (type != SystemStreamType::Unknown) return type;
    if (ProbeAudio(probe, MpegAudioFrameSize) || ProbeAudio(probe, AdtsFrameSize)) return SystemStreamType::MpegAudio;
    return Scan(probe);
}

}  // namespace qre
