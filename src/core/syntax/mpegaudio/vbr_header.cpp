#include "core/syntax/mpegaudio/vbr_header.h"

#include <algorithm>
#include <string_view>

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

}  // namespace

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
