#include "core/syntax/mpegaudio/vbr_header.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "bitstream/byte_order.h"
#include "bitstream/crc.h"
#include "core/syntax/mpegaudio/frame_header.h"

namespace qre::mpegaudio {
namespace {

constexpr size_t kTagBytes = 4;
// The Fraunhofer encoder puts its record at a fixed place, whatever the side information's size.
constexpr size_t kVbriOffset = kHeaderBytes + 32;

// ISO/IEC 11172-3, 2.4.1.7, and ISO/IEC 13818-3, 2.4.1.7: the side information of one frame.
size_t SideInfoBytes(const FrameHeader& header) {
    const bool mono = header.mode == ChannelMode::SingleChannel;
    if (header.LowSamplingRate()) return mono ? 9 : 17;
    return mono ? 17 : 32;
}

bool TagAt(std::span<const uint8_t> frame, size_t offset, std::string_view tag) {
    if (frame.size() < offset + kTagBytes) return false;
    return std::ranges::equal(frame.subspan(offset, kTagBytes), tag, [](uint8_t a, char b) { return a == uint8_t(b); });
}

// The Xing header's fields after its tag, present as its flags say.
constexpr uint32_t kHasFrames = 1;
constexpr uint32_t kHasBytes = 2;
constexpr uint32_t kHasToc = 4;
constexpr uint32_t kHasQuality = 8;
constexpr size_t kTocEntries = 100;

// The LAME extension behind the Xing fields, as LAME's "Mp3 Info Tag" (revision 1) lays it out: offsets from its
// start. Its CRC covers the frame's first 190 bytes, with the CRC itself counted as 0.
constexpr size_t kLameVersionBytes = 9;
constexpr size_t kLameDelayAndPadding = 21;
constexpr size_t kLameMusicLength = 28;
constexpr size_t kLameMusicCrc = 32;
constexpr size_t kLameTagCrc = 34;
constexpr size_t kLameBytes = 36;
constexpr size_t kLameCoveredBytes = 190;
constexpr uint32_t kMostPadding = 0xFFF;

// The Fraunhofer record: offsets from its tag.
constexpr size_t kVbriBytes = 10;
constexpr size_t kVbriFrames = 14;
constexpr size_t kVbriTocEntries = 18;

uint32_t Saturated(uint64_t value) {
    return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

void Put32(std::span<uint8_t> frame, size_t offset, uint32_t value) {
    if (offset + 4 <= frame.size()) StoreBigEndian(frame.data() + offset, value);
}

void Put16(std::span<uint8_t> frame, size_t offset, uint16_t value) {
    if (offset + 2 <= frame.size()) StoreBigEndian(frame.data() + offset, value);
}

bool IsLameExtension(std::span<const uint8_t> frame, size_t offset) {
    if (offset + kLameBytes > frame.size()) return false;
    return TagAt(frame, offset, "LAME") || TagAt(frame, offset, "Lavc") || TagAt(frame, offset, "Lavf");
}

void RewriteLameExtension(std::span<uint8_t> frame, size_t offset, uint32_t totalBytes, const VbrStreamSummary& summary,
                          uint32_t endPadding) {
    static_assert(kLameVersionBytes < kLameDelayAndPadding);
    // 12 bits of the encoder's delay, then 12 of the padding at the end.
    uint8_t* delayAndPadding = frame.data() + offset + kLameDelayAndPadding;
    const uint32_t padding = std::min(endPadding, kMostPadding);
    delayAndPadding[1] = static_cast<uint8_t>((delayAndPadding[1] & 0xF0) | (padding >> 8));
    delayAndPadding[2] = static_cast<uint8_t>(padding & 0xFF);
    Put32(frame, offset + kLameMusicLength, totalBytes);
    Put16(frame, offset + kLameMusicCrc, summary.MusicCrc());

    const size_t crcAt = offset + kLameTagCrc;
    std::array<uint8_t, kLameCoveredBytes> covered{};
    std::copy_n(frame.begin(), std::min(frame.size(), covered.size()), covered.begin());
    if (crcAt + 2 <= covered.size()) covered[crcAt] = covered[crcAt + 1] = 0;
    Put16(frame, crcAt, Crc16Reflected(covered));
}

void RewriteXing(std::span<uint8_t> frame, size_t tag, const VbrStreamSummary& summary, uint32_t endPadding) {
    size_t at = tag + kTagBytes;
    if (at + 4 > frame.size()) return;
    const uint32_t flags = LoadBigEndian<uint32_t>(frame.data() + at);
    at += 4;
    const uint64_t total = frame.size() + summary.Bytes();
    const uint32_t totalBytes = Saturated(total);
    if (flags & kHasFrames) {
        Put32(frame, at, Saturated(summary.Frames()));
        at += 4;
    }
    if (flags & kHasBytes) {
        Put32(frame, at, totalBytes);
        at += 4;
    }
    if (flags & kHasToc) {
        // Entry i: where the frame i% of the way through the frames begins, in 256ths of the stream's bytes. The
        // first stays 0, the start of the stream, as encoders write it.
        if (at < frame.size()) frame[at] = 0;
        for (size_t entry = 1; entry < kTocEntries && at + entry < frame.size(); ++entry) {
            const double share = static_cast<double>(entry) / kTocEntries;
            const uint64_t place = frame.size() + summary.PlaceOf(share);
            const uint64_t scaled = summary.Frames() == 0 ? 0 : place * 256 / std::max<uint64_t>(total, 1);
            frame[at + entry] = static_cast<uint8_t>(std::min<uint64_t>(scaled, 255));
        }
        at += kTocEntries;
    }
    if (flags & kHasQuality) at += 4;
    if (IsLameExtension(frame, at)) RewriteLameExtension(frame, at, totalBytes, summary, endPadding);
}

void RewriteVbri(std::span<uint8_t> frame, size_t tag, const VbrStreamSummary& summary) {
    Put32(frame, tag + kVbriBytes, Saturated(frame.size() + summary.Bytes()));
    Put32(frame, tag + kVbriFrames, Saturated(summary.Frames()));
    Put16(frame, tag + kVbriTocEntries, 0);
}

}  // namespace

void VbrStreamSummary::AddFrame(uint64_t place) {
    if (frames_ % stride_ == 0) {
        if (places_.size() == kMostPlaces) {
            // Every other place goes, and from now on only every other frame's is kept.
            for (size_t kept = 0; 2 * kept < places_.size(); ++kept) places_[kept] = places_[2 * kept];
            places_.resize(places_.size() / 2);
            stride_ *= 2;
        }
        if (frames_ % stride_ == 0) places_.push_back(place);
    }
    ++frames_;
}

void VbrStreamSummary::Add(std::span<const uint8_t> bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const auto header = ParseFrameHeader(bytes.subspan(at));
        const size_t length = header ? header->FrameBytes() : 0;
        if (length == 0 || length > bytes.size() - at) {
            // Not a whole frame: the rest belongs to the frame before, or, at the start, is one of its own.
            if (at == 0) AddFrame(bytes_);
            break;
        }
        AddFrame(bytes_ + at);
        at += length;
    }
    bytes_ += bytes.size();
    musicCrc_ = Crc16Reflected(bytes, musicCrc_);
}

uint64_t VbrStreamSummary::PlaceOf(double share) const {
    if (places_.empty()) return 0;
    const double frame = std::floor(std::clamp(share, 0.0, 1.0) * static_cast<double>(frames_));
    const auto index = static_cast<uint64_t>(frame) / stride_;
    return places_[std::min<uint64_t>(index, places_.size() - 1)];
}

bool VbrHeaderCounts(std::span<const uint8_t> frame, const VbrHeader& header, const VbrStreamSummary& summary) {
    const uint64_t totalBytes = frame.size() + summary.Bytes();
    const auto holds = [&](size_t at, uint64_t value) {
        return at + 4 <= frame.size() && LoadBigEndian<uint32_t>(frame.data() + at) == Saturated(value);
    };
    // The Fraunhofer encoder counts the bytes without its own frame, where others count them with it.
    if (header.kind == VbrHeaderKind::Vbri) {
        const size_t bytes = header.offset + kVbriBytes;
        return (holds(bytes, totalBytes) || holds(bytes, summary.Bytes())) &&
               holds(header.offset + kVbriFrames, summary.Frames());
    }
    size_t at = header.offset + kTagBytes;
    if (at + 4 > frame.size()) return false;
    const uint32_t flags = LoadBigEndian<uint32_t>(frame.data() + at);
    at += 4;
    if (flags & kHasFrames) {
        if (!holds(at, summary.Frames())) return false;
        at += 4;
    }
    return (flags & kHasBytes) == 0 || holds(at, totalBytes);
}

void RewriteVbrHeader(std::span<uint8_t> frame, const VbrHeader& header, const VbrStreamSummary& summary,
                      uint32_t endPadding) {
    if (header.kind == VbrHeaderKind::Vbri) return RewriteVbri(frame, header.offset, summary);
    RewriteXing(frame, header.offset, summary, endPadding);
}

std::optional<VbrHeader> FindVbrHeader(std::span<const uint8_t> frame) {
    const std::optional<FrameHeader> header = ParseFrameHeader(frame);
    if (!header || header->layer != 3) return std::nullopt;
    const size_t sideInfoStart = kHeaderBytes + (header->hasCrc ? kCrcBytes : 0);
    const size_t dataStart = sideInfoStart + SideInfoBytes(*header);
    const size_t frameBytes = header->FrameBytes() != 0 ? header->FrameBytes() : frame.size();
    if (frame.size() < dataStart || frameBytes < dataStart + kTagBytes) return std::nullopt;
    const auto sideInfo = frame.subspan(sideInfoStart, dataStart - sideInfoStart);
    if (std::ranges::any_of(sideInfo, [](uint8_t byte) { return byte != 0; })) return std::nullopt;

    if (TagAt(frame, dataStart, "Xing")) return VbrHeader{VbrHeaderKind::Xing, dataStart};
    if (TagAt(frame, dataStart, "Info")) return VbrHeader{VbrHeaderKind::Info, dataStart};
    if (frameBytes >= kVbriOffset + kTagBytes && TagAt(frame, kVbriOffset, "VBRI"))
        return VbrHeader{VbrHeaderKind::Vbri, kVbriOffset};
    return std::nullopt;
}

}  // namespace qre::mpegaudio
