/*
 * Opens the G.711 and G.726 speech codecs through the general codec interface and checks how they
 * settle their formats and end their streams. The tests cover the choice of a bit rate, the
 * formats and buffers that are refused, and the exact number of bytes after a drain. The last test
 * runs each codec twice without reopening it, so a drain must also return it to its starting
 * state.
 */
#include "audio/speech/qvx_codec.h"

#include "audio/components.h"

namespace dazud::codecs {
namespace {

AudioDescription G726(int32_t bitrate, StreamSubType packing = StreamSubType::G726_MSB_First) {
    return {.type = StreamType::G726_ADPCM, .subType = packing, .bitrate = bitrate};
}

TEST(SpeechComponents, ChooseTheClosestBitRate) {
    // 0 means no wish and gives 32000. 28000 is midway between 24000 and 32000 and goes up, while
    // rates beyond either end take the nearest one.
    for (const auto& [asked, chosen] :
         {std::pair(0, 32000), {28000, 32000}, {27999, 24000}, {1, 16000}, {128000, 40000}}) {
        const RefPtr<Codec> encoder = createG726Encoder();
        ASSERT_EQ(Open(encoder, {}, G726(asked)), CodecError::None);
        const auto& output = dynamic_cast<AudioStreamInfo&>(*encoder->outputStreamInfo());
        EXPECT_EQ(output.bitrate(), chosen);
        // At 8000 samples a second, 32000 is 4 bits a sample, and 10 ms are 80 samples or 40
        // bytes.
        EXPECT_EQ(output.bitsPerSample(), chosen / 8000);
        EXPECT_EQ(output.bytesPerFrame(), chosen / 800);
    }
}

TEST(SpeechComponents, RefuseWhatTheyCannotCode) {
    const AudioDescription alaw{.type = StreamType::ALAW_PCM, .bits = 8};
    EXPECT_EQ(Open(createAlawPcmEncoder(), {.rate = 44100}, alaw), CodecError::Unsupported);
    EXPECT_EQ(Open(createAlawPcmDecoder(), {.type = StreamType::ALAW_PCM, .channels = 2}, {}), CodecError::Unsupported);
    EXPECT_EQ(Open(createG726Decoder(), G726(32000, StreamSubType::Unknown), {}), CodecError::Unsupported);

    const RefPtr<Codec> encoder = createAlawPcmEncoder();
    ASSERT_EQ(Open(encoder, {}, alaw), CodecError::None);
    // A second open of an open encoder is an error of its own, even with the same formats.
    EXPECT_EQ(Open(encoder, {}, alaw), CodecError::Failed);
    // 79 bytes are one short of 10 ms of A-law. The room is checked even though there is no input.
    EXPECT_FALSE(encoder->process(nullptr, SampleOf(test::Bytes(79)).get()));
    EXPECT_EQ(ErrorOf(encoder), CodecError::NotEnoughBuffer);
}

TEST(SpeechComponents, DrainAllThatRemainsAndKeepTime) {
    const AudioDescription mulaw{.type = StreamType::MULAW_PCM, .bitrate = 64000};
    const AudioDescription pcm{.bitrate = 128000};
    // The mu-law decoder delivers 30 samples more than it is given, a tail that comes with the
    // drain. The G.726 encoder fills 1003 samples up to 1008, a multiple of 8, so that the codes
    // end on a byte: 1008 * 3 / 8 = 378. The decoder drops bits that make no whole code: 252 * 8 /
    // 5 = 403.2 gives 403 samples.
    const struct {
        RefPtr<Codec> codec;
        AudioDescription from;
        AudioDescription to;
        size_t inputBytes;
        size_t outputBytes;
    } cases[] = {
        {createMulawPcmEncoder(), pcm, mulaw, 2 * 1003, 1003},
        {createMulawPcmDecoder(), mulaw, pcm, 800, 2 * 830},
        {createMulawPcmDecoder(), mulaw, pcm, 879, 2 * 909},
        {createG726Encoder(), pcm, G726(24000), 2 * 1003, 1008 * 3 / 8},
        {createG726Decoder(), G726(16000), pcm, 249, 2 * 996},
        {createG726Decoder(), G726(40000), pcm, 252, 2 * 403},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(&row - cases);
        ASSERT_EQ(Open(row.codec, row.from, row.to), CodecError::None);
        const test::Bytes input(row.inputBytes, 0x1B);
        const CodecOutput whole = RunCodec(*row.codec, input, input.size(), row.from.bitrate / 8.0);
        EXPECT_EQ(whole.bytes.size(), row.outputBytes);
        ExpectContinuousTimes(whole, row.to.bitrate / 8.0);

        // Pieces of 33 bytes split the 16-bit samples and the groups of codes, and must not change
        // the result.
        const CodecOutput again = RunCodec(*row.codec, input, 33, row.from.bitrate / 8.0);
        EXPECT_EQ(again.bytes, whole.bytes);
        ExpectContinuousTimes(again, row.to.bitrate / 8.0);
    }
}

}  // namespace
}  // namespace dazud::codecs
