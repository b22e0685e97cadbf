// The GOB and macroblock layers of H.263 (clauses 5.2 and 5.3), for every type of picture.
#pragma once

#include "core/h263/advanced_intra.h"
#include "core/h263/layer_tables.h"
#include "core/h263/motion.h"
#include "core/h263/picture_header.h"

namespace qre::h263 {

/// The frames that a picture is made of; all have its size.
struct PictureContext {
    Frame* target = nullptr;
    Frame* bPart = nullptr;           ///< Of a PB frame.
    const Frame* forward = nullptr;   ///< The earlier picture.
    const Frame* backward = nullptr;  ///< The later one of a B picture; the reference layer's of EI and EP pictures.
    MotionField* motion = nullptr;    ///< The picture's own; for a B picture, that of the later picture.
    int64_t trb = 0;                  ///< From the earlier picture to the B picture or part.
    int64_t trd = 0;                  ///< From the earlier picture to the later one.
    bool hasGobHeaders = true;
};

class PictureDecoder {
public:
    /// Decodes what follows the picture header, leaving `bits` behind it. False if something had to be concealed.
    bool Decode(BitReader& bits, const PictureHeader& header, const PictureContext& context);

private:
    /// A macroblock that has been read, and waits to be reconstructed.
    struct Macroblock {
        Vector place;
        Prediction prediction = Prediction::Forward;
        Prediction bPrediction = Prediction::Bidirectional;
        BlockVectors forward{};  ///< Of a B, EI or EP macroblock, or of the B part.
        BlockVectors backward{};
        IntraMode intraMode = IntraMode::Dc;
        Residual residual;
        Residual bResidual;
    };

    // picture_decoder.cpp
    std::optional<int> ReadGobHeader(int firstAllowed);
    bool DecodeRow(int row);
    void Conceal(int endRow);
    bool ReadMacroblock(Macroblock& mb);
    bool ReadBaseMacroblock(Macroblock& mb, int mcbpc);
    void ReadIntraMode(Macroblock& mb);
    int ReadPattern(int cbpc, bool complemented);
    bool ReadQuantChange();
    bool ReadBlocks(Macroblock& mb, int pattern);
    void Reconstruct(Macroblock& mb);

    // bidirectional.cpp
    PbMode ReadPbMode();
    bool ReadBPartVectors(Macroblock& mb, const PbMode& mode);
    void ScaleVectors(Macroblock& mb, Vector delta) const;
    void ReconstructBPart(Macroblock& mb);
    bool ReadLayerMacroblock(Macroblock& mb);
    bool ReadLayerVectors(Macroblock& mb);
    void PredictLayerMacroblock(const Macroblock& mb);

    bool InAnnexO() const { return header_.type >= PictureType::B && header_.type <= PictureType::EP; }
    MacroblockInfo& InfoOf(Vector mb) {
        return header_.type == PictureType::B ? bForward_[mb] : (*context_.motion)[mb];
    }

    const primitives::DctKernels& dct_ = primitives::Dct();
    BitReader bits_;
    PictureHeader header_;
    PictureContext context_;
    VectorCoding vectorCoding_ = VectorCoding::Baseline;
    int quant_ = 0;
    int topRow_ = 0;  ///< The first row after the last header.
    Vector next_;     ///< The first macroblock that has not been read.
    IntraPredictor intraPredictor_;
    std::array<Macroblock, 2> macroblocks_;  ///< By the parity of the column.
    MotionField bForward_;
    MotionField bBackward_;
    Vector bPartPredictor_;  ///< M.2.2.
};

}  // namespace qre::h263
