#include "core/containers/mpeg2/parsers/pes_header.h"

#include <algorithm>

#include "bitstream/bit_reader.h"
#include "bitstream/byte_order.h"
#include "core/containers/mpeg2/systems_syntax.h"

namespace qre::mpeg2systems {
namespace {

using Bytes = std::span<const uint8_t>;

// PTS_DTS_flags, and the prefix of an MPEG-1 time stamp.
constexpr int kPresentationTimeOnly = 0b10;
constexpr int kBothTimes = 0b11;

/// 33 bits in three pieces, each followed by a marker bit.
uint64_t ReadMarkedClock(BitReader& bits) {
    uint64_t clock = 0;
    for (const int width : {3, 15, 15}) {
        clock = clock << width | bits.Read(width);
        bits.Skip(1);
    }
    return clock;
}

double SystemClockSeconds(uint64_t base, uint32_t extension) {
    return static_cast<double>(base * kClockExtensionRange + extension) / kSystemClockRate;
}

size_t TimesSize(int flags) {
    if (flags == kBothTimes) return 2 * kTimeStampSize;
    return flags == kPresentationTimeOnly ? kTimeStampSize : 0;
}

// 2.4.3.7: a time stamp's 33 bits in three parts behind a prefix of 4 bits, each part followed by a marker bit.
constexpr uint8_t kPtsPrefix = 0b0010;
constexpr uint8_t kPtsBeforeDtsPrefix = 0b0011;
constexpr uint8_t kDtsPrefix = 0b0001;

bool IsTimeStampField(Bytes field, uint8_t prefix) {
    return field.size() >= kTimeStampSize && field[0] >> 4 == prefix && (field[0] & field[2] & field[4] & 1) != 0;
}

FrameTimes ReadTimes(int flags, Bytes fields) {
    FrameTimes times;
    if (TimesSize(flags) > 0) times.start = ReadTimeStamp90kHz(fields);
    if (flags == kBothTimes) times.end = ReadTimeStamp90kHz(fields.subspan(kTimeStampSize));
    return times;
}

}  // namespace

bool HasStartCode(Bytes bytes) {
    return bytes.size() >= sizeof(uint32_t) && LoadBigEndian<uint32_t>(bytes.data()) >> 8 == 1;
}

bool IsPesStreamId(uint8_t streamId) {
    return streamId == kPrivateStream1 || kAudioStreamIds.Contains(streamId) || kVideoStreamIds.Contains(streamId) ||
           kOtherPesStreamIds.Contains(streamId);
}

namespace {

std::optional<PesHeader> ParseHeader(Bytes packet) {
    constexpr size_t kFixedSize = kUnitHeaderSize + kPesFlagsSize;
    const size_t length = LoadBigEndian<uint16_t>(&packet[4]);
    const int flags = packet[7] >> 6;
    const size_t size = kFixedSize + packet[8];
    if (size > packet.size() || (length != 0 && size > kUnitHeaderSize + length)) return std::nullopt;
    if (kFixedSize + TimesSize(flags) > size) return std::nullopt;
    return PesHeader{ReadTimes(flags, packet.subspan(kFixedSize)), size};
}

}  // namespace

std::optional<PesHeader> ParsePesHeader(Bytes packet) {
    constexpr size_t kFixedSize = kUnitHeaderSize + kPesFlagsSize;
    if (packet.size() < kFixedSize || !HasStartCode(packet) || !IsPesStreamId(packet[3])) return std::nullopt;
    return ParseHeader(packet);
}

namespace {

/// The time stamps that begin `fields`, found by their prefixes and markers, and the bytes that they take.
std::pair<FrameTimes, size_t> FindTimeStamps(Bytes fields) {
    FrameTimes times;
    if (!IsTimeStampField(fields, kPtsPrefix) && !IsTimeStampField(fields, kPtsBeforeDtsPrefix)) return {times, 0};
    times.start = ReadTimeStamp90kHz(fields);
    if (fields[0] >> 4 != kPtsBeforeDtsPrefix || !IsTimeStampField(fields.subspan(kTimeStampSize), kDtsPrefix)) {
        return {times, kTimeStampSize};
    }
    times.end = ReadTimeStamp90kHz(fields.subspan(kTimeStampSize));
    return {times, 2 * kTimeStampSize};
}

}  // namespace

// Table 2-22: the streams whose packets have no header of flags and times; the bits '10' that begin the flags show
// that a damaged stream_id has one all the same. A header whose PES_header_data_length does not hold the times that
// its flags announce, or reaches past the packet, has its flags or its length damaged: the times are found by their
// prefixes and markers, and the payload begins after them. Of flags that announce nothing (the fields behind them can
// then only be stuffing), a time stamp behind them shows the flags damaged. A PTS behind another prefix gives no time.
std::optional<PesHeader> ParseTransportPesHeader(Bytes packet) {
    constexpr size_t kFixedSize = kUnitHeaderSize + kPesFlagsSize;
    constexpr uint8_t kHeaderless[] = {
        kProgramStreamMap, kPaddingStream, kPrivateStream2, 0xF0, 0xF1, 0xF2, 0xF8, 0xFF};
    if (packet.size() < kFixedSize || !HasStartCode(packet)) return std::nullopt;
    const bool headerless = std::ranges::find(kHeaderless, packet[3]) != std::end(kHeaderless);
    if (headerless && packet[6] >> 6 != 0b10) return std::nullopt;

    const int flags = packet[7] >> 6;
    const size_t stated = kFixedSize + packet[8];
    const Bytes fields = packet.subspan(kFixedSize, std::min<size_t>(packet[8], packet.size() - kFixedSize));
    if (kFixedSize + TimesSize(flags) > stated || stated > packet.size()) {
        const auto [times, size] = FindTimeStamps(packet.subspan(kFixedSize));
        return PesHeader{times, std::max(kFixedSize + size, stated <= packet.size() ? stated : 0)};
    }
    if (packet[7] == 0) return PesHeader{FindTimeStamps(fields).first, stated};

    // A PTS whose prefix is lost is damaged; its markers are not judged, as some writers get them wrong.
    const uint8_t prefix = fields.empty() ? 0 : fields[0] >> 4;
    if (TimesSize(flags) > 0 && prefix != kPtsPrefix && prefix != kPtsBeforeDtsPrefix) return PesHeader{{}, stated};
    return PesHeader{ReadTimes(flags, fields), stated};
}

std::optional<PesHeader> ParseMpeg1PacketHeader(Bytes packet) {
    constexpr size_t kMaxStuffing = 16;
    constexpr size_t kBufferFieldsSize = 2;
    size_t offset = kUnitHeaderSize;
    while (offset < packet.size() && offset < kUnitHeaderSize + kMaxStuffing && packet[offset] & 0x80) ++offset;
    if (offset < packet.size() && packet[offset] >> 6 == 0b01) offset += kBufferFieldsSize;
    if (offset >= packet.size()) return std::nullopt;
    if (packet[offset] == kMpeg1NoTimeStamp) return PesHeader{{}, offset + 1};

    const int flags = packet[offset] >> 4;
    const size_t size = offset + TimesSize(flags);
    if (size == offset || size > packet.size()) return std::nullopt;
    return PesHeader{ReadTimes(flags, packet.subspan(offset)), size};
}

double ReadTimeStamp90kHz(Bytes bytes) {
    BitReader bits(bytes);
    bits.Skip(4);
    return static_cast<double>(ReadMarkedClock(bits)) / kTimeStampRate;
}

double ReadScr27MHz(Bytes bytes) {
    BitReader bits(bytes);
    bits.Skip(2);
    const uint64_t base = ReadMarkedClock(bits);
    return SystemClockSeconds(base, bits.Read(9));
}

double ReadPcr27MHz(Bytes bytes) {
    BitReader bits(bytes);
    const uint64_t base = bits.ReadLong(33);
    bits.Skip(6);
    return SystemClockSeconds(base, bits.Read(9));
}

void ReadDvdPcmHeader(Bytes header, Mpeg2TrackInfo& track, InputChunk& chunk) {
    BitReader bits(header);
    bits.Skip(8);  // number_of_frame_headers
    const size_t pointer = bits.Read(16);
    bits.Skip(8);  // Emphasis, muting and the frame number.
    const int sampleBits = 16 + 4 * static_cast<int>(bits.Read(2));
    const int sampleRate = kDvdPcmSampleRates[bits.Read(2)];
    bits.Skip(1);
    const int channels = static_cast<int>(bits.Read(3)) + 1;

    // The pointer leads to the start of a sample only where a frame is a whole number of them.
    if (sampleRate % kDvdPcmFramesPerSecond == 0 && pointer >= kDvdPcmPointerBase) {
        chunk.firstAudioFrame = pointer - kDvdPcmPointerBase;
    }
    // Samples of more than 16 bits are unpacked for mono and stereo only.
    if (track.storedBitsPerSample != 0 || sampleBits > 24 || (sampleBits > 16 && channels > 2)) return;

    track.storedBitsPerSample = sampleBits;
    AudioStreamInfo& audio = *track.audio;
    audio.channels = channels;
    audio.sampleFrequency = sampleRate;
    audio.bitsPerSample = sampleBits == 16 ? 16 : 24;
    audio.bitrate = channels * sampleRate * audio.bitsPerSample;
}

}  // namespace qre::mpeg2systems
