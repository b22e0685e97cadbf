#include "core/mpegaudio/decoder/frame_search.h"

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

std::optional<size_t> MeasureListedRate(std::span<const uint8_t> data, const FrameHeader& header, bool confirm) {
    const size_t size = header.FrameBytes();
    if (!confirm) return size;
    if (data.size() < size + kConfirmingBytes) return data.size() + 1;
    if (ContinuesAt(data, size, header, kSameFormatMask)) return size;
    return std::nullopt;
}

}  // namespace

FoundFrame FindFrame(std::span<const uint8_t> data, const std::optional<FrameHeader>& previous, bool strictSync) {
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
        const auto size = freeFormat ? MeasureFreeFormat(rest, *header) : MeasureListedRate(rest, *header, confirm);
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
