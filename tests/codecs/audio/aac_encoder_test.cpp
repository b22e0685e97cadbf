/*
 * Opens the AAC encoder on 32 kHz LPCM with a requested stream subtype and bitrate, and checks
 * that the stream info it then reports gives the values in effect, which may differ from those
 * asked for.
 */
#include "codecs/audio/aac_encoder.h"

#include <gtest/gtest.h>

namespace dazud::codecs {
namespace {

TEST(AacEncoderComponent, DescribesItsOutputAsWhatItIs) {
    using enum StreamSubType;
    // A request of 0 gets a default, 128000 for stereo, and 999999 is lowered to 115200 for one
    // channel or 921600 for six. AAC_MP4 becomes AAC_ADTS; the other two subtypes stay.
    const struct {
        int channels;
        StreamSubType asked;
        int askedBitrate;
        StreamSubType subType;
        int bitrate;
    } cases[] = {
        {2, AAC_MP4, 0, AAC_ADTS, 128000},
        {1, AAC_ADIF, 999999, AAC_ADIF, 115200},
        {6, AAC_Raw, 999999, AAC_Raw, 921600},
    };
    for (const auto& [channels, asked, askedBitrate, subType, bitrate] : cases) {
        const auto input = createAudioStreamInfo();
        input->setStreamType(StreamType::LPCM);
        input->setChannels(channels);
        input->setSampleRate(32000);
        const auto output = createAudioStreamInfo();
        output->setStreamType(StreamType::AAC);
        output->setStreamSubType(asked);
        output->setBitrate(askedBitrate);

        const auto encoder = createAacEncoder();
        ASSERT_TRUE(encoder->open(input.get(), output.get(), nullptr));
        EXPECT_EQ(encoder->outputStreamInfo()->streamSubType(), subType);
        EXPECT_EQ(encoder->outputStreamInfo()->bitrate(), bitrate);
    }
}

}  // namespace
}  // namespace dazud::codecs
