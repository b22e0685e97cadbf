// Reading MP4 files: packets and descriptions against ffprobe, damage, seeking and play rates.
#include <gmock/gmock.h>

#include "bitstream/byte_order.h"
#include "codecs/containers/qre_stream_reader.h"
#include "core/containers/mp4/mp4_splitter.h"
#include "demuxer_support.h"
#include "support/corpus.h"

namespace dazud::codecs {
namespace {

using namespace test;
using testing::ElementsAre;

const std::string kIgnoreEditList = "-ignore_editlist 1";

// 30 pictures at 25 a second, with B pictures and a key frame at every tenth, and 1.2 s of sound.
Path Clip(const std::string& name, const std::string& options = "") {
    return referee::Fixture(name, referee::VideoSource(96, 64, 30) + " " + referee::AudioSource(44100, 2, 1.2) +
                                      " -c:v libx264 -x264-params keyint=10:scenecut=0:bframes=2:b-adapt=0 " + options);
}

Path FragmentedClip() {
    return Clip("moof_base.mp4", "-movflags frag_keyframe+empty_moov+default_base_moof");
}

RefPtr<Demuxer> OpenMp4(Bytes file) {
    return OpenOn(createMp4Demuxer(), std::move(file));
}

// Overwrites the word `distance` bytes after the start of a box's type.
void Patch(Bytes& file, std::string_view type, int distance, uint32_t value, int index = 0) {
    qre::StoreBigEndian(&file[OffsetOf(file, type, index) + distance], value);
}

TEST(Mp4Demuxer, DeliversTheRefereesPackets) {
    const std::string noise = "-f lavfi -i color=gray:s=1280x720:d=0.08,noise=alls=100:allf=t";
    const Path files[] = {
        Clip("movie_last.mp4"),
        Clip("movie_first.mp4", "-movflags faststart+negative_cts_offsets"),
        Clip("movie_and_fragments.mp4", "-movflags frag_keyframe -use_editlist 0"),
        Clip("explicit_base.mp4", "-movflags frag_keyframe+empty_moov -c:a libmp3lame"),
        Clip("implicit_base.mp4", "-movflags frag_keyframe+empty_moov+omit_tfhd_offset"),
        FragmentedClip(),
        referee::Fixture("long_clock.mp4",
                         referee::VideoSource(96, 64, 30, "1/16") + " -bf 0 -video_track_timescale 10000000"),
        Clip("twos.mov", "-c:a pcm_s16be"),
        referee::Fixture("huge_sample.mp4", noise + " -c:v libx264 -qp 0 -preset ultrafast -movflags empty_moov"),
    };
    for (const Path& file : files) {
        SCOPED_TRACE(file);
        const auto demuxer = OpenMp4(ReadFile(file));
        ASSERT_TRUE(demuxer->isOpen());
        ASSERT_EQ(InfoOf(*demuxer, 0)->streamType(), StreamType::H264);
        ExpectRefereesPackets(*demuxer, file, kIgnoreEditList, false, true);
    }
    EXPECT_GT(ReadPackets(*OpenMp4(ReadFile(files[std::size(files) - 1])), 0).at(0).size, 1U << 20);
}

// The referee delays such fragments, but not the same samples in a movie box.
TEST(Mp4Demuxer, TakesTheCompositionOffsetsOfFragmentsAsSigned) {
    const Path fragments = Clip("signed.mp4", "-movflags frag_keyframe+empty_moov+negative_cts_offsets");
    const Path movie = Clip("movie_first.mp4", "-movflags faststart+negative_cts_offsets");
    // The movie's edit lists skip the sound's priming, which moves the whole file; the fragments have none.
    const StoredPackets fromFragments = ReadPackets(*OpenMp4(ReadFile(fragments)), 0);
    const StoredPackets fromMovie = ReadPackets(*OpenMp4(ReadFile(movie)), 0);
    ASSERT_FALSE(fromFragments.empty() || fromMovie.empty());
    EXPECT_TRUE(SamePackets(fromFragments, fromMovie,
                            {.data = false, .delay = fromFragments.front().time - fromMovie.front().time}));
}

// ISO/IEC 14496-12, 8.6.6: a leading empty edit delays its track, and the first segment's media time is shown at its
// start. The tracks then lie as ffmpeg places them (the priming of the sound before 0), all moved alike so that no
// time is negative, and the presentation begins where they have moved to.
TEST(Mp4Demuxer, StartsEachTrackWhereItsEditListSays) {
    const Path files[] = {
        Clip("edits.mp4", "-c:a aac"),
        // ffmpeg keeps the video's late start as an empty edit.
        referee::Fixture("late_video.mp4", referee::AudioSource(48000, 2, 1.2) + " -itsoffset 0.5 " +
                                               referee::VideoSource(96, 64, 20) +
                                               " -copyts -map 1:v -map 0:a -c:v libx264 -bf 3 -c:a aac"),
    };
    for (const Path& file : files) {
        SCOPED_TRACE(file);
        const auto demuxer = OpenMp4(ReadFile(file));
        ASSERT_TRUE(demuxer->isOpen());
        auto presented = ProbePackets(file, "");
        std::vector<double> moves;
        for (int stream = 0; stream < 2; ++stream) {
            const StoredPackets packets = ReadPackets(*demuxer, stream);
            ASSERT_EQ(packets.size(), presented[stream].size());
            const auto start = [](const StoredPackets& all) {
                return std::ranges::min(all, {}, &StoredPacket::time).time;
            };
            EXPECT_GE(start(packets), 0);
            moves.push_back(start(packets) - start(presented[stream]));
        }
        EXPECT_NEAR(moves[0], moves[1], 1e-4);
        // The presentation begins where ffmpeg's time 0 lies.
        EXPECT_NEAR(demuxer->splitterInfo()->presentationStart(), moves[0], 1e-4);
    }
}

// An edit whose media time is neither -1 nor within the media is not followed: the track is read as if its edit
// started at media time 0.
TEST(Mp4Demuxer, DoesNotFollowAnEditItCannotShow) {
    const Bytes file = ReadFile(Clip("edits.mp4", "-c:a aac"));
    // ISO/IEC 14496-12, 8.6.6, version 0: the first entry's media_time, 16 bytes after the type of the pictures' list.
    const auto withMediaTime = [&](uint32_t value) {
        Bytes patched = file;
        Patch(patched, "elst", 16, value);
        return ReadPackets(*OpenMp4(patched), 0);
    };
    const StoredPackets fromStart = withMediaTime(0);
    ASSERT_GT(fromStart.size(), 1U);
    EXPECT_NE(ReadPackets(*OpenMp4(file), 0).front().time, fromStart.front().time);
    for (const uint32_t value : {0x7FFFFFFFU, 0xFFFFFFFEU}) {
        EXPECT_TRUE(SamePackets(withMediaTime(value), fromStart)) << value;
    }
}

TEST(Mp4Demuxer, ReadsTheCorpusAsTheRefereeDoes) {
    SKIP_WITHOUT_CORPUS();
    const auto entries = corpus::Entries("mp4/");
    if (entries.empty()) GTEST_SKIP() << "the corpus has no MP4 files";
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        const auto demuxer = OpenMp4(ReadFile(entry.path));
        // Both are cut short inside their media data: the samples that lie in the file are read.
        const bool cutInsideASample = entry.name == "mp4/fragmented.mp4" || entry.name == "mp4/displaymatrix.mp4";
        ASSERT_TRUE(demuxer->isOpen());
        ExpectRefereesPackets(*demuxer, entry.path, kIgnoreEditList, cutInsideASample, true);
    }
}

TEST(Mp4Demuxer, DescribesVideo) {
    struct Case {
        const char* name;
        const char* options;
        StreamType type;
        ScanType scan;
        ColorFormat color;
        std::pair<int, int> displayRatio;
    };
    using enum StreamType;
    const Case cases[] = {
        {"h264.mp4",
         "-c:v libx264 -pix_fmt yuv422p -flags +ildct -aspect 2:1",
         H264,
         ScanType::TopFieldFirst,
         ColorFormat::YUV422,
         {2, 1}},
        {"mpeg4.mp4",
         "-c:v mpeg4 -flags +ildct -top 0 -aspect 2:1",
         MPEG4_Video,
         ScanType::BottomFieldFirst,
         ColorFormat::YUV420,
         {2, 1}},
        {"mpeg2.mp4",
         "-c:v mpeg2video -flags +ildct -top 0 -aspect 16:9",
         MPEG2_Video,
         ScanType::BottomFieldFirst,
         ColorFormat::YUV420,
         {16, 9}},
        {"mpeg1.mp4", "-c:v mpeg1video", MPEG1_Video, ScanType::Progressive, ColorFormat::YUV420, {11, 9}},
        {"h263.3gp", "-c:v h263", H263, ScanType::Progressive, ColorFormat::YUV420, {11, 9}},
        {"jpeg.mp4", "-c:v mjpeg", MJPEG, ScanType::Progressive, ColorFormat::YUV420, {11, 9}},
        {"empty_movie.mp4",
         "-c:v mpeg4 -movflags empty_moov",
         MPEG4_Video,
         ScanType::Progressive,
         ColorFormat::YUV420,
         {11, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto demuxer =
            OpenMp4(ReadFile(referee::Fixture(c.name, referee::VideoSource(176, 144, 5) + " " + c.options)));
        ASSERT_TRUE(demuxer->isOpen());
        const VideoStreamInfo& video = *asVideo(InfoOf(*demuxer, 0));
        EXPECT_EQ(std::tuple(video.streamType(), video.scanType(), video.colorFormat()),
                  std::tuple(c.type, c.scan, c.color));
        EXPECT_EQ(std::tuple(video.frameWidth(), video.frameHeight(), video.ID()), std::tuple(176, 144, 1));
        EXPECT_EQ(std::pair(video.displayRatioWidth(), video.displayRatioHeight()), c.displayRatio);
        EXPECT_DOUBLE_EQ(video.frameRate(), 25);
        EXPECT_DOUBLE_EQ(video.duration(), 0.2);
    }
}

TEST(Mp4Demuxer, DescribesAudioByItsBitstream) {
    const auto describe = [](const char* name, int rate, int channels, const std::string& options) {
        const auto demuxer =
            OpenMp4(ReadFile(referee::Fixture(name, referee::AudioSource(rate, channels, 0.1) + options)));
        const AudioStreamInfo& audio = *asAudio(InfoOf(*demuxer, 0));
        return std::tuple(audio.streamSubType(), audio.sampleRate(), audio.channels(), audio.channelLayout());
    };
    // The sample entries of these claim two channels, and cannot hold 96000 Hz.
    EXPECT_EQ(describe("surround.mp4", 96000, 6, ""), std::tuple(StreamSubType::AAC_MP4, 96000, 6, 0x3F));
    EXPECT_EQ(describe("wave.mov", 48000, 1, ""), std::tuple(StreamSubType::AAC_MP4, 48000, 1, 4));
    EXPECT_EQ(describe("mp3.mp4", 22050, 1, " -c:a libmp3lame"),
              std::tuple(StreamSubType::MPEG_Audio_Layer3, 22050, 1, 4));
}

TEST(Mp4Demuxer, DeliversWidePcmInLittleEndianOrder) {
    const Path file = referee::Fixture("wide.mov", referee::AudioSource(48000, 2, 0.1) + " -c:a pcm_s24be");
    Bytes twos = ReadFile(file);
    const size_t entry = OffsetOf(twos, "in24");
    qre::StoreBigEndian(&twos[entry], qre::FourCc("twos"));
    twos[entry + 23] = 24;  // the sample size
    const StoredPackets packets = ReadPackets(*OpenMp4(twos), 0);
    EXPECT_EQ(packets.at(0).size, 1024U * 6);
    EXPECT_TRUE(Joined(packets) == referee::Ffmpeg("-i " + Quote(file) + " -f s24le -"));
}

TEST(Mp4Demuxer, RefusesDamagedFiles) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        CodecError error;
    };
    using enum CodecError;
    const Case cases[] = {
        {"nothing after the movie", [](Bytes& file) { file.resize(OffsetOf(file, "mdat") - 4); }, InvalidStream},
        {"cut in the movie", [](Bytes& file) { file.resize(OffsetOf(file, "stsz")); }, InvalidStream},
        {"sound description 2", [](Bytes& file) { Patch(file, "mp4a", 12, 2 << 16); }, Unsupported},
    };
    const Bytes intact = ReadFile(Clip("movie_first.mp4", "-movflags faststart+negative_cts_offsets"));
    for (const Case& c : cases) {
        Bytes file = intact;
        c.damage(file);
        const auto demuxer = OpenMp4(file);
        EXPECT_FALSE(demuxer->isOpen()) << c.what;
        EXPECT_EQ(ErrorOf(*demuxer), c.error) << c.what;
    }
    // ISO/IEC 14496-12, 4.2: a top-level box of a type not known is passed over by its size.
    Bytes foreign = intact;
    Patch(foreign, "ftyp", 0, qre::FourCc("what"));
    EXPECT_EQ(ReadPackets(*OpenMp4(foreign), 0).size(), ReadPackets(*OpenMp4(intact), 0).size());
    // A table's count beyond its box leaves the entries that the box holds, which are all of them here.
    Bytes counted = intact;
    Patch(counted, "stts", 8, 0x20000000);
    EXPECT_EQ(ReadPackets(*OpenMp4(counted), 0).size(), ReadPackets(*OpenMp4(intact), 0).size());
    // A file cut inside its media data, as a download cut short is, gives the samples that lie in it, as they are.
    // A file cut inside its media data, as a download cut short is, gives the samples that lie in it, as the referee
    // lists them but for one that the end cuts short, which the referee gives in part.
    const size_t media = OffsetOf(intact, "mdat") + 4;
    for (const size_t size : {intact.size() - 1, (intact.size() + media) / 2, (intact.size() + 3 * media) / 4}) {
        const Path cut = TempFile("cut.mp4", ByteSpan(intact).first(size));
        const auto demuxer = OpenMp4(ReadFile(cut));
        ASSERT_TRUE(demuxer->isOpen()) << size;
        const auto referee = ProbePackets(cut);
        for (int stream = 0; stream < 2; ++stream) {
            const StoredPackets read = ReadPackets(*demuxer, stream);
            const StoredPackets& listed = referee.at(stream);
            EXPECT_LE(read.size(), listed.size()) << size;
            EXPECT_GE(read.size() + 1, listed.size()) << size;
            for (size_t at = 0; at < std::min(read.size(), listed.size()); ++at)
                EXPECT_EQ(read[at].md5, listed[at].md5) << size << " " << stream << " " << at;
        }
    }
    // Damage that leaves one track without samples that can be read leaves it out, listed as not read with the
    // reason, and the other track whole.
    const StoredPackets sound = ReadPackets(*OpenMp4(intact), 1);
    const struct {
        const char* what;
        std::function<void(Bytes&)> damage;
        const char* reason;
    } leftOut[] = {
        {"a box beyond its parent", [](Bytes& file) { Patch(file, "stsc", -4, 0x7000); }, "the movie box"},
        {"more samples than bytes", [](Bytes& file) { Patch(file, "stsz", 8, 1), Patch(file, "stsz", 12, ~0U); },
         "track 1 counts 4294967295 samples"},
        {"every sample beyond the file", [](Bytes& file) { Patch(file, "stsz", 8, ~0U); },
         "sample 1 of track 1 claims 4294967295 bytes"},
        {"no clock", [](Bytes& file) { Patch(file, "mdhd", 16, 0); }, "track 1 has a time scale of 0"},
    };
    for (const auto& c : leftOut) {
        Bytes file = intact;
        c.damage(file);
        const auto demuxer = OpenMp4(file);
        ASSERT_TRUE(demuxer->isOpen()) << c.what;
        EXPECT_EQ(InfoOf(*demuxer, 0)->streamType(), StreamType::Unknown) << c.what;
        EXPECT_THAT(InfoOf(*demuxer, 0)->unreadFormat(),
                    testing::StartsWith(std::string("a track without samples that can be read (") + c.reason))
            << c.what;
        EXPECT_TRUE(SamePackets(ReadPackets(*demuxer, 1), sound)) << c.what;
    }
    // A file that damage leaves nothing to read is refused, by the first track's reason.
    Bytes claiming = intact;
    Patch(claiming, "stsz", 8, ~0U);
    Patch(claiming, "stsz", 8, ~0U, 1);
    EXPECT_THAT(toUtf8(OpenMp4(claiming)->error()->hint()),
                testing::StartsWith("Sample 1 of track 1 claims 4294967295 bytes at byte "));
}

TEST(Mp4Demuxer, EndsATrackByWhatHappenedToItsFragments) {
    const Bytes intact = ReadFile(FragmentedClip());
    const auto outcome = [](const Bytes& file) {
        const auto demuxer = OpenMp4(file);
        const size_t count = ReadPackets(*demuxer, 0).size();
        return std::pair(count, ErrorOf(*demuxer));
    };
    Bytes file = intact;
    Patch(file, "mfhd", 0, qre::FourCc("what"), 1);
    EXPECT_EQ(outcome(file), std::pair(size_t{30}, CodecError::EndOfStream));
    file.resize(OffsetOf(file, "moof", 2) + 20);
    EXPECT_EQ(outcome(file), std::pair(size_t{20}, CodecError::EndOfStream));
    // A damaged fragment is passed over: the track goes on with the fragments after it, and ends with the damage.
    file = intact;
    Patch(file, "trun", 8, ~0U, 2);
    EXPECT_EQ(outcome(file), std::pair(size_t{20}, CodecError::InvalidStream));
}

TEST(Mp4Demuxer, ReportsEveryFailureWithACode) {
    const auto demuxer = createMp4Demuxer();
    const auto sample = createMediaSample();
    EXPECT_FALSE(demuxer->read(sample.get(), 0));
    EXPECT_EQ(ErrorOf(*demuxer), CodecError::NotInitialized);

    const auto stream = makeRef<FakeStream>(ReadFile(Clip("movie_last.mp4")));
    ASSERT_TRUE(demuxer->open(stream.get(), nullptr));
    EXPECT_FALSE(demuxer->enableStream(2, true));
    EXPECT_EQ(ErrorOf(*demuxer), CodecError::InvalidParameter);
    stream->failsFrom = stream->size() / 2;
    EXPECT_THAT(ReadPackets(*demuxer, 0).size(), testing::AllOf(testing::Gt(0U), testing::Lt(30U)));
    EXPECT_EQ(ErrorOf(*demuxer), CodecError::Failed);

    stream->seekable = false;
    EXPECT_FALSE(demuxer->seek(0.5));
    EXPECT_EQ(ErrorOf(*demuxer), CodecError::StreamSeek);
    EXPECT_FALSE(demuxer->open(stream.get(), nullptr));
    EXPECT_EQ(ErrorOf(*demuxer), CodecError::Unsupported);
}

// Key frames come every ten pictures, and each picture is shown two frame periods after it is decoded (B pictures):
// the key frame at or before a time is the last one shown by then.
TEST(Mp4Demuxer, SeeksToTheKeyFrameShownAtOrBeforeTheTime) {
    for (const Path& file : {Clip("movie_last.mp4"), FragmentedClip()}) {
        const auto demuxer = OpenMp4(ReadFile(file));
        const StoredPackets video = ReadPackets(*demuxer, 0);
        // The sound begins with the frame that plays when the key frame is shown, or with its first frame where that
        // comes later.
        const double soundStart = ReadPackets(*demuxer, 1).at(0).time;
        for (const auto& [seconds, picture] :
             {std::pair(0.79, 10), {0.8, 10}, {0.9, 20}, {0.4, 0}, {0.0, 0}, {0.39, 0}, {9.0, 30}}) {
            SCOPED_TRACE(seconds);
            ASSERT_TRUE(demuxer->seek(seconds));
            EXPECT_TRUE(SamePackets(ReadPackets(*demuxer, 0), StoredPackets(video.begin() + picture, video.end())));
            const StoredPackets audio = ReadPackets(*demuxer, 1);
            ASSERT_EQ(audio.empty(), picture == 30);
            if (audio.empty()) continue;
            const double shown = std::max(video.at(picture).time, soundStart);
            EXPECT_LE(audio.at(0).time, shown);
            EXPECT_GE(audio.at(1).time, shown);
        }
    }
}

class Mp4Splitter : public testing::Test {
protected:
    void SetUp() override {
        qre::SplitterParams params;
        params.flags = qre::kSplitAudio | qre::kSplitVideo;
        params.dataReader = &reader;
        ASSERT_EQ(splitter.Init(&params), qre::Status::Ok);
    }

    // The numbers, in decoding order, of the pictures delivered from a time on.
    std::vector<long> Play(double rate, double seconds) {
        EXPECT_EQ(splitter.SetRate(rate), qre::Status::Ok);
        EXPECT_EQ(splitter.SetTimePosition(seconds), qre::Status::Ok);
        EXPECT_EQ(splitter.Run(), qre::Status::Ok);
        std::vector<long> pictures;
        while (splitter.GetNextData(&frame, 0) == qre::Status::Ok)
            pictures.push_back(std::lround(frame.GetEndTime() * 25));
        return pictures;
    }

    RefPtr<FakeStream> stream = makeRef<FakeStream>(ReadFile(Clip("movie_last.mp4")));
    QreStreamReader reader{*stream};
    qre::MP4Splitter splitter;
    qre::MediaData frame;
};

TEST_F(Mp4Splitter, PlaysKeyFramesFastAndBackwards) {
    EXPECT_THAT(Play(2, 0), ElementsAre(0, 10, 20));
    EXPECT_EQ(splitter.GetNextData(&frame, 1), qre::Status::EndOfStream);
    EXPECT_THAT(Play(11, 0), ElementsAre(0, 20));
    EXPECT_THAT(Play(-1, 1.0), ElementsAre(20, 10, 0));
    EXPECT_THAT(Play(-11.9, 1.0), ElementsAre(20, 0));
    EXPECT_THAT(Play(0.5, 0), ElementsAre());
    EXPECT_EQ(Play(1.5, 0).size(), 30U);
}

TEST_F(Mp4Splitter, LetsATrackRejoinWhereTheOthersAre) {
    ASSERT_EQ(splitter.EnableTrack(1, false), qre::Status::Ok);
    ASSERT_EQ(splitter.SetTimePosition(0.9), qre::Status::Ok);
    ASSERT_EQ(splitter.Run(), qre::Status::Ok);
    EXPECT_EQ(splitter.GetNextData(&frame, 1), qre::Status::Failed);
    ASSERT_EQ(splitter.EnableTrack(1, true), qre::Status::Ok);
    for (int look = 0; look < 2; ++look) {
        ASSERT_EQ(splitter.CheckNextData(&frame, 1), qre::Status::Ok);
        // ffmpeg's edit lists skip two pictures of reordering delay and 1024 samples of the sound's priming: the
        // sound starts that much before the first picture is shown, which is 2 / 25 s after it is decoded.
        EXPECT_DOUBLE_EQ(frame.GetStartTime(), 2 / 25.0 + 33 * 1024 / 44100.0);
    }
}

}  // namespace
}  // namespace dazud::codecs
