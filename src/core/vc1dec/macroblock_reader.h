// The macroblock layer up to the transform type, with the vectors it leads to (SMPTE 421M 7.1.3 and 9.1.3).
#pragma once

#include "core/syntax/vc1/code_tables.h"
#include "core/syntax/vc1/derived_vectors.h"
#include "core/syntax/vc1/vector_prediction.h"
#include "core/vc1dec/code_lookups.h"
#include "core/vc1dec/frame_descriptor.h"

namespace qre::vc1 {

/// Serves one slice, and borrows all that it is given.
class MacroblockReader {
public:
    MacroblockReader(BitReader& bits, const MacroblockSite& site, Profile profile, const PictureLayer& layer,
                     const CodeLookups& codes);

    /// Fills in the site's current macroblock. `anchor` counts in B pictures only. False for an invalid quantiser.
    [[nodiscard]] bool Read(const AnchorMotion& anchor);
    /// ACPRED of the macroblock last read.
    bool AcPrediction() const { return acPrediction_; }

private:
    // MVDATA of a progressive picture.
    struct VectorData {
        MotionVector differential;
        bool intra = false;
        bool more = false;
    };
    // MVDATA of a field.
    struct FieldVectorData {
        MotionVector differential;
        bool nonDominant = false;
    };

    Macroblock& Current() const { return *site_.current; }
    bool ReadFlag(const Bitplane& plane) { return plane.Flag(bits_, site_.column, site_.row); }
    void ReadPattern() { Current().codedBlocks = static_cast<uint8_t>(codes_.pattern->Decode(bits_)); }
    MotionVector Resolve(const VectorPredictor& predictor) {
        if (!predictor.hybrid) return predictor.vector;
        return bits_.ReadFlag() ? predictor.top : predictor.left;
    }
    Quantizer QuantizerByPosition() const;
    void ReadQuantizer();
    int ReadComponent(VectorClass range);
    void ReadPredictionType();
    void ReadIntraPicture();

    VectorData ReadVectorData();
    void ReadProgressiveP();
    void ReadFourVectors(bool skipped);
    void ReadProgressiveB(const AnchorMotion& anchor);
    void ReadProgressiveTail(bool hasPattern);

    FieldVectorData ReadInterlacedVectorData(bool present);
    void ReadInterlacedFrame(const AnchorMotion& anchor);
    void ReadFrameIntra();
    void ReadFramePVectors(const MacroblockMode& mode);
    void ReadFrameBVectors(const MacroblockMode& mode, bool skipped);
    void ReadFrameVector(Direction direction, int block, bool present);
    void ReadField(const AnchorMotion& anchor);
    void ReadFieldBVectors(const MacroblockMode& mode, const AnchorMotion& anchor);
    void ReadFieldVectors(Direction direction, const MacroblockMode& mode);
    void ReadFieldVector(Direction direction, int block, bool present);

    BitReader& bits_;
    const MacroblockSite& site_;
    Profile profile_;
    const PictureHeader& picture_;
    const Bitplanes& planes_;
    const CodeLookups& codes_;
    bool acPrediction_ = false;
    bool valid_ = true;
};

inline int MacroblockReader::ReadComponent(VectorClass range) {
    const auto code = static_cast<int>(bits_.Read(range.bits));
    const int magnitude = (code >> 1) + range.offset;
    return (code & 1) != 0 ? -magnitude : magnitude;
}

}  // namespace qre::vc1
