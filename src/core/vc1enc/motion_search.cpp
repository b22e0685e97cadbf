#include "core/vc1enc/motion_search.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace qre::vc1 {
namespace {

// Steps between vectors.
constexpr int kHalfSample = 2;
constexpr int kWholeSample = 4;
constexpr int kCoarseStep = 16;

// The default MVRANGE, in whole samples either way.
constexpr int kRangeX = kVectorRanges[0].LimitX() / kWholeSample;
constexpr int kRangeY = kVectorRanges[0].LimitY() / kWholeSample;
constexpr int kCoarsePositions = kRangeX / 2 * (kRangeY / 2);

constexpr int SurvivorLimit(int candidates) {
    return candidates / 32 + 16;
}

constexpr int kMaxSurvivors = SurvivorLimit(kCoarsePositions);
constexpr int kMaxBatch = 9 * kMaxSurvivors;

int Length(MotionVector vector) {
    return std::abs(vector.x) + std::abs(vector.y);
}

static_assert(std::endian::native == std::endian::little, "a row of the map is read as a word from any of its bytes");

MotionVector RoundDown(MotionVector vector) {
    return {vector.x & -kWholeSample, vector.y & -kWholeSample};
}

}  // namespace

ChosenPredictor ChooseHybridPredictor(const VectorPredictor& predictor, MotionVector vector) {
    if (!predictor.hybrid) return {predictor.vector, std::nullopt};
    const bool top = Length(vector - predictor.top) < Length(vector - predictor.left);
    return {top ? predictor.top : predictor.left, top};
}

SearchCosts::SearchCosts(const LowessRegrFun& model, const MacroblockWriter& writer, double lambda) : model_(model) {
    for (int sad = 0; sad < kTabulatedSads; ++sad) residuals_[sad] = model.Predict(sad);
    const auto memberOf = [](int size) {
        return 2 * static_cast<int>(std::ranges::find(kClasses, size) - kClasses.begin());
    };
    for (const bool hasCoefficients : {false, true}) {
        for (int y = 0; y <= kProgressiveVectorClasses; ++y) {
            for (int x = 0; x <= kProgressiveVectorClasses; ++x) {
                const int bits = writer.VectorBits({memberOf(x), memberOf(y)}, hasCoefficients);
                vectors_[hasCoefficients][y][x] = static_cast<int>(bits * lambda);
            }
        }
    }
}

SearchCosts::SearchCosts(const LowessRegrFun& unused, const MacroblockWriter& /*writer*/)
    : model_(unused), penalised_(true), residuals_{}, vectors_{} {}

SearchWindow::SearchWindow(const MacroblockSite& site, const PictureHeader& picture) {
    // How many samples the block may leave the picture by.
    const int before = picture.type == PictureType::P ? 15 : 7;
    const int after = picture.type == PictureType::P ? 15 : 0;
    left = -kWholeSample * std::min(16 * site.column + before, kRangeX);
    top = -kWholeSample * std::min(16 * site.row + before, kRangeY);
    right = std::min(kWholeSample * (16 * (site.columns - 1 - site.column) + after), kWholeSample * kRangeX - 1);
    bottom = std::min(kWholeSample * (16 * (site.rows - 1 - site.row) + after), kWholeSample * kRangeY - 1);
    // 10.3.5.4.3: a field's vector is wrapped into the range in the picture's unit, vertically into half of it with
    // two reference fields, and moved by a quarter sample into the other parity of a bottom field: a vector beyond
    // it would come out elsewhere.
    if (picture.IsField()) {
        const int unit = picture.IsHalfSample() ? 2 : 1;
        const int limitY = picture.range.LimitY() * unit / (picture.twoReferences ? 2 : 1) - 1;
        top = std::max(top, -limitY);
        bottom = std::min(bottom, limitY);
    }
}

SearchWindow SearchWindow::OfBlock(const MacroblockSite& site, const PictureHeader& picture) {
    SearchWindow window(site, picture);
    // The limits are measured from the macroblock's origin for every block size, so an 8x8 block may reach 8 samples
    // further right and down than the macroblock. A field's copy of its reference has half the frame's border
    // vertically, which leaves no room for that.
    if (picture.IsField()) return window;
    constexpr int kFurther = kWholeSample * 8;
    window.right = std::min(window.right + kFurther, kWholeSample * kRangeX - 1);
    window.bottom = std::min(window.bottom + kFurther, kWholeSample * kRangeY - 1);
    return window;
}

// Arrays of vectors that are filled before they are read: left uninitialised, since a search makes several.
template <size_t kCount>
struct VectorList {
    VectorList() {}  // Not `= default`, which would zero `items`.
    MotionVector* data() { return items; }
    const MotionVector* data() const { return items; }
    MotionVector& operator[](size_t i) { return items[i]; }
    const MotionVector& operator[](size_t i) const { return items[i]; }

    union {
        MotionVector items[kCount];
    };
};

// The positions tried at one level of the pyramid.
struct MotionSearch::Candidates {
    static constexpr int kSlack = 16;

    Candidates() {}  // As `VectorList`.

    // With `across`, the positions are a grid of that many columns from `origin`, in rows, and `vectors` is unused.
    MotionVector VectorAt(int i) const {
        if (across == 0) return vectors[i];
        // i / across, by the rounded-up reciprocal, which is exact for every i below 2^32 / across.
        const auto row = static_cast<int>(static_cast<uint64_t>(i) * rowReciprocal >> 32);
        return {origin.x + kCoarseStep * (i - row * across), origin.y + kCoarseStep * row};
    }

    int count = 0;
    int across = 0;
    uint64_t rowReciprocal = 0;
    MotionVector origin;
    std::array<uint16_t, kCoarsePositions + kSlack> sads;
    VectorList<kCoarsePositions> vectors;
};

// The few best of them, which the next level looks around.
struct MotionSearch::Survivors {
    explicit Survivors(const Candidates& candidates) {
        // No SAD of an 8x8 block reaches the sign bit, so that the figures below are words either way.
        const std::span sads(reinterpret_cast<const int16_t*>(candidates.sads.data()), candidates.count);
        const primitives::vc1::EncodingKernels& kernels = primitives::vc1::Encoding();
        const uint16_t* values = candidates.sads.data();
        // None at all count as INT16_MAX.
        const auto least = static_cast<int16_t>(std::min<int>(kernels.least(values, candidates.count), INT16_MAX));
        auto threshold = static_cast<int16_t>(std::min(4 * least, INT16_MAX));
        const int limit = SurvivorLimit(candidates.count);
        bool single = false;
        while (!single &&
               kernels.countAtMost(values, candidates.count, static_cast<uint16_t>(threshold), limit) > limit) {
            threshold = static_cast<int16_t>((threshold + least) / 2);
            single = threshold == least;
        }
        if (single) {
            int chosen = -1;
            for (int i = 0; i < candidates.count; ++i) {
                if (sads[i] == least &&
                    (chosen < 0 || Length(candidates.VectorAt(i)) < Length(candidates.VectorAt(chosen))))
                    chosen = i;
            }
            vectors[0] = candidates.VectorAt(chosen);
            count = 1;
            return;
        }
        // Few pass: at most `limit`.
        std::array<uint16_t, kMaxSurvivors> passing;
        count = kernels.findAtMost(values, candidates.count, static_cast<uint16_t>(threshold), passing.data());
        for (int i = 0; i < count; ++i) vectors[i] = candidates.VectorAt(passing[i]);
    }

    std::span<const MotionVector> All() const { return {vectors.data(), static_cast<size_t>(count)}; }

    int count = 0;
    VectorList<kCoarsePositions> vectors;
};

MotionSearch::MotionSearch(const Task& task)
    : task_(task),
      x_(16 * task.site.column + (task.block >= 0 ? 8 * (task.block & 1) : 0)),
      y_(16 * task.site.row + (task.block >= 0 ? 8 * (task.block >> 1) : 0)),
      size_(task.block >= 0 ? 8 : 16),
      shape_(primitives::BlockShape(size_, size_)),
      halfShape_(primitives::BlockShape(size_ / 2, size_ / 2)),
      coarse_(task.window) {
    std::memset(evaluated_.data(), 0, sizeof(evaluated_));
    for (int phase = 0; phase < 4; ++phase)
        corners_[phase] = task.reference.Displaced(x_, y_, {2 * (phase & 1), phase & 2});
    coarse_.left = (coarse_.left + kCoarseStep - 1) & -kCoarseStep;
    coarse_.top = (coarse_.top + kCoarseStep - 1) & -kCoarseStep;
    coarse_.right = (coarse_.right + 1) & -kCoarseStep;
    coarse_.bottom = (coarse_.bottom + 1) & -kCoarseStep;
}

// Marks a whole-sample vector as costed, and says whether it was not before.
bool MotionSearch::FirstCosting(MotionVector vector) {
    const auto index = static_cast<unsigned>(((vector.y >> 2) + kRangeY) * 2 * kRangeX + (vector.x >> 2) + kRangeX);
    uint64_t& word = evaluated_[index / 64 % evaluated_.size()];
    const uint64_t bit = uint64_t{1} << index % 64;
    const bool first = (word & bit) == 0;
    word |= bit;
    return first;
}

// Takes at most `kMaxBatch` vectors. Of equal costs the first stays. With `kWhole`, every vector is a whole-sample
// one.
template <bool kWhole>
void MotionSearch::Evaluate(std::span<const MotionVector> vectors) {
    VectorList<kMaxBatch> fresh;
    std::array<const uint8_t*, kMaxBatch> blocks;
    const SearchWindow window = task_.window;
    const ptrdiff_t stride = task_.reference.Level(0).Stride();
    int count = 0;
    // Without branches, which the map's answers would mostly mispredict: each vector is written, and counts if the
    // window holds it and, for a whole-sample one, it has not been costed before, which cannot win now since the
    // first of equal costs stays.
    for (const MotionVector vector : vectors) {
        const bool held = window.Holds(vector);
        const bool whole = kWhole || ((vector.x | vector.y) & 3) == 0;
        const auto index = static_cast<unsigned>(((vector.y >> 2) + kRangeY) * 2 * kRangeX + (vector.x >> 2) + kRangeX);
        uint64_t& word = evaluated_[index / 64 % evaluated_.size()];
        const uint64_t bit = held && whole ? uint64_t{1} << index % 64 : 0;
        const bool first = (word & bit) == 0;
        word |= bit;
        // `AnchorFrame::Displaced`, from the corners that the four phases give at no displacement; the block of a
        // vector outside the window is not wanted, and stands at no displacement.
        const MotionVector at = held ? vector : MotionVector{};
        fresh[count] = vector;
        const uint8_t* corner = kWhole ? corners_[0] : corners_[(at.x >> 1 & 1) | (at.y & 2)];
        blocks[count] = corner + (at.y >> 2) * stride + (at.x >> 2);
        count += held && first ? 1 : 0;
    }
    Cost({fresh.data(), static_cast<size_t>(count)}, blocks.data());
}

// Vectors that the window holds and that have not been costed before, at most `kMaxBatch`, and their blocks.
void MotionSearch::Cost(std::span<const MotionVector> vectors, const uint8_t* const* blocks) {
    if (vectors.empty()) return;
    const auto count = static_cast<int>(vectors.size());
    std::array<int, kMaxBatch> sads;
    const BorderedPlane& source = task_.source.Level(0);
    costs_.sadOfMany[shape_](source.At(x_, y_), source.Stride(), blocks, source.Stride(), count, sads.data());

    const VectorPredictor& predictor = task_.predictor;
    const SearchCosts& costs = task_.costs;
    const bool expectCoefficients = task_.expectCoefficients;
    // The least cost and, of those that have it, the first: by a key of the cost and then 1 + the index, which keeps
    // the best so far, at index 0, on a tie. Costs are not negative.
    uint64_t least = static_cast<uint64_t>(best_.cost) << 32;
    const auto choose = [&](auto costOf) {
        for (int i = 0; i < count; ++i)
            least = std::min(least, static_cast<uint64_t>(costOf(i)) << 32 | static_cast<uint32_t>(i + 1));
    };
    if (costs.Penalised()) {
        choose([&](int i) {
            const MotionVector differential = vectors[i] - predictor.vector;
            return sads[i] + SearchCosts::Penalty(std::abs(differential.x) + std::abs(differential.y));
        });
    } else if (predictor.hybrid) {
        choose([&](int i) {
            return costs.ModelledResidual(sads[i]) +
                   costs.ModelledVector(vectors[i] - ChooseHybridPredictor(predictor, vectors[i]).vector,
                                        expectCoefficients);
        });
    } else {
        choose([&](int i) {
            return costs.ModelledResidual(sads[i]) +
                   costs.ModelledVector(vectors[i] - predictor.vector, expectCoefficients);
        });
    }
    if (const auto first = static_cast<uint32_t>(least); first != 0)
        best_ = {vectors[first - 1], static_cast<int>(least >> 32), sads[first - 1]};
}

void MotionSearch::PatternStep(std::span<const Offset> pattern, int step) {
    // From a whole-sample vector in whole-sample steps, as the searches begin, none has a phase.
    if (step % kWholeSample == 0 && ((best_.vector.x | best_.vector.y) & 3) == 0) {
        WholePatternStep(pattern, step / kWholeSample);
        return;
    }
    VectorList<64> vectors;
    for (size_t i = 0; i < pattern.size(); ++i) {
        vectors[i] = {best_.vector.x + step * pattern[i].x, best_.vector.y + step * pattern[i].y};
    }
    Evaluate<false>({vectors.data(), pattern.size()});
}

// `Evaluate` of a pattern `scale` whole samples apart around a whole-sample best vector, in whole samples: the
// window's limits rounded inwards to them, and each position's place in the map and in the reference found directly.
void MotionSearch::WholePatternStep(std::span<const Offset> pattern, int scale) {
    const SearchWindow& window = task_.window;
    const int left = (window.left + kWholeSample - 1) >> 2;
    const int top = (window.top + kWholeSample - 1) >> 2;
    const int right = window.right >> 2;
    const int bottom = window.bottom >> 2;
    const int centreX = best_.vector.x >> 2;
    const int centreY = best_.vector.y >> 2;
    const ptrdiff_t stride = task_.reference.Level(0).Stride();
    VectorList<64> fresh;
    std::array<const uint8_t*, 64> blocks;
    int count = 0;
    for (const Offset offset : pattern) {
        const int x = centreX + scale * offset.x;
        const int y = centreY + scale * offset.y;
        if (x < left || x > right || y < top || y > bottom) continue;
        // As in `Evaluate`, the map's answer is counted rather than branched on.
        const auto index = static_cast<unsigned>((y + kRangeY) * 2 * kRangeX + x + kRangeX);
        uint64_t& word = evaluated_[index / 64 % evaluated_.size()];
        const uint64_t bit = uint64_t{1} << index % 64;
        const bool first = (word & bit) == 0;
        word |= bit;
        fresh[count] = {kWholeSample * x, kWholeSample * y};
        blocks[count] = corners_[0] + y * stride + x;
        count += first ? 1 : 0;
    }
    Cost({fresh.data(), static_cast<size_t>(count)}, blocks.data());
}

// Patterns of radius 3, 2 and 1, from the `first` of them on.
void MotionSearch::ShrinkingPatterns(int step, size_t first) {
    static constexpr Offset kWide[] = {{-3, 0}, {-2, 2}, {0, 3}, {2, 2}, {3, 0}, {2, -2}, {0, -3}, {-2, -2}};
    static constexpr Offset kNarrow[] = {{-2, 0}, {-1, 1}, {0, 2}, {1, 1}, {2, 0}, {1, -1}, {0, -2}, {-1, -1}};
    static constexpr Offset kDiamond[] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}};
    static constexpr std::span<const Offset> kPatterns[] = {kWide, kNarrow, kDiamond};
    for (const auto pattern : std::span(kPatterns).subspan(first)) PatternStep(pattern, step);
}

void MotionSearch::SearchAround(MotionVector centre, int reachX, int reachY, int step) {
    // Rows are costed together as far as a batch holds them, which keeps their order.
    VectorList<kMaxBatch> batch;
    size_t count = 0;
    const size_t rowLength = 2 * reachX / step + 1;
    for (int y = -reachY; y <= reachY; y += step) {
        if (count + rowLength > kMaxBatch) {
            Evaluate<false>({batch.data(), count});
            count = 0;
        }
        for (int x = -reachX; x <= reachX; x += step) batch[count++] = {centre.x + x, centre.y + y};
    }
    Evaluate<false>({batch.data(), count});
}

namespace {

// A luma block of a macroblock that may be missing.
struct BlockAt {
    const Macroblock* macroblock = nullptr;
    int block = 0;
};

// 8.3.5.3: the blocks that the candidates A, B and C of a luma block are taken from, the macroblock's earlier blocks
// among them, with the macroblock above standing in for a missing one above left or above right.
std::array<BlockAt, 3> CandidateBlocksOf(const MacroblockSite& site, int block) {
    const Macroblock* own = site.current;
    switch (block) {
        case 0: return {{{site.top, 2}, {site.topLeft ? site.topLeft : site.top, 3}, {site.left, 1}}};
        case 1: return {{{site.top, 3}, site.topRight ? BlockAt{site.topRight, 2} : BlockAt{site.top, 2}, {own, 0}}};
        case 2: return {{{own, 0}, {own, 1}, {site.left, 3}}};
        default: return {{{own, 1}, {own, 0}, {own, 2}}};
    }
}

}  // namespace

// No motion, and that of the predictor's three candidates.
std::array<MotionVector, 4> MotionSearch::Seeds() const {
    if (task_.block >= 0) return BlockSeeds();
    const MacroblockSite& site = task_.site;
    const auto vectorOf = [&](const Macroblock* other) {
        return other ? other->vectors[task_.direction][0] : MotionVector{};
    };
    return {MotionVector{}, vectorOf(site.top), vectorOf(site.topRight ? site.topRight : site.topLeft),
            vectorOf(site.left)};
}

std::array<MotionVector, 4> MotionSearch::BlockSeeds() const {
    std::array<MotionVector, 4> seeds{};
    const auto candidates = CandidateBlocksOf(task_.site, task_.block);
    for (int i = 0; i < 3; ++i) {
        const auto [macroblock, block] = candidates[i];
        if (macroblock != nullptr) seeds[1 + i] = macroblock->vectors[task_.direction][block];
    }
    return seeds;
}

int NeighbourCostThreshold(const MacroblockSite& site, std::span<const int> costs) {
    const int64_t index = int64_t{site.row} * site.columns + site.column;
    int least = -1;
    const auto consider = [&](const Macroblock* neighbour, int64_t at) {
        if (neighbour == nullptr || at < 0 || at >= std::ssize(costs) || costs[at] < 0) return;
        least = least < 0 ? costs[at] : std::min(least, costs[at]);
    };
    consider(site.top, index - site.columns);
    consider(site.topRight, index - site.columns + 1);
    consider(site.left, index - 1);
    return least < 0 ? -1 : static_cast<int>(128 + int64_t{6} * least / 5);
}

int NeighbourBlockCostThreshold(const MacroblockSite& site, int block, std::span<const int> costs,
                                std::span<const int, kLumaBlocks> own) {
    const int64_t index = int64_t{site.row} * site.columns + site.column;
    const auto costOf = [&](const Macroblock* neighbour, int64_t at, int inBlock) {
        if (neighbour == nullptr) return -1;
        const int64_t entry = kLumaBlocks * at + inBlock;
        return at >= 0 && entry < std::ssize(costs) ? costs[entry] : -1;
    };
    // The diagonal neighbour, or the block of the macroblock above at the same place where it is missing or intra.
    const auto diagonal = [&](const Macroblock* neighbour, int64_t at, int inBlock) {
        const int cost = costOf(neighbour, at, inBlock);
        return cost >= 0 ? cost : costOf(site.top, index - site.columns, inBlock);
    };
    std::array<int, 3> candidates;
    switch (block) {
        case 0:
            candidates = {costOf(site.top, index - site.columns, 2),
                          diagonal(site.topLeft, index - site.columns - 1, 3), costOf(site.left, index - 1, 1)};
            break;
        case 1:
            candidates = {costOf(site.top, index - site.columns, 3),
                          diagonal(site.topRight, index - site.columns + 1, 2), own[0]};
            break;
        case 2: candidates = {own[0], own[1], costOf(site.left, index - 1, 3)}; break;
        default: candidates = {own[1], own[0], own[2]}; break;
    }
    int least = -1;
    for (const int cost : candidates) {
        if (cost >= 0) least = least < 0 ? cost : std::min(least, cost);
    }
    return least < 0 ? -1 : static_cast<int>(32 + int64_t{6} * least / 5);
}

// Up to two rounds of the radius-2 pattern at whole samples; once a round leaves the best vector where it was, the
// diamond, and the search has settled.
bool MotionSearch::RefineWholeSamples() {
    static constexpr Offset kNarrow[] = {{-2, 0}, {-1, 1}, {0, 2}, {1, 1}, {2, 0}, {1, -1}, {0, -2}, {-1, -1}};
    static constexpr Offset kDiamond[] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}};
    for (int round = 0; round < 2; ++round) {
        const MotionVector before = best_.vector;
        PatternStep(kNarrow, kWholeSample);
        if (best_.vector.x == before.x && best_.vector.y == before.y) {
            PatternStep(kDiamond, kWholeSample);
            return true;
        }
    }
    return false;
}

void MotionSearch::SearchFast() {
    static constexpr auto kHexagons = [] {
        constexpr Offset kRing[] = {{0, 4},  {2, 3},   {4, 2},   {4, 1},   {4, 0},  {4, -1}, {4, -2}, {2, -3},
                                    {0, -4}, {-2, -3}, {-4, -2}, {-4, -1}, {-4, 0}, {-4, 1}, {-4, 2}, {-2, 3}};
        std::array<Offset, 64> rings{};
        for (int i = 0; i < 64; ++i) {
            const int scale = i / 16 + 1;
            rings[i] = {static_cast<int8_t>(scale * kRing[i % 16].x), static_cast<int8_t>(scale * kRing[i % 16].y)};
        }
        return rings;
    }();
    Evaluate<false>(Seeds());
    const Result initial = best_;
    best_ = {RoundDown(initial.vector)};
    // Where the neighbours' threshold allows it and the whole-sample refinement settles, its half-sample refinement
    // ends the search, unless it does no better than the seeds. The threshold is compared with the no-cost marker, so
    // only neighbours whose decided cost is itself of that order let the search stop here.
    if (task_.exitThreshold > kNoCost && RefineWholeSamples()) {
        ShrinkingPatterns(kHalfSample, 1);
        if (best_.cost < initial.cost) return;
        best_ = initial;
    }
    PatternStep(kHexagons, kWholeSample);
    ShrinkingPatterns(kWholeSample, 0);
    ShrinkingPatterns(kHalfSample, 1);
    if (initial.cost <= best_.cost) best_ = initial;
}

// Every position of the window, with 4x4 blocks of a macroblock, 2x2 ones of an 8x8 block.
void MotionSearch::SearchQuarterResolution(Candidates& out) const {
    const BorderedPlane& source = task_.source.Level(2);
    const BorderedPlane& reference = task_.reference.Level(2);
    const primitives::vc1::EncodingKernels& kernels = primitives::vc1::Encoding();
    const int across = (coarse_.right - coarse_.left) / kCoarseStep;
    out.across = across;
    out.rowReciprocal = across > 0 ? ((uint64_t{1} << 32) + across - 1) / across : 0;
    out.origin = {coarse_.left, coarse_.top};
    const uint8_t* block = source.At(x_ / 4, y_ / 4);
    const ptrdiff_t stride = reference.Stride();
    // The window's edges are whole steps, each a sample here.
    const uint8_t* row = reference.At(x_ / 4 + coarse_.left / kCoarseStep, y_ / 4 + coarse_.top / kCoarseStep);
    int count = out.count;
    // An 8x8 block is 2x2 here.
    const auto sadsAlongRow = size_ == 8 ? kernels.sadsAlongRow2x2 : kernels.sadsAlongRow4x4;
    for (int y = coarse_.top; y < coarse_.bottom; y += kCoarseStep, row += stride) {
        sadsAlongRow(&out.sads[count], block, source.Stride(), row, stride, across);
        count += across;
    }
    out.count = count;
}

// Three by three positions around each centre, as far as the coarse window has room, row by row: 8x8 blocks of a
// macroblock, 4x4 ones of an 8x8 block.
void MotionSearch::SearchHalfResolution(const Survivors& centres, Candidates& out) const {
    constexpr int kStep = kCoarseStep / 2;
    const BorderedPlane& source = task_.source.Level(1);
    const ptrdiff_t stride = source.Stride();
    const uint8_t* block = source.At(x_ / 2, y_ / 2);
    const uint8_t* origin = task_.reference.Level(1).At(x_ / 2, y_ / 2);
    const primitives::vc1::EncodingKernels& kernels = primitives::vc1::Encoding();
    const auto sadsAround = size_ == 16 ? kernels.sadsOf8x8Around : kernels.sadsOf4x4Around;
    // The positions of centres near the window's edges, costed together at the end.
    std::array<const uint8_t*, kMaxBatch> blocks;
    std::array<uint16_t, kMaxBatch> places;
    int partial = 0;
    MotionVector* vectors = out.vectors.data();
    int count = 0;
    for (const MotionVector centre : centres.All()) {
        const int left = std::max(coarse_.left, centre.x - kStep);
        const int top = std::max(coarse_.top, centre.y - kStep);
        const int right = std::min(coarse_.right, left + 3 * kStep);
        const int bottom = std::min(coarse_.bottom, top + 3 * kStep);
        if (right <= left) continue;
        const int columns = (right - left + kStep - 1) / kStep;
        // The centres and the window's edges are whole steps, so that a step is a sample here.
        const uint8_t* corner = origin + (top >> 3) * stride + (left >> 3);
        if (columns == 3 && bottom - top == 3 * kStep) {
            // The square's vectors as 18 coordinates from its corner, added as one array and stored at once.
            static constexpr auto kSquare = [] {
                std::array<int16_t, 18> offsets{};
                for (int i = 0; i < 9; ++i) {
                    offsets[2 * i] = static_cast<int16_t>(i % 3 * kStep);
                    offsets[2 * i + 1] = static_cast<int16_t>(i / 3 * kStep);
                }
                return offsets;
            }();
            static_assert(sizeof(MotionVector) == 2 * sizeof(int16_t));
            std::array<int16_t, 18> square;
            for (int i = 0; i < 18; ++i) square[i] = static_cast<int16_t>((i % 2 == 0 ? left : top) + kSquare[i]);
            std::memcpy(static_cast<void*>(&vectors[count]), square.data(), sizeof(square));
            sadsAround(&out.sads[count], block, stride, corner, stride);
            count += 9;
            continue;
        }
        for (int y = top; y < bottom; y += kStep, corner += stride) {
            for (int i = 0; i < columns; ++i) {
                vectors[count] = {left + i * kStep, y};
                blocks[partial] = corner + i;
                places[partial++] = static_cast<uint16_t>(count++);
            }
        }
    }
    out.count = count;
    if (partial == 0) return;
    std::array<int, kMaxBatch> sads;
    costs_.sadOfMany[halfShape_](block, stride, blocks.data(), stride, partial, sads.data());
    for (int i = 0; i < partial; ++i) out.sads[places[i]] = static_cast<uint16_t>(sads[i]);
}

// The positions lie inside the coarse window and so inside the window. Those costed before are left out as they are
// met, as `Evaluate` would leave them: a row of three at a time, by their bits in the map.
void MotionSearch::SearchFullResolution(const Survivors& centres) {
    VectorList<kMaxBatch> fresh;
    std::array<const uint8_t*, kMaxBatch> blocks;
    const ptrdiff_t stride = task_.reference.Level(0).Stride();
    int count = 0;
    for (const MotionVector centre : centres.All()) {
        const int left = std::max(coarse_.left, centre.x - kWholeSample);
        const int top = std::max(coarse_.top, centre.y - kWholeSample);
        const int right = std::min(coarse_.right, left + 3 * kWholeSample);
        const int bottom = std::min(coarse_.bottom, top + 3 * kWholeSample);
        if (right <= left) continue;
        const int columns = (right - left + kWholeSample - 1) / kWholeSample;
        const int first = (left >> 2) + kRangeX;
        // The row's bits are read and written through the 64 of them from the byte that holds the first, or from
        // the row's middle byte, beyond which the last position's bit never lies: on a little-endian machine bit b
        // of that word is bit b + 8 * byte of the row.
        const int byte = std::min(first >> 3, 8);
        const int shift = first - 8 * byte;
        const uint64_t wanted = ((uint64_t{1} << columns) - 1) << shift;
        const uint8_t* row = corners_[0] + (top >> 2) * stride - kRangeX;
        auto* bits = reinterpret_cast<unsigned char*>(evaluated_.data()) + byte;
        for (int y = top; y < bottom; y += kWholeSample, row += stride) {
            unsigned char* word = bits + 16 * (((y >> 2) + kRangeY) % (std::ssize(evaluated_) / 2));
            uint64_t costed;
            std::memcpy(&costed, word, sizeof(costed));
            const uint64_t unseen = wanted & ~costed;
            costed |= wanted;
            std::memcpy(word, &costed, sizeof(costed));
            // Three are written, of which those not costed before count: each centre has room for nine.
            const auto fresh3 = static_cast<unsigned>(unseen >> shift) & 7;
            for (int i = 0; i < 3; ++i) {
                fresh[count] = {left + kWholeSample * i, y};
                blocks[count] = row + first + i;
                count += static_cast<int>(fresh3 >> i & 1);
            }
        }
    }
    Cost({fresh.data(), static_cast<size_t>(count)}, blocks.data());
}

void MotionSearch::SearchMedium() {
    std::array<MotionVector, 4> seeds = Seeds();
    std::ranges::transform(seeds, seeds.begin(), RoundDown);
    Evaluate<true>(seeds);
    ShrinkingPatterns(kWholeSample, 0);

    Candidates candidates;
    SearchQuarterResolution(candidates);
    const Survivors coarsest(candidates);
    candidates.count = 0;
    candidates.across = 0;
    SearchHalfResolution(coarsest, candidates);
    SearchFullResolution(Survivors(candidates));
}

// The last step: the 5x5 positions half a sample apart around the best vector, in rows, as `SearchAround` would give
// them to `Evaluate`. The window is tested once per row and column, and only the whole-sample positions are looked
// up in the map, since no other kind has been costed before.
void MotionSearch::RefineToHalfSamples() {
    constexpr int kSide = 5;
    const MotionVector centre = best_.vector;
    const SearchWindow& window = task_.window;
    const ptrdiff_t stride = task_.reference.Level(0).Stride();
    std::array<bool, kSide> columnHeld;
    for (int i = 0; i < kSide; ++i) {
        const int x = centre.x + kHalfSample * (i - kSide / 2);
        columnHeld[i] = x >= window.left && x <= window.right;
    }
    VectorList<kSide * kSide> fresh;
    std::array<const uint8_t*, kSide * kSide> blocks;
    int count = 0;
    for (int j = 0; j < kSide; ++j) {
        const int y = centre.y + kHalfSample * (j - kSide / 2);
        if (y < window.top || y > window.bottom) continue;
        const uint8_t* const rows[2] = {corners_[y & 2] + (y >> 2) * stride, corners_[1 | (y & 2)] + (y >> 2) * stride};
        for (int i = 0; i < kSide; ++i) {
            const int x = centre.x + kHalfSample * (i - kSide / 2);
            if (!columnHeld[i]) continue;
            const MotionVector vector{x, y};
            if (((x | y) & 3) == 0 && !FirstCosting(vector)) continue;
            fresh[count] = vector;
            blocks[count++] = rows[x >> 1 & 1] + (x >> 2);
        }
    }
    Cost({fresh.data(), static_cast<size_t>(count)}, blocks.data());
}

MotionSearch::Result MotionSearch::Run(SearchMethod method) {
    if (method == SearchMethod::Fast) {
        SearchFast();
        return best_;
    }
    if (method == SearchMethod::Medium) {
        SearchMedium();
    } else {
        SearchAround({}, kWholeSample * kRangeX, kWholeSample * kRangeY, kWholeSample);
    }
    RefineToHalfSamples();
    return best_;
}

}  // namespace qre::vc1
