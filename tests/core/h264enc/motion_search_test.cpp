#include "core/h264enc/motion/motion_search.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qre::h264::enc {
namespace {

// A smooth hill, moved by a number of quarter samples.
void PaintHill(const PictureView<uint8_t>& view, H264EncMV shift) {
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 48; ++x) {
            const double distance = std::hypot(x + shift.x / 4.0 - 24, y + shift.y / 4.0 - 24);
            view.luma[y * view.stride + x] = static_cast<uint8_t>(10.5 + 240 * std::exp(-distance * distance / 60));
        }
    }
}

TEST(H264MotionSearch, EveryMethodFindsAKnownMotion) {
    const PictureFormat format = {48, 48, 0, 8, 8};
    ReferencePlanes<uint8_t> reference(format);
    PaintHill(reference.View(), {});
    reference.InterpolateFrameHP(1);
    const SourcePlanes<uint8_t> source(format);
    const PictureView<uint8_t> from = source.View().AtMacroblock(1, 1, 0);
    const PictureView<uint8_t> to = reference.View().AtMacroblock(1, 1, 0);
    const H264EncMEParams<uint8_t> block = {from.luma, from.stride, to.luma, to.stride, &reference,
                                            16,        16,          {},      1,         VectorLimits(1, 1, format)};

    for (const int method : {0, 1, 2, 3, 4, 5, 8, 9, 10, 11}) {
        for (int refinement = 0; refinement < 5; ++refinement) {
            const SearchSettings settings = {static_cast<SearchMethod>(method), static_cast<SubPelMethod>(refinement)};
            const H264EncMV motion = MakeMV(settings.subPelMethod == SubPelMethod::HalfSamples ? 10 : 9, -8);
            PaintHill(source.View(), motion);
            MotionSearch search(block, settings, primitives::BlockCost<uint8_t>());
            search.AddStartCandidate({});
            search.TryStartCandidates();
            search.SearchWholeSamples();
            search.SubPelRefine();
            EXPECT_EQ(search.BestMV(), motion) << "method " << method << ", refinement " << refinement;
        }
    }
}

}  // namespace
}  // namespace qre::h264::enc
