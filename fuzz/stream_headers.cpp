// The same bytes as each of the video and audio headers that the containers read.
#include <algorithm>
#include <vector>

#include "bitstream/start_code.h"
#include "core/syntax/ac3/frame_header.h"
#include "core/syntax/dts/frame_header.h"
#include "core/syntax/h261/description.h"
#include "core/syntax/h263/description.h"
#include "core/syntax/mpeg2video/description.h"
#include "core/syntax/mpeg4/description.h"
#include "core/syntax/mpeg4/vop_header.h"
#include "core/syntax/mpegaudio/frame_header.h"
#include "core/syntax/mpegaudio/vbr_header.h"

namespace {

using namespace qre;

void ReadMpeg4Vop(std::span<const uint8_t> bytes) {
    BitReader bits(AfterStartCodeIf(bytes, mpeg4::IsLayerStartCode).value_or(bytes));
    mpeg4::VideoObjectLayer layer;
    static_cast<void>(mpeg4::ReadVideoObjectLayer(bits, {}, layer));
    bits = BitReader(AfterStartCode(bytes, mpeg4::kVopStartCode).value_or(bytes));
    mpeg4::VopHeader vop;
    static_cast<void>(mpeg4::ReadVopHeader(bits, layer, vop));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span bytes(data, size);
    VideoStreamInfo info;
    for (const auto parse : {ParseMpeg2SequenceHeader, ParseMpeg2PictureCodingExtension, ParseMpeg4VolHeader,
                             ParseH261PictureHeader, ParseH263PictureHeader}) {
        static_cast<void>(parse(bytes, info));
    }
    ReadMpeg4Vop(bytes);

    if (const auto header = mpegaudio::ParseFrameHeader(bytes)) {
        if (header->bitRateIndex != 0 && header->FrameBytes() <= mpegaudio::kHeaderBytes) __builtin_trap();
        // Layer III's main data begin within the 511 bytes that 9 bits reach, and the frame's own lie within it.
        if (const auto place = mpegaudio::ParseMainDataPlace(bytes, *header)) {
            if (place->begin > 511 || place->bytes >= header->FrameBytes()) __builtin_trap();
        }
    }
    if (const auto vbr = mpegaudio::FindVbrHeader(bytes)) {
        if (vbr->offset + 4 > bytes.size()) __builtin_trap();
        // The header frame rewritten for the frames behind it, as a copy that stops early does.
        const auto header = mpegaudio::ParseFrameHeader(bytes);
        const size_t length = std::min<size_t>(header && header->FrameBytes() ? header->FrameBytes() : 0, bytes.size());
        std::vector<uint8_t> frame(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length));
        mpegaudio::VbrStreamSummary following;
        following.Add(bytes.subspan(length));
        mpegaudio::VbrHeaderCounts(frame, *vbr, following);
        mpegaudio::RewriteVbrHeader(frame, *vbr, following, 0);
        if (frame.size() != length || following.Bytes() != bytes.size() - length) __builtin_trap();
        // Rewritten, it counts them, wherever it holds the counts.
        const size_t counts = vbr->offset + (vbr->kind == mpegaudio::VbrHeaderKind::Vbri ? 18 : 16);
        if (frame.size() >= counts && !mpegaudio::VbrHeaderCounts(frame, *vbr, following)) __builtin_trap();
    }
    if (const auto header = ac3::ParseFrameHeader(bytes)) {
        if (header->FrameBytes() <= ac3::kHeaderBytes || header->Channels() == 0) __builtin_trap();
    }
    dts::ParseFrameHeader(bytes);
    return 0;
}
