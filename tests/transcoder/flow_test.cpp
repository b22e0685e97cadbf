// The scheduler and the chains, with components that misbehave on purpose.
#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <utility>

#include "api/component_errors.h"
#include "support/fake_stream.h"
#include "transcoder/flow/push_pull.h"
#include "transcoder/flow/shown_pictures.h"
#include "transcoder/flow/sound_frames.h"
#include "transcoder/graph/descriptions.h"
#include "transcoder/graph/filters.h"
#include "transcoder/graph/time_alignment.h"

namespace dazud::kestrune {
namespace {

using namespace codecs;
using testing::ElementsAre;

struct Frame {
    int32_t stream;
    double time;
    size_t size = 4;
    std::vector<uint8_t> bytes{};  ///< Else `size` zeros.
};

// Has its frames in one order. A selective one says "nothing yet" when the next frame is another stream's.
class ScriptedDemuxer : public Component<Demuxer> {
public:
    ScriptedDemuxer(std::deque<Frame> frames, int32_t capabilities)
        : frames_(std::move(frames)), capabilities_(capabilities) {}

    CodecError lastAnswer = CodecError::EndOfStream;

    bool read(MediaSample* sample, int32_t stream) override {
        if (frames_.empty()) return fail(lastAnswer);
        const Frame frame = frames_.front();
        if (stream != kAnyStream && stream != frame.stream) return fail(CodecError::NoOutput);
        frames_.pop_front();
        sample->setBuffer(createMediaBuffer(frame.bytes.empty() ? std::vector<uint8_t>(frame.size) : frame.bytes));
        sample->setStartTime(frame.time);
        sample->setStreamIndex(frame.stream);
        return report(CodecError::None);
    }

    int32_t capabilities() const override { return capabilities_; }
    bool open(Stream*, DemuxerParams*) override { return true; }
    bool close() override { return true; }
    bool isOpen() const override { return true; }
    bool seek(double) override { return false; }
    SplitterInfo* splitterInfo() override { return nullptr; }
    bool enableStream(int32_t, bool) override { return true; }
    const char* name() const override { return "scripted"; }

private:
    std::deque<Frame> frames_;
    int32_t capabilities_;
};

// Refuses a stream that is `lead` samples ahead of the other, until that has ended.
class NarrowMuxer : public MuxerBase {
public:
    int lead = 100;
    std::array<std::vector<double>, 2> times;
    std::array<bool, 2> ended{};

    bool push(MediaSample* sample, int32_t input) override {
        const bool ahead = std::ssize(times[input]) - std::ssize(times[1 - input]) >= lead;
        if (ahead && !ended[1 - input]) return fail(CodecError::NotEnoughBuffer);
        times[input].push_back(sample->startTime());
        return report(CodecError::None);
    }

    bool endOfStream(int32_t input) override { return ended[input] = true; }
    bool open(Stream*, MuxerParams*, Metadata*) override { return true; }
    bool close() override { return true; }
    bool isOpen() const override { return true; }
    const char* name() const override { return "narrow"; }
};

class ScriptedCodec : public CodecBase {
public:
    using Script = std::function<CodecError(MediaSample& input, MediaSample& output)>;

    ScriptedCodec(Script script, RefPtr<StreamInfo> output) : script_(std::move(script)) {
        setOpen(nullptr, std::move(output));
    }

    bool process(MediaSample* input, MediaSample* output) override {
        return report(input ? script_(*input, *output) : CodecError::EndOfStream);
    }

    bool open(StreamInfo*, StreamInfo*, CodecParams*) override { return true; }
    bool close() override { return true; }
    int32_t outputBufferSize() override { return 0; }
    const char* name() const override { return "scripted"; }

private:
    Script script_;
};

RefPtr<AudioStreamInfo> Audio(StreamType type, int32_t sampleRate = 8000, int32_t channels = 1) {
    auto info = createAudioStreamInfo();
    info->setStreamType(type);
    info->setSampleRate(sampleRate);
    info->setChannels(channels);
    info->setBitsPerSample(16);
    return info;
}

// Two streams of one demultiplexer go into one multiplexer.
class TwoChains : public testing::Test {
protected:
    void SetUp() override {
        graph.inputs[0].stream = makeRef<test::FakeStream>();
        graph.outputs[0].muxer = muxer;
        for (const int32_t stream : {0, 1}) {
            Chain& chain = graph.chains.emplace_back();
            chain.reader.input = &graph.inputs[0];
            chain.writer.output = &graph.outputs[0];
            chain.reader.streamIndex = chain.writer.streamIndex = stream;
            chain.reader.info = chain.writer.info = Audio(StreamType::AAC);
        }
    }

    ScriptedDemuxer& Read(std::deque<Frame> frames, int32_t capabilities = kDemuxerSelective) {
        const auto demuxer = makeRef<ScriptedDemuxer>(std::move(frames), capabilities);
        graph.inputs[0].demuxer = demuxer;
        return *demuxer;
    }

    void AddCodec(ScriptedCodec::Script script, const RefPtr<StreamInfo>& output = Audio(StreamType::AAC)) {
        Chain& chain = graph.chains.front();
        ConfiguredCodec codec{makeRef<ScriptedCodec>(std::move(script), output), nullptr};
        chain.filters.push_back(makeFilter(FilterKind::AudioCodec, codec, *chain.reader.info, *output));
        chain.writer.info = output->clone();
    }

    // Why the job has stopped: "End of stream" when it is complete.
    CodecError Run() try {
        Scheduler scheduler(graph);
        Flow flow = Flow::Moved;
        while (flow == Flow::Moved) flow = scheduler.step();
        return CodecError{explainStandstill(scheduler, flow).code()};
    } catch (const Failure& failure) {
        return CodecError{failure.error().code()};
    }

    RefPtr<NarrowMuxer> muxer = makeRef<NarrowMuxer>();
    Graph graph;
};

TEST_F(TwoChains, OutlastAWaitingDemuxerAndEmptySamples) {
    Read({{1, 0}, {1, 1}, {0, 0, 0}, {1, 2}, {0, 1}}).lastAnswer = CodecError::NoOutput;
    EXPECT_EQ(Run(), CodecError::EndOfStream);
    EXPECT_THAT(muxer->times, ElementsAre(ElementsAre(1), ElementsAre(0, 1, 2)));
    EXPECT_THAT(muxer->ended, ElementsAre(true, true));
}

TEST_F(TwoChains, KeepWhatAFullMuxerRefuses) {
    muxer->lead = 1;
    Read({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 5}, {1, 6}}, kDemuxerSequential);
    EXPECT_EQ(Run(), CodecError::EndOfStream);
    EXPECT_THAT(muxer->times, ElementsAre(ElementsAre(0, 1, 2, 3), ElementsAre(5, 6)));
}

TEST_F(TwoChains, FailWhenMuxerAndDemuxerWaitForEachOther) {
    muxer->lead = 1;
    Read({{0, 0}, {0, 1}, {0, 2}, {1, 0}});
    EXPECT_EQ(Run(), CodecError::NotEnoughBuffer);
}

TEST_F(TwoChains, CallACodecAgainForAsLongAsItConsumes) {
    Read({{0, 0, 4}, {0, 1, 2}});
    std::vector<size_t> offers;
    AddCodec([&](MediaSample& input, MediaSample&) {
        offers.push_back(input.bytes().size());
        if (input.bytes().size() > 2) input.buffer()->remove(1);
        return CodecError::NoOutput;
    });
    EXPECT_EQ(Run(), CodecError::EndOfStream);
    EXPECT_THAT(offers, ElementsAre(4, 3, 2, 2));
}

TEST_F(TwoChains, FailOnACodecThatDoesNothing) {
    Read({{0, 0}});
    AddCodec([](MediaSample&, MediaSample&) { return CodecError::None; });
    EXPECT_EQ(Run(), CodecError::Failed);
}

TEST_F(TwoChains, ConvertADecodersChangingFormatToThePlannedOne) {
    // Each frame decodes to one second; the decoder changes its mind twice, and then returns to the plan.
    const std::pair<int32_t, int32_t> formats[] = {{8000, 1}, {16000, 2}, {11025, 1}, {8000, 1}};
    Read({{0, 0}, {0, 1}, {0, 2}, {0, 3}});
    const auto actual = Audio(StreamType::LPCM);
    const auto decode = [&](MediaSample& input, MediaSample& output) {
        const auto [rate, channels] = formats[static_cast<int>(input.startTime())];
        Audio(StreamType::LPCM, rate, channels)->copyTo(actual.get());
        output.setBuffer(createMediaBuffer(std::vector<uint8_t>(size_t{2} * rate * channels)));
        input.reset();
        return CodecError::None;
    };
    AddCodec(decode, actual);
    const auto file = makeRef<test::FakeStream>();
    graph.outputs[0].muxer = nullptr;
    graph.outputs[0].stream = file;

    EXPECT_EQ(Run(), CodecError::EndOfStream);
    EXPECT_NEAR(file->bytes.size(), 4 * 8000 * 2, 8);
    EXPECT_EQ(graph.chains.front().filters.size(), 1);
}

TEST_F(TwoChains, StartTogetherWhenOnlyOneIsDecoded) {
    Read({{0, 8}, {1, 8}, {0, 10}, {1, 10}});
    graph.inputs[0].startPosition = 10;
    graph.inputs[0].seekTime = 8;
    const auto decode = [](MediaSample& input, MediaSample& output) {
        output.copyPropertiesFrom(input);
        output.setBuffer(createMediaBuffer(input.bytes()));
        input.reset();
        return CodecError::None;
    };
    AddCodec(decode, Audio(StreamType::LPCM));
    alignInputTimes(graph);

    EXPECT_EQ(Run(), CodecError::EndOfStream);
    EXPECT_THAT(muxer->times, ElementsAre(ElementsAre(0, 2), ElementsAre(0, 2)));
}

// Stopped at its first step, a job reads each stream that has given nothing yet up to its first sample, and no
// further: a track left empty would start the others at 0, and an encoder drained without input stamps from 0, far
// from a source whose clock starts at an hour.
TEST_F(TwoChains, ReadEachStreamToItsFirstSampleWhenStoppedAtTheFirstStep) {
    for (const int32_t order : {kDemuxerSelective, kDemuxerSequential}) {
        SCOPED_TRACE(order);
        graph = Graph{};
        muxer = makeRef<NarrowMuxer>();
        SetUp();
        Read({{0, 3600}, {1, 3600.05}, {0, 3600.1}, {1, 3600.15}, {0, 3600.2}}, order);
        Scheduler scheduler(graph);
        ASSERT_EQ(scheduler.step(), Flow::Moved);
        scheduler.stopReaders();
        Flow flow = Flow::Moved;
        while (flow == Flow::Moved && !scheduler.finished()) flow = scheduler.step();
        EXPECT_TRUE(scheduler.finished());
        EXPECT_THAT(muxer->times, ElementsAre(ElementsAre(3600), ElementsAre(3600.05)));
    }
}

// An encoder that takes whatever it is given and gives one packet of its own when it is drained, as the AAC, MP3 and
// WMA encoders do even where they were given nothing.
class FlushingEncoder : public CodecBase {
public:
    FlushingEncoder() { setOpen(nullptr, Audio(StreamType::AAC)); }

    bool process(MediaSample* input, MediaSample* output) override {
        if (input && !isEmpty(input)) {
            input->reset();
            return report(CodecError::NoOutput);
        }
        if (std::exchange(drained_, true)) return report(CodecError::EndOfStream);
        output->setBuffer(createMediaBuffer(std::vector<uint8_t>(10)));
        return report(CodecError::None);
    }

    bool open(StreamInfo*, StreamInfo*, CodecParams*) override { return true; }
    bool close() override { return true; }
    int32_t outputBufferSize() override { return 0; }
    const char* name() const override { return "flushing"; }

private:
    bool drained_ = false;
};

// What an encoder gives at its end is a sample of the output only where something of the source went into it: an
// output of that alone has no sample of the source, and the job fails for want of one.
TEST_F(TwoChains, CountWhatAnEncoderGivesOfItsOwnOnlyWhereItWasGivenSomething) {
    for (const bool fed : {false, true}) {
        SCOPED_TRACE(fed);
        graph = Graph{};
        muxer = makeRef<NarrowMuxer>();
        SetUp();
        Chain& chain = graph.chains.front();
        chain.reader.info = Audio(StreamType::LPCM);
        ConfiguredCodec encoder{makeRef<FlushingEncoder>(), nullptr};
        chain.filters.push_back(
            makeFilter(FilterKind::AudioCodec, encoder, *chain.reader.info, *Audio(StreamType::AAC)));
        Read(fed ? std::deque<Frame>{{0, 0}, {1, 0}} : std::deque<Frame>{{1, 0}});
        EXPECT_EQ(Run(), CodecError::EndOfStream);
        EXPECT_EQ(chain.writer.samplesWritten, 1);
        EXPECT_EQ(chain.writer.hasWrittenMedia(), fed);
    }
}

// A layer III frame of 417 bytes (MPEG-1, 128 kbit/s at 44.1 kHz, joint stereo, no CRC) whose main data begin so many
// bytes before its side information ends (ISO/IEC 11172-3, 2.4.1.7).
std::vector<uint8_t> LayerThreeFrame(uint32_t mainDataBegin) {
    std::vector<uint8_t> frame(417);
    const uint8_t header[] = {0xFF, 0xFB, 0x90, 0x44};
    std::ranges::copy(header, frame.begin());
    frame[4] = static_cast<uint8_t>(mainDataBegin >> 1);
    frame[5] = static_cast<uint8_t>((mainDataBegin & 1) << 7);
    return frame;
}

// A packet of a Vorbis stream: header `index` (Vorbis I, 4.2.1), or an audio packet where `index` is negative.
std::vector<uint8_t> VorbisPacket(int index) {
    std::vector<uint8_t> packet = {0, 'v', 'o', 'r', 'b', 'i', 's', 0};
    if (index >= 0) packet[0] = static_cast<uint8_t>(2 * index + 1);
    return packet;
}

// Stopped at its first step, a job reads a stream of sound on past what gives no sample when it is decoded: Vorbis's
// headers and first audio packet (Vorbis I, 1.3.2), and layer III frames whose main data lie before the stream; its
// first sample that gives one is its last. Other sound ends at its first sample.
TEST_F(TwoChains, ReadSoundOnToItsFirstSampleThatDecodesWhenStoppedAtTheFirstStep) {
    const struct {
        const char* name;
        StreamType type;
        std::vector<std::vector<uint8_t>> samples;
        size_t kept;
    } cases[] = {
        {"Vorbis",
         StreamType::Vorbis,
         {VorbisPacket(0), VorbisPacket(1), VorbisPacket(2), VorbisPacket(-1), VorbisPacket(-1), VorbisPacket(-1)},
         5},
        {"Vorbis without its headers", StreamType::Vorbis, {VorbisPacket(-1), VorbisPacket(-1), VorbisPacket(-1)}, 2},
        // 381 bytes of main data a frame: the second frame's 300 bytes lie in the first, the first frame's before it.
        {"layer III",
         StreamType::MPEG_Audio,
         {LayerThreeFrame(300), LayerThreeFrame(400), LayerThreeFrame(300), LayerThreeFrame(0)},
         3},
        {"layer III that decodes at once", StreamType::MPEG_Audio, {LayerThreeFrame(0), LayerThreeFrame(0)}, 1},
        {"layer III after bytes that no header explains",
         StreamType::MPEG_Audio,
         {std::vector<uint8_t>(8), LayerThreeFrame(0), LayerThreeFrame(0)},
         2},
        {"AAC", StreamType::AAC, {std::vector<uint8_t>(8), std::vector<uint8_t>(8)}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        graph = Graph{};
        muxer = makeRef<NarrowMuxer>();
        SetUp();
        graph.chains.front().reader.info = Audio(c.type);
        graph.chains.front().writer.info = Audio(c.type);
        std::deque<Frame> frames;
        for (size_t i = 0; i < c.samples.size(); ++i) {
            frames.push_back({0, 0.02 * static_cast<double>(i), 0, c.samples[i]});
            frames.push_back({1, 0.02 * static_cast<double>(i) + 0.01});
        }
        // A demultiplexer that decides the order: a selective one here would hold the sound back behind the other
        // stream's frames once that has ended.
        Read(frames, kDemuxerSequential);
        Scheduler scheduler(graph);
        ASSERT_EQ(scheduler.step(), Flow::Moved);
        scheduler.stopReaders();
        Flow flow = Flow::Moved;
        while (flow == Flow::Moved && !scheduler.finished()) flow = scheduler.step();
        EXPECT_TRUE(scheduler.finished());
        EXPECT_EQ(muxer->times[0].size(), c.kept);
        EXPECT_THAT(muxer->times[1], ElementsAre(0.01));
    }
}

TEST(TimeAlignment, CutsSoundAtTheOffsetAndMovesEveryTime) {
    const auto sample = createMediaSample();
    sample->setBuffer(createMediaBuffer(std::vector<uint8_t>(192000)));
    sample->setStartTime(9.5);
    sample->setEndTime(10.5);
    trimToOffset(*sample, 10, *Audio(StreamType::LPCM, 48000, 2));
    EXPECT_EQ(sample->bytes().size(), 96000);
    EXPECT_EQ(sample->startTime(), 0);
    EXPECT_EQ(sample->endTime(), 0.5);

    sample->setEndTime(kNoTime);
    shiftSampleTimes(*sample, -2);
    EXPECT_EQ(sample->startTime(), 2);
    EXPECT_EQ(sample->endTime(), kNoTime);
}

// MPEG-1 layer II at 128 kbit/s and 48 kHz (ISO/IEC 11172-3, 2.4.2.3): frames of 384 bytes and 24 ms, each with its
// number in its last byte.
std::vector<uint8_t> Layer2Frames(int count) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> frame(384);
        frame[0] = 0xFF;
        frame[1] = 0xFD;
        frame[2] = 0x84;
        frame.back() = static_cast<uint8_t>(i);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

RefPtr<MediaSample> Piece(std::span<const uint8_t> bytes, double time) {
    auto sample = createMediaSample();
    sample->setBuffer(createMediaBuffer(bytes));
    sample->setStartTime(time);
    return sample;
}

struct CutFrame {
    size_t size;
    double start;
    uint8_t last;
    bool operator==(const CutFrame&) const = default;
};

std::vector<CutFrame> Described(const std::deque<RefPtr<MediaSample>>& frames) {
    std::vector<CutFrame> described;
    for (const auto& frame : frames) {
        described.push_back({frame->bytes().size(), std::round(frame->startTime() * 1e6) / 1e6, frame->bytes().back()});
    }
    return described;
}

// PES payloads of sound begin and end anywhere in a frame, and each is timed by the first frame that begins in it
// (ISO/IEC 13818-1, 2.4.3.7): the frames come out whole, timed from the first of their piece or the one before.
// Pictures in the order of decoding, by the times they are shown, of 0.04 s each. What is shown without a gap runs from
// the first: an anchor read before the B pictures shown before it waits for them, and they fill its gap; a gap that the
// next anchor finds open is the source's, and so is every gap of a stream that has come in order.
TEST(ShownPictures, FollowTheRunShownWithoutAGap) {
    struct Seen {
        double lastShown;
        bool gap;
        bool filled;  ///< Whether the picture filled a gap before it was noted.
        bool operator==(const Seen&) const = default;
    };
    const auto run = [](const std::vector<double>& times) {
        ShownPictures shown;
        std::vector<Seen> seen;
        for (const double time : times) {
            const bool filled = shown.fillsGap(time);
            shown.add(time, -1, 0.04);
            seen.push_back({std::round(shown.lastShown() * 100) / 100, shown.hasGap(), filled});
        }
        return seen;
    };
    EXPECT_EQ(run({0, 0.12, 0.04, 0.08, 0.24, 0.16, 0.20}), (std::vector<Seen>{{0, false, false},
                                                                               {0, true, false},
                                                                               {0.04, true, true},
                                                                               {0.12, false, true},
                                                                               {0.12, true, false},
                                                                               {0.16, true, true},
                                                                               {0.24, false, true}}));
    // A B group, then a picture missing before an anchor: the anchor after it closes the gap, and fills nothing.
    EXPECT_EQ(run({0, 0.12, 0.04, 0.08, 0.32, 0.24, 0.28, 0.44}), (std::vector<Seen>{{0, false, false},
                                                                                     {0, true, false},
                                                                                     {0.04, true, true},
                                                                                     {0.12, false, true},
                                                                                     {0.12, true, false},
                                                                                     {0.12, true, true},
                                                                                     {0.12, true, true},
                                                                                     {0.32, true, false}}));
    // In order, with pictures dropped from a variable rate: the first gap is the source's with the next picture, and
    // once the stream has kept to its order, at once.
    std::vector<double> dropped = {0, 0.04, 0.2, 0.24, 0.28, 0.32, 0.36, 0.40, 0.44, 1.2, 1.24};
    const std::vector<Seen> seen = run(dropped);
    EXPECT_EQ(seen[2], (Seen{0.04, true, false}));
    EXPECT_EQ(seen[3], (Seen{0.24, false, false}));
    EXPECT_EQ(seen[9], (Seen{1.2, false, false}));
    EXPECT_EQ(seen[10], (Seen{1.24, false, false}));
    // In order, at a nominal rate of less than half the pictures' own: however close they come, none is shown before
    // one read earlier, so that a gap is again the source's at once.
    ShownPictures close;
    for (int i = 0; i < 10; ++i) close.add(0.034 * i, -1, 0.088);
    close.add(1.3, -1, 0.088);
    EXPECT_EQ(close.lastShown(), 1.3);
    EXPECT_FALSE(close.hasGap());

    // The fields of pictures coded as two, a field apart, the B pictures' after the anchor's: each second field
    // completes the first, and the field after a second begins a picture.
    ShownPictures fields;
    std::vector<bool> completes;
    for (const double time : {0.08, 0.10, 0.0, 0.02, 0.04, 0.06, 0.16, 0.18, 0.20}) {
        completes.push_back(fields.completesField(time));
        fields.add(time, -1, 0.04);
    }
    EXPECT_EQ(completes, (std::vector<bool>{false, true, false, true, false, true, false, true, false}));
}

TEST(SoundFrames, CutPiecesIntoWholeTimedFrames) {
    const std::vector<uint8_t> bytes = Layer2Frames(3);
    const std::span<const uint8_t> all(bytes);
    SoundFrames cutter(StreamType::MPEG_Audio);
    std::deque<RefPtr<MediaSample>> frames;
    cutter.put(*Piece(all.first(500), 1.0), frames);
    EXPECT_THAT(Described(frames), ElementsAre(CutFrame{384, 1.0, 0}));
    cutter.put(*Piece(all.subspan(500, 400), 1.048), frames);
    EXPECT_THAT(Described(frames), ElementsAre(CutFrame{384, 1.0, 0}, CutFrame{384, 1.024, 1}));
    EXPECT_EQ(frames.back()->endTime(), 1.048);

    SoundFrames stopped = cutter;
    cutter.put(*Piece(all.subspan(900), kNoTime), frames);
    EXPECT_THAT(Described(frames),
                ElementsAre(CutFrame{384, 1.0, 0}, CutFrame{384, 1.024, 1}, CutFrame{384, 1.048, 2}));
    EXPECT_EQ(cutter.takeRest(), nullptr);

    // Stopped before the third frame was whole, the copy leaves it out; at the end of the input it is kept as it is.
    stopped.dropRest();
    EXPECT_EQ(stopped.takeRest(), nullptr);
    SoundFrames ended(StreamType::MPEG_Audio);
    frames.clear();
    ended.put(*Piece(all.first(500), 1.0), frames);
    const auto rest = ended.takeRest();
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(rest->bytes().size(), 116U);
    EXPECT_NEAR(rest->startTime(), 1.024, 1e-9);
}

// Reading that resumes inside a frame, and bytes that no header explains, pass on as they come, without a time.
TEST(SoundFrames, PassOnWhatNoHeaderExplains) {
    std::vector<uint8_t> bytes(100, 0x55);
    const std::vector<uint8_t> frames = Layer2Frames(2);
    bytes.insert(bytes.end(), frames.begin(), frames.end());
    SoundFrames cutter(StreamType::MPEG_Audio);
    std::deque<RefPtr<MediaSample>> cut;
    cutter.put(*Piece(bytes, 2.0), cut);
    EXPECT_THAT(Described(cut),
                ElementsAre(CutFrame{100, kNoTime, 0x55}, CutFrame{384, 2.0, 0}, CutFrame{384, 2.024, 1}));

    std::vector<uint8_t> free(50, 0x11);
    cut.clear();
    SoundFrames unknown(StreamType::AC3);
    unknown.put(*Piece(free, 3.0), cut);
    EXPECT_THAT(Described(cut), ElementsAre(CutFrame{50, 3.0, 0x11}));
}

// Bytes in which no frame begins, among the frames of a piece, stand for as many frames as the frame before them would
// fill: fill or damage in place of frames keeps the times of those after it, and a few bytes put in shift none. Among
// them a header of another layer, whose frame would run past the piece, begins no frame.
TEST(SoundFrames, TimeTheFramesAfterFillByTheFramesWhosePlaceItTook) {
    std::vector<uint8_t> layer1(384, 0xAA);
    // Layer I at 448 kbit/s and 48 kHz: a frame of 448 bytes.
    std::ranges::copy(std::array<uint8_t, 4>{0xFF, 0xFF, 0xE4, 0x00}, layer1.end() - 4);
    const struct {
        std::vector<uint8_t> fill;
        double time;
    } cases[] = {
        {std::vector<uint8_t>(384, 0xFF), 1.072},
        {std::vector<uint8_t>(100, 0xFF), 1.048},
        {std::vector<uint8_t>(768, 0x55), 1.096},
        {std::vector<uint8_t>(400, 0), 1.072},
        {layer1, 1.072},
    };
    for (const auto& c : cases) {
        // Two frames, the fill, and the last frame, which ends the piece.
        const std::vector<uint8_t> frames = Layer2Frames(3);
        std::vector<uint8_t> bytes(frames.begin(), frames.begin() + 768);
        bytes.insert(bytes.end(), c.fill.begin(), c.fill.end());
        bytes.insert(bytes.end(), frames.begin() + 768, frames.end());
        SoundFrames cutter(StreamType::MPEG_Audio);
        std::deque<RefPtr<MediaSample>> cut;
        cutter.put(*Piece(bytes, 1.0), cut);
        const std::vector<CutFrame> described = Described(cut);
        ASSERT_GE(described.size(), 4U) << c.fill.size();
        EXPECT_EQ(described[0], (CutFrame{384, 1.0, 0}));
        EXPECT_EQ(described[1], (CutFrame{384, 1.024, 1}));
        EXPECT_EQ(described.back(), (CutFrame{384, c.time, 2})) << c.fill.size() << " " << described.back().start;
        size_t total = 0;
        for (const CutFrame& frame : described) total += frame.size;
        EXPECT_EQ(total, bytes.size());
    }
}

// After a piece that ends in fill, the next piece begins with the frame of the stream that opens it, though fill
// follows that frame too.
TEST(SoundFrames, BeginAPieceAfterFillWithItsFrame) {
    const std::vector<uint8_t> frames = Layer2Frames(4);
    std::vector<uint8_t> first(frames.begin(), frames.begin() + 768);
    first.resize(first.size() + 200, 0xFF);
    std::vector<uint8_t> second(frames.begin() + 768, frames.begin() + 1152);
    second.resize(second.size() + 100, 0xFF);
    second.insert(second.end(), frames.begin() + 1152, frames.end());
    SoundFrames cutter(StreamType::MPEG_Audio);
    std::deque<RefPtr<MediaSample>> cut;
    cutter.put(*Piece(first, 1.0), cut);
    cut.clear();
    cutter.put(*Piece(second, 1.072), cut);
    EXPECT_THAT(Described(cut),
                ElementsAre(CutFrame{384, 1.072, 2}, CutFrame{100, kNoTime, 0xFF}, CutFrame{384, 1.096, 3}));
}

TEST(Descriptions, MpegAudioOfAnotherLayerIsNoCopy) {
    const auto source = Audio(StreamType::MPEG_Audio);
    const auto target = source->clone();
    source->setStreamSubType(StreamSubType::MPEG_Audio_Layer2);
    EXPECT_TRUE(streamInfosEqual(*source, *target));
    target->setStreamSubType(StreamSubType::MPEG_Audio_Layer3);
    EXPECT_FALSE(streamInfosEqual(*source, *target));
}

}  // namespace
}  // namespace dazud::kestrune
