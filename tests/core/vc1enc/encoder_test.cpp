// The encoder at its own class, with ffmpeg as the judge of what its streams hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <numeric>
#include <random>
#include <thread>

#include "core/syntax/vc1/picture_header.h"
#include "core/syntax/vc1/sequence_header.h"
#include "core/vc1dec/vc1_video_decoder.h"
#include "core/vc1enc/cost_models.h"
#include "core/vc1enc/header_writer.h"
#include "core/vc1enc/motion_search.h"
#include "core/vc1enc/picture_coder.h"
#include "core/vc1enc/trellis.h"
#include "core/vc1enc/vc1_video_encoder.h"
#include "support/compare.h"
#include "support/corpus.h"
#include "support/referee.h"

namespace qre {
namespace {

using test::Bytes;
using Params = VC1EncoderParams;

// Moving stretches or shrinks a small test picture to the clip's size, FastPan slides a window
// over a large one, Noise sets samples at random to 0 or 255, and Flat keeps one value throughout.
// Clip::Samples turns the choice into bytes.
enum class Content { Moving, Noise, Flat, FastPan };

// Describes one input by size, length and content. It is a plain aggregate, so that cases can be
// constexpr and written as {width, height, frames, content}. Tests that bring their own samples
// use it just for the size and the default parameters, and then `content` has no effect.
struct Clip {
    int width;
    int height;
    int frames;
    Content content = Content::Moving;

    // Bytes of a 4:2:0 frame: a full luma plane and two chroma planes of a quarter each, so 88x72
    // gives 6336 + 1584 + 1584 = 9504. The cast comes first so that the whole product is reckoned
    // in size_t.
    size_t FrameSize() const { return static_cast<size_t>(width) * height * 3 / 2; }

    // Gives the frames one after another in display order, planes packed as Y, Cb, Cr without
    // padding. The result is the same at every call for Noise and Flat, as the generator has a
    // fixed seed, so a test may compare two encodings of it.
    Bytes Samples() const {
        // The fill value is already the Flat clip: 235 in luma and chroma alike. Noise overwrites
        // it, and the drawn contents replace it by returning ffmpeg's output instead.
        Bytes samples(FrameSize() * frames, 235);
        std::mt19937 random(1);
        if (content == Content::Noise) std::ranges::generate(samples, [&] { return random() % 2 * 255; });
        if (content == Content::Noise || content == Content::Flat) return samples;
        const std::string size = std::to_string(width) + ":" + std::to_string(height);
        // In ffmpeg's crop filter `n` is the frame number, so the window moves 23 samples right
        // and 9 down with each frame: frame 3 starts at (69, 27). Neither step is a multiple of
        // the macroblock size.
        const std::string filter = content == Content::Moving ? "scale=" + size : "crop=" + size + ":n*23:n*9";
        // The pan needs room to move. A 176x144 window in frame 8 starts at (184, 72) and ends at
        // (360, 216), which fits a side of 512 but not one of 192; ffmpeg would then hold the
        // window at the edge and the motion would stop.
        const int side = content == Content::Moving ? 192 : 512;
        return test::referee::Ffmpeg(test::referee::VideoSource(side, side, frames) + " -vf '" + filter +
                                     "' -f rawvideo -");
    }

    // The common starting point of the tests: a caller changes what it is about and leaves the
    // rest. The bit rate and the quantiser are not set here, so they keep the defaults of the
    // parameter class until a test sets one.
    Params Defaults() const {
        Params params;
        params.info.width = width;
        params.info.height = height;
        params.info.frameRate = 25;
        params.profile = Params::kAdvancedProfile;
        params.GOPLength = 12;
        params.BFramesLength = 4;
        return params;
    }
};

// In coding order.
struct Encoded {
    // The four vectors and the string run in parallel: entry i of each belongs to the i-th picture
    // that the encoder put out. To find that picture in display order, go through `frames`.
    std::vector<Bytes> pictures;
    // One letter for each picture: I, P or B.
    std::string types;
    // The display number of each picture, read back from its time stamp. With four B pictures
    // between anchors it begins 0, 5, 1, 2, 3, 4.
    std::vector<int> frames;
    // Also empty throughout when GOPLength is 0 or 1, whatever the picture type. ExpectExactStream
    // takes an empty entry as nothing to compare.
    std::vector<Bytes> reconstructions;  // Empty for a B frame, unless it was coded as fields.

    // Joins the pictures in coding order, as a file would hold them. The headers need no step of
    // their own, since they come at the front of the first picture's bytes.
    Bytes Stream() const {
        Bytes all;
        for (const Bytes& picture : pictures) all.insert(all.end(), picture.begin(), picture.end());
        return all;
    }
};

// Brings the encoder's reconstruction into the layout of Clip::Samples and of both decoders, so
// that they can be compared byte for byte. It drops the stride and whatever lies beyond the clip:
// an 18x18 picture takes 2 by 2 macroblocks, and the 14 samples past its right and bottom edges
// are not copied.
Bytes Packed(const vc1::Planes& planes, const Clip& clip) {
    Bytes packed;
    // Block 0 is the first luma block, so its address is the start of the luma plane; the chroma
    // blocks likewise give the starts of their planes. The order here sets the order of the planes
    // in the result.
    for (const int block : {0, vc1::kCbBlock, vc1::kCrBlock}) {
        const auto [samples, stride] = planes.BlockOf(block);
        const int shift = block == 0 ? 0 : 1;
        for (int y = 0; y < clip.height >> shift; ++y)
            std::copy_n(samples + y * stride, clip.width >> shift, std::back_inserter(packed));
    }
    return packed;
}

// Each frame's time is its number.
Encoded Encode(const Clip& clip, Bytes samples, Params params) {
    // Drives the encoder as an application does: one call for each source frame, then calls
    // without a picture until it reports the end. `samples` comes by value because the picture
    // wants a pointer to writable bytes, while the callers hold theirs as const.
    VC1VideoEncoder encoder;
    EXPECT_EQ(encoder.Init(&params), Status::Ok);
    // Must follow Init and come before the output buffer is made, since it fills in
    // suggestedOutputSize. It also writes the encoder's own view of the parameters over this copy,
    // which the test for a reconstruction below then reads.
    EXPECT_EQ(encoder.GetInfo(&params), Status::Ok);
    VideoData picture;
    EXPECT_EQ(picture.Init(clip.width, clip.height, ColorFormat::YUV420), Status::Ok);
    MediaData out(params.suggestedOutputSize);
    Encoded encoded;
    // The loop has no limit of its own: it ends at the first status that is neither Ok nor, while
    // frames remain, NotEnoughData.
    for (int frame = 0;; ++frame) {
        const bool more = frame < clip.frames;
        if (more) {
            EXPECT_EQ(picture.SetBufferPointer(&samples[frame * clip.FrameSize()], clip.FrameSize()), Status::Ok);
        }
        picture.SetTime(frame);
        out.Reset();
        // A null picture asks for what the encoder still holds back. B pictures wait for the
        // anchor after them, so the last frames come out here.
        const Status status = encoder.GetFrame(more ? &picture : nullptr, &out);
        // Not a failure while input remains: the frame was taken in but waits to be reordered.
        // With four B pictures, frames 1 to 4 give nothing until frame 5 has been coded. Once the
        // input has ended the same status is an error, and falls through to the check below.
        if (more && status == Status::NotEnoughData) continue;
        // Any failure ends the loop as the end of the stream does, but with a failed expectation,
        // so a broken encoder gives a short result and no endless loop.
        if (status != Status::Ok) {
            EXPECT_EQ(status, Status::EndOfStream);
            return encoded;
        }
        // The bytes are copied, since `out` is emptied and filled again for the next picture.
        encoded.pictures.emplace_back(out.Data().begin(), out.Data().end());
        // Indexes the literal by the value of the enumeration, which relies on I, P and B being 1,
        // 2 and 3. The value 0 shows as a question mark, and a larger one than 3 would give the
        // terminator or read past it.
        encoded.types += "?IPB"[static_cast<int>(out.frameType)];
        encoded.frames.push_back(static_cast<int>(out.GetStartTime()));
        // A B frame coded as fields is reconstructed too, since its second field refers to its first.
        const bool reconstructed = (out.frameType != FrameType::B || params.InterlaceField) && params.GOPLength > 1;
        // Taken before the next GetFrame call, because the encoder's reconstruction is that of the
        // picture just coded.
        encoded.reconstructions.push_back(reconstructed ? Packed(encoder.Reconstruction(), clip) : Bytes{});
    }
}

// Advanced-profile streams are told apart by start codes and can be read raw, while the other
// profiles come with an RCV header, for which ffmpeg has a demuxer of another name. The format is
// given outright so that nothing depends on ffmpeg's probing of very short streams.
Bytes RefereeDecode(const Encoded& encoded, const Params& params) {
    const std::string format = params.profile == Params::kAdvancedProfile ? "-f vc1" : "-f vc1test";
    return test::referee::DecodeVideo(test::TempFile("stream", encoded.Stream()), "", format);
}

// Decodes with the project's own decoder and returns the frames in display order, packed as
// Clip::Samples packs them. It feeds one coded picture at a time, then drains the decoder.
Bytes OwnDecode(const Encoded& encoded, const Clip& clip) {
    DataPointersCopy pointers;
    VideoDecoderParams params;
    params.info = {.width = clip.width, .height = clip.height, .streamType = VideoStreamType::Vc1};
    params.postProcessing = &pointers;
    params.numThreads = 1;
    VC1VideoDecoder decoder;
    EXPECT_EQ(decoder.Init(&params), Status::Ok);
    Bytes decoded;
    // Asks for one picture and appends it row by row without the stride. Returns false when none
    // came, which both loops below take as the sign to go on; an error of the decoder looks the
    // same here and shows later as a result of the wrong size.
    const auto take = [&](MediaData* in) {
        VideoData picture;
        if (decoder.GetFrame(in, &picture) != Status::Ok) return false;
        for (const PlaneInfo& plane : picture.Planes()) {
            for (int y = 0; y < plane.height; ++y) std::copy_n(plane.Row(y), plane.width, std::back_inserter(decoded));
        }
        return true;
    };
    // These are views into `encoded.pictures`, which therefore has to outlive them; splitting off
    // a header below moves no bytes.
    std::vector<test::ByteSpan> samples(encoded.pictures.begin(), encoded.pictures.end());
    // A stream of the simple or main profile begins with an RCV header, known by its fourth byte.
    // The decoder gets its 36 bytes as a sample of their own, so a first picture of 500 bytes
    // becomes samples of 36 and 464.
    if (constexpr size_t kRcvHeaderBytes = 36; samples[0][3] == vc1::kRcvSignature) {
        samples.insert(samples.begin(), samples[0].first(kRcvHeaderBytes));
        samples[1] = samples[1].subspan(kRcvHeaderBytes);
    }
    // A sample is offered again as long as it yields pictures and has bytes left, so one that
    // holds more than one picture is used up. The null calls after the loop fetch the pictures
    // that the decoder held back for reordering.
    for (const test::ByteSpan sample : samples) {
        MediaData in(sample);
        while (take(&in) && in.GetDataSize() > 0) continue;
    }
    while (take(nullptr)) continue;
    return decoded;
}

// Codes the clip and checks three things: our decoder agrees with the judge, the encoder's
// reconstruction agrees with our decoder, and the result resembles the source by at least
// `leastPsnr` dB in its worst frame. Without the last, an encoder whose pictures are consistent
// but wrong would pass.
void ExpectExactStream(const Clip& clip, const Params& params, double leastPsnr) {
    const Bytes samples = clip.Samples();
    const Encoded encoded = Encode(clip, samples, params);
    const Bytes own = OwnDecode(encoded, clip);
    // ffmpeg's loop filter differs from ours in the main profile, so there our decoder is the only judge.
    const bool ownJudge = params.profile == Params::kMainProfile && params.Deblocking;
    const Bytes decoded = ownJudge ? own : RefereeDecode(encoded, params);
    // Both sizes are settled before the loop, since frameOf cuts spans at frame offsets and a
    // missing frame would put them out of range.
    ASSERT_EQ(decoded.size(), samples.size());
    ASSERT_EQ(own.size(), samples.size());
    // The loop runs in coding order, so the first mismatch reported is the picture where the error
    // arose, not a later one that merely refers to it.
    for (size_t i = 0; i < encoded.frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(encoded.frames[i]));
        // Under FASTUVMC, ffmpeg rounds the backward chroma vector of a two-way macroblock away from zero, and
        // rounds that of a field into the other parity after moving it by half a line, not before.
        const bool lumaOnly = (encoded.types[i] == 'B' || params.InterlaceField) && params.FastUVMC;
        // Luma is the first two thirds of a packed frame, 6336 of 9504 bytes at 88x72, so a
        // shorter span leaves out exactly the chroma.
        const size_t size = lumaOnly ? clip.FrameSize() * 2 / 3 : clip.FrameSize();
        // Turns the coding index into a display position, because decoders give frames in display
        // order. `bytes` may be less than a frame to leave out its end.
        const auto frameOf = [&](const Bytes& all, size_t bytes) {
            return std::span(all).subspan(encoded.frames[i] * clip.FrameSize(), bytes);
        };
        // When our decoder is itself the judge this compares it with itself and proves nothing;
        // the comparison with the reconstruction then carries the test.
        ASSERT_TRUE(test::SameBytes(frameOf(own, size), frameOf(decoded, size)));
        if (encoded.reconstructions[i].empty()) continue;
        // Covers chroma too, even where the comparison with ffmpeg had to leave it out, so the
        // encoder and our decoder are held to the same chroma vectors in the pictures that have a
        // reconstruction.
        ASSERT_TRUE(test::SameBytes(encoded.reconstructions[i], frameOf(own, clip.FrameSize())));
    }
    // The worst frame and not the mean, so that one ruined picture cannot hide among good ones.
    EXPECT_GT(test::WorstFramePsnr(decoded, samples, clip.FrameSize()), leastPsnr);
}

// One row of the table of coding tools. The name becomes part of the test's name, so it must be
// unique and made of letters, digits and underscores.
struct ToolCase {
    const char* name;
    Clip clip;
    // A plain function pointer, hence lambdas without captures. It runs after the defaults and the
    // common quantiser are set, so a row may override either.
    void (*change)(Params&) = [](Params&) {};
};

constexpr Clip kSmall{88, 72, 14};
// To cover another tool or combination, add a row: the suite makes one test of each. Many tools
// have a row on kSmall, whose motion is slight, or on a fast pan, where vectors grow long; the
// coarse rows leave few coefficients, which shifts the choices between modes.
const ToolCase kToolCases[] = {
    {"defaults", {176, 144, 14}},
    {"one_macroblock", {16, 16, 8}},
    {"one_column", {16, 64, 8, Content::FastPan}, [](Params& p) { p.BFramesLength = 1; }},
    {"partial_macroblocks", {18, 18, 8}},
    {"full_hd", {1920, 1080, 3}, [](Params& p) { p.BFramesLength = 1; }},
    {"flat", {64, 48, 8, Content::Flat}},
    {"noise", {48, 32, 7, Content::Noise}, [](Params& p) { p.ConstQuantization = 2; }},
    {"fast_pan", {176, 144, 9, Content::FastPan}, [](Params& p) { p.BFramesLength = 1; }},
    {"intra_only", kSmall, [](Params& p) { p.GOPLength = 0; }},
    {"loop_filter", kSmall, [](Params& p) { p.Deblocking = true; }},
    {"loop_filter_one_row", {64, 16, 7}, [](Params& p) { p.Deblocking = true; }},
    {"exact_chroma", kSmall, [](Params& p) { p.FastUVMC = false; }},
    {"explicit_quantizer", kSmall, [](Params& p) { p.QuantType = vc1::kExplicitQuantizer; }},
    {"non_uniform", kSmall, [](Params& p) { p.QuantType = vc1::kNonUniformQuantizer; }},
    {"fast_search", kSmall, [](Params& p) { p.MESearchSpeed = 75; }},
    {"full_search", kSmall, [](Params& p) { p.MESearchSpeed = 0; }},
    {"learning", kSmall, [](Params& p) { p.UpdateFeedback = true; }},
    {"search_in_sources", kSmall, [](Params& p) { p.OriginalPredictedFrame = true; }},
    {"fast_feedback", {176, 144, 9, Content::FastPan}, [](Params& p) { p.UseFastFeedback = true; }},
    {"fast_feedback_learning", kSmall,
     [](Params& p) {
         p.UseFastFeedback = true;
         p.UpdateFeedback = true;
         p.MixedMV = true;
     }},
    {"no_feedback", kSmall, [](Params& p) { p.UseFeedback = false; }},
    {"no_feedback_pan", {176, 144, 9, Content::FastPan}, [](Params& p) { p.UseFeedback = false; }},
    {"no_feedback_four_vectors",
     {176, 144, 9, Content::FastPan},
     [](Params& p) {
         p.UseFeedback = false;
         p.MixedMV = true;
     }},
    {"no_feedback_four_vectors_coarse", kSmall,
     [](Params& p) {
         p.UseFeedback = false;
         p.MixedMV = true;
         // Counted in half steps of the quantiser: 40 stands for quantiser 20, and the table's
         // usual 9 for 4.5.
         p.ConstQuantization = 40;
     }},
    {"simple_profile", kSmall, [](Params& p) { p.profile = Params::kSimpleProfile; }},
    {"main_profile_loop_filter", kSmall,
     [](Params& p) {
         p.profile = Params::kMainProfile;
         // This turns ExpectExactStream over to our own decoder as the judge, as it does in the
         // other main-profile row with the loop filter.
         p.Deblocking = true;
     }},
    {"main_profile", {88, 72, 14, Content::FastPan}, [](Params& p) { p.profile = Params::kMainProfile; }},
    {"four_vectors", {176, 144, 9, Content::FastPan}, [](Params& p) { p.MixedMV = true; }},
    {"four_vectors_coarse", kSmall,
     [](Params& p) {
         p.MixedMV = true;
         p.ConstQuantization = 40;
     }},
    {"variable_transforms", {176, 144, 9, Content::FastPan}, [](Params& p) { p.VSTtransform = true; }},
    {"variable_transforms_loop_filter", kSmall,
     [](Params& p) {
         p.VSTtransform = true;
         p.Deblocking = true;
         p.MixedMV = true;
         p.ConstQuantization = 20;
     }},
    {"variable_transforms_simple_profile",
     {88, 72, 14, Content::FastPan},
     [](Params& p) {
         p.profile = Params::kSimpleProfile;
         p.VSTtransform = true;
     }},
    {"variable_transforms_main_profile_loop_filter", kSmall,
     [](Params& p) {
         p.profile = Params::kMainProfile;
         p.VSTtransform = true;
         p.Deblocking = true;
         p.MixedMV = true;
     }},
    {"trellis", {176, 144, 9, Content::FastPan}, [](Params& p) { p.UseTreillisQuantization = true; }},
    {"trellis_intra_only", kSmall,
     [](Params& p) {
         p.UseTreillisQuantization = true;
         p.GOPLength = 0;
     }},
    {"trellis_every_tool", kSmall,
     [](Params& p) {
         p.UseTreillisQuantization = true;
         p.VSTtransform = true;
         p.MixedMV = true;
         p.QuantType = vc1::kNonUniformQuantizer;
     }},
    {"quarter_sample_trial", {176, 144, 9, Content::FastPan}, [](Params& p) { p.ChangeInterpPixelType = true; }},
    {"fields", {176, 144, 9, Content::FastPan}, [](Params& p) { p.InterlaceField = true; }},
    {"fields_exact_chroma",
     {176, 144, 9, Content::FastPan},
     [](Params& p) {
         p.InterlaceField = true;
         // Besides testing the exact chroma vectors, this brings chroma into the comparison with
         // ffmpeg: for fields with FastUVMC on, only luma is compared there. The other field rows
         // that switch it off gain the same.
         p.FastUVMC = false;
     }},
    {"fields_same_parity",
     {176, 144, 9, Content::FastPan},
     [](Params& p) {
         p.InterlaceField = true;
         p.RefField = 1;
         p.FastUVMC = false;
     }},
    {"fields_two_references",
     {176, 144, 9, Content::FastPan},
     [](Params& p) {
         p.InterlaceField = true;
         p.RefField = 2;
         p.FastUVMC = false;
     }},
    {"fields_two_references_coarse", kSmall,
     [](Params& p) {
         p.InterlaceField = true;
         p.RefField = 2;
         p.ConstQuantization = 30;
     }},
    {"fields_scene_analyser",
     {176, 144, 9, Content::FastPan},
     [](Params& p) {
         p.InterlaceField = true;
         p.SceneAnalyzer = true;
     }},
    {"fields_intra_only", kSmall,
     [](Params& p) {
         p.InterlaceField = true;
         p.GOPLength = 0;
     }},
    {"fields_every_tool", kSmall,
     [](Params& p) {
         p.InterlaceField = true;
         p.Deblocking = true;
         p.VSTtransform = true;
         p.UseTreillisQuantization = true;
         p.QuantType = vc1::kNonUniformQuantizer;
     }},
    {"fields_trials",
     {176, 144, 9, Content::FastPan},
     [](Params& p) {
         p.InterlaceField = true;
         p.RefField = 2;
         p.FastUVMC = false;
         p.ChangeInterpPixelType = true;
         p.SelectVLCTables = true;
     }},
    {"fields_four_vectors",
     {176, 144, 9, Content::FastPan},
     [](Params& p) {
         p.InterlaceField = true;
         p.MixedMV = true;
         p.FastUVMC = false;
     }},
    {"fields_four_vectors_two_references",
     {176, 144, 9, Content::FastPan},
     [](Params& p) {
         p.InterlaceField = true;
         p.RefField = 2;
         p.MixedMV = true;
         p.FastUVMC = false;
         p.ConstQuantization = 20;
     }},
    {"fields_four_vectors_table_trial", kSmall,
     [](Params& p) {
         p.InterlaceField = true;
         p.MixedMV = true;
         p.SelectVLCTables = true;
         p.ConstQuantization = 30;
     }},
    {"fields_no_feedback",
     {176, 144, 9, Content::FastPan},
     [](Params& p) {
         p.InterlaceField = true;
         p.RefField = 2;
         p.UseFeedback = false;
         p.FastUVMC = false;
     }},
    {"fields_quicker_decisions",
     {176, 144, 9, Content::FastPan},
     [](Params& p) {
         p.InterlaceField = true;
         p.MixedMV = true;
         p.UseFastFeedback = true;
     }},
    {"fields_no_feedback_four_vectors", kSmall,
     [](Params& p) {
         p.InterlaceField = true;
         p.MixedMV = true;
         p.UseFeedback = false;
     }},
    // Fine steps on drawn motion give four-vector blocks of fields hybrid predictors.
    {"fields_four_vectors_hybrid",
     {176, 144, 9},
     [](Params& p) {
         p.InterlaceField = true;
         p.MixedMV = true;
         p.RefField = 2;
         p.ConstQuantization = 4;
     }},
    {"fields_learning",
     {176, 144, 9, Content::FastPan},
     [](Params& p) {
         p.InterlaceField = true;
         p.RefField = 2;
         p.MixedMV = true;
         p.UpdateFeedback = true;
     }},
    {"fields_coarse_loop_filter",
     {176, 144, 9, Content::FastPan},
     [](Params& p) {
         p.InterlaceField = true;
         p.Deblocking = true;
         p.ConstQuantization = 40;
     }},
    {"table_trial", {176, 144, 9, Content::FastPan}, [](Params& p) { p.SelectVLCTables = true; }},
    {"table_trial_coarse", kSmall,
     [](Params& p) {
         p.SelectVLCTables = true;
         p.MixedMV = true;
         p.ConstQuantization = 40;
     }},
    // Without B pictures: ffmpeg does not limit the vector that direct mode takes over in the main profile, which the
    // large vectors of these rows reach.
    {"quarter_sample_trial_main_profile", kSmall,
     [](Params& p) {
         p.profile = Params::kMainProfile;
         p.BFramesLength = 0;
         p.ChangeInterpPixelType = true;
         p.ConstQuantization = 30;
     }},
    {"four_vectors_main_profile",
     {88, 72, 14, Content::FastPan},
     [](Params& p) {
         p.profile = Params::kMainProfile;
         p.BFramesLength = 0;
         p.MixedMV = true;
     }},
};

class Vc1Tools : public testing::TestWithParam<ToolCase> {};

TEST_P(Vc1Tools, ReconstructsWhatDecodersShow) {
    Params params = GetParam().clip.Defaults();
    // Set before the row's change, so that rows with a quantiser of their own win.
    params.ConstQuantization = 9;
    // The floor of 29 dB passed on below is shared by all rows, so it has to suit the coarsest of
    // them as well as the noise and the fast pans.
    GetParam().change(params);
    ExpectExactStream(GetParam().clip, params, 29);
}

// The prefix of the suite is empty and the generator returns the row's name, so a single case can
// be run by name, as in Vc1Tools.ReconstructsWhatDecodersShow/fast_pan.
INSTANTIATE_TEST_SUITE_P(, Vc1Tools, testing::ValuesIn(kToolCases), [](const auto& info) { return info.param.name; });

// Natural footage reaches what drawn pictures rarely do: four vectors with intra blocks, every sub-block pattern.
TEST(Vc1Encoder, CodesNaturalFootageExactlyWithEveryTool) {
    SKIP_WITHOUT_CORPUS_FILES("sources/foreman_cif.mp4");
    const Clip clip{176, 144, 10};
    const Bytes samples = test::referee::Ffmpeg("-i '" + test::corpus::File("sources/foreman_cif.mp4").string() +
                                                "' -frames 10 -vf scale=176:144 -f rawvideo -pix_fmt yuv420p -");
    // The quarter-sample trial is for pictures with one vector for each macroblock.
    // The decisions without the models choose four vectors and intra blocks in their own way.
    for (const auto& [profile, mixed, fields, references, feedback] :
         {std::tuple{Params::kAdvancedProfile, true, false, 0, true},
          {Params::kAdvancedProfile, true, false, 0, false},
          {Params::kAdvancedProfile, false, false, 0, true},
          {Params::kMainProfile, true, false, 0, true},
          {Params::kAdvancedProfile, false, true, 0, true},
          {Params::kAdvancedProfile, false, true, 2, true},
          {Params::kAdvancedProfile, true, true, 2, true}}) {
        SCOPED_TRACE(testing::Message() << profile << (mixed ? " mixed" : "") << (fields ? " fields " : "")
                                        << references << (feedback ? "" : " without the models"));
        Params params = clip.Defaults();
        params.UseFeedback = feedback;
        params.InterlaceField = fields;
        params.RefField = static_cast<uint32_t>(references);
        params.profile = profile;
        // The main-profile row also has four vectors, so it goes without B pictures for the reason
        // given at the table's last rows.
        params.BFramesLength = profile == Params::kAdvancedProfile ? 2 : 0;
        params.ConstQuantization = 12;
        params.MixedMV = mixed;
        params.ChangeInterpPixelType = !mixed;
        params.VSTtransform = true;
        params.UseTreillisQuantization = true;
        params.SelectVLCTables = true;
        // Leaving the loop filter out of the main profile keeps ffmpeg as the judge there.
        params.Deblocking = profile == Params::kAdvancedProfile;
        // Fields of progressive footage have half its height each, and so more to lose.
        ExpectExactStream(clip, params, fields ? 30 : 32);
    }
}

// The fast decisions, learning or not, and those without the models meet the bit rate about as well as the trial
// coding does.
TEST(Vc1Encoder, EveryWayOfDecidingSpendsAndLosesAlike) {
    SKIP_WITHOUT_CORPUS_FILES("sources/foreman_cif.mp4");
    const Clip clip{352, 288, 40};
    const Bytes samples = test::referee::Ffmpeg("-i '" + test::corpus::File("sources/foreman_cif.mp4").string() +
                                                "' -frames 40 -f rawvideo -pix_fmt yuv420p -");
    // The fine quantisers of the higher rate are where a fast figure in the wrong units shows.
    for (const int bitRate : {500000, 2000000}) {
        Params params = clip.Defaults();
        params.info.bitrate = bitRate;
        // Captures `params` by reference: each call codes with whatever has been set by then. It
        // gives the size of the stream in bytes and its PSNR against the source.
        const auto measure = [&] {
            const Encoded encoded = Encode(clip, samples, params);
            return std::pair(encoded.Stream().size(), test::Psnr(RefereeDecode(encoded, params), samples));
        };
        // The yardstick, taken before any of the switches below is touched. The loop overwrites
        // all three of them, so this has to come first.
        const auto [trialBytes, trialPsnr] = measure();
        for (const auto& [feedback, fast, learning] :
             {std::tuple{true, true, false}, {true, true, true}, {false, false, false}}) {
            SCOPED_TRACE(testing::Message() << bitRate << " " << feedback << fast << learning);
            // All three switches are set in each round, so nothing carries over from the round
            // before.
            params.UseFeedback = feedback;
            params.UseFastFeedback = fast;
            params.UpdateFeedback = learning;
            const auto [bytes, psnr] = measure();
            // At 500,000 bits a second, 40 frames at 25 a second come to 1.6 seconds or 100,000
            // bytes, so the tolerance is about 5,000 bytes. It is measured from the trial coding
            // and not from the target rate, as this test compares ways of deciding and not rate
            // control.
            EXPECT_NEAR(static_cast<double>(bytes), static_cast<double>(trialBytes),
                        0.05 * static_cast<double>(trialBytes));
            EXPECT_GT(psnr, trialPsnr - 0.5);
        }
    }
}

// Natural footage with a change of scene has macroblocks of every kind: each way of deciding finds some of each among
// its P pictures.
TEST(Vc1Encoder, EveryWayOfDecidingTakesFourVectorsSkipsAndIntra) {
    SKIP_WITHOUT_CORPUS_FILES("sources/foreman_cif.mp4");
    constexpr int kWidth = 176;
    constexpr int kHeight = 144;
    constexpr int kFrames = 6;
    // Takes frames 0 to 4 and then frame 250, so the sixth picture follows a jump in the footage:
    // coded as P, it is where intra macroblocks pay. The escaped commas belong to the functions lt
    // and eq; bare ones would end the filter.
    Bytes samples = test::referee::Ffmpeg("-i '" + test::corpus::File("sources/foreman_cif.mp4").string() +
                                          "' -vf 'select=lt(n\\,5)+eq(n\\,250),scale=176:144' -vsync 0 -frames 6 "
                                          "-f rawvideo -pix_fmt yuv420p -");
    // The loop below addresses six full frames by offset, so a source that gave fewer has to stop
    // the test here.
    ASSERT_EQ(samples.size(), size_t{kFrames} * kWidth * kHeight * 3 / 2);
    vc1::SequenceHeader sequence;
    sequence.profile = vc1::Profile::Advanced;
    sequence.width = kWidth;
    sequence.height = kHeight;
    sequence.tools = {.fastUvMc = true, .quantizer = vc1::kUniformQuantizer};
    const vc1::StreamParameters stream(sequence);
    for (const auto& [feedback, fast] : {std::pair{true, false}, {true, true}, {false, false}}) {
        SCOPED_TRACE(testing::Message() << feedback << fast);
        // Works on the picture coder directly, because its macroblock grid shows the decisions
        // that the encoder class keeps to itself. A new coder for each way of deciding keeps
        // references and learnt figures apart.
        vc1::PictureCoder coder(stream, {.fourVectors = true, .useFeedback = feedback, .fastFeedback = fast});
        VideoData picture;
        ASSERT_EQ(picture.Init(kWidth, kHeight, ColorFormat::YUV420), Status::Ok);
        vc1::Frame frame(stream);
        std::array<int, 3> counts{};  // Four vectors, skipped, intra.
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_EQ(picture.SetBufferPointer(&samples[i * kWidth * kHeight * 3 / 2], kWidth * kHeight * 3 / 2),
                      Status::Ok);
            frame.CopyPlanes(picture);
            frame.type = i == 0 ? vc1::PictureType::I : vc1::PictureType::P;
            // The coder has to write somewhere, but the bits are not looked at.
            BitWriter counter;
            coder.Code(frame, {.quant = 6}, counter);
            if (i == 0) continue;
            const vc1::MacroblockGrid& grid = coder.Macroblocks();
            for (int row = 0; row < grid.Rows(); ++row) {
                for (const vc1::Macroblock& macroblock : std::span(grid.Row(row), grid.Columns())) {
                    counts[0] += macroblock.motion == vc1::MotionType::FourVectors;
                    // Counted as skipped if it has one vector and no coded block, whatever the
                    // vector is.
                    counts[1] += macroblock.motion == vc1::MotionType::OneVector && macroblock.codedBlocks == 0;
                    counts[2] += macroblock.motion == vc1::MotionType::Intra;
                }
            }
        }
        EXPECT_GT(counts[0], 0);
        EXPECT_GT(counts[1], 0);
        EXPECT_GT(counts[2], 0);
    }
}

TEST(Vc1Encoder, EveryToolCodesTinyPicturesExactly) {
    // One macroblock alone, a column of four, a picture that reaches 2 samples into its second row
    // and column of macroblocks, and a row of four. Between them most neighbours that predictors
    // look for are missing.
    for (const Clip& clip : {Clip{16, 16, 8}, Clip{16, 64, 8, Content::FastPan}, Clip{18, 18, 8, Content::Noise},
                             Clip{64, 16, 8, Content::FastPan}}) {
        // Frames with one and with four vectors, and fields with one and with four.
        for (const int layout : {0, 1, 2, 3}) {
            // Layouts 0 and 1 are frames, 2 and 3 fields; the odd ones allow four vectors. The
            // quarter-sample trial below takes the opposite value, so each layout has one of the
            // two tools.
            const bool mixed = layout == 1 || layout == 3;
            SCOPED_TRACE(testing::Message() << clip.width << "x" << clip.height << " layout " << layout);
            Params params = clip.Defaults();
            params.BFramesLength = 1;
            params.ConstQuantization = 6;
            params.InterlaceField = layout >= 2;
            params.MixedMV = mixed;
            params.ChangeInterpPixelType = !mixed;
            params.VSTtransform = true;
            params.UseTreillisQuantization = true;
            params.SelectVLCTables = true;
            params.Deblocking = true;
            // The floor is low, since one of the clips is pure noise of 0 and 255.
            ExpectExactStream(clip, params, 20);
        }
    }
}

TEST(Vc1Encoder, EveryQuantizerIsExact) {
    const Clip clip{48, 32, 4};
    Params params = clip.Defaults();
    params.BFramesLength = 2;
    for (int quant = 1; quant <= vc1::kMaxQuant; ++quant) {
        SCOPED_TRACE(quant);
        // Two units for each quantiser, so the loop runs from 2 to 62 and covers whole steps; half
        // steps come in the second loop.
        params.ConstQuantization = static_cast<uint8_t>(2 * quant);
        // Every third quantiser, from 3 on, takes the implicit choice, and the others the uniform
        // one.
        params.QuantType = quant % 3 == 0 ? vc1::kImplicitQuantizer : vc1::kUniformQuantizer;
        ExpectExactStream(clip, params, 18);
    }
    // The tools' codes change with the quantiser: MVMODE above 12, the transform codes from 5 and from 13, the
    // escapes' level size from 8, the DC codes below 3.
    const Clip moving{48, 32, 4, Content::FastPan};
    // These settings stay on for the rest of the test, so the last loop codes fields with four
    // vectors, variable transforms, trellis and table trial together.
    params.MixedMV = true;
    params.VSTtransform = true;
    params.UseTreillisQuantization = true;
    params.SelectVLCTables = true;
    // The values lie on both sides of the limits named above: 2 and 3, 4 and 5, 7 and 8, 12 and
    // 13, with the ends 1 and 31.
    for (const int quant : {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 20, 31}) {
        SCOPED_TRACE(testing::Message() << "every tool, " << quant);
        // Odd quantisers up to 8 get a half step on top: 3 becomes 7, that is 3.5, while 4 stays
        // at 8 and 9 at 18. VC-1 has half steps just for the quantiser indices up to 8.
        params.ConstQuantization = static_cast<uint8_t>(2 * quant + (quant <= 8 ? quant % 2 : 0));
        params.QuantType = quant % 3 == 0 ? vc1::kImplicitQuantizer : vc1::kUniformQuantizer;
        ExpectExactStream(moving, params, 18);
    }
    params.InterlaceField = true;
    for (const int quant : {1, 3, 5, 9, 13, 31}) {
        SCOPED_TRACE(testing::Message() << "fields, " << quant);
        params.ConstQuantization = static_cast<uint8_t>(2 * quant);
        // Gives 1, 0, 2, 0, 1, 1 over the six quantisers, so all three settings of the reference
        // fields occur.
        params.RefField = static_cast<uint32_t>(quant % 3);
        ExpectExactStream(moving, params, 18);
    }
}

TEST(Vc1Encoder, FlatIntraBlocksKeepTheirLevel) {
    // One flat frame for each level, at the coarsest DC step (21 at PQUANT 31, nearly three levels).
    constexpr Clip kClip{16, 16, 256, Content::Flat};
    Bytes samples(kClip.FrameSize() * kClip.frames);
    for (int level = 0; level < kClip.frames; ++level)
        std::fill_n(&samples[level * kClip.FrameSize()], kClip.FrameSize(), static_cast<uint8_t>(level));
    Params params = kClip.Defaults();
    params.GOPLength = 1;
    params.ConstQuantization = 2 * vc1::kMaxQuant;
    const Bytes decoded = RefereeDecode(Encode(kClip, samples, params), params);
    ASSERT_EQ(decoded.size(), samples.size());
    int worst = 0;
    // Both operands are promoted to int before the subtraction, so the difference may be negative
    // and does not wrap.
    for (size_t i = 0; i < samples.size(); ++i) worst = std::max(worst, std::abs(decoded[i] - samples[i]));
    // A step of 21 is 21 / 8 = 2.6 levels, so rounding to the nearest one errs by at most about
    // 1.3. A difference of 2 leaves room for the rounding of the transform, but not for a DC level
    // that is off by one whole step.
    EXPECT_LE(worst, 2);
}

// The payload after the first start code of `code` in `data`, or nothing.
std::span<const uint8_t> AfterStartCode(std::span<const uint8_t> data, uint8_t code) {
    // Written as i + 4 <= size because size - 4 would wrap round for data shorter than a start
    // code. Empty data falls through to the empty result.
    for (size_t i = 0; i + 4 <= data.size(); ++i) {
        // The result starts behind the four bytes 0, 0, 1 and `code`. If nothing follows them it
        // is empty, which a caller cannot tell from a code that was not found.
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == code) return data.subspan(i + 4);
    }
    return {};
}

// SMPTE 421M 7.1.1.14: a B picture's BFRACTION says where it lies between its anchors, and direct mode scales the
// anchor's vectors by it. Four B pictures between two anchors lie at a fifth, two fifths and so on; the one before the
// next I picture, alone between its anchors, in the middle.
TEST(Vc1Encoder, EachBPictureStatesItsPlaceBetweenItsAnchors) {
    // With four B pictures, a GOP of 12 and 13 frames, the anchors are 0, 5, 10 and 12. That
    // leaves frames 1 to 4, 6 to 9 and 11 as B pictures.
    const Clip clip{176, 144, 13};
    Params params = clip.Defaults();
    params.ConstQuantization = 20;
    const Encoded encoded = Encode(clip, clip.Samples(), params);
    const Bytes stream = encoded.Stream();

    vc1::StreamParameters headers;
    // The headers are read in the order of their dependence: the entry point needs the sequence
    // header, and a frame header needs both to know which fields are present.
    BitReader sequence(AfterStartCode(stream, vc1::kSequenceHeaderCode));
    ASSERT_EQ(vc1::ReadSequenceHeader(sequence, headers.sequence), Status::Ok);
    BitReader entry(AfterStartCode(stream, vc1::kEntryPointCode));
    ASSERT_EQ(vc1::ReadEntryPoint(entry, headers.sequence, headers.entry), Status::Ok);

    // A map by display number, since the pictures are met in coding order.
    std::map<int, int> scaleFactors;  // By frame.
    for (size_t i = 0; i < encoded.pictures.size(); ++i) {
        if (encoded.types[i] != 'B') continue;
        BitReader bits(AfterStartCode(encoded.pictures[i], vc1::kFrameCode));
        vc1::PictureHeader header;
        ASSERT_EQ(vc1::ReadFrameHeader(bits, headers, header), Status::Ok);
        scaleFactors[encoded.frames[i]] = header.scaleFactor;
    }
    // In 256ths, as table 40 rounds them.
    const std::map<int, int> expected = {{1, 51},  {2, 102}, {3, 153}, {4, 204}, {6, 51},
                                         {7, 102}, {8, 153}, {9, 204}, {11, 128}};
    // Comparing the whole maps also catches a B picture that is missing or one too many. A fifth
    // of 256 is 51.2 and stands as 51, three fifths are 153.6 and stand as 153, and the lone frame
    // 11 has 128, which is a half.
    EXPECT_EQ(scaleFactors, expected);
}

TEST(Vc1Encoder, EveryFrameComesOutOnceWithItsTime) {
    for (const bool fields : {false, true}) {
        for (const int frames : {1, 2, 6, 8, 13, 100}) {
            SCOPED_TRACE(testing::Message() << frames << (fields ? " as fields" : ""));
            const Clip clip{32, 32, frames, Content::Flat};
            Params params = clip.Defaults();
            params.InterlaceField = fields;
            Encoded encoded = Encode(clip, clip.Samples(), params);
            // Flat content is enough, as what counts here is the number of frames that a decoder
            // shows, not their look.
            EXPECT_EQ(RefereeDecode(encoded, params).size(), frames * clip.FrameSize());
            if (frames == 8) {
                EXPECT_EQ(encoded.types, "IPBBBBIB");
                EXPECT_EQ(encoded.frames, (std::vector{0, 5, 1, 2, 3, 4, 7, 6}));
            }
            std::vector<int> all(frames);
            std::iota(all.begin(), all.end(), 0);
            // A permutation rules out both a lost and a repeated time, in whatever order the
            // pictures come.
            EXPECT_TRUE(std::ranges::is_permutation(encoded.frames, all));
        }
    }
}

TEST(Vc1Encoder, MeetsTheBitRateWithEveryGopShape) {
    // At 25 frames a second this is 12 seconds, long enough for the costly first pictures to be
    // evened out by the rate control.
    const Clip clip{96, 96, 300};
    const Bytes samples = clip.Samples();
    for (const auto& [length, bFrames, bitRate, fields] :
         {std::tuple{12, 4, 150000, false}, {12, 0, 150000, false}, {1, 0, 400000, false}, {12, 4, 150000, true}}) {
        Params params = clip.Defaults();
        params.GOPLength = length;
        params.BFramesLength = bFrames;
        params.info.bitrate = bitRate;
        params.InterlaceField = fields;
        const double bits = 8.0 * static_cast<double>(Encode(clip, samples, params).Stream().size());
        // Bits of the whole stream divided by its duration. For 150,000 bits a second the 300
        // frames should take 1,800,000 bits or 225,000 bytes, within a tenth.
        EXPECT_NEAR(bits * params.info.frameRate / clip.frames, bitRate, 0.1 * bitRate)
            << length << " " << bFrames << (fields ? " fields" : "");
    }
}

TEST(Vc1Encoder, SpendsLessWhenADecoderBufferWouldRunDry) {
    const Bytes samples = kSmall.Samples();
    Params params = kSmall.Defaults();
    params.info.bitrate = 400000;  // 16,000 bits a picture.
    // The size without a decoder buffer, to which the bounded stream is compared. It has to be
    // measured before the buffer fields are set on the same parameters.
    const size_t free = Encode(kSmall, samples, params).Stream().size();
    params.HRDBufferSize = 32000;
    params.HRDInitFullness = 16000;
    const Bytes bounded = Encode(kSmall, samples, params).Stream();
    EXPECT_LT(bounded.size(), free);
    // The buffer's verdicts steer the quantiser alone: no picture is coded twice.
    params.FrameRecoding = true;
    EXPECT_EQ(Encode(kSmall, samples, params).Stream(), bounded);

    // A second encoder, as Encode does not give its own away. It shows that the buffer settings
    // are reported back as they were set.
    VC1VideoEncoder encoder;
    ASSERT_EQ(encoder.Init(&params), Status::Ok);
    Params info;
    ASSERT_EQ(encoder.GetInfo(&info), Status::Ok);
    EXPECT_EQ(info.HRDBufferSize, 32000U);
    EXPECT_TRUE(info.FrameRecoding);
    // 32,000 bits, twice the share of a picture at this rate, were accepted; one bit less is
    // refused when the encoder is set up and not during coding.
    params.HRDBufferSize = 31999;
    EXPECT_EQ(encoder.Init(&params), Status::NoBufferSpace);
}

TEST(Vc1Encoder, PricesVectorsByTheirDistanceWithoutTheModels) {
    // The penalty goes up with the number of binary digits of the distance, four for each, and is
    // 2 for distance 0: 3 has two digits and costs 8, 4 has three and costs 12, while 100 and 127
    // both have seven and cost 28.
    for (const auto& [distance, penalty] : {std::pair{0, 2}, {1, 4}, {3, 8}, {4, 12}, {100, 28}, {127, 28}, {200, 32}})
        EXPECT_EQ(vc1::SearchCosts::Penalty(distance), penalty) << distance;
}

// Each row: the decided costs of the picture's macroblocks so far (negative: intra), and the threshold that the
// search of the centre macroblock of the second row gets from those above, above right and left.
TEST(Vc1Encoder, TakesTheSearchThresholdFromTheCheapestInterNeighbour) {
    struct Case {
        std::array<int, 4> costs;  // Top left, top, top right, left.
        int threshold;
    };
    // The threshold is 128 and six fifths of the least cost, cut to a whole number: 50 gives 128 +
    // 60, and 7 gives 128 + 8. It is -1 when no neighbour counts. A neighbour at the no-cost
    // marker does count, so the last row goes above the marker.
    constexpr Case kCases[] = {
        {{-1, -1, -1, -1}, -1},          {{5, -1, -1, -1}, -1},  // Above left does not count.
        {{0, 100, 300, 50}, 128 + 60},   {{0, 7, -1, -1}, 128 + 8},
        {{0, -1, 1000, -1}, 128 + 1200}, {{0, -1, -1, vc1::kNoCost}, 128 + 6 * vc1::kNoCost / 5},
    };
    // Three columns and two rows are the smallest grid in which one macroblock has neighbours
    // above left, above, above right and left.
    vc1::MacroblockGrid grid;
    grid.Resize(3, 2);
    const vc1::MacroblockSite site = grid.Site(1, 1);
    for (const Case& c : kCases) {
        // The record runs in raster order: the first three are the row above, the fourth is the
        // left neighbour and the fifth the macroblock itself. That last 0 must not count, or each
        // threshold would be 128.
        const std::array<int, 5> costs = {-1, c.costs[1], c.costs[2], c.costs[3], 0};
        std::array<int, 5> withTopLeft = costs;
        // Rows that put a 5 or a 0 here would come out at 128 + 6 or 128 if the place above left
        // were taken into account.
        withTopLeft[0] = c.costs[0];
        EXPECT_EQ(vc1::NeighbourCostThreshold(site, withTopLeft), c.threshold) << c.costs[1] << " " << c.costs[3];
    }
    // The first row and column have fewer neighbours, and a shorter record than the picture is read no further.
    EXPECT_EQ(vc1::NeighbourCostThreshold(grid.Site(0, 0), std::array{40}), -1);
    // In the last column nothing lies above right, the 10 is above left and does not count, and
    // the left neighbour would be entry 4, past the end of this record. That leaves the 20 above,
    // and 6 * 20 / 5 = 24.
    EXPECT_EQ(vc1::NeighbourCostThreshold(grid.Site(2, 1), std::array{-1, 10, 20, -1}), 128 + 24);
}

// Noise moved 12 samples to the right: the hexagon rings of the pattern search find it, while a search that stops
// after refining around its seeds keeps to them. Only a threshold above the no-cost marker stops it there.
// The window of the vectors that a block may take: within the range of MVRANGE 0 (64 by 32 samples), and a block as
// large as the one searched, put at the macroblock's origin, at most 15 samples out of a P picture, and in a B
// picture at most 7 out at the left and top and not out at the right and bottom. An 8x8 block is measured from its
// macroblock's origin too, so it may reach 8 samples further right and down than the macroblock.
TEST(Vc1Encoder, SearchWindowKeepsEachBlockSizeAtTheMacroblockOriginInsideThePictureAndTheRange) {
    struct Case {
        vc1::PictureType type;
        int columns, rows, column, row, blockSize;
    };
    constexpr Case kCases[] = {
        {vc1::PictureType::P, 3, 2, 0, 0, 16},    {vc1::PictureType::P, 3, 2, 2, 1, 16},
        {vc1::PictureType::P, 3, 2, 0, 0, 8},     {vc1::PictureType::P, 3, 2, 2, 1, 8},
        {vc1::PictureType::P, 1, 1, 0, 0, 8},     {vc1::PictureType::B, 3, 2, 0, 0, 16},
        {vc1::PictureType::B, 3, 2, 2, 1, 16},    {vc1::PictureType::P, 40, 30, 20, 15, 16},
        {vc1::PictureType::P, 40, 30, 20, 15, 8}, {vc1::PictureType::P, 40, 30, 39, 29, 8},
    };
    for (const Case& c : kCases) {
        vc1::PictureHeader picture;
        picture.type = c.type;
        vc1::MacroblockGrid grid;
        grid.Resize(c.columns, c.rows);
        const vc1::MacroblockSite site = grid.Site(c.column, c.row);
        // The two ways to make a window: the constructor for a whole macroblock, the factory for
        // one of its 8x8 blocks. Task takes either.
        const vc1::SearchWindow window =
            c.blockSize == 8 ? vc1::SearchWindow::OfBlock(site, picture) : vc1::SearchWindow(site, picture);
        // In quarter samples.
        const int outBefore = 4 * (c.type == vc1::PictureType::P ? 15 : 7);
        const int outAfter = 4 * (c.type == vc1::PictureType::P ? 15 : 0);
        // Reckons the limits anew for one direction, apart from the code under test, with the
        // position of the block in the picture and the range of the vector as separate conditions.
        const auto allowed = [&](int component, int origin, int extent, int range) {
            // The block's place in quarter samples: a macroblock is 16 samples or 64 quarters
            // wide, so column 2 with a component of 10 is at 138.
            const int at = component + 64 * origin;
            // The range is not symmetric: for 64 samples it runs from -256 to 255. In the last of
            // three columns a P picture allows a 16x16 block up to 4 * 48 + 60 - 64 = 188, a
            // component of 60; an 8x8 block gets 32 more.
            return component >= -4 * range && component <= 4 * range - 1 && at >= -outBefore &&
                   at <= 4 * 16 * extent + outAfter - 4 * c.blockSize;
        };
        // Goes past the range of 256 quarter samples on both sides, so that both ends of the
        // horizontal range are crossed where the picture is large enough.
        for (int v = -300; v <= 300; ++v) {
            // The other component is 0, yet its limits are asked as well: Holds takes a vector
            // just when both directions allow it.
            EXPECT_EQ(window.Holds({v, 0}), allowed(v, c.column, c.columns, 64) && allowed(0, c.row, c.rows, 32))
                << "x " << v << " in case " << (&c - kCases);
            EXPECT_EQ(window.Holds({0, v}), allowed(0, c.column, c.columns, 64) && allowed(v, c.row, c.rows, 32))
                << "y " << v << " in case " << (&c - kCases);
        }
    }
    // A field's reference has half the border vertically: there an 8x8 block keeps the macroblock's window.
    vc1::PictureHeader field;
    field.type = vc1::PictureType::P;
    field.coding = vc1::FrameCoding::FieldPair;
    vc1::MacroblockGrid grid;
    grid.Resize(3, 2);
    const vc1::SearchWindow whole(grid.Site(2, 1), field);
    const vc1::SearchWindow block = vc1::SearchWindow::OfBlock(grid.Site(2, 1), field);
    EXPECT_EQ(std::tie(block.left, block.top, block.right, block.bottom),
              std::tie(whole.left, whole.top, whole.right, whole.bottom));
    // The macroblock is in the last column, so nothing but the 15 samples beyond the picture's
    // edge remains, in quarter samples.
    EXPECT_EQ(whole.right, 4 * 15);
}

TEST(Vc1Encoder, PatternSearchStopsEarlyOnlyAboveTheMarker) {
    vc1::StreamParameters stream;
    stream.sequence.profile = vc1::Profile::Advanced;
    stream.entry.width = 48;
    stream.entry.height = 48;
    vc1::Frame source(stream);
    vc1::AnchorFrame reference(stream);
    // The fixed seed matters: noise has no slope towards the right place, so which seeds and rings
    // get near it depends on the samples.
    std::mt19937 random(7);
    const vc1::Planes current = source.Samples();
    const vc1::Planes anchor = reference.Samples();
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 48; ++x) anchor.luma[y * anchor.lumaStride + x] = static_cast<uint8_t>(random());
        // Sample x of the source is sample x + 12 of the reference, which is a vector of +12. It
        // works for the first 36 columns of 48; the others have no counterpart and get fresh
        // noise.
        for (int x = 0; x < 36; ++x)
            current.luma[y * current.lumaStride + x] = anchor.luma[y * anchor.lumaStride + x + 12];
        for (int x = 36; x < 48; ++x) current.luma[y * current.lumaStride + x] = static_cast<uint8_t>(random());
    }
    // Chroma is the same everywhere in both pictures, so no vector can be favoured by it.
    for (const vc1::Planes& planes : {current, anchor}) {
        for (int y = 0; y < 24; ++y) {
            std::fill_n(planes.cb + y * planes.chromaStride, 24, uint8_t{128});
            std::fill_n(planes.cr + y * planes.chromaStride, 24, uint8_t{128});
        }
    }
    // Has to come after the samples are written, since it prepares the reference from them as they
    // are at this moment.
    reference.PrepareForSearch(stream);
    vc1::PictureHeader picture;
    picture.type = vc1::PictureType::P;
    vc1::MacroblockGrid grid;
    grid.Resize(3, 3);
    // The macroblock in the middle covers columns 16 to 31, whose match lies in columns 28 to 43,
    // still inside the reference and clear of the fresh noise.
    const vc1::MacroblockSite site = grid.Site(1, 1);
    const vc1::SearchWindow window(site, picture);
    const vc1::MacroblockWriter writer(picture, stream.sequence.profile);
    // SearchCosts takes a model by reference, so one has to exist although it has learnt nothing.
    const vc1::LowessRegrFun unused(1);
    const vc1::SearchCosts costs(unused, writer);
    const vc1::VectorPredictor predictor{};
    const auto search = [&](int threshold) {
        const vc1::MotionSearch::Task task{site,      window, source, reference, vc1::kForward,
                                           predictor, costs,  false,  threshold};
        return vc1::MotionSearch(task).Run(vc1::SearchMethod::Fast);
    };
    // No threshold, a low one and the marker itself: none of them ends the search early, so all
    // three must find the exact place.
    for (const int threshold : {-1, 128, vc1::kNoCost}) {
        const vc1::MotionSearch::Result found = search(threshold);
        // Vectors are in quarter samples, so 12 whole samples are 48. A SAD of 0 shows that the
        // match is exact and not merely close.
        EXPECT_EQ(found.vector.x, 48) << threshold;
        EXPECT_EQ(found.vector.y, 0) << threshold;
        EXPECT_EQ(found.sad, 0) << threshold;
    }
    // One above the marker is the least threshold that ends the search early. The result then lies
    // short of the true place and matches badly, which shows that the threshold is really used.
    const vc1::MotionSearch::Result stopped = search(vc1::kNoCost + 1);
    EXPECT_LT(std::abs(stopped.vector.x), 48);
    EXPECT_GT(stopped.sad, 0);
}

// Noise in which the four luma blocks of the macroblock in the middle each come from their own place, in whole samples,
// at least 8 samples from one another: further than a few half-sample steps from any one vector.
struct MovedQuadrants {
    // Five by five macroblocks, so the one in the middle, at samples 32 to 47, has neighbours on
    // all sides and room for the moves.
    static constexpr int kSide = 80;
    // In the order of the luma blocks: top left, top right, bottom left, bottom right. The largest
    // is 12 samples, so what the blocks fetch, such as rows 28 to 35 for the third one, stays
    // inside the picture.
    static constexpr std::array<vc1::MotionVector, 4> kMoves = {{{12, 0}, {-8, 4}, {8, -12}, {0, 8}}};

    // `reference` gets the noise and `current` the noise with the middle macroblock's blocks moved.
    static void Fill(const vc1::Planes& reference, const vc1::Planes& current) {
        std::mt19937 random(3);
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x)
                reference.luma[y * reference.lumaStride + x] = static_cast<uint8_t>(random());
        }
        // A second pass, as the moved blocks read the reference up to 12 rows higher and 8 rows
        // lower than their own; in a single pass some of those rows would not be written yet.
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                const bool middle = x >= 32 && x < 48 && y >= 32 && y < 48;
                // The index is the column of the block plus twice its row: sample (41, 35) gives 1
                // + 0 * 2, the top right block. Outside the middle the move is zero and the
                // samples are copied in place.
                const vc1::MotionVector move = middle ? kMoves[(x - 32) / 8 + (y - 32) / 8 * 2] : vc1::MotionVector{};
                current.luma[y * current.lumaStride + x] =
                    reference.luma[(y + move.y) * reference.lumaStride + x + move.x];
            }
        }
        for (const vc1::Planes& planes : {reference, current}) {
            for (int y = 0; y < kSide / 2; ++y) {
                std::fill_n(planes.cb + y * planes.chromaStride, kSide / 2, uint8_t{128});
                std::fill_n(planes.cr + y * planes.chromaStride, kSide / 2, uint8_t{128});
            }
        }
    }
};

// Each luma block is searched as a macroblock is, by every method: from the block's own place, in the window of an
// 8x8 block, at its SAD and the penalty of its distance from its predicted vector.
TEST(Vc1Encoder, SearchesEachLumaBlockForItsOwnVector) {
    vc1::StreamParameters stream;
    stream.sequence.profile = vc1::Profile::Advanced;
    stream.entry.width = MovedQuadrants::kSide;
    stream.entry.height = MovedQuadrants::kSide;
    vc1::Frame source(stream);
    vc1::AnchorFrame reference(stream);
    MovedQuadrants::Fill(reference.Samples(), source.Samples());
    reference.PrepareForSearch(stream);
    // Reduces the samples that Fill has just written, so it cannot come earlier.
    source.BuildPyramid();
    vc1::PictureHeader picture;
    picture.type = vc1::PictureType::P;
    vc1::MacroblockGrid grid;
    grid.Resize(5, 5);
    const vc1::MacroblockSite site = grid.Site(2, 2);
    const vc1::SearchWindow window = vc1::SearchWindow::OfBlock(site, picture);
    const vc1::MacroblockWriter writer(picture, stream.sequence.profile);
    const vc1::LowessRegrFun unused(1);
    const vc1::SearchCosts costs(unused, writer);
    const vc1::VectorPredictor predictor{};
    for (const vc1::SearchMethod method :
         {vc1::SearchMethod::Full, vc1::SearchMethod::Medium, vc1::SearchMethod::Fast}) {
        for (int block = 0; block < vc1::kLumaBlocks; ++block) {
            SCOPED_TRACE(testing::Message() << "method " << static_cast<int>(method) << " block " << block);
            // The -1 leaves the search without a threshold, and the last entry picks the luma
            // block, which the task of a whole macroblock leaves out.
            const vc1::MotionSearch::Task task{site,      window, source, reference, vc1::kForward,
                                               predictor, costs,  false,  -1,        block};
            const vc1::MotionSearch::Result found = vc1::MotionSearch(task).Run(method);
            const vc1::MotionVector move = MovedQuadrants::kMoves[block];
            EXPECT_EQ(found.vector.x, 4 * move.x);
            EXPECT_EQ(found.vector.y, 4 * move.y);
            EXPECT_EQ(found.sad, 0);
            // The predictor is empty, so the distance is measured from the zero vector: the move
            // (8, -12) is 4 * 20 = 80 quarter samples away and costs 28. With a SAD of 0 the
            // penalty is the whole cost.
            const int distance = 4 * (std::abs(move.x) + std::abs(move.y));
            EXPECT_EQ(found.cost, vc1::SearchCosts::Penalty(distance));
        }
    }
}

// The whole coder finds the four vectors and takes them, deciding by trial coding and without the models.
TEST(Vc1Encoder, GivesAMacroblockWhoseBlocksMoveApartFourVectors) {
    vc1::SequenceHeader sequence;
    sequence.profile = vc1::Profile::Advanced;
    sequence.width = MovedQuadrants::kSide;
    sequence.height = MovedQuadrants::kSide;
    sequence.tools = {.fastUvMc = true, .quantizer = vc1::kUniformQuantizer};
    const vc1::StreamParameters stream(sequence);
    for (const bool feedback : {true, false}) {
        SCOPED_TRACE(feedback);
        vc1::PictureCoder coder(stream, {.fourVectors = true, .useFeedback = feedback});
        vc1::Frame first(stream);
        vc1::Frame second(stream);
        // The first picture is the plain noise that the second refers to; swapping the two would
        // reverse the moves.
        MovedQuadrants::Fill(first.Samples(), second.Samples());
        first.type = vc1::PictureType::I;
        second.type = vc1::PictureType::P;
        BitWriter counter;
        coder.Code(first, {.quant = 2}, counter);
        coder.Code(second, {.quant = 2}, counter);
        const vc1::Macroblock& middle = coder.Macroblocks().Row(2)[2];
        ASSERT_EQ(middle.motion, vc1::MotionType::FourVectors);
        // A macroblock with four vectors may hold intra blocks as well, and such a block has no
        // vector to compare below.
        EXPECT_EQ(middle.intraBlocks, 0);
        for (int block = 0; block < vc1::kLumaBlocks; ++block) {
            EXPECT_EQ(middle.vectors[vc1::kForward][block].x, 4 * MovedQuadrants::kMoves[block].x) << block;
            EXPECT_EQ(middle.vectors[vc1::kForward][block].y, 4 * MovedQuadrants::kMoves[block].y) << block;
        }
    }
}

// Of the blocks that the predictor of each luma block takes its candidates from, the cheapest inter one gives the
// pattern search's threshold: 32 + 6/5 of its cost. A missing or intra diagonal block gives way to that of the
// macroblock above at the same place; the macroblock's own blocks count by their search costs.
TEST(Vc1Encoder, TakesTheBlockSearchThresholdFromTheCheapestInterNeighbourBlock) {
    constexpr int kNone = -1;
    constexpr std::array<int, 4> kIntra = {kNone, kNone, kNone, kNone};
    struct Case {
        int block;
        // Costs of the four luma blocks of each neighbour and of the macroblock itself, in the
        // order top left, top right, bottom left, bottom right; -1 marks an intra block.
        std::array<int, 4> topLeft, top, topRight, left, own;
        int least;  // Or -1.
    };
    // A 1 stands where a block must not count, since it would win if it did. Block 0 looks at
    // block 3 above left, block 2 above and block 1 to the left; block 3 looks at the macroblock's
    // other three blocks and at no neighbour.
    constexpr Case kCases[] = {
        {0, kIntra, kIntra, kIntra, kIntra, {1, 1, 1, 1}, kNone},
        {0, {kNone, kNone, kNone, 40}, {kNone, kNone, 50, 70}, kIntra, {kNone, 60, kNone, kNone}, kIntra, 40},
        {0, kIntra, {kNone, kNone, 90, 20}, kIntra, kIntra, kIntra, 20},  // Above left intra: above's block 3.
        {0, {1, 1, 1, kNone}, {1, 1, 90, 20}, kIntra, {1, kNone, 1, 1}, kIntra, 20},
        {1, kIntra, {kNone, kNone, 25, 80}, kIntra, kIntra, {100, 1, 1, 1}, 25},  // Above right intra: above's block 2.
        {1, kIntra, {kNone, kNone, 25, 80}, {kNone, kNone, 30, kNone}, kIntra, {100, 1, 1, 1}, 30},
        {2, kIntra, kIntra, kIntra, {1, 1, 1, 3}, {7, 9, 1, 1}, 3},
        {2, kIntra, kIntra, kIntra, {1, 1, 1, kNone}, {7, 9, 1, 1}, 7},
        {3, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {7, 9, 5, 1}, 5},
        {3, kIntra, kIntra, kIntra, kIntra, {vc1::kNoCost, vc1::kNoCost, vc1::kNoCost, 1}, vc1::kNoCost},
    };
    vc1::MacroblockGrid grid;
    grid.Resize(3, 2);
    const vc1::MacroblockSite site = grid.Site(1, 1);
    for (const Case& c : kCases) {
        std::vector<int> costs;
        // This order is the raster order of the grid: above left, above and above right are
        // macroblocks 0 to 2, and the left one is 3.
        for (const auto& neighbour : {c.topLeft, c.top, c.topRight, c.left})
            costs.insert(costs.end(), neighbour.begin(), neighbour.end());
        // Adds the entries of the macroblock itself as zeros. They must not be read, since its
        // blocks are passed on their own; a zero that counted would bring the threshold down to
        // 32.
        costs.resize(4 * 5, 0);
        // The product is taken in 64 bits and the quotient is cut: a least cost of 3 gives 32 + 3,
        // and one of 40 gives 32 + 48.
        const int expected = c.least < 0 ? -1 : static_cast<int>(32 + int64_t{6} * c.least / 5);
        EXPECT_EQ(vc1::NeighbourBlockCostThreshold(site, c.block, costs, c.own), expected) << "case " << (&c - kCases);
    }
    // Without neighbours only the macroblock's own blocks count, and a shorter record is read no further.
    const std::array<int, 4> own = {40, 20, 30, 10};
    const std::vector<int> none;
    EXPECT_EQ(vc1::NeighbourBlockCostThreshold(grid.Site(0, 0), 0, none, own), -1);
    // Block 1 has the macroblock's block 0 to its left, whose cost of 40 gives 48. Block 3, on the
    // next line, has the other three and takes the 20.
    EXPECT_EQ(vc1::NeighbourBlockCostThreshold(grid.Site(0, 0), 1, none, own), 32 + 48);
    EXPECT_EQ(vc1::NeighbourBlockCostThreshold(grid.Site(0, 0), 3, none, own), 32 + 24);
    // Eight entries are two macroblocks, above left and above. The left one would be the fourth,
    // so the threshold comes from the 5s alone.
    EXPECT_EQ(vc1::NeighbourBlockCostThreshold(grid.Site(1, 1), 0, std::vector<int>(8, 5), own), 32 + 6);
}

TEST(Vc1Encoder, SearchesInTheSourcesOfTheReferencesIfAsked) {
    const Bytes samples = kSmall.Samples();
    Params params = kSmall.Defaults();
    params.ConstQuantization = 40;  // Decoded references far from their sources.
    const Bytes decoded = Encode(kSmall, samples, params).Stream();
    params.OriginalPredictedFrame = true;
    // Shows just that the switch has an effect; that such a stream decodes exactly is covered by
    // the search_in_sources row above.
    EXPECT_NE(Encode(kSmall, samples, params).Stream(), decoded);
    // Set back, so that the last comparison differs from the first stream in UseFeedback alone.
    params.OriginalPredictedFrame = false;
    params.UseFeedback = false;
    EXPECT_NE(Encode(kSmall, samples, params).Stream(), decoded);
}

TEST(Vc1Encoder, StartsAnIntraPictureWhereTheSceneChangesIfAsked) {
    // Still stripes, then noise.
    constexpr Clip kClip{88, 72, 12};
    // Chroma keeps this grey in all frames: the change of scene is in luma alone.
    Bytes samples(kClip.FrameSize() * kClip.frames, 128);
    std::mt19937 random(2);
    for (int frame = 0; frame < kClip.frames; ++frame) {
        uint8_t* luma = &samples[frame * kClip.FrameSize()];
        for (int i = 0; i < kClip.width * kClip.height; ++i) {
            // Diagonal stripes that rise from 0 to 248 over 32 samples, the same in the first six
            // frames. Each later frame has noise of its own, so it resembles neither the stripes
            // nor the noise before it.
            const int stripe = (i % kClip.width + i / kClip.width) % 32 * 8;
            luma[i] = static_cast<uint8_t>(frame < 6 ? stripe : random());
        }
    }
    Params params = kClip.Defaults();
    params.BFramesLength = 2;
    params.ConstQuantization = 9;
    // Looks up a frame by its display number, since the types are stored in coding order. A frame
    // that never came out gives a dash, which equals no picture type.
    const auto typeOfFrame = [&](const Encoded& encoded, int frame) {
        const auto at = std::ranges::find(encoded.frames, frame) - encoded.frames.begin();
        return at < std::ssize(encoded.types) ? encoded.types[at] : '-';
    };
    EXPECT_NE(typeOfFrame(Encode(kClip, samples, params), 6), 'I');
    params.SceneAnalyzer = true;
    const Encoded encoded = Encode(kClip, samples, params);
    EXPECT_EQ(typeOfFrame(encoded, 6), 'I');
    // Frame 5 would have been a B picture between 3 and 6. The scene now ends with it as a P
    // picture, so it does not refer across the change.
    EXPECT_EQ(typeOfFrame(encoded, 5), 'P');
    std::vector<int> all(kClip.frames);
    std::iota(all.begin(), all.end(), 0);
    // Moving the anchors changes the reordering, so it is checked again that each frame comes out
    // once.
    EXPECT_TRUE(std::ranges::is_permutation(encoded.frames, all));
    EXPECT_EQ(RefereeDecode(encoded, params).size(), samples.size());
}

TEST(Vc1Encoder, ThreadsDoNotDisturbEachOther) {
    const Bytes samples = kSmall.Samples();
    // Each call has its own parameters and its own encoder; the samples are shared but Encode
    // copies them. So a difference between two runs can come just from state that encoders share.
    const auto encode = [&](uint8_t quantizer, bool fields = false) {
        Params params = kSmall.Defaults();
        params.ConstQuantization = quantizer;
        params.UpdateFeedback = true;
        // The coarser ones with every coding tool, in frames and in fields: their tables are shared. The fine one
        // learns in the fast decisions.
        const bool tools = quantizer > 20;
        // Learning is on in all three runs, in the fast decisions as well as in the trial coding,
        // so figures that leaked from one encoder into another would change its stream.
        params.UseFastFeedback = !tools;
        params.MixedMV = tools;
        params.VSTtransform = tools;
        params.UseTreillisQuantization = tools;
        params.SelectVLCTables = tools;
        params.ChangeInterpPixelType = fields;
        params.InterlaceField = fields;
        params.RefField = fields ? 2 : 0;
        return Encode(kSmall, samples, params).Stream();
    };
    Bytes fine;
    Bytes fields;
    // Each thread writes to a variable of its own, which is not read until the thread has been
    // joined.
    std::thread other([&] { fine = encode(4); });
    std::thread third([&] { fields = encode(30, true); });
    // Runs on the main thread while the other two are at work, so three encoders with different
    // tools overlap.
    const Bytes coarse = encode(40);
    other.join();
    third.join();
    // The same encodings alone, one after another, are the reference. They also show that no
    // earlier run leaves anything behind.
    EXPECT_EQ(fine, encode(4));
    EXPECT_EQ(coarse, encode(40));
    EXPECT_EQ(fields, encode(30, true));
}

TEST(Vc1Encoder, RefusesWhatItCannotCode) {
    // The limits come with different statuses, and callers may tell them apart. An odd width, a
    // height of zero and a width of 8194 are invalid parameters, while a quantiser of 63 is one
    // above twice the largest, 62.
    const std::pair<void (*)(Params&), Status> cases[] = {
        {[](Params& p) { p.info.width = 17; }, Status::InvalidParameter},
        {[](Params& p) { p.info.height = 0; }, Status::InvalidParameter},
        {[](Params& p) { p.info.width = 8194; }, Status::InvalidParameter},
        {[](Params& p) { p.profile = 8; }, Status::InvalidParameter},
        {[](Params& p) { p.info.bitrate = 100; }, Status::NoBufferSpace},
        {[](Params& p) { p.ConstQuantization = 63; }, Status::OutOfMemory},

    };
    // One encoder goes through all cases, so a refusal must not spoil how it judges the next
    // parameters.
    VC1VideoEncoder encoder;
    EXPECT_EQ(encoder.SetBitrate(1000000), Status::NotImplemented);
    for (const auto& [change, status] : cases) {
        // Starts from valid parameters each time, so the status is due to a single change.
        Params params = kSmall.Defaults();
        change(params);
        EXPECT_EQ(encoder.SetParams(&params), status);
    }
}

TEST(Vc1Encoder, FailsFromAPictureThatDoesNotFitUntilReset) {
    Params params = kSmall.Defaults();
    Bytes samples(kSmall.FrameSize());
    VideoData picture;
    ASSERT_EQ(picture.Init(kSmall.width, kSmall.height, ColorFormat::YUV420), Status::Ok);
    ASSERT_EQ(picture.SetBufferPointer(samples.data(), samples.size()), Status::Ok);
    MediaData tiny(40);
    MediaData ample(10000);
    VC1VideoEncoder encoder;
    ASSERT_EQ(encoder.Init(&params), Status::Ok);
    EXPECT_EQ(encoder.GetFrame(&picture, &tiny), Status::NoBufferSpace);
    // The same picture with enough room is still refused: the failure sticks to the encoder and
    // not to the call.
    EXPECT_EQ(encoder.GetFrame(&picture, &ample), Status::NoBufferSpace);
    // Reset reports NotImplemented and yet clears the failure, as the next call shows. A caller
    // must not take this status as a sign that nothing happened.
    EXPECT_EQ(encoder.Reset(), Status::NotImplemented);
    EXPECT_EQ(encoder.GetFrame(&picture, &ample), Status::Ok);
    EXPECT_EQ(ample.frameType, FrameType::I);
}

// As UTF-16, which the parameter file holds.
std::u16string ParameterFile(std::u16string_view text) {
    Bytes bytes;
    // Writes the low byte first and no byte-order mark: P becomes 0x50 0x00.
    for (const char16_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return test::TempFile("encoder.par", bytes).u16string();
}

TEST(Vc1Encoder, ReadsItsParameterFile) {
    Params params;
    // Values that differ from what the file should leave: the filter has to be switched off by it,
    // and the bit rate has to survive a line that cannot be read.
    params.Deblocking = true;
    params.info.bitrate = 1000;
    ASSERT_EQ(
        params.ReadParamFile(ParameterFile(u"# VC-1\nProfile: Main\nGOPLength: 15 # one second\n"
                                           u"  BFramesLength: 3\nBitrate:x\nDeblocking: on\n"
                                           u"ConstQuantization: 300\nHRDBufferSize: 65536\n"
                                           u"UseFeedback: 0\nUpdateFeedback: 1\nMixedMV:2\nOriginalPredictedFrame: 1\n"
                                           u"UseTreillisQuantization: 1\nUseFastFeedback: 1\n")),
        Status::Ok);
    EXPECT_EQ(params.profile, Params::kMainProfile);
    // The rest of the line after the number is a comment and is ignored.
    EXPECT_EQ(params.GOPLength, 15U);
    EXPECT_EQ(params.BFramesLength, 0U);   // Not at the start of its line.
    EXPECT_EQ(params.info.bitrate, 1000);  // Not a number.
    // The word `on` is no number and counts as false, so it clears a flag that was set. A bit rate
    // that is no number keeps its old value instead.
    EXPECT_FALSE(params.Deblocking);
    // The field has 8 bits, so 300 is stored as 44 and not refused.
    EXPECT_EQ(params.ConstQuantization, 300 % 256);
    EXPECT_EQ(params.HRDBufferSize, 65536U);
    EXPECT_TRUE(params.UpdateFeedback);
    // A number other than 0 and 1 counts as true, and the space after the colon may be missing.
    EXPECT_TRUE(params.MixedMV);
    EXPECT_TRUE(params.OriginalPredictedFrame);
    EXPECT_TRUE(params.UseTreillisQuantization);
    EXPECT_FALSE(params.UseFeedback);
    EXPECT_TRUE(params.UseFastFeedback);

    ASSERT_EQ(params.ReadParamFile(ParameterFile(u"Profile: Advanced\nWidth: 64\n")), Status::Ok);
    EXPECT_EQ(params.profile, Params::kAdvancedProfile);
    // The unknown profile ends the reading: the line before it has taken effect and the one after
    // it has not. So the height becomes 48 while the width keeps the 64 of the file before.
    EXPECT_EQ(params.ReadParamFile(ParameterFile(u"Height: 48\nProfile: Complex\nWidth: 32\n")), Status::InitFailed);
    EXPECT_EQ(std::pair(params.info.width, params.info.height), std::pair(64, 48));
    EXPECT_EQ(params.ReadParamFile(u"/nonexistent/encoder.par"), Status::OpenFailed);
}

// SMPTE 421M, Annex D: the least level whose bit rate, macroblocks a frame and macroblocks a second hold the stream.
TEST(Vc1Encoder, LevelFollowsRateSizeAndPictureRate) {
    // Pairs of rows differ in one figure, to show which limit decides: 1620 macroblocks at 25 a
    // second are 40,500 and fit level 2 of the main profile, but at 30 they are 48,600 and need
    // level 4.
    const struct {
        vc1::Profile profile;
        int64_t bitRate;
        int macroblocks;
        double frameRate;
        // Empty if no level of the profile holds the stream, be it for the size of the frame, the
        // macroblocks a second or the bit rate.
        std::optional<uint32_t> level;
    } cases[] = {
        {vc1::Profile::Advanced, 2000000, 396, 30, 0},
        {vc1::Profile::Advanced, 5000000, 3600, 30, 2},
        {vc1::Profile::Advanced, 5000000, 3600, 60, 3},              // 720p60
        {vc1::Profile::Advanced, 5000000, 8160, 30, 3},              // 1080p30
        {vc1::Profile::Advanced, 5000000, 8160, 60, 4},              // 1080p60
        {vc1::Profile::Advanced, 5000000, 34560, 30, std::nullopt},  // 4096x2160
        {vc1::Profile::Advanced, 5000000, 8160, 61, std::nullopt},
        {vc1::Profile::Advanced, 200000000, 99, 30, std::nullopt},
        {vc1::Profile::Main, 1000000, 1620, 25, 2},
        {vc1::Profile::Main, 1000000, 1620, 30, 4},
        {vc1::Profile::Simple, 96000, 99, 15, 0},
        {vc1::Profile::Simple, 96000, 99, 30, 2},
    };
    for (const auto& [profile, bitRate, macroblocks, frameRate, level] : cases) {
        EXPECT_EQ(vc1::ComputeLevel(profile, bitRate, macroblocks, frameRate), level)
            << macroblocks << " at " << frameRate;
    }
}

// Bits that grow with run and level, and more for a level that does not end the block.
struct SomeCosts final : vc1::Trellis::Costs {
    // For example a run of 3 and a level of -4 that does not end the block take 2 + 3 + 4 + 1 = 10
    // bits. Since a smaller level is cheaper, the trellis has a reason to drop levels once bits
    // have a price.
    int RunLevelBits(bool last, int run, int level) const override { return 2 + run + std::abs(level) + !last; }
};

TEST(Vc1Trellis, RoundsWhenBitsAreFreeAndDropsLevelsWhenDear) {
    std::mt19937 random(3);
    // Coefficients are taken in their storage order, so index i of the result is also its place in
    // the scan.
    const std::array<uint8_t, 64> scan = [] {
        std::array<uint8_t, 64> order;
        std::iota(order.begin(), order.end(), 0);
        return order;
    }();
    // One object serves all rounds and both calls in each, so anything left over from an earlier
    // block would show.
    vc1::Trellis trellis;
    for (int round = 0; round < 200; ++round) {
        // Steps from 2 to 31, even and odd, since half of an odd step is cut: a step of 5 rounds
        // with 2.
        const int step = 2 + round % 30;
        std::array<int16_t, 64> coefficients;
        std::ranges::generate(coefficients, [&] { return static_cast<int16_t>(random() % 801) - 400; });
        std::array<int16_t, 64> levels = coefficients;
        // The third argument is the first coefficient to quantise and the fifth the price of a
        // bit. Starting at 1 must leave coefficient 0 as it is; with a price of 0 only the
        // distortion counts.
        trellis.Quantize(levels.data(), scan, 1, step, 0, SomeCosts{});
        EXPECT_EQ(levels[0], coefficients[0]);
        for (int i = 1; i < 64; ++i) {
            const int c = coefficients[i];
            // Rounding to the nearest level, halves away from zero: -7 at a step of 4 gives (-7 -
            // 2) / 4 = -2. The half step carries the sign because the division cuts towards zero.
            ASSERT_EQ(levels[i], (c >= 0 ? c + step / 2 : c - step / 2) / step) << i;
        }
        levels = coefficients;
        // A price of 2 to the 40th, too large for an int, outweighs any distortion of these
        // coefficients, so an empty block is cheapest. It starts at 0 this time, so the first
        // coefficient goes too.
        trellis.Quantize(levels.data(), scan, 0, step, int64_t{1} << 40, SomeCosts{});
        EXPECT_TRUE(std::ranges::all_of(levels, [](int16_t level) { return level == 0; }));
    }
}

TEST(Vc1CostModel, LearnsALine) {
    vc1::LowessRegrFun model(10);
    // Before it has learnt anything the model returns its argument unchanged.
    EXPECT_EQ(model.Predict(5000), 5000);
    for (int i = 0; i < 13500; ++i) model.Observe({i % 1000, 3 * (i % 1000) + 50});
    model.Update();
    // At 5000 the model goes beyond what it has seen and has to continue the line to 15,050; the
    // same argument gave 5000 before the update.
    for (const int x : {0, 333, 999, 5000}) EXPECT_NEAR(model.Predict(x), 3 * x + 50, 1);
}

}  // namespace
}  // namespace qre
