/*
 * Unpacks the four header bytes of an MPEG audio frame and derives what they code only indirectly:
 * the rates, the frame's length and where layer III main data begin. ParseFrameHeader comes first,
 * since the other functions index tables with its fields unchecked and rely on it having refused
 * the reserved values. FrameBytes gives 0 for the free format, whose length MeasureFreeFormatFrame
 * finds by searching for the next matching header.
 */
#include "core/syntax/mpegaudio/frame_header.h"

#include <algorithm>
#include <array>

#include "bitstream/bit_reader.h"

namespace qre::mpegaudio {
namespace {

// kbit/s by bitrate_index: layers I to III of MPEG-1, then of the lower sampling rates.
constexpr uint16_t kBitRates[6][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
constexpr std::array<uint32_t, 3> kMpeg1SampleRates = {44100, 48000, 32000};

constexpr uint32_t kSyncMask = 0xFFE00000;
constexpr uint32_t kStreamMask = 0xFFFE0C00;  // sync word, version, layer and sampling_frequency
constexpr uint32_t kReservedVersion = 1;
constexpr uint32_t kForbiddenBitRateIndex = 15;

}  // namespace

uint32_t FrameHeader::BitRate() const {
    // The lower rates start three rows down: layer III with index 9 is row 2 and 128000 bit/s in
    // MPEG-1, row 5 and 80000 in MPEG-2.
    return 1000U * kBitRates[(LowSamplingRate() ? 3 : 0) + layer - 1][bitRateIndex];
}

uint32_t FrameHeader::SampleRate() const {
    const int halvings = version == Version::Mpeg25 ? 2 : (LowSamplingRate() ? 1 : 0);
    // The shift loses nothing for these three rates: 44100 becomes 22050 in MPEG-2 and 11025 in
    // MPEG-2.5.
    return kMpeg1SampleRates[sampleRateIndex] >> halvings;
}

uint32_t FrameHeader::SamplesPerFrame() const {
    if (layer == 1) return 384;
    return layer == 3 && LowSamplingRate() ? 576 : 1152;
}

uint32_t FrameHeader::FrameBytes() const {
    if (bitRateIndex == 0) return 0;
    const uint32_t slotBytes = layer == 1 ? 4 : 1;
    // The division drops a fraction of a slot, and padding adds a whole one. Layer III at 128000
    // bit/s and 44100 Hz: 144 * 128000 / 44100 gives 417 bytes, or 418 with padding.
    const uint32_t slots = SamplesPerFrame() / 8 / slotBytes * BitRate() / SampleRate();
    return (slots + (padding ? 1 : 0)) * slotBytes;
}

bool FrameHeader::SameStreamAs(const FrameHeader& other) const {
    return ((word ^ other.word) & kStreamMask) == 0;
}

std::optional<MainDataPlace> ParseMainDataPlace(std::span<const uint8_t> frame, const FrameHeader& header) {
    if (header.layer != 3) return std::nullopt;
    // 2.4.1.7: the side information takes 17 or 32 bytes, of one channel or two; at the lower rates of ISO/IEC
    // 13818-3, 9 or 17, with a main_data_begin of 8 bits in place of 9.
    const bool mono = header.Channels() == 1;
    const size_t sideBytes = header.LowSamplingRate() ? (mono ? 9 : 17) : (mono ? 17 : 32);
    const size_t start = kHeaderBytes + (header.hasCrc ? kCrcBytes : 0);
    const size_t frameBytes = header.FrameBytes();
    // The first test also turns away the free format, whose length is 0, and keeps the subtraction
    // in the result from wrapping.
    if (frameBytes < start + sideBytes || frame.size() < start + 2) return std::nullopt;
    const uint32_t leading = static_cast<uint32_t>(frame[start]) << 8 | frame[start + 1];
    // The bytes 0x12 0x80 give 0x1280 >> 7 = 37 as nine bits, or 0x12 = 18 as eight.
    const uint32_t begin = header.LowSamplingRate() ? leading >> 8 : leading >> 7;
    return MainDataPlace{begin, static_cast<uint32_t>(frameBytes - start - sideBytes)};
}

std::optional<size_t> MeasureFreeFormatFrame(std::span<const uint8_t> data, const FrameHeader& header) {
    // Leaves out the protection, padding and private bits, so a header that differs only in these
    // still matches.
    constexpr uint32_t kSameFreeFormatMask = 0xFFFEFC;  // Of the first three bytes.
    constexpr size_t kComparedBytes = 3;
    const size_t searched = std::min(data.size(), kLongestFreeFormatFrame);
    // Starting behind the header and its CRC keeps the frame from matching itself; the bound keeps
    // all three compared bytes inside the search.
    for (size_t size = kHeaderBytes + (header.hasCrc ? kCrcBytes : 0); size + kComparedBytes <= searched; ++size) {
        const uint32_t next = data[size] << 16 | data[size + 1] << 8 | data[size + 2];
        if (((next ^ header.word >> 8) & kSameFreeFormatMask) == 0) return size;
    }
    return std::nullopt;
}

std::optional<FrameHeader> ParseFrameHeader(std::span<const uint8_t> data) {
    if (data.size() < kHeaderBytes) return std::nullopt;
    BitReader bits(data.first(kHeaderBytes));
    FrameHeader header;
    header.word = bits.Peek(32);
    if ((header.word & kSyncMask) != kSyncMask) return std::nullopt;
    bits.Skip(11);

    const uint32_t version = bits.Read(2);
    if (version == kReservedVersion) return std::nullopt;
    header.version = static_cast<Version>(version);
    header.layer = 4 - bits.Read(2);
    if (header.layer == 4) return std::nullopt;
    // The protection bit is 0 when a CRC follows.
    header.hasCrc = !bits.ReadFlag();
    header.bitRateIndex = bits.Read(4);
    if (header.bitRateIndex == kForbiddenBitRateIndex) return std::nullopt;
    header.sampleRateIndex = bits.Read(2);
    if (header.sampleRateIndex >= kMpeg1SampleRates.size()) return std::nullopt;
    header.padding = bits.ReadFlag();
    header.privateBit = bits.ReadFlag();
    header.mode = static_cast<ChannelMode>(bits.Read(2));
    header.modeExtension = bits.Read(2);
    header.copyright = bits.ReadFlag();
    header.original = bits.ReadFlag();
    header.emphasis = bits.Read(2);
    return header;
}

// Does not ask for the frame's length, so unlike ParseMainDataPlace it answers for the free format
// too.
std::optional<uint32_t> MainDataBegin(std::span<const uint8_t> frame, const FrameHeader& header) {
    const size_t sideInformation = kHeaderBytes + (header.hasCrc ? kCrcBytes : 0);
    if (header.layer != 3 || frame.size() < sideInformation + 2) return std::nullopt;
    // Nine bits at the full sampling rates, eight at the low ones.
    const uint32_t bits = uint32_t{frame[sideInformation]} << 8 | frame[sideInformation + 1];
    return header.LowSamplingRate() ? bits >> 8 : bits >> 7;
}

AudioStreamType StreamTypeOf(const FrameHeader& header) {
    constexpr AudioStreamType kFormats[2][3] = {
        {AudioStreamType::Mpeg1Layer1, AudioStreamType::Mpeg1Layer2, AudioStreamType::Mpeg1Layer3},
        {AudioStreamType::Mpeg2Layer1, AudioStreamType::Mpeg2Layer2, AudioStreamType::Mpeg2Layer3},
    };
    // MPEG-2.5 shares the codes of MPEG-2.
    return kFormats[header.LowSamplingRate() ? 1 : 0][header.layer - 1];
}

}  // namespace qre::mpegaudio
