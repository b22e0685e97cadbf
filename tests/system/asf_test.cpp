// ASF in and out, with WMA and WMV through the plug-in.
#include <dlfcn.h>
#include <gmock/gmock.h>

#include <iostream>

#include "support/av_sync.h"
#include "support/corpus.h"
#include "support/packets.h"

namespace test {
namespace {

using testing::HasSubstr;
using testing::IsSupersetOf;
using testing::Pair;

Path Movie(const std::string& video = "wmv2", const std::string& audio = "wmav2") {
    return referee::Fixture(
        "movie.wmv",
        referee::VideoSource(176, 144, 50) + referee::AudioSource(44100, 2, 2) + "-g 20 -q:v 2 -c:v " + video +
            " -c:a " + audio +
            " -aspect 16:9 -metadata title=Tïtle -metadata album=Album -metadata WM/Mood=calm -metadata Custom=own");
}

Pin Pictures() {
    return Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(KST_COLOR_FORMAT_YUV420);
}

// The descriptions, packets and times of the first video and audio stream.
void ExpectRefereesStreams(const Path& file) {
    const Socket found = Probe(file);
    for (const std::string kind : {"V", "a"}) {
        const auto streams = referee::Probe(file, "-show_streams -select_streams " + kind);
        if (streams.empty()) continue;
        const Pin pin = found.PinAt(std::stoi(streams[0].at("index")));
        // WMA Voice is listed as a stream that is not read.
        if (const char* unread = StreamInfo_unreadFormat(pin.Info()); unread && *unread) {
            EXPECT_EQ(streams[0].at("codec_name"), "wmavoice") << file;
            EXPECT_STREQ(unread, "WMA Voice (format tag 0x000A)") << file;
            continue;
        }
        if (kind == "V") {
            EXPECT_EQ(VideoStreamInfo_frameWidth(pin.Info()), std::stoi(streams[0].at("width"))) << file;
            EXPECT_EQ(VideoStreamInfo_frameHeight(pin.Info()), std::stoi(streams[0].at("height"))) << file;
        } else {
            EXPECT_EQ(AudioStreamInfo_sampleRate(pin.Info()), std::stoi(streams[0].at("sample_rate"))) << file;
            EXPECT_EQ(AudioStreamInfo_channels(pin.Info()), std::stoi(streams[0].at("channels"))) << file;
        }
        const auto packets = PullAll(Socket::File(file), kind == "V" ? Video() : Audio());
        auto expected = RefereePackets(file, kind);
        if (expected.size() == packets.size() + 1 && expected.back().data.size() < expected[0].data.size())
            expected.pop_back();  // It is cut short.
        ASSERT_TRUE(SamePackets(packets, expected)) << file;
        const auto records =
            referee::Probe(file, "-show_entries packet=dts_time -fflags +nofillin -select_streams " + kind);
        for (size_t i = 0; i < packets.size(); ++i)
            ASSERT_NEAR(packets[i].startTime, std::max(std::stod(records[i].at("dts_time")), 0.0), 0.001)
                << file << " " << i;
    }
}

TEST(Asf, HasTheRefereesStreamsAndTags) {
    ExpectRefereesStreams(Movie());
    const Socket found = Probe(Movie());
    const Pin video = found.PinAt(0);
    EXPECT_EQ(StreamInfo_streamType(video.Info()), KST_STREAM_TYPE_WMV);
    EXPECT_NEAR(VideoStreamInfo_frameRate(video.Info()), 25, 0.01);
    EXPECT_EQ(VideoStreamInfo_displayRatioWidth(video.Info()), 16);
    EXPECT_NEAR(StreamInfo_duration(video.Info()), std::stod(referee::Probe(Movie()).at(0).at("duration")), 0.001);

    const Tags tags(found);
    EXPECT_THAT(tags.texts, IsSupersetOf({Pair("Title", "Tïtle"), Pair("Album", "Album"), Pair("Custom", "own")}));
    EXPECT_FALSE(tags.texts.contains("WM/Mood"));
}

TEST(Asf, SeeksToAKeyFrameAndReportsAFailedRead) {
    EXPECT_EQ(PullAll(Socket::File(Movie()).StartAt(1.3), Video()).at(0).data,
              RefereePackets(Movie(), "v").at(20).data);
    AppStream stream(ReadFile(Movie()));
    stream.failsFrom = 20'000;
    EXPECT_EQ(ErrorOf(Socket::Stream(KST_STREAM_TYPE_ASF, stream),
                      Socket::NewFile("out.wav").Add(Audio(KST_STREAM_TYPE_LPCM))),
              Error::Codec(KST_CODEC_ERROR_STREAM_READ));
}

TEST(Asf, DecodesAsTheRefereeDoesAndRefusesOtherCodecs) {
    for (const auto& [video, audio] : {std::pair("wmv1", "wmav1"), {"wmv2", "wmav2"}, {"wmv2", "pcm_s16le"}}) {
        const Path file = Movie(video, audio);
        EXPECT_TRUE(SameBytes(Join(PullAll(Socket::File(file), Pictures())), referee::DecodeVideo(file))) << video;
        EXPECT_EQ(MaxDifference(DecodeAudio(file), referee::DecodeAudio(file)), 0) << audio;
    }
    const Path foreign = Movie("msmpeg4", "mp2");
    const Error unsupported = Error::Codec(KST_CODEC_ERROR_UNSUPPORTED);
    EXPECT_EQ(ErrorOf(Socket::File(foreign), Socket::NewFile("out.yuv").Add(Pictures())), unsupported);
    EXPECT_EQ(ErrorOf(Socket::File(foreign), Socket::NewFile("out.wav").Add(Audio(KST_STREAM_TYPE_LPCM))), unsupported);
}

// A file cut short states the play duration of the whole: each stream lasts the time that its packets that are left
// span, as ffmpeg reads them, the last picture a frame period.
TEST(Asf, GivesEachStreamOfACutFileTheTimeItHolds) {
    const Bytes whole = ReadFile(Movie());
    const Path cut = TempFile("cut.wmv", ByteSpan(whole).first(whole.size() / 2));
    const Socket found = Probe(cut);
    for (const std::string kind : {"v", "a"}) {
        const auto streams = referee::Probe(cut, "-show_streams -select_streams " + kind);
        ASSERT_EQ(streams.size(), 1u) << kind;
        // ffprobe gives pictures no duration: each lasts a frame period.
        const std::string& rate = streams[0].at("avg_frame_rate");
        const double period = kind == "v" ? std::stod(rate.substr(rate.find('/') + 1)) / std::stod(rate) : 0;
        double first = HUGE_VAL;
        double end = 0;
        for (const auto& packet :
             referee::Probe(cut, "-show_entries packet=pts_time,duration_time -select_streams " + kind)) {
            const double time = std::stod(packet.at("pts_time"));
            first = std::min(first, time);
            end = std::max(end, time + (kind == "v" ? period : std::stod(packet.at("duration_time"))));
        }
        const double duration = StreamInfo_duration(found.PinAt(std::stoi(streams[0].at("index"))).Info());
        // ffmpeg delivers the picture that the cut leaves incomplete in part, which is passed over here.
        EXPECT_NEAR(duration, end - first, period + 0.001) << kind;
        EXPECT_LT(duration, 1.5) << kind;
    }
}

// A broadcast states neither its size nor its duration (ASF 3.1, 3.2), and one whose recording stopped ends inside a
// packet: the picture that the end cuts off is lost, and the whole one before it is shown for it, so that the stream
// lasts as long as ffmpeg's pictures do.
TEST(Asf, APictureCutOffAtTheEndOfABroadcastIsStoodInFor) {
    constexpr uint8_t kFileProperties[] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                           0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    constexpr uint8_t kDataObject[] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    constexpr size_t kFlagsField = 88;  // Of the file properties: bit 0 is the broadcast flag.
    constexpr size_t kPacketSizeField = 92;
    constexpr size_t kDataHeaderSize = 50;
    const Path source = referee::Fixture("broadcast.wmv", referee::VideoSource(176, 144, 30) + "-q:v 2 -c:v wmv2");
    Bytes bytes = ReadFile(source);
    const auto properties = static_cast<size_t>(std::ranges::search(bytes, kFileProperties).begin() - bytes.begin());
    const auto data = static_cast<size_t>(std::ranges::search(bytes, kDataObject).begin() - bytes.begin());
    ASSERT_LT(data, bytes.size());
    size_t packetSize = 0;
    for (size_t i = 0; i < 4; ++i) packetSize |= size_t{bytes.at(properties + kPacketSizeField + i)} << (8 * i);
    bytes.at(properties + kFlagsField) |= 1;
    for (size_t i = 0; i < 8; ++i) bytes.at(data + 16 + i) = i == 0 ? kDataHeaderSize : 0;
    const size_t packets = (bytes.size() - data - kDataHeaderSize) / packetSize;
    const Path cut =
        TempFile("broadcast.wmv", ByteSpan(bytes).first(data + kDataHeaderSize + (packets - 1) * packetSize + 40));

    const auto referees = referee::Probe(cut, "-show_entries packet=pts_time -select_streams v");
    const std::vector<Packet> pulled = PullAll(Socket::File(cut), Video());
    ASSERT_EQ(referees.size(), pulled.size() + 1) << "the end cuts off no picture";
    const double period = 1 / 25.0;
    const double end = std::stod(referees.back().at("pts_time")) + period;
    const double first = std::stod(referees.front().at("pts_time"));
    EXPECT_NEAR(StreamInfo_duration(Probe(cut).PinAt(0).Info()), end - first, 0.002);
    EXPECT_NEAR(pulled.back().endTime, end - first, 0.002);
    // The pictures of a re-encode at another rate span the same time as ffmpeg's.
    const size_t pictureSize = 176 * 144 * 3 / 2;
    EXPECT_EQ(PullAll(Socket::File(cut), Pictures().FrameRate(24)).size(),
              referee::DecodeVideo(cut, "-vf fps=24").size() / pictureSize);
}

// Bytes that a splice leaves between two packets in the middle: the packets after them are found again.
TEST(Asf, FindsThePacketsAgainAfterASplice) {
    constexpr uint8_t kFileProperties[] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                           0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    constexpr uint8_t kDataObject[] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    constexpr size_t kPacketSizeField = 92;  // Of the file properties: the least packet size.
    constexpr size_t kDataHeaderSize = 50;
    Bytes bytes = ReadFile(Movie());
    const auto properties = static_cast<size_t>(std::ranges::search(bytes, kFileProperties).begin() - bytes.begin());
    const auto data = static_cast<size_t>(std::ranges::search(bytes, kDataObject).begin() - bytes.begin());
    ASSERT_LT(data, bytes.size());
    size_t packetSize = 0;
    for (size_t i = 0; i < 4; ++i) packetSize |= size_t{bytes.at(properties + kPacketSizeField + i)} << (8 * i);
    const size_t packets = (bytes.size() - data - kDataHeaderSize) / packetSize;
    bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(data + kDataHeaderSize + packets / 2 * packetSize), 11, 0x5A);
    const Path spliced = TempFile("spliced.wmv", bytes);
    ExpectRefereesStreams(spliced);
    EXPECT_EQ(PullAll(Socket::File(spliced), Video()).size(), RefereePackets(Movie(), "v").size());
}

TEST(Asf, RepeatsAPictureThatLastsSeveralPeriods) {
    // The rate is estimated from the first hundred pictures; then two are missing.
    const Path file =
        referee::Fixture("gap.wmv", referee::VideoSource(32, 32, 110) +
                                        "-vf 'select=not(between(n\\,105\\,106))' -fps_mode passthrough -c:v wmv2");
    const auto pictures = PullAll(Socket::File(file), Pictures());
    ASSERT_EQ(pictures.size(), 110u);
    EXPECT_EQ(pictures[106].data, pictures[104].data);
    EXPECT_NEAR(pictures[106].startTime, 106 / 25.0, 1e-6);
}

// ffmpeg's WMV, whose header asks players to wait 3.1 s: its pictures begin a frame after the sound, and the WMA
// decoder gives nothing for the first packets, so the sound it makes begins two packets after the stream's first time.
// The decoded pictures and sound begin where the referee shows them, and through these presets the flashes stay on
// their beeps within what viewers cannot detect (ITU-R BT.1359: sound at most 45 ms before the picture and 125 ms
// after it).
TEST(Asf, KeepsPictureAndSoundInStepThroughTranscodes) {
    const Path source = referee::Fixture("flash-and-beep.wmv", sync::FlashAndBeepSource() + "-c:v wmv2 -c:a wmav2");
    for (const auto& [kind, pin] : {std::pair("v", Pictures()), {"a", Audio(KST_STREAM_TYPE_LPCM)}}) {
        const auto frames = referee::Probe(source, std::string("-show_entries frame=pts_time -select_streams ") + kind);
        ASSERT_FALSE(frames.empty());
        EXPECT_NEAR(PullAll(Socket::File(source), pin).at(0).startTime, std::stod(frames[0].at("pts_time")), 0.001)
            << kind;
    }

    const struct {
        const char* preset;
        const char* extension;
    } kPresets[] = {{"mp4.h264.aac", "mp4"},
                    {"webm.vp8.vorbis", "webm"},
                    {"appletv.mpeg4.480p", "mp4"},
                    {"dvd.ntsc.4x3.pcm", "mpg"}};
    for (const auto& [preset, extension] : kPresets) {
        SCOPED_TRACE(preset);
        const Path file = Convert(Socket::File(source), Socket::Preset(preset, std::string("out.") + extension));
        const sync::Presentation presentation = sync::Present(file);
        EXPECT_GE(presentation.offsets.size(), 3U) << presentation.Describe();
        EXPECT_GE(presentation.Earliest(), -0.045) << presentation.Describe();
        EXPECT_LE(presentation.Latest(), 0.125) << presentation.Describe();
    }
}

TEST(AsfCorpus, HasTheRefereesStreams) {
    SKIP_WITHOUT_CORPUS_FILES("tags/issue_57.wma");
    for (const corpus::Entry& entry : corpus::Entries("asf/")) ExpectRefereesStreams(entry.path);
    const Path tagged = corpus::File("tags/issue_57.wma");
    EXPECT_THAT(Tags(Probe(tagged)).pictures, testing::Contains(RefereePackets(tagged, "v").at(0).data));
}

TEST(AsfCorpus, DecodesAsTheRefereeDoes) {
    SKIP_WITHOUT_CORPUS();
    const auto entries = corpus::Entries("asf/");
    if (entries.empty()) GTEST_SKIP() << "the corpus has no ASF files";
    for (const corpus::Entry& entry : entries) {
        const bool damaged = entry.notes.find("ffmpeg reports") != std::string::npos;
        if (entry.codecs.starts_with("wmv") || entry.codecs.starts_with("vc1")) {
            // Less our repeats, and any picture that the stream itself repeats.
            auto pictures = PullAll(Socket::File(entry.path), Pictures());
            auto expected = Cut(referee::DecodeVideo(entry.path), pictures.at(0).data.size());
            for (auto* list : {&pictures, &expected})
                list->erase(std::ranges::unique(*list, {}, &Packet::data).begin(), list->end());
            EXPECT_TRUE(SameBytes(Join(pictures), Join(expected))) << entry.name;
        }
        if (entry.codecs.find("wma") == std::string::npos || entry.codecs == "wmavoice" || damaged) continue;
        auto decoded = DecodeAudio(entry.path);
        auto expected = referee::DecodeAudio(entry.path);
        if (entry.name.ends_with("luckynight-partial.wma")) {  // Cut inside the packet of its last frame.
            constexpr size_t kFrameSamples = 2 * 2048;
            ASSERT_GE(decoded.size(), expected.size() - kFrameSamples);
            expected.resize(expected.size() - kFrameSamples);
            decoded.resize(expected.size());
        }
        EXPECT_LE(MaxDifference(decoded, expected), 1) << entry.name;
    }
}

// Lossless and variable-rate sound cut inside a packet: the objects before the cut hold sound up to the time of the
// object that the cut leaves incomplete, as ffprobe reads it, however far the format's average byte rate is from
// theirs.
TEST(AsfCorpus, CutSoundLastsAsFarAsItsPacketsReach) {
    SKIP_WITHOUT_CORPUS();
    int cut = 0;
    for (const corpus::Entry& entry : corpus::Entries("asf/")) {
        const bool variable = entry.codecs == "wmapro" || entry.codecs == "wmalossless";
        if (!variable) continue;
        const auto packets = referee::Probe(entry.path, "-show_entries packet=pts_time,pos,size");
        if (packets.size() < 4) continue;
        const auto& middle = packets[packets.size() / 2];
        const Bytes whole = ReadFile(entry.path);
        const size_t end = std::stoul(middle.at("pos")) + std::stoul(middle.at("size")) / 2;
        const Path file = TempFile("cut.wma", ByteSpan(whole).first(end));
        const double reach = std::stod(middle.at("pts_time")) - std::stod(packets[0].at("pts_time"));
        EXPECT_NEAR(StreamInfo_duration(Probe(file).PinAt(0).Info()), reach, 0.001) << entry.name;
        ++cut;
    }
    if (cut == 0) GTEST_SKIP() << "the corpus has no WMA Professional or Lossless file";
}

Path Wave() {
    return referee::Fixture("tone.wav", referee::AudioSource());
}

constexpr const char* kConstantRatePresets[] = {KST_PRESET_WMA_CBR_64KBPS, KST_PRESET_WMA_CBR_96KBPS,
                                                KST_PRESET_WMA_CBR_128KBPS, KST_PRESET_WMA_CBR_160KBPS};
constexpr const char* kPresetsWithoutEncoder[] = {KST_PRESET_WMA_PRO_Q75, KST_PRESET_WMA_PRO_Q90,
                                                  KST_PRESET_WMA_PRO_Q100, KST_PRESET_WMA_LOSSLESS_AUDIOCD};

Path Cover(int rows) {
    return referee::Fixture("cover.bmp", "-f lavfi -i testsrc=size=100x" + std::to_string(rows) + " -frames:v 1");
}

Socket Tagged(const Path& cover) {
    return Probe(
        referee::Fixture("tagged.mp3", referee::AudioSource() + "-i " + Quote(cover) +
                                           " -map 0 -map 1 -c:v copy -metadata title=Tïtle -metadata album=Album"));
}

// ffmpeg 5.1 passes over a value this long, so we read it back ourselves.
TEST(Wma, CarriesACoverBeyondSixteenBitLengths) {
    const Socket output = Socket::Preset(KST_PRESET_WMA_CBR_64KBPS, "out.wma");
    MediaSocket_setMetadata(output.Get(), MediaSocket_metadata(Tagged(Cover(400)).Get()));
    const Path file = Convert(Socket::File(Wave()), output);
    EXPECT_THAT(Tags(Probe(file)).pictures, testing::ElementsAre(ReadFile(Cover(400))));
    EXPECT_GT(Snr(referee::DecodeAudio(file), referee::DecodeAudio(Wave())), 20);
}

TEST(Wma, ConstantRatePresetsGiveTaggedFilesThatTheRefereePlays) {
    const Path cover = Cover(16);
    const Socket tagged = Tagged(cover);
    int kilobits = 64;
    for (const char* preset : kConstantRatePresets) {
        const Socket output = Socket::Preset(preset, "out.wma");
        MediaSocket_setMetadata(output.Get(), MediaSocket_metadata(tagged.Get()));
        const Path file = Convert(Socket::File(Wave()), output);
        EXPECT_EQ(test::Run("ffmpeg -v warning -guess_layout_max 0 -i " + Quote(file) + " -f null -").errors, "");
        EXPECT_EQ(referee::Probe(file, "-show_streams -select_streams a").at(0).at("bit_rate"),
                  std::to_string(1000 * std::exchange(kilobits, kilobits + 32)));
        EXPECT_THAT(referee::Probe(file, "-show_format").at(0),
                    IsSupersetOf({Pair("TAG:title", "Tïtle"), Pair("TAG:album", "Album")}));
        EXPECT_EQ(RefereePackets(file, "v").at(0).data, ReadFile(cover));

        const auto source = referee::DecodeAudio(Wave());
        const auto decoded = referee::DecodeAudio(file);
        EXPECT_GE(decoded.size(), source.size());
        EXPECT_GT(Snr(decoded, source), 20);
    }
}

TEST(Wma, IsWrittenWithoutSeekingAndReportsAFailedWrite) {
    AppStream pipe;
    pipe.seekable = false;
    Convert(Socket::File(Wave()), Socket::Stream(KST_STREAM_TYPE_ASF, pipe).Add(Audio(KST_STREAM_TYPE_WMA)));
    const Path file = TempFile("piped.wma", pipe.bytes);
    EXPECT_EQ(referee::Complaints(file), "");
    // Estimated from the packets, which include the silent frame that goes first.
    EXPECT_NEAR(StreamInfo_duration(Probe(file).PinAt(0).Info()), 1.0 + 2048 / 44100.0, 0.1);

    AppStream full;
    full.failsFrom = std::ssize(pipe.bytes) - 1;
    EXPECT_EQ(ErrorOf(Socket::File(Wave()), Socket::Stream(KST_STREAM_TYPE_ASF, full).Add(Audio(KST_STREAM_TYPE_WMA))),
              Error::Codec(KST_CODEC_ERROR_STREAM_WRITE));
}

TEST(Wma, PresetsFailWithoutAnEncoderOrWithoutThePlugIn) {
    for (const char* preset : kPresetsWithoutEncoder) {
        const Error error = ErrorOf(Socket::File(Wave()), Socket::Preset(preset, "out.wma"));
        EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_UNSUPPORTED));
        EXPECT_THAT(error.hint, HasSubstr("The Windows Media plug-in encodes no Windows Media Audio"));
    }

    // The example program, on a copy of the library that has no plug-in beside it.
    Dl_info library{};
    ASSERT_NE(dladdr(dlsym(RTLD_DEFAULT, "kst_initialize"), &library), 0);
    const Path folder = TempPath("alone");
    create_directory(folder);
    copy_file(library.dli_fname, folder / Path(library.dli_fname).filename());
    const std::string program =
        "LD_LIBRARY_PATH=" + Quote(folder) + " " + Quote(Path(library.dli_fname).parent_path() / "../bin/transcode");
    for (const auto& presets : {kConstantRatePresets, kPresetsWithoutEncoder}) {
        for (const char* preset : std::span(presets, 4)) {
            const ProcessResult result =
                test::Run(program + " " + Quote(Wave()) + " " + Quote(TempPath("out.wma")) + " " + preset);
            EXPECT_NE(result.exitCode, 0);
            EXPECT_THAT(result.errors,
                        testing::AllOf(HasSubstr("Missing dependency"), HasSubstr("libkestrune_windows_media.so")));
        }
    }
}

}  // namespace
}  // namespace test
