// The MP4 writer's layouts, interleaving, time tables and failures.
#include <gmock/gmock.h>

#include "codecs/containers/file_demuxers.h"
#include "formats/mp4/movie_box.h"
#include "muxer_support.h"

namespace dazud::codecs {
namespace {

using namespace test;
using testing::ElementsAre;

enum class Layout { MovieLast, MovedInPlace, ThroughTempFile };
constexpr Layout kLayouts[] = {Layout::MovieLast, Layout::MovedInPlace, Layout::ThroughTempFile};

RefPtr<Mp4MuxerParams> ParamsFor(Layout layout, const Path& tempDirectory = {}) {
    auto params = makeRef<Mp4MuxerParams>();
    params->fastStart = layout != Layout::MovieLast;
    params->useTempFile = layout == Layout::ThroughTempFile;
    params->tempFileDirectory = tempDirectory.u16string();
    return params;
}

// Enough media data for several blocks of the move and of the copy.
std::vector<MuxerInput> Movie() {
    return {
        {VideoInfo(StreamType::H264),
         LoadPackets(EncodedVideo("noisy", "-vf noise=alls=100:allf=t,scale=192:128 -c:v libx264 -qp 1 -muxdelay 0"))},
        {AudioInfo(StreamType::AAC), LoadPackets(EncodedAudio("stereo.aac"))}};
}

// Pictures that the writer does not look into.
MuxerInput Pictures(std::initializer_list<double> times) {
    MuxerInput input = {VideoInfo(StreamType::MJPEG), {}};
    for (const double time : times) input.packets.push_back(PacketOf(Bytes{1}, time));
    return input;
}

// The words of a table after its entry count.
std::vector<uint32_t> TableOf(const Bytes& file, std::string_view type) {
    const Bytes payload = BoxPayload(file, type);
    std::vector<uint32_t> words = AsSamples<uint32_t>(ByteSpan(payload).subspan(8));
    for (uint32_t& word : words) word = qre::SwapBytes(word);
    return words;
}

TEST(Mp4Writer, EveryLayoutHoldsTheSameInterleavedPackets) {
    const auto inputs = Movie();
    const Path tempDirectory = TempPath("temp");
    std::filesystem::create_directory(tempDirectory);
    auto expected = ProbePackets(WriteMp4(inputs));
    for (const Layout layout : kLayouts) {
        const auto output = makeRef<FakeStream>();
        output->seekable = layout != Layout::ThroughTempFile;
        ASSERT_EQ(Multiplex(inputs, *output, ParamsFor(layout, tempDirectory).get()), CodecError::None);
        EXPECT_GT(output->bytes.size(), 300000U);
        EXPECT_EQ(OffsetOf(output->bytes, layout == Layout::MovieLast ? "free" : "moov"), 28U);
        EXPECT_TRUE(std::filesystem::is_empty(tempDirectory));

        const Path file = TempFile("layout.mp4", output->bytes);
        auto packets = ProbePackets(file);
        for (int stream = 0; stream < 2; ++stream) {
            EXPECT_EQ(packets[stream].size(), inputs[stream].packets.size());
            EXPECT_TRUE(SamePackets(packets[stream], expected[stream]));
        }
        std::map<long, double> timesByPosition;
        for (const auto& packet : referee::Probe(file, "-show_entries packet=pos,pts_time")) {
            timesByPosition[std::stol(packet.at("pos"))] = std::stod(packet.at("pts_time"));
        }
        double latest = 0;
        for (const auto& [position, time] : timesByPosition) {
            EXPECT_GT(time, latest - 0.35);
            latest = std::max(latest, time);
        }
    }
}

TEST(Mp4Writer, ReportsAFailureOfTheOutputWhereverItComes) {
    const auto inputs = Movie();
    const auto size = std::ssize(ReadFile(WriteMp4(inputs)));
    for (const Layout layout : kLayouts) {
        for (const int64_t room : {int64_t{10}, size / 2, size - 1}) {
            const auto output = makeRef<FakeStream>();
            output->failsFrom = room;
            EXPECT_EQ(Multiplex(inputs, *output, ParamsFor(layout).get()), CodecError::Failed) << room;
        }
        const auto pipe = makeRef<FakeStream>();
        pipe->seekable = false;
        const auto muxer = MultiplexThrough(inputs, *pipe, ParamsFor(layout, "/no/such/directory").get());
        if (layout != Layout::ThroughTempFile) {
            EXPECT_EQ(ErrorOf(*muxer), CodecError::Failed);
            continue;
        }
        // A temporary file that cannot be made fails with the system's error, naming the folder.
        EXPECT_EQ(muxer->error()->facility(), Facility::System);
        EXPECT_EQ(muxer->error()->code(), KST_SYSTEM_ERROR_DIRECTORY_NOT_FOUND);
        EXPECT_THAT(toUtf8(muxer->error()->hint()),
                    testing::HasSubstr("The fast-start pass cannot make its temporary file in \"/no/such/directory\""));
    }

    struct UnflushableStream : FakeStream {
        bool flush() override { return false; }
        bool canRead() override { return false; }
    };
    EXPECT_EQ(Multiplex(inputs, *makeRef<UnflushableStream>()), CodecError::Failed);
    EXPECT_EQ(Multiplex(inputs, *makeRef<UnflushableStream>(), ParamsFor(Layout::MovedInPlace).get()),
              CodecError::InitFailed);
}

TEST(Mp4Writer, HoldsBackATrackThatRunsAheadAndFinishesOnClose) {
    const auto output = makeRef<FakeStream>();
    const auto muxer = OpenMuxer({Pictures({}), Pictures({})}, *output);
    int pushed = 0;
    while (pushed < 1000 && Push(*muxer, PacketOf(Bytes{1}, pushed * 0.125), 1)) ++pushed;
    EXPECT_EQ(pushed, 162);
    EXPECT_EQ(ErrorOf(*muxer), CodecError::NotEnoughBuffer);
    ASSERT_TRUE(muxer->endOfStream(0));
    EXPECT_TRUE(Push(*muxer, PacketOf(Bytes{1}, pushed * 0.125), 1));
    EXPECT_FALSE(Push(*muxer, PacketOf(Bytes{1}, 0), 0));
    EXPECT_EQ(ErrorOf(*muxer), CodecError::InvalidOperation);
    EXPECT_FALSE(Push(*muxer, PacketOf(Bytes{1}, 0), 2));
    EXPECT_EQ(ErrorOf(*muxer), CodecError::InvalidParameter);

    ASSERT_TRUE(muxer->close());
    EXPECT_THAT(TableOf(output->bytes, "stts"), ElementsAre(0, 0));
    EXPECT_EQ(BoxPayload(output->bytes, "mdat").size(), 163U);
    // By the sizes that ISO/IEC 14496-12 and -14 give the boxes, for two tracks with 163 samples in all.
    EXPECT_EQ(
        BoxPayload(output->bytes, "moov").size(),
        108U + 24 + 2 * (8 + 92 + 8 + 32 + 58 + 8 + 20 + 36 + 8 + 16 + 86 + 41 + 16 + 16 + 20 + 16) + 3 * 8 + 163 * 20);
}

size_t CountOf(const Bytes& file, std::string_view type) {
    size_t count = 0;
    for (auto rest = std::ranges::subrange(file); !rest.empty(); ++count) {
        const auto found = std::ranges::search(rest, type);
        if (found.empty()) break;
        rest = {found.end(), file.end()};
    }
    return count;
}

// ISO/IEC 14496-12, 8.2.2, 8.3.2 and 8.4.2: in version 0, a time scale or a duration after three or four 32-bit fields.
uint32_t FieldOf(const Bytes& file, std::string_view box, size_t offset, int index = 0) {
    return qre::LoadBigEndian<uint32_t>(BoxPayload(file, box, index).data() + offset);
}

// Pictures at 25 Hz count 12800 ticks a second; the sound's description says 44100 Hz, as its configuration does.
TEST(Mp4Writer, BuildsTheTimeTables) {
    Bytes file = ReadFile(WriteMp4({Pictures({0.5, 0.54, kNoTime, 0.58, 0.6})}));
    EXPECT_EQ(FieldOf(file, "mdhd", 12), 12800U);
    // The last picture lasts a frame period, as the track header counts it.
    EXPECT_THAT(TableOf(file, "stts"), ElementsAre(2, 512, 1, 1, 1, 256, 1, 512));
    EXPECT_EQ(CountOf(file, "ctts"), 0U);

    file = ReadFile(WriteMp4({Pictures({0, 0.12, 0.04, 0.08})}));
    EXPECT_THAT(TableOf(file, "stts"), ElementsAre(3, 512, 1, 512));
    EXPECT_THAT(TableOf(file, "ctts"), ElementsAre(1, 512, 1, 1536, 2, 0));

    MuxerInput sound = {AudioInfo(StreamType::AAC), {PacketOf(Bytes{0x12, 0x10}, kNoTime)}};
    for (const double time : {kNoTime, kNoTime, 0.01, 0.1}) sound.packets.push_back(PacketOf(Bytes{1}, time));
    file = ReadFile(WriteMp4({sound}));
    EXPECT_EQ(FieldOf(file, "mdhd", 12), 44100U);
    EXPECT_THAT(TableOf(file, "stts"), ElementsAre(1, 1024, 1, 1, 1, 3386, 1, 3386));
}

// Each track counts in a time scale that holds its rate, so that pictures of NTSC rates all last alike.
TEST(Mp4Writer, ChoosesATimeScaleThatHoldsTheRate) {
    const struct {
        double frameRate;
        uint32_t timeScale;
    } kCases[] = {{25, 12800},
                  {50, 12800},
                  {24, 12288},
                  {30000.0 / 1001, 30000},
                  {29.97, 30000},
                  {60000.0 / 1001, 60000},
                  {24000.0 / 1001, 24000},
                  {0, 90000},
                  {12.5, 90000}};
    for (const auto& [frameRate, timeScale] : kCases) {
        mp4::SampleEntry entry{.kind = mp4::SampleEntry::Kind::Avc};
        entry.video.frameRate = frameRate;
        EXPECT_EQ(mp4::mediaTimeScale(entry), timeScale) << frameRate;
    }
    mp4::SampleEntry sound;
    for (const auto& [rate, timeScale] : {std::pair{44100, 44100U}, {8000, 8000U}, {0, 48000U}}) {
        sound.audio.sampleFrequency = rate;
        EXPECT_EQ(mp4::mediaTimeScale(sound), timeScale) << rate;
    }
}

// The movie starts where its tracks start, and a track lasts until its last picture has been shown. ISO/IEC 14496-12,
// 8.4.2.3: the media lasts as long as its samples, whose decoding deltas add up to that; the delay of reordering is
// the edit list's to skip.
TEST(Mp4Writer, LastsUntilItsLastPictureEnds) {
    const struct {
        std::vector<double> times;
        double shown;
    } kCases[] = {{{0.0, 0.12, 0.04, 0.08}, 0.16}, {{0.5, 0.54, 0.58}, 0.12}};
    for (const auto& [times, shown] : kCases) {
        MuxerInput pictures = {VideoInfo(StreamType::MJPEG), {}};
        for (const double time : times) pictures.packets.push_back(PacketOf(Bytes{1}, time));
        const Bytes file = ReadFile(WriteMp4({pictures}));
        SCOPED_TRACE(times.front());
        EXPECT_DOUBLE_EQ(FieldOf(file, "mvhd", 16) / 48000.0, shown);
        EXPECT_DOUBLE_EQ(FieldOf(file, "tkhd", 20) / 48000.0, shown);
        EXPECT_DOUBLE_EQ(FieldOf(file, "mdhd", 16) / 12800.0, shown);
        const std::vector<uint32_t> deltas = TableOf(file, "stts");
        uint32_t sum = 0;
        for (size_t entry = 0; entry + 1 < deltas.size(); entry += 2) sum += deltas[entry] * deltas[entry + 1];
        EXPECT_EQ(FieldOf(file, "mdhd", 16), sum);
    }
}

// A track keeps its start relative to the others: a late one waits in an empty edit (its first sample lasts no
// longer for it), and the edit after that skips only the delay of reordering.
TEST(Mp4Writer, KeepsTheTracksStartsApart) {
    mp4::TrackRecord video{.entry = {.kind = mp4::SampleEntry::Kind::Avc}, .reordered = true, .timeScale = 90000};
    // I P B B, shown from 2.40 s.
    for (const int64_t time : {216000, 226800, 219600, 223200}) video.samples.push_back({.timestamp = time, .size = 1});
    video.samples.front().sync = true;
    mp4::TrackRecord sound{.entry = {.kind = mp4::SampleEntry::Kind::Audio}, .timeScale = 48000};
    // From 1.91 s.
    for (const int64_t time : {91680, 92704, 93728}) sound.samples.push_back({.timestamp = time, .size = 1});

    const Bytes movie = mp4::buildMovieBox(std::vector{video, sound}, false).value();
    EXPECT_THAT(TableOf(movie, "stts"), ElementsAre(3, 3600, 1, 3600));
    EXPECT_THAT(TableOf(movie, "ctts"), ElementsAre(1, 3600, 1, 10800, 2, 0));
    // ISO/IEC 14496-12, 8.6.6: segment_duration, media_time, media_rate 1.0; an empty edit has media_time -1. The
    // pictures wait 0.49 s, and are shown for 0.16 s from their earliest composition time.
    EXPECT_THAT(TableOf(movie, "elst"), ElementsAre(23520, 0xFFFFFFFF, 0x10000, 7680, 3600, 0x10000));
    EXPECT_EQ(CountOf(movie, "elst"), 1U);  // The sound starts the movie.
    EXPECT_EQ(FieldOf(movie, "mvhd", 16), 23520U + 7680);
    EXPECT_EQ(FieldOf(movie, "tkhd", 20), 23520U + 7680);
    EXPECT_EQ(FieldOf(movie, "tkhd", 20, 1), 3072U);
    EXPECT_EQ(FieldOf(movie, "mdhd", 12), 90000U);
    EXPECT_EQ(FieldOf(movie, "mdhd", 16), 14400U);
    EXPECT_EQ(FieldOf(movie, "mdhd", 12, 1), 48000U);
}

// AAC coded here has two frames of priming that its times do not count: its edit skips them, as ffmpeg's edit lists
// skip its own encoder's, and the track starts with its pictures.
TEST(Mp4Writer, SkipsAnEncodersPriming) {
    mp4::TrackRecord video{.entry = {.kind = mp4::SampleEntry::Kind::Avc}, .timeScale = 12800};
    for (const int64_t time : {0, 512, 1024, 1536}) video.samples.push_back({.timestamp = time, .size = 1});
    video.samples.front().sync = true;
    mp4::TrackRecord sound{.entry = {.kind = mp4::SampleEntry::Kind::Audio}, .timeScale = 44100};
    sound.entry.audio.sampleFrequency = 44100;
    sound.entry.audio.encoderDelay = 2048;
    for (int frame = 0; frame < 8; ++frame) sound.samples.push_back({.timestamp = 1024 * frame, .size = 1});

    const Bytes movie = mp4::buildMovieBox(std::vector{video, sound}, false).value();
    ASSERT_EQ(CountOf(movie, "elst"), 1U);  // The pictures need none.
    // segment_duration in the movie's 48000 ticks, media_time in the track's, media_rate 1.0.
    EXPECT_THAT(TableOf(movie, "elst"), ElementsAre(6144 * 48000 / 44100, 2048, 0x10000));
    EXPECT_EQ(FieldOf(movie, "mdhd", 16, 1), 8192U);  // The media keeps its priming.
    EXPECT_EQ(FieldOf(movie, "tkhd", 20, 1), 6144U * 48000 / 44100);
}

// ISO/IEC 14496-12, 8.6.2: without a sync sample box every sample is one. H.264 cut at a recovery point, without an
// IDR picture, has none, and lists instead the pictures from which decoding can start, where readers look for them;
// with neither it says that none is one. A converter that does not look into its samples leaves them all sync samples.
TEST(Mp4Writer, ListsTheSyncSamplesElseThePicturesWhereDecodingCanStart) {
    const struct {
        std::vector<int> syncSamples;
        std::vector<int> recoveryPoints;
        bool syncSamplesFound;
        std::optional<std::vector<uint32_t>> listed;  // Nothing where there is no table.
    } cases[] = {
        {{0}, {2}, true, std::vector<uint32_t>{1}},
        {{}, {0, 2}, true, std::vector<uint32_t>{1, 3}},
        {{}, {}, true, std::vector<uint32_t>{}},
        {{}, {}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        mp4::TrackRecord track{.entry = {.kind = mp4::SampleEntry::Kind::Avc}, .syncSamplesFound = c.syncSamplesFound};
        for (const int64_t time : {0, 512, 1024}) track.samples.push_back({.timestamp = time, .size = 1});
        for (const int index : c.syncSamples) track.samples[index].sync = true;
        for (const int index : c.recoveryPoints) track.samples[index].recoveryPoint = true;
        const Bytes movie = mp4::buildMovieBox({&track, 1}, false).value();
        ASSERT_EQ(CountOf(movie, "stss"), c.listed ? 1U : 0U);
        if (!c.listed) continue;
        EXPECT_EQ(FieldOf(movie, "stss", 4), c.listed->size());  // entry_count
        EXPECT_EQ(TableOf(movie, "stss"), *c.listed);
    }
}

// Open groups begin with pictures from which decoding can start that are not IDR pictures: x264's intra pictures
// behind recovery points (H.264 D.2.8), x265's CRA pictures. A stream cut at one has those to list, as ffmpeg flags
// them.
TEST(Mp4Writer, ListsTheRandomAccessPointsOfAStreamWithoutAnIdrPicture) {
    const struct {
        StreamType type;
        const char* name;
        const char* options;
    } cases[] = {
        {StreamType::H264, "open-groups-h264", "-c:v libx264 -bf 2 -x264-params open-gop=1"},
        {StreamType::HEVC, "open-groups-hevc",
         "-c:v libx265 -bf 2 -x265-params log-level=none:pools=none:open-gop=1:scenecut=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoredPackets packets = LoadPackets(EncodedVideo(c.name, c.options));
        ASSERT_TRUE(packets.front().key);
        packets.erase(packets.begin(), std::ranges::find_if(packets.begin() + 1, packets.end(), &StoredPacket::key));
        std::vector<uint32_t> keys;
        for (size_t index = 0; index < packets.size(); ++index) {
            if (packets[index].key) keys.push_back(index + 1);
        }
        ASSERT_GE(keys.size(), 2U);
        const Bytes file = ReadFile(WriteMp4({{VideoInfo(c.type), packets}}));
        EXPECT_EQ(TableOf(file, "stss"), keys);
    }
}

// H.264 as MP4 stores it, after its configuration record: the samples go in as they are, under that record, and those
// from which decoding can start are found by their units' headers alone. Cut at an open group, without an IDR picture,
// as ffmpeg flags them.
TEST(Mp4Writer, WritesSamplesWithLengthsAsTheyAreUnderTheirRecord) {
    const Path source = referee::Fixture(
        "open-groups-avc1.mp4", referee::VideoSource(96, 64, 20) + " -g 8 -c:v libx264 -bf 2 -x264-params open-gop=1");
    const Bytes record = referee::Dumped(source, "-select_streams v:0 -show_entries stream=extradata");
    ASSERT_EQ(record.at(0), 1);
    StoredPackets packets = LoadPackets(source);
    packets.erase(packets.begin(), std::ranges::find_if(packets.begin() + 1, packets.end(), &StoredPacket::key));
    std::vector<uint32_t> keys;
    for (size_t index = 0; index < packets.size(); ++index) {
        if (packets[index].key) keys.push_back(index + 1);
    }
    ASSERT_GE(keys.size(), 2U);

    auto info = VideoInfo(StreamType::H264);
    info->setStreamSubType(StreamSubType::AVC1);
    StoredPackets samples = {PacketOf(record, 0)};
    samples.insert(samples.end(), packets.begin(), packets.end());
    const Path written = WriteMp4({{info, samples}});
    const Bytes file = ReadFile(written);
    EXPECT_EQ(TableOf(file, "stss"), keys);
    EXPECT_EQ(BoxPayload(file, "avcC"), record);
    const StoredPackets copied = ProbePackets(written)[0];
    ASSERT_EQ(copied.size(), packets.size());
    for (size_t index = 0; index < packets.size(); ++index) EXPECT_EQ(copied[index].md5, packets[index].md5) << index;
}

TEST(Mp4Writer, CountsTimeBeyondADay) {
    constexpr double kHour = 3600;
    const Path file = WriteMp4({Pictures({0, 10 * kHour, 20 * kHour, 30 * kHour})});
    const auto demuxer = createMp4Demuxer();
    ASSERT_TRUE(demuxer->open(makeRef<FakeStream>(ReadFile(file)).get(), nullptr));
    EXPECT_EQ(ReadPackets(*demuxer, 0).back().time, 30 * kHour);
    EXPECT_DOUBLE_EQ(std::stod(referee::Probe(file).at(0).at("duration")), 30 * kHour + 0.04);
}

// A transport stream's clock may start anywhere: the movie starts with the first picture. A gap that no table entry
// can hold (2^31 ticks of 12800 a second, 46.6 hours) is refused at the sample after it, with what to do instead.
TEST(Mp4Writer, StartsAtTheFirstTimeAndRefusesAGapTooLongBeforeWritingOn) {
    constexpr double kHour = 3600;
    const Bytes file = ReadFile(WriteMp4({Pictures({50000, 50000.04, 50000.08})}));
    EXPECT_EQ(FieldOf(file, "mvhd", 16), 48000U * 12 / 100);
    EXPECT_EQ(CountOf(file, "elst"), 0U);

    const auto output = makeRef<FakeStream>();
    const auto muxer = OpenMuxer({Pictures({})}, *output);
    ASSERT_TRUE(Push(*muxer, PacketOf(Bytes{1}, 0), 0));
    ASSERT_TRUE(Push(*muxer, PacketOf(Bytes{1}, 0.04), 0));
    EXPECT_FALSE(Push(*muxer, PacketOf(Bytes{1}, 47 * kHour), 0));
    EXPECT_EQ(ErrorOf(*muxer), CodecError::Unsupported);
    EXPECT_THAT(toUtf8(muxer->error()->hint()), testing::HasSubstr("further apart than an MP4 time table"));
    EXPECT_FALSE(muxer->close());
}

// Counts its bytes, and stores only the pages that are not all zeros.
class SparseStream final : public FakeStream {
public:
    int64_t size() override { return size_; }
    int64_t position() override { return position_; }
    bool seek(int64_t position) override {
        position_ = position;
        return true;
    }

    bool read(void* buffer, int32_t count, int32_t* bytesRead) override {
        *bytesRead = static_cast<int32_t>(std::min<int64_t>(count, size_ - position_));
        forEachPage(*bytesRead, [&](int64_t page, size_t offset, size_t done, size_t length) {
            const auto stored = pages_.find(page);
            std::memcpy(static_cast<uint8_t*>(buffer) + done,
                        &(stored == pages_.end() ? kZeros : stored->second)[offset], length);
        });
        return true;
    }

    bool write(const void* buffer, int32_t count) override {
        forEachPage(count, [&](int64_t page, size_t offset, size_t done, size_t length) {
            const uint8_t* source = static_cast<const uint8_t*>(buffer) + done;
            if (!pages_.contains(page) && std::memcmp(source, kZeros.data(), length) == 0) return;
            std::memcpy(&pages_[page][offset], source, length);
        });
        size_ = std::max(size_, position_);
        return true;
    }

private:
    using Page = std::array<uint8_t, 16384>;
    static constexpr Page kZeros{};

    template <class Visit>
    void forEachPage(size_t count, Visit visit) {
        for (size_t done = 0; done < count;) {
            const size_t offset = position_ % kZeros.size();
            const size_t length = std::min(count - done, kZeros.size() - offset);
            visit(position_ / std::ssize(kZeros), offset, done, length);
            done += length;
            position_ += static_cast<int64_t>(length);
        }
    }

    std::map<int64_t, Page> pages_;
    int64_t position_ = 0;
    int64_t size_ = 0;
};

TEST(Mp4Writer, WidensOffsetsAndSizesBeyondFourGibibytes) {
    constexpr int kBlankSamples = 4096;
    const StoredPacket last = PacketOf(Bytes{1, 2, 3}, kNoTime);
    const auto blank = createMediaSample();
    blank->setBuffer(createMediaBuffer(Bytes(1 << 20)));
    for (const Layout layout : {Layout::MovieLast, Layout::MovedInPlace}) {
        const auto output = makeRef<SparseStream>();
        const auto muxer = OpenMuxer({Pictures({})}, *output, ParamsFor(layout).get());
        // With a fast start, only the movie box pushes the last sample beyond 32 bits.
        blank->buffer()->setData(0, (1 << 20) - (layout == Layout::MovedInPlace ? 1 : 0));
        for (int i = 0; i < kBlankSamples; ++i) ASSERT_TRUE(muxer->push(blank.get(), 0));
        ASSERT_TRUE(Push(*muxer, last, 0) && muxer->endOfStream(0));

        const auto demuxer = createMp4Demuxer();
        ASSERT_TRUE(demuxer->open(output.get(), nullptr));
        ASSERT_TRUE(demuxer->seek(kBlankSamples / 25.0));
        EXPECT_EQ(Joined(ReadPackets(*demuxer, 0)), last.data);
    }
}

}  // namespace
}  // namespace dazud::codecs
