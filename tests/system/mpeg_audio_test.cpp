// MPEG audio through the C interface, judged by ffmpeg.
#include <gmock/gmock.h>
#include <kestrune/presets.h>
#include <cmath>

#include "support/compare.h"
#include "support/corpus.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

Path Source(int rate, int channels) {
    return referee::Fixture("source.wav", referee::AudioSource(rate, channels));
}

Pin MpegAudio(int32_t layer, int bitrate) {
    return Audio(KST_STREAM_TYPE_MPEG_AUDIO).SubType(layer).Bitrate(bitrate);
}

// A file's bytes after its ID3v2 tag, if it has one.
Bytes AudioBytes(const Bytes& file) {
    if (file.size() < 10 || std::string(file.begin(), file.begin() + 3) != "ID3") return file;
    size_t size = 10 + ((file[5] & 0x10) ? 10 : 0);
    for (int i = 6; i < 10; ++i) size += static_cast<size_t>(file[i] & 0x7F) << (7 * (9 - i));
    return Bytes(file.begin() + static_cast<ptrdiff_t>(std::min(size, file.size())), file.end());
}

Path Encode(const Path& source, const char* name, const Pin& output) {
    return Convert(Socket::File(source), Socket::NewFile(name).Add(output));
}

TEST(MpegAudioSystem, DecodesEveryFrameOfAFile) {
    for (const char* name : {"clip.mp3", "clip.mp2"}) {
        const std::string options = name == std::string_view("clip.mp3") ? " -write_xing 0" : "";
        const Path file = referee::Fixture(name, referee::AudioSource() + options);
        const std::string decoder = options.empty() ? "-c:a mp2float" : "-c:a mp3float";
        EXPECT_LE(MaxDifference(DecodeAudio(file), referee::DecodeAudio(file, "", decoder)), 1) << name;
    }
}

// Layer II at 48 kHz and 192 kbit/s has frames of 576 bytes; with bitrate_index 0 in every header the same frames are
// free format, whose length no header states (ISO/IEC 11172-3, 2.4.2.3). Such a file is refused, and the hint says
// why.
TEST(MpegAudioSystem, RefusesAFreeFormatFileAndSaysWhy) {
    Bytes frames = ReadFile(referee::Fixture("fixed.mp2", referee::AudioSource(48000, 2, 0.5) + "-b:a 192k"));
    constexpr size_t kFrameBytes = 576;
    ASSERT_EQ(frames.size() % kFrameBytes, 0u);
    for (size_t at = 0; at < frames.size(); at += kFrameBytes) {
        ASSERT_EQ(frames[at], 0xFF);
        frames[at + 2] &= 0x0F;
    }
    const Error error = ErrorOf(Socket::File(TempFile("free.mp2", frames)), Socket::Preset("wav.audiocd", "out.wav"));
    EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_INVALID_STREAM));
    EXPECT_THAT(error.hint, testing::HasSubstr("Free-format MPEG audio"));
}

// Two files of 44.1 and 48 kHz joined end to end, as podcasts and audiobooks are: both parts are decoded, the second
// resampled to the first one's rate, which the output keeps.
TEST(MpegAudioSystem, DecodesBothPartsOfAStreamWhoseRateChanges) {
    constexpr double kPartSeconds = 5;
    const auto part = [&](const char* name, int rate, int tone) {
        return ReadFile(referee::Fixture(name, "-f lavfi -i sine=f=" + std::to_string(tone) +
                                                   ":d=5:sample_rate=" + std::to_string(rate) +
                                                   " -ac 2 -c:a libmp3lame -b:a 128k"
                                                   " -write_xing 0 -id3v2_version 0"));
    };
    Bytes joined = part("part-44100.mp3", 44100, 440);
    const Bytes second = part("part-48000.mp3", 48000, 1000);
    joined.insert(joined.end(), second.begin(), second.end());
    const Path source = TempFile("joined.mp3", joined);
    const double expectedSeconds = static_cast<double>(referee::DecodeAudio(source, "-ac 1 -ar 44100").size()) / 44100;
    EXPECT_NEAR(expectedSeconds, 2 * kPartSeconds, 0.2);

    for (const auto& [preset, name] :
         {std::pair(KST_PRESET_WAV_AUDIOCD, "out.wav"), std::pair(KST_PRESET_MP3_AUDIOCD_192KBPS, "out.mp3")}) {
        SCOPED_TRACE(preset);
        const Path output = Convert(Socket::File(source), Socket::Preset(preset, name));
        const std::vector<int16_t> mono = referee::DecodeAudio(output, "-ac 1 -ar 44100");
        // As long as ffmpeg decodes the source, but for the priming and padding of an MP3 encoder.
        EXPECT_NEAR(static_cast<double>(mono.size()) / 44100, expectedSeconds, 0.1);
        const size_t half = mono.size() / 2;
        const size_t margin = 44100 / 2;
        ASSERT_GT(half, margin);
        EXPECT_NEAR(ToneFrequency(std::span(mono).subspan(margin, half - 2 * margin), 44100), 440, 20);
        EXPECT_NEAR(ToneFrequency(std::span(mono).subspan(half + margin, half - 2 * margin), 44100), 1000, 40);
    }
}

TEST(MpegAudioSystem, EncodesFilesThatHoldTheSource) {
    const Path source = Source(44100, 2);
    const auto pcm = referee::DecodeAudio(source);
    const std::pair<const char*, Pin> cases[] = {
        {"constant.mp3", MpegAudio(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER3, 192000)},
        {"in.mp4", MpegAudio(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER3, 192000)},
        {"variable.mp3", Audio(KST_STREAM_TYPE_MPEG_AUDIO).Set(StreamInfo_setBitrateMode, KST_BITRATE_MODE_VBR)},
        {"layer2.mp2", MpegAudio(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER2, 192000)},
    };
    for (const auto& [name, pin] : cases) {
        const Path file = Encode(source, name, pin);
        EXPECT_EQ(referee::Complaints(file), "") << name;
        const auto decoded = referee::DecodeAudio(file);
        EXPECT_GE(decoded.size(), pcm.size()) << name;
        EXPECT_GT(Snr(decoded, pcm, BestLag(decoded, pcm, 2, 2000)), 15) << name;
    }
}

// Twenty seconds of a few voices, each moving by steps and shared in part between the channels.
std::string ChordSource() {
    const std::string voices =
        "0.22*sin(2*PI*220*pow(2,floor(mod(t*2,5))*2/12)*t)*(0.5+0.5*exp(-mod(t,0.5)*6))"
        "+0.08*sin(4*PI*220*pow(2,floor(mod(t*2,5))*2/12)*t)+0.12*sin(2*PI*440*pow(2,floor(mod(t*3,7))/12)*t)";
    return "-f lavfi -i \"aevalsrc='" + voices +
           "+0.1*sin(2*PI*660*pow(2,floor(mod(t*4,6))/12)*t)+0.02*(random(0)-0.5)|" + voices +
           "*0.8+0.12*sin(2*PI*330*pow(2,floor(mod(t*5,4))/12)*t)+0.02*(random(1)-0.5)':s=48000:d=20\" ";
}

// At 32 kbit/s two channels leave each granule about 120 bits, too few to follow the masking thresholds; the noise
// must not then swamp the sound. Each stream is measured at the lag that lines it up.
TEST(MpegAudioSystem, StereoAtALowRateKeepsUpWithTheReferee) {
    std::vector<std::pair<std::string, std::string>> sources = {{"chords.wav", ChordSource()}};
    if (corpus::Missing({"sources/music_44k_stereo.flac"}).empty()) {
        sources.emplace_back("music48.wav",
                             "-i " + Quote(corpus::File("sources/music_44k_stereo.flac")) + " -t 20 -ar 48000 ");
    }
    constexpr int kMostLag = 2000;
    for (const auto& [name, arguments] : sources) {
        SCOPED_TRACE(name);
        const Path source = referee::Fixture(name, arguments + "-c:a pcm_s16le");
        const auto pcm = referee::DecodeAudio(source);
        const Path ours = Encode(source, "low.mp3", MpegAudio(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER3, 32000));
        const Path theirs = referee::Fixture("lame_" + name + ".mp3",
                                             "-i " + Quote(source) + " -c:a libmp3lame -b:a 32k -write_xing 0");
        const auto ourPcm = referee::DecodeAudio(ours);
        const auto theirPcm = referee::DecodeAudio(theirs);
        const double ourSnr = Snr(ourPcm, pcm, BestLag(ourPcm, pcm, 2, kMostLag));
        const double theirSnr = Snr(theirPcm, pcm, BestLag(theirPcm, pcm, 2, kMostLag));
        EXPECT_GT(ourSnr, theirSnr - 4) << "ffmpeg's LAME: " << theirSnr << " dB";
    }
}

// ISO/IEC 11172-3, 2.4.3.4: intensity stereo sends one signal above the bound, which costs a difference between the
// channels all its detail. It is for frames whose bits would not mask two channels' noise; at ample rates a tone that
// only the difference carries keeps its place.
TEST(MpegAudioSystem, Layer2JointStereoCodesLeftAndRightWhereTheBitsSuffice) {
    const Path source = referee::Fixture("opposed.wav",
                                         "-f lavfi -i \"aevalsrc='0.3*sin(2*PI*440*t)+0.2*sin(2*PI*3000*t)|"
                                         "0.3*sin(2*PI*440*t)-0.2*sin(2*PI*3000*t)':s=48000:d=10\" -c:a pcm_s16le");
    const auto pcm = referee::DecodeAudio(source);
    const auto channel = [](const std::vector<int16_t>& samples, size_t which) {
        std::vector<int16_t> one;
        for (size_t i = which; i < samples.size(); i += 2) one.push_back(samples[i]);
        return one;
    };
    for (const int bitrate : {96000, 128000, 192000}) {
        SCOPED_TRACE(bitrate);
        std::array<double, 2> leftAndRight{};
        for (const int mode : {KST_STEREO_MODE_LEFT_RIGHT, KST_STEREO_MODE_JOINT}) {
            const Pin pin = MpegAudio(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER2, bitrate)
                                .Param(KST_PARAM_ENCODER_MPEGAUDIO_STEREOMODE, mode);
            const Path file = Encode(source, "stereo.mp2", pin);
            EXPECT_EQ(referee::Complaints(file), "");
            const auto decoded = referee::DecodeAudio(file);
            const ptrdiff_t lag = BestLag(decoded, pcm, 2, 2000);
            for (size_t which = 0; which < 2; ++which) {
                // The middle eight seconds, past the edges where the coders start and end.
                constexpr size_t kEdge = 48000;
                const auto ours = channel(decoded, which);
                const auto theirs = channel(pcm, which);
                const auto middle = [](std::span<const int16_t> samples) {
                    return samples.subspan(kEdge, samples.size() - 2 * kEdge);
                };
                const double snr = Snr(middle(ours), middle(theirs), lag / 2);
                if (mode == KST_STEREO_MODE_LEFT_RIGHT) leftAndRight[which] = snr;
                EXPECT_GT(snr, std::min(40.0, leftAndRight[which] - 1)) << "channel " << which;
            }
        }
    }
}

// ISO/IEC 11172-3, 2.4.2.3 gives 32 to 80 kbit/s of MPEG-1 layer II to one channel alone, which the encoder refuses
// for two; what it takes of those rates, ffmpeg reads without a complaint at the rate asked. ISO/IEC 13818-3 has no
// such rule at the lower sampling rates.
TEST(MpegAudioSystem, Layer2CodesTheLowRatesWhereItsModeHasThem) {
    const struct {
        int channels;
        int sampleRate;
        int kbps;
    } kCases[] = {{1, 48000, 32}, {1, 44100, 80}, {2, 48000, 64}, {2, 24000, 32}, {2, 22050, 80}};
    for (const auto& [channels, sampleRate, kbps] : kCases) {
        SCOPED_TRACE(std::to_string(channels) + " channel(s) at " + std::to_string(sampleRate) + " Hz, " +
                     std::to_string(kbps) + " kbit/s");
        const Path source =
            referee::Fixture("layer2_" + std::to_string(channels) + "_" + std::to_string(sampleRate) + ".wav",
                             referee::AudioSource(sampleRate, channels, 1));
        const Path file = Encode(source, "rate.mp2", MpegAudio(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER2, kbps * 1000));
        EXPECT_EQ(referee::Complaints(file), "");
        EXPECT_EQ(referee::Probe(file).at(0).at("bit_rate"), std::to_string(kbps * 1000));
    }
}

// The mode of each frame of a file of MPEG audio (ISO/IEC 11172-3, 2.4.2.3): "0" stereo, "1" joint stereo.
std::string FrameModes(const Path& file) {
    const Bytes bytes = ReadFile(file);
    std::string modes;
    for (const auto& frame : referee::Probe(file, "-select_streams a:0 -show_entries packet=pos")) {
        const auto position = std::stoul(frame.at("pos"));
        if (position + 3 < bytes.size()) modes += static_cast<char>('0' + (bytes[position + 3] >> 6));
    }
    return modes;
}

// Under joint stereo layer III codes mid and side, and says joint stereo, in the frames whose channels are alike
// enough, and stereo in the others; under mid and side every frame says joint stereo.
TEST(MpegAudioSystem, Layer3JointStereoSaysWhichFramesAreMidAndSide) {
    // A second of the same tone on both channels, then a second of bursts of noise on the left alone, whose attacks
    // give its granules other block types than the right's.
    const Path source = referee::Fixture(
        "layer3_joint.wav",
        "-f lavfi -i 'aevalsrc=if(lt(t\\,1)\\,0.4*sin(2*PI*440*t)\\,1.6*(random(0)-0.5)*lt(mod(t\\,0.2)\\,0.02))|"
        "0.4*sin(2*PI*440*t):s=44100:d=2'");
    const auto encode = [&](int32_t mode) {
        const Pin pin =
            MpegAudio(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER3, 128000).Param(KST_PARAM_ENCODER_MPEGAUDIO_STEREOMODE, mode);
        return FrameModes(Encode(source, "joint.mp3", pin));
    };
    const std::string joint = encode(KST_STEREO_MODE_JOINT);
    EXPECT_THAT(joint, testing::AllOf(testing::HasSubstr("1"), testing::HasSubstr("0")));
    EXPECT_EQ(joint.find_first_not_of("01"), std::string::npos) << joint;
    const std::string midSide = encode(KST_STEREO_MODE_MID_SIDE);
    EXPECT_EQ(midSide.find_first_not_of('1'), std::string::npos) << midSide;
}

// The second of sound lasts a second at the doubled rate: the edit list skips the encoder's delay, and what stays in
// the filter banks at the end (docs/formats.md) is less than a frame.
TEST(MpegAudioSystem, TellsTheMultiplexerOfUpsampling) {
    const Path file = Encode(Source(8000, 1), "low.mp4", MpegAudio(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER3, 160000));
    const auto stream = referee::Probe(file).at(0);
    EXPECT_EQ(stream.at("sample_rate"), "16000");
    EXPECT_NEAR(std::stod(stream.at("duration")), 1.0, 0.05);
}

// Six channels in Layer II: a stereo base that any decoder plays, and centre, surrounds and LFE in the multichannel
// extension (ISO/IEC 13818-3). ffmpeg decodes the base alone, so it judges the base, against the downmix that
// dematrix procedure 0 asks for (2.5.3.3): Lo = (L + C / sqrt 2 + Ls / sqrt 2) / (1 + sqrt 2), and Ro so. No other
// decoder at hand reads the extension, so the six channels are judged by this library's decoder alone. Today the base
// is at 36 dB and each channel at 29 dB or more; a channel lost or in the wrong place falls to 0.
TEST(MpegAudioSystem, CarriesSixChannelsInLayer2) {
    constexpr int kChannels = 6;
    constexpr int kTones[kChannels] = {330, 500, 670, 60, 1010, 1180};  // The LFE's below 120 Hz.
    const auto pcm = referee::DecodeAudio(referee::Fixture("surround.wav", referee::Tones(kTones, "5.1")));
    Job job(Socket::Bare().Add(Pcm(48000, kChannels)),
            Socket::Bare().Add(MpegAudio(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER2, 384000)));
    ASSERT_TRUE(job.Open());
    const Path file = TempFile("surround.mp2", Join(job.Push(Cut(AsBytes(pcm), 12000))));
    EXPECT_EQ(referee::Complaints(file), "");

    const size_t frames = pcm.size() / kChannels;
    std::vector<int16_t> downmix;
    const double share = 1 / std::sqrt(2.0);
    for (size_t frame = 0; frame < frames; ++frame) {
        const int16_t* in = &pcm[frame * kChannels];
        for (const auto& [front, surround] : {std::pair{0, 4}, {1, 5}}) {
            const double mixed = (in[front] + share * in[2] + share * in[surround]) / (1 + 2 * share);
            downmix.push_back(static_cast<int16_t>(std::lround(mixed)));
        }
    }
    const auto base = referee::DecodeAudio(file);
    ASSERT_EQ(referee::Probe(file).at(0).at("channels"), "2");
    EXPECT_GT(Snr(base, downmix, BestLag(base, downmix, 2, 2000)), 30) << "the base, as ffmpeg decodes it";

    const auto decoded = AsSamples<int16_t>(Join(PullAll(Socket::File(file), Pcm(48000, kChannels))));
    constexpr ptrdiff_t kDelay = 481;  // Of the encoder and the decoder, in frames.
    ASSERT_GT(decoded.size(), kDelay * kChannels);
    for (int channel = 0; channel < kChannels; ++channel) {
        std::vector<int16_t> ours;
        std::vector<int16_t> theirs;
        for (size_t frame = 0; frame + kDelay < std::min(frames, decoded.size() / kChannels); ++frame) {
            ours.push_back(decoded[(frame + kDelay) * kChannels + channel]);
            theirs.push_back(pcm[frame * kChannels + channel]);
        }
        EXPECT_GT(Snr(ours, theirs), 25) << "channel " << channel << ", as this library decodes it";
    }
}

TEST(MpegAudioSystem, StartsWithTheTagOfItsMetadata) {
    const Path tagged = referee::Fixture("tagged.mp3", referee::AudioSource() + " -metadata title=Overture");
    const Path file = Encode(tagged, "out.mp3", MpegAudio(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER3, 96000));
    EXPECT_EQ(referee::Probe(file, "-show_format").at(0).at("TAG:title"), "Overture");
    EXPECT_EQ(referee::Probe(file).at(0).at("bit_rate"), "96000");
    EXPECT_TRUE(Adopt(kst_ds_create_mpeg_audio_encoder()));
}

// The "Xing" or "Info" frame in front of a stream is passed over, as players do: the file decodes as the same stream
// without it. The referee reports the first frame of sound at the header frame's end.
TEST(MpegAudioSystem, PassesOverTheEncodersHeaderFrame) {
    for (const auto& [name, options] : {std::pair{"xing.mp3", "-q:a 4"}, {"info.mp3", "-b:a 128k"}}) {
        const Path file = referee::Fixture(name, referee::AudioSource() + " " + options);
        const Bytes bytes = ReadFile(file);
        const size_t audioStart = std::stoul(referee::Probe(file, "-show_packets").at(0).at("pos"));
        ASSERT_GT(audioStart, 0U) << options;
        const Path bare = TempFile("bare.mp3", ByteSpan(bytes).subspan(audioStart));
        const auto decoded = DecodeAudio(file);
        EXPECT_EQ(decoded.size(), DecodeAudio(bare).size()) << options;
        EXPECT_TRUE(decoded == DecodeAudio(bare)) << options;
    }
}

// A job stopped by the continue callback at its first call, or at 0.01 s, holds one frame of MPEG audio, which no next
// header confirms: the frame is decoded, as other codecs' first frames are, at MPEG-1 and MPEG-2 rates, into AAC as
// into WAV. A stream cut in front of layer III frames whose main data lie in the frames before it has no sound to give
// there: the stop reads on to the first frame whose main data are all in the stream (ISO/IEC 11172-3, 2.4.3.4.2), and
// that frame is decoded.
TEST(MpegAudioSystem, AJobStoppedAtOnceKeepsTheFirstFrameThatDecodes) {
    const auto bare = [](const char* name, const std::string& source, const char* codec) {
        return referee::Fixture(name, source + codec + " -write_xing 0 -id3v2_version 0");
    };
    const Path layer3 = bare("stop.mp3", referee::AudioSource(44100, 2), "-c:a libmp3lame -b:a 128k");
    // From its 21st frame on, cut where ffprobe puts it.
    const size_t cut = std::stoul(referee::Probe(layer3, "-show_packets").at(20).at("pos"));
    const struct {
        const char* name;
        Path source;
        double frameSeconds;
        bool sounds;  ///< Beyond the 529 samples of delay of the decoder's filter banks, the frame holds the tone.
    } cases[] = {
        {"MPEG-1 layer II", bare("stop.mp2", referee::AudioSource(48000, 2), "-c:a mp2 -b:a 192k"), 1152 / 48000.0,
         true},
        {"MPEG-2 layer II", bare("stop-24k.mp2", referee::AudioSource(24000, 2), "-c:a mp2 -b:a 64k"), 1152 / 24000.0,
         true},
        {"MPEG-1 layer III", layer3, 1152 / 44100.0, true},
        {"MPEG-2 layer III", bare("stop-22k.mp3", referee::AudioSource(22050, 1), "-c:a libmp3lame -b:a 32k"),
         576 / 22050.0, false},
        {"layer III cut in front", TempFile("stop-cut.mp3", ByteSpan(ReadFile(layer3)).subspan(cut)), 1152 / 44100.0,
         true},
    };
    // Whole frames of AAC at 44.1 kHz, of which the stop may add one; WAV's rate converter may take a sample or two.
    const struct {
        const char* preset;
        const char* file;
        double allowed;
    } outputs[] = {
        {KST_PRESET_MP4_AAC_GOOD_QUALITY, "stopped.mp4", 2 * 1024 / 44100.0},
        {KST_PRESET_WAV_AUDIOCD, "stopped.wav", 0.001},
    };
    for (const auto& c : cases) {
        for (const auto& out : outputs) {
            for (double stop : {-1.0, 0.01}) {
                SCOPED_TRACE(std::string(c.name) + " into " + out.file + ", stopped at " + std::to_string(stop));
                const Socket output = Socket::Preset(out.preset, out.file);
                Job job(Socket::File(c.source), output);
                Transcoder_setContinueCallback(
                    job.Get(), [](double time, void* at) -> KstBool { return time < *static_cast<double*>(at); },
                    &stop);
                ASSERT_TRUE(job.Run());
                EXPECT_EQ(referee::Complaints(output.FilePath()), "");
                const auto sound = referee::DecodeAudio(output.FilePath(), "-ac 1 -ar 48000");
                const double seconds = static_cast<double>(sound.size()) / 48000;
                EXPECT_GE(seconds, c.frameSeconds - 0.001);
                EXPECT_LE(seconds, c.frameSeconds + out.allowed);
                // The source's tone at 0.4 of full scale, not silence.
                int peak = 0;
                for (const int16_t sample : sound) peak = std::max(peak, std::abs(int{sample}));
                if (c.sounds) {
                    EXPECT_GT(peak, 1000);
                }
            }
        }
    }
}

// mpg123 --no-gapless gives so many samples a channel.
TEST(MpegAudioSystem, DecodesCorpusFilesWithAHeaderFrameToTheirLength) {
    SKIP_WITHOUT_CORPUS_FILES("mpegaudio/gapless.mp3", "mpegaudio/bear-vbr-xing-header.mp3");
    for (const auto& [name, frames] :
         {std::pair{"mpegaudio/gapless.mp3", 685440}, {"mpegaudio/bear-vbr-xing-header.mp3", 134784}}) {
        EXPECT_EQ(DecodeAudio(corpus::File(name)).size(), size_t{2} * frames) << name;
    }
}

// A copy into a bare MPEG audio file keeps the source's tags and cover, as an encode does.
TEST(MpegAudioSystem, CopiesKeepTheTagsAndTheCover) {
    const Path tagged = referee::Fixture(
        "tagged-cover.mp3",
        referee::AudioSource() + " -f lavfi -i testsrc=size=16x16:d=0.04 -map 0 -map 1 -c:v png " +
            "-metadata title=Overture -metadata artist=Orchestra -metadata album=Suite -id3v2_version 3");
    const Path copy = Convert(Socket::File(tagged), Socket::NewFile("copy.mp3").Add(Audio()));
    const auto format = referee::Probe(copy, "-show_format").at(0);
    EXPECT_EQ(format.at("TAG:title"), "Overture");
    EXPECT_EQ(format.at("TAG:artist"), "Orchestra");
    EXPECT_EQ(format.at("TAG:album"), "Suite");
    const auto streams = referee::Probe(copy);
    ASSERT_EQ(streams.size(), 2U);
    EXPECT_EQ(streams.at(1).at("codec_name"), "png");
    // A decode passes over the encoder's header frame; the bytes show that the copy keeps it with every other frame.
    EXPECT_TRUE(AudioBytes(ReadFile(copy)) == AudioBytes(ReadFile(tagged)));
}

// The Xing frame of a VBR file counts its frames, so that players know its length, and gives the encoder's delay
// and padding: a whole copy keeps it, and ffprobe finds the length of the source.
TEST(MpegAudioSystem, ACopyKeepsTheHeaderFrameOfAVbrFile) {
    const Path source =
        referee::Fixture("lame-vbr.mp3", referee::AudioSource(44100, 2, 10.0) + " -c:a libmp3lame -q:a 4");
    const Path copy = Convert(Socket::File(source), Socket::NewFile("vbr-copy.mp3").Add(Audio()));
    const Bytes audio = AudioBytes(ReadFile(copy));
    ASSERT_GE(audio.size(), 40U);
    EXPECT_EQ(std::string(audio.begin() + 36, audio.begin() + 40), "Xing");
    EXPECT_TRUE(audio == AudioBytes(ReadFile(source)));
    EXPECT_EQ(referee::Probe(copy, "-show_format").at(0).at("duration"),
              referee::Probe(source, "-show_format").at(0).at("duration"));
}

TEST(MpegAudioSystem, CopiesACorpusFileWithItsTags) {
    SKIP_WITHOUT_CORPUS_FILES("tags/silence-44-s.mp3");
    const Path source = corpus::File("tags/silence-44-s.mp3");
    const Path copy = Convert(Socket::File(source), Socket::NewFile("copy.mp3").Add(Audio()));
    const auto expected = referee::Probe(source, "-show_format").at(0);
    const auto format = referee::Probe(copy, "-show_format").at(0);
    for (const char* tag : {"TAG:title", "TAG:artist", "TAG:album"}) EXPECT_EQ(format.at(tag), expected.at(tag)) << tag;
    EXPECT_EQ(referee::Probe(copy).size(), referee::Probe(source).size());
}

}  // namespace
}  // namespace test
