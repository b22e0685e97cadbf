/*
 * Reads the quantiser weights that a parameter set sends and settles the ones that apply.
 * ReadScalingMatrix marks which lists came, and CompleteScalingLists fills the gaps from a
 * fallback such as DefaultScalingLists.
 */
#include "core/syntax/h264/scaling_lists.h"

#include "core/syntax/h264/tables.h"

namespace qre::h264 {
namespace {

constexpr int kLists4x4 = 6;

// Each delta is added to the last weight modulo 256. A sum of 0 at the first entry selects the
// default list; later it ends the deltas and repeats the last weight, so 8, -16 gives 16 in every
// place.
template <size_t kSize>
std::array<uint8_t, kSize> ReadList(SyntaxReader& reader, const std::array<uint8_t, kSize>& scan,
                                    const std::array<uint8_t, kSize>& defaultList) {
    std::array<uint8_t, kSize> list{};
    uint8_t last = 8;
    uint8_t next = 8;
    for (size_t i = 0; i < kSize; ++i) {
        if (next != 0) next = static_cast<uint8_t>(last + reader.Se(-128, 127));
        if (next == 0 && i == 0) return defaultList;
        if (next != 0) last = next;
        list[scan[i]] = last;
    }
    return list;
}

}  // namespace

ScalingMatrix ReadScalingMatrix(SyntaxReader& reader, int count) {
    ScalingMatrix matrix;
    for (int i = 0; i < count; ++i) {
        if (!reader.Flag()) continue;
        if (i < kLists4x4) {
            matrix.present[i] = true;
            matrix.lists.block4x4[i] = ReadList(reader, kScan4x4[0], kDefaultScaling4x4[i / 3]);
            continue;
        }
        // Read before the index is tested, since the bits of a dropped list must still be passed.
        const auto list = ReadList(reader, kScan8x8[0], kDefaultScaling8x8[i % 2]);
        if (i >= std::ssize(matrix.present)) continue;
        matrix.present[i] = true;
        matrix.lists.block8x8[i - kLists4x4] = list;
    }
    return matrix;
}

ScalingLists FlatScalingLists() {
    constexpr uint8_t kFlatWeight = 16;
    ScalingLists lists;
    for (auto& list : lists.block4x4) list.fill(kFlatWeight);
    for (auto& list : lists.block8x8) list.fill(kFlatWeight);
    return lists;
}

ScalingLists DefaultScalingLists() {
    const auto& [intra, inter] = kDefaultScaling4x4;
    return {{intra, intra, intra, inter, inter, inter}, kDefaultScaling8x8};
}

ScalingLists CompleteScalingLists(const ScalingMatrix& matrix, const ScalingLists& fallBack) {
    ScalingLists lists = matrix.lists;
    // Going upwards lets a missing chroma list copy one that is already complete: with only list 0
    // sent, lists 1 and 2 both become list 0.
    for (int i = 0; i < kLists4x4; ++i) {
        const bool isLuma = i % 3 == 0;
        if (!matrix.present[i]) lists.block4x4[i] = isLuma ? fallBack.block4x4[i] : lists.block4x4[i - 1];
    }
    for (size_t i = 0; i < lists.block8x8.size(); ++i) {
        if (!matrix.present[kLists4x4 + i]) lists.block8x8[i] = fallBack.block8x8[i];
    }
    return lists;
}

}  // namespace qre::h264
