// The families of presets. A builder assembles a socket as an application would: the video pin first, then the audio
// pin, and 0 in every field that is to follow the input. Bit rates here count kbit/s.
#pragma once

#include "api/media_socket.h"

namespace dazud::kestrune {

inline constexpr double kNtscRate = 30000.0 / 1001;
inline constexpr double kNtscDoubleRate = 60000.0 / 1001;
inline constexpr double kNtscFilmRate = 24000.0 / 1001;

enum class TvSystem { Pal, Ntsc };

struct DisplayRatio {
    int32_t width = 0;
    int32_t height = 0;
};

struct DevicePreset {
    int32_t width;
    int32_t height;
    double frameRate;
    int32_t videoKbps;
    int32_t audioKbps;
};

struct H264AacPreset {
    int32_t videoKbps;
    int32_t width;
    int32_t height;
    DisplayRatio displayRatio;
    int32_t referenceFrames;
    int32_t profile;
    int32_t level;
    int32_t entropyCodingMode;
    double frameRate;
    int32_t audioKbps;
    int32_t sampleRate;
};

struct WebmPreset {
    int32_t width;
    int32_t height;
    double frameRate;
    int32_t videoKbps;
    int32_t audioKbps;
    int32_t sampleRate;
    int32_t keyFrameDistance;  ///< Negative: the encoder's default.
};

struct BdavPreset {
    int32_t width;
    int32_t height;
    double frameRate;
    codecs::ScanType scanType;
    int32_t videoKbps;
};

/// Audio only.
RefPtr<MediaSocket> buildAacSocket();
RefPtr<MediaSocket> buildMp4AacSocket(int32_t kbps);
RefPtr<MediaSocket> buildMp3Socket(int32_t kbps, int32_t channels);
RefPtr<MediaSocket> buildMp2DvdSocket();
RefPtr<MediaSocket> buildWmaCbrSocket(int32_t kbps);
RefPtr<MediaSocket> buildWmaProSocket(int32_t quality);
RefPtr<MediaSocket> buildWmaLosslessSocket();
RefPtr<MediaSocket> buildOggVorbisSocket(double quality);
RefPtr<MediaSocket> buildWavAudioCdSocket();

/// MP4 for devices.
RefPtr<MediaSocket> buildH264DeviceSocket(const DevicePreset& preset);
RefPtr<MediaSocket> buildMpeg4DeviceSocket(const DevicePreset& preset);
RefPtr<MediaSocket> buildAppleTvMpeg4Socket(const DevicePreset& preset);
RefPtr<MediaSocket> buildIpodH264Socket(const DevicePreset& preset);
RefPtr<MediaSocket> buildAndroidSocket(const DevicePreset& preset);
RefPtr<MediaSocket> buildMp4H264AacSocket();
RefPtr<MediaSocket> buildFastMp4H264AacSocket();

/// Files and streams for the web.
RefPtr<MediaSocket> buildMp4H264Socket(const H264AacPreset& preset);
RefPtr<MediaSocket> buildTsH264Socket(const H264AacPreset& preset);
RefPtr<MediaSocket> buildWebmSocket(const WebmPreset& preset);

/// Discs and tapes. A DVD's `audioType` is LPCM or MPEG audio.
RefPtr<MediaSocket> buildDvdSocket(TvSystem system, DisplayRatio ratio, codecs::StreamType audioType);
RefPtr<MediaSocket> buildVcdSocket(TvSystem system);
RefPtr<MediaSocket> buildBdavSocket(const BdavPreset& preset);
RefPtr<MediaSocket> buildHdv1080Socket(codecs::ScanType scanType, double frameRate);
RefPtr<MediaSocket> buildHdv720pSocket(double frameRate);

}  // namespace dazud::kestrune
