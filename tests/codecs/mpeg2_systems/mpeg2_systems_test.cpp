/*
 * Checks the demultiplexers, the packet filter and the multiplexer for MPEG-2 streams, on clips
 * made by the referee. Most demultiplexer tests collect what is delivered into Streams and compare
 * whole runs: pushed against pulled, or before a seek against after it. The push tests must keep
 * reading between pushes, because the demultiplexer stops taking bytes while its samples wait.
 * Multiplexed output is decoded again by the referee.
 */
#include "codecs/mpeg2_systems/mpeg2_systems.h"

#include <gmock/gmock.h>

#include <map>

#include "codecs/mpeg2_systems/push_demuxer_adapter.h"
#include "codecs/params/container_params.h"
#include "support/compare.h"
#include "support/corpus.h"
#include "support/fake_stream.h"
#include "support/referee.h"

namespace dazud::codecs {
namespace {

using namespace test;

struct Delivered {
    Bytes bytes;
    double time = 0;
    uint32_t flags = 0;

    bool operator==(const Delivered&) const = default;
};
/// By stream index.
using Streams = std::map<int32_t, std::vector<Delivered>>;

/// Reads until the demultiplexer refuses.
void Drain(Demuxer& demuxer, int32_t index, Streams& streams) {
    // One sample serves for all reads, so its bytes are copied out before the next read replaces
    // them.
    const auto sample = createMediaSample();
    while (demuxer.read(sample.get(), index)) {
        const Bytes bytes(sample->bytes().begin(), sample->bytes().end());
        // Filed under the index that the sample reports, since index may be kAnyStream.
        streams[sample->streamIndex()].push_back({bytes, sample->startTime(), sample->flags()});
    }
}

Streams ReadSelectively(const Bytes& file) {
    const auto demuxer = createMpeg2DemuxerSelective();
    Streams streams;
    EXPECT_TRUE(demuxer->open(makeRef<FakeStream>(file).get(), nullptr));
    // Each stream is read to its end before the next is begun, so the demultiplexer has to find
    // the later streams' data again from the start of the file.
    for (int32_t index = 0; index < demuxer->splitterInfo()->streams()->size(); ++index) {
        Drain(*demuxer, index, streams);
        EXPECT_TRUE(demuxer->error()->is(CodecError::EndOfStream));
    }
    return streams;
}

// Feeds the bytes in pieces and reads after each one. The step must not be zero, or the loop would
// never end. An error other than BuffersFull stops it early with what has arrived so far.
Streams Push(Demuxer& demuxer, ByteSpan bytes, size_t step) {
    Streams streams;
    for (; !bytes.empty(); bytes = bytes.subspan(std::min(step, bytes.size()))) {
        const auto buffer = createMediaBuffer(bytes.first(std::min(step, bytes.size())));
        // A refused buffer keeps the bytes that were not taken, so the same one is offered again
        // once reading has made room.
        while (!demuxer.pushBuffer(buffer.get())) {
            if (!demuxer.error()->is(CodecError::BuffersFull)) return streams;
            Drain(demuxer, kAnyStream, streams);
        }
        Drain(demuxer, kAnyStream, streams);
    }
    // The null buffer marks the end and releases what was held back for more input, hence the last
    // Drain().
    EXPECT_TRUE(demuxer.pushBuffer(nullptr));
    Drain(demuxer, kAnyStream, streams);
    return streams;
}

Bytes Clip(const std::string& name, const std::string& options) {
    const std::string sources = referee::VideoSource(64, 48, 30) + " " + referee::AudioSource(48000, 1, 1.2);
    return ReadFile(referee::Fixture(name, sources + " -b:a 32k " + options));
}

// Program 5 has the video and one sound, program 6 the other sound alone, as stream 2. A prefix
// puts that many zero bytes before each packet, so 4 gives packets of 192 bytes.
Bytes TwoPrograms(size_t prefixSize = 0) {
    const Bytes plain = Clip("programs.ts",
                             "-map 0 -map 1 -map 1 -program program_num=5:st=0:st=1 -program program_num=6:st=2 "
                             "-c:a mp2");
    Bytes stream;
    // Ends only on an exact match, so the clip must be a whole number of 188-byte packets.
    for (auto packet = plain.begin(); packet != plain.end(); packet += 188) {
        stream.resize(stream.size() + prefixSize);
        stream.insert(stream.end(), packet, packet + 188);
    }
    return stream;
}

TEST(Mpeg2PushDemuxerThread, GivesTheFilesSamplesWhateverThePieceSize) {
    const Bytes files[] = {Clip("push.ts", "-c:v libx264 -c:a aac"), Clip("push.vob", "-c:v mpeg2video -c:a mp2"),
                           Clip("push.h264", "-an")};
    for (const Bytes& file : files) {
        const Streams expected = ReadSelectively(file);
        // The video has 30 pictures but may be stream 0 or stream 1. This makes sure that the
        // comparisons below are not between empty results.
        ASSERT_EQ(expected.at(0).size() == 30 ? 30 : expected.at(1).size(), 30u);
        // 187 is one less than a transport packet, so the pieces end at a different place in
        // nearly every packet.
        for (const size_t step : {1, 187, 4096, 65536}) {
            const auto demuxer = createMpeg2PushDemuxer();
            ASSERT_TRUE(demuxer->open(nullptr, nullptr));
            Streams pushed = Push(*demuxer, file, step);
            // Data that belongs to no stream is filed under kAnyStream, which ReadSelectively()
            // does not ask for.
            pushed.erase(kAnyStream);
            EXPECT_TRUE(pushed == expected) << step;
            // After the end, a demultiplexer that is fed by pushes reports NoOutput, not
            // EndOfStream as the one that reads a file does.
            EXPECT_TRUE(demuxer->error()->is(CodecError::NoOutput));
            EXPECT_EQ(demuxer->splitterInfo()->streams()->size(), std::ssize(expected));
        }
    }
}

// The worker waits for as many bytes as it reads, whatever the size of the pushes that bring them: a push of one byte
// must not cost a round trip between the threads.
TEST(Mpeg2PushDemuxerThread, WaitsForPushedBytesAsOftenWhateverThePieceSize) {
    const Bytes file = Clip("push.ts", "-c:v libx264 -c:a aac");
    std::map<size_t, size_t> waits;
    std::map<size_t, Streams> delivered;
    for (const size_t step : {1, 1000}) {
        // Made directly and not through createMpeg2PushDemuxer(), because the test needs
        // inputWaits().
        const auto demuxer = makeRef<PushDemuxerAdapter>(createMpeg2Demuxer());
        ASSERT_TRUE(demuxer->open(nullptr, nullptr));
        delivered[step] = Push(*demuxer, file, step);
        waits[step] = demuxer->inputWaits();
    }
    EXPECT_TRUE(delivered[1] == delivered[1000]);
    EXPECT_FALSE(delivered[1].empty());
    // The inner demultiplexer reads no less than a transport packet at a time; a wait for every pushed byte was the
    // fault.
    EXPECT_LT(waits[1], file.size() / 100) << file.size();
    // One wait per push would be about size / 1000, half of what is allowed.
    EXPECT_LT(waits[1000], file.size() / 500) << file.size();
}

TEST(Mpeg2PushDemuxerThread, RefusesBytesWhileItsSamplesAreNotRead) {
    const Bytes clip = Clip("push.ts", "-c:v libx264 -c:a aac");
    // The clip is repeated until there is far more than the demultiplexer will hold while nobody
    // reads.
    const auto buffer = createMediaBuffer();
    while (buffer->dataSize() < 1'000'000) buffer->append(clip);
    const auto demuxer = createMpeg2PushDemuxer();
    EXPECT_FALSE(demuxer->pushBuffer(buffer.get()));
    EXPECT_TRUE(demuxer->error()->is(CodecError::InvalidOperation));

    // Closed first while it waits for bytes, then while it waits for room.
    ASSERT_TRUE(demuxer->open(nullptr, nullptr));
    // With nothing pushed yet, the read must return at once and not wait for bytes that this same
    // thread would have to push.
    EXPECT_FALSE(demuxer->read(createMediaSample().get(), kAnyStream));
    EXPECT_TRUE(demuxer->error()->is(CodecError::NoOutput));
    demuxer->close();
    ASSERT_TRUE(demuxer->open(nullptr, nullptr));
    EXPECT_FALSE(demuxer->pushBuffer(buffer.get()));
    EXPECT_TRUE(demuxer->error()->is(CodecError::BuffersFull));
    // What was not taken stays in the buffer; Push() depends on this when it offers a buffer
    // again.
    EXPECT_GT(buffer->dataSize(), 0);
    demuxer->close();
}

TEST(Mpeg2PushDemuxerThread, KeepsReportingGarbage) {
    const auto demuxer = createMpeg2PushDemuxer();
    ASSERT_TRUE(demuxer->open(nullptr, nullptr));
    // The bytes 0x55 hold neither a transport sync byte nor a start code, so no amount of them
    // becomes a stream.
    EXPECT_TRUE(Push(*demuxer, Bytes(2'000'000, 0x55), 100'000).empty());
    EXPECT_TRUE(demuxer->error()->is(CodecError::InvalidStream));
    // The error must last: a later read may not turn it into NoOutput, which would ask the caller
    // for more bytes.
    EXPECT_FALSE(demuxer->read(createMediaSample().get(), kAnyStream));
    EXPECT_TRUE(demuxer->error()->is(CodecError::InvalidStream));
}

TEST(Mpeg2DemuxersThread, SeekOnlyWhereTheStreamCan) {
    for (const auto& demuxer : {createMpeg2Demuxer(), createMpeg2DemuxerSelective()}) {
        for (const bool seekable : {true, false}) {
            // The same demultiplexer is opened a second time without a close, so open() has to
            // discard the earlier stream.
            const auto stream = makeRef<FakeStream>(TwoPrograms());
            stream->seekable = seekable;
            // Less than a packet, so the reads come back short and have to be pieced together.
            stream->largestRead = 100;
            ASSERT_TRUE(demuxer->open(stream.get(), nullptr));
            // A sequential demultiplexer delivers the streams as they come, while the selective
            // one is asked for the video alone.
            const int32_t index = demuxer->capabilities() == kDemuxerSequential ? kAnyStream : 0;
            Streams first;
            Streams second;
            Drain(*demuxer, index, first);
            EXPECT_EQ(first[0].size(), 30u);
            EXPECT_EQ(demuxer->seek(0), seekable);
            EXPECT_EQ(demuxer->error()->is(CodecError::StreamSeek), !seekable);
            Drain(*demuxer, index, second);
            // After a seek to the start the same samples come again. After a refused one the
            // position stays at the end, so the second run differs from the first.
            EXPECT_EQ(second == first, seekable);
        }
    }
}

TEST(Mpeg2DemuxersThread, FailAStreamThatTheMapListsButThatDeliversNothing) {
    SKIP_WITHOUT_CORPUS_FILES("mpegts/pmtchange.ts");
    // The map lists four streams. The packets before it hold a frame of each sound; of the video, whose pictures
    // begin without a sequence header, nothing can be read.
    const auto demuxer = createMpeg2DemuxerSelective();
    // Opening succeeds on the strength of the map alone; the missing data shows only when the
    // stream is read.
    ASSERT_TRUE(demuxer->open(makeRef<FakeStream>(ReadFile(corpus::File("mpegts/pmtchange.ts"))).get(), nullptr));
    ASSERT_EQ(demuxer->splitterInfo()->streams()->size(), 4);
    EXPECT_FALSE(demuxer->read(createMediaSample().get(), 3));
    EXPECT_TRUE(demuxer->error()->is(CodecError::InvalidStream));
    EXPECT_EQ(std::u16string_view(demuxer->error()->hint()),
              u"The input holds no frame of this stream that could be read.");
}

TEST(MpegTsFilterThread, PassesThePacketsOfTheChosenProgramsAndPids) {
    for (const size_t prefix : {0, 4}) {
        const Bytes file = TwoPrograms(prefix);
        const auto demuxerParams = makeRef<Mpeg2DemuxerParams>();
        demuxerParams->outputTsPackets = true;
        demuxerParams->outputFrames = false;
        const auto params = makeRef<MpegTsFilterParams>();
        params->programs = {6};
        // PID 0 is chosen by itself, because choosing program 6 passes only the packets of its
        // stream.
        params->pids = {0};
        params->demuxer = createMpeg2PushDemuxer();
        ASSERT_TRUE(params->demuxer->open(nullptr, demuxerParams.get()));

        const auto packets = createDataStreamInfo();
        const auto filter = createMpegTsFilter();
        // Refused until the input is declared as transport packets, and the same filter can then
        // be opened.
        EXPECT_FALSE(filter->open(packets.get(), nullptr, params.get()));
        packets->setStreamType(StreamType::MPEG_TS_PACKETS);
        ASSERT_TRUE(filter->open(packets.get(), nullptr, params.get()));

        // The filter asks this demultiplexer which PIDs belong to a program, so the whole file
        // goes through it before the first packet is filtered.
        const Streams streams = Push(*params->demuxer, file, 1000);
        // With frames switched off, packets are all that arrives, and they belong to no stream.
        ASSERT_EQ(streams.size(), 1u);
        const auto input = createMediaSample();
        const auto output = createMediaSample();
        Bytes actual;
        for (const Delivered& packet : streams.at(kAnyStream)) {
            input->setBuffer(createMediaBuffer(packet.bytes));
            ASSERT_TRUE(filter->process(input.get(), output.get()));
            // The output is reused, so each call must replace its content; a packet that is
            // filtered out succeeds and leaves it empty.
            actual.insert(actual.end(), output->bytes().begin(), output->bytes().end());
        }
        const int programPid = params->demuxer->splitterInfo()->streams()->at(2)->streamInfo()->ID();
        Bytes expected;
        for (auto packet = file.begin(); packet != file.end(); packet += 188 + prefix) {
            // The PID has 13 bits: the low five of the packet's second byte and all of the third,
            // both counted from behind the prefix.
            const int pid = (packet[prefix + 1] & 31) << 8 | packet[prefix + 2];
            if (pid == 0 || pid == programPid) expected.insert(expected.end(), packet, packet + 188 + prefix);
        }
        // Guards against a comparison of two nearly empty results.
        EXPECT_GT(expected.size(), 20 * 188u);
        EXPECT_TRUE(SameBytes(actual, expected));
    }
}

RefPtr<Muxer> PcmMuxer(StreamType container, StreamSubType form, int32_t pcmFlags = 0) {
    const auto pcm = createAudioStreamInfo();
    pcm->setStreamType(StreamType::LPCM);
    pcm->setChannels(2);
    pcm->setSampleRate(48000);
    pcm->setBitsPerSample(16);
    pcm->setPcmFlags(pcmFlags);
    auto muxer = createMpeg2Muxer();
    muxer->setStreamType(container);
    muxer->setStreamSubType(form);
    muxer->inputs()->add(pcm.get());
    return muxer;
}

RefPtr<MediaSample> SampleOf(const Bytes& bytes, double time) {
    auto sample = createMediaSample();
    sample->setBuffer(createMediaBuffer(bytes));
    sample->setStartTime(time);
    return sample;
}

TEST(Mpeg2MuxerWrapper, TimesPcmInPiecesAndFinishesAtClose) {
    const Bytes pcm = referee::Ffmpeg(referee::AudioSource(48000, 2, 0.5) + " -f s16le -");
    // The same sound goes once into a Blu-ray transport stream and once into a program stream.
    for (const bool bluRay : {false, true}) {
        const auto muxer = bluRay ? PcmMuxer(StreamType::MPEG_TS, StreamSubType::MPEG_TS_BDAV)
                                  : PcmMuxer(StreamType::MPEG_PS, StreamSubType::Unknown);
        const auto stream = makeRef<FakeStream>();
        // The multiplexer must write straight ahead, without going back to fill in sizes or times.
        stream->seekable = false;
        ASSERT_TRUE(muxer->open(stream.get(), nullptr, nullptr));
        const auto sample = SampleOf(pcm, 1.0);
        // There is only input 0. The refused push must leave the sample untouched, as it is pushed
        // again right after.
        EXPECT_FALSE(muxer->push(sample.get(), 1));
        ASSERT_TRUE(muxer->push(sample.get(), 0));
        EXPECT_TRUE(isEmpty(sample.get()));
        // No endOfStream() comes before this, so close() has to write out what is still held.
        ASSERT_TRUE(muxer->close());

        const Path file = TempFile(bluRay ? "pcm.m2ts" : "pcm.vob", stream->bytes);
        EXPECT_TRUE(SameBytes(AsBytes(referee::DecodeAudio(file)), pcm));
        const auto packets = referee::Probe(file, "-show_entries packet=pts_time");
        // Times in the file lie 0.3 seconds after those of the samples, so 1.0 becomes 1.3.
        EXPECT_EQ(packets.front().at("pts_time"), "1.300000");
        // The half second arrived as one sample with one time, so later packets need times worked
        // out from the bytes before them; the last lies close to the end at 1.3 + 0.5.
        EXPECT_NEAR(std::stod(packets.back().at("pts_time")), 1.8, 0.02);
    }
}

TEST(Mpeg2MuxerWrapper, ReportsWhatItCannotWrite) {
    const auto stream = makeRef<FakeStream>();
    auto muxer = PcmMuxer(StreamType::MPEG_PS, StreamSubType::Unknown, kPcmBigEndian);
    EXPECT_FALSE(muxer->open(stream.get(), nullptr, nullptr));
    EXPECT_TRUE(muxer->error()->is(CodecError::Unsupported));

    stream->failsFrom = 100;
    muxer = PcmMuxer(StreamType::MPEG_PS, StreamSubType::Unknown);
    ASSERT_TRUE(muxer->open(stream.get(), nullptr, nullptr));
    // The 400 bytes are accepted because they are only collected so far; the failure of the stream
    // shows when endOfStream() has them written.
    EXPECT_TRUE(muxer->push(SampleOf(Bytes(400), 0).get(), 0));
    EXPECT_FALSE(muxer->endOfStream(0));
    EXPECT_TRUE(muxer->error()->failed());
}

}  // namespace
}  // namespace dazud::codecs
