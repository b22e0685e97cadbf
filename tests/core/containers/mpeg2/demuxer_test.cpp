/*
 * Checks the demuxer against ffmpeg, which serves as the referee: clips are encoded with chosen
 * options, demultiplexed in memory, and the tracks compared with what ffmpeg copies, decodes or
 * probes from the same file. The usual path is Clip, OpenStream, Open, then ReadAll or Read, with
 * the final status left in `ending`. Tests that need a special stream edit the bytes first, by
 * inserting junk, repeating packets, blanking tables or joining two clips. The seeking suite reads
 * a clip once at normal rate and then describes every later playback by places in that first
 * reading. The corpus test applies the same comparison to ready-made files and skips itself when
 * there are none.
 */
#include <gmock/gmock.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "core/containers/mpeg2/parsers/ts_parser.h"
#include "fixtures.h"
#include "support/corpus.h"
#include "support/corpus_files.h"

namespace test::mpeg2 {
namespace {

using qre::FrameType;
using qre::SystemStreamType;
using qre::TrackType;
using testing::ElementsAre;

// Shared by the tests that use h264.ts, so that this one file name stands for one set of options.
const std::string kH264Aac = "-c:v libx264 -preset veryfast -g 12 -bf 2 -c:a aac";

// One clip and what must be found in it. The name is both the file name, whose extension picks the
// container unless the options hold -f, and the source of the test's name.
struct ReadCase {
    const char* name;
    std::string options;
    SystemStreamType system;
    TrackType video;
    TrackType audio;
};

// Other tests pick rows by position: 1 and 5 for the junk test, 6 for the program change. A new
// row belongs at the end, or those indices must move with it.
const ReadCase kReadCases[] = {
    {"system.mpg", "-c:v mpeg1video -bf 2 -c:a mp2", SystemStreamType::Mpeg1System, TrackType::Mpeg1Video,
     TrackType::MpegAudio},
    {"ac3.vob", "-c:v mpeg2video -bf 2 -flags +ildct -c:a ac3 -f dvd", SystemStreamType::Mpeg2Program,
     TrackType::Mpeg2Video, TrackType::Ac3},
    {"dts.vob", "-c:v mpeg2video -c:a dca -strict -2", SystemStreamType::Mpeg2Program, TrackType::Mpeg2Video,
     TrackType::Dts},
    {"pcm16.vob", "-c:v mpeg2video -c:a pcm_s16be", SystemStreamType::Mpeg2Program, TrackType::Mpeg2Video,
     TrackType::Lpcm},
    {"pcm24.vob", "-c:v mpeg2video -c:a pcm_dvd -sample_fmt s32", SystemStreamType::Mpeg2Program, TrackType::Mpeg2Video,
     TrackType::Lpcm},
    {"h264.ts", kH264Aac, SystemStreamType::Mpeg2Transport, TrackType::H264, TrackType::Aac},
    {"mpeg4.ts", "-c:v mpeg4 -bf 2 -c:a libmp3lame", SystemStreamType::Mpeg2Transport, TrackType::Mpeg4Video,
     TrackType::MpegAudio},
    {"dvb.ts", "-c:v mpeg2video -c:a ac3 -mpegts_flags system_b", SystemStreamType::Mpeg2Transport,
     TrackType::Mpeg2Video, TrackType::Ac3},
    {"slices.m2ts", "-c:v libx264 -preset veryfast -slices 3 -c:a ac3", SystemStreamType::Mpeg2TransportTts,
     TrackType::H264, TrackType::Ac3},
};

class Mpeg2Reading : public testing::TestWithParam<ReadCase> {};

// ReadAll puts video first, so tracks[0] is the picture track whatever order the container lists.
TEST_P(Mpeg2Reading, GivesTheRefereesStreamsAndTimes) {
    const Path file = Clip(GetParam().name, GetParam().options);
    OpenStream input(ReadFile(file));
    ASSERT_EQ(input.Open(), Status::Ok);
    EXPECT_EQ(input.Info().systemStreamType, GetParam().system);
    EXPECT_NEAR(input.Info().duration, 2.0, 1.0);
    const auto tracks = input.ReadAll();
    ASSERT_EQ(tracks.size(), 2u);

    const Track& video = tracks[0];
    ASSERT_EQ(video.info.type, GetParam().video);
    EXPECT_EQ(video.info.video->width, 176);
    EXPECT_EQ(video.info.video->height, 144);
    EXPECT_TRUE(SameBytes(DecodeTrack(video), referee::DecodeVideo(file)));
    // A picture whose packet has no time is timed from its group: every picture gets a place of its own, one frame
    // period (3600 ticks) after the one shown before it.
    const auto times = PacketField(file, "v -fflags +nofillin", "pts");
    // PacketField gives -1 for a packet without a time, so the two lists stay in step and such a
    // picture is checked by its spacing alone.
    ASSERT_EQ(video.samples.size(), times.size());
    std::vector<int64_t> shown;
    for (size_t i = 0; i < times.size(); ++i) {
        ASSERT_GE(video.samples[i].time, 0) << i;
        shown.push_back(Ticks(video.samples[i].time));
        if (times[i] >= 0) {
            EXPECT_EQ(shown.back(), times[i]) << i;
        }
    }
    // Samples come in coding order, where B pictures follow the later picture they depend on, so
    // times are sorted into display order before the gaps are measured. At 25 pictures per second
    // a gap is 90000 / 25 = 3600 ticks; two pictures with the same time would show up as a gap of
    // 0.
    std::ranges::sort(shown);
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i] - shown[i - 1], 3600) << i;

    const Track& audio = tracks[1];
    ASSERT_EQ(audio.info.type, GetParam().audio);
    EXPECT_EQ(audio.info.audio->sampleFrequency, 48000);
    EXPECT_EQ(audio.info.audio->channels, 2);
    // LPCM must come out as little-endian samples at the reported depth, so 16 bits are compared
    // with ffmpeg's s16le even though the clip was encoded from big-endian PCM. Other audio is
    // compared as the coded bytes.
    const std::string pcmFormat = "s" + std::to_string(audio.info.audio->bitsPerSample) + "le";
    const Bytes expected = audio.info.type == TrackType::Lpcm
                               ? referee::Ffmpeg("-i " + Quote(file) + " -vn -f " + pcmFormat + " -")
                               : CopiedStream(file, "a");
    EXPECT_TRUE(SameBytes(audio.Joined(), expected));
    const auto audioTimes = PacketField(file, "a", "pts");
    EXPECT_EQ(Ticks(audio.samples[0].time), audioTimes[0]);
    // A sample need not match one packet of the referee, so its time has to be among the packet
    // times but not at the same index.
    for (const Sample& piece : audio.samples) EXPECT_THAT(audioTimes, testing::Contains(Ticks(piece.time)));
}

INSTANTIATE_TEST_SUITE_P(Threaded, Mpeg2Reading, testing::ValuesIn(kReadCases),
                         [](const auto& row) { return corpus::TestName(row.param.name); });

TEST(Mpeg2Demuxer, CutsElementaryVideoIntoTheRefereesPictures) {
    // Raw streams have no container to mark where a picture begins. The H.264 row has two slices
    // per picture, so cutting at slices instead of pictures would give about 100 samples and not
    // 50.
    const std::tuple<const char*, const char*, SystemStreamType> cases[] = {
        {"raw.h264", "-c:v libx264 -preset veryfast -slices 2", SystemStreamType::H264},
        {"raw.m4v", "-c:v mpeg4 -bf 1 -f m4v", SystemStreamType::Mpeg4Video},
        {"raw.h263", "-c:v h263", SystemStreamType::H263},
        {"raw.h261", "-c:v h261", SystemStreamType::H261},
        {"raw.m1v", "-c:v mpeg1video", SystemStreamType::Mpeg1Video},
    };
    for (const auto& [name, options, type] : cases) {
        SCOPED_TRACE(name);
        const Path file = Clip(name, std::string("-an ") + options);
        OpenStream input(ReadFile(file));
        ASSERT_EQ(input.Open(), Status::Ok);
        EXPECT_EQ(input.Info().systemStreamType, type);
        const Track track = input.ReadAll().at(0);
        EXPECT_EQ(track.samples.size(), 50u);
        EXPECT_EQ(track.info.video->width, 176);

        // Every byte of the stream, and none that it does not have.
        EXPECT_TRUE(SameBytes(track.Joined(), ReadFile(file)));
    }
}

TEST(Mpeg2Demuxer, ReadsWaveAndMpegAudioWithTheirDurations) {
    const Path wave = Clip("plain.wav", "-vn");
    Bytes withTrailer = ReadFile(wave);
    // A RIFF chunk after the sound: the tag "junk", the little-endian size 2 and two bytes. None
    // of these ten bytes may end up in the PCM.
    withTrailer.insert(withTrailer.end(), {'j', 'u', 'n', 'k', 2, 0, 0, 0, 1, 2});
    const Track pcm = Demultiplex(withTrailer).at(0);
    EXPECT_TRUE(SameBytes(pcm.Joined(), CopiedStream(wave, "a")));
    EXPECT_NEAR(pcm.info.audio->duration, 2.0, 0.01);

    // Without a Xing header the file does not state its length, so the duration has to be found
    // another way. The title makes ffmpeg put an ID3 tag ahead of the first frame.
    OpenStream tagged(ReadFile(Clip("tagged.mp3", "-vn -write_xing 0 -metadata title=Title")));
    ASSERT_EQ(tagged.Open(), Status::Ok);
    const Track mp3 = tagged.ReadAll().at(0);
    EXPECT_EQ(mp3.info.audio->streamType, qre::AudioStreamType::Mpeg1Layer3);
    EXPECT_NEAR(mp3.info.audio->duration, 2.0, 0.06);
    // 0xFF starts an MPEG audio frame's sync word; a tag passed on as sound would begin with 'I'.
    EXPECT_EQ(mp3.samples[0].bytes[0], 0xFF);
}

TEST(Mpeg2Demuxer, RecoversFromJunkAndRefusesPlainGarbage) {
    for (const ReadCase& row : {kReadCases[1], kReadCases[5]}) {
        const Bytes clean = ReadFile(Clip(row.name, row.options));
        // Junk goes in between whole packs or packets, so no payload is harmed and the samples can
        // be expected to be identical.
        const size_t unit = row.system == SystemStreamType::Mpeg2Program ? 2048 : 188;
        Bytes damaged = clean;
        // The later position is filled first. Were the front done first, 20 * unit would fall 100
        // bytes short of a boundary and split a pack or packet.
        damaged.insert(damaged.begin() + 20 * unit, 100, 0x55);
        damaged.insert(damaged.begin(), 100, 0xFF);
        const auto expected = Demultiplex(clean);
        const auto actual = Demultiplex(damaged);
        ASSERT_EQ(actual.size(), 2u);
        EXPECT_TRUE(actual[0].samples == expected[0].samples && actual[1].samples == expected[1].samples) << row.name;
    }
    // Bytes without any structure, and no bytes at all, have to be refused by Open itself and not
    // by a later read.
    EXPECT_EQ(OpenStream(Bytes(5000, 0x55)).Open(), Status::InvalidStream);
    EXPECT_EQ(OpenStream(Bytes()).Open(), Status::InvalidStream);
}

/// The 188-byte packets of a transport stream, each a copy.
std::vector<Bytes> TransportPackets(const Bytes& stream) {
    std::vector<Bytes> packets;
    // Measuring the distance to the end keeps the iterator inside the buffer, and a tail shorter
    // than 188 bytes is dropped.
    for (auto at = stream.begin(); stream.end() - at >= 188; at += 188) packets.emplace_back(at, at + 188);
    return packets;
}

// The PID is 13 bits wide: the low five bits of byte 1 and the whole of byte 2. Bytes 0x41 0x01
// give 0x101, as the 0x40 is the payload start flag and is masked off.
int PidOf(const Bytes& packet) {
    return (packet[1] & 31) << 8 | packet[2];
}

// ffmpeg writes AAC into Blu-ray's 192-byte packets as private data (stream_type 0x06) that no descriptor names:
// its ADTS frames tell what it is. Every frame is read, as ffmpeg reads them.
TEST(Mpeg2Demuxer, ReadsAdtsThatAnUnnamedPrivateStreamHolds) {
    const Path clip = Clip("aac.m2ts", "-c:v libx264 -preset veryfast -c:a aac -mpegts_m2ts_mode 1");
    const auto tracks = Demultiplex(ReadFile(clip));
    ASSERT_EQ(tracks.size(), 2u);
    const auto audio = std::ranges::find_if(tracks, [](const Track& track) { return track.info.audio.has_value(); });
    ASSERT_NE(audio, tracks.end());
    EXPECT_EQ(audio->info.type, TrackType::Aac);
    EXPECT_EQ(audio->info.audio->sampleFrequency, 48000);
    EXPECT_TRUE(SameBytes(audio->Joined(), CopiedStream(clip, "a")));
}

// The packets before a stream's tables are held for them up to a bound: of one whose first intact tables come after
// more than that, the pictures of the last `kMostHeldBytes` before them are read, and none further back.
TEST(Mpeg2Demuxer, HoldsThePacketsBeforeTheTablesWithinABound) {
    // The clip has to be larger than this, because the search for tables below starts at packet
    // 6291456 / 188 = 33465. The large picture size and -q:v 1 are there to reach it.
    constexpr size_t kTablesAfter = size_t{6} << 20;
    const Bytes clean = ReadFile(
        referee::Fixture("held.ts", referee::VideoSource(704, 576, 200) + " -c:v mpeg2video -q:v 1 -g 12 -an"));
    const auto packets = TransportPackets(clean);
    // PID 0 carries the program association table; 0x1000 is where ffmpeg puts the program map by
    // default.
    const auto isTable = [](const Bytes& packet) { return PidOf(packet) == 0 || PidOf(packet) == 0x1000; };
    // Byte 1's 0x40 marks a packet in which a PES packet starts. In this clip that happens once
    // per picture, which the comparison with `all` confirms before the count is relied on.
    const auto pictureStart = [](const Bytes& packet) { return PidOf(packet) == 0x100 && (packet[1] & 0x40) != 0; };
    const auto tables = std::ranges::find_if(packets.begin() + kTablesAfter / 188, packets.end(), isTable);
    ASSERT_NE(tables, packets.end());
    // The earliest packet that can still be held when the first intact table arrives.
    const auto windowStart = tables - qre::Mpeg2TsParser::kMostHeldBytes / 188;

    Bytes stream;
    for (auto packet = packets.begin(); packet != packets.end(); ++packet) {
        Bytes copy = *packet;
        if (packet < tables && isTable(copy)) copy = {0x47, 0x1F, 0xFF, 0x10};  // A null packet.
        // The null packet was set to its four header bytes and is filled up here; other packets
        // already have 188 bytes. Keeping the length leaves all later packets at their old
        // offsets, which the window arithmetic needs.
        copy.resize(188, 0xFF);
        stream.insert(stream.end(), copy.begin(), copy.end());
    }
    const auto count = [&](auto from, auto to) { return static_cast<size_t>(std::count_if(from, to, pictureStart)); };
    const size_t all = count(packets.begin(), packets.end());
    ASSERT_EQ(Demultiplex(clean).at(0).samples.size(), all);
    for (const bool seekable : {true, false}) {
        OpenStream input(stream);
        input.source.seekable = seekable;
        input.params.systemStreamType = qre::SystemStreamType::Mpeg2Transport;  // Its name says so.
        ASSERT_EQ(input.Open(), Status::Ok);
        const size_t read = input.Read(0).size();
        // The held pictures, but those before the first intra picture among them.
        EXPECT_LE(read, count(windowStart, packets.end())) << seekable;
        // The window may open just after an intra picture, and the rest of that group cannot be
        // decoded. With -g 12 that costs fewer than 12 pictures.
        EXPECT_GE(read, count(windowStart, packets.end()) - 12) << seekable;
        EXPECT_LT(read, all) << seekable;
    }
}

// ISO/IEC 13818-1, 2.4.3.3: a packet may be sent twice, with the same continuity_counter and a payload; only the
// program clock reference may differ. A discontinuity indicator lets the counter repeat for another reason.
TEST(Mpeg2Demuxer, DropsARepeatedTransportPacket) {
    const Bytes clean = ReadFile(Clip("h264.ts", kH264Aac));
    const auto expected = Demultiplex(clean);
    const auto packets = TransportPackets(clean);
    // Gives an index into `packets`, starting past the first ten. EXPECT is used because gtest's
    // ASSERT macros cannot stand in a lambda that returns a value.
    const auto find = [&](auto&& wanted) {
        const auto found = std::ranges::find_if(packets.begin() + 10, packets.end(), wanted);
        EXPECT_NE(found, packets.end());
        return found - packets.begin();
    };
    const auto pesStart = [](const Bytes& p) { return (p[1] & 0x40) != 0; };
    // Byte 5 holds the adaptation flags only if bit 0x20 of byte 3 announces the field and its
    // length in byte 4 is above zero; otherwise the answer is 0. Flag 0x10 means that a program
    // clock reference follows.
    const auto flags = [](const Bytes& p) { return (p[3] & 0x20) && p[4] > 0 ? p[5] : 0; };
    // A PES start with a clock, a packet inside a picture, the stuffed end of one, and a packet of sound.
    const ptrdiff_t start = find([&](const Bytes& p) { return PidOf(p) == 0x100 && pesStart(p) && (flags(p) & 0x10); });
    // The high half of byte 3 is 1 for an unscrambled packet that is all payload, and 3 for one
    // with an adaptation field before its payload.
    const ptrdiff_t inside = find([&](const Bytes& p) { return PidOf(p) == 0x100 && !pesStart(p) && p[3] >> 4 == 1; });
    const ptrdiff_t end = find([&](const Bytes& p) { return PidOf(p) == 0x100 && !pesStart(p) && p[3] >> 4 == 3; });
    const ptrdiff_t sound = find([&](const Bytes& p) { return PidOf(p) == 0x101 && !pesStart(p); });
    // An adaptation field of length 0 has no flags byte, and `discontinuity` below needs one to
    // set its bit in.
    ASSERT_GT(packets[end][4], 0);

    // Rebuilds the stream with an edited copy right after each packet named in the map, then
    // demultiplexes it. The edit may change the copy's length, so a single entry can add more than
    // one packet.
    const auto withCopies = [&](std::map<ptrdiff_t, std::function<void(Bytes&)>> copies) {
        Bytes stream;
        for (ptrdiff_t i = 0; i < std::ssize(packets); ++i) {
            stream.insert(stream.end(), packets[i].begin(), packets[i].end());
            if (!copies.contains(i)) continue;
            Bytes copy = packets[i];
            copies[i](copy);
            stream.insert(stream.end(), copy.begin(), copy.end());
        }
        return Demultiplex(stream);
    };
    const auto unchanged = [](Bytes&) {};
    const auto laterClock = [](Bytes& copy) { copy[10] ^= 0x80; };  // The low bit of program_clock_reference_base.
    const auto actual = withCopies({{start, laterClock}, {inside, unchanged}, {end, unchanged}, {sound, unchanged}});
    ASSERT_EQ(actual.size(), 2u);
    EXPECT_TRUE(actual[0].samples == expected[0].samples);
    EXPECT_TRUE(actual[1].samples == expected[1].samples);

    // A third copy is no longer a duplicate, and a copy marked as a discontinuity is none.
    const auto twice = [](Bytes& copy) {
        // The bytes are saved first because a vector may not insert a range of its own elements
        // into itself. Together with the original this makes three equal packets in a row.
        const Bytes once = copy;
        copy.insert(copy.end(), once.begin(), once.end());
    };
    const auto discontinuity = [](Bytes& copy) { copy[5] |= 0x80; };
    const auto repeated = withCopies({{inside, twice}, {end, discontinuity}});
    ASSERT_EQ(repeated.size(), 2u);
    // Of the 188 bytes, 4 are header, 1 is the adaptation length and the rest of that field
    // follows: a length of 83 leaves 184 - 1 - 83 = 100 bytes of payload.
    const size_t endPayload = 184 - 1 - packets[end][4];
    // The third copy of `inside` adds its full 184 bytes, and the copy with the discontinuity flag
    // adds its payload once more. The second copy of `inside` adds nothing.
    EXPECT_EQ(repeated[0].Joined().size(), expected[0].Joined().size() + 184 + endPayload);
    EXPECT_TRUE(repeated[1].samples == expected[1].samples);
}

// Large enough that the picture fills its queue long before the sound begins.
Path LateAudioClip() {
    // 550 pictures last 22 seconds and the two seconds of sound start at 20. Noise, intra-only
    // coding and the lowest quantizer make the video large.
    return referee::Fixture("late.ts", referee::VideoSource(176, 144, 550) + " -itsoffset 20 " +
                                           referee::AudioSource(48000, 2, 2) +
                                           " -c:v mpeg2video -g 1 -q:v 1 -qmin 1 -vf noise=alls=20 -c:a mp2");
}

TEST(Mpeg2ThreadedDemuxer, LosesNothingOfATrackThatStartsLate) {
    const Path file = LateAudioClip();
    ASSERT_GT(std::filesystem::file_size(file), 6u << 20);
    for (const bool seekable : {true, false}) {
        OpenStream input(ReadFile(file));
        input.source.seekable = seekable;
        ASSERT_EQ(input.Open(), Status::Ok);
        // Switching both tracks off and on again before the first read must not cost any data that
        // Open has already gathered.
        for (const bool enable : {false, true}) {
            ASSERT_EQ(input.demuxer.EnableTrack(0, enable), Status::Ok);
            ASSERT_EQ(input.demuxer.EnableTrack(1, enable), Status::Ok);
        }
        // The late track is read to its end first, while nobody takes the pictures; afterwards the
        // video still has to give all 550.
        const Track audio{{}, input.Read(1)};
        EXPECT_EQ(input.ending, Status::EndOfStream);
        // ffmpeg's usual probing would stop before the sound begins, so it is told to look
        // further.
        EXPECT_TRUE(SameBytes(audio.Joined(), CopiedStream(file, "a", "-analyzeduration 60M -probesize 60M")));
        EXPECT_EQ(input.Read(0).size(), 550u);
    }
}

TEST(Mpeg2ThreadedDemuxer, KeepsAudioThatComesBeforeTheFirstClockReading) {
    // The offset delays the video by a second, so sound comes first, and passthrough keeps ffmpeg
    // from filling the gap with repeated pictures.
    const Path file = referee::Fixture("early.ts", "-itsoffset 1 " + referee::VideoSource(176, 144, 25) + " " +
                                                       referee::AudioSource(48000, 2, 2) +
                                                       " -vsync passthrough -c:v mpeg2video -c:a mp2");
    const Bytes bytes = ReadFile(file);
    // The tables are followed by audio, while the clock is on the video's PID.
    ASSERT_THAT(ByteSpan(bytes).subspan(3 * 188 + 1, 2), ElementsAre(0x41, 0x01));
    EXPECT_TRUE(SameBytes(Demultiplex(bytes).at(1).Joined(), CopiedStream(file, "a")));
}

TEST(Mpeg2ThreadedDemuxer, ServesTracksToTwoThreadsAndSurvivesDisablingAFullOne) {
    OpenStream input(ReadFile(LateAudioClip()));
    ASSERT_EQ(input.Open(qre::kSelectAllAudioAllVideo), Status::Ok);
    size_t pieces = 0;
    // Audio is drained on a second thread while this one reads video. `pieces` is shared without a
    // lock, which holds because it is read only after the join.
    std::jthread listener([&] {
        qre::MediaData data;
        while (input.demuxer.GetNextData(&data, 1) == Status::Ok) ++pieces;
    });
    // Stopping after ten pictures leaves the video queue to fill up. Disabling the track then has
    // to let reading go on, or the listener would never reach the late sound and the join would
    // hang.
    EXPECT_EQ(input.Read(0, 10).size(), 10u);
    EXPECT_EQ(input.demuxer.EnableTrack(0, false), Status::Ok);
    EXPECT_TRUE(input.Read(0).empty());
    // Asking for a disabled track fails; it does not look like the end of the stream.
    EXPECT_EQ(input.ending, Status::Failed);
    listener.join();
    EXPECT_GT(pieces, 10u);
}

TEST(Mpeg2ThreadedDemuxer, ReportsAFailedReadInsteadOfAnEnd) {
    OpenStream input(ReadFile(LateAudioClip()));
    ASSERT_EQ(input.Open(), Status::Ok);
    // Set after Open, so that opening succeeds and the failure comes in the middle of reading.
    // Pictures from before that point are still delivered, and then the status must be Failed and
    // not EndOfStream.
    input.source.failsFrom = 1 << 20;
    EXPECT_FALSE(input.Read(0).empty());
    EXPECT_EQ(input.ending, Status::Failed);
}

TEST(Mpeg2ThreadedDemuxer, SelectsTracksByPresetOrRule) {
    // Input 0 is the video and input 1 the sound, mapped twice, so ffmpeg numbers the streams
    // 0x100, 0x101 and 0x102.
    const Bytes stream = ReadFile(Clip("three.ts", "-map 0 -map 1 -map 1 -c:v mpeg2video -c:a mp2"));
    // ReadAll leaves out disabled tracks, so the PIDs of what it returns are the selection. If
    // Open fails the set is empty.
    const auto enabledPids = [&](uint32_t flags, std::vector<qre::SelectionRule> rules) {
        OpenStream input(stream);
        input.params.selectionRules = std::move(rules);
        std::set<uint32_t> pids;
        if (input.Open(flags) != Status::Ok) return pids;
        for (const Track& track : input.ReadAll()) pids.insert(track.info.streamId);
        return pids;
    };
    EXPECT_THAT(enabledPids(qre::kSelectOneVideo, {}), ElementsAre(0x100));
    EXPECT_THAT(enabledPids(qre::kSelectOneAudioOneVideo, {}), ElementsAre(0x100, 0x101));
    EXPECT_THAT(enabledPids(qre::kSelectAllAudioOneVideo, {}), ElementsAre(0x100, 0x101, 0x102));
    EXPECT_THAT(enabledPids(0, {{TrackType::AnyAudio, 0x102, 3}}), ElementsAre(0x102));
    // With neither a preset nor a rule nothing is selected, and Open refuses.
    EXPECT_EQ(OpenStream(stream).Open(0), Status::InitFailed);
}

TEST(Mpeg2Demuxer, StartsAgainWithNewTracksWhenTheProgramsChange) {
    Bytes stream = ReadFile(Clip("h264.ts", kH264Aac));
    const Bytes second = ReadFile(Clip(kReadCases[6].name, kReadCases[6].options));
    stream.insert(stream.end(), second.begin(), second.end());
    platform::Event changed;
    OpenStream input(stream);
    input.params.detectProgramChanges = true;
    input.params.programsChanged = &changed;
    ASSERT_EQ(input.Open(), Status::Ok);
    // A wait of zero does not block, so the event must already have been signalled by the time
    // Open returns.
    EXPECT_TRUE(changed.Wait(std::chrono::milliseconds(0)));

    qre::MediaData data;
    int frames = 0;
    while (input.demuxer.GetNextData(&data, 0) == Status::Ok) ++frames;
    EXPECT_EQ(frames, 50);
    // At the change GetNextData stops returning Ok, here after the 50 pictures of the first clip.
    // Run then has to be called before the new tracks can be described and read.
    ASSERT_EQ(input.demuxer.Run(), Status::Ok);
    EXPECT_EQ(input.ReadAll().at(0).info.type, TrackType::Mpeg4Video);
}

TEST(Mpeg2Demuxer, HandsOutRawPesPayloads) {
    const Path file = Clip("h264.ts", kH264Aac);
    OpenStream input(ReadFile(file));
    // In ffmpeg's transport stream each picture has a PES packet of its own, so the raw payloads
    // number 50 and join up to the copied stream.
    ASSERT_EQ(input.Open(qre::kSelectOneVideo | qre::kSplitRawPes), Status::Ok);
    const Track video = input.ReadAll().at(0);
    EXPECT_EQ(video.samples.size(), 50u);
    EXPECT_TRUE(SameBytes(video.Joined(), CopiedStream(file, "v")));
}

class Mpeg2Seeking : public testing::TestWithParam<std::pair<const char*, const char*>> {
protected:
    static constexpr int kSeconds = 20;
    // Twelve pictures at 25 per second, the -g 12 given in SetUp.
    static constexpr double kGroupSeconds = 0.48;

    void SetUp() override {
        // A scene threshold of 0 keeps the encoder from adding intra pictures at scene cuts, so
        // the groups keep their length.
        const std::string options = std::string("-g 12 -bf 2 -sc_threshold 0 -c:a mp2 ") + GetParam().second;
        input_.source.bytes = ReadFile(Clip(GetParam().first, options, kSeconds));
        ASSERT_EQ(input_.Open(), Status::Ok);
        // Info lists tracks in the demuxer's order, without ReadAll's sorting, so the index of the
        // video has to be looked up.
        video_ = input_.Info().tracks[0]->video ? 0 : 1;
        // The whole video at normal rate. Places in this list are the yardstick for all the tests
        // below, so it is read before any rate or position is set.
        all_ = input_.Read(video_);
    }

    /// The places in the stream of the frames that come at `rate` from `seconds` on.
    std::vector<ptrdiff_t> Play(double rate, double seconds, size_t limit = SIZE_MAX) {
        EXPECT_EQ(input_.demuxer.SetRate(rate), Status::Ok);
        EXPECT_EQ(input_.demuxer.SetTimePosition(seconds), Status::Ok);
        std::vector<ptrdiff_t> places;
        for (const Sample& frame : input_.Read(video_, limit)) {
            // Compares the common tail, so a frame that starts with more or fewer bytes than in
            // the first reading is still recognised: 880 bytes match a known 900 if the last 880
            // agree.
            const auto sameEnd = [&](const Sample& known) {
                const size_t size = std::min(known.bytes.size(), frame.bytes.size());
                return std::equal(frame.bytes.end() - size, frame.bytes.end(), known.bytes.end() - size);
            };
            places.push_back(std::ranges::find_if(all_, sameEnd) - all_.begin());
            // A frame that matches nothing gets the place one past the end, which fails here.
            EXPECT_LT(places.back(), std::ssize(all_));
        }
        return places;
    }

    bool IsH264() { return input_.Info().tracks[video_]->type == TrackType::H264; }

    std::vector<ptrdiff_t> PlacesUpTo(FrameType type) const {
        std::vector<ptrdiff_t> places;
        for (ptrdiff_t place = 0; place < std::ssize(all_); ++place) {
            if (all_[place].type <= type) places.push_back(place);
        }
        return places;
    }

    OpenStream input_{{}};
    uint32_t video_ = 0;
    std::vector<Sample> all_;
};

TEST_P(Mpeg2Seeking, LandsOnAnIntraPictureNearTheTarget) {
    EXPECT_NEAR(input_.Info().duration, kSeconds, 1.0);
    // The targets go back as well as forward, and end with the very start.
    for (const double target : {13.0, 2.5, 18.0, 7.7, 0.0}) {
        const ptrdiff_t place = Play(1, target, 1).at(0);
        EXPECT_EQ(all_.at(place).type, FrameType::I);
        // The place divided by 25 stands in for the time. For 7.7 seconds the limit of 1.08 admits
        // places 166 to 219, so a landing one group away can still pass.
        EXPECT_NEAR(place / 25.0, target, 0.6 + kGroupSeconds);
    }
    // A target far past the end must land within the last second and not fail or start over.
    EXPECT_LT(Play(1, 1000).size(), 25u);
}

TEST_P(Mpeg2Seeking, LeavesOutPicturesAtHighRates) {
    // At this rate MPEG-2 loses its B pictures, while H.264 is already down to intra pictures.
    EXPECT_EQ(Play(3.5, 0), PlacesUpTo(IsH264() ? FrameType::I : FrameType::P));
    EXPECT_EQ(Play(4, 0), PlacesUpTo(FrameType::I));
    const auto jumps = Play(60, 0);
    EXPECT_TRUE(std::ranges::is_sorted(jumps));
    EXPECT_THAT(jumps, testing::IsSubsetOf(PlacesUpTo(FrameType::I)));
    // 500 pictures in groups of 12 have about 42 intra pictures. At 60 times the speed some of
    // these must be skipped too, leaving between 6 and 24.
    EXPECT_THAT(jumps.size(), testing::AllOf(testing::Gt(5u), testing::Lt(25u)));
}

TEST_P(Mpeg2Seeking, PlaysTheGroupsBackwards) {
    const auto played = Play(-1, 18);
    ASSERT_FALSE(played.empty());
    EXPECT_NEAR(played[0] / 25.0, 18, 0.6 + kGroupSeconds);

    std::vector<ptrdiff_t> expected;
    // Builds the expected order from the highest place played: groups go backwards, but the
    // pictures within a group go forwards. With intra pictures at 0, 12 and 24 and a highest place
    // of 35 this gives 24 to 35, 12 to 23, then 0 to 11. For H.264 just the intra pictures remain:
    // 24, 12, 0.
    for (ptrdiff_t end = std::ranges::max(played) + 1, begin = end - 1; begin >= 0; --begin) {
        if (all_[begin].type != FrameType::I) continue;
        for (ptrdiff_t place = begin; place < (IsH264() ? begin + 1 : end); ++place) expected.push_back(place);
        end = begin;
    }
    EXPECT_EQ(played, expected);
}

INSTANTIATE_TEST_SUITE_P(Threaded, Mpeg2Seeking,
                         testing::Values(std::pair("long.vob", "-c:v mpeg2video -b:v 400k"),
                                         std::pair("long.ts", "-c:v libx264 -preset ultrafast -b:v 300k")),
                         [](const auto& row) { return corpus::TestName(row.param.first); });

TEST(Mpeg2Demuxer, MeasuresAndSeeksAcrossAClockThatRestarts) {
    for (const char* name : {"part.ts", "part.vob"}) {
        const Bytes part = ReadFile(Clip(name, "-c:v mpeg2video -g 6 -c:a mp2", 12));
        Bytes stream = part;
        // The second half repeats the times of the first, so subtracting the first time from the
        // last would give about 12 seconds and not 24.
        stream.insert(stream.end(), part.begin(), part.end());
        OpenStream input(stream);
        ASSERT_EQ(input.Open(qre::kSelectOneVideo), Status::Ok);
        EXPECT_NEAR(input.Info().duration, 24, 1.5) << name;
        ASSERT_EQ(input.demuxer.SetTimePosition(18), Status::Ok);
        // Second 18 lies in the repeated half, where the clock reads about 6, and some 6 seconds
        // of pictures must remain from there.
        EXPECT_NEAR(input.ReadAll().at(0).samples.size() / 25.0, 6, 1.5) << name;
    }
}

void ExpectTheRefereesAudio(const Track& track, const Path& file, size_t skipped) {
    // A track with a program number is matched by its stream ID, for example "i:257" for PID
    // 0x101, as a file may hold several audio streams. Otherwise the file's first audio stream is
    // taken.
    const bool inProgram = track.info.programNumber != 0;
    const Bytes expected = track.info.type == TrackType::Lpcm
                               ? referee::Ffmpeg("-i " + Quote(file) + " -vn -f s24le -")
                               : CopiedStream(file, inProgram ? "i:" + std::to_string(track.info.streamId) : "a:0");
    // `skipped` is how many bytes at the start of the referee's audio the demuxer does not
    // deliver.
    EXPECT_TRUE(SameBytes(track.Joined(), ByteSpan(expected).subspan(skipped)));
}

/// Of the streams that a file's manifest line lists, how many have no track, by what the file shows; none if that
/// cannot be told.
std::optional<size_t> MissingStreams(const corpus::Entry& entry) {
    // Without change detection the first map that lists streams holds for the whole file: the later map's streams are
    // not listed. Of this one's, read with the packets that came before it as ffmpeg reads them, the three AC-3
    // streams have frames and the video has none.
    if (entry.name == "mpegts/pmtchange.ts") return 1;
    // Which streams the first map lists cannot be read from the manifest, so the caller falls back
    // to a range.
    if (entry.notes.find("the PMT changes") != std::string::npos) return std::nullopt;
    const std::string extension = entry.path.extension().string();
    const bool transport = extension == ".ts" || extension == ".m2ts" || extension == ".mts";
    const std::vector<std::string> listed = corpus::Listed(entry.codecs);
    size_t missing = 0;
    for (size_t i = 0; i < listed.size(); ++i) {
        // Keeps the part before the slash; without a slash, find gives npos and the whole entry is
        // kept.
        const std::string codec = listed[i].substr(0, listed[i].find('/'));
        // DTS has no stream_type in a transport stream.
        if (transport && codec == "dts") ++missing;
        // AAC in LATM is not read.
        if (transport && codec == "aac_latm") ++missing;
        // Private stream 1 in MPEG-1 syntax.
        if (!transport && codec == "pcm_dvd" && entry.notes.find("MPEG-1 packs") != std::string::npos) ++missing;
    }
    return missing;
}

TEST(Mpeg2Corpus, EveryFileReadsAsTheRefereeReadsIt) {
    SKIP_WITHOUT_CORPUS();
    int tested = 0;
    for (const char* folder : {"mpegps/", "mpegts/"}) {
        for (const corpus::Entry& entry : corpus::Entries(folder)) {
            SCOPED_TRACE(entry.name);
            ++tested;
            const auto tracks = Demultiplex(ReadFile(entry.path));
            const size_t listed = corpus::Listed(entry.codecs).size();
            // An exact count where the missing streams are known, otherwise just bounds.
            if (const auto missing = MissingStreams(entry)) {
                EXPECT_EQ(tracks.size() + *missing, listed);
            } else {
                // The first map's streams, or some of them.
                EXPECT_GE(tracks.size(), 1u);
                EXPECT_LE(tracks.size(), listed);
            }

            // Bytes of the referee's audio that are not delivered: they come before the first frame header, which the
            // reader looks for again when it goes back to the start. How many turns on each file's content, so the
            // files are named.
            const std::map<std::string, size_t> kBytesNotDelivered = {
                {"mpegps/roundup997.mpg", 425},  // The end of a frame.
                {"mpegts/sample_ac3.ts", 73},    // An ID3 tag.
                {"mpegts/test.ts", 149},         // A raw AAC frame, without an ADTS header.
            };
            const size_t skipped = kBytesNotDelivered.contains(entry.name) ? kBytesNotDelivered.at(entry.name) : 0;
            for (const Track& track : tracks) {
                if (track.info.video) {
                    // Pictures are checked by the MD5 that the manifest gives for the decoded
                    // video.
                    EXPECT_EQ(Md5(DecodeTrack(track)), entry.md5);
                } else {
                    ExpectTheRefereesAudio(track, entry.path, skipped);
                }
            }
        }
    }
    // Without this a corpus that lacks both folders would pass without having tested anything.
    if (tested == 0) GTEST_SKIP() << "the corpus has no program or transport streams";
}

}  // namespace
}  // namespace test::mpeg2
