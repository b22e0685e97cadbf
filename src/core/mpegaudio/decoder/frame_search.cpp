#include "core/mpegaudio/decoder/frame_search.h"

#include "bitstream/bit_reader.h"
#include "bitstream/byte_order.h"
#include "core/mpegaudio/layer3.h"
#include "core/mpegaudio/subband_coding.h"

namespace qre::mpegaudio {
namespace {

using Outcome = FoundFrame::Outcome;

constexpr uint32_t kReservedEmphasis = 2;
constexpr size_t kConfirmingBytes = 3;
constexpr uint32_t kSameFormatMask = 0xFFFE0C;
constexpr size_t kFreeFormatPatience = 1800;

bool ContinuesAt(std::span<const uint8_t> data, size_t offset, const FrameHeader& header, uint32_t mask) {
    const uint32_t next = data[offset] << 16 | data[offset + 1] << 8 | data[offset + 2];
    return ((next ^ header.word >> 8) & mask) == 0;
}

// Layer II protects a part that only decoding can measure.
bool PassesEarlyCrc(std::span<const uint8_t> frame, const FrameHeader& header) {
    if (header.layer == 2) return true;
    if (header.layer == 3) return CrcMatches(frame, header, 8 * SideInfoBytes(header));
    const int secondFields = header.Channels() == 2 ? StereoBound(header, SelectAllocationTable(header)) : 0;
    return CrcMatches(frame, header, uint64_t{4} * (kSubbands + secondFields));
}

// The two measurements give nothing for a false header, and a size beyond `data` when they need more of it.
std::optional<size_t> MeasureFreeFormat(std::span<const uint8_t> data, const FrameHeader& header) {
    if (const auto size = MeasureFreeFormatFrame(data, header)) return size;
    if (data.size() <= kHeaderBytes + kFreeFormatPatience) return data.size() + 1;
    return std::nullopt;
}

// Where the stream ends: the data end within the bytes of a next header after a frame of `size`.
bool EndsWith(std::span<const uint8_t> data, size_t size, bool endsStream) {
    return endsStream && data.size() >= size && data.size() < size + kConfirmingBytes;
}

std::optional<size_t> MeasureListedRate(std::span<const uint8_t> data, const FrameHeader& header, bool confirm,
                                        bool endsStream) {
    const size_t size = header.FrameBytes();
    if (!confirm || EndsWith(data, size, endsStream)) return size;
    if (data.size() < size + kConfirmingBytes) return data.size() + 1;
    if (ContinuesAt(data, size, header, kSameFormatMask)) return size;
    return std::nullopt;
}

// ISO/IEC 11172-3, 2.4.1.7: a layer III frame's main data may begin in the frames before it (main_data_begin) and
// reach into those after it. Where it begins right after the frame's own side information, the frame may be packed:
// followed at once by the next frame, so that it holds its own main data alone, of the length that its part2_3_length
// fields give, and not the length that its bit rate gives. None for another frame, or where the data do not yet
// hold the side information.
std::optional<size_t> PackedLayer3Size(std::span<const uint8_t> data, const FrameHeader& header) {
    // Of each granule and channel: part2_3_length, and the rest of its side information.
    constexpr int kPart23Bits = 12;
    const int restOfGranule = header.LowSamplingRate() ? 63 - kPart23Bits : 59 - kPart23Bits;
    const size_t start = HeaderAndCrcBytes(header);
    if (header.layer != 3 || data.size() < start + SideInfoBytes(header)) return std::nullopt;
    BitReader bits(data.subspan(start, SideInfoBytes(header)));
    const uint32_t channels = header.Channels();
    const uint32_t mainDataBegin = bits.Read(header.LowSamplingRate() ? 8 : 9);
    if (mainDataBegin != 0) return std::nullopt;
    bits.Skip(header.LowSamplingRate() ? channels : (channels == 1 ? 5 : 3) + 4 * channels);  // private bits, scfsi
    uint64_t mainDataBits = 0;
    for (int granule = 0; granule < GranuleCount(header) * static_cast<int>(channels); ++granule) {
        mainDataBits += bits.Read(kPart23Bits);
        bits.Skip(restOfGranule);
    }
    return start + SideInfoBytes(header) + (mainDataBits + 7) / 8;
}

// A layer III frame is as long as its bit rate gives where the next header follows there, else as long as its main
// data where it is packed and the next header follows that. Where only the packed length is left to confirm, the data
// must reach past it; else the frame has the length that `listed` gives, as for any other layer.
std::optional<size_t> MeasureLayer3(std::span<const uint8_t> data, const FrameHeader& header,
                                    std::optional<size_t> listed, bool endsStream) {
    const std::optional<size_t> packed = PackedLayer3Size(data, header);
    const size_t size = header.FrameBytes();
    if (!packed || *packed == size) return listed;
    const auto follows = [&](size_t length) {
        if (EndsWith(data, length, endsStream)) return true;
        return data.size() >= length + kConfirmingBytes && ContinuesAt(data, length, header, kSameFormatMask);
    };
    if (follows(size)) return listed;
    if (follows(*packed)) return packed;
    if (data.size() < *packed + kConfirmingBytes && data.size() >= size + kConfirmingBytes) return data.size() + 1;
    return listed;
}

}  // namespace

FoundFrame FindFrame(std::span<const uint8_t> data, const std::optional<FrameHeader>& previous, bool strictSync,
                     bool endsStream) {
    size_t offset = 0;
    for (; offset + kHeaderBytes <= data.size(); ++offset) {
        const auto rest = data.subspan(offset);
        const auto header = ParseFrameHeader(rest);
        if (!header || header->emphasis == kReservedEmphasis) continue;
        // A stream of another version, layer or rate, as where two files are joined, starts with a frame of a listed
        // bit rate that the next header confirms; anything less is junk among the frames of this one.
        const bool otherStream = previous && !header->SameStreamAs(*previous);
        if (otherStream && header->bitRateIndex == 0) continue;

        const bool freeFormat = header->bitRateIndex == 0;
        if (freeFormat && previous && previous->bitRateIndex != 0) {
            if (!PassesEarlyCrc(rest, *header)) continue;
            return {Outcome::BitRateChange, offset};
        }
        const bool confirm = strictSync || !previous || otherStream;
        const auto size = freeFormat ? MeasureFreeFormat(rest, *header)
                                     : MeasureLayer3(rest, *header,
                                                     MeasureListedRate(rest, *header, confirm, endsStream), endsStream);
        if (!size) continue;
        if (*size > rest.size()) return {Outcome::Incomplete, offset};
        if (PassesEarlyCrc(rest.first(*size), *header)) return {Outcome::Complete, offset, *size, *header};
    }
    return {Outcome::NoSync, offset};
}

bool CrcMatches(std::span<const uint8_t> frame, const FrameHeader& header, uint64_t protectedBits) {
    if (!header.hasCrc) return true;
    return frame.size() >= HeaderAndCrcBytes(header) &&
           LoadBigEndian<uint16_t>(&frame[kHeaderBytes]) == FrameCrc(frame, protectedBits);
}

}  // namespace qre::mpegaudio
