/*
 * Drives the PCM converter through the codec interface: open with two descriptions, feed samples,
 * drain with a null input, reopen or flush. The tests cover which formats open and how a refusal
 * is described, the mix when layouts and channel counts disagree, input cut at odd byte positions,
 * and the block and buffer sizes. Much of the checking is about time stamps, which must follow the
 * input through mixing and resampling. One converter often serves several runs, so what an earlier
 * run leaves behind would show in a later one.
 */
#include "audio/convert/pcm_converter.h"

#include <algorithm>
#include <random>

#include <gmock/gmock.h>

#include "audio/components.h"
#include "foundation/text.h"
#include "support/compare.h"

namespace dazud::codecs {
namespace {

// The fixed seed gives the same bytes at each call, and a shorter request is the beginning of a
// longer one.
test::Bytes RandomBytes(size_t count) {
    test::Bytes bytes(count);
    std::ranges::generate(bytes, std::mt19937(3));
    return bytes;
}

// Fields that a row leaves out keep the defaults of AudioDescription, so each row shows just what
// decides its result. A rate of 0 is an invalid parameter, while 1 to 192000 consists of valid
// rates whose ratio is unsupported.
TEST(PcmConverter, OpensOnlyWhatItCanConvert) {
    const struct {
        AudioDescription input;
        AudioDescription output;
        CodecError expected;
    } cases[] = {
        {{.bits = 12}, {.bits = 20}, CodecError::None},
        {{.bits = 64, .flags = kPcmFloat}, {}, CodecError::Unsupported},
        {{}, {.bits = 32, .flags = kPcmUnsigned}, CodecError::Unsupported},
        {{.bits = 40}, {}, CodecError::Unsupported},
        {{.channels = 0}, {}, CodecError::Unsupported},
        {{.type = StreamType::ALAW_PCM}, {}, CodecError::Unsupported},
        {{.rate = 0}, {}, CodecError::InvalidParameter},
        {{.rate = 1}, {.rate = 192000}, CodecError::Unsupported},
        {{.channels = 5}, {.channels = 5, .layout = 0x37}, CodecError::None},
        // A count alone has the usual speakers of that count, 5.0 and 6.1 too; nine have none.
        {{.channels = 5}, {.channels = 2}, CodecError::None},
        {{.channels = 2}, {.channels = 7}, CodecError::None},
        {{.channels = 9}, {.channels = 2}, CodecError::InvalidParameter},
        {{.channels = 10, .layout = 0x3FF}, {.channels = 2}, CodecError::InvalidParameter},
    };
    // The rows share one converter, so a refused row also proves that the converter opened by an
    // earlier row does not stay open.
    const RefPtr<Codec> converter = createPcmConverter();
    for (const auto& row : cases) {
        EXPECT_EQ(Open(converter, row.input, row.output), row.expected) << "row " << &row - cases;
        EXPECT_EQ(converter->isOpen(), row.expected == CodecError::None);
    }
    // This relies on the last row being a refused one, which leaves the converter closed. A row
    // that opens must not be put at the end of the table.
    EXPECT_FALSE(converter->process(nullptr, nullptr));
    EXPECT_EQ(ErrorOf(converter), CodecError::InvalidOperation);

    // A format that is refused is described.
    EXPECT_EQ(Open(converter, {.bits = 40}, {}), CodecError::Unsupported);
    // 40 bits in the default single channel make the 5 bytes a frame of the message, above the
    // limit of 4 bytes a sample.
    EXPECT_EQ(toUtf8(converter->error()->hint()),
              "The input is PCM of 1 channel(s) and 5 byte(s) a frame, which is converted only with 1 to 4 bytes a "
              "sample (4 for floating point, 1 to 3 unsigned).");
    EXPECT_EQ(Open(converter, {.type = StreamType::ALAW_PCM}, {}), CodecError::Unsupported);
    EXPECT_EQ(toUtf8(converter->error()->hint()), "The input is not PCM.");
}

TEST(PcmConverter, MixesByTheChannelCountsWhenTheLayoutsContradictThem) {
    const RefPtr<Codec> converter = createPcmConverter();
    // Layout 63 names six speakers, against counts of 2 and 1. The counts win, so this is a plain
    // stereo to mono mix: (1000 + 3000) / 2 = 2000 and (-500 + 100) / 2 = -200.
    ASSERT_EQ(Open(converter, {.channels = 2, .layout = 63}, {.channels = 1, .layout = 63}), CodecError::None);
    const std::vector<int16_t> stereo = {1000, 3000, -500, 100};
    EXPECT_EQ(test::AsSamples<int16_t>(RunCodec(*converter, test::AsBytes(stereo), 8).bytes),
              (std::vector<int16_t>{2000, -200}));
}

TEST(PcmConverter, PutsSplitFramesTogetherAndKeepsTime) {
    const RefPtr<Codec> converter = createPcmConverter();
    // 18 bytes are one frame of six 24-bit channels or three frames of two, so the input is 9000
    // or 27000 whole frames.
    const test::Bytes input = RandomBytes(18 * 9000);
    for (const auto& [inputChannels, outputChannels] : {std::pair(6, 2), {2, 6}}) {
        for (const int outputRate : {48000, 44100}) {
            const AudioDescription from{.rate = 48000, .channels = inputChannels, .bits = 24};
            const AudioDescription to{.rate = outputRate, .channels = outputChannels};
            const double inputBytesPerSecond = 3.0 * inputChannels * 48000;
            ASSERT_EQ(Open(converter, from, to), CodecError::None);
            const CodecOutput whole = RunCodec(*converter, input, input.size(), inputBytesPerSecond);
            // Neither size is a multiple of the 18 or 6 bytes of a frame: 1001 = 55 * 18 + 11. The
            // converter has to keep the incomplete frame until the next piece arrives.
            for (const size_t piece : {5, 1001}) {
                // Opening again drops the state of the previous run, so that the outputs can be
                // compared byte for byte.
                ASSERT_EQ(Open(converter, from, to), CodecError::None);
                const CodecOutput pieces = RunCodec(*converter, input, piece, inputBytesPerSecond);
                EXPECT_TRUE(test::SameBytes(pieces.bytes, whole.bytes));
                ExpectContinuousTimes(pieces, 2.0 * outputChannels * outputRate);
            }
        }
    }
}

// Each input's time goes to the frames made from it, through the resampler too: a gap, an overlap and a stamp that is
// off the line once all reach the encoder, which judges them. No output sample spans the start of an input whose time
// departs from the line; an input that is within a millisecond of it continues the line.
TEST(PcmConverter, CarriesEachInputsTimeToItsFrames) {
    constexpr double kInputRate = 48000;
    constexpr size_t kFrames = 4800;  // 0.1 s an input
    // Each input lasts 0.1 s. 1.1 continues 1.0; 1.3 comes after a gap; 1.35 and 1.6004 overlap
    // the input before them; 1.55 follows another gap. 1.7 is 0.4 ms short of 1.7004, where the
    // line from 1.6004 arrives, so it continues that line and its frames are timed from 1.7004.
    const std::vector<double> starts = {1.0, 1.1, 1.3, 1.35, 1.55, 1.6 + 0.0004, 1.7};
    for (const int outputRate : {48000, 44100}) {
        SCOPED_TRACE(outputRate);
        const RefPtr<Codec> converter = createPcmConverter();
        ASSERT_EQ(Open(converter, {.rate = 48000, .channels = 2}, {.rate = outputRate, .channels = 1}),
                  CodecError::None);
        const auto output = createMediaSample();
        output->setBuffer(createMediaBuffer(converter->outputBufferSize()));
        struct Delivered {
            uint64_t firstFrame;
            uint64_t frames;
            double time;
        };
        std::vector<Delivered> delivered;
        uint64_t framesOut = 0;
        // Makes one call and notes what it delivered, with its position in the whole output. A
        // mono frame of 16 bits is 2 bytes. The result tells whether frames came out, which ends
        // the drain below.
        const auto step = [&](MediaSample* input) {
            output->reset();
            EXPECT_TRUE(converter->process(input, output.get()));
            const uint64_t frames = output->bytes().size() / 2;
            if (frames > 0) delivered.push_back({framesOut, frames, output->startTime()});
            framesOut += frames;
            return frames > 0;
        };
        for (const double start : starts) {
            // A stereo frame of 16 bits is 4 bytes. The converter takes what it consumes off the
            // front of the sample, so the loop repeats until the sample is empty.
            const auto input = SampleOf(test::Bytes(4 * kFrames), start);
            while (!isEmpty(input.get())) step(input.get());
        }
        while (step(nullptr)) continue;

        // The line that input `k` starts, where the one before it does not reach within a millisecond.
        const auto lineStart = [&](size_t input) {
            while (input > 0 && std::abs(starts[input] - starts[input - 1] - 0.1) <= 0.001) --input;
            return input;
        };
        // Input frames per output frame, 1.0884 at 44100. Positions are compared in input frames,
        // where input k starts at k * kFrames whatever its time stamp says.
        const double ratio = kInputRate / outputRate;
        for (const Delivered& sample : delivered) {
            const double first = static_cast<double>(sample.firstFrame) * ratio;
            const double last = static_cast<double>(sample.firstFrame + sample.frames - 1) * ratio;
            // The limit keeps an output frame at the very end, whose position may round past the
            // last input, within the table.
            const size_t input = std::min(static_cast<size_t>(first / kFrames), starts.size() - 1);
            const size_t line = lineStart(input);
            // At 48000, output frame 9600 lies at the start of input 2, which starts a line of its
            // own, so 1.3 is expected and not 1.2.
            const double expected = starts[line] + (first - static_cast<double>(line * kFrames)) / kInputRate;
            EXPECT_NEAR(sample.time, expected, 1e-6) << "at output frame " << sample.firstFrame;
            const size_t lastInput = std::min(static_cast<size_t>(last / kFrames), starts.size() - 1);
            // The first and last frame of an output sample must belong to the same line, as the
            // sample carries a single time for both.
            EXPECT_EQ(lineStart(lastInput), line) << "at output frame " << sample.firstFrame;
        }
    }
}

TEST(PcmConverter, WorksInBlocksAndNeedsRoomForThem) {
    const auto converter = makeRef<PcmConverter>();
    ASSERT_EQ(Open(converter, {.rate = 48000, .channels = 2}, {.rate = 44100, .channels = 2}), CodecError::None);
    // The sizes are in bytes: 4257 frames of 4 bytes are the most that one call takes.
    EXPECT_EQ(converter->inputBufferSize(), 4 * 4257);
    EXPECT_EQ(converter->outputBufferSize(), 31296);

    const auto input = SampleOf(RandomBytes(4 * 5000), 2.0);
    const auto output = createMediaSample();
    output->setBuffer(createMediaBuffer(31295));
    // One byte too few is refused before anything is consumed, so the caller can try again with
    // the same input.
    EXPECT_FALSE(converter->process(input.get(), output.get()));
    EXPECT_EQ(ErrorOf(converter), CodecError::InvalidParameter);
    EXPECT_EQ(input->bytes().size(), 4U * 5000);

    output->setBuffer(createMediaBuffer(31296));
    ASSERT_TRUE(converter->process(input.get(), output.get()));
    EXPECT_EQ(input->bytes().size(), 4U * (5000 - 4257));
    // One block is taken and 743 frames remain. Their start time moves on by the length of the
    // block, 0.0887 s.
    EXPECT_DOUBLE_EQ(input->startTime(), 2 + 4257 / 48000.0);

    ASSERT_TRUE(converter->flush());
    // 480 frames at 48000 are 10 ms, which is 441 frames at 44100. The input is silent, so a
    // remainder of the random block that survived the flush would show as bytes other than zero.
    const CodecOutput afterFlush = RunCodec(*converter, test::Bytes(4 * 480), 4 * 480);
    EXPECT_EQ(afterFlush.bytes, test::Bytes(4 * 441));
    // The time line starts again at the next input's own time.
    EXPECT_EQ(afterFlush.starts.at(0).second, 1.0);
}

}  // namespace
}  // namespace dazud::codecs
