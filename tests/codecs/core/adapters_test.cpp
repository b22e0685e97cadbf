// The adapters to the codec core, over cores that do next to nothing.
#include <gmock/gmock.h>

#include "codecs/core/qre_audio_codec.h"
#include "codecs/core/qre_video_decoder.h"
#include "codecs/core/qre_video_encoder.h"
#include "codecs/h264_encoder_input.h"
#include "codecs/params/video_params.h"

namespace dazud::codecs {
namespace {

using qre::Status;
using testing::Each;
using testing::ElementsAre;
using Bytes = std::vector<uint8_t>;

// Audio tests pass a time to see it carried through; the picture tests leave it at kNoTime.
RefPtr<MediaSample> SampleOf(const Bytes& bytes, double time = kNoTime) {
    auto sample = createMediaSample();
    sample->setBuffer(createMediaBuffer(bytes));
    sample->setStartTime(time);
    return sample;
}

// The buffer starts empty, so size fixes how much an adapter can append before it runs out of
// room.
RefPtr<MediaSample> RoomFor(int32_t size) {
    auto sample = createMediaSample();
    sample->setBuffer(createMediaBuffer(size));
    return sample;
}

Bytes BytesOf(const MediaSample& sample) {
    return {sample.bytes().begin(), sample.bytes().end()};
}

// Copies frames of four bytes, a second each, after swallowing the first. It has no description until then.
class DelayingAudioCore : public qre::AudioCodec {
public:
    // Each frame that comes out was read one frame earlier: 5, 6, 7, 8 going in brings 1, 2, 3, 4
    // out. The input must not be null, so the end of a stream has to reach this core as further
    // frames, which is what flushFrameCount() provides for.
    Status GetFrame(qre::MediaData* in, qre::MediaData* out) override {
        if (in->GetDataSize() < 4) return Status::NotEnoughData;
        // The exchange stores the new frame and takes out the held one in one step. The first time
        // it takes out an empty vector, so the call reports NotEnoughData although four bytes are
        // consumed.
        const Bytes frame = std::exchange(held_, Bytes(in->Data().begin(), in->Data().begin() + 4));
        in->Consume(4);
        if (frame.empty()) return Status::NotEnoughData;
        // An input's own time wins, and it belongs to the frame just read, not to the older one
        // being written. Without one, the count of frames serves as seconds: 0, 1, 2.
        out->SetTime(in->GetStartTime() >= 0 ? in->GetStartTime() : frames_);
        ++frames_;
        // A full output shows up here, since the status of Append goes straight back to the
        // adapter.
        return out->Append(frame);
    }

    // The fields are filled in on each call, and only the status says whether they count yet. The
    // params must really be AudioCodecParams, because a failed cast to a reference throws.
    Status GetInfo(qre::BaseCodecParams* params) override {
        params->suggestedInputSize = params->suggestedOutputSize = 4;
        dynamic_cast<qre::AudioCodecParams&>(*params).outputInfo = {.sampleFrequency = 8000,
                                                                    .streamType = qre::AudioStreamType::Aac};
        return frames_ == 0 ? Status::NoInfoYet : Status::Ok;
    }

    Status Reset() override { return Status::Ok; }

private:
    Bytes held_;
    int frames_ = 0;
};

class AudioAdapter : public QreAudioCodec {
public:
    // To its callers the adapter stays LPCM to AAC; coreInput changes only what the core is told
    // it receives.
    explicit AudioAdapter(qre::AudioStreamType coreInput)
        : QreAudioCodec(StreamType::LPCM, StreamType::AAC), coreInput_(coreInput) {}

    bool Open(int32_t channels = 1) {
        const auto input = createAudioStreamInfo();
        const auto output = createAudioStreamInfo();
        input->setStreamType(StreamType::LPCM);
        input->setChannels(channels);
        output->setStreamType(StreamType::AAC);
        return open(input.get(), output.get(), nullptr);
    }

    const char* name() const override { return "test"; }

private:
    std::unique_ptr<qre::AudioCodec> createCore() const override { return std::make_unique<DelayingAudioCore>(); }
    // One extra frame pushes out the frame that the core still holds, and the second pushes out
    // the first extra one.
    int32_t flushFrameCount() const override { return 2; }

    std::unique_ptr<qre::AudioCodecParams> configureParams(const AudioStreamInfo& input, const AudioStreamInfo& output,
                                                           CodecParams*) override {
        auto params = std::make_unique<qre::AudioCodecParams>();
        if (!describeEncoderStreams(input, output, *params)) return nullptr;
        // Set after describeEncoderStreams(), so that the test's choice stands whatever that call
        // filled in.
        params->inputInfo.streamType = coreInput_;
        return params;
    }

    qre::AudioStreamType coreInput_;
};

TEST(AudioAdapter, PadsTheLastFrameAndPushesOutTheDelay) {
    AudioAdapter codec(qre::AudioStreamType::Lpcm);
    // A refused open must leave the adapter usable, since the same object is opened again with one
    // channel.
    EXPECT_FALSE(codec.Open(/*channels=*/0));
    EXPECT_TRUE(codec.error()->is(CodecError::InvalidParameter));
    ASSERT_TRUE(codec.Open());

    const auto output = RoomFor(12);
    // Three bytes are less than a frame, so the call succeeds, writes nothing and keeps them for
    // later.
    EXPECT_TRUE(codec.process(SampleOf({1, 2, 3}, 10.0).get(), output.get()));
    EXPECT_TRUE(isEmpty(output.get()));
    // Null ends the stream. The kept bytes are padded to 1, 2, 3, 0, which the core holds back,
    // and a frame of zeros then pushes them out under the time of the first input.
    EXPECT_TRUE(codec.process(nullptr, output.get()));
    EXPECT_EQ(output->startTime(), 10.0);
    EXPECT_TRUE(codec.process(nullptr, output.get()));
    EXPECT_EQ(output->startTime(), 11.0);
    // Both flush frames are spent. Eight of the twelve bytes are used, so the refusal is not for
    // lack of room.
    EXPECT_FALSE(codec.process(nullptr, output.get()));
    EXPECT_TRUE(codec.error()->is(CodecError::NoOutput));
    EXPECT_THAT(BytesOf(*output), ElementsAre(1, 2, 3, 0, 0, 0, 0, 0));
    // Open() sets no sample rate, so 8000 can only come from the core's own description.
    EXPECT_EQ(asAudio(codec.outputStreamInfo())->sampleRate(), 8000);
}

TEST(AudioAdapter, AsksForInputBeforeTheFirstFrameAndKeepsTheCoresOwnTimes) {
    AudioAdapter codec(qre::AudioStreamType::AacMp4);
    ASSERT_TRUE(codec.Open());
    const auto output = RoomFor(4);
    // The core takes this whole frame and gives nothing back, which is a refusal with NoOutput,
    // unlike the partial frame in the test above.
    EXPECT_FALSE(codec.process(SampleOf({1, 2, 3, 4}, 10.0).get(), output.get()));
    EXPECT_TRUE(codec.error()->is(CodecError::NoOutput));
    // The frame 1, 2, 3, 4 comes out now with 11.0, the time the core took from the input that
    // pushed it out, and not with its own 10.0.
    EXPECT_TRUE(codec.process(SampleOf({5, 6, 7, 8}, 11.0).get(), output.get()));
    EXPECT_EQ(output->startTime(), 11.0);
    // The output still holds the four bytes of the previous call, so the next frame finds no room.
    EXPECT_FALSE(codec.process(SampleOf({9, 9, 9, 9}, 12.0).get(), output.get()));
    EXPECT_TRUE(codec.error()->is(CodecError::NotEnoughBuffer));
}

// Makes a square picture of all-ones samples from four bytes: size, colour format, bit depth, and whether it is
// damaged.
class PaintingCore : public qre::BaseCodec {
public:
    // Uses up all of its setup data, which lets the test see whether the caller's own buffer
    // shrinks with it.
    Status Init(qre::BaseCodecParams* params) override {
        params->initialData->Consume(params->initialData->GetDataSize());
        return Status::Ok;
    }

    // Needs an input of at least four bytes. The picture is set up anew on each call, so size,
    // format and depth may change between any two inputs.
    Status GetFrame(qre::MediaData* in, qre::MediaData* out) override {
        const auto order = in->Data();
        in->Consume(4);
        EXPECT_EQ(picture_.Init(order[0], order[0], qre::ColorFormat{order[1]}, order[2]), Status::Ok);
        EXPECT_EQ(picture_.AllocImage(), Status::Ok);
        std::ranges::fill(picture_.Data(), 0xFF);
        dynamic_cast<qre::VideoData&>(*out) = picture_;
        // A damaged picture is still written in full; only the status tells it from a good one.
        return order[3] ? Status::Warning : Status::Ok;
    }

    Status GetInfo(qre::BaseCodecParams*) override { return Status::Ok; }
    Status Reset() override { return Status::Ok; }

private:
    qre::VideoData picture_;
};

class DecoderAdapter : public QreVideoDecoder {
    const char* name() const override { return "test"; }
    std::unique_ptr<qre::BaseCodec> createCore() const override { return std::make_unique<PaintingCore>(); }
};

TEST(VideoDecoderAdapter, FollowsTheCoresPicturesWithPooledBuffers) {
    constexpr auto kYuv420 = static_cast<uint8_t>(qre::ColorFormat::YUV420);
    // The core knows this format, but it maps to ColorFormat::Unknown on the adapter's side.
    constexpr auto kUnknownOutside = static_cast<uint8_t>(qre::ColorFormat::YUV420_RANGEMAP);
    const auto params = makeRef<VideoDecoderParams>();
    params->decoderConfig = createMediaBuffer(Bytes(3));
    params->concealDefects = false;
    DecoderAdapter decoder;
    ASSERT_TRUE(decoder.open(createVideoStreamInfo().get(), nullptr, params.get()));
    // The core consumed its setup data during open, yet the caller's three bytes must remain, or
    // the same params could not serve a second open.
    EXPECT_EQ(params->decoderConfig->dataSize(), 3);

    const auto output = createMediaSample();
    const auto decode = [&](const Bytes& order) { return decoder.process(SampleOf(order).get(), output.get()); };
    ASSERT_TRUE(decode({16, kYuv420, 8, 0}));
    // This reference keeps the first buffer in use, so the next picture has to go into another
    // one.
    const RefPtr<MediaBuffer> kept = output->buffer();
    ASSERT_TRUE(decode({16, kYuv420, 8, 0}));
    EXPECT_NE(output->buffer(), kept.get());
    // A plain pointer on purpose: a counted reference would keep this buffer in use as well, and
    // the third picture could not go into it again.
    const MediaBuffer* second = output->buffer();
    ASSERT_TRUE(decode({16, kYuv420, 8, 0}));
    EXPECT_EQ(output->buffer(), second);

    // Size and depth change in mid-stream. Ten-bit samples come out as eight-bit ones: 64 * 64 * 3
    // / 2 = 6144 bytes, where two bytes a sample would take 12288.
    ASSERT_TRUE(decode({64, kYuv420, 10, 0}));
    EXPECT_EQ(asVideo(decoder.outputStreamInfo())->frameWidth(), 64);
    EXPECT_THAT(BytesOf(*output), testing::AllOf(testing::SizeIs(64 * 64 * 3 / 2), Each(0xFF)));

    // With concealDefects off, a damaged picture makes the call fail, but the picture is still
    // delivered.
    EXPECT_FALSE(decode({64, kYuv420, 8, 1}));
    EXPECT_FALSE(isEmpty(output.get()));
    EXPECT_FALSE(decode({64, kUnknownOutside, 8, 0}));
    EXPECT_TRUE(decoder.error()->is(CodecError::Failed));
}

// Takes every input and never makes a picture, as a decoder does with units that it passes over. At the end it
// says what it was made to say: decoders end a stream with either status.
class SwallowingCore : public qre::BaseCodec {
public:
    explicit SwallowingCore(Status atEnd) : atEnd_(atEnd) {}
    Status Init(qre::BaseCodecParams*) override { return Status::Ok; }
    Status GetFrame(qre::MediaData* in, qre::MediaData*) override {
        // The video adapter passes the end of the stream on as a null input, so this test must
        // come before the input is used.
        if (in == nullptr) return atEnd_;
        in->Consume(in->GetDataSize());
        return Status::NotEnoughData;
    }
    Status GetInfo(qre::BaseCodecParams*) override { return Status::Ok; }
    Status Reset() override { return Status::Ok; }

private:
    Status atEnd_;
};

class SwallowingAdapter : public QreVideoDecoder {
public:
    explicit SwallowingAdapter(Status atEnd) : atEnd_(atEnd) {}

private:
    const char* name() const override { return "test"; }
    std::unique_ptr<qre::BaseCodec> createCore() const override { return std::make_unique<SwallowingCore>(atEnd_); }
    Status atEnd_;
};

TEST(VideoDecoderAdapter, SaysWhenAStreamEndsWithoutAPicture) {
    // Both statuses must lead to the same errors, so the whole sequence runs once for each.
    for (const Status atEnd : {Status::EndOfStream, Status::NotEnoughData}) {
        SwallowingAdapter decoder(atEnd);
        const auto output = createMediaSample();
        ASSERT_TRUE(decoder.open(createVideoStreamInfo().get(), nullptr, nullptr));
        EXPECT_FALSE(decoder.process(nullptr, output.get()));
        EXPECT_FALSE(decoder.error()->is(CodecError::InvalidStream)) << "nothing was given, so nothing is missing";

        // Input was taken without a picture, which is no fault yet because more may follow. Only
        // the null after it turns the same silence into InvalidStream.
        EXPECT_FALSE(decoder.process(SampleOf({1, 2, 3, 4}).get(), output.get()));
        EXPECT_TRUE(decoder.error()->is(CodecError::NoOutput));
        EXPECT_FALSE(decoder.process(nullptr, output.get()));
        EXPECT_TRUE(decoder.error()->is(CodecError::InvalidStream));

        ASSERT_TRUE(decoder.open(createVideoStreamInfo().get(), nullptr, nullptr));
        EXPECT_FALSE(decoder.process(nullptr, output.get()));
        EXPECT_FALSE(decoder.error()->is(CodecError::InvalidStream)) << "a new open forgets the old input";
    }
}

// Writes the first sample of each plane.
class SamplingCore : public qre::BaseCodec {
public:
    Status GetFrame(qre::MediaData* in, qre::MediaData* out) override {
        if (!in) return Status::EndOfStream;
        for (const auto& plane : dynamic_cast<qre::VideoData&>(*in).Planes())
            EXPECT_EQ(out->Append({plane.pointer, 1}), Status::Ok);
        out->frameType = qre::FrameType::I;
        return Status::Ok;
    }

    Status GetInfo(qre::BaseCodecParams*) override { return Status::Ok; }
    Status Reset() override { return Status::Ok; }
};

class EncoderAdapter : public QreVideoEncoder {
    const char* name() const override { return "test"; }
    std::unique_ptr<qre::BaseCodec> createCore() const override { return std::make_unique<SamplingCore>(); }
};

RefPtr<VideoStreamInfo> Pictures(int32_t width, int32_t height, ScanType scanType = ScanType::Unknown) {
    auto info = createVideoStreamInfo();
    info->setFrameWidth(width);
    info->setFrameHeight(height);
    info->setColorFormat(ColorFormat::YUV420);
    info->setScanType(scanType);
    return info;
}

TEST(VideoEncoderAdapter, TakesWholePicturesOnly) {
    EncoderAdapter encoder;
    // Interlaced pictures are refused at open; the same encoder then accepts pictures of unknown
    // scan type.
    EXPECT_FALSE(encoder.open(Pictures(2, 2, ScanType::TopFieldFirst).get(), nullptr, nullptr));
    EXPECT_TRUE(encoder.error()->is(CodecError::Unsupported));
    ASSERT_TRUE(encoder.open(Pictures(2, 2).get(), nullptr, nullptr));

    // A 2x2 YUV420 picture takes 4 + 1 + 1 = 6 bytes, so the planes start at bytes 0, 4 and 5 and
    // hold 1, 2 and 3 there. The last two bytes are left over on purpose.
    const auto input = SampleOf({1, 0, 0, 0, 2, 3, 4, 4});
    const auto output = RoomFor(encoder.outputBufferSize());
    ASSERT_TRUE(encoder.process(input.get(), output.get()));
    EXPECT_THAT(BytesOf(*output), ElementsAre(1, 2, 3));
    EXPECT_EQ(output->flags(), kSampleKeyFrame);

    // The first call consumed six of the eight bytes. The two that remain are no whole picture,
    // which is an error, whereas an empty sample means the end of the stream.
    EXPECT_FALSE(encoder.process(input.get(), output.get()));
    EXPECT_TRUE(encoder.error()->is(CodecError::InvalidParameter));
    EXPECT_FALSE(encoder.process(SampleOf({}).get(), output.get()));
    EXPECT_TRUE(encoder.error()->is(CodecError::EndOfStream));
}

TEST(VideoEncoderAdapter, PrefersTheOutputsShapeAndRate) {
    const auto input = Pictures(720, 576, ScanType::TopFieldFirst);
    input->setFrameRate(25);
    const auto output = createVideoStreamInfo();
    output->setDisplayRatioWidth(16);
    output->setDisplayRatioHeight(9);
    const qre::VideoStreamInfo info = fillEncoderStreamInfo(*input, output.get());
    // The display ratio 16:9 of the output becomes the shape of a pixel: 16 * 576 to 9 * 720 is
    // 9216 to 6480, or 64 to 45.
    EXPECT_THAT((std::array{info.aspectRatioX, info.aspectRatioY}), ElementsAre(64, 45));
    // The output names neither a rate nor a scan type, so both are taken from the input.
    EXPECT_EQ(info.frameRate, 25);
    EXPECT_EQ(info.interlaceType, qre::InterlaceType::TopFieldFirst);
}

TEST(H264EncoderInput, SaysWhatItObjectsTo) {
    const auto baseline = makeRef<H264EncoderParams>();
    baseline->profile = kH264Baseline;
    const std::pair<RefPtr<VideoStreamInfo>, const char*> cases[] = {
        {Pictures(1920, 1080), ""},
        {Pictures(-3, 480), "Frame width and height must be positive, not 0x480."},
        {Pictures(721, 480), "Frame width and height must be even, not 721x480."},
        {Pictures(720, 480, ScanType::TopFieldFirst), "Baseline profile does not support interlaced video."},
    };
    for (const auto& [info, hint] : cases) {
        ErrorInfo error;
        // Runs before the check, as the wording depends on it: by the time the message is made,
        // the width of -3 reads as 0.
        setDefaultVideoStreamInfo(*info);
        // The check must accept a case exactly when no hint is expected for it.
        EXPECT_EQ(checkH264EncoderInput(*info, baseline.get(), error), *hint == '\0');
        EXPECT_EQ(toUtf8(error.hint()), hint);
    }
}

}  // namespace
}  // namespace dazud::codecs
