// The picture types that no referee makes, as hand-made streams of flat macroblocks.
#include "bitstream/bit_writer.h"
#include "core/h263/h263_video_decoder.h"
#include "core/h263/resampling.h"
#include "support/core_video.h"

namespace test {
namespace {

using namespace qre;
using namespace qre::h263;

// Pictures are one macroblock high and two wide, unless `scale` doubles both.
class Stream {
public:
    Stream& Header(PictureType type, int time, int layer = 1, int scale = 1) {
        Align();
        Put("0000000000000000100000").Put(time, 8).Put("10 000 111 001 110 0 0000000000 1000");
        Put(static_cast<int>(type), 3).Put("000 001 0 0001").Put(8 * scale - 1, 9).Put("1").Put(4 * scale, 9);
        if (type >= PictureType::B) Put(layer, 4).Put("0001");
        Put("00100");
        if (type == PictureType::ImprovedPB) Put("001 00");
        return Put("0");
    }
    Stream& Blocks(int value) {
        for (int block = 0; block < kBlocks; ++block) Put(value, 8);
        return *this;
    }
    Stream& FirstPicture() { return Header(PictureType::I, 0).Put("1 0011").Blocks(40).Put("1 0011").Blocks(80); }
    Stream& Put(int value, int count) {
        bits_.Write(value, count);
        return *this;
    }
    Stream& Put(std::string_view digits) {
        for (const char digit : digits) {
            if (digit != ' ') bits_.WriteFlag(digit == '1');
        }
        return *this;
    }
    Stream& Align() { return Put(0, static_cast<int>(-bits_.Position() % 8)); }
    ByteSpan Data() { return bits_.Flush(); }

private:
    Bytes buffer_ = Bytes(4096);
    BitWriter bits_{buffer_};
};

// The first luma sample of both macroblocks of every frame.
std::vector<int> Corners(const CoreFrames& frames) {
    std::vector<int> values;
    for (size_t i = 0; i < frames.times.size(); ++i) values.insert(values.end(), {frames[i][0], frames[i][16]});
    return values;
}

TEST(H263Layers, BPicturesComeBeforeTheirLaterReference) {
    Stream stream;
    stream.FirstPicture().Header(PictureType::P, 3).Put("0 00011 0011").Blocks(101).Put("0 00011 0011").Blocks(200);
    stream.Header(PictureType::B, 1).Put("1").Put("0 010 1 1");             // Direct, then backward.
    stream.Header(PictureType::B, 2).Put("0 100 1 1").Put("0 100 0011 1");  // Forward; the second by -1 sample.
    const CoreFrames frames = DecodeAtCore(H263VideoDecoder(), stream.Data());
    EXPECT_EQ(frames.damaged, 0);
    ASSERT_EQ(Corners(frames), (std::vector{40, 80, 70, 200, 40, 40, 101, 200}));
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(frames.times[i], i * 1001 / 30000.0, 1e-9);
}

TEST(H263Layers, InputTimesFollowTheirPicturesPastASkippedOne) {
    std::array<Stream, 5> samples;
    samples[0].FirstPicture();
    samples[1].Header(PictureType::P, 4).Put("11");
    for (int i = 1; i <= 3; ++i) samples[i + 1].Header(PictureType::B, i).Put("11");
    constexpr double kTimes[] = {10, 14, 11, 12, 13};

    DataPointersCopy passThrough;
    VideoDecoderParams params;
    params.info = {.width = 32, .height = 16};
    params.flags = VideoDecoderParams::kReorder;
    params.postProcessing = &passThrough;
    H263VideoDecoder decoder;
    ASSERT_EQ(decoder.Init(&params), Status::Ok);
    ASSERT_EQ(decoder.SkipVideoFrame(2), Status::Ok);

    std::vector<double> times;
    VideoData picture;
    for (size_t i = 0; i < samples.size(); ++i) {
        MediaData input(samples[i].Data());
        input.SetTime(kTimes[i]);
        if (decoder.GetFrame(&input, &picture) == Status::Ok) times.push_back(picture.GetStartTime());
    }
    while (decoder.GetFrame(nullptr, &picture) == Status::Ok) times.push_back(picture.GetStartTime());
    EXPECT_EQ(times, (std::vector<double>{10, 12, 14}));
    EXPECT_EQ(decoder.GetNumOfSkippedFrames(), 2);
}

TEST(H263Layers, AnImprovedPbFrameGivesTwoFrames) {
    Stream stream;
    stream.FirstPicture().Header(PictureType::ImprovedPB, 2);
    stream.Put("0 00011 0 0011 1 1").Blocks(101).Put("0 00011 11110 0011").Blocks(200);  // Bidirectional, backward.
    const CoreFrames frames = DecodeAtCore(H263VideoDecoder(), stream.Data());
    ASSERT_EQ(Corners(frames), (std::vector{40, 80, 70, 200, 101, 200}));
    EXPECT_NEAR(frames.times[1], 1001 / 30000.0, 1e-9);
}

TEST(H263Layers, APbFrameAddsItsDeltaVector) {
    Stream stream;
    stream.Put("0000000000000000100000 00000000 10 000 001 0 0000 00100 0 0");
    for (int mb = 0; mb < 48; ++mb) stream.Put("1 0011").Blocks(mb == 0 ? 40 : 80);
    stream.Align().Put("0000000000000000100000 00000010 10 000 001 1 0001 00100 0 001 00 0");
    stream.Put("1").Put("0 1 10 11 1 1 0011 1");  // A B part that looks one sample to the left.
    for (int mb = 2; mb < 48; ++mb) stream.Put("1");
    const CoreFrames frames = DecodeAtCore(H263VideoDecoder(), stream.Data());
    EXPECT_EQ(frames.damaged, 0);
    EXPECT_EQ(Corners(frames), (std::vector{40, 80, 40, 40, 40, 80}));
}

TEST(H263Layers, EnhancementLayersAreDecodedButNotDelivered) {
    Stream stream;
    stream.FirstPicture().Header(PictureType::EI, 0, 2).Put("1").Put("0 00000001 0011").Blocks(121);
    stream.Header(PictureType::EP, 1, 2).Put("1").Put("0 00010 1 1");  // Forward, then bidirectional.
    stream.Header(PictureType::EI, 1, 3, 2).Put("11111111");           // Upward, from half the size.
    EXPECT_EQ(Corners(DecodeAtCore(H263VideoDecoder(), stream.Data())), (std::vector{40, 80}));

    HeaderReader headers;
    SequenceDecoder sequence;
    std::vector<int> values;
    for (BitReader bits(stream.Data()); bits.BitsLeft() > 0; bits.AlignToByte()) {
        const Picture picture = sequence.Decode(bits, headers.Read(bits).value(), false).value().picture;
        EXPECT_FALSE(picture.damaged);
        const uint8_t* middle = picture.frame->At(0, picture.frame->Size() / 2).data;
        values.insert(values.end(), {middle[-1], middle[0]});
    }
    EXPECT_EQ(values, (std::vector{40, 80, 40, 121, 40, 100, 50, 70}));
}

TEST(H263Layers, ResamplingScalesShiftsAndFills) {
    Frame ramp(32, 16);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) *ramp.At(0, {x, y}).data = 8 * x;
    }
    Frame doubled(64, 32);
    ResampleReference(ramp, doubled, {}, 0);
    EXPECT_EQ(*doubled.At(0, {21, 9}).data, 82);

    Frame shifted(32, 16);
    ResampleReference(ramp, shifted, {.displacements = {Vector{4, 0}}, .fill = Warp::Fill::Black}, 0);
    EXPECT_EQ(*shifted.At(0, {5, 3}).data, 56);
    EXPECT_EQ(*shifted.At(0, {31, 3}).data, 16);
}

}  // namespace
}  // namespace test
