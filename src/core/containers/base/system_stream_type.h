// The kinds of container and elementary stream that the core tells apart.
#pragma once

#include <cstdint>

namespace qre {

class DataReader;

/// The MPEG family is 0x1000, plus 0x100, 0x200 or 0x400 for MPEG-1, -2 or -4, plus 0x10 for video, 0x20 for audio,
/// 0x40 for PES, 0x80 for a program stream or 0xC0 for a transport stream.
enum class SystemStreamType : uint32_t {
    Unknown = 0,
    Avi = 1,
    Mp4 = 0x10,
    Asf = 0x100,
    MpegSystems = 0x1000,  ///< Of a kind not yet known.
    MpegAudio = 0x1020,
    MpegPes = 0x1040,
    MpegProgram = 0x1080,
    MpegTransport = 0x10C0,
    Mpeg1Video = 0x1110,
    Mpeg1Audio = 0x1120,
    Mpeg1Pes = 0x1140,
    Mpeg1System = 0x1180,
    Mpeg2Video = 0x1210,
    Mpeg2Audio = 0x1220,
    Mpeg2Pes = 0x1240,
    Mpeg2Program = 0x1280,
    Mpeg2Transport = 0x12C0,
    Mpeg2TransportTts = 0x12C1,   ///< Packets of 192 bytes, the first four a time stamp.
    Mpeg2TransportTts0 = 0x12C2,  ///< The same, written with time stamps of 0.
    Mpeg4Video = 0x1410,
    H261 = 0x110000,
    H263 = 0x120000,
    H264 = 0x140000,
    Hevc = 0x180000,
    Adif = 0x200000,
    Adts = 0x400000,
    Vc1 = 0x1000000,
    Wave = 0x2000000,
    Avs = 0x4000000,
    Flv = 0x8000000,
};

/// Guesses the type from the first bytes of `reader`, which it rewinds. What it does not recognise is `MpegSystems`;
/// `Unknown` means that the bytes could not be read.
SystemStreamType ProbeSystemStreamType(DataReader& reader);

}  // namespace qre
