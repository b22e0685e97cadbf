// Descriptions and samples for driving the audio components directly.
#pragma once

#include <gtest/gtest.h>

#include "codecs/codec.h"
#include "support/files.h"

namespace dazud::codecs {

// Left as they are, the defaults describe 16-bit mono PCM at 8000 Hz, which is 16000 bytes per
// second.
struct AudioDescription {
    StreamType type = StreamType::LPCM;
    StreamSubType subType = StreamSubType::Unknown;
    int32_t rate = 8000;
    int32_t channels = 1;
    int32_t layout = 0;
    int32_t bits = 16;
    int32_t flags = 0;
    int32_t bitrate = 0;
};

// Every field is written, so zeros in the description are passed on as well.
inline RefPtr<AudioStreamInfo> Describe(const AudioDescription& description) {
    auto info = createAudioStreamInfo();
    info->setStreamType(description.type);
    info->setStreamSubType(description.subType);
    info->setSampleRate(description.rate);
    info->setChannels(description.channels);
    info->setChannelLayout(description.layout);
    info->setBitsPerSample(description.bits);
    info->setPcmFlags(description.flags);
    info->setBitrate(description.bitrate);
    return info;
}

inline RefPtr<MediaSample> SampleOf(test::ByteSpan bytes, double startTime = kNoTime) {
    auto sample = createMediaSample();
    sample->setBuffer(createMediaBuffer(bytes));
    sample->setStartTime(startTime);
    return sample;
}

/// The code of what `component` last did.
inline CodecError ErrorOf(const auto& component) {
    // Only the code is looked at, not the facility, and it has to be read before the component is
    // used again.
    return CodecError{component->error()->code()};
}

// Also checks that the returned value and the component's error object agree on whether the open
// succeeded.
inline CodecError Open(const RefPtr<Codec>& codec, const AudioDescription& input, const AudioDescription& output) {
    const bool opened = codec->open(Describe(input).get(), Describe(output).get(), nullptr);
    EXPECT_EQ(opened, !codec->error()->failed());
    return ErrorOf(codec);
}

struct CodecOutput {
    test::Bytes bytes;
    std::vector<std::pair<size_t, double>> starts;  ///< where each sample begins in `bytes`, and when
};

/// Feeds `input` in pieces of `pieceBytes`, timed from 1 s on, and drains.
inline CodecOutput RunCodec(Codec& codec, test::ByteSpan input, size_t pieceBytes, double bytesPerSecond = 1) {
    CodecOutput result;
    const auto output = createMediaSample();
    output->setBuffer(createMediaBuffer(codec.outputBufferSize()));
    // One call of the codec into the shared output sample, which is emptied first. False means
    // that nothing came out, which is not a failure; a failure throws. With a null sample it
    // drains, and the last loop repeats that until the output stays empty.
    const auto step = [&](MediaSample* sample) {
        output->reset();
        if (!codec.process(sample, output.get())) throw std::runtime_error("process failed");
        if (isEmpty(output.get())) return false;
        result.starts.emplace_back(result.bytes.size(), output->startTime());
        result.bytes.insert(result.bytes.end(), output->bytes().begin(), output->bytes().end());
        return true;
    };
    // `pieceBytes` must be above 0, or the loop never advances. 5000 bytes in pieces of 2000 give
    // 2000, 2000 and 1000. The codec may take a piece in several calls, so each is offered until
    // it is empty, whether or not output appears.
    for (size_t at = 0; at < input.size(); at += pieceBytes) {
        const auto piece = SampleOf(input.subspan(at, std::min(pieceBytes, input.size() - at)),
                                    1 + static_cast<double>(at) / bytesPerSecond);
        while (!isEmpty(piece.get())) step(piece.get());
    }
    while (step(nullptr)) continue;
    return result;
}

/// Every sample starts when the one before it ends, the first at 1 s.
inline void ExpectContinuousTimes(const CodecOutput& output, double bytesPerSecond) {
    // With a single sample there would be no continuity to check.
    EXPECT_GT(output.starts.size(), 1U);
    // The rate is that of the output: at 16000 bytes per second, a sample at offset 320 must start
    // at 1.02 s.
    for (const auto& [offset, time] : output.starts) {
        ASSERT_NEAR(time, 1 + static_cast<double>(offset) / bytesPerSecond, 1e-9) << "at byte " << offset;
    }
}

}  // namespace dazud::codecs
