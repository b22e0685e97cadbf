/*
 * Codes a picture as one frame or as a pair of fields, through the same macroblock loop. For each
 * picture the header is made first, optional trial passes then settle its vector mode and code
 * tables, and a last pass writes the real bits. A pass gathers references, block coder, writer and
 * cost models into one `PictureTools`, and the loop predicts, decides, quantises, reconstructs and
 * writes each macroblock in turn. The anchors, their motion, the rounding control and the learned
 * cost models live on between pictures, so pictures must arrive in coding order, both anchors
 * before the B pictures between them.
 */
#include "core/vc1enc/picture_coder.h"

#include "core/syntax/vc1/derived_vectors.h"
#include "core/syntax/vc1/loop_filter.h"
#include "core/vc1enc/four_vectors.h"
#include "core/vc1enc/header_checks.h"
#include "core/vc1enc/header_writer.h"
#include "core/vc1enc/table_trial.h"

namespace qre::vc1 {

PictureCoder::PictureCoder(const StreamParameters& stream, Options options)
    : stream_(stream),
      options_(options),
      anchors_{std::make_unique<AnchorFrame>(stream), std::make_unique<AnchorFrame>(stream)} {
    grid_.Resize(stream.Columns(), stream.Rows(FrameCoding::Progressive));
    // One entry per macroblock in raster order, kept from the latest anchor for the direct vectors
    // of the B pictures that follow.
    anchorMotion_.resize(static_cast<size_t>(grid_.Columns()) * grid_.Rows());
    if (options.searchSources)
        sources_ = {std::make_unique<AnchorFrame>(stream), std::make_unique<AnchorFrame>(stream)};
    if (options.fields) {
        SequenceHeader field = stream.sequence;
        // A field is handled as a progressive picture of half the height, so the frame and search
        // classes need no notion of interlacing: a height of 480 becomes 240.
        field.height /= 2;
        field.interlace = false;
        fieldStream_ = StreamParameters(field);
        fieldGrid_.Resize(stream.Columns(), stream.Rows(FrameCoding::FieldPair));
        sourceField_ = std::make_unique<Frame>(fieldStream_);
        referenceField_ = std::make_unique<AnchorFrame>(fieldStream_);
        sameParityField_ = std::make_unique<AnchorFrame>(fieldStream_);
        // Direct mode needs the motion of both fields of the anchor.
        anchorMotion_.resize(
            std::max(anchorMotion_.size(), 2 * static_cast<size_t>(fieldGrid_.Columns()) * fieldGrid_.Rows()));
    }
    // Sized after `anchorMotion_` has its final length, so that it holds a frame's macroblocks as
    // well as a field's.
    if (options.updateModels) outcomes_.resize(anchorMotion_.size());
}

// Models are made on first use and then kept, so what they learn from one picture serves later
// ones with the same index, and trial passes share them with the final pass. The step of the first
// call shapes their start; a later call with another step of that index gets the same object.
CostModels& PictureCoder::ModelsFor(int step, bool uniform) {
    std::unique_ptr<CostModels>& models = models_[CostModels::QpToModelIndex(step, uniform)];
    if (models) return *models;
    if (!options_.fastFeedback) {
        models = std::make_unique<CostModels>(step, uniform);
        return *models;
    }
    // The fast decisions' vector bits start as those of a differential of half samples, its distance split evenly,
    // in a P picture with the first code table.
    PictureHeader picture;
    picture.type = PictureType::P;
    picture.vectorMode = VectorMode::HalfSampleBilinear;
    const MacroblockWriter writer(picture, stream_.sequence.profile);
    constexpr int kKnots = 128;
    std::array<LowessRegrFun::Point, kKnots> knots{};
    for (int i = 0; i < kKnots; ++i) {
        const int distance = i * CostModels::kVectorBinWidth;
        // The integer divisions keep both components even, that is, at half samples, and give x
        // the odd half sample. A distance of 6 gives (4, 2); a distance of 5 gives (2, 2), its
        // remainder dropped.
        const MotionVector differential(2 * ((distance + 2) / 4), 2 * (distance / 4));
        knots[i] = {distance, writer.VectorBits(differential, true)};
    }
    models = std::make_unique<CostModels>(step, uniform, true, knots);
    return *models;
}

PictureHeader PictureCoder::HeaderFor(PictureType type, Quantizer quantizer, bool uniform, int scaleFactor) {
    // 8.3.7: the simple and main profiles do not send the rounding control.
    if (!stream_.IsAdvanced() && type != PictureType::B) rounding_ = type == PictureType::I ? 1 : 1 - rounding_;

    PictureHeader picture;
    picture.type = type;
    picture.rounding = rounding_;
    if (type == PictureType::B) picture.scaleFactor = scaleFactor;
    // Four vectors come only with quarter samples and bicubic interpolation.
    const bool mixed = options_.fourVectors && type == PictureType::P;
    picture.vectorMode = mixed ? VectorMode::Mixed : VectorMode::HalfSampleBilinear;
    // Each macroblock then says which transforms its blocks have.
    if (stream_.entry.tools.variableSizeTransform && type != PictureType::I) picture.transform.reset();
    picture.pqIndex = quantizer.quant;
    picture.quantizer = quantizer;
    DeriveQuantizer(picture, stream_.entry.tools.quantizer);
    // An explicit quantiser is sent with each picture, as PQUANTIZER.
    if (stream_.entry.tools.quantizer == kExplicitQuantizer) picture.uniformQuantizer = uniform;
    return picture;
}

// The meaning of an entry depends on the picture: entry 0 alone for one reference, opposite then
// same parity for a P field with two, and one per direction for a B frame. `CodeInter` indexes the
// result by the same convention, so the two must change together.
VectorPredictors PictureCoder::PredictVectors(const MacroblockSite& site, const PictureHeader& picture) const {
    // A B field's decision predicts into each reference field itself.
    if (picture.IsField() && picture.type == PictureType::B) return {};
    if (picture.IsField()) {
        const FieldVectorPredictor predictor(site, picture, kForward, kWholeMacroblock);
        // With two reference fields: into the field of the other parity, and into that of the same.
        if (picture.twoReferences) return {predictor.Predict(true), predictor.Predict(false)};
        return {predictor.Predict(picture.oppositeReference)};
    }
    if (picture.type == PictureType::P) return {PredictProgressiveVector(site, kWholeMacroblock)};
    VectorPredictors predictors;
    for (const Direction direction : {kForward, kBackward}) {
        predictors[direction].vector = PredictProgressiveBVector(site, direction, stream_.sequence.profile);
    }
    return predictors;
}

void PictureCoder::CodeIntra(const PictureTools& tools, const MacroblockSite& site, const Planes& target) {
    // The record is cleared of vectors because later macroblocks and the anchor's stored motion
    // are drawn from it.
    site.current->vectors = {};
    site.current->MakeIntra();
    const Planes source = tools.source.Samples().At(site.column, site.row);
    for (int block = 0; block < kBlocks; ++block) {
        tools.blocks.QuantizeIntra(block, source.BlockOf(block), tools.writer, tools.lambda, coded_.blocks[block]);
        if (reconstructs_) tools.blocks.ReconstructIntra(coded_.blocks[block], target.BlockOf(block));
    }
    // Runs after the loop because it is handed the whole of `coded_`, with the levels of all the
    // blocks in place.
    ChooseACPrediction(site, intraPredictor_, coded_);
}

// Turns a decision into the macroblock's record, its vector differentials and its levels, and
// leaves the reconstruction in `target`. Four-vector macroblocks branch off early to
// `CodeFourVectors`. When `trial` is given, the decision has already coded these blocks, and its
// levels and samples are taken over instead of being computed again. The caller must have reset
// the flags and differentials in `coded_`, since only those that apply are set here.
void PictureCoder::CodeInter(const PictureTools& tools, const MacroblockSite& site, const MacroblockDecision& decision,
                             const VectorPredictors& predictors, const Planes& target,
                             const ModeDecision::TrialCoding* trial) {
    Macroblock& macroblock = *site.current;
    const PictureHeader& picture = tools.picture;
    if (picture.IsField() && picture.type == PictureType::B && decision.fourVectors) {
        decision.ApplyTo(macroblock, decision.opposite);
        return CodeFourVectors(tools, site, target, coded_);
    }
    if (picture.IsField() && picture.type == PictureType::B) {
        ApplyFieldBDecision(site, picture, decision, coded_);
    } else {
        const bool twoFields = picture.IsField() && picture.twoReferences;
        const bool opposite = picture.IsField() && picture.oppositeReference;
        // With two reference fields the macroblock's own choice counts; otherwise the picture's
        // one setting is spread over both directions.
        decision.ApplyTo(macroblock, twoFields ? decision.opposite : std::array{opposite, opposite});
        if (decision.fourVectors) return CodeFourVectors(tools, site, target, coded_);
        const bool oppositeField = decision.opposite[kForward];
        if (twoFields) {
            const bool dominant = FieldVectorPredictor(site, picture, kForward, kWholeMacroblock).OppositeDominates();
            // The flag is relative to what the neighbours favour, not to parity: when the opposite
            // field dominates, choosing the same parity gives true and choosing the opposite gives
            // false.
            coded_.nonDominant[kForward] = oppositeField != dominant;
        }
        for (const Direction direction : {kForward, kBackward}) {
            // A direct macroblock, or an unused direction, keeps the zero differential set before
            // the call.
            if (decision.direct || !decision.Uses(direction)) continue;
            // Entry 0 predicts into the field of opposite parity and entry 1 into that of the
            // same, as `PredictVectors` lays them out.
            const VectorPredictor& predicted = twoFields ? predictors[oppositeField ? 0 : 1] : predictors[direction];
            const ChosenPredictor predictor = ChooseHybridPredictor(predicted, decision.vectors[direction]);
            coded_.differentials[direction] = decision.vectors[direction] - predictor.vector;
            coded_.hybrid = predictor.hybrid;
        }
    }
    // Without a residual the trial's levels and samples do not apply, so the plain prediction is
    // made instead, and then only if a reconstruction is wanted.
    if (!decision.residual) trial = nullptr;
    if (trial == nullptr && (decision.residual || reconstructs_)) tools.compensator.Predict(site, target);
    if (!decision.residual) return;
    // The trial's samples stand for the prediction, whose making would have completed the record with the chroma
    // vector (8.3.5.4) of the last direction that it takes, which the loop filter reads.
    if (trial != nullptr) {
        // Whatever is not purely forward takes its backward part last. Block 0 speaks for the
        // whole macroblock, as those with four vectors have returned by now.
        const Direction last = decision.prediction == Prediction::Forward ? kForward : kBackward;
        macroblock.chromaVector = ChromaVectorOf(macroblock.vectors[last][0]);
    }

    const Planes source = tools.source.Samples().At(site.column, site.row);
    for (int block = 0; block < kBlocks; ++block) {
        CodedBlock& levels = coded_.blocks[block];
        if (trial != nullptr) {
            levels = trial->blocks[block];
        } else {
            // `target` still holds the prediction of this block here; reconstruction below adds
            // the residual in place, so the block must be quantised first.
            tools.blocks.QuantizeInter(block, source.BlockOf(block), target.BlockOf(block), tools.writer, tools.lambda,
                                       levels);
        }
        // A block whose levels are all zero stays unmarked in the record, and its prediction
        // stands as its reconstruction.
        if (levels.nonZero == 0) continue;
        macroblock.codedBlocks |= BlockBit(block);
        macroblock.transforms[block] = levels.transform;
        macroblock.codedQuadrants[block] = levels.quadrants;
        if (reconstructs_ && trial == nullptr)
            tools.blocks.ReconstructInter(coded_.blocks[block], target.BlockOf(block));
    }
    // No prediction was made in `target` on this path, so the trial's samples must be copied for
    // the whole macroblock, uncoded blocks included.
    if (reconstructs_ && trial != nullptr) trial->reconstruction.CopyTo(target);
}

// Returns the sum of the decisions' costs, by which the trials compare vector modes. Raster order
// matters: vector and intra prediction read the records of neighbours already coded. Trials run
// this loop too and overwrite the grid, the reconstruction, the outcomes and an anchor's motion,
// all of which the final pass then writes anew.
int64_t PictureCoder::CodeMacroblocks(const PictureTools& tools, BitWriter& bits, TableTrial* tables,
                                      MacroblockGrid& grid, const Planes& reconstruction) {
    const PictureHeader& picture = tools.picture;
    // What direct mode takes from the anchor: of a field, from the field of the same place in the pair.
    const int motionStart = picture.secondField ? grid.Columns() * grid.Rows() : 0;
    int64_t cost = 0;
    ModeDecision modes(tools);
    // Stands in for the picture when nothing is reconstructed, since inter quantisation still
    // needs somewhere to put the prediction. It is reused for each macroblock.
    MacroblockSamples scratch;
    for (int index = 0; index < grid.Columns() * grid.Rows(); ++index) {
        const MacroblockSite site = grid.Site(index % grid.Columns(), index / grid.Columns());
        *site.current = {.quantizer = picture.quantizer};
        if (picture.type == PictureType::B)
            SetDirectVectors(site, anchorMotion_[motionStart + index], picture, stream_.sequence.profile);
        const VectorPredictors predictors = picture.IsIntra() ? VectorPredictors{} : PredictVectors(site, picture);
        const MacroblockDecision decision =
            picture.IsIntra() ? MacroblockDecision{.intra = true} : modes.Decide(site, predictors);
        modes.Remember(site, decision);

        // `coded_` outlives the macroblock, so these fields are reset here; otherwise a direct or
        // intra macroblock would carry the previous one's differentials.
        coded_.direct = decision.direct;
        coded_.acPrediction = false;
        coded_.differentials = {};
        coded_.nonDominant = {};
        const Planes target = reconstructs_ ? reconstruction.At(site.column, site.row) : scratch.View();
        if (decision.intra) {
            CodeIntra(tools, site, target);
        } else {
            CodeInter(tools, site, decision, predictors, target, modes.TrialOf(decision));
        }

        if (tables != nullptr) tables->Count(site, coded_);
        // The position before writing splits the cost in two for the models: a macroblock of 120
        // bits, 18 of them for vectors, is stored as 102 and 18.
        const uint64_t start = bits.Position();
        const int vectorBits = tools.writer.Write(site, coded_, bits);
        if (options_.updateModels)
            outcomes_[index] = {decision, static_cast<int>(bits.Position() - start) - vectorBits, vectorBits};
        // B fields are reconstructed but are no reference. Without the second test they would
        // overwrite the anchor's motion that they and later B pictures still read.
        if (reconstructs_ && picture.IsReference())
            anchorMotion_[motionStart + index] = AnchorMotionOf(*site.current, picture.coding);
        // `kNoCost` marks a decision without a cost and must stay out of the sum.
        if (decision.cost != kNoCost) cost += decision.cost;
    }
    return cost;
}

// The filter runs once the whole picture is coded, and the search copy is prepared after it, so
// that later searches see the samples that later pictures predict from.
void PictureCoder::FinishAnchor(const PictureHeader& picture) {
    if (stream_.entry.tools.loopFilter) {
        LoopFilter filter(stream_.sequence.profile, picture, grid_, Reconstruction(), 0, grid_.Rows());
        for (int row = 0; row < grid_.Rows(); ++row) filter.FilterRow(row);
    }
    anchors_[kBackward]->PrepareForSearch(stream_);
}

// Compares what the decisions were based on with what coding really gave, and refits the models
// once at the end. It reads `outcomes_`, so it must follow the final pass before another pass
// overwrites them. Macroblocks without a residual teach nothing.
void PictureCoder::UpdateCostModels(const PictureTools& tools, const MacroblockGrid& grid,
                                    const Planes& reconstruction) {
    const auto squaredError = primitives::BlockCost<uint8_t>().ssd[primitives::BlockShape(16, 16)];
    CostModels& models = tools.models;
    const bool fast = options_.fastFeedback;
    for (int index = 0; index < grid.Columns() * grid.Rows(); ++index) {
        const auto& [decision, bits, vectorBits] = outcomes_[index];
        if (!decision.residual) continue;
        const int column = index % grid.Columns();
        const int row = index / grid.Columns();
        const Planes source = tools.source.Samples().At(column, row);
        const Planes coded = reconstruction.At(column, row);
        // The distortion is the sum of squared differences over the 16x16 luma block; chroma is
        // not counted.
        const auto distortion =
            static_cast<int>(squaredError(source.luma, source.lumaStride, coded.luma, coded.lumaStride));
        // Distortion and bits on one scale, the bit part truncated: a distortion of 900 with 41
        // bits at a lambda of 2.5 gives 900 + 102 = 1002.
        const auto weighted = [&](int weightedBits) {
            return distortion + static_cast<int>(weightedBits * tools.lambda);
        };
        if (decision.intra) {
            // The fast decisions judge intra by the distortion model alone, which then learns the bits too.
            models.intraDistortion.Observe({decision.distortion, fast ? weighted(bits + vectorBits) : distortion});
            if (!fast) models.intraBits.Observe({decision.bits, bits + vectorBits});
            continue;
        }
        // The vector's bits are left out, because a search adds its own price for the vector to
        // what the model makes of the SAD.
        models.searchFigure.Observe({decision.sad, weighted(bits)});
        // A macroblock with four vectors was judged by trial coding, whose figures the fast models do not take.
        if (fast && decision.fourVectors) continue;
        models.interDistortion.Observe({decision.distortion, fast ? weighted(bits) : distortion});
        // The fast models have learned distortion and residual bits as one figure above, so just
        // the vector's bits remain, by vector distance. The others learn the residual's bits on
        // their own.
        if (fast) {
            models.vectorBits.Observe({decision.vectorDistance, vectorBits});
        } else {
            models.interBits.Observe({decision.bits, bits});
        }
    }
    models.Update();
}

// One run over a frame. A trial returns after the macroblocks, before filtering and learning, and
// its bits go to a writer that the caller discards.
int64_t PictureCoder::CodePass(Frame& source, const PictureHeader& picture, SearchMethod method, BitWriter& bits,
                               bool trial, TableTrial* tables) {
    // Only the search may look at source pictures; compensation below always reads the
    // reconstructed anchors, which are what a decoder has.
    const auto& searched = options_.searchSources ? sources_ : anchors_;
    const bool greyOutside = picture.IsIntra() && !stream_.IsAdvanced();
    intraPredictor_.Start(grid_.Columns(), greyOutside ? std::optional(MidGreyDc(picture.quantizer)) : std::nullopt);

    ReferenceFrames references;
    for (const Direction direction : {kForward, kBackward})
        references.byDirection[direction].planes = anchors_[direction]->Samples();
    MotionCompensator compensator(stream_, picture, references);
    const BlockCoder blocks(stream_.sequence.profile, picture, options_.trellis);
    MacroblockWriter writer(picture, stream_.sequence.profile);
    const int step = picture.quantizer.AcStep();
    // Holds references to this function's locals, so it must not outlive the call.
    const PictureTools tools{
        .picture = picture,
        .source = source,
        .references = {searched[kForward].get(), searched[kBackward].get()},
        .blocks = blocks,
        .writer = writer,
        .intraPredictor = intraPredictor_,
        .compensator = compensator,
        .models = ModelsFor(step, picture.uniformQuantizer),
        .lambda = CostModels::Lambda(step, picture.uniformQuantizer),
        .searchMethod = method,
        .useFeedback = options_.useFeedback,
        .fastFeedback = options_.fastFeedback,
    };

    WritePictureHeader(stream_, picture, bits);
    const int64_t cost = CodeMacroblocks(tools, bits, tables, grid_, Reconstruction());
    if (trial) return cost;
    // The swap in `Code` made the backward slot the current picture's, so its source goes there
    // and becomes the forward search reference of the next anchor.
    if (reconstructs_ && options_.searchSources) {
        sources_[kBackward]->CopySamples(source);
        sources_[kBackward]->PrepareForSearch(stream_);
    }
    if (reconstructs_) FinishAnchor(picture);
    // Comes after `FinishAnchor`, so the distortion learned is that of the filtered picture when
    // the loop filter is on.
    if (options_.updateModels && picture.type == PictureType::P) UpdateCostModels(tools, grid_, Reconstruction());
    return cost;
}

// The vector mode of a P picture with one vector for each macroblock: the picture is coded on trial, with the fast
// search, with half samples and bilinear interpolation and with quarter samples and bicubic interpolation.
VectorMode PictureCoder::ChooseVectorMode(Frame& source, PictureHeader picture) {
    int64_t best = 0;
    VectorMode chosen = VectorMode::HalfSampleBilinear;
    for (const VectorMode mode : {VectorMode::HalfSampleBilinear, VectorMode::OneVector}) {
        picture.vectorMode = mode;
        BitWriter counter;
        const int64_t cost = CodePass(source, picture, SearchMethod::Fast, counter, true, nullptr);
        // The first mode sets the mark, and the second must be strictly cheaper: at equal costs
        // half samples stay.
        if (mode == VectorMode::HalfSampleBilinear || cost < best) {
            best = cost;
            chosen = mode;
        }
    }
    return chosen;
}

void PictureCoder::Code(Frame& source, Quantizer quantizer, BitWriter& bits, bool uniform) {
    PictureHeader picture = HeaderFor(source.type, quantizer, uniform, source.scaleFactor);
    CheckPictureHeader(stream_, picture, message_);
    reconstructs_ = picture.IsReference() && !options_.intraOnly;
    latestIsB_ = false;
    if (reconstructs_) std::swap(anchors_[kForward], anchors_[kBackward]);
    if (reconstructs_ && options_.searchSources) std::swap(sources_[kForward], sources_[kBackward]);
    if (!picture.IsIntra() && options_.searchMethod == SearchMethod::Medium) source.BuildPyramid();
    if (options_.quarterSampleTrial && picture.type == PictureType::P && picture.vectorMode != VectorMode::Mixed)
        picture.vectorMode = ChooseVectorMode(source, picture);
    // The table trial follows the choice of vector mode, since the symbols it counts depend on
    // that mode.
    if (options_.tableTrial && !picture.IsIntra()) {
        TableTrial tables(picture, stream_.sequence.profile);
        BitWriter counter;
        CodePass(source, picture, SearchMethod::Fast, counter, true, &tables);
        tables.ApplyTo(picture);
    }
    CodePass(source, picture, options_.searchMethod, bits, false, nullptr);
}

// One field of the pair that `sourceField_` and, for a P or B field, the reference fields hold.
int64_t PictureCoder::CodeField(const PictureHeader& picture, BitWriter& bits, SearchMethod method, bool trial,
                                TableTrial* tables) {
    const bool bottom = picture.secondField;
    const bool b = picture.type == PictureType::B;
    intraPredictor_.Start(fieldGrid_.Columns(), std::nullopt);
    // 10.3.7: the fields of a reference repeat their own edges; the second field may refer to the first.
    const Planes frame = b ? bFrame_->Samples() : Reconstruction();
    ReferenceFrames references;
    references.byDirection[kForward] = {anchors_[kForward]->Samples(), true};
    if (b) references.byDirection[kBackward] = {anchors_[kBackward]->Samples(), true};
    references.current = {frame, true};
    MotionCompensator compensator(stream_, picture, references);
    const BlockCoder blocks(stream_.sequence.profile, picture, options_.trellis);
    MacroblockWriter writer(picture, stream_.sequence.profile);
    const int step = picture.quantizer.AcStep();
    const PictureTools tools{
        .picture = picture,
        .source = *sourceField_,
        .references = {referenceField_.get(), b                       ? backwardFields_[0].get()
                                              : picture.twoReferences ? sameParityField_.get()
                                                                      : nullptr},
        .blocks = blocks,
        .writer = writer,
        .intraPredictor = intraPredictor_,
        .compensator = compensator,
        .models = ModelsFor(step, picture.uniformQuantizer),
        .lambda = CostModels::Lambda(step, picture.uniformQuantizer),
        .searchMethod = method,
        .useFeedback = options_.useFeedback,
        .fastFeedback = options_.fastFeedback,
        .fields = {{{referenceField_.get(), sameParityField_.get()},
                    {b ? backwardFields_[0].get() : nullptr, b ? backwardFields_[1].get() : nullptr}}},
    };
    WritePictureHeader(stream_, picture, bits);
    // A view of every other line of the frame, so what is written through it lands in the frame
    // and leaves the other field's lines alone.
    const Planes field = frame.Field(bottom);
    const int64_t cost = CodeMacroblocks(tools, bits, tables, fieldGrid_, field);
    if (trial) return cost;
    // Filtering finishes here, before the second field is prepared, so that the second field
    // searches and predicts from the filtered first.
    if (stream_.entry.tools.loopFilter) {
        LoopFilter filter(stream_.sequence.profile, picture, fieldGrid_, field, 0, fieldGrid_.Rows());
        for (int row = 0; row < fieldGrid_.Rows(); ++row) filter.FilterRow(row);
    }
    // As in frames, P fields teach the models.
    if (options_.updateModels && picture.type == PictureType::P) UpdateCostModels(tools, fieldGrid_, field);
    return cost;
}

// As `ChooseVectorMode`, for a P or B field. A trial's reconstruction is overwritten by the field's coding.
VectorMode PictureCoder::ChooseFieldVectorMode(PictureHeader picture) {
    int64_t best = 0;
    VectorMode chosen = VectorMode::HalfSampleBilinear;
    for (const VectorMode mode : {VectorMode::HalfSampleBilinear, VectorMode::OneVector}) {
        picture.vectorMode = mode;
        BitWriter counter;
        // The caller must have filled `sourceField_` and the reference fields first; both trials
        // and the final coding share those copies.
        const int64_t cost = CodeField(picture, counter, SearchMethod::Fast, true, nullptr);
        if (mode == VectorMode::HalfSampleBilinear || cost < best) {
            best = cost;
            chosen = mode;
        }
    }
    return chosen;
}

// Makes `field` the search's copy of the top or bottom field of `frame`.
void PictureCoder::PrepareField(AnchorFrame& field, const Planes& frame, bool bottom) {
    // This is a copy, not a view, so it has to be made again whenever the frame's lines change,
    // and the search data after it.
    field.CopyField(frame, bottom, stream_.entry.width, stream_.entry.height);
    field.PrepareForSearch(fieldStream_);
}

void PictureCoder::CodeFields(Frame& source, Quantizer quantizer, BitWriter& first, BitWriter& second, bool uniform) {
    using enum PictureType;
    std::array types = source.type == I ? (options_.intraOnly ? std::array{I, I} : std::array{I, P}) : std::array{P, P};
    if (source.type == B) types = {B, B};
    // A B frame is reconstructed apart from the anchors, for its second field.
    if (source.type == B && !bFrame_) {
        bFrame_ = std::make_unique<AnchorFrame>(stream_);
        for (auto& field : backwardFields_) field = std::make_unique<AnchorFrame>(fieldStream_);
    }
    // Needed even for B pairs, because the second field may be predicted from the first.
    reconstructs_ = true;
    latestIsB_ = source.type == B;
    if (!latestIsB_) std::swap(anchors_[kForward], anchors_[kBackward]);
    // The top field must be completely coded before the bottom one is set up, as the bottom's
    // references may be copied from it.
    for (const bool bottom : {false, true}) {
        PictureHeader picture = HeaderFor(types[bottom], quantizer, uniform, source.scaleFactor);
        picture.coding = FrameCoding::FieldPair;
        picture.fieldTypes = types;
        picture.secondField = bottom;
        picture.topFieldFirst = true;
        // Four vectors come only with quarter samples and bicubic interpolation.
        const bool mixed = options_.fourVectors && picture.type != I;
        picture.vectorMode = mixed ? VectorMode::Mixed : VectorMode::HalfSampleBilinear;
        // REFFIELD 0 is the nearer field, of the other parity: for the second field the first. REFFIELD 1 is the
        // field of the same parity in the previous frame, which the second field of an I frame does not have.
        // With two, the macroblocks choose between both; the second field of an I frame has only the first. B fields
        // always have two in each direction, and the second one's nearer forward field is the first.
        picture.oppositeReference = !options_.sameParityFields || source.type == I;
        picture.twoReferences = source.type == B || (options_.twoReferenceFields && source.type != I);
        CheckPictureHeader(stream_, picture, message_);
        sourceField_->CopyField(source.Samples(), bottom, stream_.entry.width, stream_.entry.height);
        const Planes older = anchors_[kForward]->Samples();
        if (picture.type == B) {
            // For the top field this is the older anchor's bottom field; for the bottom field it
            // is the top field just coded in `bFrame_`. The backward fields come from the later
            // anchor in both cases.
            PrepareField(*referenceField_, bottom ? bFrame_->Samples() : older, !bottom);
            PrepareField(*sameParityField_, older, bottom);
            PrepareField(*backwardFields_[0], anchors_[kBackward]->Samples(), !bottom);
            PrepareField(*backwardFields_[1], anchors_[kBackward]->Samples(), bottom);
        } else if (picture.type == P) {
            const bool opposite = picture.oppositeReference || picture.twoReferences;
            // With opposite parity, the top field takes the older frame's bottom field and the
            // bottom field the top of the current frame. With the same parity, `opposite` is
            // false, so the last argument equals `bottom` and both take their own parity from the
            // older frame.
            PrepareField(*referenceField_, opposite && bottom ? Reconstruction() : older, opposite != bottom);
            if (picture.twoReferences) PrepareField(*sameParityField_, older, bottom);
        }
        // Built after `CopyField`, from this field's samples, and needed just by the medium search
        // of the final pass, as the trials search fast.
        if (picture.type != I && options_.searchMethod == SearchMethod::Medium) sourceField_->BuildPyramid();
        if (picture.type != I && !mixed && options_.quarterSampleTrial)
            picture.vectorMode = ChooseFieldVectorMode(picture);
        if (picture.type != I && options_.tableTrial) {
            TableTrial tables(picture, stream_.sequence.profile);
            BitWriter counter;
            CodeField(picture, counter, SearchMethod::Fast, true, &tables);
            tables.ApplyTo(picture);
        }
        CodeField(picture, bottom ? second : first, options_.searchMethod, false, nullptr);
    }
}

}  // namespace qre::vc1
