// Where the encoders without a key-interval setting of their own put their key pictures, as ffmpeg reads them back.
#include "support/job.h"
#include "support/referee.h"

#include <algorithm>
#include <string>
#include <vector>

namespace test {
namespace {

// A fractal zoom: detail that changes everywhere, with no cut that would call for an intra picture by itself.
std::string Mandelbrot(int width, int height, const std::string& rate, int frames) {
    return "-f lavfi -i mandelbrot=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=" + rate +
           ",trim=end_frame=" + std::to_string(frames) + ",format=yuv420p ";
}

// The pictures that ffmpeg decodes, in decoding order, with whether each is a key picture.
std::vector<bool> KeyPictures(const Path& file) {
    std::vector<bool> keys;
    for (const referee::Record& packet : referee::Probe(file, "-select_streams v:0 -show_entries packet=flags")) {
        const auto flags = packet.find("flags");
        if (flags != packet.end()) keys.push_back(flags->second.find('K') != std::string::npos);
    }
    return keys;
}

// The longest run of coded pictures from one key picture to the next, the last run counted to the end.
size_t LongestRun(const std::vector<bool>& keys) {
    size_t longest = 0;
    size_t run = 0;
    for (const bool key : keys) {
        run = key ? 1 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

// MPEG-4 Visual has no interval of its own to set, so it takes the H.264 encoder's default of 90 pictures; a device
// preset's stream, 500 pictures of 25 Hz, then has a key picture every 3.6 s rather than two in all.
TEST(KeyPictures, Mpeg4StartsAKeyPictureEveryNinetyPictures) {
    constexpr int kPictures = 500;
    const Path source =
        referee::Fixture("mandelbrot_240p.avi", Mandelbrot(320, 240, "25", kPictures) + "-c:v mpeg4 -q:v 1");
    const Path file = Convert(Socket::File(source), Socket::Preset("ipod.mp4.mpeg4.240p", "ipod.mp4"));
    const std::vector<bool> keys = KeyPictures(file);
    ASSERT_EQ(keys.size(), kPictures);
    EXPECT_TRUE(keys.front());
    EXPECT_EQ(std::ranges::count(keys, true), (kPictures + 89) / 90);
    EXPECT_LE(LongestRun(keys), 90U);
    EXPECT_EQ(referee::Complaints(file), "");
}

// H.263 refreshes every 10 coded pictures; a rate that drops most pictures must not make every one that it keeps an
// intra picture. (H.261, whose encoder shares the count, has no picture type for ffmpeg to show.)
TEST(KeyPictures, H26xRefreshCountsOnlyCodedPictures) {
    const struct Case {
        int32_t type;
        const char* name;
        int width, height;
        const char* rate;
        int frames;
        int bitrate;
        size_t period;
    } kCases[] = {
        {KST_STREAM_TYPE_H263, "cif.h263", 352, 288, "30000/1001", 750, 64'000, 10},
        {KST_STREAM_TYPE_H263, "qcif.h263", 176, 144, "30000/1001", 750, 32'000, 10},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Path source = referee::Fixture(std::string(c.name) + ".avi",
                                             Mandelbrot(c.width, c.height, c.rate, c.frames) + "-c:v mpeg4 -q:v 1");
        const Path file =
            Convert(Socket::File(source), Socket::NewFile(c.name).Type(c.type).Add(Video(c.type).Bitrate(c.bitrate)));
        const std::string types = referee::PictureTypes(file);
        ASSERT_GE(types.size(), 20U) << types;
        EXPECT_EQ(types.front(), 'I');
        // Each period of coded pictures opens with one I picture, unless the encoder chose another for a picture
        // that it could not predict; a fractal zoom has none of those.
        const size_t intra = std::ranges::count(types, 'I');
        EXPECT_LE(intra, types.size() / c.period + 1) << types;
        size_t run = 0;
        for (const char type : types) {
            run = type == 'I' ? 1 : run + 1;
            EXPECT_LE(run, c.period) << types;
        }
        EXPECT_EQ(referee::Complaints(file), "");
    }
}

}  // namespace
}  // namespace test
