/*
 * Holds the constant data of parametric stereo: codebooks for the index differences, prototypes
 * and layouts of the hybrid filters, the values behind the indices, and the maps between 20 and 34
 * bands. Position carries meaning throughout: a code's place gives its difference, a split band's
 * place its QMF subband, and a hybrid subband's place its column in every hybrid row. Reordering
 * one table therefore means changing those that are indexed alike.
 */
#include "core/aac/sbr/ps/tables.h"

namespace qre::aac::ps {
namespace {

// clang-format off
// ISO/IEC 14496-3, 8.B.
constexpr CodeWord kIidFineFrequency[] = {
    {0x1FEB4, 18}, {0x1FEB5, 18}, {0x1FD76, 18}, {0x1FD77, 18}, {0x1FD74, 18}, {0x1FD75, 18}, {0x1FE8A, 18},
    {0x1FE8B, 18}, {0x1FE88, 18}, {0xFE80, 17}, {0x1FEB6, 18}, {0xFE82, 17}, {0xFEB8, 17}, {0x7F42, 16}, {0x7FAE, 16},
    {0x3FAF, 15}, {0x1FD1, 14}, {0x1FE9, 14}, {0xFE9, 13}, {0x7EA, 12}, {0x7FB, 12}, {0x3FB, 11}, {0x1FB, 10},
    {0x1FF, 10}, {0x7C, 8}, {0x3C, 7}, {0x1C, 6}, {0xC, 5}, {0x0, 4}, {0x1, 3}, {0x1, 1}, {0x2, 3}, {0x1, 4}, {0xD, 5},
    {0x1D, 6}, {0x3D, 7}, {0x7D, 8}, {0xFC, 9}, {0x1FC, 10}, {0x3FC, 11}, {0x3F4, 11}, {0x7EB, 12}, {0xFEA, 13},
    {0x1FEA, 14}, {0x1FD6, 14}, {0x3FD0, 15}, {0x7FAF, 16}, {0x7F43, 16}, {0xFEB9, 17}, {0xFE83, 17}, {0x1FEB7, 18},
    {0xFE81, 17}, {0x1FE89, 18}, {0x1FE8E, 18}, {0x1FE8F, 18}, {0x1FE8C, 18}, {0x1FE8D, 18}, {0x1FEB2, 18},
    {0x1FEB3, 18}, {0x1FEB0, 18}, {0x1FEB1, 18},
};

// As in the table above, 61 codes cover -30 to 30, every step between two indices from -15 to 15.
// The one-bit code at place 30 means no change.
constexpr CodeWord kIidFineTime[] = {
    {0x4ED4, 16}, {0x4ED5, 16}, {0x4ECE, 16}, {0x4ECF, 16}, {0x4ECC, 16}, {0x4ED6, 16}, {0x4ED8, 16}, {0x4F46, 16},
    {0x4F60, 16}, {0x2718, 15}, {0x2719, 15}, {0x2764, 15}, {0x2765, 15}, {0x276D, 15}, {0x27B1, 15}, {0x13B7, 14},
    {0x13D6, 14}, {0x9C7, 13}, {0x9E9, 13}, {0x9ED, 13}, {0x4EE, 12}, {0x4F7, 12}, {0x278, 11}, {0x139, 10}, {0x9A, 9},
    {0x9F, 9}, {0x20, 7}, {0x11, 6}, {0xA, 5}, {0x3, 3}, {0x1, 1}, {0x0, 2}, {0xB, 5}, {0x12, 6}, {0x21, 7}, {0x4C, 8},
    {0x9B, 9}, {0x13A, 10}, {0x279, 11}, {0x270, 11}, {0x4EF, 12}, {0x4E2, 12}, {0x9EA, 13}, {0x9D8, 13}, {0x13D7, 14},
    {0x13D0, 14}, {0x27B2, 15}, {0x27A2, 15}, {0x271A, 15}, {0x271B, 15}, {0x4F66, 16}, {0x4F67, 16}, {0x4F61, 16},
    {0x4F47, 16}, {0x4ED9, 16}, {0x4ED7, 16}, {0x4ECD, 16}, {0x4ED2, 16}, {0x4ED3, 16}, {0x4ED0, 16}, {0x4ED1, 16},
};

// 29 codes for -14 to 14, enough for any step between -7 and 7; place 14, with the one-bit code,
// is 0.
constexpr CodeWord kIidDefaultFrequency[] = {
    {0x1FFFB, 17}, {0x1FFFC, 17}, {0x1FFFD, 17}, {0x1FFFA, 17}, {0xFFFC, 16}, {0x7FFC, 15}, {0x1FFD, 13}, {0x3FE, 10},
    {0x1FE, 9}, {0x7E, 7}, {0x3C, 6}, {0x1D, 5}, {0xD, 4}, {0x5, 3}, {0x0, 1}, {0x4, 3}, {0xC, 4}, {0x1C, 5}, {0x3D, 6},
    {0x3E, 6}, {0xFE, 8}, {0x7FE, 11}, {0x1FFC, 13}, {0x3FFC, 14}, {0x3FFD, 14}, {0x7FFD, 15}, {0x1FFFE, 17},
    {0x3FFFE, 18}, {0x3FFFF, 18},
};

constexpr CodeWord kIidDefaultTime[] = {
    {0x7FFF9, 19}, {0x7FFFA, 19}, {0x7FFFB, 19}, {0xFFFF8, 20}, {0xFFFF9, 20}, {0xFFFFA, 20}, {0x1FFFD, 17},
    {0x7FFE, 15}, {0xFFE, 12}, {0x3FE, 10}, {0xFE, 8}, {0x3E, 6}, {0xE, 4}, {0x2, 2}, {0x0, 1}, {0x6, 3}, {0x1E, 5},
    {0x7E, 7}, {0x1FE, 9}, {0x7FE, 11}, {0x1FFE, 13}, {0x3FFE, 14}, {0x1FFFC, 17}, {0x7FFF8, 19}, {0xFFFFB, 20},
    {0xFFFFC, 20}, {0xFFFFD, 20}, {0xFFFFE, 20}, {0xFFFFF, 20},
};

// 15 codes for -7 to 7, as coherence indices run from 0 to 7; place 7 is 0.
constexpr CodeWord kIccFrequency[] = {
    {0x3FFF, 14}, {0x3FFE, 14}, {0xFFE, 12}, {0x3FE, 10}, {0x7E, 7}, {0x1E, 5}, {0x6, 3}, {0x0, 1}, {0x2, 2}, {0xE, 4},
    {0x3E, 6}, {0xFE, 8}, {0x1FE, 9}, {0x7FE, 11}, {0x1FFE, 13},
};

constexpr CodeWord kIccTime[] = {
    {0x3FFE, 14}, {0x1FFE, 13}, {0x7FE, 11}, {0x1FE, 9}, {0x7E, 7}, {0x1E, 5}, {0x6, 3}, {0x0, 1}, {0x2, 2}, {0xE, 4},
    {0x3E, 6}, {0xFE, 8}, {0x3FE, 10}, {0xFFE, 12}, {0x3FFF, 14},
};

// Phase differences are taken modulo 8, so eight codes suffice: a step back by one is coded as 7.
// The one-bit code at place 0 means no change.
constexpr CodeWord kIpdFrequency[] = {
    {0x1, 1}, {0x0, 3}, {0x6, 4}, {0x4, 4}, {0x2, 4}, {0x3, 4}, {0x5, 4}, {0x7, 4},
};

constexpr CodeWord kIpdTime[] = {
    {0x1, 1}, {0x2, 3}, {0x2, 4}, {0x3, 5}, {0x2, 5}, {0x0, 4}, {0x3, 4}, {0x3, 3},
};

constexpr CodeWord kOpdFrequency[] = {
    {0x1, 1}, {0x1, 3}, {0x6, 4}, {0x4, 4}, {0xF, 5}, {0xE, 5}, {0x5, 4}, {0x0, 3},
};

constexpr CodeWord kOpdTime[] = {
    {0x1, 1}, {0x2, 3}, {0x1, 4}, {0x7, 5}, {0x6, 5}, {0x0, 4}, {0x2, 4}, {0x3, 3},
};

// 8.6.4.3: the prototypes of the hybrid filters.
constexpr float kCoarseEighths[kHybridTaps] = {
    0.0074608295F, 0.0227042095F, 0.0454686593F, 0.0726611393F, 0.0988510858F, 0.117937106F, 0.125F, 0.117937106F,
    0.0988510858F, 0.0726611393F, 0.0454686593F, 0.0227042095F, 0.0074608295F,
};

// Apart from the centre, taps at an even distance from it are zero. There the two outputs would
// add up instead of cancelling, and their sum would no longer be the input.
constexpr float kHalves[kHybridTaps] = {
    0, 0.0189948753F, 0, -0.0729313917F, 0, 0.305966305F, 0.5F, 0.305966305F, 0, -0.0729313917F, 0, 0.0189948753F, 0,
};

// The centre tap is 1 / 12, so that twelve outputs add up to 1.
constexpr float kTwelfths[kHybridTaps] = {
    0.0408117992F, 0.0381281099F, 0.0514490814F, 0.0639983115F, 0.074283138F, 0.0810034789F, 0.0833333333F,
    0.0810034789F, 0.074283138F, 0.0639983115F, 0.0514490814F, 0.0381281099F, 0.0408117992F,
};

// Used for QMF subband 1 of the 34-band configuration, which also has eight outputs but another
// prototype than subband 0 with 20 bands.
constexpr float kFineEighths[kHybridTaps] = {
    0.015656756F, 0.0375271639F, 0.0541789138F, 0.0841704412F, 0.103073442F, 0.122224522F, 0.125F, 0.122224522F,
    0.103073442F, 0.0841704412F, 0.0541789138F, 0.0375271639F, 0.015656756F,
};

// Zero four taps from the centre, the one other distance within reach at which four outputs do not
// cancel.
constexpr float kQuarters[kHybridTaps] = {
    -0.0590821116F, -0.0487149837F, 0, 0.0777872392F, 0.164863036F, 0.232798567F, 0.25F, 0.232798567F, 0.164863036F,
    0.0777872392F, 0, -0.0487149837F, -0.0590821116F,
};

// Twelve outputs, of which two pairs are merged, leave ten hybrid subbands.
constexpr SplitBand kSplit20[] = {{8, kCoarseEighths}, {2, kHalves}, {2, kHalves}};
// 12 + 8 + 4 + 4 + 4 = 32 hybrid subbands, none of them merged.
constexpr SplitBand kSplit34[] = {{12, kTwelfths}, {8, kFineEighths}, {4, kQuarters}, {4, kQuarters}, {4, kQuarters}};

// QMF subband, centre, output and, where present, the output merged with it: {0, 15, 2, 5} is the
// sum of outputs 2 and 5 of QMF subband 0. The first two entries have negative centres.
constexpr HybridSubband kHybrid20[] = {
    {0, -9, 6}, {0, -3, 7}, {0, 3, 0}, {0, 9, 1}, {0, 15, 2, 5}, {0, 21, 3, 4}, {1, 30, 1}, {1, 42, 0}, {2, 54, 0},
    {2, 66, 1},
};

// The parameter band of each of the 71 subbands, ten split and 61 not. The first two share bands 1
// and 0 with the subbands at the opposite, positive centres, which come fourth and third.
constexpr uint8_t kParameterBands20[] = {
    1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 14, 15, 15, 15, 16, 16, 16, 16, 17, 17, 17, 17, 17, 18, 18,
    18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19,
    19, 19, 19, 19, 19, 19, 19, 19, 19, 19,
};

// Within a QMF subband the outputs keep their natural order, so the negative centres come at
// places 9 to 11 here.
constexpr HybridSubband kHybrid34[] = {
    {0, 2, 0}, {0, 6, 1}, {0, 10, 2}, {0, 14, 3}, {0, 18, 4}, {0, 22, 5}, {0, 26, 6}, {0, 30, 7}, {0, 34, 8},
    {0, -10, 9}, {0, -6, 10}, {0, -2, 11}, {1, 51, 0}, {1, 57, 1}, {1, 15, 2}, {1, 21, 3}, {1, 27, 4}, {1, 33, 5},
    {1, 39, 6}, {1, 45, 7}, {2, 54, 0}, {2, 66, 1}, {2, 78, 2}, {2, 42, 3}, {3, 102, 0}, {3, 66, 1}, {3, 78, 2},
    {3, 90, 3}, {4, 102, 0}, {4, 114, 1}, {4, 126, 2}, {4, 90, 3},
};

// 32 split and 59 other subbands. Places 9 to 11 repeat bands 2, 1 and 0, mirroring the positive
// centres at places 2, 1 and 0.
constexpr uint8_t kParameterBands34[] = {
    0, 1, 2, 3, 4, 5, 6, 6, 7, 2, 1, 0, 10, 10, 4, 5, 6, 7, 8, 9, 10, 11, 12, 9, 14, 11, 12, 13, 14, 15, 16, 13, 16, 17,
    18, 19, 20, 21, 22, 22, 23, 23, 24, 24, 25, 25, 26, 26, 27, 27, 27, 28, 28, 28, 29, 29, 29, 30, 30, 30, 31, 31, 31,
    31, 32, 32, 32, 32, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33,
};
// clang-format on

}  // namespace

// The last member is the difference that the first code stands for.
const PsCodebooks kFineIidCodebooks = {kIidFineFrequency, kIidFineTime, -30};
const PsCodebooks kIidCodebooks = {kIidDefaultFrequency, kIidDefaultTime, -14};
const PsCodebooks kIccCodebooks = {kIccFrequency, kIccTime, -7};
const PsCodebooks kIpdCodebooks = {kIpdFrequency, kIpdTime, 0};
const PsCodebooks kOpdCodebooks = {kOpdFrequency, kOpdTime, 0};

// Other code tells the configurations apart by address, so they must be passed by pointer or
// reference and never copied.
const PsBandConfig kBands20 = {20, 11, kSplit20, kHybrid20, kParameterBands20};
const PsBandConfig kBands34 = {34, 17, kSplit34, kHybrid34, kParameterBands34};

// clang-format off
const std::array<int8_t, 15> kIidDecibels = {
    -25, -18, -14, -10, -7, -4, -2, 0, 2, 4, 7, 10, 14, 18, 25,
};

// The length must stay odd: half of it, rounded down, is both the row of index 0 and the largest
// index. 31 entries give 15.
const std::array<int8_t, 31> kFineIidDecibels = {
    -50, -45, -40, -35, -30, -25, -22, -19, -16, -13, -10, -8, -6, -4, -2, 0, 2, 4, 6, 8, 10, 13, 16, 19, 22, 25, 30,
    35, 40, 45, 50,
};

// Index 0 is full coherence, the value that an absent parameter takes. Mixing procedure B raises
// the last three to the same 0.05.
const std::array<double, 8> kCoherences = {
    1, 0.937, 0.84118, 0.60092, 0.36764, 0, -0.589, -1,
};

// One entry per target band: the number of sources, then the bands to average. Target 1 takes
// bands 0 and 1, so indices 3 and 6 give 9 >> 1 = 4.
const std::array<BandSources, 34> kMap20To34 = {{
    {1, {0}}, {2, {0, 1}}, {1, {1}}, {1, {2}}, {2, {2, 3}}, {1, {3}}, {1, {4}}, {1, {4}}, {1, {5}}, {1, {5}}, {1, {6}},
    {1, {7}}, {1, {8}}, {1, {8}}, {1, {9}}, {1, {9}}, {1, {10}}, {1, {11}}, {1, {12}}, {1, {13}}, {1, {14}}, {1, {14}},
    {1, {15}}, {1, {15}}, {1, {16}}, {1, {16}}, {1, {17}}, {1, {17}}, {1, {18}}, {1, {18}}, {1, {18}}, {1, {18}},
    {1, {19}}, {1, {19}},
}};

// A repeated source weighs double: target 0 takes band 0 twice and band 1 once, so indices 3 and 6
// give (3 + 3 + 6) / 3 = 4.
const std::array<BandSources, 20> kMap34To20 = {{
    {3, {0, 0, 1}}, {3, {1, 2, 2}}, {3, {3, 3, 4}}, {3, {4, 5, 5}}, {2, {6, 7}}, {2, {8, 9}}, {1, {10}}, {1, {11}},
    {2, {12, 13}}, {2, {14, 15}}, {1, {16}}, {1, {17}}, {1, {18}}, {1, {19}}, {2, {20, 21}}, {2, {22, 23}},
    {2, {24, 25}}, {2, {26, 27}}, {4, {28, 29, 30, 31}}, {2, {32, 33}},
}};
// clang-format on

}  // namespace qre::aac::ps
