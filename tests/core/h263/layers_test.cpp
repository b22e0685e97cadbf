// What no referee makes or reads as H.263 says, as hand-made streams of flat macroblocks.
#include "bitstream/bit_writer.h"
#include "core/h263/h263_video_decoder.h"
#include "core/h263/resampling.h"
#include "support/core_video.h"

#include <bit>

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

// H.263 leaves the MCBPC code after INTER4V+Q's CBPC 1 unassigned; it reads as that CBPC 1 code.
TEST(H263Layers, TheUnassignedInter4vQuantCodeReadsAsItsNeighbour) {
    const auto decode = [](std::string_view mcbpc) {
        Stream stream;
        stream.FirstPicture().Header(PictureType::P, 1).Put("0").Put(mcbpc);
        // Y0 coded, QUANT 4 - 1, four zero vectors, then one coefficient of level 1 in Y0 and in Cr.
        stream.Put("1011 00 1 1 1 1 1 1 1 1").Put("0111 0").Put("0111 0").Put("1");
        return DecodeAtCore(H263VideoDecoder(), stream.Data());
    };
    for (const std::string_view mcbpc : {"0000000001100", "0000000001101"}) {
        const CoreFrames frames = decode(mcbpc);
        EXPECT_EQ(frames.damaged, 0) << mcbpc;
        EXPECT_EQ(Corners(frames), (std::vector{40, 80, 41, 80})) << mcbpc;
    }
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

// A complete PLUSPTYPE header of a custom size, without the options that the table below does not name.
struct PlusHeader {
    PictureType type = PictureType::I;
    int time = 0;
    int width = 32;
    int height = 16;
    std::optional<int> selectedReference;  ///< Under Annex N, the TRP sent; none sends TRPI 0.
    bool referenceSelection = false;
    std::string_view warp;  ///< RPRP, whose presence sets the RPR bit.
};

void Put(Stream& stream, const PlusHeader& header) {
    stream.Align().Put("0000000000000000100000").Put(header.time, 8).Put("10 000 111 001 110 0");
    stream.Put(header.referenceSelection ? "0000001000" : "0000000000").Put("1000");
    stream.Put(static_cast<int>(header.type), 3).Put(header.warp.empty() ? 0 : 1, 1).Put("00 001 0 0001");
    stream.Put(header.width / 4 - 1, 9).Put("1").Put(header.height / 4, 9);
    if (header.referenceSelection) {
        stream.Put("100").Put(header.selectedReference ? 1 : 0, 1);  // RPSMF, TRPI
        if (header.selectedReference) stream.Put(*header.selectedReference, 10);
        stream.Put("01");  // No BCM.
    }
    stream.Put(header.warp).Put("00100 0");
}

// Eight flat luma blocks over two macroblocks, so that resampling has edges to show.
constexpr std::array<int, 8> kBlockValues = {20, 60, 100, 140, 180, 220, 30, 90};

void PutBlockPattern(Stream& stream) {
    for (int mb = 0; mb < 2; ++mb) {
        stream.Put("1 0011");
        for (int block = 0; block < 4; ++block) stream.Put(kBlockValues[4 * mb + block], 8);
        stream.Put(255, 8).Put(255, 8);  // INTRADC 255 stands for 128.
    }
}

int LumaOfPattern(int x, int y) {
    return kBlockValues[4 * (x / 16) + 2 * (y / 8) + x % 16 / 8];
}

// To the nearest, halves away from zero, and down: the // and floor of H.263 Annex P.
int64_t RoundedDivision(int64_t a, int64_t b) {
    return a >= 0 ? (2 * a + b) / (2 * b) : -((-2 * a + b) / (2 * b));
}
int64_t FloorDivision(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Annex P.3 and P.4 for one luma sample, term by term as the standard gives them.
struct WarpCase {
    std::array<std::array<int64_t, 2>, 4> w;  // w0, wx, wy, wxy in half samples
    int accuracy;
    std::optional<int> fill;  // luma of the fill; none takes the nearest sample of the picture
};

int ResampledLuma(const WarpCase& c, int sourceWidth, int sourceHeight, int width, int height, int i, int j) {
    const int64_t hv = std::bit_ceil(unsigned(width));
    const int64_t vv = std::bit_ceil(unsigned(height));
    const int64_t s = 2;
    const int64_t p = c.accuracy;
    std::array<int64_t, 2> position{};
    for (int k = 0; k < 2; ++k) {
        const int64_t ex = k == 0 ? 2 * (sourceWidth - width) : 0;
        const int64_t ey = k == 1 ? 2 * (sourceHeight - height) : 0;
        const int64_t u00 = 16 * c.w[0][k];
        const int64_t uH0 = 16 * (c.w[0][k] + c.w[1][k] + ex);
        const int64_t u0V = 16 * (c.w[0][k] + c.w[2][k] + ey);
        const int64_t uHV = 16 * (c.w[0][k] + c.w[1][k] + c.w[2][k] + c.w[3][k] + ex + ey);
        const int64_t top = (width - hv) * u00 + hv * uH0;
        const int64_t bottom = (width - hv) * u0V + hv * uHV;
        const int64_t uLT = u00;
        const int64_t uRT = RoundedDivision(top, width);
        const int64_t uLB = RoundedDivision((height - vv) * u00 + vv * u0V, height);
        const int64_t uRB = RoundedDivision((height - vv) * top + vv * bottom, int64_t{width} * height);
        const int64_t uL = RoundedDivision((s * vv - 2 * j - 1) * uLT + (2 * j + 1) * uLB, s * vv);
        const int64_t uR = RoundedDivision((s * vv - 2 * j - 1) * uRT + (2 * j + 1) * uRB, s * vv);
        const int64_t place = k == 0 ? i : j;
        position[k] =
            p * place + FloorDivision((s * hv - 2 * i - 1) * uL + (2 * i + 1) * uR + 32 * hv / p, 64 * hv / p);
    }
    const auto sample = [&](int64_t x, int64_t y) {
        const bool outside = x < 0 || y < 0 || x >= sourceWidth || y >= sourceHeight;
        if (outside && c.fill) return *c.fill;
        return LumaOfPattern(int(std::clamp<int64_t>(x, 0, sourceWidth - 1)),
                             int(std::clamp<int64_t>(y, 0, sourceHeight - 1)));
    };
    const int64_t ax = FloorDivision(position[0], p);
    const int64_t ay = FloorDivision(position[1], p);
    const int64_t x = position[0] - p * ax;
    const int64_t y = position[1] - p * ay;
    const int64_t sum = (p - y) * ((p - x) * sample(ax, ay) + x * sample(ax + 1, ay)) +
                        y * ((p - x) * sample(ax, ay + 1) + x * sample(ax + 1, ay + 1));
    return int((sum + p * p / 2 - 1) / (p * p));
}

TEST(H263Layers, AResampledReferenceFollowsAnnexP) {
    // RPRP: WDA 11 (sixteenth samples), w0 = (3, -1), wx = (2, 0), wy = wxy = 0, black fill.
    const WarpCase warped{{{{3, -1}, {2, 0}, {0, 0}, {0, 0}}}, 16, 16};
    const WarpCase plain{{}, 16, std::nullopt};
    struct Case {
        const char* name;
        std::string_view rprp;
        const WarpCase& expected;
        int width, height;
    };
    const Case cases[] = {
        {"warped", "11 01100 010 00100 1 1 1 1 1 01", warped, 64, 32},
        {"without RPRP", "", plain, 64, 32},
        {"warped, same size", "11 01100 010 00100 1 1 1 1 1 01", warped, 32, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream stream;
        Put(stream, {.type = PictureType::I});
        PutBlockPattern(stream);
        Put(stream, {.type = PictureType::P, .time = 1, .width = c.width, .height = c.height, .warp = c.rprp});
        for (int mb = 0; mb < c.width * c.height / 256; ++mb) stream.Put("1");
        const CoreFrames frames = DecodeAtCore(H263VideoDecoder(), stream.Data());
        EXPECT_EQ(frames.damaged, 0);
        ASSERT_EQ(frames.samples.size(), size_t(32 * 16 + c.width * c.height) * 3 / 2);
        const ByteSpan resampled = ByteSpan(frames.samples).subspan(32 * 16 * 3 / 2, c.width * c.height);
        int mismatches = 0;
        for (int j = 0; j < c.height; ++j) {
            for (int i = 0; i < c.width; ++i) {
                const int expected = ResampledLuma(c.expected, 32, 16, c.width, c.height, i, j);
                mismatches += resampled[j * c.width + i] != expected ? 1 : 0;
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// F.3 with the weights of Table F.1 (H0 own, H1 above or below, H2 left or right), for pictures whose luma is
// vertical stripes 8 samples wide and whose vectors are horizontal and whole.
constexpr int kOwnWeight[8][8] = {{4, 5, 5, 5, 5, 5, 5, 4}, {5, 5, 5, 5, 5, 5, 5, 5}, {5, 5, 6, 6, 6, 6, 5, 5},
                                  {5, 5, 6, 6, 6, 6, 5, 5}, {5, 5, 6, 6, 6, 6, 5, 5}, {5, 5, 6, 6, 6, 6, 5, 5},
                                  {5, 5, 5, 5, 5, 5, 5, 5}, {4, 5, 5, 5, 5, 5, 5, 4}};
constexpr int kVerticalWeight[8][8] = {{2, 2, 2, 2, 2, 2, 2, 2}, {1, 1, 2, 2, 2, 2, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
                                       {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
                                       {1, 1, 2, 2, 2, 2, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2}};
constexpr int kHorizontalWeight[8][8] = {{2, 1, 1, 1, 1, 1, 1, 2}, {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2},
                                         {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2},
                                         {2, 2, 1, 1, 1, 1, 2, 2}, {2, 1, 1, 1, 1, 1, 1, 2}};

int Stripe(int x) {
    return 16 + 12 * (std::clamp(x, 0, 127) / 8);
}

// The right remote vector of F.3 is the vector of the macroblock to the right, its predictor included. ffmpeg 5.1
// takes its difference alone, so no referee holds this.
TEST(H263Layers, OverlappedCompensationTakesTheVectorsOfTheNeighbours) {
    // Of the first two macroblocks, in half samples; the other macroblocks are not coded.
    constexpr std::pair<int, int> kVectors[] = {{4, -6}, {4, 4}, {0, -6}};
    const auto mvd = [](int value) {
        switch (value) {
            case 0: return "1";
            case 4: return "0000110";
            case -6: return "00001001";
            case -10: return "0000010011";
            default: return "";
        }
    };
    for (const auto& [first, second] : kVectors) {
        SCOPED_TRACE(std::to_string(first) + " " + std::to_string(second));
        Stream stream;
        // Sub-QCIF with Annex F: an I picture of stripes, then a P picture.
        stream.Put("0000000000000000100000 00000000 10 000 001 0 0 0 1 0 00101 0 0");
        for (int mb = 0; mb < 48; ++mb) {
            stream.Put("1 0011");
            for (int block = 0; block < 4; ++block) stream.Put(Stripe(16 * (mb % 8) + 8 * (block % 2)), 8);
            stream.Put(100, 8).Put(100, 8);
        }
        stream.Align().Put("0000000000000000100000 00000001 10 000 001 1 0 0 1 0 00101 0 0");
        stream.Put("0 1 11").Put(mvd(first)).Put("1");  // The predictor is (0, 0).
        stream.Put("0 1 11").Put(mvd(second - first)).Put("1");
        for (int mb = 2; mb < 48; ++mb) stream.Put("1");
        const CoreFrames frames = DecodeAtCore(H263VideoDecoder(), stream.Data());
        ASSERT_EQ(frames.times.size(), 2U);

        const auto vectorOf = [&](int mb) { return mb == 0 ? first / 2 : mb == 1 ? second / 2 : 0; };
        int mismatches = 0;
        for (int mb = 0; mb < 3; ++mb) {
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 16; ++x) {
                    // Blocks of one macroblock share its vector; no macroblock lies above, and those below are
                    // never used. A macroblock at the edge counts as having the block's own vector.
                    const int own = vectorOf(mb);
                    const int left = x < 8 && mb > 0 ? vectorOf(mb - 1) : own;
                    const int right = x >= 8 ? vectorOf(mb + 1) : own;
                    const int side = x % 8 < 4 ? left : right;
                    const int at = 16 * mb + x;
                    const int sum = Stripe(at + own) * (kOwnWeight[y % 8][x % 8] + kVerticalWeight[y % 8][x % 8]) +
                                    Stripe(at + side) * kHorizontalWeight[y % 8][x % 8];
                    mismatches += frames[1][128 * y + at] != (sum + 4) / 8 ? 1 : 0;
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// 5.1.5: PHI runs to 288, so a custom picture of 73 macroblock rows is damage, not a picture.
TEST(H263Layers, RefusesACustomPictureTallerThan1152Lines) {
    for (const int height : {1152, 1156}) {
        SCOPED_TRACE(height);
        Stream stream;
        Put(stream, {.width = 16, .height = height});
        for (int mb = 0; mb < (height + 15) / 16; ++mb) stream.Put("1 0011").Blocks(40);
        const CoreFrames frames = DecodeAtCore(H263VideoDecoder(), stream.Data());
        EXPECT_EQ(frames.damaged, 0);
        if (height == 1152) {
            EXPECT_EQ(frames.samples.size(), size_t{16} * 1152 * 3 / 2);
        } else {
            EXPECT_TRUE(frames.times.empty());
            EXPECT_EQ(frames.status, Status::InvalidStream);
        }
    }
}

// Annex N: a picture may predict only from the one before it.
TEST(H263Layers, RefusesAReferenceOtherThanThePreviousPicture) {
    Stream stream;
    Put(stream, {.type = PictureType::I, .referenceSelection = true});
    PutBlockPattern(stream);
    Put(stream, {.type = PictureType::P, .time = 1, .selectedReference = 0, .referenceSelection = true});
    stream.Put("11");
    Put(stream, {.type = PictureType::P, .time = 2, .selectedReference = 0, .referenceSelection = true});
    stream.Put("11");
    const CoreFrames frames = DecodeAtCore(H263VideoDecoder(), stream.Data());
    EXPECT_EQ(frames.status, Status::Unsupported);
    EXPECT_EQ(frames.times.size(), 1U);
    EXPECT_EQ(frames.damaged, 0);
}

}  // namespace
}  // namespace test
