// The headers of PES packets, the clock fields around them, and DVD's PCM header behind them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/containers/mpeg2/frames/frame_constructor.h"
#include "core/containers/mpeg2/parsers/mpeg2_track_info.h"

namespace qre::mpeg2systems {

struct PesHeader {
    FrameTimes times;
    size_t size = 0;  ///< From the start code to the payload.
};

/// Whether `bytes` begin with 00 00 01 and have a code behind it.
bool HasStartCode(std::span<const uint8_t> bytes);
/// Whether packets with this stream_id have a PES header.
bool IsPesStreamId(uint8_t streamId);

/// ISO/IEC 13818-1, 2.4.3.6. Nothing if the header is malformed, or longer than `packet` or than its own length field
/// allows; a length of 0 allows any.
std::optional<PesHeader> ParsePesHeader(std::span<const uint8_t> packet);
/// The same for the PES packet of a transport stream's elementary PID, whose program map already says what it holds:
/// its stream_id only has to have a header, or the flags of one behind it, and its length is not looked at, as ffmpeg
/// reads them, so that damage to either does not lose the packet. Flags or a PES_header_data_length that disagree, or
/// a length past the packet, are read by the time stamps found behind them, by their prefixes and markers.
std::optional<PesHeader> ParseTransportPesHeader(std::span<const uint8_t> packet);
/// The same for ISO/IEC 11172-1, 2.4.3.3.
std::optional<PesHeader> ParseMpeg1PacketHeader(std::span<const uint8_t> packet);

/// In seconds, from the 5 bytes of a time stamp or of an MPEG-1 pack's clock.
double ReadTimeStamp90kHz(std::span<const uint8_t> bytes);
/// In seconds, from the 6 bytes of an MPEG-2 pack's clock.
double ReadScr27MHz(std::span<const uint8_t> bytes);
/// In seconds, from the 6 bytes of a program clock reference.
double ReadPcr27MHz(std::span<const uint8_t> bytes);

/// Reads the `kDvdPcmHeaderSize` bytes of `header` into `chunk`, and into `track` while that has no format yet.
void ReadDvdPcmHeader(std::span<const uint8_t> header, Mpeg2TrackInfo& track, InputChunk& chunk);

}  // namespace qre::mpeg2systems
