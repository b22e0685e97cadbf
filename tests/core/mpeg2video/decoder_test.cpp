// The MPEG-1/2 video decoder against ffmpeg.
#include "bitstream/bit_writer.h"
#include "bitstream/start_code.h"
#include "decoding.h"
#include "support/compare.h"
#include "support/corpus.h"
#include "support/referee.h"

namespace test {
namespace {

Path Encode(const std::string& options, int width = 176, int height = 144) {
    const bool mpeg1 = options.find("mpeg1video") != std::string::npos;
    return referee::Fixture(mpeg1 ? "clip.m1v" : "clip.m2v",
                            referee::VideoSource(width, height, 14) + " -bf 2 " + options);
}

// Of a stream whose last picture is cut short, all frames but that one are compared.
void ExpectAgreement(const Path& file, const std::string& name, bool cutShort = false, bool shortcuts = true) {
    const Bytes stream = ReadFile(file);
    const Bytes expected = referee::DecodeVideo(file);
    const Decoded actual = DecodeStream(stream, 1, shortcuts);
    ASSERT_EQ(actual.samples.size(), expected.size()) << name;
    const size_t size = expected.size() - (cutShort ? actual.FrameSize() : 0);
    EXPECT_GE(WorstFramePsnr({actual.samples.data(), size}, {expected.data(), size}, actual.FrameSize()), 55) << name;
    EXPECT_EQ(actual.damagedFrames, cutShort ? 1 : 0) << name;
    EXPECT_TRUE(SameBytes(DecodeStream(stream, 8, shortcuts).samples, actual.samples)) << name;
}

TEST(Mpeg2Decoder, AgreesWithTheRefereeOnAnyNumberOfThreads) {
    std::string matrix = "8";
    for (int i = 1; i < 64; ++i) matrix += "," + std::to_string(9 + i * 7 % 40);
    const std::string cases[] = {
        "-c:v mpeg1video -q:v 1 -qmin 1",
        "-c:v mpeg1video -q:v 31",
        "-q:v 1 -qmin 1 -dc 11",
        "-q:v 31 -dc 9 -intra_vlc 1",
        "-b:v 300k -non_linear_quant 1 -qmax 28 -dc 10 -scplx_mask 0.5",
        "-q:v 4 -vf tinterlace=4 -flags +ildct+ilme -alternate_scan 1",
        "-q:v 4 -vf tinterlace=4 -flags +ildct+ilme -pix_fmt yuv422p",
        "-q:v 6 -intra_matrix " + matrix + " -inter_matrix " + matrix,
        "-q:v 6 -s 99x51",
    };
    for (const std::string& options : cases) ExpectAgreement(Encode(options), options.substr(0, 64));
}

TEST(Mpeg2Decoder, DecodesTheCorpus) {
    SKIP_WITHOUT_CORPUS();
    const auto entries = corpus::Entries("mpeg2/");
    if (entries.empty()) GTEST_SKIP() << "the corpus has no MPEG-2 video";
    for (const corpus::Entry& entry : entries) {
        // Rounding flat blocks down takes this one to 52.6 dB.
        const bool shortcuts = !entry.name.ends_with("field_encoding.m2v");
        ExpectAgreement(entry.path, entry.name, entry.notes.find("damaged") != std::string::npos, shortcuts);
    }
}

TEST(Mpeg2Decoder, ASizeChangeLosesNoFrame) {
    Bytes stream = ReadFile(Encode("-q:v 6"));
    const Bytes larger = ReadFile(Encode("-q:v 6", 208, 160));
    stream.insert(stream.end(), larger.begin(), larger.end());
    std::vector<int> widths(14, 176);
    widths.resize(28, 208);
    EXPECT_EQ(DecodeStream(stream).widths, widths);
}

TEST(Mpeg2Decoder, ABadSliceDamagesOnlyItselfOnAnyNumberOfThreads) {
    const Bytes stream = ReadFile(Encode("-q:v 6 -g 1"));
    const Decoded sound = DecodeStream(stream);
    const size_t secondSlice = stream.size() - qre::AfterStartCode(stream, 2)->size() - 1;
    for (const uint8_t position : {uint8_t{1}, uint8_t{100}}) {
        Bytes damaged = stream;
        damaged[secondSlice] = position;
        const Decoded result = DecodeStream(damaged);
        EXPECT_EQ(result.damagedFrames, 1);
        EXPECT_TRUE(SameBytes(DecodeStream(damaged, 8).samples, result.samples));
        const size_t thirdRow = 176 * 32;
        EXPECT_TRUE(SameBytes(ByteSpan(result.samples).subspan(thirdRow, thirdRow),
                              ByteSpan(sound.samples).subspan(thirdRow, thirdRow)));
    }
}

TEST(Mpeg2Decoder, TrickModesAndSkipsLeaveOutTheRightPictures) {
    using Decoder = qre::MPEG2VideoDecoder;
    const struct {
        uint32_t flags;
        uint32_t trickMode;
        int skips;
        std::string types;
    } cases[] = {
        {qre::VideoDecoderParams::kReorder, 0, 0, "IBBPBBPBBPBBIP"},
        {0, 0, 0, "IPBBPBBPBBIBBP"},
        {qre::VideoDecoderParams::kReorder, Decoder::kSkipBPictures, 0, "IPPPIP"},
        {qre::VideoDecoderParams::kReorder, Decoder::kIntraOnly, 0, "II"},
        {qre::VideoDecoderParams::kReorder, 0, 3, "IBPBPBBPBBIP"},
    };
    const Bytes stream = ReadFile(Encode("-q:v 6"));
    for (const auto& c : cases) {
        qre::MediaData input(stream);
        qre::DataPointersCopy passThrough;
        qre::VideoDecoderParams params;
        params.initialData = &input;
        params.postProcessing = &passThrough;
        params.flags = c.flags;
        params.trickModes = c.trickMode;
        Decoder decoder;
        ASSERT_EQ(decoder.Init(&params), qre::Status::Ok);
        ASSERT_EQ(decoder.SetParams(&params), qre::Status::Ok);
        ASSERT_EQ(decoder.SkipVideoFrame(c.skips), qre::Status::Ok);
        std::string types;
        qre::VideoData picture;
        while (decoder.GetFrame(&input, &picture) == qre::Status::Ok ||
               decoder.GetFrame(nullptr, &picture) == qre::Status::Ok) {
            types += " IPB"[static_cast<int>(picture.frameType)];
        }
        EXPECT_EQ(types, c.types);
        EXPECT_EQ(decoder.GetNumOfSkippedFrames(), 14 - std::ssize(c.types));
    }
}

// ISO/IEC 11172-2, 2.4.2.7 and 2.4.4.2: a D picture of one macroblock carries only the DC of each block, after
// macroblock_type 1, and ends it with end_of_macroblock. Each block comes out flat at 128 plus its differences.
// An MPEG-1 stream written by hand: each unit a start code, then fields as {value, length}.
class HandWritten {
public:
    using Field = std::pair<uint32_t, int>;

    // A sequence of the size, with square samples at 25 frames/s, and a closed group.
    HandWritten(uint32_t width, uint32_t height) {
        Add(qre::mpeg2::kSequenceHeaderCode,
            {{width, 12}, {height, 12}, {1, 4}, {3, 4}, {0x3FFFF, 18}, {1, 1}, {20, 10}, {0, 3}});
        Add(qre::mpeg2::kGroupStartCode, {{1 << 12, 25}, {0b10, 2}});  // time_code's marker bit; closed_gop
    }

    void Add(uint8_t code, const std::vector<Field>& fields) {
        bits_.AlignToByte();
        bits_.Write(0x100 | code, 32);
        for (const auto& [value, length] : fields) bits_.Write(value, length);
    }

    Bytes End() {
        Add(qre::mpeg2::kSequenceEndCode, {});
        bytes_.resize(bits_.Flush().size());
        return bytes_;
    }

private:
    Bytes bytes_ = Bytes(256);
    qre::BitWriter bits_{bytes_};
};

TEST(Mpeg2Decoder, ADPictureGivesFlatBlocks) {
    HandWritten stream(16, 16);
    stream.Add(qre::mpeg2::kPictureStartCode, {{0, 10}, {4, 3}, {0xFFFF, 16}, {0, 1}});
    stream.Add(1, {
                      {1 << 1, 6},          // quantizer_scale 1, extra_bit_slice 0
                      {0b1, 1},             // macroblock_address_increment 1
                      {0b1, 1},             // macroblock_type
                      {0b110'1010, 7},      // luma +10 (size 4)
                      {0b01'00, 4},         // -3 (size 2)
                      {0b100, 3},           // 0
                      {0b00'1, 3},          // +1 (size 1)
                      {0b11110'01011, 10},  // Cb -20 (size 5)
                      {0b110'111, 6},       // Cr +7 (size 3)
                      {1, 1},               // end_of_macroblock
                  });

    const Decoded decoded = DecodeStream(stream.End());
    ASSERT_EQ(decoded.samples.size(), 16U * 16 * 3 / 2);
    EXPECT_EQ(decoded.damagedFrames, 0);
    const int luma[4] = {138, 135, 135, 136};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) EXPECT_EQ(decoded.samples[y * 16 + x], luma[y / 8 * 2 + x / 8]) << x << "," << y;
    }
    for (size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(decoded.samples[256 + i], 108) << i;
        EXPECT_EQ(decoded.samples[320 + i], 135) << i;
    }
}

// ISO/IEC 11172-2, 2.4.4.2: with full_pel_forward_vector, motion vectors count whole samples. Two macroblocks
// of an I picture, 100 and 200; a P picture moves the first one by +8 and the second back by -8 to 0. ffmpeg
// agrees. (It decodes no D pictures, so the test before has only the standard's arithmetic.)
TEST(Mpeg2Decoder, FullPelVectorsCountWholeSamples) {
    using Field = HandWritten::Field;
    // An intra macroblock whose blocks carry only a DC, all the same as the last but in its first luma block.
    const auto intraMacroblock = [](Field difference) {
        const Field endOfBlock{0b10, 2}, same{0b100, 3}, sameChroma{0b00, 2};
        return std::vector<Field>{{0b1, 1},   {0b1, 1}, difference, endOfBlock, same,       endOfBlock, same,
                                  endOfBlock, same,     endOfBlock, sameChroma, endOfBlock, sameChroma, endOfBlock};
    };
    HandWritten stream(32, 16);
    stream.Add(qre::mpeg2::kPictureStartCode, {{0, 10}, {1, 3}, {0xFFFF, 16}, {0, 1}});
    std::vector<Field> slice = {{1 << 1, 6}};                                                // quantizer_scale 1
    for (const Field& difference : {Field{0b1110'00011, 9}, Field{0b111110'1100100, 13}}) {  // -28, +100
        std::ranges::copy(intraMacroblock(difference), std::back_inserter(slice));
    }
    stream.Add(1, slice);
    // full_pel_forward_vector 1, forward_f_code 1; macroblocks motion compensated and not coded.
    stream.Add(qre::mpeg2::kPictureStartCode, {{1, 10}, {2, 3}, {0xFFFF, 16}, {1, 1}, {1, 3}, {0, 1}});
    const auto moved = [](Field horizontal) { return std::vector<Field>{{0b1, 1}, {0b001, 3}, horizontal, {0b1, 1}}; };
    slice = {{1 << 1, 6}};
    for (const Field& horizontal : {Field{0b0000010110, 10}, Field{0b0000010111, 10}}) {  // +8, then -8 to 0
        std::ranges::copy(moved(horizontal), std::back_inserter(slice));
    }
    stream.Add(1, slice);

    const Bytes bytes = stream.End();
    const Decoded decoded = DecodeStream(bytes);
    EXPECT_TRUE(SameBytes(decoded.samples, referee::DecodeVideo(TempFile("full_pel.m1v", bytes))));
    constexpr size_t kFrameSize = 32 * 16 * 3 / 2;
    ASSERT_EQ(decoded.samples.size(), 2 * kFrameSize);
    EXPECT_EQ(decoded.damagedFrames, 0);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            EXPECT_EQ(decoded.samples[y * 32 + x], x < 16 ? 100 : 200) << "I " << x << "," << y;
            EXPECT_EQ(decoded.samples[kFrameSize + y * 32 + x], x < 8 ? 100 : 200) << "P " << x << "," << y;
        }
    }
}

// ISO/IEC 13818-2, 6.3.10: repeat_first_field shows a frame for 2 or 3 frame periods in a progressive sequence, by
// top_field_first, and for 3 field periods in an interlaced one (where it needs progressive_frame); the pictures
// themselves do not change.
TEST(Mpeg2Decoder, RepeatFirstFieldLengthensAFrameAndNothingElse) {
    constexpr uint8_t kTopFieldFirst = 0x80;
    constexpr uint8_t kRepeatFirstField = 0x02;
    constexpr uint8_t kProgressiveFrame = 0x80;
    const struct {
        const char* options;
        uint8_t flags;  // Of the fourth byte of picture_coding_extension, after its identifier.
        uint8_t next;   // Of the fifth.
        double period;
    } cases[] = {
        {"-q:v 6", kRepeatFirstField, 0, 0.08},
        {"-q:v 6", kRepeatFirstField | kTopFieldFirst, 0, 0.12},
        {"-q:v 6 -flags +ildct", kRepeatFirstField, kProgressiveFrame, 0.06},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.period);
        const Path file = Encode(c.options);
        Bytes stream = ReadFile(file);
        for (size_t at = qre::FindStartCode(stream); at + 9 < stream.size(); at = qre::FindStartCode(stream, at + 4)) {
            if (stream[at + 3] != qre::mpeg2::kExtensionStartCode || stream[at + 4] >> 4 != 8) continue;
            stream[at + 7] |= c.flags;
            stream[at + 8] |= c.next;
        }
        qre::MediaData input(stream);
        qre::DataPointersCopy passThrough;
        qre::VideoDecoderParams params;
        params.initialData = &input;
        params.postProcessing = &passThrough;
        params.flags = qre::VideoDecoderParams::kReorder;
        qre::MPEG2VideoDecoder decoder;
        ASSERT_EQ(decoder.Init(&params), qre::Status::Ok);
        Bytes samples;
        std::vector<double> times;
        qre::VideoData picture;
        while (decoder.GetFrame(&input, &picture) == qre::Status::Ok ||
               decoder.GetFrame(nullptr, &picture) == qre::Status::Ok) {
            AppendPicture(picture, samples);
            times.push_back(picture.GetStartTime());
        }
        ASSERT_EQ(times.size(), 14U);
        for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], c.period * static_cast<double>(i), 1e-9) << i;
        EXPECT_TRUE(SameBytes(samples, DecodeStream(ReadFile(file)).samples));
    }
}

// Each I picture starts the clock again from 0, and it runs back one frame with each picture.
TEST(Mpeg2Decoder, PlayingBackwardsRunsTheClockBackwards) {
    const Bytes stream = ReadFile(Encode("-q:v 6"));
    qre::MediaData input(stream);
    qre::DataPointersCopy passThrough;
    qre::VideoDecoderParams params;
    params.initialData = &input;
    params.postProcessing = &passThrough;
    params.flags = qre::VideoDecoderParams::kReorder;
    params.trickModes = qre::MPEG2VideoDecoder::kSetPlaybackRate;
    params.playbackRate = -1;
    qre::MPEG2VideoDecoder decoder;
    ASSERT_EQ(decoder.Init(&params), qre::Status::Ok);
    ASSERT_EQ(decoder.SetParams(&params), qre::Status::Ok);
    std::string types;
    std::vector<double> times;
    qre::VideoData picture;
    while (decoder.GetFrame(&input, &picture) == qre::Status::Ok ||
           decoder.GetFrame(nullptr, &picture) == qre::Status::Ok) {
        types += " IPB"[static_cast<int>(picture.frameType)];
        times.push_back(picture.GetStartTime());
    }
    ASSERT_GE(types.size(), 9U);
    EXPECT_EQ(types.substr(0, 9), "IBBPBBPBB");
    for (size_t i = 0; i < 9; ++i) EXPECT_NEAR(times[i], -0.04 * static_cast<double>(i), 1e-9) << i;
}

TEST(Mpeg2Decoder, AnMpeg1HeaderGivesItsAspectRatioAndUserDataAndNoOtherKind) {
    // 352x240 with pel_aspect_ratio 12, and user data.
    const Bytes header = {0, 0, 1, 0xB3, 0x16, 0x00, 0xF0, 0xC4, 0x02, 0xCE, 0xE0, 0xA4, 0, 0, 1, 0xB2, 'H', 'i'};
    qre::MediaData input(header);
    qre::VideoDecoderParams params;
    params.initialData = &input;
    params.info.streamType = qre::VideoStreamType::Mpeg2;
    qre::MPEG2VideoDecoder decoder;
    EXPECT_EQ(decoder.Init(&params), qre::Status::InvalidStream);
    params.info.streamType = qre::VideoStreamType::Mpeg1;
    ASSERT_EQ(decoder.Init(&params), qre::Status::Ok);
    ASSERT_EQ(decoder.GetInfo(&params), qre::Status::Ok);
    EXPECT_EQ(std::pair(params.info.aspectRatioX, params.info.aspectRatioY), std::pair(8, 9));
    qre::MediaData userData;
    ASSERT_EQ(decoder.GetUserData(&userData), qre::Status::Ok);
    EXPECT_TRUE(SameBytes(userData.Data(), ByteSpan(header).last(6)));
    EXPECT_EQ(decoder.GetUserData(&userData), qre::Status::NotEnoughData);
}

TEST(Mpeg2Decoder, FullChromaAndDataPartitioningAreRefused) {
    const Bytes original = ReadFile(Encode("-q:v 6"));
    Bytes stream = original;
    stream[stream.size() - qre::AfterStartCode(stream, qre::mpeg2::kExtensionStartCode)->size() + 1] |= 6;
    EXPECT_EQ(DecodeStream(stream).failure, qre::Status::Unsupported);

    // A sequence_scalable_extension with scalable_mode 0, before the first group.
    stream = original;
    const auto group =
        stream.end() - static_cast<ptrdiff_t>(qre::AfterStartCode(stream, qre::mpeg2::kGroupStartCode)->size()) - 4;
    const uint8_t extension[] = {0, 0, 1, qre::mpeg2::kExtensionStartCode, 0x50, 0x00};
    stream.insert(group, std::begin(extension), std::end(extension));
    EXPECT_EQ(DecodeStream(stream).failure, qre::Status::Unsupported);
    EXPECT_TRUE(DecodeStream(stream).samples.empty());
}

}  // namespace
}  // namespace test
