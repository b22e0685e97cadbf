/*
 * Checks overlapped luma prediction against a slow, direct version of the standard's formula. For
 * each of 40 trials the test fills a reference picture with random samples and a motion field with
 * random modes and vectors, then runs the compensator over the macroblocks in order. Scene holds
 * both inputs and computes the expected block from them, picking neighbours' vectors and weighting
 * three predictions for each sample. Vectors are kept to whole samples, so the expected values
 * need no interpolation. Results must match exactly.
 */
#include "core/mpeg4/common/compensation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace qre::mpeg4 {
namespace {

// ISO/IEC 14496-2, 7.6.6 (ITU-T H.263, Figures F.3 and F.4): the weights of the vector above or below and of the
// vector to the left or right; the block's own vector takes what the two leave of 8 (Figure F.2).
constexpr int kAboveOrBelow[8][8] = {
    {2, 2, 2, 2, 2, 2, 2, 2}, {1, 1, 2, 2, 2, 2, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 2, 2, 2, 2, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2},
};
// The two weights add up to 4 at the corners of a block and to 2 at its centre, so the block's own
// vector keeps between 4 and 6 of the 8.
constexpr int kLeftOrRight[8][8] = {
    {2, 1, 1, 1, 1, 1, 1, 2}, {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2},
    {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2}, {2, 1, 1, 1, 1, 1, 1, 2},
};

struct Scene {
    // Three by two macroblocks are enough for one with neighbours on both sides, for others at the
    // left and right edges, and for rows with and without a row above.
    static constexpr int kColumns = 3;
    static constexpr int kRows = 2;
    Picture reference{kColumns, kRows};
    MotionField field{kColumns, kRows};

    // Coordinates outside the picture take the nearest edge sample: (-5, 3) reads (0, 3). This
    // lets vectors point past the border.
    int Sample(int x, int y) const {
        const Plane luma = reference.GetPlane(0);
        return luma.origin[std::clamp(y, 0, luma.height - 1) * luma.stride + std::clamp(x, 0, luma.width - 1)];
    }

    // Relies on the order of MotionMode: modes with vectors to lend come before Global, while
    // Global and Intra do not. A row beyond the last is not caught here; Vector rules it out
    // before calling.
    bool Lends(int column, int row) const {
        if (column < 0 || column >= kColumns || row < 0) return false;
        return field.records[row * kColumns + column].mode < MotionMode::Global;
    }

    // The vector of the luma block at (x, y), in blocks, as macroblock (column, row) sees it: its own, where the
    // neighbour is outside the picture, intra, or in a row below.
    MotionVector Vector(int column, int row, int own, int x, int y) const {
        // x and y run from -1 to 2, where 0 and 1 are the macroblock's own blocks. Left of block 2
        // is (-1, 1): the macroblock to the left, and in it block (1 & 1) * 2 + (-1 & 1) = 3.
        const int otherColumn = column + (x < 0 ? -1 : x > 1 ? 1 : 0);
        const int otherRow = row + (y < 0 ? -1 : y > 1 ? 1 : 0);
        const MotionVector mine = field.records[row * kColumns + column].mv[own];
        // The row test has to come first: it keeps Lends from indexing past the last row of
        // records.
        if (otherRow > row || !Lends(otherColumn, otherRow)) return mine;
        return field.records[otherRow * kColumns + otherColumn].mv[(y & 1) * 2 + (x & 1)];
    }

    // The luma of one macroblock by the standard's formula, for whole-sample vectors.
    std::array<int, 256> Expected(int column, int row) const {
        std::array<int, 256> luma{};
        for (int block = 0; block < 4; ++block) {
            const int bx = block % 2;
            const int by = block / 2;
            const MotionVector own = Vector(column, row, block, bx, by);
            const MotionVector above = Vector(column, row, block, bx, by - 1);
            const MotionVector below = Vector(column, row, block, bx, by + 1);
            const MotionVector left = Vector(column, row, block, bx - 1, by);
            const MotionVector right = Vector(column, row, block, bx + 1, by);
            for (int j = 0; j < 8; ++j) {
                for (int i = 0; i < 8; ++i) {
                    const int x = 16 * column + 8 * bx + i;
                    const int y = 16 * row + 8 * by + j;
                    // Vectors are in half samples, so halving gives whole ones. This is exact only
                    // for even components, which is all the test makes.
                    const auto predict = [&](MotionVector v) { return Sample(x + v.x / 2, y + v.y / 2); };
                    const int vertical = kAboveOrBelow[j][i];
                    const int horizontal = kLeftOrRight[j][i];
                    const int sum = (8 - vertical - horizontal) * predict(own) +
                                    vertical * predict(j < 4 ? above : below) +
                                    horizontal * predict(i < 4 ? left : right);
                    // The weights add up to 8, so adding 4 and shifting by 3 rounds to nearest:
                    // three predictions of 100 give 804 >> 3 = 100.
                    luma[(8 * by + j) * 16 + 8 * bx + i] = (sum + 4) >> 3;
                }
            }
        }
        return luma;
    }
};

TEST(Mpeg4Compensation, OverlapsBlocksByTheStandardsWeights) {
    std::mt19937 random(16);
    for (int trial = 0; trial < 40; ++trial) {
        Scene scene;
        const Plane luma = scene.reference.GetPlane(0);
        for (int y = 0; y < luma.height; ++y) {
            for (int x = 0; x < luma.width; ++x) luma.origin[y * luma.stride + x] = static_cast<uint8_t>(random());
        }
        // Whole-sample vectors, some reaching past the picture; every third macroblock intra or global.
        const auto vector = [&] {
            // Gives even values from -20 to 20, that is up to 10 samples either way in a picture
            // of 48x32.
            return MotionVector(2 * static_cast<int>(random() % 21) - 20, 2 * static_cast<int>(random() % 21) - 20);
        };
        // Intra and global records get a random vector as well, so wrongly borrowing one from them
        // would change the prediction and be noticed.
        for (Motion& motion : scene.field.records) {
            const unsigned kind = random() % 6;
            motion = Motion::Whole(vector(), kind == 0   ? MotionMode::Intra
                                             : kind == 1 ? MotionMode::Global
                                                         : MotionMode::OneVector);
            if (kind == 2) motion = {.mode = MotionMode::FourVectors, .mv = {vector(), vector(), vector(), vector()}};
        }

        const Compensator compensator(scene.reference, false, false);
        Position at;
        for (; at.index < scene.field.Count(); at.Advance(Scene::kColumns)) {
            // These macroblocks are not predicted by overlapping, but they stay in the field as
            // neighbours that lend no vector.
            if (scene.field.records[at.index].mode >= MotionMode::Global) continue;
            MacroblockBuffer buffer;
            const MacroblockSamples target = buffer.View();
            compensator.PredictOverlapped(scene.field, at, target);
            std::array<int, 256> got{};
            for (int i = 0; i < 256; ++i) got[i] = *target.planes[0].At(i % 16, i / 16).origin;
            ASSERT_EQ(got, scene.Expected(at.column, at.row)) << "trial " << trial << ", macroblock " << at.index;
        }
    }
}

}  // namespace
}  // namespace qre::mpeg4
