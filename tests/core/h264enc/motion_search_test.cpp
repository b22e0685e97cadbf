#include "core/h264enc/motion/motion_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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

// A flat 16x16 block against a flat reference whose costs lie in two rows of samples: row 0 counts only for vectors
// with y = 0, row 16 only for y = 1. The vectors may move two rows, y = 0 or 1, so every window is near both its top
// and its bottom. From the start (0, 0) the search ends at the right edge of its window, at (8, 0); the window beyond
// it, entered with a move to the right and down, leads back to (6, 1) at its left edge, and further left still lies
// (5, 1), cheaper again. Near both the top and the bottom, a move to the left is refused after one right and down, as
// the move left and up that the top alone asks for would be, so the extension stops at (6, 1). `mirrored` swaps left
// and right.
TEST(H264MotionSearch, ExtensionNearTopAndBottomDoesNotTurnBack) {
    constexpr int kWidth = 128;
    constexpr int kOrigin = 48;
    for (const bool mirrored : {false, true}) {
        std::vector<uint8_t> reference(kWidth * 20, 128);
        const auto weigh = [&](int row, int column, int weight) {
            reference[row * kWidth + kOrigin + (mirrored ? 15 - column : column)] = static_cast<uint8_t>(128 + weight);
        };
        for (int column = -32; column <= 60; ++column) weigh(0, column, column <= 7 ? 10 : 1);
        weigh(16, 21, 2);
        weigh(16, 22, 20);
        const std::vector<uint8_t> source(16 * 16, 128);
        const SearchWindow limits = {{-32, 0}, {32, 1}};
        const H264EncMEParams<uint8_t> block = {
            source.data(), 16, reference.data() + kOrigin, kWidth, nullptr, 16, 16, {}, 0, limits};
        // As effort 6 has it.
        const SearchSettings settings = {
            SearchMethod::SquareSteps, SubPelMethod::SquareDescent, SearchMetric::Satd, 8, 8, false, true};

        MotionSearch search(block, settings, primitives::BlockCost<uint8_t>());
        search.AddStartCandidate({});
        search.TryStartCandidates();
        search.SearchWholeSamples();
        EXPECT_EQ(search.BestMV(), MakeMV(mirrored ? -24 : 24, 4)) << (mirrored ? "mirrored" : "as drawn");
    }
}

}  // namespace
}  // namespace qre::h264::enc
