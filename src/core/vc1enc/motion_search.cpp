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

template <size_t kCount>
int16_t Least(std::span<const int16_t, kCount> values) {
    int16_t least = INT16_MAX;
    for (const int16_t value : values) least = std::min(least, value);
    return least;
}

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
        return {origin.x + kCoarseStep * (i % across), origin.y + kCoarseStep * (i / across)};
    }

    int count = 0;
    int across = 0;
    MotionVector origin;
    std::array<uint16_t, kCoarsePositions + kSlack> sads;
    VectorList<kCoarsePositions> vectors;
};

// The few best of them, which the next level looks around.
struct MotionSearch::Survivors {
    explicit Survivors(const Candidates& candidates) {
        // No SAD of an 8x8 block reaches the sign bit, and signed words vectorise best.
        const std::span sads(reinterpret_cast<const int16_t*>(candidates.sads.data()), candidates.count);
        const int16_t least = Least(sads);
        auto threshold = static_cast<int16_t>(std::min(4 * least, INT16_MAX));
        const int limit = SurvivorLimit(candidates.count);
        // Counted in chunks, so that a threshold that lets many pass is soon known to.
        const auto tooMany = [&] {
            constexpr size_t kChunk = 64;
            int passing = 0;
            size_t first = 0;
            for (; first + kChunk <= sads.size(); first += kChunk) {
                int16_t inChunk = 0;
                for (const int16_t sad : sads.subspan(first, kChunk))
                    inChunk = static_cast<int16_t>(inChunk + (sad <= threshold ? 1 : 0));
                passing += inChunk;
                if (passing > limit) return true;
            }
            for (const int16_t sad : sads.subspan(first)) passing += sad <= threshold ? 1 : 0;
            return passing > limit;
        };
        bool single = false;
        while (!single && tooMany()) {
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
        // Few pass, so the flags are read eight at a time.
        std::array<uint8_t, kCoarsePositions + Candidates::kSlack> passes;
        for (size_t i = 0; i < sads.size(); ++i) passes[i] = sads[i] <= threshold ? 1 : 0;
        std::fill_n(passes.begin() + static_cast<ptrdiff_t>(sads.size()), 8, uint8_t{0});
        int found = 0;
        for (int first = 0; first < candidates.count; first += 8) {
            uint64_t eight = 0;
            std::memcpy(&eight, &passes[first], sizeof(eight));
            for (; eight != 0; eight &= eight - 1)
                vectors[found++] = candidates.VectorAt(first + std::countr_zero(eight) / 8);
        }
        count = found;
    }

    std::span<const MotionVector> All() const { return {vectors.data(), static_cast<size_t>(count)}; }

    int count = 0;
    VectorList<kCoarsePositions> vectors;
};

MotionSearch::MotionSearch(const Task& task)
    : task_(task), x_(16 * task.site.column), y_(16 * task.site.row), coarse_(task.window) {
    std::memset(evaluated_.data(), 0, sizeof(evaluated_));
    coarse_.left = (coarse_.left + kCoarseStep - 1) & -kCoarseStep;
    coarse_.top = (coarse_.top + kCoarseStep - 1) & -kCoarseStep;
    coarse_.right = (coarse_.right + 1) & -kCoarseStep;
    coarse_.bottom = (coarse_.bottom + 1) & -kCoarseStep;
}

// Takes at most `kMaxBatch` vectors. Of equal costs the first stays.
void MotionSearch::Evaluate(std::span<const MotionVector> vectors) {
    std::array<const uint8_t*, kMaxBatch> blocks;
    VectorList<kMaxBatch> held;
    std::array<int, kMaxBatch> sads;
    const SearchWindow window = task_.window;
    const AnchorFrame& reference = task_.reference;
    const int x = x_;
    const int y = y_;
    int count = 0;
    for (const MotionVector vector : vectors) {
        if (!window.Holds(vector)) continue;
        // A whole-sample vector costed before cannot win now, since the first of equal costs stays.
        if ((vector.x & 3) == 0 && (vector.y & 3) == 0) {
            const auto index =
                static_cast<unsigned>(((vector.y >> 2) + kRangeY) * 2 * kRangeX + (vector.x >> 2) + kRangeX);
            uint64_t& word = evaluated_[index / 64 % evaluated_.size()];
            const uint64_t bit = uint64_t{1} << index % 64;
            if ((word & bit) != 0) continue;
            word |= bit;
        }
        held[count] = vector;
        blocks[count++] = reference.Displaced(x, y, vector);
    }
    if (count == 0) return;
    const BorderedPlane& source = task_.source.Level(0);
    costs_.sadOfMany[primitives::BlockShape(16, 16)](source.At(x, y), source.Stride(), blocks.data(), source.Stride(),
                                                     count, sads.data());

    const VectorPredictor& predictor = task_.predictor;
    const SearchCosts& costs = task_.costs;
    const bool expectCoefficients = task_.expectCoefficients;
    int leastCost = best_.cost;
    int best = -1;
    for (int i = 0; i < count; ++i) {
        const MotionVector vector = held[i];
        const bool hybrid = predictor.hybrid && !costs.Penalised();
        const MotionVector differential =
            vector - (hybrid ? ChooseHybridPredictor(predictor, vector).vector : predictor.vector);
        const int cost = costs.OfResidual(sads[i]) + costs.OfVector(differential, expectCoefficients);
        best = cost < leastCost ? i : best;
        leastCost = std::min(cost, leastCost);
    }
    if (best >= 0) best_ = {held[best], leastCost, sads[best]};
}

void MotionSearch::PatternStep(std::span<const Offset> pattern, int step) {
    VectorList<64> vectors;
    for (size_t i = 0; i < pattern.size(); ++i) {
        vectors[i] = {best_.vector.x + step * pattern[i].x, best_.vector.y + step * pattern[i].y};
    }
    Evaluate({vectors.data(), pattern.size()});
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
            Evaluate({batch.data(), count});
            count = 0;
        }
        for (int x = -reachX; x <= reachX; x += step) batch[count++] = {centre.x + x, centre.y + y};
    }
    Evaluate({batch.data(), count});
}

// No motion, and that of the predictor's three candidates.
std::array<MotionVector, 4> MotionSearch::Seeds() const {
    const MacroblockSite& site = task_.site;
    const auto vectorOf = [&](const Macroblock* other) {
        return other ? other->vectors[task_.direction][0] : MotionVector{};
    };
    return {MotionVector{}, vectorOf(site.top), vectorOf(site.topRight ? site.topRight : site.topLeft),
            vectorOf(site.left)};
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
    Evaluate(Seeds());
    const Result initial = best_;
    best_ = {RoundDown(initial.vector)};
    PatternStep(kHexagons, kWholeSample);
    ShrinkingPatterns(kWholeSample, 0);
    ShrinkingPatterns(kHalfSample, 1);
    if (initial.cost <= best_.cost) best_ = initial;
}

// Every position of the window, with 4x4 blocks.
void MotionSearch::SearchQuarterResolution(Candidates& out) const {
    const BorderedPlane& source = task_.source.Level(2);
    const BorderedPlane& reference = task_.reference.Level(2);
    const auto sadsAlongRow = primitives::vc1::Encoding().sadsAlongRow4x4;
    const int across = (coarse_.right - coarse_.left) / kCoarseStep;
    out.across = across;
    out.origin = {coarse_.left, coarse_.top};
    for (int y = coarse_.top; y < coarse_.bottom; y += kCoarseStep) {
        sadsAlongRow(&out.sads[out.count], source.At(x_ / 4, y_ / 4), source.Stride(),
                     reference.At(x_ / 4 + coarse_.left / kCoarseStep, y_ / 4 + y / kCoarseStep), reference.Stride(),
                     across);
        out.count += across;
    }
}

// Three by three of them, as far as the window has room. Returns their number.
int MotionSearch::PositionsAround(MotionVector centre, int step, MotionVector* out) const {
    const int left = std::max(coarse_.left, centre.x - step);
    const int top = std::max(coarse_.top, centre.y - step);
    const int right = std::min(coarse_.right, left + 3 * step);
    const int bottom = std::min(coarse_.bottom, top + 3 * step);
    int count = 0;
    for (int y = top; y < bottom; y += step) {
        for (int x = left; x < right; x += step) out[count++] = {x, y};
    }
    return count;
}

void MotionSearch::SearchHalfResolution(const Survivors& centres, Candidates& out) const {
    constexpr int kStep = kCoarseStep / 2;
    for (const MotionVector centre : centres.All())
        out.count += PositionsAround(centre, kStep, &out.vectors[out.count]);
    if (out.count == 0) return;

    const BorderedPlane& source = task_.source.Level(1);
    const uint8_t* origin = task_.reference.Level(1).At(x_ / 2, y_ / 2);
    const ptrdiff_t stride = source.Stride();
    std::array<const uint8_t*, kMaxBatch> blocks;
    std::array<int, kMaxBatch> sads;
    for (int i = 0; i < out.count; ++i) blocks[i] = origin + (out.vectors[i].y >> 3) * stride + (out.vectors[i].x >> 3);
    costs_.sadOfMany[primitives::BlockShape(8, 8)](source.At(x_ / 2, y_ / 2), stride, blocks.data(), stride, out.count,
                                                   sads.data());
    std::copy_n(sads.begin(), out.count, out.sads.begin());
}

void MotionSearch::SearchFullResolution(const Survivors& centres) {
    VectorList<kMaxBatch> vectors;
    size_t count = 0;
    for (const MotionVector centre : centres.All()) count += PositionsAround(centre, kWholeSample, &vectors[count]);
    Evaluate({vectors.data(), count});
}

void MotionSearch::SearchMedium() {
    std::array<MotionVector, 4> seeds = Seeds();
    std::ranges::transform(seeds, seeds.begin(), RoundDown);
    Evaluate(seeds);
    ShrinkingPatterns(kWholeSample, 0);

    Candidates candidates;
    SearchQuarterResolution(candidates);
    const Survivors coarsest(candidates);
    candidates.count = 0;
    candidates.across = 0;
    SearchHalfResolution(coarsest, candidates);
    SearchFullResolution(Survivors(candidates));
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
    SearchAround(best_.vector, kWholeSample, kWholeSample, kHalfSample);
    return best_;
}

}  // namespace qre::vc1
