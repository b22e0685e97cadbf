/*
 * Chooses the levels of a transform block by weighing squared error against CABAC bits. `Quantise`
 * walks the scan from its last position to its first and offers two neighbouring magnitudes at
 * each; `Extend` adds either one to every surviving path and keeps the cheapest path for each
 * level context state. `Distortion` supplies the error term, and `Path` itself receives the bins
 * of a level to count their bits. The winner's level contexts are kept in the quantiser, so its
 * blocks should be passed in coding order.
 */
#include "core/h264enc/coding/trellis.h"

#include <cstdlib>
#include <limits>

namespace qre::h264::enc {
namespace {

// By the size of the transform, then for inter [0] and intra [1] blocks, then by QP.
constexpr std::array<std::array<int, 52>, 2> kLambda4x4 = {
    {{19,     24,     30,     38,     48,     60,     76,     96,     121,     152,     192,     242,     306,
      386,    486,    614,    774,    976,    1232,   1554,   1962,   2475,    3124,    3943,    4977,    6283,
      7932,   10015,  12645,  15968,  20165,  25466,  32164,  40627,  51320,   64831,   81906,   103485,  130757,
      165229, 208802, 263884, 333519, 421557, 532869, 673615, 851590, 1076656, 1361289, 1721276, 2176591, 2752512},
     {12,     16,     19,     24,     31,     39,     49,     62,     78,     99,     124,     157,     198,
      250,    315,    398,    502,    634,    801,    1011,   1277,   1613,   2037,   2574,    3252,    4109,
      5193,   6563,   8296,   10487,  13259,  16764,  21199,  26809,  33908,  42890,  54258,   68646,   86856,
      109908, 139091, 176039, 222823, 282064, 357088, 452105, 572454, 724900, 918019, 1162679, 1472662, 1865436}}};
// As in the 4x4 table, values about double every three QP, here 76, 153 and 306 at QP 6, 9 and 12.
// The intra row is lower, so bits weigh less there and fewer levels are given up.
constexpr std::array<std::array<int, 52>, 2> kLambda8x8 = {
    {{19,     24,     30,     38,     48,     61,     76,     96,     121,     153,     193,     243,     306,
      386,    486,    612,    771,    971,    1224,   1542,   1943,   2448,    3084,    3982,    5068,    6154,
      7964,   9774,   12308,  15566,  19548,  24978,  31132,  39458,  49594,   62626,   78916,   99188,   124890,
      157470, 198376, 250142, 314940, 397114, 500284, 630242, 793866, 1000206, 1260484, 1588094, 2000774, 2520606},
     {14,     17,     21,     27,     34,     43,     54,     68,     86,     108,    136,     171,     216,
      271,    342,    431,    543,    684,    862,    1086,   1369,   1724,   2172,   2805,    3570,    4335,
      5610,   6885,   8670,   10965,  13770,  17595,  21930,  27795,  34935,  44115,  55590,   69870,   87975,
      110925, 139740, 176205, 221850, 279735, 352410, 443955, 559215, 704565, 887910, 1118685, 1409385, 1775565}}};

// By `PositionClass`: what a squared error in a coefficient does to the samples.
constexpr std::array<int, 3> kErrorWeight4x4 = {25, 10, 4};
// Weight times the gain of the same class in `kGain8x8` is about 26.2 million throughout, as in
// 400 * 65536 and 1024 * 25600. Both tables must keep the same class order.
constexpr std::array<int, 6> kErrorWeight8x8 = {400, 354, 314, 640, 567, 1024};

// By `PositionClass`: the coefficient that a scaled level stands for, in 16ths and 65536ths of it.
constexpr std::array<int, 3> kGain4x4 = {16, 20, 25};
constexpr std::array<int, 6> kGain8x8 = {256 * 256, 256 * 289, 289 * 289, 256 * 160, 289 * 160, 160 * 160};

// Marks a state that no path has reached. `Extend` skips it before adding anything, as the sum
// would overflow.
constexpr int64_t kUnreachable = std::numeric_limits<int64_t>::max();

// The error that a level of `magnitude` at scan position `i` leaves of a coefficient.
template <int kCount>
int64_t Distortion(const BlockQuantiser<kCount>& quantiser, int i, int coefficient, int magnitude) {
    const int positionClass = PositionClass<kCount>(quantiser.scan[i]);
    const int64_t scaled = int64_t{magnitude} * quantiser.scale[i];
    // In 64ths of a coefficient, with a half added to round the shift below. For a coefficient of
    // 100 and a `scaled` of 380 in class 0 of a 4x4 block, 6432 - 6080 = 352 gives an error of 5
    // and a distortion of 25 * 25 = 625. Signs play no part.
    const int64_t target = 64 * std::abs(coefficient) + 32;
    if constexpr (kCount == 16) {
        const int64_t error = (target - scaled * kGain4x4[positionClass]) >> 6;
        return kErrorWeight4x4[positionClass] * error * error;
    } else {
        // The gain's 16 fractional bits go in two rounded shifts, by 6 and then by 10. In class 0
        // a `scaled` of 1000 comes out as 1000 again.
        const int64_t error = (target - ((((scaled * kGain8x8[positionClass] + 32) >> 6) + 512) >> 10)) >> 6;
        return (kErrorWeight8x8[positionClass] * error * error + 32) >> 6;
    }
}

// The cheapest choice of the levels so far that ends in one `LevelContextState`; also the sink that prices a level.
struct Path {
    void EncodeBin(int context, bool bin) { bits += CountBin(levelContexts[context], bin); }
    // Bypass bins cost one bit each whatever their value, so the value is ignored.
    void EncodeBypass(uint32_t, int count) { bits += count * kOneBit; }

    int64_t cost = kUnreachable;
    uint64_t lowered = 0;  // Bit i: scan position i takes one less than its upper level.
    TrellisQuantiser::LevelContexts levelContexts{};
    // Holds the bits of one position only; `Extend` resets it and moves the price into `cost`.
    int bits = 0;
};

using Paths = std::array<Path, LevelContextState::kCount>;

// The sizes of the significance map's flags at one position.
struct FlagBits {
    int insignificant = 0;
    int significant = 0;
    int significantAndLast = 0;
};

// Continues every path with a level of `magnitude`. Zeros after the last level cost nothing.
void Extend(const Paths& paths, int magnitude, int64_t distortion, uint64_t lowered, FlagBits flags, int64_t lambda,
            Paths& extended) {
    for (int state = 0; state < LevelContextState::kCount; ++state) {
        if (paths[state].cost == kUnreachable) continue;
        // A copy, because the same path is extended twice and pricing a level works on the path's
        // own contexts.
        Path path = paths[state];
        int nextState = state;
        // State 0 means that no level was chosen yet at a higher position, so a zero here lies
        // after the last level.
        path.bits = state == 0 ? 0 : flags.insignificant;
        if (magnitude != 0) {
            // The single bit is the sign. From state 0 this level becomes the block's last one and
            // pays for that flag too.
            path.bits = kOneBit + (state == 0 ? flags.significantAndLast : flags.significant);
            // The context offset is 0 because a path holds just the category's level contexts,
            // copied from their start.
            nextState = EncodeLevelMagnitude(path, 0, state, magnitude);
        }
        // Bits are in units of `kOneBit`, so one and a half bits at a `lambda` of 76 add 114.
        path.cost += distortion + (lambda * path.bits + kOneBit / 2) / kOneBit;
        path.lowered |= lowered;
        // One path survives for each state. On a tie the earlier stays, and between the two
        // candidates that is the upper magnitude, which is tried first. Paths dropped here may
        // have had other contexts, so the search is not exhaustive.
        if (path.cost < extended[nextState].cost) extended[nextState] = path;
    }
}

}  // namespace

TrellisQuantiser::TrellisQuantiser(const CabacContexts& contexts, BlockCategory category, bool fieldCoded, bool intra)
    : contexts_(contexts), category_(category), fieldCoded_(fieldCoded), intra_(intra) {
    std::copy_n(&contexts[kResidualContexts[static_cast<int>(category)].level], levelContexts_.size(),
                levelContexts_.begin());
}

template <int kCount>
primitives::h264::LevelSummary TrellisQuantiser::Quantise(const int16_t* coefficients,
                                                          const BlockQuantiser<kCount>& quantiser, int32_t* levels) {
    // Position 0 of a `LumaAc` block is the DC coefficient, which is coded elsewhere; its level is
    // left at 0.
    const int first = category_ == BlockCategory::LumaAc ? 1 : 0;
    const ResidualContexts& offsets = kResidualContexts[static_cast<int>(category_)];
    const auto flagBitsAt = [&](int i) -> FlagBits {
        // The last position has no flags of its own: when it is reached, its level is implied.
        if (i == kCount - 1) return {};
        const auto stepsOf = [&](int context) { return kCabacSteps[static_cast<int>(contexts_[context])]; };
        // Smaller blocks use one context for each position, counted from `first`, so scan position
        // 1 of an AC block takes increment 0. An 8x8 block shares contexts through tables.
        const auto significant =
            stepsOf(offsets.significant[fieldCoded_] + (kCount == 64 ? kSignificantInc8x8[fieldCoded_][i] : i - first));
        const auto last = stepsOf(offsets.last[fieldCoded_] + (kCount == 64 ? kLastInc8x8[i] : i - first));
        return {significant[0].cost, significant[1].cost + last[0].cost, significant[1].cost + last[1].cost};
    };
    const int64_t lambda = (kCount == 64 ? kLambda8x8 : kLambda4x4)[intra_][quantiser.qp];

    Paths paths;
    paths[0] = {.cost = 0, .levelContexts = levelContexts_};
    levels[0] = 0;
    // CABAC writes levels from the highest position down, so this order lets the contexts adapt as
    // they will in the stream.
    for (int i = kCount - 1; i >= first; --i) {
        const int coefficient = coefficients[quantiser.scan[i]];
        // The quotient rounded down, plus one. A quotient of 2.7 offers 3 and 2, and a zero
        // coefficient offers 1 and 0.
        const int upper = (std::abs(coefficient) * quantiser.factor[i] >> quantiser.shift) + 1;
        const FlagBits flags = flagBitsAt(i);
        Paths extended;
        Extend(paths, upper, Distortion(quantiser, i, coefficient, upper), 0, flags, lambda, extended);
        Extend(paths, upper - 1, Distortion(quantiser, i, coefficient, upper - 1), uint64_t{1} << i, flags, lambda,
               extended);
        paths = extended;
        // Holds the upper magnitude until the winner is known, so a path needs only one bit for
        // each position.
        levels[i] = upper;
    }

    // State 0 takes part as well, so a block may end up with no levels at all; its path leaves the
    // contexts unchanged.
    const Path& best = *std::ranges::min_element(paths, {}, &Path::cost);
    levelContexts_ = best.levelContexts;
    primitives::h264::LevelSummary summary;
    for (int i = first; i < kCount; ++i) {
        // An upper magnitude of 3 with its bit set becomes 2, and -2 if the coefficient is
        // negative.
        const int magnitude = levels[i] - static_cast<int>(best.lowered >> i & 1);
        levels[i] = coefficients[quantiser.scan[i]] < 0 ? -magnitude : magnitude;
        // Widened before the shift, since `i` reaches 63 in an 8x8 block. Bits follow the scan,
        // not the raster.
        summary.significant |= uint64_t{magnitude != 0} << i;
        summary.hasLarge |= magnitude > 1;
    }
    return summary;
}

template primitives::h264::LevelSummary TrellisQuantiser::Quantise(const int16_t*, const BlockQuantiser<16>&, int32_t*);
template primitives::h264::LevelSummary TrellisQuantiser::Quantise(const int16_t*, const BlockQuantiser<64>&, int32_t*);

}  // namespace qre::h264::enc
