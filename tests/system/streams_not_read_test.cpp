// Streams of codings that the library does not read are listed as what they are, and a job whose output would take
// one is refused at open, naming it, as ffmpeg refuses a stream that it selected and has no decoder for. QuickTime's
// own entries of plain PCM are read.
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

#include "support/damage.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

using testing::HasSubstr;

std::string UnreadFormatOf(const Pin& pin) {
    const char* format = StreamInfo_unreadFormat(pin.Info());
    return format ? format : "(null)";
}

// The first pin of the file that is not read, or -1.
int32_t FirstUnreadPin(const Socket& probed) {
    for (int32_t index = 0; index < probed.PinCount(); ++index) {
        if (!UnreadFormatOf(probed.PinAt(index)).empty()) return index;
    }
    return -1;
}

// ffmpeg writes each of these into ".mov" under QuickTime's entries: "lpcm" above 65535 Hz (a sound description of
// version 2 with its format flags), "in24", "in32", "fl32" and "fl64" (version 1, with "enda" for little-endian)
// below, and "sowt", "twos" and "raw " for 8 and 16 bits.
struct PcmCase {
    const char* codec;
    int sampleRate;
    int channels;
};
constexpr PcmCase kPcmCases[] = {
    {"pcm_s24le", 96000, 1}, {"pcm_s24be", 96000, 2}, {"pcm_s24le", 48000, 2}, {"pcm_s24be", 48000, 1},
    {"pcm_s32le", 48000, 2}, {"pcm_s32be", 96000, 1}, {"pcm_f32le", 48000, 2}, {"pcm_f32be", 96000, 2},
    {"pcm_f64le", 48000, 1}, {"pcm_f64be", 96000, 2}, {"pcm_s16le", 96000, 2}, {"pcm_s8", 48000, 2},
    {"pcm_u8", 44100, 1},
};

Path PcmMov(const PcmCase& c, bool pictures = false) {
    const std::string name = std::string(c.codec) + "-" + std::to_string(c.sampleRate) + "-" +
                             std::to_string(c.channels) + (pictures ? "-av" : "") + ".mov";
    return referee::Fixture(name, (pictures ? referee::VideoSource(176, 144, 25) + " " : "") +
                                      referee::AudioSource(c.sampleRate, c.channels, 1) + " -c:a " + c.codec +
                                      (pictures ? " -c:v libx264 -preset veryfast" : ""));
}

// Copied into WAVE as they are, the samples decode as ffmpeg decodes the source; 64-bit floats are carried in 32 bits,
// which may round the last of 16 bits.
TEST(StreamsNotRead, QuickTimePcmEntriesAreReadAsTheRefereeDecodesThem) {
    for (const PcmCase& c : kPcmCases) {
        const Path source = PcmMov(c);
        const std::string what = std::string(c.codec) + " at " + std::to_string(c.sampleRate);
        const Socket probed = Probe(source);
        ASSERT_EQ(probed.PinCount(), 1) << what;
        EXPECT_EQ(StreamInfo_streamType(probed.PinAt(0).Info()), KST_STREAM_TYPE_LPCM) << what;
        EXPECT_EQ(AudioStreamInfo_sampleRate(probed.PinAt(0).Info()), c.sampleRate) << what;
        EXPECT_EQ(AudioStreamInfo_channels(probed.PinAt(0).Info()), c.channels) << what;

        const Path copy = Convert(Socket::File(source), Socket::NewFile("pcm.wav").Add(Audio(KST_STREAM_TYPE_LPCM)));
        const std::vector<int16_t> ours = referee::DecodeAudio(copy);
        const std::vector<int16_t> theirs = referee::DecodeAudio(source);
        ASSERT_EQ(ours.size(), theirs.size()) << what;
        int deviation = 0;
        for (size_t i = 0; i < ours.size(); ++i) deviation = std::max(deviation, std::abs(ours[i] - theirs[i]));
        EXPECT_LE(deviation, std::string(c.codec).starts_with("pcm_f64") ? 1 : 0) << what;
    }
}

// 24-bit sound at 96 kHz, which ffmpeg stores as "lpcm", reaches the outputs of presets of every kind.
TEST(StreamsNotRead, PresetsCarryTheSoundOfQuickTimePcm) {
    const Path source = PcmMov({"pcm_s24le", 96000, 2}, true);
    const double seconds = static_cast<double>(referee::DecodeAudio(source).size()) / 2 / 96000;
    constexpr const char* kPresets[][2] = {{"mp4.h264.aac", "out.mp4"},
                                           {"dvd.pal.16x9.mp2", "out.mpg"},
                                           {"dvd.ntsc.4x3.pcm", "out.mpg"},
                                           {"bdav-h264-1280x720-50p-pcm", "out.m2ts"},
                                           {"hdv.m2t.720p.25p", "out.m2t"}};
    for (const auto& [preset, name] : kPresets) {
        const Path output = Convert(Socket::File(source), Socket::Preset(preset, name));
        const std::vector<int16_t> decoded = referee::DecodeAudio(output, "-ac 1 -ar 48000");
        EXPECT_NEAR(static_cast<double>(decoded.size()) / 48000, seconds, 0.1) << preset;
        double energy = 0;
        for (const int16_t sample : decoded) energy += static_cast<double>(sample) * sample;
        EXPECT_GT(std::sqrt(energy / static_cast<double>(std::max<size_t>(decoded.size(), 1))), 1000) << preset;
    }
}

// The AVI's sound under the format tag of TrueSpeech, which ffmpeg cannot write.
Path TrueSpeechAvi() {
    const Path avi = referee::Fixture("pcm.avi", referee::VideoSource(176, 144, 25) + " " +
                                                     referee::AudioSource(8000, 1, 1) + " -c:v mpeg4 -c:a pcm_s16le");
    const Bytes bytes = ReadFile(avi);
    const size_t format = FindChunk(bytes, "strl/strf", 1).value();
    return TempFile("truespeech.avi", Damage(bytes, format + 8, Le16(0x0022)));
}

// WMA under the format tag of WMA Voice, which ffmpeg cannot write: its WAVEFORMATEX in the stream properties.
Path WmaVoiceAsf() {
    const Bytes bytes = ReadFile(referee::Fixture("wmav2.wma", referee::AudioSource(44100, 1, 1) + " -c:a wmav2"));
    const Bytes waveFormat = {0x61, 0x01, 0x01, 0x00, 0x44, 0xAC, 0x00, 0x00};
    const auto found = std::ranges::search(bytes, waveFormat);
    if (found.empty()) throw std::runtime_error("no WAVEFORMATEX of WMA in the fixture");
    return TempFile("wmavoice.wma", Damage(bytes, size_t(found.begin() - bytes.begin()), Le16(0x000A)));
}

struct UnreadCase {
    const char* name;
    std::function<Path()> file;
    int32_t mediaType;
    const char* format;  ///< What the listing and the refusal say of it.
};

Path Made(const char* name, const std::string& arguments) {
    return referee::Fixture(name, arguments);
}

const std::string kPictures = referee::VideoSource(176, 144, 25);
const std::string kSound = referee::AudioSource(48000, 2, 1);
const std::string kHevc = kPictures + " " + kSound + " -c:v libx265 -preset ultrafast -x265-params log-level=none";
const std::string kEac3 = kPictures + " " + kSound + " -c:v libx264 -preset veryfast -c:a eac3";

const UnreadCase kUnreadCases[] = {
    {"HEVC in TS", [] { return Made("hevc.ts", kHevc + " -c:a aac"); }, KST_MEDIA_TYPE_VIDEO,
     "HEVC (stream_type 0x24)"},
    {"HEVC in M2TS", [] { return Made("hevc.m2ts", kHevc + " -c:a ac3"); }, KST_MEDIA_TYPE_VIDEO,
     "HEVC (stream_type 0x24)"},
    {"E-AC-3 in ATSC's TS", [] { return Made("eac3.ts", kEac3); }, KST_MEDIA_TYPE_AUDIO, "E-AC-3 (stream_type 0x87)"},
    {"E-AC-3 in M2TS", [] { return Made("eac3.m2ts", kEac3); }, KST_MEDIA_TYPE_AUDIO, "E-AC-3 (stream_type 0x84)"},
    {"E-AC-3 in DVB's TS", [] { return Made("eac3-dvb.ts", kEac3 + " -mpegts_flags system_b"); }, KST_MEDIA_TYPE_AUDIO,
     "E-AC-3 (stream_type 0x06, descriptor_tag 0x7a)"},
    {"bare E-AC-3", [] { return Made("bare-eac3.ac3", kSound + " -c:a eac3 -f eac3"); }, KST_MEDIA_TYPE_AUDIO,
     "E-AC-3"},
    {"XDCAM HD in MOV", [] { return Made("xdv2.mov", kPictures + " " + kSound + " -c:v mpeg2video -tag:v xdv2"); },
     KST_MEDIA_TYPE_VIDEO, "sample entry \"xdv2\""},
    {"AC-3 in fragmented MP4",
     [] {
         return Made("ac3-frag.mp4", kPictures + " " + kSound +
                                         " -c:v libx264 -preset veryfast -c:a ac3 -movflags "
                                         "frag_keyframe+empty_moov+default_base_moof+delay_moov");
     },
     KST_MEDIA_TYPE_AUDIO, "sample entry \"ac-3\""},
    {"TrueSpeech in AVI", TrueSpeechAvi, KST_MEDIA_TYPE_AUDIO, "TrueSpeech (format tag 0x0022)"},
    {"WMA Voice in ASF", WmaVoiceAsf, KST_MEDIA_TYPE_AUDIO, "WMA Voice (format tag 0x000A)"},
    {"Microsoft ADPCM in WAVE", [] { return Made("adpcm.wav", kSound + " -c:a adpcm_ms"); }, KST_MEDIA_TYPE_AUDIO,
     "format tag 0x0002"},
    {"VP9 in WebM", [] { return Made("vp9.webm", kPictures + " " + kSound + " -c:v libvpx-vp9 -c:a libvorbis"); },
     KST_MEDIA_TYPE_VIDEO, "codec ID \"V_VP9\""},
    {"Theora in Ogg", [] { return Made("theora.ogv", kPictures + " " + kSound + " -c:v libtheora -c:a libvorbis"); },
     KST_MEDIA_TYPE_VIDEO, "Theora"},
    {"Opus in Ogg", [] { return Made("opus.ogg", kSound + " -c:a libopus"); }, KST_MEDIA_TYPE_AUDIO, "Opus"},
    {"FLAC in Ogg", [] { return Made("flac.oga", kSound + " -c:a flac"); }, KST_MEDIA_TYPE_AUDIO, "FLAC"},
    {"Opus in WebM", [] { return Made("opus.webm", kPictures + " " + kSound + " -c:v libvpx -c:a libopus"); },
     KST_MEDIA_TYPE_AUDIO, "codec ID \"A_OPUS\""},
};

// Every stream of the input, as a copy takes them.
Socket CopyOfEveryStream(const Socket& probed, std::string_view name) {
    Socket copy = Socket::NewFile(name);
    for (int32_t index = 0; index < probed.PinCount(); ++index) {
        const int32_t type = StreamInfo_mediaType(probed.PinAt(index).Info());
        if (type == KST_MEDIA_TYPE_AUDIO) copy.Add(Audio());
        if (type == KST_MEDIA_TYPE_VIDEO) copy.Add(Video());
    }
    return copy;
}

TEST(StreamsNotRead, AreListedAsWhatTheyAreAndRefusedWhereAnOutputWouldTakeThem) {
    for (const UnreadCase& c : kUnreadCases) {
        const Path file = c.file();
        const Socket probed = Probe(file);
        const int32_t unread = FirstUnreadPin(probed);
        ASSERT_GE(unread, 0) << c.name;
        const Pin pin = probed.PinAt(unread);
        EXPECT_EQ(UnreadFormatOf(pin), c.format) << c.name;
        EXPECT_EQ(StreamInfo_mediaType(pin.Info()), c.mediaType) << c.name;
        for (int32_t index = 0; index < probed.PinCount(); ++index) {
            if (index == unread) continue;
            EXPECT_EQ(UnreadFormatOf(probed.PinAt(index)), "") << c.name << " pin " << index;
        }

        // A preset's pin of its kind, and a copy of every stream: refused at open, with no file left behind.
        const std::string cause = "Stream #" + std::to_string(unread) + " (ID " +
                                  std::to_string(StreamInfo_ID(pin.Info())) + ") is " + c.format +
                                  ", which is not read.";
        const Socket preset = Socket::Preset("mp4.h264.aac", "refused.mp4");
        const Socket copy = CopyOfEveryStream(probed, "refused.ts");
        for (const Socket& output : {preset, copy}) {
            Job job(Socket::File(file), output);
            EXPECT_FALSE(job.Open()) << c.name;
            const Error error = job.LastError();
            EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_UNSUPPORTED)) << c.name << ": " << error;
            EXPECT_EQ(error.hint, RefusalHint(file, cause)) << c.name;
            EXPECT_FALSE(std::filesystem::exists(output.FilePath())) << c.name;
        }

        // The application's own pins: the probe's whole descriptions of the streams that are read, and at the place
        // of the stream one that gives only its type.
        const Socket own = Socket::File(file);
        for (int32_t index = 0; index < probed.PinCount(); ++index) {
            const int32_t type = StreamInfo_mediaType(probed.PinAt(index).Info());
            own.Add(index != unread ? probed.PinAt(index) : type == KST_MEDIA_TYPE_VIDEO ? Video() : Audio());
        }
        const Error error = ErrorOf(own, CopyOfEveryStream(probed, "own-pins.ts"));
        EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_UNSUPPORTED)) << c.name << ": " << error;
        EXPECT_EQ(error.hint, RefusalHint(file, cause)) << c.name;

        // An output that leaves it out goes on with the others.
        if (probed.PinCount() < 2) continue;
        const bool video = c.mediaType == KST_MEDIA_TYPE_VIDEO;
        const Socket others = video ? Socket::NewFile("others.wav").Add(Audio(KST_STREAM_TYPE_LPCM))
                                    : Socket::NewFile("others.mp4").Add(Video(KST_STREAM_TYPE_H264));
        EXPECT_EQ(ErrorOf(Socket::File(file), others), Error{}) << c.name;
        EXPECT_FALSE(video ? referee::DecodeAudio(others.FilePath()).empty()
                           : referee::DecodeVideo(others.FilePath()).empty())
            << c.name;
    }
}

// Pushed, a transport stream's streams are known once its tables have come: the job that would take one that is not
// read is refused then, naming it, and one that leaves it out goes on.
TEST(StreamsNotRead, PushedTransportStreamsAreRefusedWhenTheirStreamsAreKnown) {
    for (const UnreadCase& c : kUnreadCases) {
        const Path file = c.file();
        if (file.extension() != ".ts") continue;
        const bool video = c.mediaType == KST_MEDIA_TYPE_VIDEO;
        const Pin taken =
            video ? Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(KST_COLOR_FORMAT_YUV420) : Pcm(8000, 1);
        const Pin other =
            video ? Pcm(8000, 1) : Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(KST_COLOR_FORMAT_YUV420);
        {
            Job job(Socket::Bare(KST_STREAM_TYPE_MPEG_TS), Socket::Bare().Add(taken));
            ASSERT_TRUE(job.Open()) << c.name;
            EXPECT_THROW(job.Push(Cut(ReadFile(file), 4096)), std::runtime_error) << c.name;
            const Error error = job.LastError();
            EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_UNSUPPORTED)) << c.name << ": " << error;
            EXPECT_THAT(error.hint, HasSubstr(std::string(c.format) + ", which is not read.")) << c.name;
        }
        Job job(Socket::Bare(KST_STREAM_TYPE_MPEG_TS), Socket::Bare().Add(other));
        ASSERT_TRUE(job.Open()) << c.name;
        EXPECT_FALSE(job.Push(Cut(ReadFile(file), 4096)).empty()) << c.name;
    }
}

// An application that probed the file and pushes it gives the probe's pins, which say what is not read: a job whose
// output would take such a stream is refused at open, before any byte has come, with the cause of a file's refusal.
TEST(StreamsNotRead, PushedInputsWithTheProbesPinsAreRefusedAtOpen) {
    for (const UnreadCase& c : kUnreadCases) {
        const Path file = c.file();
        if (file.extension() != ".ts" && file.extension() != ".m2ts") continue;
        const Socket probed = Probe(file);
        const int32_t unread = FirstUnreadPin(probed);
        ASSERT_GE(unread, 0) << c.name;
        const Socket input = Socket::Bare(MediaSocket_streamType(probed.Get()));
        for (int32_t index = 0; index < probed.PinCount(); ++index) input.Add(probed.PinAt(index));
        const std::string cause = "Stream #" + std::to_string(unread) + " (ID " +
                                  std::to_string(StreamInfo_ID(probed.PinAt(unread).Info())) + ") is " + c.format +
                                  ", which is not read.";
        Job job(input, CopyOfEveryStream(probed, "pushed-refused.ts"));
        EXPECT_FALSE(job.Open()) << c.name;
        const Error error = job.LastError();
        EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_UNSUPPORTED)) << c.name << ": " << error;
        EXPECT_THAT(error.hint, HasSubstr(cause)) << c.name;
    }
}

// Where an output takes fewer streams of a kind than the input has, it takes one that is read.
TEST(StreamsNotRead, AnOutputThatTakesOneSoundTakesOneThatIsRead) {
    const Path file = referee::Fixture("eac3-ac3.ts", kPictures + " " + kSound +
                                                          " -map 0:v -map 1:a -map 1:a -c:v libx264 -preset veryfast "
                                                          "-c:a:0 eac3 -c:a:1 ac3");
    const Path output = Convert(Socket::File(file), Socket::Preset("mp4.h264.aac", "one-sound.mp4"));
    EXPECT_GT(referee::DecodeAudio(output).size(), 48000u);
}

}  // namespace
}  // namespace test
