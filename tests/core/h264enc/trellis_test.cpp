#include <gtest/gtest.h>

#include <cmath>

#include "encoding.h"
#include "support/compare.h"

namespace qre::h264::enc::testing {
namespace {

struct RatePoint {
    double size;
    double psnr;
};

RatePoint Measure(const std::string& settings) {
    const Encoded encoded = Encode(settings, MovingScene, 8);
    Bytes source;
    Bytes reconstruction;
    for (const EncodedFrame& frame : encoded.frames) {
        source.insert(source.end(), frame.source.begin(), frame.source.end());
        reconstruction.insert(reconstruction.end(), frame.reconstruction.begin(), frame.reconstruction.end());
    }
    return {static_cast<double>(encoded.stream.size()), test::Psnr(reconstruction, source)};
}

// Any choice of levels decodes, so only this shows that the choice is good.
TEST(H264Trellis, SavesBitsAtEqualQuality) {
    for (const std::string settings : {"effort=3", "effort=3 t8"}) {
        const RatePoint fine = Measure(settings + " qp=24");
        const RatePoint coarse = Measure(settings + " qp=28");
        const RatePoint plain = Measure(settings + " qp=26");
        const RatePoint trellis = Measure(settings + " qp=26 trellis=2");
        const double growth =
            std::pow(fine.size / coarse.size, (trellis.psnr - plain.psnr) / (fine.psnr - coarse.psnr));
        EXPECT_LT(trellis.size, plain.size * growth) << settings;
    }
}

}  // namespace
}  // namespace qre::h264::enc::testing
