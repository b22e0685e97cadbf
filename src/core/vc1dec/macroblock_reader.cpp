// What all pictures share, and the macroblocks of intra pictures and of progressive P and B pictures.
#include "core/vc1dec/macroblock_reader.h"

#include <bit>

#include "core/syntax/vc1/intra_prediction.h"

namespace qre::vc1 {

// Keeps references to everything except the profile, so the slice's objects must outlive the
// reader. The site is looked up again on every call, so the caller picks the next macroblock by
// moving the site.
MacroblockReader::MacroblockReader(BitReader& bits, const MacroblockSite& site, Profile profile,
                                   const PictureLayer& layer, const CodeLookups& codes)
    : bits_(bits), site_(site), profile_(profile), picture_(layer.header), planes_(layer.planes), codes_(codes) {}

inline Quantizer MacroblockReader::QuantizerByPosition() const {
    using enum QuantizerVariation::Edge;
    // Builds a mask of the picture edges this macroblock touches; one shared bit with
    // variation.edges selects the alternative quantiser. The top left macroblock of a larger
    // picture gives kLeft | kTop, and in a picture one column wide every macroblock has both kLeft
    // and kRight.
    const QuantizerVariation& variation = picture_.variation;
    if (variation.edges == 0) return picture_.quantizer;
    const int edges = (site_.column == 0 ? kLeft : 0) | (site_.column + 1 == site_.columns ? kRight : 0) |
                      (site_.row == 0 ? kTop : 0) | (site_.row + 1 == site_.rows ? kBottom : 0);
    return (edges & variation.edges) != 0 ? variation.alternative : picture_.quantizer;
}

// MQDIFF and ABSMQ, in pictures that have them.
void MacroblockReader::ReadQuantizer() {
    // With any other mode no bits are read, and the quantiser that Read set by position stays.
    const QuantizerVariation& variation = picture_.variation;
    if (variation.mode == QuantizerVariation::Mode::TwoLevel) {
        if (bits_.ReadFlag()) Current().quantizer = variation.alternative;
    } else if (variation.mode == QuantizerVariation::Mode::Free) {
        // Values 0 to 6 are added to the picture's quantiser, and 7 announces an absolute value of
        // five bits. With a picture quantiser of 4, a 3 gives 7. A result outside 1 to kMaxQuant
        // is still stored, but clears valid_, which Read returns.
        const uint32_t difference = bits_.Read(3);
        const uint32_t quant = difference == 7 ? bits_.Read(5) : picture_.quantizer.quant + difference;
        valid_ = quant >= 1 && quant <= kMaxQuant;
        Current().quantizer = {static_cast<uint8_t>(quant), false};
    }
}

// BMVTYPE of frames.
void MacroblockReader::ReadPredictionType() {
    const int code = ReadUnary(bits_, false, 2);
    // Code 0 stands for the direction the picture prefers, 1 for the other one and 2 for both. If
    // backward is preferred, 0 gives true == true, so backward, and 1 gives false == true, so
    // forward.
    const bool backward = (code == 0) == picture_.PrefersBackward();
    Current().prediction = code == 2 ? Prediction::Both : (backward ? Prediction::Backward : Prediction::Forward);
}

void MacroblockReader::ReadIntraPicture() {
    Macroblock& macroblock = Current();
    macroblock.MakeIntra();
    if (picture_.coding == FrameCoding::InterlacedFrame) macroblock.fieldTransform = ReadFlag(planes_.fieldTransform);
    ReadPattern();
    for (int block = 0; block < kLumaBlocks; ++block) {
        // The luma bits just read are differences from a prediction, so XOR turns them into real
        // flags. They are updated in place and in block order, so that a prediction looking at an
        // earlier block of this macroblock finds its final flag.
        macroblock.codedBlocks ^= PredictCodedFlag(site_, block) ? BlockBit(block) : 0;
    }
    acPrediction_ = profile_ == Profile::Advanced ? ReadFlag(planes_.acPrediction) : bits_.ReadFlag();
    if (picture_.overlap == OverlapMode::PerMacroblock) macroblock.overlap = ReadFlag(planes_.overlap);
    ReadQuantizer();
}

// 8.3.5.2.1.
inline MacroblockReader::VectorData MacroblockReader::ReadVectorData() {
    // Each kind has two symbols, the upper one, kVectorKinds higher, announcing that more data
    // follows. The 1 is added because symbol 0, a zero differential with nothing after it, has no
    // code of its own.
    const int symbol = codes_.vector->Decode(bits_) + 1;
    const bool more = symbol >= kVectorKinds;
    const int kind = more ? symbol - kVectorKinds : symbol;
    if (kind == kIntraVectorKind) return {{}, true, more};

    const bool halfSample = picture_.IsHalfSample();
    const int shift = halfSample ? 1 : 0;
    const bool escaped = kind == kEscapeVectorKind;
    // Escaped components are raw fields whose sign is not extended here. Otherwise the kind is a
    // pair of classes, the remainder for x and the quotient for y. In half-sample pictures the
    // fields are a bit shorter and both components are doubled at the end, so all vectors share
    // one unit. The x bits come before the y bits.
    const int x = escaped ? static_cast<int>(bits_.Read(picture_.range.bitsX - shift))
                          : ReadComponent(ProgressiveVectorClass(kind % kProgressiveVectorClasses, halfSample));
    const int y = escaped ? static_cast<int>(bits_.Read(picture_.range.bitsY - shift))
                          : ReadComponent(ProgressiveVectorClass(kind / kProgressiveVectorClasses, halfSample));
    return {{x << shift, y << shift}, false, more};
}

// What follows the vectors of a one-vector macroblock.
inline void MacroblockReader::ReadProgressiveTail(bool hasPattern) {
    // The order of the elements depends on the case. An intra macroblock without a pattern has
    // quantiser, then ACPRED; one with a pattern has ACPRED, pattern, quantiser. An inter
    // macroblock without a pattern has nothing here.
    const bool intra = Current().motion == MotionType::Intra;
    if (intra && !hasPattern) ReadQuantizer();
    if (intra) acPrediction_ = bits_.ReadFlag();
    if (!hasPattern) return;
    ReadPattern();
    ReadQuantizer();
}

inline void MacroblockReader::ReadProgressiveP() {
    // Flag receives the bit reader because a plane may be coded raw, with its bits inside the
    // macroblocks. The four-vector flag must therefore be fetched before the skip flag, and not at
    // all unless the mode is mixed.
    const bool fourVectors = picture_.vectorMode == VectorMode::Mixed && ReadFlag(planes_.fourVectors);
    const bool skipped = ReadFlag(planes_.skipped);
    if (fourVectors) return ReadFourVectors(skipped);

    const VectorData data = skipped ? VectorData{} : ReadVectorData();
    if (data.intra) {
        Current().MakeIntra();
    } else {
        // A skipped macroblock still moves by its predictor, with a zero differential. Resolve may
        // read a bit to choose between two candidates, even then, so it has to run after
        // ReadVectorData.
        const MotionVector predictor = Resolve(PredictProgressiveVector(site_, kWholeMacroblock));
        Current().SetVector(kForward, AddDifferential(predictor, data.differential, picture_));
    }
    ReadProgressiveTail(data.more);
}

// Here a luma bit of CBPCY announces BLKMVDATA, which in turn says whether the block has coefficients.
void MacroblockReader::ReadFourVectors(bool skipped) {
    Macroblock& macroblock = Current();
    macroblock.motion = MotionType::FourVectors;
    if (!skipped) ReadPattern();
    for (int block = 0; block < kLumaBlocks; ++block) {
        // A skipped macroblock has read no pattern, so its codedBlocks is still zero from the
        // reset in Read and all four vectors equal their predictors.
        const VectorData data = macroblock.IsCoded(block) ? ReadVectorData() : VectorData{};
        if (!data.more) macroblock.codedBlocks &= ~BlockBit(block);
        if (data.intra) {
            macroblock.intraBlocks |= BlockBit(block);
            continue;
        }
        // The vector is stored before the next block is predicted, as that block may have this one
        // for a neighbour.
        const MotionVector predictor = Resolve(PredictProgressiveVector(site_, block));
        macroblock.SetBlockVector(kForward, block, AddDifferential(predictor, data.differential, picture_));
    }
    // So far intraBlocks has luma bits only. Three or four intra luma blocks make both chroma
    // blocks intra as well; with two, chroma stays inter.
    if (std::popcount(macroblock.intraBlocks) > 2) macroblock.intraBlocks |= kBothChromaBlocks;
    if (macroblock.intraBlocks == 0 && macroblock.codedBlocks == 0) return;
    ReadQuantizer();
    // The order of the operands matters: the ACPRED bit exists only if some block is intra and has
    // a neighbour to predict from, and reading it otherwise would shift all that follows.
    acPrediction_ = macroblock.intraBlocks != 0 && HasIntraPredictor(site_) && bits_.ReadFlag();
}

void MacroblockReader::ReadProgressiveB(const AnchorMotion& anchor) {
    Macroblock& macroblock = Current();
    const bool direct = ReadFlag(planes_.direct);
    const bool skipped = ReadFlag(planes_.skipped);
    // Direct and skipped macroblocks have no MVDATA, so `more` is made up: a direct one that is
    // not skipped goes on to its pattern, a skipped one ends without.
    const VectorData first = direct || skipped ? VectorData{.differential = {}, .more = !skipped} : ReadVectorData();
    if (first.intra) {
        macroblock.MakeIntra();
        return ReadProgressiveTail(first.more);
    }

    // A direction that is not used keeps the vector of direct mode, for its neighbours to predict from.
    SetDirectVectors(site_, anchor, picture_, profile_);
    if (direct) {
        macroblock.prediction = Prediction::Both;
        return ReadProgressiveTail(first.more);
    }
    ReadPredictionType();
    // Of two vectors the backward one comes first, and the forward one only if that announces more.
    VectorData last = first;
    // With a single direction `last` remains equal to `first`, so the one differential serves
    // whichever direction is set below, and its `more` decides about the pattern. With both, that
    // decision passes to the second vector.
    if (macroblock.prediction == Prediction::Both) last = first.more ? ReadVectorData() : VectorData{};
    const auto setVector = [&](Direction direction, MotionVector differential) {
        const MotionVector predictor = PredictProgressiveBVector(site_, direction, profile_);
        macroblock.SetVector(direction, AddDifferential(predictor, differential, picture_));
    };
    if (macroblock.prediction != Prediction::Forward) setVector(kBackward, first.differential);
    if (macroblock.prediction != Prediction::Backward) setVector(kForward, last.differential);
    ReadProgressiveTail(last.more);
}

bool MacroblockReader::Read(const AnchorMotion& anchor) {
    Macroblock& macroblock = Current();
    // The readers rely on this reset: many fields are written only if the stream has them, and the
    // bit masks are built up from zero. The quantiser by position has to follow it, as a default
    // that ReadQuantizer may replace.
    macroblock = {};
    macroblock.quantizer = QuantizerByPosition();
    macroblock.overlap = picture_.overlap == OverlapMode::All;
    // The order of the tests matters. Intra pictures of every coding share one reader, and fields
    // and interlaced frames must be gone before the type alone separates progressive P from B.
    if (picture_.IsIntra()) {
        ReadIntraPicture();
    } else if (picture_.IsField()) {
        ReadField(anchor);
    } else if (picture_.coding == FrameCoding::InterlacedFrame) {
        ReadInterlacedFrame(anchor);
    } else if (picture_.type == PictureType::P) {
        ReadProgressiveP();
    } else {
        ReadProgressiveB(anchor);
    }
    return valid_;
}

}  // namespace qre::vc1
