#include <iostream>
#include "decoding.h"

#include "support/corpus.h"
#include "support/corpus_files.h"
#include "support/referee.h"

namespace test {
namespace {

// The referee's default transform rounds a flat block down where it lies half-way, so whole areas would differ by 1.
const std::string kRefereeTransform = "-idct int";

struct StreamCase {
    const char* name;
    const char* options;
    int width = 100;
    int height = 100;
    int frames = 14;
};

constexpr StreamCase kCases[] = {
    {"plain", "-c:v mpeg4 -q:v 2 -f m4v"},
    {"b_vops", "-c:v mpeg4 -bf 2 -f m4v"},
    {"four_vectors", "-c:v mpeg4 -bf 2 -flags +mv4+aic -f m4v"},
    {"quarter_sample", "-c:v mpeg4 -bf 2 -flags +qpel+mv4 -f m4v"},
    {"mpeg_quantiser", "-c:v mpeg4 -bf 1 -mpeg_quant 1 -f m4v"},
    {"packets", "-c:v mpeg4 -bf 2 -ps 60 -flags +mv4+aic -f m4v"},
    {"partitions", "-c:v mpeg4 -bf 1 -ps 90 -data_partitioning 1 -flags +mv4+aic -f m4v"},
    {"interlace", "-c:v mpeg4 -bf 2 -flags +ildct+ilme -f m4v"},
    {"alternate_scan", "-c:v mpeg4 -alternate_scan 1 -flags +aic -f m4v"},
    {"adaptive_quantiser", "-c:v mpeg4 -bf 2 -b:v 60k -scplx_mask 0.5 -lumi_mask 0.3 -flags +aic -f m4v"},
    {"global_motion", "-c:v libxvid -gmc 1 -me_quality 5 -f m4v", 176, 144},
    {"short_header", "-c:v h263 -ps 200 -f h263", 176, 144},
    {"full_hd", "-c:v mpeg4 -bf 1 -q:v 6 -flags +mv4 -f m4v", 1920, 1080, 4},
};

Path Encode(const StreamCase& row) {
    const std::string pan =
        "crop=" + std::to_string(row.width) + ":" + std::to_string(row.height) + ":3*n:40-2*n:exact=1";
    const std::string source = referee::VideoSource(row.width + 48, row.height + 48, row.frames);
    return referee::Fixture(std::string(row.name) + ".bin", source + " -vf " + pan + " -g 12 " + row.options);
}

class Mpeg4Decoding : public testing::TestWithParam<StreamCase> {};

TEST_P(Mpeg4Decoding, MatchesTheReferee) {
    const Path clip = Encode(GetParam());
    const Decoded decoded = DecodeMpeg4(ReadFile(clip));
    const Bytes expected = referee::DecodeVideo(clip, "", kRefereeTransform);
    EXPECT_EQ(decoded.damaged, 0);
    EXPECT_GE(WorstFramePsnr(decoded.pictures, expected, decoded.frameSize), 55);
    EXPECT_LE(MaxDifference(decoded.pictures, expected), 4);
}

INSTANTIATE_TEST_SUITE_P(Tools, Mpeg4Decoding, testing::ValuesIn(kCases),
                         [](const auto& row) { return row.param.name; });

TEST(Mpeg4Decoder, MatchesTheRefereeOnTheCorpus) {
    SKIP_WITHOUT_CORPUS();
    int tested = 0;
    for (const auto& entry : corpus::Entries("mpeg4/")) {
        if (entry.md5.empty()) continue;
        const Bytes stream =
            referee::Ffmpeg("-i " + Quote(entry.path) + " -an -c copy -frames:v 150 -bsf:v dump_extra -f m4v -");
        // The referee ignores overlapped block motion compensation, which a layer may ask for.
        if (corpus::Mpeg4AsksForObmc(stream)) {
            std::cout << "[corpus] " << entry.name << " asks for overlapped compensation: not compared\n";
            continue;
        }
        ++tested;
        const Decoded decoded = DecodeMpeg4(stream);
        const Bytes expected = referee::DecodeVideo(TempFile("corpus.m4v", stream), "", kRefereeTransform + " -f m4v");
        EXPECT_EQ(decoded.damaged, 0) << entry.name;
        EXPECT_EQ(decoded.pictures.size(), expected.size()) << entry.name;
        EXPECT_GE(WorstFramePsnr(decoded.pictures, expected, decoded.frameSize), 55) << entry.name;
    }
    if (tested == 0) GTEST_SKIP() << "the corpus has no MPEG-4 stream that ffmpeg decodes";
}

TEST(Mpeg4Decoder, ResumesAtThePacketAfterDamage) {
    Bytes stream = ReadFile(Encode({"packets_only", "-c:v mpeg4 -q:v 2 -ps 60 -f m4v", 100, 100, 2}));
    const Decoded intact = DecodeMpeg4(stream);
    std::fill_n(stream.end() - 400, 6, 0);
    stream.end()[-394] = 0xFF;
    const Decoded damaged = DecodeMpeg4(stream);
    EXPECT_EQ(damaged.damaged, 1);
    ASSERT_EQ(damaged.count, 2);
    EXPECT_TRUE(SameBytes(std::span(damaged.pictures).last(50), std::span(intact.pictures).last(50)));
}

TEST(Mpeg4Decoder, DeliversEveryPictureAcrossAChangeOfSize) {
    Bytes stream = ReadFile(Encode(kCases[1]));
    Bytes expected = DecodeMpeg4(stream).pictures;
    const Bytes second = ReadFile(Encode({"small", "-c:v mpeg4 -f m4v", 48, 32, 3}));
    std::ranges::copy(second, std::back_inserter(stream));
    std::ranges::copy(DecodeMpeg4(second).pictures, std::back_inserter(expected));
    EXPECT_TRUE(SameBytes(DecodeMpeg4(stream).pictures, expected));
}

// The bit at which vop_time_increment_resolution begins in a layer header, from just after its start code (6.2.3).
size_t ResolutionBit(ByteSpan layer) {
    qre::BitReader bits(layer);
    bits.Skip(1 + 8);                          // random_accessible_vol, video_object_type_indication
    if (bits.ReadFlag()) bits.Skip(4 + 3);     // video_object_layer_verid, video_object_layer_priority
    if (bits.Read(4) == 15) bits.Skip(8 + 8);  // par_width, par_height
    if (bits.ReadFlag()) {                     // vol_control_parameters
        bits.Skip(2 + 1);                      // chroma_format, low_delay
        if (bits.ReadFlag()) bits.Skip(79);    // vbv_parameters()
    }
    bits.Skip(2 + 1);  // video_object_layer_shape, marker_bit
    return bits.Position();
}

/// `stream` with the vop_time_increment_resolution of its first `layers` layer headers (all with -1) set to `value`.
Bytes WithResolution(Bytes stream, uint32_t value, int layers) {
    constexpr uint8_t kPrefix[] = {0, 0, 1};
    for (auto at = stream.begin(); layers != 0; ++at, --layers) {
        at = std::search(at, stream.end(), std::begin(kPrefix), std::end(kPrefix));
        while (at != stream.end() && !qre::mpeg4::IsLayerStartCode(at[3])) {
            at = std::search(at + 1, stream.end(), std::begin(kPrefix), std::end(kPrefix));
        }
        if (at == stream.end()) break;
        const auto header = static_cast<size_t>(at - stream.begin()) + 4;
        const size_t first = ResolutionBit(ByteSpan(stream).subspan(header));
        for (size_t bit = 0; bit < 16; ++bit) {
            uint8_t& byte = stream[header + (first + bit) / 8];
            const auto mask = static_cast<uint8_t>(0x80 >> ((first + bit) % 8));
            byte = (value >> (15 - bit) & 1) != 0 ? byte | mask : byte & ~mask;
        }
    }
    return stream;
}

// A layer whose vop_time_increment_resolution is damaged into another that reads as intact gives its VOPs' times
// another length than they have: the length with which they read and decode whole is found, and every picture is
// decoded as from the intact stream. The layers of these streams come with every I-VOP; the first, or each of them,
// is damaged. The streams are of 25 pictures a second, so their times take 5 bits.
TEST(Mpeg4Decoder, FindsTheLengthOfTheTimesOfVopsWhoseLayerResolutionIsDamaged) {
    for (const StreamCase& row : {kCases[0], kCases[1], kCases[5], kCases[6], kCases[7], kCases[3]}) {
        const Bytes stream = ReadFile(Encode(row));
        const Decoded intact = DecodeMpeg4(stream);
        ASSERT_EQ(intact.damaged, 0) << row.name;
        for (const uint32_t resolution : {2U, 256U, 8185U, 65535U}) {
            for (const int layers : {1, -1}) {
                const Decoded decoded = DecodeMpeg4(WithResolution(stream, resolution, layers));
                EXPECT_EQ(decoded.count, intact.count) << row.name << " " << resolution << " " << layers;
                EXPECT_EQ(decoded.damaged, 0) << row.name << " " << resolution << " " << layers;
                EXPECT_TRUE(SameBytes(decoded.pictures, intact.pictures))
                    << row.name << " " << resolution << " " << layers;
            }
        }
    }
}

TEST(Mpeg4Decoder, FailsAtTheEndOfAStreamWithoutALayer) {
    EXPECT_EQ(DecodeMpeg4(Bytes(100, 0x55)).end, qre::Status::InvalidStream);
    EXPECT_EQ(DecodeMpeg4({}).end, qre::Status::NotEnoughData);
}

}  // namespace
}  // namespace test
