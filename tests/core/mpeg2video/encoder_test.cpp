// The MPEG-1/2 video encoder, judged by ffmpeg.
#include <algorithm>
#include <functional>
#include <random>

#include "bitstream/bit_reader.h"
#include "bitstream/start_code.h"
#include "core/mpeg2video/encoder/mpeg2_video_encoder.h"
#include "decoding.h"
#include "support/compare.h"
#include "support/referee.h"

namespace test {
namespace {

using namespace qre;
using Params = MPEG2EncoderParams;

// A bitrate of 0 means that no rate is given; tests of rate control set one afterwards.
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

// `clip` must hold whole frames, as each call hands over frameSize bytes from it. It is taken by
// value because SetBufferPointer is given a pointer to non-const samples.
Encoded Encode(Params params, Bytes clip) {
    MPEG2VideoEncoder encoder;
    EXPECT_EQ(encoder.Init(&params), Status::Ok);
    // GetInfo has to come before `out` is made, since suggestedOutputSize is read from the same
    // params.
    EXPECT_EQ(encoder.GetInfo(&params), Status::Ok);
    VideoData picture;
    EXPECT_EQ(picture.Init(params.info.width, params.info.height, params.info.colorFormat), Status::Ok);
    const size_t frameSize = picture.GetMappingSize();
    MediaData out(params.suggestedOutputSize);
    Encoded result;
    for (size_t frame = 0;; ++frame) {
        // With 20 frames, indexes 0 to 19 hand over pictures and index 20 is the first to pass
        // null. From there on the loop runs until the encoder returns something other than Ok.
        const bool draining = frame * frameSize >= clip.size();
        if (!draining) std::ignore = picture.SetBufferPointer(&clip[frame * frameSize], frameSize);
        picture.SetTime(static_cast<double>(frame) / 25);
        out.Reset();
        const Status status = encoder.GetFrame(draining ? nullptr : &picture, &out);
        // NotEnoughData is a normal answer while pictures are being fed: a B picture has to wait
        // for the later reference it is predicted from.
        EXPECT_TRUE(status == Status::Ok || status == Status::NotEnoughData);
        if (draining && status != Status::Ok) return result;
        // Appended before the frame type is looked at, so bytes that come without a picture still
        // reach the stream.
        result.stream.insert(result.stream.end(), out.Data().begin(), out.Data().end());
        if (out.frameType == FrameType::None) continue;
        result.types += " IPB"[static_cast<int>(out.frameType)];
        // The start time carries the display index through the encoder's reordering: frame 3 is
        // stamped 0.12, and 0.12 * 25 rounds back to 3.
        result.frames.push_back(static_cast<int>(std::lround(out.GetStartTime() * 25)));
        VideoData reconstruction;
        if (out.frameType != FrameType::B && encoder.GetReconstructedFrame(reconstruction) == Status::Ok) {
            AppendPicture(reconstruction, result.reconstructions[result.frames.back()]);
        }
    }
}

// Compares in three ways: the referee's pictures with the source (33 dB), the encoder's
// reconstructions with the referee's pictures (55 dB), and DecodeStream's pictures with the
// referee's (55 dB). The first bounds coding loss; the other two allow little more than rounding
// differences between inverse transforms.
void ExpectRefereeAgrees(const Params& params, const Bytes& clip, const std::string& name) {
    const Encoded encoded = Encode(params, clip);
    const Path file = TempFile("out.m2v", encoded.stream);
    const Bytes decoded = referee::DecodeVideo(file);
    // Relies on one coded picture for each frame of the clip; a dropped frame would make the size
    // wrong and spoil the comparisons below.
    const size_t frameSize = clip.size() / encoded.frames.size();
    EXPECT_EQ(referee::Complaints(file), "") << name;
    ASSERT_GT(WorstFramePsnr(decoded, clip, frameSize), 33) << name;
    for (const auto& [frame, samples] : encoded.reconstructions) {
        // The decoded file is in display order and the map is keyed by display index, so `frame`
        // finds its picture although the pictures were coded in another order.
        ASSERT_GE(Psnr(ByteSpan(decoded).subspan(frame * frameSize, frameSize), samples), 55) << name << " " << frame;
    }
    // For 4:4:4 the check ends with the referee; DecodeStream is compared for the other formats
    // only.
    if (params.info.colorFormat == ColorFormat::YUV444) return;
    EXPECT_GE(WorstFramePsnr(DecodeStream(encoded.stream, 1, false).samples, decoded, frameSize), 55) << name;
}

TEST(Mpeg2Encoder, EveryToolDecodesAsItWasReconstructedOnThreeThreads) {
    // Goes with the tinterlace=4 filter in the cases below, which weaves lines of two successive
    // source frames into one, so that the two fields of a picture show different moments.
    const auto interlace = [](Params& p) {
        p.info.interlaceType = InterlaceType::TopFieldFirst;
        p.framePredFrameDct = {};
    };
    // The sizes are chosen for their edges: 90x50 is no multiple of 16 either way, and 2832 lines
    // make 177 macroblock rows, while slice start codes number only 175, so the extension has to
    // carry the rest.
    const struct {
        std::string name;
        std::string options;
        std::function<void(Params&)> change;
    } cases[] = {
        {"odd size", "", [](Params& p) { p = FixedQuantisers(90, 50); }},
        {"slice_vertical_position_extension", "", [](Params& p) { p = FixedQuantisers(32, 2832); }},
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
        // Set after change(), because some cases assign a whole new Params and would wipe out an
        // earlier thread count.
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
        // Adds to the caller's count without clearing it, so callers start from 0.
        endCodes += code == mpeg2::kSequenceEndCode;
        if (code == mpeg2::kGroupStartCode) groupStart = order.size();
        if (code == mpeg2::kPictureStartCode)
            order.push_back(static_cast<int>(groupStart + BitReader(stream.subspan(at + 4)).Read(10)));
    }
    return order;
}

// `frames` comes from the time stamps and DisplayOrder from the headers, so their equality ties
// the two together. Lengths 1 to 14 end the clip at every position within a group, including those
// where the last pictures cannot fill a run of B pictures.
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
        // Looks at the last round of the loop, the one with 14 frames. The open pattern ends in a
        // P picture, frame 13, because no later reference exists for it.
        EXPECT_EQ(encoded.types, closed ? "IPBBPBBIPBBPBB" : "IPBBIBBPBBIBBP");
    }
}

// An encoder of 176x144 pictures with one picture to hand it.
struct Session {
    // GetInfo completes the session's own copy of the parameters, so output buffers are sized from
    // session.params and not from the Params passed in.
    explicit Session(Params wanted) : params(std::move(wanted)) {
        EXPECT_EQ(encoder.Init(&params), Status::Ok);
        EXPECT_EQ(encoder.GetInfo(&params), Status::Ok);
        EXPECT_EQ(picture.Init(params.info.width, params.info.height, params.info.colorFormat), Status::Ok);
    }

    // Codes frame `index` of `clip` into a fresh `out`, and appends what came to `stream`.
    Status Code(Bytes& clip, size_t index, MediaData& out, FrameType type = FrameType::None) {
        const size_t frameSize = picture.GetMappingSize();
        // The buffer is attached anew for each call, because the encoder leaves the picture
        // without data.
        EXPECT_EQ(picture.SetBufferPointer(&clip[index * frameSize], frameSize), Status::Ok);
        picture.frameType = type;
        out.Reset();
        const Status status = encoder.GetFrame(&picture, &out);
        // Holds whatever the status, so a refused picture is used up as well and cannot be retried
        // without attaching its samples again.
        EXPECT_EQ(picture.GetDataSize(), 0U);
        stream.insert(stream.end(), out.Data().begin(), out.Data().end());
        return status;
    }

    // To be called once after the last picture: it collects what the encoder still holds and the
    // sequence end code, without which the stream is incomplete.
    void Drain() {
        MediaData out(params.suggestedOutputSize);
        while (encoder.GetFrame(nullptr, &out) == Status::Ok) {
            stream.insert(stream.end(), out.Data().begin(), out.Data().end());
            out.Reset();
        }
    }

    Params params;
    // Kept open across calls to Code, so a test can look at the encoder between pictures or go on
    // after a refusal.
    MPEG2VideoEncoder encoder;
    VideoData picture;
    Bytes stream;
};

TEST(Mpeg2Encoder, CallerChosenTypesAreCodedAsGivenAndStampedWithTheirTimes) {
    Params params = FixedQuantisers();
    // With this off the encoder does not reorder: the caller hands pictures over in coding order,
    // each with its type, and gets each one back from the same call.
    params.choosePictureTypes = false;
    Bytes clip = Clip(params, 7);
    Session session(params);
    MediaData out(session.params.suggestedOutputSize);
    std::string types;
    const std::vector<int> order = {0, 3, 1, 2, 6, 4, 5};
    for (size_t coded = 0; coded < order.size(); ++coded) {
        const int frame = order[coded];
        const FrameType type = frame == 0 ? FrameType::I : frame % 3 == 0 ? FrameType::P : FrameType::B;
        // Start is the display time moved one frame later, end is the coding time. Frame 6, coded
        // fifth, gets 7/25 and 4/25; frame 1, coded third, gets 2/25 for both. The shift keeps
        // display from coming before coding for the B pictures.
        session.picture.SetTime((frame + 1) / 25.0, static_cast<double>(coded) / 25);
        ASSERT_EQ(session.Code(clip, frame, out, type), Status::Ok) << frame;
        types += " IPB"[static_cast<int>(out.frameType)];
        EXPECT_DOUBLE_EQ(out.GetStartTime(), (frame + 1) / 25.0);
        EXPECT_DOUBLE_EQ(out.GetEndTime(), static_cast<double>(coded) / 25);
    }
    // Without a type the picture cannot be coded in this mode. The checks after Drain show that
    // the refusal leaves no trace in the stream.
    EXPECT_EQ(session.Code(clip, 0, out, FrameType::None), Status::InvalidParameter);
    session.Drain();

    EXPECT_EQ(types, "IPBBPBB");
    int endCodes = 0;
    EXPECT_EQ(DisplayOrder(session.stream, endCodes), order);
    EXPECT_EQ(endCodes, 1);
    const Path file = TempFile("chosen.m2v", session.stream);
    EXPECT_EQ(referee::Complaints(file), "");
    EXPECT_GT(WorstFramePsnr(referee::DecodeVideo(file), clip, clip.size() / order.size()), 36);
}

// Each start code other than a slice's, with the bytes up to the next start code when it opens user data.
std::vector<std::pair<uint8_t, std::string>> Outline(ByteSpan stream) {
    std::vector<std::pair<uint8_t, std::string>> outline;
    for (size_t at = FindStartCode(stream); at < stream.size();) {
        const uint8_t code = stream[at + 3];
        // When no start code follows, this is the end of the stream, so the last user data runs to
        // the end and the loop stops.
        const size_t next = FindStartCode(stream, at + 4);
        if (code == mpeg2::kUserDataStartCode) {
            // The picture start code is 0 and slices take the values from 1 up, below user data.
            // That is why the branch after this one names the picture code by itself and takes
            // everything above user data.
            outline.emplace_back(code, std::string(stream.begin() + at + 4, stream.begin() + next));
        } else if (code == mpeg2::kPictureStartCode || code > mpeg2::kUserDataStartCode) {
            outline.emplace_back(code, "");
        }
        at = next;
    }
    return outline;
}

TEST(Mpeg2Encoder, UserDataGoesWithTheNextPictureAndTheTextWithEverySequenceHeader) {
    Params params = FixedQuantisers();
    params.ipDistance = 1;
    params.gopSize = 2;
    params.userText = u"Hi";
    Bytes clip = Clip(params, 3);
    Session session(params);
    MediaData out(session.params.suggestedOutputSize);
    // Cut where a start code would begin.
    const uint8_t note[] = {'n', 'o', 0, 0, 1, 't', 'e'};
    MediaData userData{std::span(note)};
    // User data goes through GetFrame like a picture, but gives no bytes of its own: the encoder
    // keeps it until the next picture is coded.
    EXPECT_EQ(session.encoder.GetFrame(&userData, &out), Status::Ok);
    EXPECT_EQ(out.GetDataSize(), 0U);
    // With groups of two and no B pictures the three frames are coded I, P, I, so the second
    // sequence header comes before frame 2.
    for (size_t frame = 0; frame < 3; ++frame) ASSERT_EQ(session.Code(clip, frame, out), Status::Ok);
    session.Drain();

    using Unit = std::pair<uint8_t, std::string>;
    const Unit sequence{mpeg2::kSequenceHeaderCode, ""};
    const Unit extension{mpeg2::kExtensionStartCode, ""};
    const Unit text{mpeg2::kUserDataStartCode, "Hi"};
    const Unit group{mpeg2::kGroupStartCode, ""};
    const Unit picture{mpeg2::kPictureStartCode, ""};
    // "Hi" appears after both sequence headers, the note only once, behind the extension of the
    // first picture. The note ends at "no", because its next bytes 0, 0, 1 would read as a start
    // code inside the user data.
    const std::vector<Unit> expected = {
        sequence,  extension,
        extension, text,
        group,     picture,
        extension, {mpeg2::kUserDataStartCode, "no"},
        picture,   extension,
        sequence,  extension,
        extension, text,
        group,     picture,
        extension, {mpeg2::kSequenceEndCode, ""},
    };
    EXPECT_EQ(Outline(session.stream), expected);
    EXPECT_EQ(referee::Complaints(TempFile("user.m2v", session.stream)), "");
}

// Output room for two frames at the rate, even where the rate is rounded up past that of raw video or no rate
// is given at a low frame rate; less is refused, and the picture is lost.
TEST(Mpeg2Encoder, TheSuggestedRoomIsEnoughAndLessIsRefused) {
    // A raw 176x144 picture is 38016 bytes, about 9.1 Mbit/s at 29.97 frames a second, so the
    // first case asks for more than raw video needs.
    const struct {
        double frameRate;
        uint32_t bitRate;
    } cases[] = {{30000.0 / 1001, 10'000'000}, {2, 0}};
    for (const auto& c : cases) {
        Params params = FixedQuantisers();
        params.info.frameRate = c.frameRate;
        params.info.bitrate = c.bitRate;
        params.ipDistance = 1;
        Bytes clip = Clip(params, 3);
        Session session(params);
        MediaData out(session.params.suggestedOutputSize);
        MediaData cramped(session.params.suggestedOutputSize / 2);
        EXPECT_EQ(session.Code(clip, 0, out), Status::Ok) << c.frameRate;
        // The encoder has to stay usable after this: the next picture is coded as usual, and the
        // stream must still decode without complaint.
        EXPECT_EQ(session.Code(clip, 1, cramped), Status::NoBufferSpace) << c.frameRate;
        EXPECT_EQ(cramped.GetDataSize(), 0U);
        EXPECT_EQ(session.Code(clip, 2, out), Status::Ok) << c.frameRate;
        session.Drain();

        const Path file = TempFile("room.m2v", session.stream);
        EXPECT_EQ(referee::Complaints(file), "") << c.frameRate;
        const Bytes decoded = referee::DecodeVideo(file);
        const size_t frameSize = clip.size() / 3;
        // Frame 1 is gone, so the second decoded picture is compared with the third of the clip.
        ASSERT_EQ(decoded.size(), 2 * frameSize) << c.frameRate;
        EXPECT_GT(Psnr(ByteSpan(decoded).last(frameSize), ByteSpan(clip).last(frameSize)), 36) << c.frameRate;
    }
}

// Room for two frames at the rate is not room for a frame whose upper rows have a DC in every block: such a frame
// is left out, and those after it are predicted from what a decoder has.
TEST(Mpeg2Encoder, AFrameLeftOutForWantOfRoomLeavesTheReferencesAlone) {
    constexpr int kRate = 64'000;
    constexpr size_t kFrameSize = 176 * 144 * 3 / 2;
    Params params = FixedQuantisers();
    params.choosePictureTypes = false;
    params.gopSize = 1;
    params.ipDistance = 1;
    params.info.bitrate = kRate;
    // Mid-grey throughout, so frames 0, 1 and 4 cost next to nothing and only the blocks painted
    // below need room.
    Bytes clip(5 * kFrameSize, 128);
    // Fewer than half of the macroblocks, so that no frame is taken for a scene change.
    std::mt19937 random(1);
    // Offsets into a 4:2:0 frame: luma at 0, the chroma planes at 25344 and 31680. The painted 64
    // luma lines are 4 of 9 macroblock rows, or 44 of 99 macroblocks.
    const struct {
        size_t offset, width, rows;
    } planes[] = {{0, 176, 64}, {176 * 144, 88, 32}, {176 * 144 * 5 / 4, 88, 32}};
    for (const auto& plane : planes) {
        for (size_t y = 0; y < plane.rows; y += 8) {
            for (size_t x = 0; x < plane.width; x += 8) {
                const auto value = static_cast<uint8_t>(random());
                // Frames 2 and 3 are painted alike. If the refused frame 2 were kept as a
                // reference, frame 3 would seem unchanged and be coded as a copy, while a decoder
                // would still show grey.
                for (const size_t frame : {2, 3}) {
                    for (size_t row = y; row < y + 8; ++row)
                        std::fill_n(&clip[frame * kFrameSize + plane.offset + row * plane.width + x], 8, value);
                }
            }
        }
    }
    Session session(params);
    // 2 * 64000 / 25 / 8 is 640 bytes, used here in place of the suggested size.
    MediaData out(2 * kRate / 25 / 8);
    Bytes reconstructions;
    const FrameType types[] = {FrameType::I, FrameType::P, FrameType::I, FrameType::P, FrameType::P};
    for (size_t frame = 0; frame < 5; ++frame) {
        const Status status = session.Code(clip, frame, out, types[frame]);
        if (frame == 2) {
            EXPECT_EQ(status, Status::NoBufferSpace);
        }
        VideoData reconstruction;
        // Only pictures that reached the stream are collected. Without B pictures coding order is
        // display order, so they line up with the referee's output.
        if (status == Status::Ok && session.encoder.GetReconstructedFrame(reconstruction) == Status::Ok)
            AppendPicture(reconstruction, reconstructions);
    }
    session.Drain();

    const Path file = TempFile("left_out.m2v", session.stream);
    EXPECT_EQ(referee::Complaints(file), "");
    const Bytes decoded = referee::DecodeVideo(file);
    // Must hold before the comparison: one picture more or less would set the wrong frames against
    // each other.
    ASSERT_EQ(decoded.size(), reconstructions.size());
    EXPECT_GE(WorstFramePsnr(decoded, reconstructions, kFrameSize), 55);
}

// Noise in the upper 128 lines alone: a room that holds the frame holds it whichever threads code those rows.
TEST(Mpeg2Encoder, AFrameThatFitsItsRoomFitsOnAnyNumberOfThreads) {
    Params params = FixedQuantisers(352, 288);
    params.choosePictureTypes = false;
    params.gopSize = 1;
    params.ipDistance = 1;
    params.fixedQuantisers = {2, 2, 2};
    const size_t frameSize = 352 * 288 * 3 / 2;
    Bytes clip(frameSize, 128);
    std::mt19937 random(1);
    std::generate_n(clip.begin(), 352 * 128, [&] { return static_cast<uint8_t>(random()); });

    const auto code = [&](int threads, size_t room) {
        params.numThreads = threads;
        MPEG2VideoEncoder encoder;
        EXPECT_EQ(encoder.Init(&params), Status::Ok);
        VideoData picture;
        EXPECT_EQ(picture.Init(352, 288, ColorFormat::YUV420), Status::Ok);
        EXPECT_EQ(picture.SetBufferPointer(clip.data(), clip.size()), Status::Ok);
        picture.frameType = FrameType::I;
        // The stream is taken from this one call, without draining, so its size is exactly the
        // room that the frame needs.
        MediaData out(room);
        EXPECT_EQ(encoder.GetFrame(&picture, &out), Status::Ok) << threads << " threads";
        return Bytes(out.Data().begin(), out.Data().end());
    };
    const Bytes roomy = code(1, frameSize);
    // The room is now the exact size of the single-threaded result, with no byte to spare, and the
    // bytes must be the same too. 18 threads make one for each macroblock row.
    for (const int threads : {1, 3, 18}) EXPECT_TRUE(code(threads, roomy.size()) == roomy) << threads << " threads";
}

// A buffer of 16384 bits at 100 kbit/s holds no I frame of noise at quantiser_scale 112: each is coded with its DC
// coefficients alone, and the P frames before it leave it room. Every group begins where its size says.
TEST(Mpeg2Encoder, AnIFrameTooLargeAtTheCoarsestQuantiserStaysAnIFrame) {
    Params params = FixedQuantisers();
    params.info.bitrate = 100'000;
    // One unit is 16384 bits, about four frames at 100000 / 25 = 4000 bits each.
    params.vbvBufferSize = 1;
    params.ipDistance = 1;
    params.gopSize = 2;
    // The noise changes from frame to frame (allf=t), so P pictures cannot simply copy the picture
    // before and also compete for the buffer.
    const Encoded encoded = Encode(params, Clip(params, 6, "-vf noise=alls=100:allf=t"));
    EXPECT_EQ(encoded.types, "IPIPIP");

    const Path file = TempFile("fallback.m2v", encoded.stream);
    EXPECT_EQ(referee::Complaints(file), "");
    const Bytes decoded = referee::DecodeVideo(file);
    const size_t frameSize = decoded.size() / encoded.frames.size();
    for (const auto& [frame, samples] : encoded.reconstructions) {
        EXPECT_GE(Psnr(ByteSpan(decoded).subspan(frame * frameSize, frameSize), samples), 55) << frame;
    }
}

// ISO/IEC 11172-2, 2.4.3.2: a stream that claims the constrained parameters has a buffer of at most 20 units, however
// small the one asked for.
// Stripes of black and white, 4 samples wide, give intra levels beyond MPEG-1's 255 below quantiser_scale 4: such a
// picture is coded at the finest quantiser that holds its levels, not with them cut.
TEST(Mpeg2Encoder, AnMpeg1PictureIsNotCutToItsLargestLevel) {
    const Bytes stripes = ReadFile(
        referee::Fixture("stripes.yuv",
                         "-f lavfi -i color=black:s=176x144:r=25:d=0.4,format=gray,geq=lum='255*mod(floor(X/4)\\,2)' "
                         "-pix_fmt yuv420p"));
    // Both scales lie below 4, where the levels would not fit, so the encoder has to depart from
    // the quantiser it was given. The PSNR shows whether it did so or cut the levels.
    for (const int scale : {1, 2}) {
        Params params = FixedQuantisers();
        params.info.streamType = VideoStreamType::Mpeg1;
        params.fixedQuantisers = {scale, scale, scale};
        const Path file = TempFile("stripes.m1v", Encode(params, stripes).stream);
        EXPECT_GT(Psnr(referee::DecodeVideo(file), stripes), 45) << scale;  // 25.8 dB with the levels cut
    }
}

TEST(Mpeg2Encoder, AConstrainedStreamKeepsItsBufferWithinTheConstraints) {
    Params params = FixedQuantisers(352, 288);
    // 352x288 at 25 frames a second is 396 macroblocks a picture, just the most that constrained
    // parameters allow, and 1.15 Mbit/s is under their 1.856 Mbit/s. The stream can therefore
    // claim them.
    params.info.streamType = VideoStreamType::Mpeg1;
    params.info.bitrate = 1'150'000;
    params.rateMode = Params::RateMode::Constant;
    params.vbvBufferSize = 10;
    const Bytes stream = Encode(params, Clip(params, 3)).stream;
    const auto header = std::ranges::search(stream, std::array<uint8_t, 4>{0, 0, 1, 0xB3});
    // 4 bytes of start code, then 51 bits skipped, 10 of buffer size and 1 flag: 62 bits, or 8
    // bytes. Reading needs these 12 bytes.
    ASSERT_GE(stream.end() - header.begin(), 12);
    BitReader bits(std::span(header.begin() + 4, stream.end()));
    bits.Skip(12 + 12 + 4 + 4 + 18 + 1);  // Sizes, aspect, rate codes, bit_rate, marker.
    const uint32_t bufferSize = bits.Read(10);
    // The limit on the buffer applies only if the flag is set, so the flag is checked too.
    EXPECT_TRUE(bits.ReadFlag());  // constrained_parameters_flag
    EXPECT_LE(bufferSize, 20U);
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
    // 2816 lines are 176 macroblock rows, one more than slice start codes can number, and MPEG-1
    // has no extension to go further.
    params = FixedQuantisers(16, 2816);
    params.info.streamType = VideoStreamType::Mpeg1;
    EXPECT_EQ(encoder.Init(&params), Status::InvalidParameter);

    // MPEG-1 has only the rates of frame_rate_code; the hint points to MPEG-2 only where its extension reaches.
    for (const auto& [rate, mpeg2Takes] : {std::pair{15.0, true}, {1000.0, false}}) {
        // Built anew in each round, as the round before left the stream type at MPEG-2.
        params = FixedQuantisers(352, 288);
        params.info.streamType = VideoStreamType::Mpeg1;
        params.info.frameRate = rate;
        EXPECT_EQ(encoder.Init(&params), Status::InvalidParameter) << rate;
        EXPECT_EQ(encoder.Refusal().find("MPEG-2 video also takes") != std::string::npos, mpeg2Takes) << rate;
        params.info.streamType = VideoStreamType::Mpeg2;
        EXPECT_EQ(encoder.Init(&params), mpeg2Takes ? Status::Ok : Status::InvalidParameter) << rate;
    }

    params = FixedQuantisers(1920, 1080);
    params.info.frameRate = 15;
    mpeg2::SequenceSetup setup;
    setup.params = params;
    ASSERT_EQ(SetUpSequence(setup), Status::Ok);
    EXPECT_EQ(setup.params.level, Params::kHighLevel);
    // frame_rate_code 3 is 25, and the extension multiplies by (N + 1) / (D + 1): 25 * 3 / 5 = 15.
    // The same formula gives at most 60 * 4 = 240, so 1000 is out of reach.
    EXPECT_EQ(std::tuple(setup.frameRateCode, setup.frameRateExtensionN, setup.frameRateExtensionD),
              std::tuple(3, 2, 4));
    EXPECT_EQ(setup.ranges[1][1], (Params::Range{16, 8}));

    // A rate beyond the highest level is refused, naming it; MPEG-1, which has no levels, refuses only what its
    // bit_rate cannot count once the rate is held to that of the raw pictures.
    params = FixedQuantisers(1920, 1080);
    for (const auto& [rate, status] : {std::pair{80'000'000, Status::Ok}, {80'000'001, Status::InvalidParameter}}) {
        params.info.bitrate = rate;
        EXPECT_EQ(encoder.Init(&params), status) << rate;
    }
    EXPECT_NE(encoder.Refusal().find("High level, takes at most 80 Mbit/s"), std::string::npos) << encoder.Refusal();
    params.info.streamType = VideoStreamType::Mpeg1;
    // MPEG-1 counts the rate in units of 400 bit/s with 18 bits, the highest value being reserved:
    // 262142 * 400 = 104856800. Raw 1920x1080 pictures at 25 a second take about 622 Mbit/s, so
    // holding the rate to that does not bring it down.
    params.info.bitrate = 200'000'000;
    EXPECT_EQ(encoder.Init(&params), Status::InvalidParameter);
    EXPECT_NE(encoder.Refusal().find("at most 104856800 bit/s"), std::string::npos) << encoder.Refusal();
    params = FixedQuantisers(640, 360);
    params.info.streamType = VideoStreamType::Mpeg1;
    // Accepted because raw 640x360 pictures take only 640 * 360 * 12 * 25 = 69120000 bit/s, which
    // the field can count.
    params.info.bitrate = INT32_MAX;
    EXPECT_EQ(encoder.Init(&params), Status::Ok);

    const std::string weights = "8 16 0";
    const Path file = TempFile("matrix.txt", Bytes(weights.begin(), weights.end()));
    EXPECT_EQ(params.ReadQuantMatrices(u"-", file.u16string()), Status::Failed);
    // Weights read before the failure stay in the matrix, so after Failed the parameters may be
    // partly changed.
    EXPECT_EQ(params.nonIntraMatrix[0], 8);
}

TEST(Mpeg2Encoder, VectorKernelsMatchThePlainOnes) {
    const mpeg2::BlockKernels& plain = mpeg2::Blocks(primitives::CpuLevel::Plain);
    const mpeg2::BlockKernels& fast = mpeg2::Blocks(primitives::SupportedCpuLevel());
    std::mt19937 random(1);
    for (int round = 0; round < 200; ++round) {
        std::array<uint8_t, 256> samples;
        // Round 0 sets one half to 0 and the other to 255, the widest gap between the two blocks,
        // where narrow vector sums would overflow first. Later rounds use random samples.
        for (int i = 0; i < 256; ++i) samples[i] = static_cast<uint8_t>(round == 0 ? i / 128 * 255 : random());
        const auto measure = [&](const mpeg2::BlockKernels& kernels) {
            mpeg2::Moments m[3] = {kernels.moments(&samples[0], 16, &samples[128], 16)};
            // Writes two results, m[1] and m[2]. All six numbers are compared, so an error in
            // either half of the pair is found.
            kernels.momentsOfPair(&samples[0], 16, &samples[128], 16, &m[1]);
            return std::array{m[0].sum, m[0].squares, m[1].sum, m[1].squares, m[2].sum, m[2].squares};
        };
        ASSERT_EQ(measure(fast), measure(plain));

        std::array<int16_t, 64> a;
        std::array<float, 64> reciprocals;
        for (int16_t& value : a) value = static_cast<int16_t>(static_cast<int>(random() % 4096) - 2048);
        for (float& value : reciprocals) value = 1.0f / static_cast<float>(1 + random() % 255);
        // quantise works in place, so each version needs its own copy of the same input. Both the
        // return values and the arrays left behind must agree.
        auto b = a;
        // Runs through divisors 1 to 112 as the rounds go by, so coarse and fine scales both meet
        // coefficients from -2048 to 2047.
        const float scale = 16.0f / static_cast<float>(1 + round % 112);
        ASSERT_EQ(fast.quantise(a.data(), scale, reciprocals.data(), 255),
                  plain.quantise(b.data(), scale, reciprocals.data(), 255));
        ASSERT_EQ(a, b);
    }
}

}  // namespace
}  // namespace test
