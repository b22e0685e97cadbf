// How decisions weigh distortion against bits.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "core/h264enc/picture/macroblock.h"

namespace qre::h264::enc {

/// Either an estimate, SAD or SATD + `MotionLambda` * bits, or a rate-distortion cost, 32 * SSD + `RdLambda` * bits.
/// The two kinds are never compared.
using Cost = int;

/// Of a candidate that was not built.
inline constexpr Cost kNoCost = 0x3FFFFFFF;

inline constexpr int kSsdWeight = 32;

// These take a quantiser on the scale of QP'Y and hold it to 0..51.

constexpr int ByQp(const std::array<int, 52>& table, int qp) {
    return table[std::clamp(qp, 0, 51)];
}

/// round(2 ^ ((QP - 12) / 6)), and at least 1.
constexpr int MotionLambda(int qp) {
    constexpr std::array<int, 52> kTable = {1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  2,  2,
                                            2,  2,  3,  3,  3,  4,  4,  4,  5,  6,  6,  7,  8,  9,  10, 11, 13, 14,
                                            16, 18, 20, 23, 25, 29, 32, 36, 40, 45, 51, 57, 64, 72, 81, 91};
    return ByQp(kTable, qp);
}

constexpr int RdLambda(int qp) {
    constexpr std::array<int, 52> kTable = {
        2,     2,     3,     3,     4,     5,     7,     9,     11,    14,     17,     22,     27,
        34,    43,    54,    69,    86,    109,   137,   160,   224,   288,    352,    448,    544,
        704,   864,   1088,  1376,  1728,  2208,  2752,  3488,  4384,  5536,   6976,   8768,   11040,
        13920, 17536, 22112, 27840, 35104, 44224, 55712, 70176, 88416, 111424, 140384, 176864, 222816};
    return ByQp(kTable, qp);
}

/// What an inter decision leaves for the intra challenge.
struct InterChoice {
    Cost cost = 0;  ///< Of the mode in the record: an estimate, or with the winners' check a rate-distortion cost.
    /// The estimate of the mode, or with every candidate compared by rate and distortion that of the whole macroblock.
    Cost estimate = 0;
};

/// An inter estimate below this is too good to try intra prediction against.
constexpr Cost GoodInterCost(int qp) {
    constexpr std::array<int, 52> kTable = {3,   4,   20,   26,   31,   41,   47,   59,   71,   77,   86,   95,   103,
                                            104, 106, 107,  127,  134,  141,  167,  185,  198,  205,  212,  234,  294,
                                            304, 314, 325,  335,  346,  357,  409,  461,  540,  653,  741,  765,  790,
                                            815, 840, 1045, 1259, 1340, 1556, 1772, 2006, 2069, 2102, 2134, 2569, 3290};
    return ByQp(kTable, qp);
}

/// A cost with the 5% of slack that a rival candidate is allowed before it is dropped; for estimates only.
constexpr Cost WithSlack(Cost estimate) {
    return estimate * 269 >> 8;
}

inline constexpr int kMaxTabledDifference = 1600;

/// The lengths of se(v) codes; the entry for 0 is in the middle.
inline constexpr auto kMVDBitLength = [] {
    std::array<uint8_t, 2 * kMaxTabledDifference + 1> lengths{};
    for (unsigned value = 0; value <= kMaxTabledDifference; ++value) {
        const auto length = static_cast<uint8_t>(2 * std::bit_width(value) + 1);
        lengths[kMaxTabledDifference + value] = length;
        lengths[kMaxTabledDifference - value] = length;
    }
    return lengths;
}();

constexpr int SignedCodeLength(int value) {
    return kMVDBitLength[kMaxTabledDifference + std::clamp(value, -kMaxTabledDifference, kMaxTabledDifference)];
}

constexpr int MVDBits(H264EncMV vector, H264EncMV predictor) {
    return SignedCodeLength(vector.x - predictor.x) + SignedCodeLength(vector.y - predictor.y);
}

constexpr int RefIdxBits(int reference, int referenceCount) {
    return referenceCount <= 2 ? 1 + reference : SignedCodeLength(reference);
}

}  // namespace qre::h264::enc
