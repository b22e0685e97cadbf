#include "core/vc1enc/mode_decision.h"

#include <cmath>

#include "core/vc1enc/four_vectors.h"
#include "primitives/vc1/interpolation.h"

namespace qre::vc1 {
namespace {

// DIRECTBBIT, SKIPMBBIT and BMVTYPE.
int BModeBits(const MacroblockDecision& candidate) {
    if (candidate.direct) return 2;
    return candidate.prediction == Prediction::Backward ? 3 : 4;
}

// Those of the directions that `candidate` uses, and zero for the others: what tells its prediction in a frame.
std::array<MotionVector, 2> UsedVectors(const MacroblockDecision& candidate) {
    std::array<MotionVector, 2> used{};
    for (const Direction direction : {kForward, kBackward}) {
        if (candidate.Uses(direction)) used[direction] = candidate.vectors[direction];
    }
    return used;
}

}  // namespace

MacroblockDecision Redirected(MacroblockDecision start, Prediction prediction, std::array<MotionVector, 2> vectors) {
    start.direct = false;
    start.prediction = prediction;
    for (const Direction direction : {kForward, kBackward}) {
        if (start.Uses(direction)) start.vectors[direction] = vectors[direction];
    }
    return start;
}

void MacroblockDecision::ApplyTo(Macroblock& macroblock, std::array<bool, 2> opposite) const {
    macroblock.prediction = prediction;
    macroblock.motion = fourVectors ? MotionType::FourVectors : MotionType::OneVector;
    macroblock.intraBlocks = fourVectors ? intraBlocks : 0;
    for (const Direction direction : {kForward, kBackward})
        macroblock.SetVector(direction, vectors[direction], opposite[direction]);
    if (fourVectors) macroblock.vectors[FourVectorDirection()] = blockVectors;
}

std::array<bool, 2> ModeDecision::OppositeOf(const MacroblockDecision& candidate) const {
    const PictureHeader& picture = tools_.picture;
    if (!picture.IsField()) return {};
    if (picture.twoReferences) return candidate.opposite;
    return {picture.oppositeReference, picture.oppositeReference};
}

MacroblockSamples& ModeDecision::PredictionOf(const MacroblockDecision& candidate) {
    const std::array<bool, 2> opposite = OppositeOf(candidate);
    // The cache knows one vector for each direction, and not which of two reference fields.
    if (candidate.fourVectors || tools_.picture.twoReferences) {
        candidate.ApplyTo(trial_, opposite);
        tools_.compensator.Predict(site_, samples_.View());
        return samples_;
    }
    const std::array<MotionVector, 2> used = UsedVectors(candidate);
    const int slots = std::min(cached_, kCachedPredictions);
    for (int slot = 0; slot < slots; ++slot) {
        CachedPrediction& cached = cache_[slot];
        if (cached.prediction == candidate.prediction && cached.vectors == used) return cached.samples;
    }
    // In a frame, a prediction from both directions is the mean, rounded up, of those from each, which may be at hand.
    // Its slot may be that of one of them, which the mean reads sample by sample before it writes.
    const MacroblockSamples* oneWay[2] = {};
    if (candidate.prediction == Prediction::Both && !tools_.picture.IsField()) {
        for (int slot = 0; slot < slots; ++slot) {
            const CachedPrediction& cached = cache_[slot];
            for (const Direction direction : {kForward, kBackward}) {
                std::array<MotionVector, 2> alone{};
                alone[direction] = used[direction];
                if (cached.prediction == kPredictions[direction] && cached.vectors == alone)
                    oneWay[direction] = &cached.samples;
            }
        }
    }
    CachedPrediction& made = cache_[cached_++ % kCachedPredictions];
    made.prediction = candidate.prediction;
    made.vectors = used;
    candidate.ApplyTo(trial_, opposite);
    if (oneWay[kForward] != nullptr && oneWay[kBackward] != nullptr) {
        made.samples.Average(*oneWay[kForward], *oneWay[kBackward]);
    } else {
        tools_.compensator.Predict(site_, made.samples.View());
    }
    return made.samples;
}

void ModeDecision::Predict(const MacroblockDecision& candidate) {
    const MacroblockSamples& predicted = PredictionOf(candidate);
    if (&predicted != &samples_) samples_ = predicted;
}

int ModeDecision::SkipDistortion(const MacroblockDecision& candidate) {
    const Planes predicted = PredictionOf(candidate).View();
    return static_cast<int>(costs_.ssd[primitives::BlockShape(16, 16)](source_.luma, source_.lumaStride, predicted.luma,
                                                                       predicted.lumaStride)) +
           BlockDistortion(kCbBlock, predicted) + BlockDistortion(kCrBlock, predicted);
}

int ModeDecision::BlockDistortion(int block) {
    return BlockDistortion(block, samples_.View());
}

int ModeDecision::BlockDistortion(int block, const Planes& samples) const {
    const Planes::Block source = source_.BlockOf(block);
    const Planes::Block coded = samples.BlockOf(block);
    return static_cast<int>(
        costs_.ssd[primitives::BlockShape(8, 8)](source.samples, source.stride, coded.samples, coded.stride));
}

int ModeDecision::RawCost(int distortion, int bits) const {
    return static_cast<int>(std::min<double>(distortion + bits * tools_.lambda, kNoCost));
}

// Sets the candidate's cost and figures. It gives up, with `kNoCost`, once the cost is sure to pass `limit`.
void ModeDecision::TryInter(MacroblockDecision& candidate, const VectorPredictors& predictors, int limit) {
    candidate.cost = kNoCost;
    candidate.distortion = 0;
    candidate.bits = tools_.picture.type == PictureType::B ? BModeBits(candidate) : 0;
    // A frame's trials are kept for the final coding, which takes that of the chosen candidate.
    const bool kept = !tools_.picture.IsField();
    TrialCoding& trial = trials_[tried_ % kTrialCodings];
    trial.complete = false;
    MacroblockSamples& coded = kept ? trial.reconstruction : samples_;
    if (const MacroblockSamples& predicted = PredictionOf(candidate); &predicted != &coded) coded = predicted;
    uint8_t codedBlocks = 0;
    for (int block = 0; block < kBlocks; ++block) {
        if (InterCost(candidate.distortion, candidate.bits, 0) > limit) return;
        CodedBlock& levels = kept ? trial.blocks[block] : block_;
        const Planes::Block samples = coded.View().BlockOf(block);
        tools_.blocks.QuantizeInter(block, source_.BlockOf(block), samples, tools_.writer, tools_.lambda, levels);
        if (levels.nonZero != 0) {
            codedBlocks |= BlockBit(block);
            candidate.bits += tools_.writer.InterBlockBits(block, levels);
        }
        tools_.blocks.ReconstructInter(levels, samples);
        candidate.distortion += BlockDistortion(block, coded.View());
    }
    if (kept) {
        trial.prediction = candidate.prediction;
        trial.vectors = UsedVectors(candidate);
        trial.complete = true;
        ++tried_;
    }
    candidate.bits += tools_.writer.PatternBits(codedBlocks, false);

    int vectorBits = 0;
    for (const Direction direction : {kForward, kBackward}) {
        if (candidate.direct || !candidate.Uses(direction)) continue;
        const MotionVector vector = candidate.vectors[direction];
        const MotionVector differential = vector - ChooseHybridPredictor(predictors[direction], vector).vector;
        vectorBits += tools_.writer.VectorBits(differential, codedBlocks != 0);
    }
    candidate.cost = InterCost(candidate.distortion, candidate.bits, vectorBits);
    if (!candidate.direct && candidate.cost <= limit) hadCoefficients_ = codedBlocks != 0;
}

const ModeDecision::TrialCoding* ModeDecision::TrialOf(const MacroblockDecision& decision) const {
    if (decision.intra || decision.fourVectors || !decision.residual || tools_.picture.IsField()) return nullptr;
    const std::array<MotionVector, 2> used = UsedVectors(decision);
    for (int slot = 0; slot < std::min(tried_, kTrialCodings); ++slot) {
        const TrialCoding& trial = trials_[slot];
        if (trial.complete && trial.prediction == decision.prediction && trial.vectors == used) return &trial;
    }
    return nullptr;
}

// Likewise. The trial predicts only the DC levels.
MacroblockDecision ModeDecision::TryIntra(int limit) {
    MacroblockDecision candidate{.intra = true};
    const auto cost = [&] {
        return tools_.models.intraDistortion.Predict(candidate.distortion) +
               static_cast<int>(tools_.models.intraBits.Predict(candidate.bits) * tools_.lambda);
    };
    trial_.MakeIntra();
    uint8_t codedBlocks = 0;
    for (int block = 0; block < kBlocks; ++block) {
        if (cost() > limit) return candidate;
        tools_.blocks.QuantizeIntra(block, source_.BlockOf(block), tools_.writer, tools_.lambda, block_);
        const int dc = block_.levels[0] - tools_.intraPredictor.Predict(site_, block).dc;
        tools_.intraPredictor.Store(site_, block, block_.levels);
        candidate.bits += tools_.writer.BlockBits(block, block_, dc);
        if (block_.nonZero != 0) codedBlocks |= BlockBit(block);
        tools_.blocks.ReconstructIntra(block_, samples_.View().BlockOf(block));
        candidate.distortion += BlockDistortion(block);
    }
    candidate.bits += tools_.writer.PatternBits(codedBlocks, true);
    candidate.cost = cost();
    return candidate;
}

// The vector of a luma block: the macroblock's search, within the window of an 8x8 block, from the block's neighbours,
// at its SAD plus the `SearchCosts::Penalty` of its distance from the block's predicted vector whatever the decision.
// In a field, into the block's reference field.
MotionSearch::Result ModeDecision::SearchBlock(Direction direction, int block, std::span<const int, kLumaBlocks> own) {
    const PictureHeader& picture = tools_.picture;
    const SearchWindow window = SearchWindow::OfBlock(site_, picture);
    // In a field, into the block's reference field, whose copy for the search lies half a line from the field of the
    // other parity.
    const bool opposite = trial_.IsOpposite(direction, block);
    const VectorPredictor predictor = picture.IsField()
                                          ? FieldVectorPredictor(site_, picture, direction, block).Predict(opposite)
                                          : PredictProgressiveVector(site_, block);
    const bool bField = picture.IsField() && picture.type == PictureType::B;
    const AnchorFrame& reference = bField ? *tools_.fields[direction][opposite ? 0 : 1]
                                          : *tools_.references[picture.twoReferences && !opposite ? 1 : kForward];
    const int threshold = tools_.searchMethod == SearchMethod::Fast
                              ? NeighbourBlockCostThreshold(site_, block, decidedBlockCosts_, own)
                              : -1;
    const MotionSearch::Task task{site_,     window,      tools_.source, reference, direction,
                                  predictor, blockCosts_, true,          threshold, block};
    MotionSearch::Result found = MotionSearch(task).Run(tools_.searchMethod);
    // As in `Search`.
    const int shift = picture.IsField() && opposite ? (picture.IsBottomField() ? 2 : -2) : 0;
    if (const MotionVector moved(found.vector.x, found.vector.y - shift); window.Holds(moved)) found.vector = moved;
    if (picture.IsHalfSample()) return found;

    // The search works in half samples: the eight quarter-sample positions around its vector are judged by the SAD of
    // the block's bicubic prediction, with the same penalty. The search's figures stay, as a macroblock's do.
    const auto bicubic = primitives::vc1::Interpolation().bicubic8[0];
    const auto sad = costs_.sad[primitives::BlockShape(8, 8)];
    const BorderedPlane& plane = reference.Level(0);
    const int x = 16 * site_.column + 8 * (block & 1);
    const int y = 16 * site_.row + 8 * (block >> 1);
    const Planes::Block source = source_.BlockOf(block);
    const auto cost = [&](MotionVector vector) {
        const MotionVector at(vector.x, vector.y + shift);
        alignas(16) std::array<uint8_t, 64> predicted;
        bicubic(predicted.data(), 8, plane.At(x + (at.x >> 2), y + (at.y >> 2)), plane.Stride(), 8,
                primitives::vc1::PhaseOf(at.x, at.y, 0));
        const MotionVector distance = vector - predictor.vector;
        return sad(source.samples, source.stride, predicted.data(), 8) +
               SearchCosts::Penalty(std::abs(distance.x) + std::abs(distance.y));
    };
    const MotionVector centre = found.vector;
    int best = cost(centre);
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const MotionVector vector(centre.x + dx, centre.y + dy);
            if ((dx == 0 && dy == 0) || !window.Holds(vector)) continue;
            if (const int vectorCost = cost(vector); vectorCost < best) {
                best = vectorCost;
                found.vector = vector;
            }
        }
    }
    return found;
}

// The luma blocks that may be better intra: those that the prediction misses by more than they vary.
uint8_t ModeDecision::IntraCandidates(const MacroblockDecision& candidate) {
    constexpr int kIntraBias = 128;
    Predict(candidate);
    uint8_t intra = 0;
    for (int block = 0; block < kLumaBlocks; ++block) {
        const Planes::Block source = source_.BlockOf(block);
        const Planes::Block predicted = samples_.View().BlockOf(block);
        const int missed = costs_.sad[primitives::BlockShape(8, 8)](source.samples, source.stride, predicted.samples,
                                                                    predicted.stride);
        int sum = 0;
        for (int row = 0; row < 8; ++row) {
            for (int column = 0; column < 8; ++column) sum += source.samples[row * source.stride + column];
        }
        int variation = 0;
        for (int row = 0; row < 8; ++row) {
            for (int column = 0; column < 8; ++column)
                variation += std::abs(8 * 8 * source.samples[row * source.stride + column] - sum);
        }
        if (variation / 64 + kIntraBias < missed) intra |= BlockBit(block);
    }
    return intra;
}

// The best four-vector candidate near the one vector of `whole`, coded on trial as it would be coded. Intra blocks are
// tried where the prediction is poor.
MacroblockDecision ModeDecision::TryFourVectors(const MacroblockDecision& whole, int limit) {
    MacroblockDecision candidate = whole;
    candidate.fourVectors = true;
    candidate.residual = true;
    candidate.intraBlocks = 0;
    const Direction direction = whole.FourVectorDirection();
    candidate.blockVectors.fill(whole.vectors[direction]);
    const std::array<bool, 2> opposite = OppositeOf(candidate);
    candidate.ApplyTo(trial_, opposite);
    for (int block = 0; block < kLumaBlocks; ++block) {
        const MotionSearch::Result found = SearchBlock(direction, block, candidate.blockCosts);
        candidate.blockVectors[block] = found.vector;
        candidate.blockCosts[block] = found.cost;
        trial_.vectors[direction][block] = found.vector;
    }

    const auto code = [&](MacroblockDecision& tried) {
        tried.ApplyTo(trial_, opposite);
        CodeFourVectors(tools_, site_, samples_.View(), coded_);
        const Planes coded = samples_.View();
        tried.distortion = static_cast<int>(costs_.ssd[primitives::BlockShape(16, 16)](source_.luma, source_.lumaStride,
                                                                                       coded.luma, coded.lumaStride)) +
                           BlockDistortion(kCbBlock) + BlockDistortion(kCrBlock);
        const MacroblockWriter::Count count = tools_.writer.MacroblockBits(site_, coded_);
        tried.bits = count.bits - count.vectorBits;
        // The fast models do not know squared errors: there the trial's figures count as they are. B fields decide
        // by trial coding all the same, and compare with its costs.
        const bool bField = tools_.picture.IsField() && tools_.picture.type == PictureType::B;
        tried.cost = tools_.fastFeedback && !bField ? RawCost(tried.distortion, count.bits)
                                                    : InterCost(tried.distortion, tried.bits, count.vectorBits);
    };
    code(candidate);
    // 10.3.5.1: the blocks of a field's four-vector macroblock are all inter.
    if (const uint8_t intra = tools_.picture.IsField() ? 0 : IntraCandidates(candidate); intra != 0) {
        MacroblockDecision mixed = candidate;
        mixed.intraBlocks = WithIntraChroma(intra);
        for (int block = 0; block < kLumaBlocks; ++block) {
            if ((intra & BlockBit(block)) != 0) mixed.blockVectors[block] = {};
        }
        code(mixed);
        if (mixed.cost < candidate.cost) candidate = mixed;
    }
    if (candidate.cost > limit) candidate.cost = kNoCost;
    return candidate;
}

// `start` with the best vector of that direction, at the cost that the search puts on it.
MacroblockDecision ModeDecision::Search(Direction direction, const VectorPredictor& predictor, MacroblockDecision start,
                                        int reference) {
    if (reference < 0) reference = direction;
    const SearchWindow window(site_, tools_.picture);
    const MotionSearch::Task task{site_,          window,    tools_.source, *tools_.references[reference],
                                  direction,      predictor, searchCosts_,  hadCoefficients_,
                                  ExitThreshold()};
    MotionSearch::Result found = MotionSearch(task).Run(tools_.searchMethod);
    // 10.3.7: a vector into the field of the other parity is taken from half a line further, which the search, on
    // the field's own lines, does not know.
    const PictureHeader& picture = tools_.picture;
    if (picture.IsField() && (picture.twoReferences ? reference == 0 : picture.oppositeReference)) {
        const MotionVector moved(found.vector.x, found.vector.y - (picture.IsBottomField() ? 2 : -2));
        if (window.Holds(moved)) found.vector = moved;
    }
    if (!tools_.picture.IsHalfSample() && direction == kForward)
        found = RefineToQuarterSamples(predictor, found, start, direction);
    start.cost = found.cost;
    start.sad = found.sad;
    return Redirected(start, kPredictions[direction], {found.vector, found.vector});
}

// The search works in half samples: the eight quarter-sample positions around its vector are judged by the luma SAD of
// the true prediction plus the vector's bits. The search's figures stay, for the cost models that learn from them.
MotionSearch::Result ModeDecision::RefineToQuarterSamples(const VectorPredictor& predictor, MotionSearch::Result found,
                                                          const MacroblockDecision& start, Direction direction) {
    const SearchWindow window(site_, tools_.picture);
    const auto sad = costs_.sad[primitives::BlockShape(16, 16)];
    const double weight = std::sqrt(tools_.lambda);
    const auto cost = [&](MotionVector vector) {
        const Planes predicted = PredictionOf(Redirected(start, kPredictions[direction], {vector, vector})).View();
        const MotionVector differential = vector - ChooseHybridPredictor(predictor, vector).vector;
        return sad(source_.luma, source_.lumaStride, predicted.luma, predicted.lumaStride) +
               static_cast<int>(weight * tools_.writer.VectorBits(differential, true));
    };
    const MotionVector centre = found.vector;
    int best = cost(centre);
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const MotionVector vector(centre.x + dx, centre.y + dy);
            if ((dx == 0 && dy == 0) || !window.Holds(vector)) continue;
            if (const int vectorCost = cost(vector); vectorCost < best) {
                best = vectorCost;
                found.vector = vector;
            }
        }
    }
    return found;
}

// `start` with the predicted vector of that direction, which was good enough to go without a search. The models learn
// from its luma SAD; its cost takes in chroma too, which keeps it less far below the trial costs that it meets.
MacroblockDecision ModeDecision::Unsearched(Direction direction, const VectorPredictor& predictor,
                                            MacroblockDecision start, PredictedSads sads) const {
    const MotionVector vector = ChooseHybridPredictor(predictor, predictor.vector).vector;
    start.sad = sads.luma;
    start.cost = searchCosts_.OfResidual(sads.Total()) +
                 searchCosts_.OfVector(vector - ChooseHybridPredictor(predictor, vector).vector, hadCoefficients_);
    return Redirected(start, kPredictions[direction], {vector, vector});
}

// Below it, a SAD at the predicted vectors spares the search: 150 / 4 of the doubled quantiser 2 * PQUANT + HALFQP.
int ModeDecision::SkipThreshold() const {
    const Quantizer& quantizer = tools_.picture.quantizer;
    return (2 * quantizer.quant + (quantizer.halfStep ? 1 : 0)) * 150 / 4;
}

// The skip tests take in chroma, at the whole chroma sample below the vector, for the same reason as the trial costs
// do: a luma match alone misses a change of colour. The search and its models know luma alone.
ModeDecision::PredictedSads ModeDecision::PredictedSad(std::span<const Direction> directions,
                                                       std::array<MotionVector, 2> vectors) const {
    const int x = 16 * site_.column;
    const int y = 16 * site_.row;
    const auto figure = [&](int width, const BorderedPlane& source, auto&& blockOf) {
        std::array<const uint8_t*, 2> blocks;
        for (size_t i = 0; i < directions.size(); ++i) blocks[i] = blockOf(directions[i]);
        const int shape = primitives::BlockShape(width, width);
        const uint8_t* origin = source.At(x * width / 16, y * width / 16);
        if (directions.size() == 1) return costs_.sad[shape](origin, source.Stride(), blocks[0], source.Stride());
        int sad = 0;
        costs_.sadOfManyAverages[shape](origin, source.Stride(), blocks.data(), source.Stride(), 1, &sad);
        return sad;
    };
    PredictedSads sads;
    sads.luma = figure(16, tools_.source.Level(0), [&](Direction direction) {
        return tools_.references[direction]->Displaced(x, y, vectors[direction]);
    });
    for (const int plane : {0, 1}) {
        sads.chroma += figure(8, tools_.source.Chroma(plane), [&](Direction direction) {
            const MotionVector vector = vectors[direction];
            return tools_.references[direction]->Chroma(plane).At(x / 2 + (vector.x >> 3), y / 2 + (vector.y >> 3));
        });
    }
    return sads;
}

// Skipping wins every tie, and intra one with inter.
MacroblockDecision ModeDecision::DecideMb(const VectorPredictor& predictor) {
    MacroblockDecision best{.residual = false};
    best.vectors[kForward] = ChooseHybridPredictor(predictor, predictor.vector).vector;
    const bool held = SearchWindow(site_, tools_.picture).Holds(best.vectors[kForward]);
    if (held) best.cost = SkipDistortion(best);
    if (best.cost == 0) return best;

    constexpr Direction kOnlyForward[] = {kForward};
    const PredictedSads skip = held ? PredictedSad(kOnlyForward, best.vectors) : PredictedSads{};
    MacroblockDecision inter =
        skip.Total() < SkipThreshold() ? Unsearched(kForward, predictor, {}, skip) : Search(kForward, predictor, {});
    TryInter(inter, {predictor}, best.cost);
    if (tools_.picture.vectorMode == VectorMode::Mixed) {
        const MacroblockDecision four = TryFourVectors(inter, std::min(best.cost, inter.cost));
        if (four.cost < inter.cost) inter = four;
    }
    const MacroblockDecision intra = TryIntra(std::min(best.cost, inter.cost));
    if (best.cost <= std::min(inter.cost, intra.cost)) return best;
    return intra.cost <= inter.cost ? intra : inter;
}

// The best way without differentials and residual, direct mode last.
MacroblockDecision ModeDecision::EstimateSkipB(const VectorPredictors& predictors, const MacroblockDecision& direct) {
    const SearchWindow window(site_, tools_.picture);
    MacroblockDecision best;
    const auto consider = [&](MacroblockDecision candidate) {
        candidate.residual = false;
        const int distortion = SkipDistortion(candidate);
        // The fast models know Hadamard sums, not squared errors: there the figures count as they are.
        candidate.cost = tools_.fastFeedback ? RawCost(distortion, BModeBits(candidate))
                                             : InterCost(distortion, BModeBits(candidate), 0);
        if (candidate.cost < best.cost) best = candidate;
    };
    for (const Prediction prediction : kPredictions) {
        const MacroblockDecision candidate =
            Redirected(direct, prediction, {predictors[kForward].vector, predictors[kBackward].vector});
        const auto allowed = [&](Direction direction) {
            return !candidate.Uses(direction) || window.Holds(candidate.vectors[direction]);
        };
        if (allowed(kForward) && allowed(kBackward)) consider(candidate);
    }
    consider(direct);
    return best;
}

// Ties go to skipping, direct mode and intra, in that order.
// A P field with two reference fields: a vector into either, or none, which takes the predictor into the dominant one.
MacroblockDecision ModeDecision::DecideTwoFields(const VectorPredictors& predictors) {
    const bool dominant = FieldVectorPredictor(site_, tools_.picture, kForward, kWholeMacroblock).OppositeDominates();
    const VectorPredictor& predicted = predictors[dominant ? 0 : 1];
    MacroblockDecision best{.residual = false};
    best.opposite[kForward] = dominant;
    best.vectors[kForward] = ChooseHybridPredictor(predicted, predicted.vector).vector;
    if (SearchWindow(site_, tools_.picture).Holds(best.vectors[kForward])) best.cost = SkipDistortion(best);
    if (best.cost == 0) return best;

    MacroblockDecision inter;
    for (const bool opposite : {true, false}) {
        const VectorPredictor& predictor = predictors[opposite ? 0 : 1];
        MacroblockDecision candidate{};
        candidate.opposite[kForward] = opposite;
        candidate = Search(kForward, predictor, candidate, opposite ? 0 : 1);
        TryInter(candidate, {predictor}, std::min(best.cost, inter.cost));
        if (candidate.cost < inter.cost) inter = candidate;
    }
    if (tools_.picture.vectorMode == VectorMode::Mixed && inter.cost < kNoCost) {
        const MacroblockDecision four = TryFourVectors(inter, std::min(best.cost, inter.cost));
        if (four.cost < inter.cost) inter = four;
    }
    const MacroblockDecision intra = TryIntra(std::min(best.cost, inter.cost));
    if (best.cost <= std::min(inter.cost, intra.cost)) return best;
    return intra.cost <= inter.cost ? intra : inter;
}

void ApplyFieldBDecision(const MacroblockSite& site, const PictureHeader& picture, const MacroblockDecision& decision,
                         CodedMacroblock& coded) {
    Macroblock& macroblock = *site.current;
    decision.ApplyTo(macroblock, decision.opposite);
    coded.direct = decision.direct;
    coded.hybrid.reset();
    coded.differentials = {};
    coded.nonDominant = {};
    if (decision.direct) return;
    for (const Direction direction : {kForward, kBackward}) {
        const FieldVectorPredictor predictor(site, picture, direction, kWholeMacroblock);
        const bool dominant = predictor.OppositeDominates();
        if (!decision.Uses(direction)) {
            const MotionVector vector = AddDifferential(predictor.Predict(dominant).vector, {}, picture, dominant);
            macroblock.SetVector(direction, vector, dominant);
            continue;
        }
        // The vector as a decoder makes it from the predictor and the differential, which it wraps into the range.
        const bool opposite = decision.opposite[direction];
        const MotionVector predicted = predictor.Predict(opposite).vector;
        coded.differentials[direction] = decision.vectors[direction] - predicted;
        coded.nonDominant[direction] = opposite != dominant;
        macroblock.SetVector(direction, AddDifferential(predicted, coded.differentials[direction], picture, opposite),
                             opposite);
    }
}

// `start` with the best vector of that direction into one of its two reference fields, at the cost that the search
// puts on it.
MacroblockDecision ModeDecision::SearchField(Direction direction, const VectorPredictor& predictor,
                                             MacroblockDecision start, bool opposite) {
    const SearchWindow window(site_, tools_.picture);
    const AnchorFrame& reference = *tools_.fields[direction][opposite ? 0 : 1];
    const MotionSearch::Task task{site_,     window,       tools_.source,    reference,      direction,
                                  predictor, searchCosts_, hadCoefficients_, ExitThreshold()};
    MotionSearch::Result found = MotionSearch(task).Run(tools_.searchMethod);
    // As in `Search`: the field of the other parity lies half a line away.
    if (opposite) {
        const MotionVector moved(found.vector.x, found.vector.y - (tools_.picture.IsBottomField() ? 2 : -2));
        if (window.Holds(moved)) found.vector = moved;
    }
    start.opposite[direction] = opposite;
    if (!tools_.picture.IsHalfSample()) found = RefineToQuarterSamples(predictor, found, start, direction);
    start.cost = found.cost;
    start.sad = found.sad;
    return Redirected(start, kPredictions[direction], {found.vector, found.vector});
}

// Codes a candidate of a B field on trial, exactly as it would be coded, and sets its cost and figures.
void ModeDecision::TryFieldB(MacroblockDecision& candidate) {
    ApplyFieldBDecision(site_, tools_.picture, candidate, coded_);
    coded_.acPrediction = false;
    trial_.codedBlocks = 0;
    trial_.transforms = {};
    trial_.codedQuadrants = {};
    const Planes predicted = samples_.View();
    tools_.compensator.Predict(site_, predicted);
    candidate.distortion = 0;
    for (int block = 0; block < kBlocks; ++block) {
        CodedBlock& levels = coded_.blocks[block];
        if (candidate.residual) {
            tools_.blocks.QuantizeInter(block, source_.BlockOf(block), predicted.BlockOf(block), tools_.writer,
                                        tools_.lambda, levels);
            if (levels.nonZero != 0) {
                trial_.codedBlocks |= BlockBit(block);
                trial_.transforms[block] = levels.transform;
                trial_.codedQuadrants[block] = levels.quadrants;
                tools_.blocks.ReconstructInter(levels, predicted.BlockOf(block));
            }
        }
        candidate.distortion += BlockDistortion(block);
    }
    const MacroblockWriter::Count count = tools_.writer.MacroblockBits(site_, coded_);
    candidate.bits = count.bits - count.vectorBits;
    candidate.cost = InterCost(candidate.distortion, candidate.bits, count.vectorBits);
}

// A B field: direct mode, with and without a residual; each direction from the better of its two reference fields;
// both of those; both predictors; and intra. Ties go to the earlier.
MacroblockDecision ModeDecision::DecideFieldB(const MacroblockDecision& direct) {
    const PictureHeader& picture = tools_.picture;
    std::array<std::array<VectorPredictor, 2>, 2> predicted;  // By direction, then into the other parity or the same.
    std::array<bool, 2> dominant{};
    for (const Direction direction : {kForward, kBackward}) {
        const FieldVectorPredictor predictor(site_, picture, direction, kWholeMacroblock);
        dominant[direction] = predictor.OppositeDominates();
        predicted[direction] = {predictor.Predict(true), predictor.Predict(false)};
    }

    MacroblockDecision best = direct;
    best.residual = false;
    TryFieldB(best);
    const auto consider = [&](MacroblockDecision candidate) {
        TryFieldB(candidate);
        if (candidate.cost < best.cost) best = candidate;
    };
    consider(direct);

    std::array<MacroblockDecision, 2> searched;
    for (const Direction direction : {kForward, kBackward}) {
        for (const bool opposite : {true, false}) {
            const MacroblockDecision found =
                SearchField(direction, predicted[direction][opposite ? 0 : 1], direct, opposite);
            if (found.cost < searched[direction].cost) searched[direction] = found;
        }
        if (searched[direction].cost >= kNoCost) continue;
        consider(searched[direction]);
        // 10.4.6: in a mixed B field, a macroblock of one direction may have four vectors.
        if (picture.vectorMode == VectorMode::Mixed) {
            const MacroblockDecision four = TryFourVectors(searched[direction], best.cost);
            if (four.cost < best.cost) best = four;
        }
    }
    if (searched[kForward].cost < kNoCost && searched[kBackward].cost < kNoCost) {
        MacroblockDecision both = Redirected(
            direct, Prediction::Both, {searched[kForward].vectors[kForward], searched[kBackward].vectors[kBackward]});
        both.opposite = {searched[kForward].opposite[kForward], searched[kBackward].opposite[kBackward]};
        consider(both);
    }
    MacroblockDecision predictors = Redirected(direct, Prediction::Both,
                                               {predicted[kForward][dominant[kForward] ? 0 : 1].vector,
                                                predicted[kBackward][dominant[kBackward] ? 0 : 1].vector});
    predictors.opposite = dominant;
    consider(predictors);

    const MacroblockDecision intra = TryIntra(best.cost);
    return intra.cost < best.cost ? intra : best;
}

// Without the models: direct mode unsearched when its prediction comes close enough, else the cheapest of the searched
// directions, both of them and direct mode by the search's measures, and intra where the Hadamard sums point to it.
MacroblockDecision ModeDecision::DecideFieldBNoFeedback(const MacroblockDecision& direct) {
    const PictureHeader& picture = tools_.picture;
    const auto sadOf = [&](const MacroblockDecision& candidate) {
        ApplyFieldBDecision(site_, picture, candidate, coded_);
        const Planes predicted = samples_.View();
        tools_.compensator.Predict(site_, predicted);
        PredictedSads sads;
        sads.luma = costs_.sad[primitives::BlockShape(16, 16)](source_.luma, source_.lumaStride, predicted.luma,
                                                               predicted.lumaStride);
        for (const int block : {kCbBlock, kCrBlock}) {
            const Planes::Block source = source_.BlockOf(block);
            const Planes::Block prediction = predicted.BlockOf(block);
            sads.chroma += costs_.sad[primitives::BlockShape(8, 8)](source.samples, source.stride, prediction.samples,
                                                                    prediction.stride);
        }
        return sads;
    };
    // The skip test takes in chroma, as in frames.
    const PredictedSads directSads = sadOf(direct);
    const int directSad = directSads.luma;
    if (directSads.Total() < SkipThreshold()) {
        MacroblockDecision directSkip = direct;
        directSkip.residual = false;
        return directSkip;
    }

    std::array<MacroblockDecision, 2> searched;
    for (const Direction direction : {kForward, kBackward}) {
        const FieldVectorPredictor predictor(site_, picture, direction, kWholeMacroblock);
        for (const bool opposite : {true, false}) {
            const MacroblockDecision found = SearchField(direction, predictor.Predict(opposite), direct, opposite);
            if (found.cost < searched[direction].cost) searched[direction] = found;
        }
    }
    MacroblockDecision inter =
        searched[kBackward].cost < searched[kForward].cost ? searched[kBackward] : searched[kForward];
    if (searched[kForward].cost < kNoCost && searched[kBackward].cost < kNoCost) {
        MacroblockDecision both = Redirected(
            direct, Prediction::Both, {searched[kForward].vectors[kForward], searched[kBackward].vectors[kBackward]});
        both.opposite = {searched[kForward].opposite[kForward], searched[kBackward].opposite[kBackward]};
        // The vectors' shares of the searched costs, and the mode's bits, as in frames.
        const int vectors =
            searched[kForward].cost - searched[kForward].sad + searched[kBackward].cost - searched[kBackward].sad;
        both.cost = sadOf(both).luma + vectors + 32;
        if (both.cost < inter.cost) inter = both;
    }
    if (directSad < inter.cost) return direct;
    if (inter.cost >= kNoCost || IntraCostNear(inter) < inter.cost) return {.intra = true};
    return inter;
}

// The predicted vectors spare both searches if either of them, or their average, is close enough.
std::array<MacroblockDecision, 2> ModeDecision::SearchBothWays(const VectorPredictors& predictors,
                                                               const MacroblockDecision& direct) {
    const SearchWindow window(site_, tools_.picture);
    std::array<PredictedSads, 2> sads;
    std::array<MotionVector, 2> predicted;
    for (const Direction direction : {kForward, kBackward}) {
        predicted[direction] = ChooseHybridPredictor(predictors[direction], predictors[direction].vector).vector;
        const Direction only[] = {direction};
        if (window.Holds(predicted[direction])) sads[direction] = PredictedSad(only, predicted);
    }
    const bool bothHeld = sads[kForward].luma != kNoCost && sads[kBackward].luma != kNoCost;
    int skipSad = std::min(sads[kForward].Total(), sads[kBackward].Total());
    constexpr Direction kBoth[] = {kForward, kBackward};
    if (bothHeld) skipSad = std::min(skipSad, PredictedSad(kBoth, predicted).Total() + 32);
    const bool accepted = skipSad < SkipThreshold();
    const auto searchOf = [&](Direction direction) {
        // A predicted vector outside the window is never taken unsearched.
        return accepted && sads[direction].luma != kNoCost
                   ? Unsearched(direction, predictors[direction], direct, sads[direction])
                   : Search(direction, predictors[direction], direct);
    };
    return {searchOf(kForward), searchOf(kBackward)};
}

MacroblockDecision ModeDecision::DecideMbB(const VectorPredictors& predictors, const MacroblockDecision& direct) {
    MacroblockDecision best = EstimateSkipB(predictors, direct);
    MacroblockDecision codedDirect = direct;
    TryInter(codedDirect, predictors, best.cost);
    if (codedDirect.cost < best.cost) best = codedDirect;

    // Only candidates coded on trial compete with skipping and direct mode: the search's own figure for a vector is an
    // estimate, and one below what the trial found would win against costs that are exact.
    const auto [forward, backward] = SearchBothWays(predictors, direct);
    MacroblockDecision inter;
    for (const Prediction prediction : kPredictions) {
        MacroblockDecision candidate =
            Redirected(direct, prediction, {forward.vectors[kForward], backward.vectors[kBackward]});
        TryInter(candidate, predictors, std::min(best.cost, inter.cost));
        if (candidate.cost < inter.cost) inter = candidate;
    }
    const MacroblockDecision intra = TryIntra(std::min(best.cost, inter.cost));
    if (best.cost <= std::min(inter.cost, intra.cost)) return best;
    return intra.cost <= inter.cost ? intra : inter;
}

int HadamardSum(std::array<int, 64> values, bool withDc) {
    for (int span = 1; span < 8; span *= 2) {
        for (int line = 0; line < 64; line += 8) {
            for (int i = 0; i < 8; ++i) {
                if ((i & span) != 0) continue;
                const int a = values[line + i];
                const int b = values[line + i + span];
                values[line + i] = a + b;
                values[line + i + span] = a - b;
            }
        }
        for (int column = 0; column < 8; ++column) {
            for (int i = 0; i < 8; ++i) {
                if ((i & span) != 0) continue;
                const int a = values[8 * i + column];
                const int b = values[8 * (i + span) + column];
                values[8 * i + column] = a + b;
                values[8 * (i + span) + column] = a - b;
            }
        }
    }
    int sum = 0;
    for (const int value : values) sum += std::abs(value);
    return withDc ? sum : sum - std::abs(values[0]);
}

// Metric 1: the Hadamard sum of the luma residual of `candidate`, block by block.
int ModeDecision::ResidualHadamard(const MacroblockDecision& candidate) {
    Predict(candidate);
    int sum = 0;
    for (int block = 0; block < kLumaBlocks; ++block) {
        const Planes::Block source = source_.BlockOf(block);
        const Planes::Block predicted = samples_.View().BlockOf(block);
        std::array<int, 64> difference;
        for (int i = 0; i < 64; ++i) {
            const int offset = i / 8 * source.stride + i % 8;
            difference[i] = source.samples[offset] - predicted.samples[i / 8 * predicted.stride + i % 8];
        }
        sum += HadamardSum(difference, true);
    }
    return sum;
}

// Metrics 5 and 6: the Hadamard sum of the luma samples, block by block, without the DC coefficients of the last three
// blocks, and of the first too unless `firstDc`.
int ModeDecision::SampleHadamard(bool firstDc) const {
    int sum = 0;
    for (int block = 0; block < kLumaBlocks; ++block) {
        const Planes::Block source = source_.BlockOf(block);
        std::array<int, 64> values;
        for (int i = 0; i < 64; ++i) values[i] = source.samples[i / 8 * source.stride + i % 8];
        sum += HadamardSum(values, firstDc && block == 0);
    }
    return sum;
}

// Without the models, intra is worth a look when metric 5 is below the Hadamard sum of the residual of `inter`. The
// result is just below or above its cost.
int ModeDecision::IntraCostNear(const MacroblockDecision& inter) {
    if (inter.cost >= kNoCost) return kNoCost;
    return SampleHadamard(true) < ResidualHadamard(inter) ? inter.cost - 1 : inter.cost + 1;
}

// Skipping when the predicted vectors come close enough, else the searched vector at its search cost, and intra where
// the Hadamard sums point to it.
MacroblockDecision ModeDecision::DecideMbNoFeedback(const VectorPredictor& predictor) {
    MacroblockDecision skip{.residual = false};
    skip.vectors[kForward] = ChooseHybridPredictor(predictor, predictor.vector).vector;
    constexpr Direction kOnlyForward[] = {kForward};
    if (SearchWindow(site_, tools_.picture).Holds(skip.vectors[kForward])) {
        skip.cost = PredictedSad(kOnlyForward, skip.vectors).Total();
        if (skip.cost < SkipThreshold()) return skip;
    }
    const MacroblockDecision inter = Search(kForward, predictor, {});
    if (inter.cost >= kNoCost || IntraCostNear(inter) < inter.cost) return {.intra = true};
    // Its blocks' measures are those of frames, and may make blocks intra, which a field's may not be.
    if (tools_.picture.vectorMode == VectorMode::Mixed && !tools_.picture.IsField()) return Decide4Mv(inter);
    return inter;
}

MacroblockDecision ModeDecision::DecideMbBNoFeedback(const VectorPredictors& predictors,
                                                     const MacroblockDecision& direct) {
    const int threshold = SkipThreshold();
    const SearchWindow window(site_, tools_.picture);
    std::array<MotionVector, 2> predicted;
    std::array<int, 2> sads = {kNoCost, kNoCost};
    MacroblockDecision skip{.residual = false};
    for (const Direction direction : {kForward, kBackward}) {
        predicted[direction] = ChooseHybridPredictor(predictors[direction], predictors[direction].vector).vector;
        const Direction only[] = {direction};
        if (window.Holds(predicted[direction])) sads[direction] = PredictedSad(only, predicted).Total();
        if (sads[direction] < skip.cost) skip = Redirected(direct, kPredictions[direction], predicted);
        skip.cost = std::min(skip.cost, sads[direction]);
    }
    constexpr Direction kBoth[] = {kForward, kBackward};
    if (sads[kForward] < kNoCost && sads[kBackward] < kNoCost) {
        if (const int both = PredictedSad(kBoth, predicted).Total() + 32; both < skip.cost) {
            skip = Redirected(direct, Prediction::Both, predicted);
            skip.cost = both;
        }
    }
    skip.residual = false;
    if (skip.cost < threshold) return skip;

    // Against the search's costs, direct mode and both directions count luma alone, as they do.
    const PredictedSads directSads = PredictedSad(kBoth, direct.vectors);
    if (directSads.Total() < threshold) {
        MacroblockDecision directSkip = direct;
        directSkip.residual = false;
        return directSkip;
    }

    const MacroblockDecision forward = Search(kForward, predictors[kForward], direct);
    const MacroblockDecision backward = Search(kBackward, predictors[kBackward], direct);
    MacroblockDecision inter = backward.cost < forward.cost ? backward : forward;
    if (forward.cost < kNoCost && backward.cost < kNoCost) {
        const std::array vectors = {forward.vectors[kForward], backward.vectors[kBackward]};
        const auto penalty = [&](Direction direction) {
            const MotionVector differential = vectors[direction] - predictors[direction].vector;
            return SearchCosts::Penalty(std::abs(differential.x) + std::abs(differential.y));
        };
        const int both = PredictedSad(kBoth, vectors).luma + penalty(kForward) + penalty(kBackward) + 32;
        if (both < inter.cost) {
            inter = Redirected(direct, Prediction::Both, vectors);
            inter.cost = both;
        }
    }
    if (directSads.luma < inter.cost) return direct;
    if (inter.cost >= kNoCost || IntraCostNear(inter) < inter.cost) return {.intra = true};
    return inter;
}

// Only the pattern search reads it.
int ModeDecision::ExitThreshold() const {
    return tools_.searchMethod == SearchMethod::Fast ? NeighbourCostThreshold(site_, decidedCosts_) : -1;
}

// An inter macroblock with one vector counts a quarter of its cost, and one more, for each block.
void ModeDecision::Remember(const MacroblockSite& site, const MacroblockDecision& decision) {
    if (tools_.searchMethod != SearchMethod::Fast) return;
    const auto count = static_cast<size_t>(site.columns) * site.rows;
    if (decidedCosts_.size() != count) {
        decidedCosts_.assign(count, -1);
        decidedBlockCosts_.assign(kLumaBlocks * count, -1);
    }
    const size_t index = static_cast<size_t>(site.row) * site.columns + site.column;
    decidedCosts_[index] = decision.intra ? -1 : decision.cost;
    for (int block = 0; block < kLumaBlocks; ++block) {
        int cost = decision.intra ? -1 : decision.cost / 4 + 1;
        if (decision.fourVectors)
            cost = (decision.intraBlocks & BlockBit(block)) != 0 ? -1 : decision.blockCosts[block];
        decidedBlockCosts_[kLumaBlocks * index + block] = cost;
    }
}

MacroblockDecision ModeDecision::Decide(const MacroblockSite& site, const VectorPredictors& predictors) {
    trial_ = *site.current;
    cached_ = 0;
    tried_ = 0;
    site_ = site;
    site_.current = &trial_;
    source_ = tools_.source.Samples().At(site.column, site.row);
    if (tools_.picture.type == PictureType::P && tools_.picture.twoReferences) return DecideTwoFields(predictors);
    const MacroblockDecision direct{.direct = true,
                                    .prediction = Prediction::Both,
                                    .vectors = {trial_.vectors[kForward][0], trial_.vectors[kBackward][0]},
                                    .opposite = {trial_.IsOpposite(kForward, 0), trial_.IsOpposite(kBackward, 0)}};
    if (tools_.picture.IsField() && tools_.picture.type == PictureType::B)
        return tools_.useFeedback ? DecideFieldB(direct) : DecideFieldBNoFeedback(direct);
    if (!tools_.useFeedback) {
        if (tools_.picture.type == PictureType::P) return DecideMbNoFeedback(predictors[kForward]);
        return DecideMbBNoFeedback(predictors, direct);
    }
    if (tools_.fastFeedback) {
        if (tools_.picture.type == PictureType::P) return DecideMbFast(predictors[kForward]);
        return DecideMbBFast(predictors, direct);
    }
    if (tools_.picture.type == PictureType::P) return DecideMb(predictors[kForward]);
    return DecideMbB(predictors, direct);
}

}  // namespace qre::vc1
