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
        const Path file = Convert(Socket::File(source),
                                  Socket::NewFile(c.name).Type(c.type).Add(Video(c.type).Bitrate(c.bitrate)));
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
