// The macroblocks that have two references: B parts (H.263 Annexes G and M), and B, EI and EP pictures (Annex O).
#include "core/h263/picture_decoder.h"

namespace qre::h263 {
namespace {

// The symbol of an entry is its index.
template <const auto& kTable>
int ReadEntry(BitReader& bits) {
    // Each table gets its own instantiation, and so its own decoder, built on the first call and
    // kept. The words go in by table order, which is what makes the decoded symbol usable as an
    // index.
    static const Vlc codes = [] {
        std::vector<CodeWord> words;
        for (const auto& entry : kTable) words.push_back(entry.word);
        return Vlc(words);
    }();
    return codes.Decode(bits);
}

template <const auto& kTable>
const LayerMacroblockType* ReadType(BitReader& bits) {
    // A negative index means that no code word matched, and must not reach the table.
    const int index = ReadEntry<kTable>(bits);
    return index < 0 ? nullptr : &kTable[index];
}

// Averages the prediction from `reference` into `target`, rounding down. With `confined`, as in G.5, only where that
// prediction comes from inside the macroblock.
void AveragePrediction(const Frame& reference, Frame& target, Vector mb, const BlockVectors& vectors, int rounding,
                       bool confined) {
    for (int block = 0; block < kBlocks; ++block) {
        const bool luma = block < kLumaBlocks;
        const Vector vector = luma ? vectors[block] : ChromaVector(vectors);
        std::array<uint8_t, 64> prediction;
        reference.Predict({prediction.data(), 8}, PlaneOf(block), BlockPlace(mb, block), 8, vector, rounding);

        // Gives the samples of the block, along one axis, whose prediction lies inside the
        // macroblock. The component is in half samples: with 5 and a luma offset of 8 the range is
        // 0 to 5, because sample 4 reads up to position 15 while sample 5 would need position 16.
        // With -5 and offset 0 it starts at 3. The range can be empty, and then nothing is
        // averaged.
        const auto range = [&](int component, int offset) {
            if (!confined) return std::pair(0, 8);
            return std::pair(std::max(0, ((1 - component) >> 1) - offset),
                             std::min((luma ? 16 : 8) - offset - ((component + 1) >> 1), 8));
        };
        const Vector offset = BlockPlace({}, block);
        const auto [left, right] = range(vector.x, offset.x);
        const auto [top, bottom] = range(vector.y, offset.y);
        for (int y = top; y < bottom; ++y) {
            uint8_t* row = target.Block(mb, block).Row(y);
            for (int x = left; x < right; ++x) row[x] = (row[x] + prediction[8 * y + x]) >> 1;
        }
    }
}

}  // namespace

PbMode PictureDecoder::ReadPbMode() {
    // Both codes are complete, so any bits are a code word.
    if (header_.type == PictureType::PB) return kPbModes[ReadEntry<kPbModes>(bits_)];
    return kImprovedPbModes[ReadEntry<kImprovedPbModes>(bits_)];
}

bool PictureDecoder::ReadBPartVectors(Macroblock& mb, const PbMode& mode) {
    mb.bPrediction = mode.prediction;
    if (mode.prediction == Prediction::Forward) {
        // The predictor is updated in place, so it carries over from one forward macroblock to the
        // next. Any other mode resets it to zero below.
        if (!ReadVector(bits_, vectorCoding_, bPartPredictor_)) return false;
        mb.forward = Spread(bPartPredictor_);
        return true;
    }
    bPartPredictor_ = {};
    Vector delta;
    if (mode.hasVector && !ReadDifference(bits_, vectorCoding_, delta)) return false;
    ScaleVectors(mb, delta);
    return true;
}

// G.4: the two vectors of each block, from that of the later picture.
void PictureDecoder::ScaleVectors(Macroblock& mb, Vector delta) const {
    // Keeps the divisor from being zero. When only trd is 0 it takes the value of trb, so the
    // forward vector equals the later one and the backward vector is zero.
    const int64_t trb = context_.trb == 0 && context_.trd == 0 ? 1 : context_.trb;
    const int64_t trd = context_.trd == 0 ? trb : context_.trd;
    const auto scale = [&](Vector vector, int64_t distance) {
        return Vector{static_cast<int16_t>(distance * vector.x / trd), static_cast<int16_t>(distance * vector.y / trd)};
    };
    for (int block = 0; block < kLumaBlocks; ++block) {
        const Vector later = (*context_.motion)[mb.place].vectors[block];
        // The division truncates towards zero. With trb 1 and trd 3, a later component of 7 gives
        // 7 / 3 = 2 forward and -14 / 3 = -4 backward.
        Vector& forward = mb.forward[block] = scale(later, trb);
        Vector& backward = mb.backward[block] = scale(later, trb - trd);
        if (header_.type == PictureType::PB) forward = Wrap(forward + delta, vectorCoding_);
        // A component with a difference takes its backward value from the corrected forward one: 2
        // + 1 = 3 gives 3 - 7 = -4. Without a difference the scaled value has to stay, as 2 - 7 =
        // -5 would not match the -4 from the division.
        if (delta.x != 0) backward.x = forward.x - later.x;
        if (delta.y != 0) backward.y = forward.y - later.y;
    }
}

// The backward reference is the picture being decoded, at the same place, so this macroblock must
// already be reconstructed in `context_.target`. That is also why the backward average is
// confined: samples beyond the macroblock may not be decoded yet. The residual comes last, on top
// of the finished prediction.
void PictureDecoder::ReconstructBPart(Macroblock& mb) {
    Frame& target = *context_.bPart;
    if (mb.bPrediction == Prediction::Backward) {
        target.CopyMacroblock(*context_.target, mb.place);
    } else {
        PredictMacroblock(*context_.forward, target, mb.place, mb.forward, 0);
    }
    if (mb.bPrediction == Prediction::Bidirectional) {
        AveragePrediction(*context_.target, target, mb.place, mb.backward, 0, /*confined=*/true);
    }
    mb.bResidual.Add(dct_, target, mb.place);
}

// O.4.
bool PictureDecoder::ReadLayerMacroblock(Macroblock& mb) {
    static const Vlc cbpcCodes(kLayerCbpcCodes, 3);
    const bool inB = header_.type == PictureType::B;
    const bool inEi = header_.type == PictureType::EI;
    mb.forward = mb.backward = {};
    if (inB) bBackward_[mb.place] = {};

    const auto readType = inB ? ReadType<kBTypes> : (inEi ? ReadType<kEiTypes> : ReadType<kEpTypes>);
    const LayerMacroblockType* type = nullptr;
    // A set flag ends the loop with no type, which means a skipped macroblock. Stuffing clears the
    // type again, so that another flag is read after it.
    while (type == nullptr && !bits_.ReadFlag()) {
        type = readType(bits_);
        if (type == nullptr) return false;
        if (type->prediction == Prediction::Stuffing) type = nullptr;
    }
    const Prediction whenSkipped = inB ? Prediction::Direct : (inEi ? Prediction::Backward : Prediction::Forward);
    mb.prediction = type != nullptr ? type->prediction : whenSkipped;
    ReadIntraMode(mb);
    // Direct vectors are not in the bitstream. They are scaled from the motion at the same place,
    // with no difference to correct them.
    if (mb.prediction == Prediction::Direct) ScaleVectors(mb, {});

    int pattern = 0;
    if (type != nullptr && type->hasPattern) {
        // In B pictures the pattern of every macroblock but an intra one is complemented; in EI
        // and EP pictures only that of a forward one. In EI pictures the chroma part comes with
        // the type, elsewhere it has a code of its own that is read first.
        const bool complemented = inB ? mb.prediction != Prediction::Intra : mb.prediction == Prediction::Forward;
        pattern = ReadPattern(inEi ? type->cbpc : cbpcCodes.Decode(bits_), complemented);
        if (pattern < 0 || (type->hasDquant && !ReadQuantChange())) return false;
    }
    // Deblock reads this record. An EI macroblock counts as coded even when skipped, so its edges
    // are filtered. The quantiser is stored after a possible change, which makes it the one its
    // blocks use.
    InfoOf(mb.place).coded = type != nullptr || inEi;
    InfoOf(mb.place).quant = static_cast<uint8_t>(quant_);
    return type == nullptr || (ReadLayerVectors(mb) && ReadBlocks(mb, pattern));
}

// O.5.1: each direction is predicted from the vectors of that direction.
bool PictureDecoder::ReadLayerVectors(Macroblock& mb) {
    // Does nothing for a direction that the macroblock doesn't use. Otherwise the vector is
    // predicted from the field of its own direction and written back there, where later
    // macroblocks find it as a neighbour.
    const auto read = [&](Prediction direction, MotionField& field, BlockVectors& vectors) {
        if (mb.prediction != direction && mb.prediction != Prediction::Bidirectional) return true;
        Vector vector = field.Predictor(mb.place, 0, topRow_);
        if (!ReadVector(bits_, vectorCoding_, vector)) return false;
        field[mb.place].vectors = vectors = Spread(vector);
        return true;
    };
    if (header_.type != PictureType::B) return read(Prediction::Forward, *context_.motion, mb.forward);
    // The forward vector comes first in the bitstream, so the order of the two reads matters.
    return read(Prediction::Forward, bForward_, mb.forward) && read(Prediction::Backward, bBackward_, mb.backward);
}

void PictureDecoder::PredictLayerMacroblock(const Macroblock& mb) {
    Frame& target = *context_.target;
    if (mb.prediction == Prediction::Backward) {
        return PredictMacroblock(*context_.backward, target, mb.place, mb.backward, header_.rounding);
    }
    // Direct and bidirectional macroblocks start from the forward prediction and average the
    // backward one into it. Here the backward reference is a separate frame, so the average covers
    // the whole macroblock.
    PredictMacroblock(*context_.forward, target, mb.place, mb.forward, header_.rounding);
    if (mb.prediction == Prediction::Forward) return;
    AveragePrediction(*context_.backward, target, mb.place, mb.backward, header_.rounding, /*confined=*/false);
}

}  // namespace qre::h263
