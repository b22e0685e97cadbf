// The codec core's descriptions of audio and video streams. Its codes differ from the public interface's.
#pragma once

#include <array>
#include <cstdint>

#include "primitives/pixel_format.h"

namespace qre {

using ColorFormat = primitives::PixelFormat;

enum class AudioStreamType : uint32_t {
    Unknown = 0,
    Pcm = 1,
    Lpcm = 2,
    Ac3 = 4,
    ALaw = 6,
    MuLaw = 7,
    TwinVq = 8,
    Dts = 22,
    // MPEG audio: a version, a layer, or the sum of the two.
    MpegLayer1 = 0x10,
    MpegLayer2 = 0x20,
    MpegLayer3 = 0x40,
    Mpeg1Audio = 0x100,
    Mpeg1Layer1 = 0x110,
    Mpeg1Layer2 = 0x120,
    Mpeg1Layer3 = 0x140,
    Mpeg2Audio = 0x200,
    Mpeg2Layer1 = 0x210,
    Mpeg2Layer2 = 0x220,
    Mpeg2Layer3 = 0x240,
    MpegAudio = 0x300,  ///< Version and layer not yet known.
    Vorbis = 1024,
    AmrNarrowBand = 1911,
    AmrWideBand = 1912,
    Aac = 2048,
    AacMp4 = 2065,  ///< Raw access units, with an AudioSpecificConfig beside them.
};

enum class VideoStreamType : uint32_t {
    Unknown = 0,
    Uncompressed = 1,
    Mpeg1 = 17,
    Mpeg2 = 18,
    Mpeg4 = 20,
    H261 = 288,
    H263 = 320,
    H264 = 384,
    DvSd = 0x1200,
    Dv50 = 0x1400,
    DvHd = 0x1800,
    DvSl = 0x2000,
    Wmv = 0x10000,
    Mjpeg = 0x20000,
    Yv12 = 0x40000,
    Vc1 = 0x50000,
    Avs = 0x60000,
    Hevc = 0x70000,
};

enum class VideoStreamSubType : uint32_t {
    Unknown = 0,
    Avc1 = 8,
    AnnexB = 10,
    Vc1Rcv = 0x110000,
    Vc1StartCodes = 0x120000,
};

enum class InterlaceType : uint32_t { Progressive = 0, TopFieldFirst = 2, BottomFieldFirst = 3 };

struct AudioStreamInfo {
    int channels = 0;
    int sampleFrequency = 0;  ///< Hz.
    int bitrate = 0;          ///< Bits a second; 0 if unknown.
    int bitsPerSample = 0;
    double duration = 0;  ///< Seconds.
    AudioStreamType streamType = AudioStreamType::Unknown;
    uint32_t streamSubType = 0;  ///< Each codec's own.
    uint32_t channelMask = 0;    ///< WAVE speaker bits.
    uint32_t streamId = 0;
    bool isProtected = false;  ///< Encrypted (MP4), or with a CRC (MPEG audio).
    uint32_t mpegHeader = 0;   ///< MPEG audio: the first frame's header word.
    bool isFloat = false;      ///< PCM of IEEE 754 samples.
    /// Samples that a decoder gives before the first coded, which the stream's times do not count (an encoder's).
    int encoderDelay = 0;
};

/// How samples become colours: the code points of ITU-T H.273 (the same in H.262, H.264 and ISO/IEC 14496-2), 2
/// where the stream does not say.
struct ColourDescription {
    static constexpr int kUnspecified = 2;

    int colourPrimaries = kUnspecified;
    int transferCharacteristics = kUnspecified;
    int matrixCoefficients = kUnspecified;
    bool fullRange = false;  ///< Samples use 0 to 255 rather than 16 to 235 (240 for chroma).

    bool Described() const {
        return colourPrimaries != kUnspecified || transferCharacteristics != kUnspecified ||
               matrixCoefficients != kUnspecified;
    }
    bool operator==(const ColourDescription&) const = default;
};

/// The first two columns of a display matrix (ISO/IEC 14496-12, 6.2.2) in 16.16 fixed point: a, b, c and d, which
/// turn or mirror the picture when it is shown.
using DisplayMatrix = std::array<int32_t, 4>;
inline constexpr DisplayMatrix kIdentityDisplay = {0x10000, 0, 0, 0x10000};

struct VideoStreamInfo {
    int width = 0;
    int height = 0;
    ColorFormat colorFormat{};
    int bitrate = 0;       ///< Bits a second; 0 if unknown.
    int aspectRatioX = 0;  ///< Of a pixel.
    int aspectRatioY = 0;
    double frameRate = 0;  ///< Frames a second; 0 if unknown.
    double duration = 0;   ///< Seconds.
    InterlaceType interlaceType = InterlaceType::Progressive;
    VideoStreamType streamType = VideoStreamType::Unknown;
    VideoStreamSubType streamSubType = VideoStreamSubType::Unknown;
    uint32_t streamId = 0;
    int profile = 0;
    int level = 0;
    ColourDescription colour;
    DisplayMatrix displayMatrix = kIdentityDisplay;
};

}  // namespace qre
