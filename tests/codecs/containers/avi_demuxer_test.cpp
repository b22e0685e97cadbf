// Reading AVI files: packets against ffprobe, and the kinds of index and header that ffmpeg does not write.
#include <gmock/gmock.h>

#include "bitstream/byte_order.h"
#include "demuxer_support.h"
#include "support/corpus.h"

namespace dazud::codecs {
namespace {

using namespace test;

Path Clip(const std::string& name, const std::string& options, int channels = 2) {
    return referee::Fixture(name, referee::VideoSource(96, 64, 30) + " " + referee::AudioSource(44100, channels, 1.2) +
                                      " -g 10 " + options);
}

Path Mpeg4Clip() {
    return Clip("mpeg4.avi", "-c:v mpeg4 -sc_threshold 1000000000 -c:a pcm_s16le");
}

RefPtr<Demuxer> OpenAvi(Bytes file) {
    return OpenOn(createAviDemuxer(), std::move(file));
}

uint32_t Word(const Bytes& file, size_t offset) {
    return qre::LoadLittleEndian<uint32_t>(&file[offset]);
}

void SetWords(Bytes& file, size_t offset, std::initializer_list<size_t> words) {
    file.resize(std::max(file.size(), offset + 4 * words.size()));
    for (const size_t word : words) {
        qre::StoreLittleEndian(&file[offset], static_cast<uint32_t>(word));
        offset += 4;
    }
}

constexpr uint32_t Id(const char (&text)[5]) {
    return qre::SwapBytes(qre::FourCc(text));
}

// Calls `visit` with the offset of each entry of "idx1".
void ForEachLegacyEntry(const Bytes& file, const std::function<void(size_t)>& visit) {
    const size_t index = OffsetOf(file, "idx1");
    for (size_t entry = 0; entry < Word(file, index + 4); entry += 16) visit(index + 8 + entry);
}

// Replaces "idx1" by OpenDML indexes, in the room that ffmpeg leaves for them: two standard indexes for each stream.
Bytes WithOpenDmlIndexes(const Bytes& legacy) {
    Bytes file = legacy;
    SetWords(file, OffsetOf(file, "idx1"), {Id("JUNK")});
    for (int stream = 0; stream < 2; ++stream) {
        std::vector<size_t> entries;
        ForEachLegacyEntry(legacy, [&](size_t entry) {
            if (legacy[entry + 1] == '0' + stream) entries.push_back(entry);
        });
        const size_t superIndex = OffsetOf(legacy, "JUNK", stream);
        SetWords(file, superIndex, {Id("indx"), Word(file, superIndex + 4), 4, 2});
        const std::span<size_t> halves[] = {std::span(entries).first(7), std::span(entries).subspan(7)};
        for (size_t half = 0; half < 2; ++half) {
            const size_t size = 24 + 8 * halves[half].size();
            SetWords(file, superIndex + 32 + 16 * half, {file.size(), 0, size + 8, 0});
            SetWords(file, file.size(),
                     {Id("ix00"), size, 0x01000002, halves[half].size(), 0, OffsetOf(file, "movi"), 0, 0});
            for (const size_t entry : halves[half]) {
                const uint32_t deltaFrame = (Word(legacy, entry + 4) & 0x10) != 0 ? 0 : 1U << 31;
                SetWords(file, file.size(), {Word(legacy, entry + 8) + 8, Word(legacy, entry + 12) | deltaFrame});
            }
        }
    }
    return file;
}

// Sound of more than two channels or 16 bits comes in WAVE_FORMAT_EXTENSIBLE, whose subformat and speakers are read.
TEST(AviDemuxer, DeliversTheRefereesPackets) {
    struct Case {
        Path file;
        StreamType video, audio;
        int32_t layout = 3;
        int32_t bits = 16;
    };
    using enum StreamType;
    const Case cases[] = {
        {Mpeg4Clip(), MPEG4_Video, LPCM},
        {Clip("h264.avi", "-c:v libx264 -c:a libmp3lame -q:a 5"), H264, MPEG_Audio},
        {Clip("jpeg.avi", "-c:v mjpeg -c:a ac3"), MJPEG, AC3},
        {Clip("b_frames.avi", "-c:v mpeg4 -bf 2 -vtag XVID -c:a aac"), MPEG4_Video, AAC},
        {Clip("pcm_six.avi", "-c:v mpeg4 -c:a pcm_s16le", 6), MPEG4_Video, LPCM, 0x3F},
        {Clip("pcm_24.avi", "-c:v mpeg4 -c:a pcm_s24le"), MPEG4_Video, LPCM, 3, 24},
        {Clip("ac3_six.avi", "-c:v mpeg4 -c:a ac3", 6), MPEG4_Video, AC3, 0x3F},
        {Clip("float.avi", "-c:v mpeg4 -c:a pcm_f32le"), MPEG4_Video, LPCM, 3, 32},
        {Clip("float_six.avi", "-c:v mpeg4 -c:a pcm_f32le", 6), MPEG4_Video, LPCM, 0x3F, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto demuxer = OpenAvi(ReadFile(c.file));
        ASSERT_TRUE(demuxer->isOpen());
        const VideoStreamInfo& video = *asVideo(InfoOf(*demuxer, 0));
        const AudioStreamInfo& audio = *asAudio(InfoOf(*demuxer, 1));
        EXPECT_EQ(std::tuple(video.streamType(), video.frameWidth(), video.frameHeight(), video.frameRate()),
                  std::tuple(c.video, 96, 64, 25));
        EXPECT_EQ(std::tuple(audio.streamType(), audio.sampleRate(), audio.channelLayout()),
                  std::tuple(c.audio, 44100, c.layout));
        if (c.audio == LPCM) {
            EXPECT_EQ(audio.bitsPerSample(), c.bits);
        }
        EXPECT_NEAR(audio.duration(), 1.2, 0.06);
        ExpectRefereesPackets(*demuxer, c.file, "", false, false, true);
    }
}

TEST(AviDemuxer, ReadsTheCorpusAsTheRefereeDoes) {
    SKIP_WITHOUT_CORPUS();
    const auto entries = corpus::Entries("avi/");
    if (entries.empty()) GTEST_SKIP() << "the corpus has no AVI files";
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        const auto demuxer = OpenAvi(ReadFile(entry.path));
        EXPECT_TRUE(demuxer->isOpen()) << demuxer->error()->code();
        if (!demuxer->isOpen()) continue;
        if (entry.name != "avi/sample-with-large-length.avi") {
            ExpectRefereesPackets(*demuxer, entry.path, "", false, false, true);
            continue;
        }
        // Its MP3 stream's header gives a unit of a hundredth of a frame, by which ffprobe stamps the chunks; ours
        // follow the frames of 1152 samples that they hold.
        auto expected = test::ProbePackets(entry.path).at(1);
        for (size_t frame = 0; frame < expected.size(); ++frame) expected[frame].time = frame * 1152.0 / 44100;
        EXPECT_TRUE(SamePackets(ReadPackets(*demuxer, 1), expected, {.keyFlags = false}));
    }
}

// A download that stopped before its index, in the middle of a picture, as ffmpeg reads it: the chunks of its list,
// and what is left of the last picture.
TEST(AviDemuxer, ReadsACutDownloadOfTheCorpusAsTheRefereeDoes) {
    SKIP_WITHOUT_CORPUS_FILES("damaged/truncated.avi");
    const Path file = corpus::File("damaged/truncated.avi");
    const auto demuxer = OpenAvi(ReadFile(file));
    ASSERT_TRUE(demuxer->isOpen());
    ExpectRefereesPackets(*demuxer, file, "", false, false, true);
}

TEST(AviDemuxer, FindsTheSameSamplesByEveryKindOfIndex) {
    const Bytes relative = ReadFile(Mpeg4Clip());
    Bytes absolute = relative;
    ForEachLegacyEntry(relative, [&](size_t entry) {
        SetWords(absolute, entry + 8, {Word(relative, entry + 8) + OffsetOf(relative, "movi")});
    });
    Bytes grouped = relative;
    const size_t index = OffsetOf(grouped, "idx1");
    grouped.insert(grouped.begin() + static_cast<ptrdiff_t>(index) + 8, 16, 0);
    SetWords(grouped, index + 4, {Word(grouped, index + 4) + 16, Id("rec ")});
    SetWords(grouped, 4, {grouped.size() - 8});

    for (const Bytes& file : {absolute, grouped, WithOpenDmlIndexes(relative)}) {
        for (int stream = 0; stream < 2; ++stream) {
            EXPECT_TRUE(SamePackets(ReadPackets(*OpenAvi(file), stream), ReadPackets(*OpenAvi(relative), stream)));
        }
    }
}

TEST(AviDemuxer, DelaysAStreamAndSeeksBeforeItsStart) {
    Bytes file = ReadFile(Mpeg4Clip());
    SetWords(file, OffsetOf(file, "auds") + 28, {22050});  // dwStart
    const auto demuxer = OpenAvi(file);
    EXPECT_DOUBLE_EQ(InfoOf(*demuxer, 1)->duration(), 1.2);
    ASSERT_TRUE(demuxer->seek(0.6));
    EXPECT_DOUBLE_EQ(ReadPackets(*demuxer, 0).at(0).time, 0.4);
    EXPECT_DOUBLE_EQ(ReadPackets(*demuxer, 1).at(0).time, 0.5);
}

// Chunks of variable-rate MP3 each hold a frame of 1152 samples. A stream header whose unit is a hundredth of that, as
// the corpus's sample-with-large-length.avi gives it, times them by the frames all the same, as the intact file does.
TEST(AviDemuxer, TimesMp3ChunksByTheirFramesWhereTheHeaderGivesAnotherUnit) {
    const Bytes intact = ReadFile(Clip("h264.avi", "-c:v libx264 -c:a libmp3lame -q:a 5"));
    const size_t header = OffsetOf(intact, "auds");
    ASSERT_EQ(std::pair(Word(intact, header + 20), Word(intact, header + 24)), std::pair(32U, 1225U));
    Bytes file = intact;
    SetWords(file, header + 24, {122500});  // dwRate
    const auto demuxer = OpenAvi(file);
    ASSERT_TRUE(demuxer->isOpen());
    const test::StoredPackets expected = ReadPackets(*OpenAvi(intact), 1);
    ASSERT_GT(expected.size(), 40U);
    EXPECT_NEAR(expected.at(1).time, 1152.0 / 44100, 1e-9);
    EXPECT_TRUE(SamePackets(ReadPackets(*demuxer, 1), expected));
    EXPECT_DOUBLE_EQ(InfoOf(*demuxer, 1)->duration(), InfoOf(*OpenAvi(intact), 1)->duration());
}

TEST(AviDemuxer, DescribesTopDownPicturesAndInterleavedDv) {
    const auto describe = [](const Bytes& file) {
        const auto demuxer = OpenAvi(file);
        const VideoStreamInfo& video = *asVideo(InfoOf(*demuxer, 0));
        return std::tuple(video.frameWidth(), video.frameHeight(), video.frameRate());
    };
    Bytes file = ReadFile(Mpeg4Clip());
    const size_t format = OffsetOf(file, "strf") + 8;
    SetWords(file, format + 8, {0U - 64});
    EXPECT_EQ(describe(file), std::tuple(96, 64, 25.0));
    SetWords(file, OffsetOf(file, "vids"), {Id("iavs"), Id("dvsd")});
    SetWords(file, format + 16, {0});
    EXPECT_EQ(describe(file), std::tuple(720, 480, 29.97));
}

// An OpenDML entry that does not match the chunk header before the data that it points at is damaged: between two
// intact entries, the stream's chunks in the "movi" list take its place, with its flags where it still names them.
TEST(AviDemuxer, ReadsTheListWhereAnOpenDmlEntryIsDamaged) {
    Bytes intact = WithOpenDmlIndexes(ReadFile(Mpeg4Clip()));
    // Each standard index names its chunks by dwChunkId, 16 bytes into it: two of the pictures, then two of the sound.
    for (int index = 0; index < 4; ++index) SetWords(intact, OffsetOf(intact, "ix00", index) + 16, {Id("00dc")});
    for (int index = 2; index < 4; ++index) SetWords(intact, OffsetOf(intact, "ix00", index) + 16, {Id("01wb")});
    // An entry: dwOffset and dwSize, 8 bytes each from 32 bytes into its index.
    const auto entry = [&](int index, int number) { return OffsetOf(intact, "ix00", index) + 32 + 8 * number; };
    const struct {
        size_t offset;
        uint32_t value;
    } cases[] = {
        {entry(0, 2), 0}, {entry(0, 3) + 4, 0}, {entry(1, 1), 0xFFFFFF00}, {entry(2, 2), 8}, {entry(3, 1) + 4, 1},
    };
    for (const auto& c : cases) {
        Bytes damaged = intact;
        SetWords(damaged, c.offset, {c.value});
        for (int stream = 0; stream < 2; ++stream) {
            EXPECT_TRUE(SamePackets(ReadPackets(*OpenAvi(damaged), stream), ReadPackets(*OpenAvi(intact), stream)))
                << "byte " << c.offset << " = " << c.value << ", stream " << stream;
        }
    }
}

// A writer may declare a stream and give it no chunk, as the corpus's mjpeg_field_order.avi does with its audio.
TEST(AviDemuxer, OpensAFileWithAStreamWithoutChunks) {
    const Bytes intact = ReadFile(Mpeg4Clip());
    Bytes file = intact;
    for (size_t at = 0; at + 4 <= file.size(); ++at) {
        if (std::string_view(reinterpret_cast<const char*>(&file[at]), 4) == "01wb") file[at] = file[at + 1] = '9';
    }
    const auto demuxer = OpenAvi(file);
    ASSERT_TRUE(demuxer->isOpen());
    EXPECT_TRUE(SamePackets(ReadPackets(*demuxer, 0), ReadPackets(*OpenAvi(intact), 0)));
}

// The offset of each chunk header in the "movi" list of a file that ffmpeg wrote, which has no "rec " lists.
std::vector<size_t> MoviChunks(const Bytes& file) {
    std::vector<size_t> chunks;
    const size_t list = OffsetOf(file, "movi");
    for (size_t at = list + 4; at + 8 <= list + Word(file, list - 4) && at + 8 <= file.size();) {
        chunks.push_back(at);
        at += 8 + Word(file, at + 4) + Word(file, at + 4) % 2;
    }
    return chunks;
}

// The packets of every stream.
std::vector<test::StoredPackets> AllPackets(const Bytes& file) {
    const auto demuxer = OpenAvi(file);
    std::vector<test::StoredPackets> streams;
    if (!demuxer->isOpen()) return streams;
    for (int stream = 0; stream < demuxer->splitterInfo()->streams()->size(); ++stream) {
        streams.push_back(ReadPackets(*demuxer, stream));
    }
    return streams;
}

bool SameStreams(const std::vector<test::StoredPackets>& actual, const std::vector<test::StoredPackets>& expected) {
    if (actual.size() != expected.size() || actual.empty()) return false;
    for (size_t stream = 0; stream < actual.size(); ++stream) {
        if (!test::SamePackets(actual[stream], expected[stream])) return false;
    }
    return true;
}

Path H264Clip() {
    return Clip("h264.avi", "-c:v libx264 -c:a libmp3lame -q:a 5");
}

// A file without "idx1", as a recording or a download that stopped gives it, is read by its "movi" list, in the order
// of the file, each picture a key frame where its own header says so, as ffmpeg reads it: the intact file's packets.
// So is one whose "idx1" gives no chunk or runs past the end of the file.
TEST(AviDemuxer, ReadsTheMoviListOfAFileWithoutAnIndex) {
    const Path clips[] = {
        Mpeg4Clip(),
        H264Clip(),
        Clip("jpeg.avi", "-c:v mjpeg -c:a ac3"),
        Clip("b_frames.avi", "-c:v mpeg4 -bf 2 -vtag XVID -c:a aac"),
        Clip("h264_open_gop.avi", "-c:v libx264 -x264-params open-gop=1:keyint=12:scenecut=0 -bf 3 -an"),
    };
    for (const Path& clip : clips) {
        SCOPED_TRACE(clip);
        const Bytes intact = ReadFile(clip);
        const size_t index = OffsetOf(intact, "idx1");
        const uint32_t indexSize = Word(intact, index + 4);
        Bytes cut = intact;
        cut.resize(index);
        Bytes cutInside = intact;
        cutInside.resize(index + 8 + indexSize / 2);
        Bytes padding = intact;
        SetWords(padding, index, {Id("JUNK")});
        Bytes empty = intact;
        SetWords(empty, index + 4, {0});
        Bytes tooLong = intact;
        SetWords(tooLong, index + 4, {indexSize + 16});
        Bytes unnamed = intact;
        for (size_t entry = index + 8; entry < intact.size(); entry += 16) SetWords(unnamed, entry, {Id("99dc")});
        const auto expected = AllPackets(intact);
        ASSERT_FALSE(expected.empty());
        const std::pair<const char*, const Bytes*> variants[] = {
            {"cut before idx1", &cut}, {"cut inside idx1", &cutInside}, {"idx1 renamed", &padding},
            {"idx1 empty", &empty},    {"idx1 too long", &tooLong},     {"idx1 names no stream", &unnamed},
        };
        for (const auto& [name, file] : variants) EXPECT_TRUE(SameStreams(AllPackets(*file), expected)) << name;
        // The referee agrees when it parses the pictures' headers (it flags every H.264 picture when it does not).
        const auto theirs = test::ProbePackets(TempFile("without_index.avi", cut), "-fflags +nofillin");
        EXPECT_TRUE(SamePackets(ReadPackets(*OpenAvi(cut), 0), theirs.at(0), {.timeTolerance = HUGE_VAL}));
    }
}

// AC-3's frames say its channels (A/52, acmod and lfeon), whatever the header says: here a plain format tag of AC-3
// whose nChannels says 5 over frames of 3/2 with LFE, as ffmpeg reads them.
TEST(AviDemuxer, TakesTheChannelsOfAc3FromItsFrames) {
    Bytes file = ReadFile(Clip("ac3_six.avi", "-c:v mpeg4 -c:a ac3", 6));
    const size_t format = OffsetOf(file, "strf", 1) + 8;
    qre::StoreLittleEndian(&file[format], uint16_t{0x2000});
    qre::StoreLittleEndian(&file[format + 2], uint16_t{5});
    const auto demuxer = OpenAvi(std::move(file));
    ASSERT_TRUE(demuxer->isOpen());
    const AudioStreamInfo& audio = *asAudio(InfoOf(*demuxer, 1));
    EXPECT_EQ(std::tuple(audio.streamType(), audio.channels(), audio.channelLayout()),
              std::tuple(StreamType::AC3, 6, 0x3F));
}

// ffmpeg's writer flags every H.263 picture a key frame. Without an index, only INTRA pictures are, as the decoder
// shows them, by PTYPE or by the PLUSPTYPE of H.263 version 2.
TEST(AviDemuxer, TellsH263KeyFramesByThePictureType) {
    for (const std::string codec : {"h263", "h263p"}) {
        SCOPED_TRACE(codec);
        const Path clip = referee::Fixture(codec + ".avi", referee::VideoSource(176, 144, 30) + " -g 10 -c:v " + codec);
        Bytes file = ReadFile(clip);
        file.resize(OffsetOf(file, "idx1"));
        std::vector<bool> ours;
        for (const auto& packet : ReadPackets(*OpenAvi(file), 0)) ours.push_back(packet.key);
        std::vector<bool> intra;
        for (const auto& frame : referee::Probe(clip, "-show_frames -show_entries frame=pict_type")) {
            if (frame.contains("pict_type")) intra.push_back(frame.at("pict_type") == "I");
        }
        EXPECT_EQ(ours, intra);
        EXPECT_EQ(std::ranges::count(intra, true), 3);
    }
}

// A download that stopped inside the "movi" list: the chunks before the cut, and what is left of the one that it cuts
// short, as ffmpeg reads them. A damaged chunk header is passed over to the next header that the list holds, as ffmpeg
// does.
TEST(AviDemuxer, ReadsTheMoviListUpToTheEndOfAFileThatIsCutShort) {
    for (const Path& clip : {Mpeg4Clip(), Clip("jpeg.avi", "-c:v mjpeg -c:a ac3")}) {
        SCOPED_TRACE(clip);
        const Bytes intact = ReadFile(clip);
        const std::vector<size_t> chunks = MoviChunks(intact);
        ASSERT_GT(chunks.size(), 40u);
        for (const size_t chunk : {chunks[20], chunks[21]}) {
            for (const size_t cut :
                 {chunk, chunk + 4, chunk + 8, chunk + 13, chunk + 8 + Word(intact, chunk + 4) / 2}) {
                SCOPED_TRACE("cut at " + std::to_string(cut));
                Bytes file = intact;
                file.resize(cut);
                const auto demuxer = OpenAvi(file);
                ASSERT_TRUE(demuxer->isOpen());
                ExpectRefereesPackets(*demuxer, TempFile("cut.avi", file), "", false, false, true);
            }
        }

        Bytes withoutIndex = intact;
        withoutIndex.resize(OffsetOf(intact, "idx1"));
        for (const size_t damaged : {chunks[20], chunks[21]}) {
            for (const uint32_t id : {0U, Id("00dc"), Id("01wb"), Id("LIST")}) {
                SCOPED_TRACE("chunk at " + std::to_string(damaged) + " named " + std::to_string(id));
                Bytes file = withoutIndex;
                SetWords(file, damaged, {id, 0x7FFFFFFF});
                const Path path = TempFile("damaged_chunk.avi", file);
                const auto demuxer = OpenAvi(file);
                ASSERT_TRUE(demuxer->isOpen());
                ExpectRefereesPackets(*demuxer, path, "", false, false, true);
            }
        }
    }
}

// A file larger than a RIFF form goes on in "AVIX" forms, each with a "movi" list. Without an index, the walk goes
// through them all; and a start position is found by the index that it builds.
TEST(AviDemuxer, WalksTheListsOfEveryFormAndSeeksByThem) {
    const Bytes intact = ReadFile(Mpeg4Clip());
    const size_t index = OffsetOf(intact, "idx1");
    const size_t list = OffsetOf(intact, "movi");
    const size_t split = MoviChunks(intact).at(30);
    Bytes file(intact.begin(), intact.begin() + static_cast<ptrdiff_t>(split));
    SetWords(file, 4, {split - 8});
    SetWords(file, list - 4, {split - list});
    SetWords(file, file.size(), {Id("RIFF"), 4 + 12 + index - split, Id("AVIX"), Id("LIST"), 4 + index - split});
    SetWords(file, file.size(), {Id("movi")});
    file.insert(file.end(), intact.begin() + static_cast<ptrdiff_t>(split),
                intact.begin() + static_cast<ptrdiff_t>(index));
    ASSERT_LT(MoviChunks(file).size(), MoviChunks(intact).size());
    EXPECT_TRUE(SameStreams(AllPackets(file), AllPackets(intact)));

    for (const double start : {0.5, 0.75}) {
        const auto ours = OpenAvi(file);
        const auto theirs = OpenAvi(intact);
        ASSERT_TRUE(ours->seek(start));
        ASSERT_TRUE(theirs->seek(start));
        for (int stream = 0; stream < 2; ++stream) {
            EXPECT_EQ(ReadPackets(*ours, stream).at(0).time, ReadPackets(*theirs, stream).at(0).time) << start;
        }
    }
}

// OpenDML indexes that all lie past the end of the file, as in a file cut short, give no chunk: the list does.
TEST(AviDemuxer, WalksTheListWhereEveryOpenDmlIndexLiesPastTheEnd) {
    const Bytes intact = ReadFile(Mpeg4Clip());
    Bytes file = WithOpenDmlIndexes(intact);
    for (int stream = 0; stream < 2; ++stream) {
        const size_t superIndex = OffsetOf(file, "indx", stream);
        for (int half = 0; half < 2; ++half) SetWords(file, superIndex + 32 + 16 * half, {file.size() + 1000, 0});
    }
    EXPECT_TRUE(SameStreams(AllPackets(file), AllPackets(intact)));
}

// A stream header's dwScale or dwRate of 0 gives no unit: the main header's period of a picture stands in (here 50 ms,
// over the stream's 40), else 25 a second, as ffmpeg reads it.
TEST(AviDemuxer, TakesTheMainHeadersPeriodForAUnitOf0) {
    const Bytes intact = ReadFile(Mpeg4Clip());
    for (const size_t field : {20, 24}) {
        for (const auto& [period, rate] : {std::pair{50000U, 20.0}, std::pair{0U, 25.0}}) {
            Bytes file = intact;
            SetWords(file, OffsetOf(intact, "vids") + field, {0});
            SetWords(file, OffsetOf(intact, "avih") + 8, {period});
            const auto demuxer = OpenAvi(file);
            ASSERT_TRUE(demuxer->isOpen()) << field;
            EXPECT_EQ(asVideo(InfoOf(*demuxer, 0))->frameRate(), rate) << field << " " << period;
            EXPECT_EQ(ReadPackets(*demuxer, 0).size(), ReadPackets(*OpenAvi(intact), 0).size());
        }
    }
}

TEST(AviDemuxer, RefusesDamagedFiles) {
    const Bytes intact = ReadFile(Mpeg4Clip());
    Bytes noList = intact;
    SetWords(noList, OffsetOf(intact, "movi"), {Id("movX")});
    const auto withoutList = OpenAvi(noList);
    EXPECT_EQ(ErrorOf(*withoutList), CodecError::InvalidStream);
    EXPECT_EQ(std::u16string_view(withoutList->error()->hint()), u"The file has no list of chunks (\"movi\").");

    // An empty list, with an index of size 0.
    Bytes noChunk(intact.begin(), intact.begin() + static_cast<ptrdiff_t>(OffsetOf(intact, "movi") + 4));
    SetWords(noChunk, noChunk.size() - 8, {4});
    SetWords(noChunk, noChunk.size(), {Id("idx1"), 0});
    const auto withoutChunk = OpenAvi(noChunk);
    EXPECT_EQ(ErrorOf(*withoutChunk), CodecError::InvalidStream);
    EXPECT_EQ(std::u16string_view(withoutChunk->error()->hint()),
              u"No stream has a chunk with data, neither in the index nor in the list of chunks (\"movi\").");

    Bytes cycle = WithOpenDmlIndexes(intact);
    const size_t superIndex = OffsetOf(cycle, "indx");
    SetWords(cycle, superIndex + 32, {superIndex, 0, 64});
    EXPECT_EQ(ErrorOf(*OpenAvi(cycle)), CodecError::InvalidStream);
}

}  // namespace
}  // namespace dazud::codecs
