// The macroblocks of interlaced P and B pictures: frames (SMPTE 421M 10.7 and 10.8) and fields (10.3 and 10.4).
#include "core/vc1dec/macroblock_reader.h"

namespace qre::vc1 {
namespace {

// Hands out the flags of 2MVBP or 4MVBP, first to last.
class VectorPattern {
public:
    // The first flag is the highest of the `count` bits: pattern 8 with a count of 4 yields true,
    // false, false, false. Next may be called at most `count` times, as the shift would turn
    // negative after that.
    VectorPattern(int pattern, int count) : pattern_(pattern), left_(count) {}
    bool Next() { return (pattern_ >> --left_ & 1) != 0; }

private:
    int pattern_;
    int left_;
};

// The first block of each field's pair. With a vector for each field, blocks 0 and 1 hold that of
// the top field, 2 and 3 that of the bottom field.
constexpr int kTopFieldBlock = 0;
constexpr int kBottomFieldBlock = 2;

// Prediction from both counts as forward, so callers handle the forward vector first and reach the
// backward one through Reverse.
Direction DirectionOf(Prediction prediction) {
    return prediction == Prediction::Backward ? kBackward : kForward;
}

}  // namespace

// 10.3.5.4.2.
MacroblockReader::FieldVectorData MacroblockReader::ReadInterlacedVectorData(bool present) {
    // An absent differential uses no bits and comes out as zero with the dominant field, which
    // leaves the predictor as the vector.
    if (!present) return {};
    const bool twoReferences = picture_.twoReferences;
    const int symbol = codes_.vector->Decode(bits_);
    int x = 0;
    int y = 0;
    bool nonDominant = false;
    if (symbol == (twoReferences ? kTwoReferenceVectorEscape : kOneReferenceVectorEscape)) {
        x = static_cast<int>(bits_.Read(picture_.range.bitsX));
        y = static_cast<int>(bits_.Read(picture_.range.bitsY));
        // With two references the lowest bit of an escaped y tells the field, and the rest is the
        // component, rounded up. A raw 5 gives the non-dominant field and (5 + 1) >> 1 = 3, a raw
        // 4 the dominant field and 2.
        nonDominant = twoReferences && (y & 1) != 0;
        if (twoReferences) y = (y + 1) >> 1;
    } else {
        // The symbol, plus 1 since the all-zero pair has no code, is a row for y and a column for
        // x. With two references there are two rows for each y class, the odd one for the
        // non-dominant field: row 3 is class 1, non-dominant. The x bits must be read first.
        const int row = (symbol + 1) / kInterlacedVectorClasses;
        nonDominant = twoReferences && (row & 1) != 0;
        x = ReadComponent(InterlacedVectorClass((symbol + 1) % kInterlacedVectorClasses, picture_.extendedX));
        y = ReadComponent(InterlacedVectorClass(twoReferences ? row >> 1 : row, picture_.extendedY));
    }
    const int shift = picture_.IsHalfSample() ? 1 : 0;
    return {{x << shift, y << shift}, nonDominant};
}

// Sets the vector of `block`, and of the blocks that share it.
void MacroblockReader::ReadFrameVector(Direction direction, int block, bool present) {
    Macroblock& macroblock = Current();
    // The kind of predictor follows from the macroblock's motion, so that must be set before this
    // is called.
    const MotionVector predictor = macroblock.HasFieldVectors() ? PredictFrameFieldVector(site_, direction, block)
                                                                : PredictFrameVector(site_, direction, block);
    const MotionVector vector = AddDifferential(predictor, ReadInterlacedVectorData(present).differential, picture_);
    if (macroblock.motion == MotionType::OneVector) return macroblock.SetVector(direction, vector);
    // Four vectors have one block each. A single field vector of a direction is copied to the
    // right-hand block of its pair too, so block 2 also fills block 3. One vector for the whole
    // macroblock has already returned above.
    macroblock.SetBlockVector(direction, block, vector);
    if (macroblock.motion == MotionType::TwoFieldVectors) macroblock.SetBlockVector(direction, block + 1, vector);
}

void MacroblockReader::ReadFramePVectors(const MacroblockMode& mode) {
    if (mode.hasPattern) ReadPattern();
    if (mode.motion == MotionType::OneVector) return ReadFrameVector(kForward, 0, mode.hasDifferential);
    const bool two = mode.motion == MotionType::TwoFieldVectors;
    // One flag for each vector, telling whether it has a differential. With two field vectors the
    // loop visits blocks 0 and 2, so flags 0, 1 leave the top field at its predictor and read a
    // differential for the bottom field.
    VectorPattern pattern((two ? codes_.twoVectorPattern : codes_.fourVectorPattern)->Decode(bits_), two ? 2 : 4);
    for (int block = 0; block < kLumaBlocks; block += two ? 2 : 1) ReadFrameVector(kForward, block, pattern.Next());
}

void MacroblockReader::ReadFrameBVectors(const MacroblockMode& mode, bool skipped) {
    Macroblock& macroblock = Current();
    ReadPredictionType();
    const bool byField = macroblock.HasFieldVectors();
    const bool both = macroblock.prediction == Prediction::Both;
    // The bit that swaps the direction for the bottom field exists only for field vectors in a
    // single direction. It lies between the prediction type and the pattern, so these three reads
    // must keep their order.
    macroblock.switchesDirection = byField && !both && bits_.ReadFlag();
    if (mode.hasPattern) ReadPattern();

    const Direction direction = DirectionOf(macroblock.prediction);
    if (!byField && !both) {
        ReadFrameVector(direction, 0, mode.hasDifferential);
        // The unused direction gets a predictor too, the one for the top field, spread over all
        // blocks, so that neighbours find a vector there.
        macroblock.SetVector(Reverse(direction), PredictFrameFieldVector(site_, Reverse(direction), kTopFieldBlock));
        return;
    }
    // There are four flags for two fields in two directions, and two flags for either alone. A
    // skipped macroblock has no code here, and the zero pattern keeps its vectors at their
    // predictors.
    const bool four = byField && both;
    const Vlc& patternCodes = four ? *codes_.fourVectorPattern : *codes_.twoVectorPattern;
    VectorPattern pattern(skipped ? 0 : patternCodes.Decode(bits_), four ? 4 : 2);
    if (macroblock.switchesDirection) {
        // Each of the two vectors serves its direction's neighbours for both fields.
        for (const int block : {kTopFieldBlock, kBottomFieldBlock}) {
            // The top field uses the direction read, the bottom field the reverse. They are stored
            // in different arrays, so spreading the second vector over its direction does not
            // overwrite the first.
            const Direction own = block == kTopFieldBlock ? direction : Reverse(direction);
            ReadFrameVector(own, block, pattern.Next());
            macroblock.SetVector(own, macroblock.vectors[own][block]);
        }
        return;
    }
    // For each field the forward vector precedes the backward one. With field vectors and both
    // directions, flags 0, 1, 1, 0 give differentials to the top field's backward vector and the
    // bottom field's forward one. In a single direction the && keeps the reverse vector from
    // taking a flag, and it becomes its predictor.
    for (int block = kTopFieldBlock; block <= (byField ? kBottomFieldBlock : kTopFieldBlock); block += 2) {
        ReadFrameVector(direction, block, pattern.Next());
        ReadFrameVector(Reverse(direction), block, both && pattern.Next());
    }
}

void MacroblockReader::ReadFrameIntra() {
    Current().MakeIntra();
    // The stream order is transform type, a bit for the presence of the pattern, ACPRED and
    // quantiser. The quantiser is read even without a pattern, unlike in inter macroblocks.
    Current().fieldTransform = bits_.ReadFlag();
    if (bits_.ReadFlag()) ReadPattern();
    acPrediction_ = bits_.ReadFlag();
    ReadQuantizer();
}

void MacroblockReader::ReadInterlacedFrame(const AnchorMotion& anchor) {
    Macroblock& macroblock = Current();
    const bool skipped = ReadFlag(planes_.skipped);
    const MacroblockMode mode =
        skipped ? MacroblockMode{MotionType::OneVector} : kFrameModes[codes_.mode->Decode(bits_)];
    if (mode.motion == MotionType::Intra) return ReadFrameIntra();

    macroblock.motion = mode.motion;
    macroblock.fieldTransform = mode.fieldTransform;
    if (picture_.type == PictureType::P) {
        ReadFramePVectors(mode);
    } else if (ReadFlag(planes_.direct)) {
        macroblock.prediction = Prediction::Both;
        SetDirectVectors(site_, anchor, picture_, profile_);
        if (mode.hasPattern) ReadPattern();
    } else {
        ReadFrameBVectors(mode, skipped);
    }
    // The quantiser comes last on all inter paths. The pattern is read within the branches
    // instead, because its place differs: before the vectors in P, but after the prediction type
    // in B.
    if (mode.hasPattern) ReadQuantizer();
}

void MacroblockReader::ReadFieldVector(Direction direction, int block, bool present) {
    // The differential is read in a statement of its own because Resolve below may read a bit that
    // follows it in the stream.
    const FieldVectorData data = ReadInterlacedVectorData(present);
    const FieldVectorPredictor predictor(site_, picture_, direction, block);
    // With two references the predictor says which field dominates and the stream whether to
    // depart from it. If the opposite field dominates and the non-dominant one is signalled, true
    // != true gives the same field. With one reference the picture header decides for all
    // macroblocks.
    const bool opposite =
        picture_.twoReferences ? predictor.OppositeDominates() != data.nonDominant : picture_.oppositeReference;
    const MotionVector vector =
        AddDifferential(Resolve(predictor.Predict(opposite)), data.differential, picture_, opposite);
    if (block == kWholeMacroblock) {
        Current().SetVector(direction, vector, opposite);
    } else {
        Current().SetBlockVector(direction, block, vector, opposite);
    }
}

void MacroblockReader::ReadFieldVectors(Direction direction, const MacroblockMode& mode) {
    // The mode itself tells whether a single vector has a differential. Four vectors are preceded
    // by a code with a flag for each, in block order.
    if (mode.motion == MotionType::OneVector) return ReadFieldVector(direction, kWholeMacroblock, mode.hasDifferential);
    VectorPattern pattern(codes_.fourVectorPattern->Decode(bits_), kLumaBlocks);
    for (int block = 0; block < kLumaBlocks; ++block) ReadFieldVector(direction, block, pattern.Next());
}

void MacroblockReader::ReadFieldBVectors(const MacroblockMode& mode, const AnchorMotion& anchor) {
    Macroblock& macroblock = Current();
    bool hasSecondDifferential = false;
    // A set forward flag has no type bits after it and leaves the prediction as reset by Read.
    // Otherwise a macroblock with four vectors is backward without a type bit, as interpolation
    // and direct mode exist for one vector only.
    if (!ReadFlag(planes_.forward)) {
        // BMVTYPE: 0 is backward, 10 direct and 11 interpolated.
        const bool both = mode.motion == MotionType::OneVector && bits_.ReadFlag();
        macroblock.prediction = both ? Prediction::Both : Prediction::Backward;
        // Bits 1, 0 end here with direct vectors. Bits 1, 1, 1 mean interpolation with a second
        // differential, whose flag is read before either vector.
        if (both && !bits_.ReadFlag()) return SetDirectVectors(site_, anchor, picture_, profile_);
        hasSecondDifferential = both && bits_.ReadFlag();  // INTERPMVP
    }
    // A direction that is not used takes its predictor.
    const Direction direction = DirectionOf(macroblock.prediction);
    // With both directions this reads the forward vector and the next line the backward one. For a
    // single direction hasSecondDifferential is still false.
    ReadFieldVectors(direction, mode);
    ReadFieldVector(Reverse(direction), kWholeMacroblock, hasSecondDifferential);
}

void MacroblockReader::ReadField(const AnchorMotion& anchor) {
    // Fields have no skip flag: the mode code alone tells what follows. An intra macroblock has
    // its quantiser and ACPRED ahead of the pattern, while an inter one ends with pattern and
    // quantiser, or with its vectors if it has no pattern.
    const MacroblockMode& mode = kFieldModes[codes_.mode->Decode(bits_)];
    if (mode.motion == MotionType::Intra) {
        Current().MakeIntra();
        ReadQuantizer();
        acPrediction_ = bits_.ReadFlag();
        if (mode.hasPattern) ReadPattern();
        return;
    }
    Current().motion = mode.motion;
    if (picture_.type == PictureType::P) {
        ReadFieldVectors(kForward, mode);
    } else {
        ReadFieldBVectors(mode, anchor);
    }
    if (!mode.hasPattern) return;
    ReadPattern();
    ReadQuantizer();
}

}  // namespace qre::vc1
