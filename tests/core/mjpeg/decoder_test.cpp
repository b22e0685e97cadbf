#include "core/mjpeg/mjpeg_video_decoder.h"

#include <functional>

#include "support/compare.h"
#include "support/core_video.h"
#include "support/corpus.h"
#include "support/referee.h"

namespace test {
namespace {

using qre::MJPEGVideoDecoder;

Path Clip(const std::string& sampling, int width, int height) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    return referee::Fixture(
        "mjpeg_" + sampling + "_" + size + ".mjpeg",
        referee::VideoSource(96, 64, 2) + " -s " + size + " -pix_fmt yuvj" + sampling + "p -huffman default -q:v 3");
}

Bytes WithoutHuffmanTables(Bytes stream) {
    constexpr uint8_t kMarker[] = {0xFF, 0xC4};
    for (auto at = stream.begin(); (at = std::ranges::search(stream, kMarker).begin()) != stream.end();) {
        stream.erase(at, at + 2 + (at[2] << 8 | at[3]));
    }
    return stream;
}

Bytes PackedAsYuy2(ByteSpan planar, int width, int height) {
    const int pairs = (width + 1) / 2;
    Bytes packed;
    const size_t frameSize = size_t(width + 2 * pairs) * height;
    for (; planar.size() >= frameSize; planar = planar.subspan(frameSize)) {
        for (int i = 0; i < pairs * height; ++i) {
            const uint8_t* luma = &planar[i / pairs * width + i % pairs * 2];
            const uint8_t* cb = &planar[width * height + i];
            // An odd width repeats the last sample of the row.
            const uint8_t second = i % pairs * 2 + 1 < width ? luma[1] : luma[0];
            packed.insert(packed.end(), {luma[0], cb[0], second, cb[pairs * height]});
        }
    }
    return packed;
}

TEST(MjpegDecoder, MatchesTheRefereeAcrossChangesOfFormatAndPadding) {
    Bytes stream;
    Bytes expected;
    const auto append = [&](const Bytes& images, const Bytes& samples) {
        stream.insert(stream.end(), images.begin(), images.end());
        stream.resize(stream.size() + 9);
        expected.insert(expected.end(), samples.begin(), samples.end());
    };
    append(ReadFile(Clip("420", 35, 21)), referee::DecodeVideo(Clip("420", 35, 21)));
    append(WithoutHuffmanTables(ReadFile(Clip("420", 96, 64))), referee::DecodeVideo(Clip("420", 96, 64)));
    append(ReadFile(Clip("422", 50, 33)), PackedAsYuy2(referee::DecodeVideo(Clip("422", 50, 33)), 50, 33));
    append(ReadFile(Clip("422", 35, 21)), PackedAsYuy2(referee::DecodeVideo(Clip("422", 35, 21)), 35, 21));
    append(ReadFile(Clip("444", 35, 21)), referee::DecodeVideo(Clip("444", 35, 21)));
    EXPECT_LE(MaxDifference(DecodeAtCore(MJPEGVideoDecoder(), stream).samples, expected), 2);
}

// A greyscale baseline image of 32x16 whose blocks have only DC coefficients, coded with the tables of T.81 Annex K,
// which it leaves out: ffmpeg writes no greyscale Motion JPEG.
Bytes GreyImage() {
    Bytes image = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
    image.insert(image.end(), 64, 16);
    const Bytes frame = {0xFF, 0xC0, 0, 11, 8, 0, 16, 0, 32, 1, 1, 0x11, 0};
    const Bytes scan = {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0};
    image.insert(image.end(), frame.begin(), frame.end());
    image.insert(image.end(), scan.begin(), scan.end());
    // Table K.3's code for each block's DC difference and its extra bits (for +1, +2, -3, +4, 0, -1, +2, -2), each
    // followed by Table K.5's end of block.
    std::string bits;
    for (const char* difference : {"010 1", "011 10", "011 00", "100 100", "00", "010 0", "011 10", "011 01"}) {
        bits = bits + difference + "1010";
    }
    uint32_t pending = 0;
    int count = 0;
    for (const char bit : bits + "1111111") {
        if (bit == ' ') continue;
        pending = pending << 1 | (bit == '1' ? 1 : 0);
        if (++count % 8 != 0) continue;
        image.push_back(static_cast<uint8_t>(pending & 0xFF));
        if ((pending & 0xFF) == 0xFF) image.push_back(0);
    }
    image.insert(image.end(), {0xFF, 0xD9});
    return image;
}

TEST(MjpegDecoder, DeliversOtherSamplingsAsBgr) {
    const Path clip = TempFile("grey.mjpeg", GreyImage());
    EXPECT_GE(
        Psnr(DecodeAtCore(MJPEGVideoDecoder(), ReadFile(clip)).samples, referee::DecodeVideo(clip, "-pix_fmt bgr24")),
        45);
}

TEST(MjpegDecoder, WeavesTwoFieldsIntoAFrame) {
    const Bytes stream = ReadFile(Clip("420", 96, 64));
    const CoreFrames fields = DecodeAtCore(MJPEGVideoDecoder(), stream);
    const CoreFrames frames = DecodeAtCore(MJPEGVideoDecoder(), stream, {.width = 96, .height = 128});
    ASSERT_EQ(frames.times.size(), 1U);
    for (int y = 0; y < 128; ++y) {
        EXPECT_TRUE(SameBytes(frames[0].subspan(96 * y, 96), fields[y % 2].subspan(96 * (y / 2), 96)));
    }
}

// Puts an AVI1 segment (OpenDML) of the given field polarity after each start-of-image.
Bytes WithFieldMarkers(const Bytes& stream, uint8_t polarity) {
    const Bytes segment = {0xFF, 0xE0, 0, 16, 'A', 'V', 'I', '1', polarity, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes marked;
    for (size_t at = 0; at < stream.size(); ++at) {
        marked.push_back(stream[at]);
        if (at > 0 && stream[at - 1] == 0xFF && stream[at] == 0xD8)
            marked.insert(marked.end(), segment.begin(), segment.end());
    }
    return marked;
}

TEST(MjpegDecoder, PutsAFirstFieldMarkedOddBelow) {
    const Bytes stream = ReadFile(Clip("420", 96, 64));
    const CoreFrames fields = DecodeAtCore(MJPEGVideoDecoder(), stream);
    for (const auto& [polarity, firstRow] : {std::pair(0, 0), {1, 1}, {2, 0}}) {
        SCOPED_TRACE(polarity);
        const CoreFrames frames =
            DecodeAtCore(MJPEGVideoDecoder(), WithFieldMarkers(stream, polarity), {.width = 96, .height = 128});
        ASSERT_EQ(frames.times.size(), 1U);
        for (int y = 0; y < 128; ++y) {
            const int field = (y + firstRow) % 2;
            EXPECT_TRUE(SameBytes(frames[0].subspan(96 * y, 96), fields[field].subspan(96 * (y / 2), 96)));
        }
    }
}

// Samples as the container holds them, against the referee's reading of the container.
TEST(MjpegDecoder, DecodesFieldsAndOversizedImagesOfTheCorpus) {
    SKIP_WITHOUT_CORPUS_FILES("mjpeg/mjpeg_field_order.avi", "mjpeg/avidmeridianntsc.mov");
    struct Case {
        const char* name;
        int width, height;  // as the container states them
        int imageHeight;    // of a frame as the images give it
    };
    // The second file's images have 245 lines, where the container states 240. The decoder delivers them whole; the
    // referee delivers the lower 240.
    for (const Case& c :
         {Case{"mjpeg/mjpeg_field_order.avi", 468, 312, 312}, {"mjpeg/avidmeridianntsc.mov", 320, 240, 245}}) {
        SCOPED_TRACE(c.name);
        const Path file = corpus::File(c.name);
        const Bytes samples = referee::Ffmpeg("-i " + Quote(file) + " -map 0:v:0 -c copy -f mjpeg -");
        const Bytes expected = PackedAsYuy2(referee::DecodeVideo(file, "-pix_fmt yuvj422p"), c.width, c.height);
        const CoreFrames frames = DecodeAtCore(MJPEGVideoDecoder(), samples, {.width = c.width, .height = c.height});
        ASSERT_EQ(frames.FrameSize(), size_t(c.width) * c.imageHeight * 2);
        ASSERT_EQ(frames.times.size() * c.height * c.width * 2, expected.size());
        Bytes lower;
        for (size_t frame = 0; frame < frames.times.size(); ++frame) {
            const ByteSpan rows = frames[frame].last(size_t(c.width) * c.height * 2);
            lower.insert(lower.end(), rows.begin(), rows.end());
        }
        EXPECT_LE(MaxDifference(lower, expected), 2);
    }
}

/// Where the `index`th segment of `marker` (counted from 0) begins in `stream`.
size_t SegmentAt(ByteSpan stream, uint8_t marker, int index) {
    const uint8_t pattern[] = {0xFF, marker};
    auto at = std::ranges::search(stream, pattern).begin();
    while (index-- > 0) at = std::search(at + 1, stream.end(), std::begin(pattern), std::end(pattern));
    EXPECT_NE(at, stream.end());
    return static_cast<size_t>(at - stream.begin());
}

// A refusal names the image by its picture and, of interlaced video, its field, and gives what is wrong with it.
TEST(MjpegDecoder, RefusesADamagedImageNamingItsPictureAndField) {
    const Bytes clip = ReadFile(Clip("420", 96, 64));  // Two images.
    // A marker of the end of the image in the middle of the second image's scan (T.81 B.1.1.2).
    const auto cutScan = [](Bytes& stream) {
        const size_t scan = SegmentAt(stream, 0xDA, 1);
        const size_t data = scan + 2 + (stream[scan + 2] << 8 | stream[scan + 3]);
        stream[data + 40] = 0xFF;
        stream[data + 41] = 0xD9;
    };
    // The second image's frame header (B.2.2) claims 10000 lines of 10000 samples.
    const auto enlarge = [](Bytes& stream) {
        const size_t frame = SegmentAt(stream, 0xC0, 1);
        for (const size_t at : {frame + 5, frame + 7}) {
            stream[at] = 10000 >> 8;
            stream[at + 1] = 10000 & 0xFF;
        }
    };
    const struct {
        const char* name;
        std::function<void(Bytes&)> damage;
        int height;  // Of a frame, as the container gives it: twice an image's for fields.
        size_t frames;
        std::string refusal;
    } cases[] = {
        {"scan cut short", cutScan, 64, 1,
         "Picture 2 cannot be decoded: libjpeg says \"Corrupt JPEG data: premature end of data segment\"."},
        {"scan cut short in a field", cutScan, 128, 0,
         "Field 2 of picture 1 cannot be decoded: libjpeg says \"Corrupt JPEG data: premature end of data segment\"."},
        {"image too large", enlarge, 64, 1,
         "Picture 2 cannot be decoded: it is 10000 x 10000 pixels, more than the 67108864 that are decoded."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream = clip;
        c.damage(stream);
        MJPEGVideoDecoder decoder;
        const CoreFrames frames = DecodeAtCore(decoder, stream, {.width = 96, .height = c.height});
        EXPECT_EQ(frames.status, qre::Status::InvalidStream);
        EXPECT_EQ(frames.times.size(), c.frames);
        EXPECT_EQ(decoder.Refusal(), c.refusal);
    }
}

}  // namespace
}  // namespace test
