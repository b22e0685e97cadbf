/*
 * A macroblock is predicted from the reference at a displacement, either by a plain prediction of
 * each plane or by running its six blocks one by one through the loop filter. The filter never
 * looks beyond its own 8x8 block.
 */
#include "core/h261/picture.h"

#include <cstring>

namespace qre::h261 {
namespace {

// 3.2.3: weights of 1, 2, 1 in each direction, and of 0, 4, 0 at the block's edges. Both passes run over the block as
// one row, so that the compiler can vectorise them.
void FilterBlock(Samples source, Samples target) {
    static constexpr auto kIsInnerColumn = [] {
        std::array<uint16_t, 64> mask{};
        for (int i = 0; i < 64; ++i) mask[i] = i % 8 == 0 || i % 8 == 7 ? 0 : 1;
        return mask;
    }();
    uint8_t block[64];
    for (int y = 0; y < 8; ++y) std::memcpy(block + 8 * y, source.Row(y), 8);

    uint16_t padded[66];
    // The horizontal pass reads one entry before and one after the block; the mask cancels their
    // effect.
    padded[0] = padded[65] = 0;
    uint16_t* vertical = padded + 1;
    for (int i = 0; i < 8; ++i) vertical[i] = 4 * block[i];
    for (int i = 8; i < 56; ++i) vertical[i] = block[i - 8] + 2 * block[i] + block[i + 8];
    for (int i = 56; i < 64; ++i) vertical[i] = 4 * block[i];
    for (int i = 0; i < 64; ++i) {
        const int bend = vertical[i - 1] - 2 * vertical[i] + vertical[i + 1];
        // Both passes scale by 4, so rounding happens once, here. A lone 16 inside a black block
        // gives 4 * 32 - 64 + 8 = 72, and 72 >> 4 = 4, a quarter of it.
        block[i] = static_cast<uint16_t>(4 * vertical[i] + kIsInnerColumn[i] * bend + 8) >> 4;
    }
    for (int y = 0; y < 8; ++y) std::memcpy(target.Row(y), block + 8 * y, 8);
}

}  // namespace

void PredictMacroblock(const Frame& reference, Frame& target, Vector mb, Vector vector, bool filtered) {
    const Vector chroma = vector / 2;
    if (!filtered) {
        reference.Predict(target.At(0, mb * 16), 0, mb * 16, 16, vector * 2);
        // Halving before doubling keeps chroma on whole samples: 3 becomes 1 and then 2.
        for (const int plane : {1, 2}) reference.Predict(target.At(plane, mb * 8), plane, mb * 8, 8, chroma * 2);
        return;
    }
    for (int block = 0; block < kBlocks; ++block) {
        FilterBlock(reference.Block(mb, block).At(block < kLumaBlocks ? vector : chroma), target.Block(mb, block));
    }
}

}  // namespace qre::h261
