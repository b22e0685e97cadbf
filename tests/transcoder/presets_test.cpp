#include "transcoder/presets/presets.h"

#include <gmock/gmock.h>

#include <sstream>

#include "api/stream_text.h"
#include "support/files.h"

namespace dazud::kestrune {
namespace {

using namespace codecs;

// The socket on one line: type/subtype, then each pin's fields as numbers, with the values of its parameters in order.
std::string Summary(const MediaSocket& socket) {
    std::ostringstream text;
    text << streamTypeName(socket.streamType()) << '/' << static_cast<int>(socket.streamSubType());
    for (const auto& pin : *socket.pins()) {
        const StreamInfo& info = *pin->streamInfo();
        text << " | " << streamTypeName(info.streamType()) << '/' << static_cast<int>(info.streamSubType()) << ' '
             << info.bitrate() << 'm' << static_cast<int>(info.bitrateMode()) << ' ';
        if (const auto* video = asVideo(&info)) {
            text << video->frameWidth() << 'x' << video->frameHeight() << ' ' << video->displayRatioWidth() << ':'
                 << video->displayRatioHeight() << ' ' << video->frameRate() << 's'
                 << static_cast<int>(video->scanType()) << 'c' << static_cast<int>(video->colorFormat());
        }
        if (const auto* audio = asAudio(&info)) {
            text << audio->sampleRate() << "Hz " << audio->channels() << '/' << audio->channelLayout() << ' '
                 << audio->bitsPerSample() << '/' << audio->bytesPerFrame();
        }
        for (const auto& parameter : *pin->params()) {
            if (const auto* number = dynamic_cast<IntParameter*>(parameter.get())) text << ',' << number->value();
            if (const auto* number = dynamic_cast<FloatParameter*>(parameter.get())) text << ',' << number->value();
        }
    }
    return text.str();
}

TEST(Presets, DescribeTheirFormats) {
    constexpr std::pair<const char*, const char*> kCases[] = {
        {"AAC", "AAC/0 | AAC/1 128000m0 0Hz 2/3 0/0"},
        {"mp4.aac.low.quality", "MP4/0 | AAC/3 96000m1 44100Hz 2/3 0/0"},
        {"mp3.am.radio.32kbps", "MPEG_Audio/0 | MPEG_Audio/8 32000m0 44100Hz 1/4 0/0"},
        {"mp3.fm.radio.32kbps", "MPEG_Audio/0 | MPEG_Audio/8 96000m0 44100Hz 2/3 0/0"},
        {"wma.pro.q90", "ASF/0 | WMA Professional/0 0m2 44100Hz 2/3 16/0,90"},
        {"ogg.vorbis.q4", "OGG/0 | Vorbis/0 0m0 0Hz 0/0 0/0,0.4"},
        {"wav.audiocd", "WAVE/0 | LPCM/0 0m0 44100Hz 2/3 16/4"},
        {"appletv.mpeg4.480p", "MP4/0 | MPEG4_Video/0 2000000m0 640x480 0:0 24s1c0 | AAC/3 48000m0 48000Hz 0/0 0/0"},
        {"ipod.mp4.h264.240p",
         "MP4/0 | AVC/H.264/4 300000m0 320x240 0:0 25s1c0,66,0,0,1,0,25,1,1 | AAC/3 64000m0 48000Hz 2/3 0/0"},
        {"fast.mp4.h264.aac",
         "MP4/0 | AVC/H.264/4 0m0 0x0 0:0 0s1c0,66,0,0,1,0,15,1,0,3,26,26,2,0,8 | AAC/3 0m0 0Hz 0/0 0/0"},
        {"iphone4s.mp4.h264.1080p",
         "MP4/0 | AVC/H.264/4 5000000m0 1920x1080 16:9 30s1c0,100,1,41,2,3,90,1,1,1 | AAC/3 160000m0 48000Hz 2/3 0/0"},
        {"cellular.h264.400x300.30p.400k.aac.40k",
         "MPEG_TS/0 | AVC/H.264/13 400000m0 400x300 4:3 29.97s1c0,66,0,30,0,1,90,1,1,1 | AAC/1 40000m0 22050Hz 2/3 "
         "0/0"},
        {"webm.vp8.vorbis", "WebM/0 | VP8/0 0m0 0x0 0:0 0s1c0 | Vorbis/0 0m0 48000Hz 2/3 0/0"},
        {"webm.vp8.sd.576p.1600k.vorbis.128k",
         "WebM/0 | VP8/0 1600000m0 720x576 0:0 25s1c0,250,250 | Vorbis/0 128000m3 44100Hz 2/3 0/0"},
        {"dvd.ntsc.16x9.pcm",
         "MPEG_PS/0 | MPEG2_Video/0 6000000m1 720x480 16:9 29.97s1c6,18,1 | LPCM/0 0m1 48000Hz 2/3 16/4"},
        {"dvd.pal.4x3.mp2",
         "MPEG_PS/0 | MPEG2_Video/0 6000000m1 720x576 4:3 25s1c6,15,1 | MPEG_Audio/7 192000m1 48000Hz 2/3 0/0,1"},
        {"vcd.ntsc",
         "MPEG_PS/11 | MPEG1_Video/0 1100000m0 352x240 4:3 29.97s1c0 | MPEG_Audio/7 192000m0 44100Hz 2/3 0/0"},
        {"bdav-h264-1440x1080-50i-pcm",
         "MPEG_TS/5 | AVC/H.264/13 25000000m2 1440x1080 16:9 25s2c0,100,1,3,2,1,20,1,41,1,4,1,1 | LPCM/0 0m0 48000Hz "
         "2/3 16/4"},
        {"hdv.m2t.1080p.24p",
         "MPEG_TS/0 | MPEG2_Video/0 25000000m1 1440x1080 16:9 23.976s1c6 | MPEG_Audio/7 384000m1 48000Hz 2/3 16/0"},
    };
    for (const auto& [name, summary] : kCases) {
        const auto socket = createMediaSocketFromPreset(name);
        ASSERT_TRUE(socket) << name;
        EXPECT_EQ(Summary(*socket), summary) << name;
    }
}

TEST(Presets, AreExactlyThoseOfThePublicHeader) {
    const test::Bytes header = test::ReadFile(test::SourceDir() / "include/kestrune/presets.h");
    int count = 0;
    for (const std::string& line : test::Split(std::string(header.begin(), header.end()), '\n')) {
        if (!line.ends_with('"')) continue;
        EXPECT_TRUE(createMediaSocketFromPreset(test::Split(line, '"').at(1).c_str())) << line;
        ++count;
    }
    EXPECT_EQ(count, 116);
    for (const char* name : {"", "aac ", "mp4.aac", "webm-vp8-vorbis", static_cast<const char*>(nullptr)}) {
        EXPECT_FALSE(createMediaSocketFromPreset(name));
    }
}

}  // namespace
}  // namespace dazud::kestrune
