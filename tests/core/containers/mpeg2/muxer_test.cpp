/*
 * Runs an MPEG multiplexer over clips made with ffmpeg and over hand-built tracks, then checks its
 * output from two sides: ffmpeg and a separate timing reader judge some files as outsiders, and
 * tests that know the layout read packet bytes directly. Most tests build Track values, pass them
 * through Multiplex and compare bytes or times with the source, allowing for a fixed delay. Tests
 * that depend on buffering drive the muxer call by call into a MemorySink, where the order of
 * puts, end of stream and Close matters.
 */
#include <gmock/gmock.h>

#include <map>

#include "bitstream/byte_order.h"
#include "bitstream/crc.h"
#include "fixtures.h"
#include "support/corpus.h"
#include "support/transport_timing.h"

namespace test::mpeg2 {
namespace {

using qre::AudioStreamType;
using qre::SystemStreamType;
using qre::VideoStreamType;
using testing::ElementsAreArray;

// 0.3 s in ticks of the 90 kHz clock. Times in the output are expected to lie this much after
// those of the source.
constexpr int64_t kDelayTicks = 27000;

Track AudioTrack(AudioStreamType type, int rate = 48000, int channels = 2, int bits = 16) {
    Track track;
    track.info.audio = {.channels = channels, .sampleFrequency = rate, .bitsPerSample = bits, .streamType = type};
    return track;
}

Track VideoTrack(VideoStreamType type, double frameRate = 25) {
    Track track;
    track.info.video = {.frameRate = frameRate, .streamType = type};
    return track;
}

/// Everything that ffmpeg warns of, and the continuity faults that it mentions only when debugging.
std::string Faults(const Path& file) {
    // An empty result means that nothing was found. A phrase from the list below is added once,
    // however often the log repeats it.
    std::string faults = referee::Complaints(file);
    // Copying to the null format makes ffmpeg read through all the streams without decoding them,
    // and -nostdin keeps it from taking the test's own input.
    const std::string log = Run("ffmpeg -nostdin -v debug -i " + Quote(file) + " -map 0 -c copy -f null -").errors;
    for (const char* fault : {"Continuity check failed", "corrupt", "size mismatch", "Invalid timestamps"}) {
        if (log.find(fault) != std::string::npos) faults += fault;
    }
    return faults;
}

// Checks that a picture is never decoded after it is shown and that decoding times rise strictly.
// Both lists must have an entry for each packet, since one index serves for the two.
void ExpectSoundDecodingTimes(const Path& file) {
    const auto presentation = PacketField(file, "v -fflags +nofillin", "pts");
    const auto decoding = PacketField(file, "v -fflags +nofillin", "dts");
    // Lies below the smallest valid time, so that a first decoding time of 0 passes.
    int64_t previous = -1;
    for (size_t i = 0; i < decoding.size(); ++i) {
        // A negative entry stands for a packet without a time of its own. It is passed over and
        // leaves previous alone, so the order is checked across the gap.
        if (decoding[i] < 0) continue;
        EXPECT_LE(decoding[i], presentation[i]) << i;
        EXPECT_GT(decoding[i], previous) << i;
        previous = decoding[i];
    }
}

struct WriteCase {
    // Names the source clip, the output file and the test itself, so it must differ from row to
    // row.
    const char* name;
    const char* options;
    SystemStreamType form;
};

const WriteCase kWriteCases[] = {
    {"system.mpg", "-c:v mpeg1video -bf 2 -c:a mp2", SystemStreamType::Mpeg1System},
    {"program.vob", "-c:v mpeg2video -bf 2 -c:a ac3", SystemStreamType::Mpeg2Program},
    {"bare.pes", "-c:v mpeg2video -bf 2 -an", SystemStreamType::MpegPes},
    {"h264.ts", "-c:v libx264 -preset veryfast -bf 3 -c:a aac", SystemStreamType::Mpeg2Transport},
    {"mpeg2.ts", "-c:v mpeg2video -bf 2 -c:a mp2", SystemStreamType::Mpeg2Transport},
    {"mpeg4.ts", "-c:v mpeg4 -c:a ac3", SystemStreamType::Mpeg2Transport},
    {"stamped.m2ts", "-c:v libx264 -preset veryfast -c:a ac3", SystemStreamType::Mpeg2TransportTts},
    {"unstamped.m2ts", "-c:v mpeg2video -c:a ac3", SystemStreamType::Mpeg2TransportTts0},
};

class Mpeg2Writing : public testing::TestWithParam<WriteCase> {};

// The source is demultiplexed and multiplexed again without recoding, so the decoded pictures must
// match exactly and the times may differ by the delay alone.
TEST_P(Mpeg2Writing, GivesTheSourcesFramesAtTheirTimesPlusTheDelay) {
    const WriteCase& row = GetParam();
    const Path source = Clip(std::string(row.name) + ".source.ts", row.options);
    const auto tracks = Demultiplex(ReadFile(source));
    const Bytes output = Multiplex(row.form, tracks);
    const Path file = TempFile(row.name, output);

    EXPECT_EQ(Faults(file), "");
    EXPECT_TRUE(SameBytes(referee::DecodeVideo(file), referee::DecodeVideo(source)));
    ExpectSoundDecodingTimes(file);
    const auto expected = PacketField(source, "v", "pts");
    // Without nofillin ffmpeg would make up the times that the file leaves out, and a missing one
    // would go unseen.
    const auto actual = PacketField(file, "v -fflags +nofillin", "pts");
    ASSERT_EQ(actual.size(), expected.size());
    // Depends on the order of the enumerators: a form declared before Mpeg2Transport is taken to
    // consist of packs of 2048 bytes. A new enumerator in the wrong place would change which
    // checks run.
    const bool hasPacks = row.form < SystemStreamType::Mpeg2Transport;
    for (size_t i = 0; i < actual.size(); ++i) {
        // Only the first picture that starts in a pack has a time.
        if (i == 0 || actual[i] >= 0 || !hasPacks) {
            EXPECT_EQ(actual[i], expected[i] + kDelayTicks) << i;
        }
    }
    if (hasPacks) {
        EXPECT_EQ(output.size() % 2048, 0u);
    }
    // The row with -an has no sound to compare.
    if (tracks.size() > 1) {
        EXPECT_TRUE(SameBytes(CopiedStream(file, "a"), CopiedStream(source, "a")));
        auto audioTimes = PacketField(source, "a", "pts");
        for (int64_t& time : audioTimes) time += kDelayTicks;
        EXPECT_EQ(PacketField(file, "a", "pts"), audioTimes);
    }
    // Reads the output back with the project's own demultiplexer too; the clip's 50 pictures must
    // come out as 50 samples.
    EXPECT_EQ(Demultiplex(output).at(0).samples.size(), 50u);
}

INSTANTIATE_TEST_SUITE_P(Forms, Mpeg2Writing, testing::ValuesIn(kWriteCases),
                         [](const auto& row) { return corpus::TestName(row.param.name); });

// Half a second of 16-bit PCM cut into pieces of pieceSize bytes, the last perhaps shorter. The
// size need not be a multiple of a sample: 1023 splits one between two pieces, and the muxer has
// to join it again.
Track PcmTrack(int rate, int channels, uint32_t mask, size_t pieceSize) {
    Track track = AudioTrack(AudioStreamType::Lpcm, rate, channels);
    track.info.audio->channelMask = mask;
    const Bytes pcm = referee::Ffmpeg(referee::AudioSource(rate, channels, 0.5) + " -f s16le -");
    for (size_t at = 0; at < pcm.size(); at += pieceSize) {
        const auto piece = ByteSpan(pcm).subspan(at, std::min(pieceSize, pcm.size() - at));
        // The time follows from the byte offset. At 48000 Hz in stereo a second is 192000 bytes,
        // so the second piece of 1023 bytes is at about 0.00533 s.
        track.samples.emplace_back(Bytes(piece.begin(), piece.end()), static_cast<double>(at) / (2 * channels * rate));
    }
    return track;
}

TEST(Mpeg2Muxer, WritesPcmThatDecodesBitForBit) {
    const auto dvd = SystemStreamType::Mpeg2Program;
    const auto bluRay = SystemStreamType::Mpeg2TransportTts;
    const std::tuple<SystemStreamType, int, int, uint32_t> cases[] = {
        {dvd, 48000, 2, 0},    {dvd, 44100, 1, 0},    {dvd, 96000, 6, 0},    {bluRay, 48000, 1, 0},
        {bluRay, 48000, 2, 0}, {bluRay, 96000, 3, 7}, {bluRay, 48000, 5, 0}, {bluRay, 48000, 6, 0},
        {bluRay, 48000, 7, 0}, {bluRay, 48000, 8, 0}};
    for (const auto& [form, rate, channels, mask] : cases) {
        SCOPED_TRACE(testing::Message() << (form == dvd ? "DVD " : "Blu-ray ") << channels);
        const Track track = PcmTrack(rate, channels, mask, 1023);
        const Path file = TempFile(form == dvd ? "pcm.vob" : "pcm.m2ts", Multiplex(form, {track}));
        EXPECT_EQ(referee::Complaints(file), "");
        EXPECT_TRUE(SameBytes(AsBytes(referee::DecodeAudio(file)), track.Joined()));
    }
}

TEST(Mpeg2Muxer, SplitsALongAudioSampleAndResumesPcmOnAWholeSample) {
    // 0.5 s at 192000 bytes a second is 96000 bytes, so the track is one single sample. That is
    // more than the 65535 which the 16-bit length of a PES packet can state, so it has to be
    // split.
    const Track whole = PcmTrack(48000, 2, 0, 96000);
    const Bytes stream = Multiplex(SystemStreamType::Mpeg2Transport, {whole});
    EXPECT_TRUE(SameBytes(Demultiplex(stream).at(0).Joined(), whole.Joined()));
    // Skips the two table packets, then 4 bytes of packet header, 8 of adaptation field, and 4 of
    // start code and stream id. A length of 0, meaning unbounded, is allowed for video alone.
    EXPECT_NE(qre::LoadBigEndian<uint16_t>(&stream[2 * 188 + 4 + 8 + 4]), 0);  // PES_packet_length

    // Six channels make 12 bytes a sample, and 1024 is no multiple of 12, so pieces end inside
    // samples.
    const Track surround = PcmTrack(48000, 6, 0, 1024);
    OpenStream input(Multiplex(SystemStreamType::Mpeg2Program, {surround}));
    ASSERT_EQ(input.Open(), Status::Ok);
    ASSERT_EQ(input.demuxer.SetTimePosition(0.21), Status::Ok);
    const Bytes rest = input.ReadAll().at(0).Joined();
    // Where exactly the reading resumes is left open: what comes must equal the end of the source,
    // byte for byte. Starting inside a packet header or losing bytes later would break the match.
    EXPECT_TRUE(SameBytes(rest, ByteSpan(surround.Joined()).last(rest.size())));
}

/// The payload of a PES packet of DVD linear PCM, behind its sub-stream id, and the six bytes of header before it.
struct DvdPcmPayload {
    // Bytes of audio alone, without the six bytes of header.
    size_t size = 0;
    // How many audio frames begin in this payload, as a single byte.
    int frames = 0;
    // Where the first of those frames begins, counted from the second byte of this field itself. A
    // value of 4 is therefore the first byte of audio, behind the three header bytes that remain.
    int pointer = 0;
    // The low five bits of the fourth header byte; the test expects it to run from 0 to 19 and
    // start over.
    int frameNumber = 0;
};

/// Every PES packet of private stream 1 in a program stream, or of the one PCM track of a transport stream.
std::vector<DvdPcmPayload> DvdPcmPayloads(SystemStreamType form, ByteSpan stream) {
    std::vector<Bytes> packets;
    if (form == SystemStreamType::Mpeg2Program) {
        for (size_t at = 0; at + 6 <= stream.size();) {
            // A start code is 00 00 01 and an id, so the upper three bytes must give 1. It is an
            // EXPECT because ASSERT cannot be used in a function that returns a value.
            EXPECT_EQ(qre::LoadBigEndian<uint32_t>(&stream[at]) >> 8, 1u) << at;
            // A pack header has no length field where a PES packet has one. It takes 14 bytes plus
            // the stuffing, whose count is in the low three bits of its last fixed byte.
            if (stream[at + 3] == 0xBA) {
                at += 14 + (stream[at + 13] & 7);
                continue;
            }
            // The length field counts what follows it, hence the 6 bytes for the start code and
            // the field.
            const size_t end = at + 6 + qre::LoadBigEndian<uint16_t>(&stream[at + 4]);
            if (stream[at + 3] == 0xBD) packets.emplace_back(stream.begin() + at, stream.begin() + end);
            at = end;
        }
    } else {
        for (size_t at = 0; at + 188 <= stream.size(); at += 188) {
            const ByteSpan packet = stream.subspan(at, 188);
            // The bit 0x20 announces an adaptation field, whose length byte does not count itself:
            // a length of 7 puts the payload at 4 + 1 + 7 = 12. At 183 the payload is empty and
            // nothing is appended below.
            const size_t start = 4 + (packet[3] & 0x20 ? 1 + packet[4] : 0);
            const bool unitStart = packet[1] & 0x40;
            // Table packets set the unit start bit too, so the start code of private stream 1 has
            // to be looked for as well.
            const bool isPes = unitStart && qre::LoadBigEndian<uint32_t>(&packet[start]) == 0x1BD;
            if (isPes) packets.emplace_back();
            // A packet without a unit start joins the PES packet begun last, whatever its PID.
            // This works for a stream with one track; a second would be mixed in.
            if (!packets.empty() && (isPes || !unitStart)) {
                packets.back().insert(packets.back().end(), packet.begin() + start, packet.end());
            }
        }
    }

    // A program stream puts one byte of sub-stream id before the PCM header; a transport stream
    // tells tracks apart by PID and has none.
    const size_t subStreamIdSize = form == SystemStreamType::Mpeg2Program ? 1 : 0;
    std::vector<DvdPcmPayload> payloads;
    for (const Bytes& packet : packets) {
        // Nine fixed bytes of PES header, the last of which gives the size of the optional fields
        // after it.
        const size_t header = 9 + packet[8] + subStreamIdSize;
        const size_t length = 6 + qre::LoadBigEndian<uint16_t>(&packet[4]);
        EXPECT_LE(length, packet.size());
        payloads.push_back({.size = length - header - 6,
                            .frames = packet[header],
                            .pointer = qre::LoadBigEndian<uint16_t>(&packet[header + 1]),
                            .frameNumber = packet[header + 3] & 31});
    }
    return payloads;
}

// A DVD audio frame lasts 1/600 s, and begins at the first whole sample of it.
TEST(Mpeg2Muxer, CutsPcmPayloadsAtWholeSamplesAndPointsAtTheFirstFrameInThem) {
    // A piece of 1 << 20 bytes is larger than the half second of sound, so those tracks are one
    // sample and the muxer alone decides where to cut.
    const std::tuple<SystemStreamType, int, int, size_t> cases[] = {
        {SystemStreamType::Mpeg2Program, 48000, 2, 1023},      {SystemStreamType::Mpeg2Program, 48000, 1, 1023},
        {SystemStreamType::Mpeg2Program, 96000, 6, 1023},      {SystemStreamType::Mpeg2Program, 48000, 8, 5000},
        {SystemStreamType::Mpeg2Program, 44100, 3, 1023},      {SystemStreamType::Mpeg2Program, 32000, 1, 1023},
        {SystemStreamType::Mpeg2Transport, 96000, 2, 1 << 20}, {SystemStreamType::Mpeg2Transport, 48000, 6, 1 << 20},
        {SystemStreamType::Mpeg2Transport, 44100, 5, 1023}};
    for (const auto& [form, rate, channels, pieceSize] : cases) {
        SCOPED_TRACE(testing::Message() << (form == SystemStreamType::Mpeg2Program ? "program " : "transport ") << rate
                                        << " " << channels);
        const Track track = PcmTrack(rate, channels, 0, pieceSize);
        const auto payloads = DvdPcmPayloads(form, Multiplex(form, {track}));
        ASSERT_GT(payloads.size(), 2u);

        const size_t sampleSize = 2 * channels;
        // Rounds up to a whole sample. At 44100 Hz a frame lasts 73.5 samples, so frame 1 begins
        // at sample 74 and frame 2 at 147.
        const auto frameStart = [&](uint64_t frame) { return (frame * rate + 599) / 600; };
        uint64_t samples = 0;
        uint64_t nextFrame = 0;
        size_t total = 0;
        for (size_t i = 0; i < payloads.size(); ++i) {
            const DvdPcmPayload& payload = payloads[i];
            // Stops here, because the sample count is carried from payload to payload and a
            // fraction would make the later checks meaningless.
            if (payload.size % sampleSize != 0) {
                ADD_FAILURE() << "payload " << i << " of " << payload.size << " bytes";
                break;
            }
            const uint64_t end = samples + payload.size / sampleSize;
            // Frames from first up to, but not including, nextFrame begin in this payload. At
            // 44100 Hz, if the first payload holds 100 samples, frames 0 and 1 begin in it; a
            // second one of 100 holds the start of frame 2 alone.
            const uint64_t first = nextFrame;
            while (frameStart(nextFrame) < end) ++nextFrame;
            EXPECT_EQ(payload.frames, static_cast<int>((nextFrame - first) & 0xFF)) << i;
            // Where no frame begins in the payload, the number expected is that of the next frame
            // to come.
            EXPECT_EQ(payload.frameNumber, static_cast<int>(first % 20)) << i;
            // The pointer has a meaning only if a frame begins here. For frame 2 above, with three
            // channels, it is 4 + (147 - 100) * 6 = 286.
            if (nextFrame > first) {
                EXPECT_EQ(payload.pointer, 4 + (frameStart(first) - samples) * sampleSize) << i;
            }
            samples = end;
            total += payload.size;
        }
        EXPECT_EQ(total, track.Joined().size());
    }
}

TEST(Mpeg2Muxer, CountsH264DecodingTimesUnlessTheyWouldPassThePresentationTimes) {
    auto tracks = Demultiplex(ReadFile(Clip("reordered.ts", "-an -c:v libx264 -preset veryfast -bf 3")));
    const auto decoding =
        PacketField(TempFile("true.ts", Multiplex(SystemStreamType::Mpeg2Transport, tracks)), "v", "dts");
    // The first picture is decoded three picture periods of 3600 ticks, 1/25 s each, before it is
    // shown, which leaves room for the reordering.
    const int64_t start = Ticks(tracks[0].samples[0].time) + kDelayTicks - 3 * 3600;
    for (int i = 0; i < 50; ++i) EXPECT_EQ(decoding.at(i), start + i * 3600);

    // Both rates are below the true 25. Counting on at 15 would add 6000 ticks a picture while
    // presentation times advance by 3600 on average, so the count has to give way; the order is
    // checked, not exact values.
    for (const double nominalRate : {15.0, 1.0}) {
        tracks[0].info.video->frameRate = nominalRate;
        ExpectSoundDecodingTimes(TempFile("slow.ts", Multiplex(SystemStreamType::Mpeg2Transport, tracks)));
    }
}

// An MP4 gives as its rate the mean over the whole track, which a picture missing lowers: the pictures, which come at
// the higher rate, are decoded as often as they come, not at the mean rate until their presentation times stop them.
TEST(Mpeg2Muxer, CountsH264DecodingTimesAtTheRateThePicturesCome) {
    auto tracks = Demultiplex(ReadFile(Clip("in_order.ts", "-an -c:v libx264 -preset veryfast -bf 0")));
    // Counted at this rate the steps would be about 3636 ticks instead of the 3600 expected below.
    tracks[0].info.video->frameRate = 24.75;
    const auto decoding =
        PacketField(TempFile("missing.ts", Multiplex(SystemStreamType::Mpeg2Transport, tracks)), "v", "dts");
    ASSERT_GE(decoding.size(), 40U);
    for (size_t i = 1; i < decoding.size(); ++i) EXPECT_EQ(decoding[i] - decoding[i - 1], 3600) << i;
}

// A track whose bit rate is said to be far lower than it is (as where a file's header gives a false duration) fills
// its buffer, and the pictures that wait for their decoding times are released before the pictures behind them are
// known. A track that is full takes no more until the other has gone on, as the transcoder feeds them.
TEST(Mpeg2Muxer, CountsH264DecodingTimesInOrderWhenTheSoundFillsItsBuffer) {
    auto tracks =
        Demultiplex(ReadFile(Clip("reordered.ts", "-c:v libx264 -preset veryfast -bf 3 -b_strategy 0 -c:a mp2")));
    ASSERT_EQ(tracks.size(), 2U);
    ASSERT_TRUE(tracks[1].info.audio);
    tracks[1].info.audio->bitrate = 16000;
    MemorySink sink;
    qre::MPEG2Muxer muxer;
    auto params = MuxerParamsFor(SystemStreamType::Mpeg2Transport, tracks, sink);
    ASSERT_EQ(muxer.Init(&params), Status::Ok);
    std::array<size_t, 2> next{};
    std::array<bool, 2> ended{};
    const auto left = [&](int index) { return next[index] < tracks[index].samples.size(); };
    const auto put = [&](int index) {
        const Sample& sample = tracks[index].samples[next[index]];
        qre::MediaData data{ByteSpan(sample.bytes)};
        // The muxer is called directly here, so the delay is added by hand.
        data.SetTime(sample.time + params.systemClockDelay);
        const Status status = muxer.PutData(&data, index);
        // Moves on by one only if the sample was taken; a refused one is offered again on a later
        // turn.
        next[index] += status == Status::Ok;
        // The end is announced as soon as the last sample is in, so that the muxer need not wait
        // for more of this track while the other goes on.
        if (!left(index) && !ended[index]) ended[index] = muxer.PutEndOfStream(index) == Status::Ok;
        return status;
    };
    while (left(0) || left(1)) {
        // Takes the track whose next sample is earlier, the pictures on a tie, or whichever still
        // has samples.
        const int first =
            !left(1) || (left(0) && tracks[0].samples[next[0]].time <= tracks[1].samples[next[1]].time) ? 0 : 1;
        if (put(first) == Status::NoBufferSpace) {
            // When one track is full the other must be accepted, or neither could go on. left
            // comes first because put reads the next sample without checking that there is one.
            ASSERT_TRUE(left(1 - first) && put(1 - first) == Status::Ok);
        }
    }
    ASSERT_EQ(muxer.Close(), Status::Ok);
    ExpectSoundDecodingTimes(TempFile("full.ts", sink.bytes));
}

TEST(Mpeg2Muxer, WritesTheTablesAndRisingArrivalStamps) {
    Track video = VideoTrack(VideoStreamType::H264);
    Track audio = AudioTrack(AudioStreamType::Ac3, 48000, 6);
    audio.info.audio->bitrate = 450000;
    for (int i = 0; i < 60; ++i) {
        video.samples.emplace_back(Bytes(1000, 1), 39.0 + i / 25.0);  // The 30-bit stamps wrap at 39.8 s.
        audio.samples.emplace_back(Bytes(300, 2), 39.0 + i / 25.0);
    }
    const Bytes plain = Multiplex(SystemStreamType::Mpeg2Transport, {video});
    // The whole start of the PAT: packet header, section header, and program 1 with its PMT on PID
    // 0x100, whose upper bits share a byte with reserved ones set to 1.
    EXPECT_THAT(ByteSpan(plain).first(17),
                ElementsAreArray({0x47, 0x40, 0, 0x10, 0, 0, 0xB0, 0x0D, 0, 0, 0xC1, 0, 0, 0, 1, 0xE1, 0}));
    // From byte 13 of the PMT packet: the PCR on PID 0x101, no program descriptors, then stream
    // type 0x1B for H.264 on the same PID without descriptors.
    EXPECT_THAT(ByteSpan(plain).subspan(188 + 13, 9), ElementsAreArray({0xE1, 1, 0xF0, 0, 0x1B, 0xE1, 1, 0xF0, 0}));
    // ETSI TR 101 290, 5.2.1: the PAT and the PMT come at least every 0.5 s; these 2.4 s hold 360 packets of video.
    size_t tables = 0;
    for (size_t at = 0; at < plain.size(); at += 188) tables += plain[at + 1] == 0x40 && plain[at + 2] == 0;
    EXPECT_GE(tables, 5u);
    // A PMT comes with each PAT. A picture of 1000 bytes takes six packets, since five hold at
    // most 5 * 184 = 920 bytes.
    EXPECT_EQ(plain.size(), (2 * tables + 60 * 6) * 188u);

    const Bytes stamped = Multiplex(SystemStreamType::Mpeg2TransportTts, {video, audio});
    std::map<int, int> packets;
    uint32_t previous = qre::LoadBigEndian<uint32_t>(stamped.data());
    for (size_t at = 0; at < stamped.size(); at += 192) {
        const auto stamp = qre::LoadBigEndian<uint32_t>(&stamped[at]);
        EXPECT_LT(stamp, 1u << 30);
        // The remainder keeps the difference right across the wrap, as 2^30 divides the range of
        // uint32_t. Neighbouring packets must be less than 1 s apart at 27 MHz.
        EXPECT_LT((stamp - previous) % (1u << 30), 27'000'000u);
        previous = stamp;
        const int pid = qre::LoadBigEndian<uint16_t>(&stamped[at + 5]) & 0x1FFF;
        ++packets[pid];
        if (pid <= 0x100) {
            // A CRC taken over a section together with its own CRC field gives 0. The section
            // begins after 4 bytes of stamp, 4 of header and 1 of pointer; the 3 are the bytes up
            // to the end of its length field.
            EXPECT_EQ(qre::Crc32(ByteSpan(stamped).subspan(at + 9, 3 + stamped[at + 11])), 0u);
        }
    }
    // The map is sorted and the match is complete, so a packet on an unexpected PID fails the test
    // as well.
    EXPECT_THAT(packets, testing::ElementsAre(testing::Key(0), testing::Pair(0x1F, 4), testing::Pair(0x100, packets[0]),
                                              testing::Pair(0x1001, packets[0]), testing::Pair(0x1011, 360),
                                              testing::Key(0x1100), testing::Key(0x1FFF)));
    EXPECT_EQ(stamped[192 + 11], 57);  // section_length
    EXPECT_THAT(ByteSpan(stamped).subspan(192 + 59, 5), ElementsAreArray({0x81, 4, 4, 48 << 2, 0x1F}));
}

// ISO/IEC 13818-1, 2.4.2.2: bytes arrive at the rate that the PCRs around them give. Pictures at 5 a second of sizes
// that swing around a nominal 2 Mbit/s, with sound at 192 kbit/s: no burst between PCRs, none more than 0.1 s apart
// (2.7.2), and every PES packet in before its time. The 192-byte form keeps a constant rate, its arrival stamps and
// its PCRs on one clock.
TEST(Mpeg2Muxer, PacesTransportPacketsAtTheirMultiplexRate) {
    constexpr double kNominal = 2e6 + 192e3;
    Track video = VideoTrack(VideoStreamType::H264, 5);
    video.info.video->bitrate = 2'000'000;
    Track audio = AudioTrack(AudioStreamType::Ac3);
    audio.info.audio->bitrate = 192'000;
    // Five pictures make 80,000 + 4 * 45,000 = 260,000 bytes, or 2.08 Mbit in a second. A large
    // one needs about 0.3 s at the nominal rate, longer than the 0.2 s between pictures, so it has
    // to be sent ahead.
    for (int i = 0; i < 25; ++i) video.samples.emplace_back(Bytes(i % 5 == 0 ? 80'000 : 45'000, 1), 1.0 + i / 5.0);
    // 768 bytes in 0.032 s are exactly 192 kbit/s.
    for (int i = 0; i < 160; ++i) audio.samples.emplace_back(Bytes(768, 2), 1.0 + i * 0.032);

    for (const SystemStreamType form : {SystemStreamType::Mpeg2Transport, SystemStreamType::Mpeg2TransportTts}) {
        SCOPED_TRACE(static_cast<int>(form));
        const Bytes stream = Multiplex(form, {video, audio});
        const TransportTiming timing = ReadTransportTiming(stream);
        ASSERT_GT(timing.pcrs.size(), 50u);
        EXPECT_LE(timing.LargestRateBetweenPcrs(), 3 * kNominal);
        EXPECT_LE(timing.LongestPcrInterval(), 0.1);
        EXPECT_GT(timing.LeastSlack(), 0);
        if (form == SystemStreamType::Mpeg2Transport) continue;

        // At the multiplex rate while there are pictures to write; the sound after the last picture's decoding time
        // comes without null packets between, at the times of its arrival stamps.
        constexpr size_t kBluRaySize = 192;
        constexpr int kVideoPid = 0x1011;
        constexpr int kNullPid = 0x1FFF;
        const auto pidAt = [&](size_t packet) {
            // The PID is the low 13 bits of the second and third bytes of the packet, behind 4
            // bytes of arrival stamp.
            return (stream[packet * kBluRaySize + 5] & 0x1F) << 8 | stream[packet * kBluRaySize + 6];
        };
        size_t lastPicturePacket = 0;
        for (size_t packet = 0; packet < timing.packets; ++packet) {
            if (pidAt(packet) == kVideoPid) lastPicturePacket = packet;
        }
        const std::vector<double> rates = timing.RatesBetweenPcrs();
        // An interval counts if the PCR that closes it is not after the last picture packet; the
        // tail of sound has no rate to keep.
        for (size_t i = 1; i < timing.pcrs.size() && timing.pcrs[i].packet <= lastPicturePacket; ++i) {
            EXPECT_GE(rates[i - 1], kNominal)
                << "between the PCRs of packets " << timing.pcrs[i - 1].packet << " and " << timing.pcrs[i].packet;
        }
        // Without packets after the last picture the loop below would pass with nothing checked.
        ASSERT_LT(lastPicturePacket + 1, timing.packets);
        for (size_t packet = lastPicturePacket + 1; packet < timing.packets; ++packet) {
            EXPECT_NE(pidAt(packet), kNullPid) << packet;
        }
        for (size_t i = 1; i < timing.arrivalStamps.size(); ++i) {
            // A plain comparison will do, since these times end well before the stamps wrap at
            // 39.8 s.
            ASSERT_GT(timing.arrivalStamps[i], timing.arrivalStamps[i - 1]) << i;
        }
        for (const auto& pcr : timing.pcrs) {
            ASSERT_EQ(pcr.clock % (1u << 30), timing.arrivalStamps[pcr.packet]) << pcr.packet;
        }
    }
}

TEST(Mpeg2Muxer, RefusesWhatAFormCannotCarry) {
    using enum SystemStreamType;
    const Track ac3 = AudioTrack(AudioStreamType::Ac3);
    // The counts stand on both sides of each limit: 8 and 9 AC-3 tracks in a program stream, 33
    // and 34 in a transport stream. A codec or PCM format that the form cannot hold is
    // Unsupported, while a wrong number of tracks or a form that is no multiplex for them is
    // InvalidParameter.
    const std::tuple<SystemStreamType, std::vector<Track>, Status> cases[] = {
        {Mpeg2Program, {AudioTrack(AudioStreamType::Aac)}, Status::Unsupported},
        {Mpeg2Program, {VideoTrack(VideoStreamType::H264)}, Status::Unsupported},
        {Mpeg2Transport, {AudioTrack(AudioStreamType::AmrNarrowBand)}, Status::Unsupported},
        {Mpeg2TransportTts, {AudioTrack(AudioStreamType::Dts)}, Status::Unsupported},
        {Mpeg2Program, {AudioTrack(AudioStreamType::Lpcm, 48000, 2, 24)}, Status::Unsupported},
        {Mpeg2Program, {AudioTrack(AudioStreamType::Lpcm, 22050)}, Status::Unsupported},
        {Mpeg2TransportTts, {AudioTrack(AudioStreamType::Lpcm, 44100)}, Status::Unsupported},
        {Mpeg2Program, std::vector(8, ac3), Status::Ok},
        {Mpeg2Program, std::vector(9, ac3), Status::InvalidParameter},
        {Mpeg2Transport, std::vector(33, ac3), Status::Ok},
        {Mpeg2Transport, std::vector(34, ac3), Status::InvalidParameter},
        {MpegPes, {ac3, ac3}, Status::InvalidParameter},
        {H264, {ac3}, Status::InvalidParameter},
    };
    for (const auto& [form, tracks, expected] : cases) {
        MemorySink sink;
        auto params = MuxerParamsFor(form, tracks, sink);
        EXPECT_EQ(qre::MPEG2Muxer().Init(&params), expected) << static_cast<int>(form) << " " << tracks.size();
    }
}

class Mpeg2MuxerFlow : public testing::Test {
protected:
    // A failed ASSERT in here ends this method alone, not the test that called it.
    void Open(SystemStreamType form, uint8_t frameTypeMask = 0) {
        auto params =
            MuxerParamsFor(form, {VideoTrack(VideoStreamType::Mpeg2), AudioTrack(AudioStreamType::Mpeg1Layer2)}, sink_);
        params.frameTypeMask = frameTypeMask;
        ASSERT_EQ(muxer_.Init(&params), Status::Ok);
    }

    Status Put(int track, size_t size, double time) {
        // A picture start code, then a header whose 8 sets the picture coding type to 1. A size
        // below 6 would cut it short.
        Bytes bytes = {0, 0, 1, 0, 0, 8};  // An intra picture.
        bytes.resize(size, 0x55);
        qre::MediaData data{ByteSpan(bytes)};
        data.SetTime(time);
        // These calls number the tracks of their own kind, so both use 0, unlike PutData, which
        // numbers all tracks together.
        return track == 0 ? muxer_.PutVideoData(&data, 0) : muxer_.PutAudioData(&data, 0);
    }

    // Declared before the muxer that writes to it, and so destroyed after it.
    MemorySink sink_;
    qre::MPEG2Muxer muxer_;
};

// A track without samples so far holds up the writing, as what comes first is not yet known. One
// sample larger than the buffer is still taken, but the next is refused until sound arrives and
// lets the pictures out.
TEST_F(Mpeg2MuxerFlow, TakesAHugeSampleButHoldsBackATrackThatRunsAhead) {
    Open(SystemStreamType::Mpeg2Program);
    EXPECT_EQ(Put(0, 100, -1), Status::InvalidParameter);
    EXPECT_NE(muxer_.Refusal().find("begins with a sample without a time"), std::string::npos) << muxer_.Refusal();
    EXPECT_EQ(Put(0, 100, 1.0), Status::Ok);
    EXPECT_EQ(muxer_.Refusal(), "");
    EXPECT_EQ(Put(0, 3'000'000, 1.04), Status::Ok);
    EXPECT_EQ(Put(0, 100, 1.08), Status::NoBufferSpace);
    EXPECT_TRUE(sink_.bytes.empty());
    EXPECT_EQ(Put(1, 5000, 2.0), Status::Ok);
    EXPECT_EQ(Put(0, 100, 1.08), Status::Ok);
}

TEST_F(Mpeg2MuxerFlow, EndsAPackBeforeAMaskedPicture) {
    Open(SystemStreamType::Mpeg2Program, qre::MPEG2MuxerSampleInfo::kIntra);
    // The three pictures of 100 bytes would fit together in one pack. With the mask a pack ends
    // before the second and before the third, so two packs are out after the flush.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Put(0, 100, 1.0 + i), Status::Ok);
    EXPECT_EQ(muxer_.Flush(), Status::Ok);
    EXPECT_EQ(sink_.bytes.size(), 2 * 2048u);
}

TEST_F(Mpeg2MuxerFlow, ReportsAFullDisk) {
    // Room for five transport packets of 188 bytes, far less than the first picture needs.
    sink_.capacity = 1000;
    Open(SystemStreamType::Mpeg2Transport);
    EXPECT_EQ(Put(0, 5000, 1.0), Status::Ok);
    EXPECT_EQ(Put(0, 100, 1.04), Status::Ok);  // The first anchor waits for the picture after it.
    // The failure shows here and not at the pictures, because writing waits for the sound. Later
    // calls must go on reporting it.
    EXPECT_EQ(Put(1, 100, 2.0), Status::Failed);
    EXPECT_EQ(muxer_.PutEndOfStream(0), Status::Failed);
    EXPECT_EQ(muxer_.Close(), Status::Failed);
}

TEST_F(Mpeg2MuxerFlow, PassesAnElementaryStreamThroughALockedBuffer) {
    Open(SystemStreamType::Mpeg2Video);
    qre::MediaData room;
    // The muxer lends room in its own buffer; what is appended there is written at UnlockBuffer,
    // without headers or padding.
    ASSERT_EQ(muxer_.LockBuffer(&room, 0), Status::Ok);
    ASSERT_EQ(room.Append(Bytes{1, 2, 3}), Status::Ok);
    EXPECT_EQ(muxer_.UnlockBuffer(&room, 0), Status::Ok);
    EXPECT_EQ(sink_.bytes, Bytes({1, 2, 3}));
    // The stream has the form of bare video, so there is no place for sound even though Init was
    // given such a track.
    EXPECT_EQ(Put(1, 100, 1.0), Status::NotInitialized);
}

}  // namespace
}  // namespace test::mpeg2
