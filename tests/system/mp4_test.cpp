// MP4 in and out, and AVI and VC-1 files in, through the C interface.
#include <gmock/gmock.h>
#include <kestrune/presets.h>
#include <kestrune/stream_info.h>

#include "support/compare.h"
#include "support/corpus.h"
#include "support/damage.h"
#include "support/job.h"
#include "support/stored_packets.h"

namespace test {
namespace {

constexpr double kTick = 1.0 / 48000;
const std::string kWithoutEdits = kAsStored + " -ignore_editlist 1";

Path Clip(const std::string& name, const std::string& options) {
    return referee::Fixture(name, referee::VideoSource(96, 64, 30) + " " + referee::AudioSource(44100, 2, 1.2) +
                                      " -g 10 -sc_threshold 1000000000 " + options);
}

Path Mpeg4Clip() {
    return Clip("mpeg4.mp4", "-c:v mpeg4 -bf 2 -aspect 2:1");
}

Socket Copy() {
    return Socket::NewFile("copy.mp4").Add(Video()).Add(Audio());
}

// As ffmpeg presents them, by the edit lists of both files: the copy may move the whole file, by as much as the
// source's edits place before 0.
TEST(Mp4, ACopyHoldsTheSamePacketsInEveryLayout) {
    auto source = ProbePackets(Mpeg4Clip());
    const Socket outputs[] = {
        Copy(),
        Copy().Param("MUXER_MP4_FAST_START", 1),
        Copy().Param("MUXER_MP4_FAST_START", 1).Param("MUXER_MP4_FAST_START_USE_TEMP_FILE", 1),
    };
    for (const Socket& output : outputs) {
        const Path copy = Convert(Socket::File(Mpeg4Clip()), output);
        EXPECT_EQ(OffsetOf(ReadFile(copy), "moov") == 28, &output != outputs);
        auto packets = ProbePackets(copy);
        ASSERT_FALSE(packets[1].empty());
        const double move = packets[1].front().time - source[1].front().time;
        for (int stream = 0; stream < 2; ++stream)
            EXPECT_TRUE(SamePackets(packets[stream], source[stream], {.timeTolerance = kTick, .delay = move}));
        EXPECT_TRUE(referee::DecodeVideo(copy) == referee::DecodeVideo(Mpeg4Clip()));
        EXPECT_EQ(referee::Probe(copy).at(0).at("display_aspect_ratio"), "2:1");
    }
}

// Without a rate in "btrt" or "esds", a track's rate is the bytes of its samples over its duration, as ffprobe gives
// it.
TEST(Mp4, DescribesEveryTrackWithItsBitRate) {
    std::vector<Path> files = {
        Clip("no_btrt.mp4", "-c:v libx264 -c:a aac -write_btrt 0"),
        referee::Fixture("h263.3gp", referee::VideoSource(176, 144, 45, "15") + " -c:v h263 -b:v 100k"),
        Convert(Socket::File(Clip("for_own.mp4", "-c:v libx264 -c:a aac")), Socket::Preset("mp4.h264.aac", "own.mp4")),
    };
    for (const char* name : {"mp4/small.mp4", "sources/flower_540p30.mp4"}) {
        if (corpus::Missing({name}).empty()) files.push_back(corpus::File(name));
    }
    for (const Path& file : files) {
        const std::vector<referee::Record> streams = referee::Probe(file);
        const Socket socket = Probe(file);
        ASSERT_EQ(socket.PinCount(), static_cast<int32_t>(streams.size())) << file;
        for (int32_t i = 0; i < socket.PinCount(); ++i) {
            const double expected = std::stod(streams[i].at("bit_rate"));
            EXPECT_NEAR(StreamInfo_bitrate(socket.PinAt(i).Info()), expected, 0.1 * expected) << file << " #" << i;
        }
    }
}

TEST(Mp4, TakesH264AndAacFromMp4AndFromATransportStream) {
    for (const char* name : {"h264.mp4", "h264.ts"}) {
        SCOPED_TRACE(name);
        const Path source = Clip(name, "-c:v libx264 -bf 2 -c:a aac");
        const Path copy = Convert(Socket::File(source), Copy());
        EXPECT_EQ(referee::Complaints(copy), "");
        EXPECT_TRUE(referee::DecodeVideo(copy) == referee::DecodeVideo(source));

        auto packets = ProbePackets(copy);
        auto expected = ProbePackets(referee::Fixture("copy.mp4", "-i " + Quote(source) + " -c copy"), kWithoutEdits);
        for (int stream = 0; stream < 2; ++stream) {
            // Our pictures lack the SEI, and the referee's tracks start at 0 wherever the source's do.
            const double delay = packets[stream].at(0).time - expected[stream].at(0).time;
            EXPECT_TRUE(SamePackets(packets[stream], expected[stream],
                                    {.data = stream == 1, .timeTolerance = 2 * kTick, .delay = delay}));
        }
    }
}

TEST(Mp4, DecodingBeginsAtTheStartPosition) {
    constexpr size_t kPictureSize = 96 * 64 * 3 / 2;
    const Path source = Clip("h264.mov", "-c:v libx264 -bf 0");
    const Bytes all = referee::DecodeVideo(source);
    const Bytes pictures = Join(PullAll(Socket::File(source).StartAt(0.6), Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO)));
    EXPECT_TRUE(pictures == Bytes(all.begin() + 15 * kPictureSize, all.end())) << pictures.size() / kPictureSize;
}

// ffmpeg's edit lists start the presentation after two pictures of reordering delay and after the sound's 1024
// samples of priming. Decoded, the file gives what ffmpeg presents, from its start and from a start position, with the
// first picture at 0.
TEST(Mp4, DecodesWhatItsEditListsPresent) {
    constexpr int kRate = 48000;
    constexpr size_t kPictureSize = 96 * 64 * 3 / 2;
    const Path source =
        referee::Fixture("edited.mp4", referee::VideoSource(96, 64, 50) + " " + referee::AudioSource(kRate, 2, 2.0) +
                                           " -c:v libx264 -bf 3 -c:a aac -aac_pns 0");
    const Bytes pictures = referee::DecodeVideo(source);
    const std::vector<int16_t> sound = referee::DecodeAudio(source);
    for (const double start : {0.0, 1.0}) {
        SCOPED_TRACE(start);
        const auto input = [&] { return start > 0 ? Socket::File(source).StartAt(start) : Socket::File(source); };
        const auto video = PullAll(input(), Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO));
        ASSERT_FALSE(video.empty());
        EXPECT_NEAR(video.front().startTime, 0, 1e-6);
        const auto shown = static_cast<ptrdiff_t>(start * 25) * static_cast<ptrdiff_t>(kPictureSize);
        EXPECT_TRUE(Join(video) == Bytes(pictures.begin() + shown, pictures.end()))
            << Join(video).size() / kPictureSize;

        const auto audio = AsSamples<int16_t>(Join(PullAll(input(), Audio(KST_STREAM_TYPE_LPCM).Bits(16))));
        const auto expected = std::span(sound).subspan(static_cast<size_t>(start * kRate) * 2);
        // ffmpeg keeps the last frame's padding as it comes; the length may differ by that.
        const size_t common = std::min(audio.size(), expected.size());
        EXPECT_LE(std::max(audio.size(), expected.size()) - common, 2 * 1024U);
        EXPECT_LE(MaxDifference(std::span(audio).first(common), expected.first(common)), 1);
    }
}

TEST(Mp4, AnAviFileCanBeCopiedIntoIt) {
    const Path source = Clip("mp3.avi", "-c:v mpeg4 -c:a libmp3lame");
    const Path copy = Convert(Socket::File(source), Copy());
    EXPECT_TRUE(referee::DecodeVideo(copy) == referee::DecodeVideo(source));
    EXPECT_TRUE(referee::DecodeAudio(copy) == referee::DecodeAudio(source));
}

uint32_t Le32At(ByteSpan bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
}

uint32_t Be32At(ByteSpan bytes, size_t at) {
    return uint32_t{bytes[at]} << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
}

// How long ffprobe's packets of stream `index` span, from the first one's time (its decoding time where it has no
// presentation time) to the end of the last.
double PacketSpan(const Path& file, int index) {
    double first = HUGE_VAL;
    double end = -HUGE_VAL;
    const std::string select = "-select_streams " + std::to_string(index);
    for (auto& packet : referee::Probe(file, select + " -show_entries packet=pts_time,dts_time,duration_time")) {
        const std::string time = packet["pts_time"] != "N/A" ? packet["pts_time"] : packet["dts_time"];
        first = std::min(first, std::stod(time));
        end = std::max(end, std::stod(time) + std::stod(packet["duration_time"]));
    }
    return end - first;
}

// A header that claims a length which the samples contradict gives way to them, as ffmpeg reads the packets: a
// fragmented movie whose media headers do not know its length (all ones, ISO/IEC 14496-12 8.4.2.3) or whose last
// fragments the end of the file cuts short, an unfragmented one whose media header claims half its length, and an AVI
// file whose pictures follow empty chunks, which send nothing and so only delay the stream (its header and index count
// them).
TEST(Mp4, AStreamLastsAsLongAsItsSamplesWhateverTheHeadersClaim) {
    // A second of each, in three fragments; pictures in the order they are shown, so that those cut off are the last.
    const Path fragmented = referee::Fixture(
        "durations.frag.mp4", referee::VideoSource(96, 64, 25) + " " + referee::AudioSource(44100, 2, 1) +
                                  " -c:v libx264 -preset veryfast -g 12 -bf 0 -c:a aac"
                                  " -movflags frag_keyframe+empty_moov+default_base_moof");
    const Bytes movie = ReadFile(fragmented);
    Bytes unknown = movie;
    // "mvhd" and "mdhd" of version 0: the header, version and flags, two times and the time scale, then the duration.
    unknown = Damage(unknown, *FindBox(unknown, "moov/mvhd") + 24, Be32(0xFFFFFFFF));
    for (int track = 0; track < 2; ++track)
        unknown = Damage(unknown, *FindBox(unknown, "moov/trak/mdia/mdhd", track) + 24, Be32(0xFFFFFFFF));
    const size_t secondData = *FindBox(movie, "mdat", 1);
    // Its pictures unfragmented, whose media header claims half their length.
    Bytes halved = ReadFile(
        referee::Fixture("durations.h264.mp4", referee::VideoSource(96, 64, 25) + " -c:v libx264 -preset veryfast"));
    const size_t duration = *FindBox(halved, "moov/trak/mdia/mdhd") + 24;
    halved = Damage(halved, duration, Be32(Be32At(halved, duration) / 2));

    // Moving pictures that the JPEG of each chunk holds whole, the first five of them replaced by empty chunks, each
    // followed by padding ("JUNK") where its data was, and so indexed.
    Bytes delayed = ReadFile(referee::Fixture("durations.mjpeg.avi", referee::VideoSource(96, 64, 25) + " -c:v mjpeg"));
    const size_t index = *FindChunk(delayed, "idx1");
    for (int picture = 0; picture < 5; ++picture) {
        const size_t chunk = *FindChunk(delayed, "movi/00dc", picture);
        const uint32_t size = Le32At(delayed, chunk + 4);
        ASSERT_GE(size, 8U);
        // "idx1": its header, then 16 bytes an entry of id, flags, offset and size; the pictures are its first entries.
        ASSERT_EQ(Le32At(delayed, index + 8 + 16 * picture + 12), size);
        delayed = Damage(delayed, index + 8 + 16 * picture + 12, Le32(0));
        delayed = Damage(delayed, chunk + 4, Le32(0));
        const Bytes padding = {'J', 'U', 'N', 'K'};
        delayed = Damage(delayed, chunk + 8, padding);
        delayed = Damage(delayed, chunk + 12, Le32(size - 8));
    }

    const struct {
        const char* name;
        Path file;
        double longest;  // What ffprobe's span must be short of: the length that the headers claim, or more.
    } cases[] = {
        {"length unknown", TempFile("unknown.mp4", unknown), 1000},
        {"media header of an unfragmented movie that claims half", TempFile("halved.mp4", halved), 1000},
        {"cut in the second fragment's data", TempFile("cut.mp4", ByteSpan(movie).first(secondData + 2000)), 0.9},
        {"pictures after empty chunks", TempFile("delayed.avi", delayed), 0.9},
    };
    for (const auto& c : cases) {
        const Socket probed = Probe(c.file);
        ASSERT_GT(probed.PinCount(), 0) << c.name;
        for (int32_t stream = 0; stream < probed.PinCount(); ++stream) {
            const double span = PacketSpan(c.file, stream);
            EXPECT_LT(span, c.longest) << c.name << ", stream " << stream;
            // Of a sample that the end of the file cuts, ffmpeg keeps what is left, which the reader leaves out: they
            // may differ by a sample's duration (a picture at 25 per second).
            EXPECT_NEAR(StreamInfo_duration(probed.PinAt(stream).Info()), span, 0.041)
                << c.name << ", stream " << stream;
        }
    }
}

TEST(Mp4, TakesPushedHevc) {
    const Path source = referee::Fixture(
        "a.hevc", referee::VideoSource(96, 64, 6) + " -bf 0 -x265-params log-level=none:pools=none:bframes=0");
    const Bytes stream = ReadFile(source);
    std::vector<Packet> pictures;
    auto next = stream.begin();
    for (const auto& packet : referee::Probe(source, "-show_entries packet=size")) {
        const long size = std::stol(packet.at("size"));
        pictures.push_back({Bytes(next, next + size), 0.04 * static_cast<double>(pictures.size())});
        next += size;
    }
    const Socket output = Socket::NewFile("hevc.mp4").Add(Video());
    Job job(Socket::Bare().Add(Video(KST_STREAM_TYPE_HEVC).Size(96, 64).FrameRate(25)), output);
    ASSERT_TRUE(job.Open());
    job.Push(pictures);
    EXPECT_TRUE(referee::DecodeVideo(output.FilePath()) == referee::DecodeVideo(source));
}

TEST(Mp4, AFailureWhileFinishingFailsTheRun) {
    AppStream disk;
    disk.failsFrom = std::ssize(ReadFile(Convert(Socket::File(Mpeg4Clip()), Copy()))) - 1;
    const Error error =
        ErrorOf(Socket::File(Mpeg4Clip()), Socket::Stream(KST_STREAM_TYPE_MP4, disk).Add(Video()).Add(Audio()));
    EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_STREAM_WRITE));
    EXPECT_EQ(error.block, "mp4-muxer");
}

// A size that no sample can have, as the size of every sample: the track is left out, listed as not read with the
// reason, and a job that would take it is refused at open. A sample of that size is left out alone, with those of its
// chunk that it pushes past the end of the file, and the job reads the others.
TEST(Mp4, LeavesOutASampleThatReachesPastTheFile) {
    const Bytes intact = ReadFile(Clip("h264.mp4", "-c:v libx264 -c:a aac"));
    for (const int distance : {16, 8}) {
        Bytes file = intact;
        const size_t sizes = OffsetOf(file, "stsz");
        std::ranges::fill(std::span(file).subspan(sizes + distance, 4), 0xFF);
        const Path source = TempFile("claiming.mp4", file);
        for (const Socket& output : {Copy(), Socket::Preset("generic.mp4.h264.240p", "preset.mp4")}) {
            const Error error = ErrorOf(Socket::File(source), output);
            if (distance == 16) {
                EXPECT_EQ(error, Error{}) << error;
                continue;
            }
            EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_UNSUPPORTED)) << distance;
            EXPECT_THAT(error.hint, testing::HasSubstr("a track without samples that can be read (sample 1 of track 1 "
                                                       "claims 4294967295 bytes"))
                << distance;
            EXPECT_FALSE(std::filesystem::exists(output.FilePath())) << distance;
        }
        std::filesystem::remove(source);
    }
}

TEST(Mp4, DescribesAnAvcTrackAtTheRateOfItsBitRateBox) {
    const Path source = Clip("btrt.mp4", "-c:v libx264 -b:v 300k -c:a aac");
    const auto info = Adopt(kst_create_media_info());
    MediaSocket_setFile(MediaSocketList_at(MediaInfo_inputs(info.get()), 0), source.u16string().c_str());
    const Socket found(Adopt(kst_create_media_socket_from_media_info(info.get())));
    ASSERT_TRUE(found.Get());
    // ffprobe's bit rate for such a track is the average of its "btrt" box.
    const int64_t expected = std::stoll(referee::Probe(source, "-show_streams -select_streams v").at(0).at("bit_rate"));
    ASSERT_GT(expected, 0);
    EXPECT_EQ(StreamInfo_bitrate(found.PinAt(0).Info()), expected);
}

// Three sound tracks, in French, German and a language not given; the German one is the default, the others are off.
Path AlternateSoundClip(const std::string& name, const std::string& format) {
    return referee::Fixture(
        name, referee::VideoSource(96, 64, 30) +
                  " -f lavfi -i sine=f=300:d=1.2 -f lavfi -i sine=f=1000:d=1.2 -f lavfi -i sine=f=500:d=1.2"
                  " -map 0 -map 1 -map 2 -map 3 -c:v libx264 -c:a aac -metadata:s:a:0 language=fra"
                  " -metadata:s:a:1 language=deu -disposition:a:0 0 -disposition:a:1 default -disposition:a:2 0 " +
                  format);
}

// ISO/IEC 14496-12, 8.3.2: the flags and alternate_group of each track header, in the order of the tracks.
std::vector<std::pair<uint32_t, uint16_t>> TrackFlagsAndGroups(const Path& file) {
    const Bytes bytes = ReadFile(file);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::vector<std::pair<uint32_t, uint16_t>> headers;
    for (size_t at = text.find("tkhd"); at != std::string_view::npos; at = text.find("tkhd", at + 1)) {
        const uint32_t flags = uint32_t{bytes.at(at + 5)} << 16 | uint32_t{bytes.at(at + 6)} << 8 | bytes.at(at + 7);
        const size_t group = at + 8 + (bytes.at(at + 4) == 1 ? 16 + 4 + 4 + 8 : 8 + 4 + 4 + 4) + 8 + 2;
        headers.emplace_back(flags, static_cast<uint16_t>(bytes.at(group) << 8 | bytes.at(group + 1)));
    }
    return headers;
}

// As ffprobe reads them: each stream's language and whether it is played by default.
std::vector<std::string> LanguagesAndDefaults(const Path& file) {
    std::vector<std::string> streams;
    for (const auto& stream : referee::Probe(file, "-show_streams")) {
        const auto language = stream.find("TAG:language");
        streams.push_back((language == stream.end() ? "none" : language->second) + " " +
                          stream.at("DISPOSITION:default"));
    }
    return streams;
}

// ffmpeg, mediainfo and GStreamer read a language of 0 as English; ISO/IEC 14496-12 gives "und" for one not known.
// All sound tracks are alternatives, and only one of them is played.
TEST(Mp4, WritesLanguagesAndOneEnabledTrackOfAnAlternateGroupOfSound) {
    const Socket copy = Socket::NewFile("copy.mp4").Add(Video()).Add(Audio()).Add(Audio()).Add(Audio());
    const Path fromMp4 = Convert(Socket::File(AlternateSoundClip("alternates.mp4", "")), copy);
    EXPECT_THAT(LanguagesAndDefaults(fromMp4), testing::ElementsAre("und 1", "fra 0", "deu 1", "und 0"));
    EXPECT_THAT(TrackFlagsAndGroups(fromMp4), testing::ElementsAre(testing::Pair(3, 0), testing::Pair(2, 1),
                                                                   testing::Pair(3, 1), testing::Pair(2, 1)));

    // A transport stream names its languages, and marks no track as the default: the first is played.
    const Socket again = Socket::NewFile("copy.mp4").Add(Video()).Add(Audio()).Add(Audio()).Add(Audio());
    const Path fromTs = Convert(Socket::File(AlternateSoundClip("alternates.ts", "-bsf:v h264_mp4toannexb")), again);
    EXPECT_THAT(LanguagesAndDefaults(fromTs), testing::ElementsAre("und 1", "fra 1", "deu 0", "und 0"));

    // Coded again, the sound keeps its language.
    const Path coded = Convert(Socket::File(fromMp4), Socket::Preset(KST_PRESET_MP4_H264_AAC, "out.mp4"));
    const auto sound = referee::Probe(coded, "-show_streams -select_streams a");
    ASSERT_EQ(sound.size(), 1U);
    EXPECT_EQ(sound[0].at("TAG:language"), "deu");
}

// Of sound tracks of which only one is wanted, the one that the file plays by default is taken, as ffmpeg takes it.
TEST(Mp4, TakesTheSoundTrackThatTheFilePlays) {
    const Path source = AlternateSoundClip("alternates.mp4", "");
    for (const Path& coded : {Convert(Socket::File(source), Socket::Preset(KST_PRESET_MP4_H264_AAC, "out.mp4")),
                              Convert(Socket::File(source), Socket::NewFile("copy.mp4").Add(Video()).Add(Audio()))}) {
        EXPECT_NEAR(ToneFrequency(referee::DecodeAudio(coded, "-ac 1 -ar 48000"), 48000), 1000, 50) << coded;
    }
    const Path theirs = referee::Fixture("alternates-theirs.mp4", "-i " + Quote(source) + " -c copy");
    EXPECT_NEAR(ToneFrequency(referee::DecodeAudio(theirs, "-ac 1 -ar 48000"), 48000), 1000, 50);
}

TEST(Vc1File, IsReadUnitByUnit) {
    // The sequence header of 320 x 180 pictures, and a frame.
    const Bytes stream = {0, 0, 1, 0x0F, 0xCB, 0xFE, 0x09, 0xF0, 0x59, 0x08, 0x80, 0, 0, 1, 0x0D, 5};
    const Socket input = Socket::File(TempFile("a.vc1", stream)).Type(KST_STREAM_TYPE_VC1);
    const std::vector<Packet> units = PullAll(input, Video());
    EXPECT_EQ(units.size(), 2U);
    EXPECT_EQ(Join(units), stream);
}

}  // namespace
}  // namespace test
