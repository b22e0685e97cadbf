// The MPEG-1/2 video encoder, judged by ffmpeg.
#include <functional>
#include <random>

#include "bitstream/start_code.h"
#include "core/mpeg2video/encoder/mpeg2_video_encoder.h"
#include "decoding.h"
#include "support/compare.h"
#include "support/referee.h"

namespace test {
namespace {

using namespace qre;
using Params = MPEG2EncoderParams;

Params FixedQuantisers(int width = 176, int height = 144) {
    Params params;
    params.info.width = width;
    params.info.height = height;
    params.info.frameRate = 25;
    params.info.bitrate = 0;
    return params;
}

Bytes Clip(const Params& params, int frames, const std::string& options = "") {
    const std::string source = referee::VideoSource(params.info.width, params.info.height, frames);
    return ReadFile(referee::Fixture("source.yuv", source + " " + options));
}

struct Encoded {
    Bytes stream;
    std::string types;  // In coding order, as the rest.
    std::vector<int> frames;
    std::map<int, Bytes> reconstructions;
};

Encoded Encode(Params params, Bytes clip) {
    MPEG2VideoEncoder encoder;
    EXPECT_EQ(encoder.Init(&params), Status::Ok);
    EXPECT_EQ(encoder.GetInfo(&params), Status::Ok);
    VideoData picture;
    EXPECT_EQ(picture.Init(params.info.width, params.info.height, params.info.colorFormat), Status::Ok);
    const size_t frameSize = picture.GetMappingSize();
    MediaData out(params.suggestedOutputSize);
    Encoded result;
    for (size_t frame = 0;; ++frame) {
        const bool draining = frame * frameSize >= clip.size();
        if (!draining) std::ignore = picture.SetBufferPointer(&clip[frame * frameSize], frameSize);
        picture.SetTime(static_cast<double>(frame) / 25);
        out.Reset();
        const Status status = encoder.GetFrame(draining ? nullptr : &picture, &out);
        EXPECT_TRUE(status == Status::Ok || status == Status::NotEnoughData);
        if (draining && status != Status::Ok) return result;
        result.stream.insert(result.stream.end(), out.Data().begin(), out.Data().end());
        if (out.frameType == FrameType::None) continue;
        result.types += " IPB"[static_cast<int>(out.frameType)];
        result.frames.push_back(static_cast<int>(std::lround(out.GetStartTime() * 25)));
        VideoData reconstruction;
        if (out.frameType != FrameType::B && encoder.GetReconstructedFrame(reconstruction) == Status::Ok) {
            AppendPicture(reconstruction, result.reconstructions[result.frames.back()]);
        }
    }
}

void ExpectRefereeAgrees(const Params& params, const Bytes& clip, const std::string& name) {
    const Encoded encoded = Encode(params, clip);
    const Path file = TempFile("out.m2v", encoded.stream);
    const Bytes decoded = referee::DecodeVideo(file);
    const size_t frameSize = clip.size() / encoded.frames.size();
    EXPECT_EQ(referee::Complaints(file), "") << name;
    ASSERT_GT(WorstFramePsnr(decoded, clip, frameSize), 33) << name;
    for (const auto& [frame, samples] : encoded.reconstructions) {
        ASSERT_GE(Psnr(ByteSpan(decoded).subspan(frame * frameSize, frameSize), samples), 55) << name << " " << frame;
    }
    if (params.info.colorFormat == ColorFormat::YUV444) return;
    EXPECT_GE(WorstFramePsnr(DecodeStream(encoded.stream, 1, false).samples, decoded, frameSize), 55) << name;
}

TEST(Mpeg2Encoder, EveryToolDecodesAsItWasReconstructedOnThreeThreads) {
    const auto interlace = [](Params& p) {
        p.info.interlaceType = InterlaceType::TopFieldFirst;
        p.framePredFrameDct = {};
    };
    const struct {
        std::string name;
        std::string options;
        std::function<void(Params&)> change;
    } cases[] = {
        {"odd size", "", [](Params& p) { p = FixedQuantisers(90, 50); }},
        {"constant rate", "", [](Params& p) { p.info.bitrate = 700'000; }},
        {"full search", "", [](Params& p) { p = FixedQuantisers(64, 48), p.searchMethod = 9; }},
        {"long MPEG-1 escapes", "",
         [](Params& p) { p.info.streamType = VideoStreamType::Mpeg1, p.fixedQuantisers = {2, 2, 2}; }},
        {"matrices", "",
         [](Params& p) {
             p.loadIntraMatrix = p.loadNonIntraMatrix = true, p.intraMatrix[1] = p.nonIntraMatrix[8] = 9;
         }},
        {"field prediction", "-vf tinterlace=4", interlace},
        {"field pictures", "-vf tinterlace=4", [&](Params& p) { interlace(p), p.fieldPictures = true; }},
        {"4:2:2", "-vf tinterlace=4 -pix_fmt yuv422p",
         [&](Params& p) { interlace(p), p.info.colorFormat = ColorFormat::YUV422; }},
        {"4:4:4", "-pix_fmt yuv444p", [](Params& p) { p.info.colorFormat = ColorFormat::YUV444; }},
    };
    for (const auto& c : cases) {
        Params params = FixedQuantisers();
        c.change(params);
        params.numThreads = 3;
        ExpectRefereeAgrees(params, Clip(params, 20, c.options), c.name);
    }
}

TEST(Mpeg2Encoder, TheLongestGroupDoesNotDrift) {
    for (const VideoStreamType type : {VideoStreamType::Mpeg1, VideoStreamType::Mpeg2}) {
        Params params = FixedQuantisers();
        params.info.streamType = type;
        params.gopSize = Params::kMaxGopSize;
        params.ipDistance = 1;
        ExpectRefereeAgrees(params, Clip(params, params.gopSize), std::to_string(static_cast<int>(type)));
    }
}

// The display index of each picture, from the groups' lengths and temporal_reference.
std::vector<int> DisplayOrder(ByteSpan stream, int& endCodes) {
    std::vector<int> order;
    size_t groupStart = 0;
    for (size_t at = FindStartCode(stream); at < stream.size(); at = FindStartCode(stream, at + 4)) {
        const uint8_t code = stream[at + 3];
        endCodes += code == mpeg2::kSequenceEndCode;
        if (code == mpeg2::kGroupStartCode) groupStart = order.size();
        if (code == mpeg2::kPictureStartCode)
            order.push_back(static_cast<int>(groupStart + BitReader(stream.subspan(at + 4)).Read(10)));
    }
    return order;
}

TEST(Mpeg2Encoder, EveryLengthGivesEveryFrameOnceAndOnTime) {
    constexpr size_t kFrameSize = 176 * 144 * 3 / 2;
    Params params = FixedQuantisers();
    const Bytes clip = Clip(params, 20);
    for (const bool closed : {false, true}) {
        params.closedGop = closed;
        params.gopSize = closed ? 7 : 6;
        Encoded encoded;
        for (size_t length = 1; length <= 14; ++length) {
            const Bytes part(clip.data(), clip.data() + length * kFrameSize);
            encoded = Encode(params, part);
            int endCodes = 0;
            EXPECT_EQ(DisplayOrder(encoded.stream, endCodes), encoded.frames) << length;
            EXPECT_EQ(endCodes, 1);
            EXPECT_GT(WorstFramePsnr(DecodeStream(encoded.stream).samples, part, kFrameSize), 36) << length;
        }
        EXPECT_EQ(encoded.types, closed ? "IPBBPBBIPBBPBB" : "IPBBIBBPBBIBBP");
    }
}

TEST(Mpeg2Encoder, ASceneChangeStartsAGroup) {
    Params params = FixedQuantisers();
    params.ipDistance = 1;
    Bytes clip = Clip(params, 4);
    clip.insert(clip.begin(), clip.size() / 2, 128);
    EXPECT_EQ(Encode(params, clip).types, "IPIPPP");
}

TEST(Mpeg2Encoder, SettingsAreMadeCodableOrRefused) {
    MPEG2VideoEncoder encoder;
    Params params = FixedQuantisers(4096, 16);
    EXPECT_EQ(encoder.Init(&params), Status::InvalidParameter);
    params = FixedQuantisers(16, 2816);
    params.info.streamType = VideoStreamType::Mpeg1;
    EXPECT_EQ(encoder.Init(&params), Status::InvalidParameter);

    params = FixedQuantisers(1920, 1080);
    params.info.frameRate = 15;
    mpeg2::SequenceSetup setup;
    setup.params = params;
    ASSERT_EQ(SetUpSequence(setup), Status::Ok);
    EXPECT_EQ(setup.params.level, Params::kHighLevel);
    EXPECT_EQ(std::tuple(setup.frameRateCode, setup.frameRateExtensionN, setup.frameRateExtensionD),
              std::tuple(3, 2, 4));
    EXPECT_EQ(setup.ranges[1][1], (Params::Range{16, 8}));

    const std::string weights = "8 16 0";
    const Path file = TempFile("matrix.txt", Bytes(weights.begin(), weights.end()));
    EXPECT_EQ(params.ReadQuantMatrices(u"-", file.u16string()), Status::Failed);
    EXPECT_EQ(params.nonIntraMatrix[0], 8);
}

TEST(Mpeg2Encoder, VectorKernelsMatchThePlainOnes) {
    const mpeg2::BlockKernels& plain = mpeg2::Blocks(primitives::CpuLevel::Plain);
    const mpeg2::BlockKernels& fast = mpeg2::Blocks(primitives::SupportedCpuLevel());
    std::mt19937 random(1);
    for (int round = 0; round < 200; ++round) {
        std::array<uint8_t, 256> samples;
        for (int i = 0; i < 256; ++i) samples[i] = static_cast<uint8_t>(round == 0 ? i / 128 * 255 : random());
        const auto measure = [&](const mpeg2::BlockKernels& kernels) {
            mpeg2::Moments m[3] = {kernels.moments(&samples[0], 16, &samples[128], 16)};
            kernels.momentsOfPair(&samples[0], 16, &samples[128], 16, &m[1]);
            return std::array{m[0].sum, m[0].squares, m[1].sum, m[1].squares, m[2].sum, m[2].squares};
        };
        ASSERT_EQ(measure(fast), measure(plain));

        std::array<int16_t, 64> a;
        std::array<float, 64> reciprocals;
        for (int16_t& value : a) value = static_cast<int16_t>(static_cast<int>(random() % 4096) - 2048);
        for (float& value : reciprocals) value = 1.0f / static_cast<float>(1 + random() % 255);
        auto b = a;
        const float scale = 16.0f / static_cast<float>(1 + round % 112);
        ASSERT_EQ(fast.quantise(a.data(), scale, reciprocals.data(), 255),
                  plain.quantise(b.data(), scale, reciprocals.data(), 255));
        ASSERT_EQ(a, b);
    }
}

}  // namespace
}  // namespace test
