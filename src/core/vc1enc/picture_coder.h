// Codes the pictures of a stream in coding order, and keeps the references that a decoder has.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/syntax/vc1/derived_vectors.h"
#include "core/vc1enc/mode_decision.h"

namespace qre::vc1 {

class TableTrial;

class PictureCoder {
public:
    struct Options {
        SearchMethod searchMethod = SearchMethod::Medium;
        bool updateModels = false;
        bool intraOnly = false;           ///< Nothing is reconstructed.
        bool fourVectors = false;         ///< P pictures have mixed vectors: one or four per macroblock.
        bool trellis = false;             ///< Levels of luma blocks are chosen by rate and distortion.
        bool quarterSampleTrial = false;  ///< One-vector P pictures and fields may have quarter samples and bicubic
                                          ///< interpolation.
        bool tableTrial = false;          ///< P and B pictures and fields choose their code tables on trial.
        bool searchSources = false;       ///< The search looks at the references' source pictures.
        bool useFeedback = true;          ///< Decisions by trial coding and the cost models.
        bool fastFeedback = false;        ///< With `useFeedback`: by Hadamard sums and the models instead.
        bool fields = false;              ///< Each frame is a pair of fields, top first.
        bool sameParityFields = false;    ///< P fields of P frames refer to the field of their own parity.
        bool twoReferenceFields = false;  ///< P fields of P frames refer to both, each macroblock to one.
    };

    PictureCoder(const StreamParameters& stream, Options options);

    /// Writes the picture layer of `source`, as its type says. `quantizer` is PQINDEX with HALFQP.
    void Code(Frame& source, Quantizer quantizer, BitWriter& bits, bool uniform = true);
    /// The same for a frame coded as fields: an I frame as an I and a P field, a P frame as two P fields, a B frame as
    /// two B fields.
    void CodeFields(Frame& source, Quantizer quantizer, BitWriter& first, BitWriter& second, bool uniform = true);

    /// The last I or P picture as it is decoded.
    Planes Reconstruction() { return anchors_[kBackward]->Samples(); }
    /// The same, or the B frame last coded as fields.
    Planes LatestReconstruction() { return latestIsB_ ? bFrame_->Samples() : Reconstruction(); }
    /// For a `step` of 2 * PQUANT + HALFQP.
    CostModels& ModelsFor(int step, bool uniform);
    /// Those of the last frame coded, as its macroblock layer has them.
    const MacroblockGrid& Macroblocks() const { return grid_; }
    /// The last warning of the pictures' headers' check, if any.
    const std::u16string& Message() const { return message_; }

private:
    // What a macroblock of a P picture teaches the cost models.
    struct Outcome {
        MacroblockDecision decision;
        int bits = 0;  // Less those of its vector.
        int vectorBits = 0;
    };

    /// `scaleFactor` is a B picture's BFRACTION.
    PictureHeader HeaderFor(PictureType type, Quantizer quantizer, bool uniform, int scaleFactor);
    VectorPredictors PredictVectors(const MacroblockSite& site, const PictureHeader& picture) const;
    void CodeIntra(const PictureTools& tools, const MacroblockSite& site, const Planes& target);
    /// With the `trial` coding of `decision`, its levels and samples are taken.
    void CodeInter(const PictureTools& tools, const MacroblockSite& site, const MacroblockDecision& decision,
                   const VectorPredictors& predictors, const Planes& target,
                   const ModeDecision::TrialCoding* trial = nullptr);
    int64_t CodeMacroblocks(const PictureTools& tools, BitWriter& bits, TableTrial* tables, MacroblockGrid& grid,
                            const Planes& reconstruction);
    /// A trial is not loop-filtered; it returns the sum of the decisions' costs.
    int64_t CodeField(const PictureHeader& picture, BitWriter& bits, SearchMethod method, bool trial,
                      TableTrial* tables);
    VectorMode ChooseFieldVectorMode(PictureHeader picture);
    void PrepareField(AnchorFrame& field, const Planes& frame, bool bottom);
    /// A trial leaves the references as they were; it returns the sum of the decisions' costs.
    int64_t CodePass(Frame& source, const PictureHeader& picture, SearchMethod method, BitWriter& bits, bool trial,
                     TableTrial* tables);
    VectorMode ChooseVectorMode(Frame& source, PictureHeader picture);
    void FinishAnchor(const PictureHeader& picture);
    void UpdateCostModels(const PictureTools& tools, const MacroblockGrid& grid, const Planes& reconstruction);

    StreamParameters stream_;
    Options options_;
    std::array<std::unique_ptr<AnchorFrame>, 2> anchors_;  // The older, and the newer or the one being coded.
    std::array<std::unique_ptr<AnchorFrame>, 2> sources_;  // Theirs before coding, with `searchSources`.
    std::vector<AnchorMotion> anchorMotion_;               // Of the newer.
    std::array<std::unique_ptr<CostModels>, CostModels::kIndexes> models_;
    std::vector<Outcome> outcomes_;
    int rounding_ = 0;
    bool reconstructs_ = false;  // The current picture.
    bool latestIsB_ = false;     // The latest picture reconstructed is a B frame.

    MacroblockGrid grid_;
    // Fields: their size, and the source and reference fields that the search sees.
    StreamParameters fieldStream_;
    MacroblockGrid fieldGrid_;
    std::unique_ptr<Frame> sourceField_;
    std::unique_ptr<AnchorFrame> referenceField_;  // With two references, that of the other parity.
    std::unique_ptr<AnchorFrame> sameParityField_;
    std::unique_ptr<AnchorFrame> bFrame_;                         // The reconstruction of a B field pair.
    std::array<std::unique_ptr<AnchorFrame>, 2> backwardFields_;  // Of the other parity and of the same.

    IntraPredictor intraPredictor_;
    CodedMacroblock coded_;
    std::u16string message_;
};

}  // namespace qre::vc1
