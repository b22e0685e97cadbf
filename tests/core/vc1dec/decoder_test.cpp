/*
 * Writes VC-1 streams from short recipes, decodes them and holds the pictures against what a
 * second decoder, the referee, makes of the same bytes. WriteStream turns a plan of letters into
 * samples, Decode feeds them to a fresh VC1VideoDecoder and gathers the delivered planes into one
 * run of bytes, and SameBytes compares that with RefereePictures or with another run of Decode.
 * Where the referee cannot serve, a test compares two streams that must give equal pictures, or
 * works out the expected values itself.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/vc1dec/data_unit.h"
#include "core/vc1dec/vc1_video_decoder.h"
#include "platform/processor.h"
#include "stream_writer.h"
#include "support/compare.h"
#include "support/referee.h"

namespace qre::vc1 {
namespace {

using test::Bytes;
using test::SameBytes;
using Samples = std::vector<Bytes>;
using enum FrameCoding;

// What one run of a decoder yields. The planes of the frames lie back to back in `pictures`, in
// the order of delivery and without row padding; `times` and `widths` have one entry for each
// delivered frame. `damaged` counts frames that came with a Warning, which still add their
// samples. `failures` leaves out NotEnoughData, the normal answer of a decoder that holds frames
// back.
struct Decoded {
    Bytes pictures;
    std::vector<double> times;
    std::vector<int> widths;
    int damaged = 0;
    std::vector<Status> failures;
};

// A sample as a splitter can deliver it: indexed, without emulation prevention, and in swapped words.
struct SwappedSample : MediaDataEx {
    explicit SwappedSample(test::ByteSpan sample) {
        Bytes payload;
        while (const auto unit = TakeUnit(sample)) {
            // The offset is taken before the unit is appended, so it points to the start code. The
            // second value is that start code as a little-endian word: for code 0x0D the bytes 00
            // 00 01 0D read as 0x0D010000.
            index.push_back({static_cast<uint32_t>(words.size()), uint32_t{unit->code} << 24 | 0x010000});
            RemoveEmulationPrevention(unit->payload, payload);
            words.insert(words.end(), {0, 0, 1, unit->code});
            words.insert(words.end(), payload.begin(), payload.end());
            // Padding to a multiple of four, 9 bytes to 12 for instance, lets every unit start on
            // a word and keeps the reversal below within the buffer.
            words.resize((words.size() + 3) / 4 * 4);
        }
        for (auto word = words.begin(); word != words.end(); word += 4) std::reverse(word, word + 4);
        SetData(words);
        SetExData(&index);
    }

    Index index;
    Bytes words;
};

// `times` goes by sample and not by picture, so its first entry belongs to the headers where these
// are a sample of their own; samples beyond its end get no time. `params` comes by value, so what
// is set here does not reach the caller.
Decoded Decode(const Samples& samples, int threads = 1, const std::vector<double>& times = {},
               VideoDecoderParams params = {}) {
    DataPointersCopy passThrough;
    params.postProcessing = &passThrough;
    params.numThreads = threads;
    params.info.frameRate = 10;
    VC1VideoDecoder decoder;
    EXPECT_EQ(decoder.Init(&params), Status::Ok);

    Decoded result;
    const auto step = [&](MediaData* in) {
        VideoData picture;
        const Status status = decoder.GetFrame(in, &picture);
        if (Failed(status) && status != Status::NotEnoughData) result.failures.push_back(status);
        if (Failed(status)) return false;
        result.damaged += status == Status::Warning;
        result.times.push_back(picture.GetStartTime());
        result.widths.push_back(picture.GetWidth());
        for (const PlaneInfo& plane : picture.Planes()) {
            for (int y = 0; y < plane.height; ++y)
                std::copy_n(plane.Row(y), plane.width, back_inserter(result.pictures));
        }
        return true;
    };
    for (size_t i = 0; i < samples.size(); ++i) {
        // A swapped sample takes a single call, unlike plain data, which is offered again until
        // GetDataSize gives 0. That loop is what lets a whole joined stream go in as one sample.
        if (params.flags == VideoDecoderParams::kSwappedWords) {
            SwappedSample in(samples[i]);
            step(&in);
            continue;
        }
        MediaData in(samples[i]);
        if (i < times.size()) in.SetTime(times[i]);
        while (in.GetDataSize() > 0) step(&in);
    }
    // A null input asks for the frames still held back. The first call that delivers none ends the
    // loop, whatever its status.
    while (step(nullptr)) {
    }
    return result;
}

Bytes Join(const Samples& samples) {
    Bytes stream;
    for (const Bytes& sample : samples) stream.insert(stream.end(), sample.begin(), sample.end());
    return stream;
}

// Its vector code overflows on the extreme samples that random streams reach.
Bytes RefereePictures(const Samples& samples) {
    return test::referee::DecodeVideo(test::TempFile("stream.vc1", Join(samples)), "", "-cpuflags 0 -f vc1");
}

constexpr size_t kFrameSize = StreamRecipe{}.width * StreamRecipe{}.height * 3 / 2;
constexpr std::string_view kLongPlan = "HIPPBBPbPBPPPBBPPHIBBPPBPBPP";
constexpr CodingTools kTransforms{.extendedMv = true, .dquant = 1, .variableSizeTransform = true, .quantizer = 1};
constexpr CodingTools kFilters{.loopFilter = true, .variableSizeTransform = true, .overlap = true, .quantizer = 3};

struct ToolCase {
    const char* name;
    StreamRecipe recipe;
};

// A field left out of a row keeps the default of StreamRecipe. The names end up in the names of
// the tests, so they must differ and may hold only letters, digits and underscores.
constexpr ToolCase kToolCases[] = {
    {"progressive", {.tools = {.quantizer = kNonUniformQuantizer}, .width = 112, .height = 96}},
    {"progressive_quantizers", {.tools = kTransforms}},
    {"progressive_filters", {.tools = kFilters}},
    {"progressive_intensity", {.intensity = true}},
    {"progressive_slices", {.tools = kFilters, .slices = true}},
    {"frames", {.coding = InterlacedFrame, .width = 96, .height = 96}},
    {"frames_quantizers", {.coding = InterlacedFrame, .tools = kTransforms, .width = 96, .height = 80}},
    {"frames_filters", {.coding = InterlacedFrame, .tools = kFilters, .width = 96, .height = 96}},
    {"frames_intensity", {.coding = InterlacedFrame, .intensity = true, .width = 96, .height = 96}},
    {"frames_slices", {.coding = InterlacedFrame, .tools = kFilters, .slices = true, .width = 96, .height = 96}},
    {"fields", {.coding = FieldPair, .width = 96, .height = 96}},
    {"fields_quantizers", {.coding = FieldPair, .tools = kTransforms, .width = 96, .height = 96, .seed = 2}},
    {"fields_filters", {.coding = FieldPair, .tools = kFilters, .width = 96, .height = 96}},
    {"fields_intensity", {.coding = FieldPair, .intensity = true, .width = 96, .height = 96}},
    {"frames_odd_rows", {.coding = InterlacedFrame, .tools = kTransforms, .width = 92, .height = 72}},
    {"fields_odd_rows", {.coding = FieldPair, .tools = kTransforms, .width = 92, .height = 72}},
    {"fields_slices", {.coding = FieldPair, .tools = kFilters, .slices = true, .width = 96, .height = 128}},
    // The last chroma line of these frames belongs to neither field's picture.
    {"frames_odd_chroma", {.coding = InterlacedFrame, .tools = kFilters, .width = 92, .height = 90}},
    {"fields_odd_chroma", {.coding = FieldPair, .tools = kTransforms, .width = 92, .height = 90}},
    {"frames_odd_chroma_47", {.coding = InterlacedFrame, .tools = kTransforms, .width = 92, .height = 94}},
    {"fields_odd_chroma_47", {.coding = FieldPair, .tools = kFilters, .width = 92, .height = 94}},
};

class Vc1Tools : public testing::TestWithParam<ToolCase> {};

TEST_P(Vc1Tools, MatchTheRefereeBitForBit) {
    const StreamRecipe& recipe = GetParam().recipe;
    const Samples samples = WriteStream(recipe, kLongPlan);
    const Decoded decoded = Decode(samples);
    EXPECT_EQ(decoded.damaged, 0);
    EXPECT_TRUE(SameBytes(decoded.pictures, RefereePictures(samples), recipe.width * recipe.height * 3 / 2));
}

// The decoder's own output on one thread sets the standard, so no referee is needed. The plan has
// a skipped picture, which kLongPlan lacks, so that the threads also meet a repeated frame.
TEST_P(Vc1Tools, GiveTheSameBytesOnAnyNumberOfThreads) {
    const Samples samples = WriteStream(GetParam().recipe, "HIPBSBPPBbPHIBP");
    const Bytes expected = Decode(samples).pictures;
    for (const int threads : {2, 8}) EXPECT_TRUE(SameBytes(Decode(samples, threads).pictures, expected));
}

INSTANTIATE_TEST_SUITE_P(All, Vc1Tools, testing::ValuesIn(kToolCases), [](const auto& row) { return row.param.name; });

// Whether the referee reads the last chroma line of an odd interlaced frame, or repeats its field's edge line there,
// depends on whether the whole block lies within the frame; the difference spreads no further than the last
// macroblock row's chroma.
TEST(Vc1Decoder, FollowsTheRefereeAboveTheLastChromaOfAnOddInterlacedFrame) {
    constexpr int kWidth = 92, kHeight = 90;
    constexpr size_t kLumaSize = kWidth * kHeight;
    constexpr size_t kChromaSize = kLumaSize / 4;
    // The whole macroblock rows: 90 / 16 gives 5, with 8 chroma lines each, so 40 of the 45 lines
    // are compared, which is 46 * 40 = 1840 bytes in each chroma plane.
    constexpr size_t kExactChroma = kWidth / 2 * 8 * (kHeight / 16);
    for (const unsigned seed : {1U, 2U, 4U}) {
        SCOPED_TRACE(seed);
        const Samples samples = WriteStream(
            {.coding = InterlacedFrame, .tools = kTransforms, .width = kWidth, .height = kHeight, .seed = seed},
            kLongPlan);
        const Bytes ours = Decode(samples).pictures;
        const Bytes theirs = RefereePictures(samples);
        ASSERT_EQ(ours.size(), theirs.size());
        for (size_t frame = 0; frame < ours.size() / kFrameSize; ++frame) {
            const auto part = [&](const Bytes& pictures, size_t offset, size_t size) {
                return std::span(pictures).subspan(frame * kFrameSize + offset, size);
            };
            EXPECT_TRUE(SameBytes(part(ours, 0, kLumaSize), part(theirs, 0, kLumaSize))) << frame;
            for (const size_t plane : {kLumaSize, kLumaSize + kChromaSize}) {
                EXPECT_TRUE(SameBytes(part(ours, plane, kExactChroma), part(theirs, plane, kExactChroma))) << frame;
            }
        }
    }
}

// A skipped picture repeats its reference without its motion, as a P picture of skipped macroblocks does: the B
// pictures after it find no vectors for direct mode.
TEST(Vc1Decoder, TakesNoMotionFromASkippedAnchor) {
    for (const FrameCoding coding : {Progressive, InterlacedFrame}) {
        SCOPED_TRACE(static_cast<int>(coding));
        const StreamRecipe recipe{.coding = coding, .width = 96, .height = 96};
        // S and K each move the writer's generator on by one number, so the pictures after them
        // are written with the same random numbers in both streams. Only the fourth picture
        // differs: a skipped frame here, a P picture of skipped macroblocks for the referee.
        const Decoded decoded = Decode(WriteStream(recipe, "HIPBSBBPB"));
        EXPECT_EQ(decoded.damaged, 0);
        EXPECT_TRUE(SameBytes(decoded.pictures, RefereePictures(WriteStream(recipe, "HIPBKBBPB")), 96 * 96 * 3 / 2));
    }
}

// The referee refuses PSF; the same frames in a progressive sequence decode alike.
TEST(Vc1Decoder, ReadsProgressiveSegmentedFrames) {
    const Decoded decoded = Decode(WriteStream({.segmented = true}, kLongPlan));
    EXPECT_EQ(decoded.damaged, 0);
    EXPECT_TRUE(SameBytes(decoded.pictures, RefereePictures(WriteStream({}, kLongPlan)), kFrameSize));
}

TEST(Vc1Decoder, GivesOneFrameForEachPictureHoweverItIsFed) {
    for (const std::string_view plan : {"HI", "HIP", "HIPB", "HIBB", "HP", "HIS", "HIPBHIBPHIHIB"}) {
        SCOPED_TRACE(plan);
        Samples samples = WriteStream({}, plan);
        const Decoded decoded = Decode(samples);
        // For the last plan that is 13 letters less 4 headers, so 9 frames. HP starts with a P
        // picture that has no reference, and even that has to come out without a Warning.
        EXPECT_EQ(decoded.times.size(), plan.size() - std::ranges::count(plan, 'H'));
        EXPECT_EQ(decoded.damaged, 0);
        samples.push_back({0, 0, 1, kEndOfSequenceCode});
        EXPECT_TRUE(SameBytes(Decode({Join(samples)}, 3).pictures, decoded.pictures));
    }
}

// Each thread holds a frame in flight, which delays the display by one; a count asked for and one that follows the
// processors are cut to the same sixteen, so that memory and delay do not grow with the machine.
TEST(Vc1Decoder, HoldsAFrameForEachThreadAndTakesAtMostSixteen) {
    // Forty P pictures are more than sixteen frames in flight, so the whole delay shows before the
    // input ends.
    const Samples samples = WriteStream({}, "HI" + std::string(40, 'P'));
    // The frames delivered before the end of the stream, and the threads that the decoder reports.
    const auto decode = [&](int threads) {
        DataPointersCopy passThrough;
        VideoDecoderParams params;
        params.postProcessing = &passThrough;
        params.numThreads = threads;
        VC1VideoDecoder decoder;
        EXPECT_EQ(decoder.Init(&params), Status::Ok);
        size_t early = 0;
        VideoData picture;
        for (const Bytes& sample : samples) {
            MediaData in(sample);
            while (in.GetDataSize() > 0) early += decoder.GetFrame(&in, &picture) == Status::Ok;
        }
        EXPECT_EQ(decoder.GetInfo(&params), Status::Ok);
        return std::pair(early, params.numThreads);
    };
    const auto [unthreaded, one] = decode(1);
    ASSERT_EQ(one, 1);
    const int byDefault = std::min(platform::ProcessorCount(), 16);
    // Pairs of the number asked for and the one expected; 0 leaves the choice to the decoder.
    // Asking for 64 gives 16 threads, and so 16 frames fewer than one thread delivers before the
    // end.
    for (const auto& [asked, expected] : {std::pair(3, 3), {15, 15}, {16, 16}, {64, 16}, {0, byDefault}}) {
        const auto [early, threads] = decode(asked);
        EXPECT_EQ(threads, expected) << asked;
        EXPECT_EQ(unthreaded - early, size_t(expected > 1 ? expected : 0)) << asked;
    }
}

// A frame of 8192x8192 takes 100 MB: of those, only two are in flight at a time, and so one thread decodes.
TEST(Vc1Decoder, KeepsFewerFramesInFlightWhereThePicturesAreLarge) {
    const auto threadsFor = [](int side) {
        const Samples samples = WriteStream({.width = side, .height = side}, "HIP");
        DataPointersCopy passThrough;
        VideoDecoderParams params;
        params.postProcessing = &passThrough;
        params.numThreads = 8;
        VC1VideoDecoder decoder;
        EXPECT_EQ(decoder.Init(&params), Status::Ok);
        VideoData picture;
        for (const Bytes& sample : samples) {
            MediaData in(sample);
            while (in.GetDataSize() > 0) std::ignore = decoder.GetFrame(&in, &picture);
        }
        // The size arrives with the first sample and not with Init, so the thread count is asked
        // for only after the stream has been fed.
        EXPECT_EQ(decoder.GetInfo(&params), Status::Ok);
        return params.numThreads;
    };
    EXPECT_EQ(threadsFor(8192), 1);
    EXPECT_EQ(threadsFor(4096), 8);
}

// The referee rounds the backward chroma vector of an interpolated macroblock away from zero, so there are no B frames.
// The loop filter compares the vectors of chroma blocks as they were before the rounding.
TEST(Vc1Decoder, RoundsChromaVectorsToHalfSamples) {
    for (const bool filtered : {false, true}) {
        SCOPED_TRACE(filtered);
        const Samples samples = WriteStream(
            {.tools = {.loopFilter = filtered, .fastUvMc = true, .variableSizeTransform = filtered}}, "HIPPPPPPPP");
        EXPECT_TRUE(SameBytes(Decode(samples).pictures, RefereePictures(samples), kFrameSize));
    }
}

// The referee cannot parse this; a wrong quantiser would derail the DC codes.
TEST(Vc1Decoder, ParsesAnAlternativeQuantizerOnAllEdges) {
    EXPECT_EQ(Decode(WriteStream({.tools = {.dquant = 2}}, kLongPlan)).damaged, 0);
}

TEST(Vc1Decoder, SkipsUserDataWithinAPicture) {
    StreamRecipe recipe{.coding = FieldPair, .slices = true};
    const Bytes expected = Decode(WriteStream(recipe, "HIPB")).pictures;
    // User data draws nothing from the writer's generator, so the flag adds units between the
    // others and leaves the rest of the stream alone.
    recipe.userData = true;
    EXPECT_TRUE(SameBytes(Decode(WriteStream(recipe, "HIPB")).pictures, expected));
}

TEST(Vc1Decoder, TakesEveryPackagingOfTheSameStream) {
    Samples samples = WriteStream({.slices = true}, "HIPBP");
    const Bytes expected = Decode(samples).pictures;
    EXPECT_TRUE(SameBytes(Decode(WriteStream({.slices = true, .entrySize = true}, "HIPBP")).pictures, expected));

    VideoDecoderParams swapped;
    swapped.flags = VideoDecoderParams::kSwappedWords;
    EXPECT_TRUE(SameBytes(Decode(samples, 1, {}, swapped).pictures, expected));

    MediaData headers(samples[0]);
    VideoDecoderParams wmv;
    wmv.info.streamType = VideoStreamType::Wmv;
    wmv.initialData = &headers;
    // Sample 0 holds the headers, which go in through `initialData` here. Each frame then loses
    // its leading start code only; the codes of slices further in stay in place.
    Samples frames(samples.begin() + 1, samples.end());
    for (Bytes& frame : frames) frame.erase(frame.begin(), frame.begin() + kStartCodeSize);
    EXPECT_TRUE(SameBytes(Decode(frames, 1, {}, wmv).pictures, expected));
}

TEST(Vc1Decoder, LeadingBPicturesLeaveTheirAnchorIntact) {
    const Bytes pictures = Decode(WriteStream({}, "HIBB")).pictures;
    ASSERT_EQ(pictures.size(), 3 * kFrameSize);
    EXPECT_TRUE(SameBytes(std::span(pictures).last(kFrameSize), RefereePictures(WriteStream({}, "HI"))));
}

TEST(Vc1Decoder, DeliversPendingFramesBeforeANewSize) {
    const Bytes stream = Join({Join(WriteStream({}, "HIPB")), Join(WriteStream({.width = 32}, "HIP"))});
    EXPECT_EQ(Decode({stream}, 4).widths, (std::vector{92, 92, 92, 32, 32}));
}

TEST(Vc1Decoder, KeepsGivenTimesAndCountsOnWithoutThem) {
    const Samples samples = WriteStream({}, "HIPBP");
    // The entries belong to H, I, P and B, and the last P has none. Shown as I, B, P, P, the
    // frames take 5, 6, 7 and then 7 + 1/10, as the frame rate is 10. The second list has its
    // times rising in coding order, and the output has to be the same.
    EXPECT_EQ(Decode(samples, 1, {0, 5, 7, 6}).times, (std::vector{5.0, 6.0, 7.0, 7.1}));
    EXPECT_EQ(Decode(samples, 1, {0, 5, 6, 7}).times, (std::vector{5.0, 6.0, 7.0, 7.1}));
}

TEST(Vc1Decoder, MapsTheRangeOfTheOutputOnly) {
    Bytes expected = RefereePictures(WriteStream({}, "HIPBP"));
    // The mapping scales the distance from 128 by 12 / 8: 200 becomes 236, and 40 would become -4
    // and is clamped to 0. It is applied to finished pictures of the unmapped stream, so a decoder
    // that predicted from mapped references would differ.
    for (uint8_t& sample : expected) sample = std::clamp((((sample - 128) * (3 + 9) + 4) >> 3) + 128, 0, 255);
    EXPECT_TRUE(SameBytes(Decode(WriteStream({.rangeMapping = 3}, "HIPBP")).pictures, expected));
}

TEST(Vc1Decoder, ConcealsACutPictureAndRecovers) {
    for (const FrameCoding coding : {Progressive, InterlacedFrame, FieldPair}) {
        Samples samples = WriteStream({.coding = coding}, "HIPI");
        const Bytes sound = Decode(samples).pictures;
        samples[2].resize(samples[2].size() / 3);
        const Decoded decoded = Decode(samples, 2);
        EXPECT_EQ(decoded.damaged, 1);
        ASSERT_EQ(decoded.pictures.size(), sound.size());
        EXPECT_TRUE(SameBytes(std::span(decoded.pictures).last(kFrameSize), std::span(sound).last(kFrameSize)));
    }
}

TEST(Vc1Decoder, ConcealsAPictureWithoutAQuantizerAndRecovers) {
    for (const FrameCoding coding : {Progressive, InterlacedFrame, FieldPair}) {
        SCOPED_TRACE(static_cast<int>(coding));
        const Bytes expected = Decode(WriteStream({.coding = coding}, "HIPSPI")).pictures;
        const Decoded decoded = Decode(WriteStream({.coding = coding}, "HIPQPI"), 2);
        EXPECT_EQ(decoded.damaged, 1);
        ASSERT_EQ(decoded.pictures.size(), expected.size());
        EXPECT_TRUE(SameBytes(std::span(decoded.pictures).last(kFrameSize), std::span(expected).last(kFrameSize)));
    }
}

TEST(Vc1Decoder, ConcealsASliceOutsideItsPictureAndRecovers) {
    for (const FrameCoding coding : {Progressive, FieldPair}) {
        SCOPED_TRACE(static_cast<int>(coding));
        const Samples sound = WriteStream({.coding = coding, .slices = true}, "HIPPPPI");
        const Bytes expected = Decode(sound).pictures;
        // The first slice of a P picture, whose address is the 9 bits after its start code.
        constexpr std::array<uint8_t, 4> kSlice = {0, 0, 1, kSliceCode};
        size_t index = 2;
        size_t at = 0;
        for (; index + 1 < sound.size() && at == 0; ++index) {
            const auto found = std::ranges::search(sound[index], kSlice);
            if (!found.empty()) at = found.begin() - sound[index].begin() + kSlice.size();
        }
        ASSERT_NE(at, 0U);
        for (const int address : {0, 511}) {
            SCOPED_TRACE(address);
            Samples samples = sound;
            // The bit after the address is set, so that no emulation prevention is needed; the slice is dropped.
            Bytes& damaged = samples[index - 1];
            // The top eight bits of the address fill the first byte and the ninth is the top bit
            // of the next: 511 gives 0xFF and a second byte from 0xC0 up, 0 gives 0x00 and one
            // from 0x40 to 0x7F.
            damaged[at] = static_cast<uint8_t>(address >> 1);
            damaged[at + 1] = static_cast<uint8_t>((address & 1) << 7 | 0x40 | (damaged[at + 1] & 0x3F));
            const Decoded decoded = Decode(samples, 2);
            EXPECT_EQ(decoded.damaged, 1);
            ASSERT_EQ(decoded.pictures.size(), expected.size());
            EXPECT_TRUE(SameBytes(std::span(decoded.pictures).last(kFrameSize), std::span(expected).last(kFrameSize)));
        }
    }
}

// One macroblock of the main profile, with MULTIRES and RANGERED.
const Bytes kRcvHeader = {1, 0, 0,  0xC5, 4, 0, 0, 0, 0x40, 0x03, 0x00, 0x81, 16, 0, 0, 0, 16, 0,
                          0, 0, 12, 0,    0, 0, 0, 0, 0,    0,    0,    0,    0,  0, 0, 0, 0,  0};

// Packs a string of binary digits, highest bit first, behind a zeroed frame header; spaces only
// part the fields. There is room for 8 bytes, so at most 64 digits, and the bits after the last
// digit stay 0.
Bytes RcvFrame(std::string_view bits) {
    Bytes frame(kRcvFrameHeaderBytes + 8);
    size_t at = 8 * kRcvFrameHeaderBytes;
    for (const char bit : bits) {
        if (bit == '1') frame[at / 8] |= 0x80 >> at % 8;
        if (bit != ' ') ++at;
    }
    return frame;
}

TEST(Vc1Decoder, RescalesACopyOfARangeReducedReference) {
    // A reduced I picture whose luma is 145, then P pictures with a skipped macroblock: of full range, and reduced
    // again.
    const Bytes intra = RcvFrame("00 1 0 0000000 00100 0 00 0 0 0  1 0  010 1 1 1 00 00");
    const Bytes full = RcvFrame("01 0 1 00100 0 00 1 00000 00 00 0 0  1");
    const Bytes reduced = RcvFrame("10 1 1 00100 0 00 1 00000 00 00 0 0  1");
    const Decoded decoded = Decode({kRcvHeader, intra, full, reduced});
    ASSERT_EQ(decoded.pictures.size(), 3 * 384U);
    EXPECT_EQ(decoded.damaged, 0);
    // Range reduction halves the distance from 128, so 145 is shown as (145 - 128) * 2 + 128 =
    // 162. The full-range picture needs its reference at 162 and the reduced one after it needs
    // 145 again, while each frame on display has to show 162.
    for (const int frame : {0, 1, 2}) EXPECT_EQ(decoded.pictures[frame * 384], 162) << frame;
}

TEST(Vc1Decoder, RefusesReducedResolution) {
    EXPECT_EQ(Decode({kRcvHeader, RcvFrame("00 0 0 0000000 00100 0 01")}).failures, std::vector{Status::Unsupported});
}

}  // namespace
}  // namespace qre::vc1
