// Samples, frame count and order against conformance checksums and against ffmpeg.
#include <algorithm>
#include <random>

#include "bitstream/bit_writer.h"
#include "bitstream/start_code.h"
#include "core/syntax/h264/slice_header.h"
#include "decoding.h"
#include "primitives/cpu.h"
#include "support/corpus.h"

namespace qre::h264::testbed {
namespace {

using test::ReadFile;
using test::SameBytes;
using test::referee::DecodeVideo;

// One test for each entry that the corpus lists under h264/. An entry brings its path, codec
// names, frame count, checksum and notes, and those decide what is expected of it.
class H264Corpus : public testing::TestWithParam<test::corpus::Entry> {};
// GoogleTest reports a parameterised suite that gets no parameters as a failure, so without this
// an empty corpus would fail the run.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(H264Corpus);

TEST_P(H264Corpus, MatchesItsChecksum) {
    const test::corpus::Entry& entry = GetParam();
    Decoding decoding(Decoding::WithThreads(2));
    const Status status = decoding.Feed(ReadFile(entry.path));
    // A stream whose codec names mention 4:4:4 has to be refused by Feed itself. Nothing is
    // drained or compared for it, so the test ends there.
    const bool supported = entry.codecs.find("4:4:4") == std::string::npos;
    ASSERT_EQ(status, supported ? Status::Ok : Status::Unsupported);
    if (!supported) return;
    ASSERT_EQ(decoding.Drain(), Status::Ok);

    // The referee drops a last picture that is cut short; here it is concealed.
    if (entry.notes.find("cut at the end") != std::string::npos) {
        // The cut picture has to be removed before the count and the checksum below, since the
        // entry's values leave it out. Exactly one picture may be marked invalid; a second one
        // would mean that an intact picture was concealed.
        EXPECT_EQ(std::erase_if(decoding.pictures, [](const Picture& picture) { return picture.description.invalid; }),
                  1u);
    }
    EXPECT_EQ(std::ssize(decoding.pictures), entry.frames);
    // Where the referee cannot decode a stream, the notes have the checksum of its origin.
    if (entry.frames > 0) {
        // A substring match serves both sources: the notes carry the checksum among other words,
        // while a checksum of the entry's own is found as a whole. The checksum covers the samples
        // of all pictures in delivery order, so a swapped pair fails even when the count is right.
        EXPECT_THAT(entry.md5.empty() ? entry.notes : entry.md5, testing::HasSubstr(test::Md5(decoding.Samples())));
    }
}

// Test names may hold just letters, digits and underscores, so the entry's name goes through
// TestName first.
INSTANTIATE_TEST_SUITE_P(, H264Corpus, testing::ValuesIn(test::corpus::Entries("h264/")),
                         [](const auto& test) { return test::corpus::TestName(test.param.name); });

// One encoder setup. The name becomes the test's name as it stands, so it must be unique and made
// of letters, digits and underscores.
struct EncodeCase {
    const char* name;
    std::string options;
    int width = 176;
    int height = 144;
};

// Noise keeps every kind of macroblock in use, and weaving makes field coding worth while.
const std::string kNoise = "-vf noise=alls=12:allf=t ";
// interleave_top weaves the lines of two successive frames into one at half the frame rate, so
// moving parts differ between the fields. The ildct flag makes x264 code the result as interlaced,
// with macroblock pairs that choose between frame and field.
const std::string kWoven = "-vf tinterlace=interleave_top,noise=alls=6:allf=t -flags +ildct ";
// Brightness rises from black over the first 12 frames, which gives weighted prediction something
// to do.
const std::string kFade = "-vf fade=in:0:12 ";
// Samples at both ends of their range, where the edge filters clip.
const std::string kSaturated = "-vf eq=contrast=3,noise=alls=30:allf=t ";

// The option strings above are built at start-up in the order of their definitions, and this table
// copies from them, so it has to stay below them.
const EncodeCase kCases[] = {
    {"baseline", kNoise + "-profile:v baseline -x264-params partitions=all"},
    {"cavlc_high", kNoise + "-x264-params cabac=0:partitions=all"},
    {"cabac_set_0", kNoise + "-x264-params cabac-idc=0:partitions=all"},
    {"cabac_set_1", kNoise + "-x264-params cabac-idc=1:partitions=all"},
    {"cabac_set_2", kNoise + "-x264-params cabac-idc=2:partitions=all"},
    {"spatial_pyramid", "-x264-params direct=spatial:bframes=5:b-adapt=0:b-pyramid=normal"},
    {"temporal_pyramid", "-x264-params direct=temporal:bframes=5:b-adapt=0:b-pyramid=strict:weightb=0"},
    {"sixteen_references", kNoise + "-x264-params ref=16:bframes=0", 64, 48},
    {"weighted_fade", kFade + "-x264-params weightp=2"},
    {"scaling_lists", kNoise + "-x264-params cqm=jvt:chroma-qp-offset=5:deblock=3,-2"},
    {"constrained_intra", kNoise + "-x264-params constrained-intra=1:intra-refresh=1:keyint=4"},
    {"mbaff_spatial", kWoven + "-x264-params partitions=all:bframes=3:b-adapt=0"},
    {"mbaff_temporal_cavlc", kWoven + "-x264-params cabac=0:direct=temporal:bframes=3:b-adapt=0:slices=3"},
    {"mbaff_constrained_intra", kWoven + "-x264-params constrained-intra=1:bframes=0"},
    {"slices", kNoise + "-x264-params slice-max-mbs=7"},
    {"lossless", "-qp 0"},
    {"lossless_cavlc_422", "-qp 0 -pix_fmt yuv422p10le -x264-params cabac=0"},
    {"ten_bits_fade", kFade + "-pix_fmt yuv420p10le"},
    {"ten_bits_finest", "-pix_fmt yuv420p10le -qp 2 -x264-params cabac=0:chroma-qp-offset=-6"},
    {"ten_bits_clipped", kSaturated + "-pix_fmt yuv420p10le -qp 40 -x264-params partitions=all"},
    {"chroma_422", kNoise + "-pix_fmt yuv422p -crf 32"},
    {"chroma_422_mbaff", kWoven + "-pix_fmt yuv422p10le -crf 30 -x264-params constrained-intra=1:cabac=0"},
    {"ten_bits_partitions", kNoise + "-pix_fmt yuv420p10le -x264-params partitions=all:bframes=3:b-adapt=0:weightp=2"},
    {"monochrome", kFade + "-pix_fmt gray"},
    {"cropped", "", 50, 38},
    {"one_macroblock", kNoise, 16, 16},
    {"qp_1", "-vf noise=alls=90:allf=t -qp 1 -x264-params psy=0", 64, 48},
    {"qp_1_cavlc", kNoise + "-qp 1 -x264-params cabac=0", 64, 48},
    {"qp_51", "-qp 51"},
    {"every_qp", "-x264-params aq-strength=3:qpmin=1:crf=26"},
};

class H264Tools : public testing::TestWithParam<EncodeCase> {};

// Each clip is decoded twice against one result of the referee: at the processor's usual level and
// then at the plain one. A difference in the first comparison alone points to the accelerated
// routines, one in both to the decoding logic.
TEST_P(H264Tools, MatchTheRefereeBitForBit) {
    const auto& [name, options, width, height] = GetParam();
    // 24 frames instead of the default 12, so that a fade of 12 frames is followed by steady
    // pictures.
    const test::Path clip = Encode(options, width, height, 24);
    const Bytes expected = DecodeVideo(clip);
    EXPECT_TRUE(SameBytes(Decode(ReadFile(clip)), expected));
    // Holds until the end of the test, so it must come after the first comparison.
    const primitives::ScopedCpuLevel plain(primitives::CpuLevel::Plain);
    EXPECT_TRUE(SameBytes(Decode(ReadFile(clip)), expected));
}

INSTANTIATE_TEST_SUITE_P(, H264Tools, testing::ValuesIn(kCases), [](const auto& test) { return test.param.name; });

// x264 stops at 10 bits, but its streams stay valid when their SPS claims more.
Bytes WithBitDepth(const Bytes& sps, int bitDepth) {
    // The fields are read from the payload without its emulation prevention bytes, which would
    // otherwise shift everything behind them.
    const Bytes rbsp = NalUnit{sps}.Rbsp();
    // Two spare bytes are ample for the longer codes. At 14 bits each depth field goes from 2,
    // coded 011, to 6, coded 00111, so the two together grow by four bits.
    Bytes changed(rbsp.size() + 2);
    BitReader in(rbsp);
    BitWriter out(changed);
    // profile_idc, the constraint flags and level_idc, one byte each, pass unchanged.
    out.Write(in.Read(24), 24);
    out.WriteUe(in.ReadUe());  // seq_parameter_set_id
    out.WriteUe(in.ReadUe());  // chroma_format_idc
    // bit_depth_luma_minus8, then bit_depth_chroma_minus8. A 10-bit stream has 2 in both, so a
    // depth of 12 writes 2 + 12 - 10 = 4. The fields follow chroma_format_idc directly as long as
    // that is not 3, which would put one more flag in between.
    for (int plane = 0; plane < 2; ++plane) out.WriteUe(in.ReadUe() + bitDepth - 10);
    while (in.Position() <= StopBitPosition(rbsp)) out.WriteFlag(in.ReadFlag());
    // The payload lacks the unit's header byte, so that is taken from the old unit.
    Bytes unit = {sps.front()};
    // The bits behind the depths have moved and may now form patterns that look like a start code,
    // so the prevention bytes are worked out afresh.
    AppendWithEmulationPrevention(out.Flush(), unit);
    return unit;
}

TEST(H264Exactness, UpToFourteenBits) {
    for (const int bitDepth : {9, 12, 14}) {
        auto units = SplitUnits(ReadFile(Encode(kFade + "-pix_fmt yuv422p10le -qp 36")));
        // Relies on the stream opening with its SPS.
        units.front() = WithBitDepth(units.front(), bitDepth);
        const Bytes stream = JoinUnits(units);
        // The referee decodes the altered stream too. The samples of the 10-bit clip would be no
        // guide, because the claimed depth changes what the same coefficients yield.
        EXPECT_TRUE(SameBytes(Decode(stream), DecodeVideo(test::TempFile("deep.h264", stream)))) << bitDepth;
    }
}

// Baseline profile allows the slices of a picture to arrive in any order, so the shuffled stream
// must decode to the samples of the untouched clip.
TEST(H264Exactness, SlicesInAnyOrder) {
    // Must agree with slices=5 in the options below.
    constexpr int kSlices = 5;
    const test::Path clip = Encode(kNoise + "-profile:v baseline -x264-params slices=5");
    auto units = SplitUnits(ReadFile(clip));
    // A fixed seed gives the same shuffles on every run.
    std::minstd_rand random(1);
    for (auto unit = std::ranges::find_if(units, [](const Bytes& bytes) { return NalUnit{bytes}.IsSlice(); });
         unit != units.end(); unit += kSlices) {
        // Shuffles within one picture at a time. This needs nothing but slices after the first
        // one, in whole groups of five; a parameter set in between would shift the groups across
        // pictures, and an incomplete last group would run past the end.
        std::shuffle(unit, unit + kSlices, random);
    }
    EXPECT_TRUE(SameBytes(Decode(JoinUnits(units)), DecodeVideo(clip)));
}

TEST(H264Exactness, JoinedStreamsOfDifferentFormatsOnThreads) {
    // Size, chroma format and depth change at the joins, and the last clip returns to the format
    // of the first.
    const test::Path clips[] = {Encode(""), Encode("", 50, 38), Encode("-pix_fmt yuv422p10le", 96, 160), Encode("")};
    std::vector<Bytes> streams;
    std::vector<Bytes> expected;
    for (const test::Path& clip : clips) {
        streams.push_back(ReadFile(clip));
        expected.push_back(DecodeVideo(clip));
    }
    // Every picture of one stream has to come out before the first of the next, although four
    // threads may still be at work on it when the format changes.
    EXPECT_TRUE(SameBytes(Decode(Concatenate(streams), 4), Concatenate(expected)));
}

TEST(H264Exactness, AStartInMidStreamBeginsAtTheNextIdrPicture) {
    // With keyint=6 and no scene cuts, the 12 frames hold IDR pictures at 0 and 6, so the second
    // half of the output is exactly what follows the second IDR picture.
    const test::Path clip = Encode("-x264-params keyint=6:scenecut=0");
    const Bytes stream = ReadFile(clip);
    const Bytes all = DecodeVideo(clip);
    const ByteSpan secondHalf = ByteSpan(all).last(all.size() / 2);
    // The cut removes the first parameter sets and lands inside a unit. It has to fall before the
    // second IDR picture, whose own parameter sets then start the decoding.
    EXPECT_TRUE(SameBytes(Decode(ByteSpan(stream).subspan(2000)), secondHalf));

    // With the parameter sets, but without the first picture.
    auto units = SplitUnits(stream);
    // One slice makes up the whole first picture here. The five pictures after it have their
    // parameter sets but no IDR picture to start from, so they must not be delivered.
    units.erase(std::ranges::find_if(units, [](const Bytes& bytes) { return NalUnit{bytes}.IsSlice(); }));
    EXPECT_TRUE(SameBytes(Decode(JoinUnits(units)), secondHalf));
}

TEST(H264Exactness, AlphaPlanesAreMonochromeStreamsOfTheirOwn) {
    // Fixed frame types make both encodes produce their units in the same sequence whatever the
    // content, so that units of equal index belong to the same picture.
    const std::string order = " -x264-params bframes=2:b-adapt=0:scenecut=0";
    const test::Path colour = Encode(order);
    // Flipping makes the alpha plane differ from the luma, so a mix-up of the two would show. The
    // separate SPS id keeps the two sets of parameters apart in one stream.
    const test::Path alpha = Encode("-vf vflip -pix_fmt gray" + order + ":sps-id=1");
    const auto colourUnits = SplitUnits(ReadFile(colour));
    auto alphaUnits = SplitUnits(ReadFile(alpha));
    ASSERT_EQ(colourUnits.size(), alphaUnits.size());
    // The extension of SPS 1: an 8-bit alpha plane.
    std::vector<Bytes> units = {{0x0D, 0b010'010'1'0, 0x7F, 0x80, 0x10}};
    for (size_t i = 0; i < colourUnits.size(); ++i) {
        // Keeps the reference bits and changes the type to 19, a slice of an auxiliary picture:
        // 0x65 becomes 0x73.
        if (NalUnit{alphaUnits[i]}.IsSlice()) alphaUnits[i][0] = (alphaUnits[i][0] & 0xE0) | 19;
        // The colour unit goes first, because an auxiliary picture follows the primary picture
        // that it belongs to.
        units.insert(units.end(), {colourUnits[i], alphaUnits[i]});
    }
    constexpr size_t kLumaSize = 176 * 144;
    const Bytes colourFrames = DecodeVideo(colour);
    const Bytes alphaFrames = DecodeVideo(alpha);
    Bytes expected;
    // Both outputs advance by a 4:2:0 frame of 38016 bytes, so the referee's grey clip must come
    // with chroma planes too. Those are skipped: an expected picture is the colour frame and then
    // 25344 bytes of alpha.
    for (size_t start = 0; start < colourFrames.size(); start += kLumaSize * 3 / 2) {
        std::copy_n(&colourFrames[start], kLumaSize * 3 / 2, std::back_inserter(expected));
        std::copy_n(&alphaFrames.at(start), kLumaSize, std::back_inserter(expected));
    }
    EXPECT_TRUE(SameBytes(Decode(JoinUnits(units), 3), expected));
}

// Tall pictures with fast vertical motion make pictures wait for one another row by row.
TEST(H264Threads, GiveTheSameBytes) {
    for (const std::string options :
         {"-x264-params direct=temporal:merange=64", "-flags +ildct -x264-params slices=3"}) {
        const test::Path clip = Encode("-vf scroll=vertical=0.02 -preset veryfast " + options, 640, 704, 20);
        const Bytes expected = DecodeVideo(clip);
        // One thread is included to show that the clip decodes correctly without any waiting
        // between pictures.
        for (const int threads : {1, 2, 3, 8, 16}) {
            EXPECT_TRUE(SameBytes(Decode(ReadFile(clip), threads), expected)) << options << " on " << threads;
        }
    }
}

TEST(H264Threads, GiveTheSameFields) {
    SKIP_WITHOUT_CORPUS_FILES("h264/FRExt2_Panasonic.h264", "h264/HCAFF1_HHI.h264", "h264/FRExt4_Panasonic.h264");
    for (const char* name : {"h264/FRExt2_Panasonic.h264", "h264/HCAFF1_HHI.h264", "h264/FRExt4_Panasonic.h264"}) {
        const test::corpus::Entry entry = test::corpus::Find(name);
        // The checksum covers order as well as content, so a field or frame that overtakes another
        // on the threads fails here.
        for (const int threads : {3, 8, 16})
            EXPECT_EQ(test::Md5(Decode(ReadFile(entry.path), threads)), entry.md5) << name;
    }
}

// Loses, cuts or garbles some of the slices.
Bytes Damage(std::vector<Bytes> units, std::minstd_rand& random) {
    // About three slices in eight suffer: one lost, one cut short, one with a changed byte. Other
    // units stay whole, so the parameter sets survive.
    for (Bytes& unit : units) {
        if (!NalUnit{unit}.IsSlice()) continue;
        // Between 1 and the last index, so the header byte is kept and a cut unit is not left
        // empty. A unit of one byte would make the divisor zero.
        const size_t place = 1 + random() % (unit.size() - 1);
        switch (random() % 8) {
            case 0: unit.clear(); break;
            case 1: unit.resize(place); break;
            // Setting bit 2 makes the byte at least 4. Values from 0 to 3 could complete a start
            // code or an escape after two zeros and so change where units end.
            case 2: unit[place] = static_cast<uint8_t>(random() | 4); break;
            default: break;
        }
    }
    return JoinUnits(units);
}

TEST(H264Threads, ConcealDamageAlikeAndAreExactAgainFromTheNextIdrPicture) {
    // Shared by all rounds, so that each round brings new damage and yet every run repeats it.
    std::minstd_rand random(7);
    for (const std::string tools :
         {"-x264-params slices=3", "-flags +ildct -x264-params slices=3:cabac=0:direct=temporal"}) {
        const test::Path clip = Encode(kNoise + tools);
        const Bytes intact = DecodeVideo(clip);
        for (int round = 0; round < 10; ++round) {
            // The intact copy opens with an IDR picture, from which nothing may depend on the
            // damaged part before it.
            const Bytes stream = Concatenate({Damage(SplitUnits(ReadFile(clip)), random), ReadFile(clip)});
            const Bytes decoded = Decode(stream);
            // Some damaged pictures must come out as well; this also makes the call to last below
            // valid.
            ASSERT_GT(decoded.size(), intact.size());
            EXPECT_TRUE(SameBytes(ByteSpan(decoded).last(intact.size()), intact)) << tools << round;
            // Concealed pictures have no outside reference, so one thread sets the standard and
            // five must conceal in the same way.
            EXPECT_TRUE(SameBytes(Decode(stream, 5), decoded)) << tools << round;
        }
    }
}

}  // namespace
}  // namespace qre::h264::testbed
