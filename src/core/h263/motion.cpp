/*
 * Turns coded vector differences into vectors, and vectors into predicted samples. ReadVector adds
 * a difference to the predictor that MotionField::Predictor took from neighbouring records, so
 * records must be filled in coding order. Prediction then takes one of two ways: PredictMacroblock
 * uses only a macroblock's own vectors, while PredictOverlapped also blends in those of its
 * neighbours. Both derive one chroma vector from the four luma vectors.
 */
#include "core/h263/motion.h"

#include <cstring>

#include "core/syntax/h263/tables.h"

namespace qre::h263 {
namespace {

// The table gives a magnitude, negative if no code matches. Zero has no sign bit; otherwise a set
// bit negates, so 3 followed by 1 is -3.
bool ReadComponent(BitReader& bits, int& value) {
    static const Vlc codes(kMvdCodes);
    value = codes.Decode(bits);
    if (value <= 0) return value == 0;
    value *= 1 - 2 * static_cast<int>(bits.Read(1));
    return true;
}

// Table D.3.
bool ReadReversibleComponent(BitReader& bits, int& value) {
    constexpr int kLargest = 4095;
    value = 0;
    if (bits.ReadFlag()) return true;
    // The value starts from an implied leading 1 and grows by pairs of a data bit and a continue
    // flag; in the last pair the data bit is the sign. After the opening 0, the pairs 01 10 give
    // 2, then -2. The bound ends the loop on damaged input.
    for (value = 1; value <= kLargest;) {
        const bool bit = bits.ReadFlag();
        if (!bits.ReadFlag()) {
            if (bit) value = -value;
            return true;
        }
        value = 2 * value + (bit ? 1 : 0);
    }
    return false;
}

Vector Median(Vector a, Vector b, Vector c) {
    const auto median = [](int p, int q, int r) { return std::max(std::min(p, q), std::min(std::max(p, q), r)); };
    return {median(a.x, b.x, c.x), median(a.y, b.y, c.y)};
}

void PredictChroma(const Frame& reference, Frame& target, Vector mb, Vector vector, int rounding) {
    for (const int plane : {1, 2}) reference.Predict(target.At(plane, mb * 8), plane, mb * 8, 8, vector, rounding);
}

// The vectors with which F.3 predicts a block.
struct Overlap {
    Vector own;
    Vector above;
    Vector below;
    Vector left;
    Vector right;
};

void PredictOverlappedBlock(const Frame& reference, Samples target, Vector place, const Overlap& overlap,
                            int rounding) {
    using Block = std::array<uint8_t, 64>;
    // The weights of a sample add up to 8, so five equal vectors would blend to the plain
    // prediction: (8p + 4) >> 3 is p.
    if (overlap.above == overlap.own && overlap.below == overlap.own && overlap.left == overlap.own &&
        overlap.right == overlap.own) {
        return reference.Predict(target, 0, place, 8, overlap.own, rounding);
    }
    Block own;
    reference.Predict({own.data(), 8}, 0, place, 8, overlap.own, rounding);
    const auto predict = [&](Vector vector) {
        // Starting from a copy of the own prediction saves a fetch for each neighbour with the
        // same vector.
        Block block = own;
        if (vector != overlap.own) reference.Predict({block.data(), 8}, 0, place, 8, vector, rounding);
        return block;
    };
    Block vertical = predict(overlap.above);
    Block horizontal = predict(overlap.left);
    const Block below = predict(overlap.below);
    const Block right = predict(overlap.right);
    // The upper four rows keep the prediction from above and the lower four take the one from
    // below. The next line likewise joins left and right at column 4.
    std::memcpy(&vertical[32], &below[32], 32);
    for (int i = 4; i < 64; i += 8) std::memcpy(&horizontal[i], &right[i], 4);

    for (int i = 0; i < 64; ++i) {
        const int sum =
            own[i] * kOwnWeights[i] + vertical[i] * kVerticalWeights[i] + horizontal[i] * kHorizontalWeights[i];
        own[i] = static_cast<uint16_t>(sum + 4) >> 3;
    }
    for (int y = 0; y < 8; ++y) std::memcpy(target.Row(y), &own[8 * y], 8);
}

}  // namespace

bool ReadDifference(BitReader& bits, VectorCoding coding, Vector& difference) {
    if (coding != VectorCoding::Reversible) {
        return ReadComponent(bits, difference.x) && ReadComponent(bits, difference.y);
    }
    if (!ReadReversibleComponent(bits, difference.x) || !ReadReversibleComponent(bits, difference.y)) return false;
    if (difference == Vector{1, 1}) bits.Skip(1);  // It keeps the six zeros from becoming a start code.
    return true;
}

Vector Wrap(Vector vector, VectorCoding coding) {
    if (coding == VectorCoding::Reversible) return vector;
    const int low = coding == VectorCoding::Baseline ? -32 : -63;
    const int high = coding == VectorCoding::Baseline ? 31 : 63;
    // Both tests see the unwrapped value, so at most one correction applies. In Baseline, 30 + 10
    // = 40 becomes -24; in LongRange, 60 + 10 = 70 becomes 6.
    const auto wrap = [&](int value) { return value + (value < low ? 64 : 0) - (value > high ? 64 : 0); };
    return {wrap(vector.x), wrap(vector.y)};
}

bool ReadVector(BitReader& bits, VectorCoding coding, Vector& vector) {
    Vector difference;
    if (!ReadDifference(bits, coding, difference)) return false;
    vector = Wrap(vector + difference, coding);
    // Reversible vectors do not wrap, so differences of up to 4095 could pile up from neighbour to
    // neighbour without this limit.
    return IsWithinReach(vector);
}

Vector ChromaVector(const BlockVectors& luma) {
    // Works on magnitudes, so that opposite vectors round alike. A sum of 21 gives 2 * 1 +
    // kChromaRounding[5].
    const auto round = [](int sixteenths) { return 2 * (sixteenths >> 4) + kChromaRounding[sixteenths & 15]; };
    const Vector sum = luma[0] + luma[1] + luma[2] + luma[3];
    return {sum.x < 0 ? -round(-sum.x) : round(sum.x), sum.y < 0 ? -round(-sum.y) : round(sum.y)};
}

void MotionField::Resize(int columns, int rows) {
    const size_t count = static_cast<size_t>(columns) * rows;
    // The width is compared too, because 6x2 and 4x3 have equally many records but place them
    // differently.
    if (columns != columns_ || count != records_.size()) records_.assign(count, {});
    columns_ = columns;
}

Vector MotionField::Predictor(Vector mb, int block, int topRow) const {
    const MacroblockInfo* own = &(*this)[mb];
    Vector left;
    if (block % 2 == 1) {
        left = own->vectors[block - 1];
    } else if (mb.x > 0) {
        left = own[-1].vectors[block + 1];
    }
    // Blocks 2 and 3 need the vectors of blocks 0 and 1 in the record already, so the caller
    // stores each one before asking for the next.
    if (block >= 2) return Median(left, own->vectors[0], own->vectors[1]);
    if (mb.y == topRow) return left;
    const MacroblockInfo* above = own - columns_;
    return Median(left, above->vectors[block + 2], mb.x + 1 < columns_ ? above[1].vectors[2] : Vector{});
}

void MotionField::PredictOverlapped(const Frame& reference, Frame& target, Vector mb, int rounding) const {
    const BlockVectors& own = (*this)[mb].vectors;
    for (int block = 0; block < kLumaBlocks; ++block) {
        const auto remote = [&](Vector step, int remoteBlock) {
            // Neighbours outside the picture or without motion lend nothing, and the block's own
            // vector stands in. The row below is never asked for, as it has not been read: lower
            // blocks use their own vector there.
            const Vector place = mb + step;
            if (place.x < 0 || place.x >= columns_ || place.y < 0 || (*this)[place].withoutMotion) return own[block];
            return (*this)[place].vectors[remoteBlock];
        };
        const bool upper = block < 2;
        const bool left = block % 2 == 0;
        const Overlap overlap{.own = own[block],
                              .above = upper ? remote({0, -1}, block + 2) : own[block - 2],
                              .below = own[block | 2],
                              .left = left ? remote({-1, 0}, block + 1) : own[block - 1],
                              .right = left ? own[block + 1] : remote({1, 0}, block - 1)};
        PredictOverlappedBlock(reference, target.Block(mb, block), BlockPlace(mb, block), overlap, rounding);
    }
    PredictChroma(reference, target, mb, ChromaVector(own), rounding);
}

void PredictMacroblock(const Frame& reference, Frame& target, Vector mb, const BlockVectors& vectors, int rounding) {
    const Vector first = vectors[0];
    if (vectors[1] == first && vectors[2] == first && vectors[3] == first) {
        reference.Predict(target.At(0, mb * 16), 0, mb * 16, 16, first, rounding);
        // Halves the vector and turns quarter positions into half ones: 5 gives 2 | 1 = 3, and -3
        // gives -2 | 1 = -1.
        const Vector chroma{first.x >> 1 | (first.x & 1), first.y >> 1 | (first.y & 1)};
        return PredictChroma(reference, target, mb, chroma, rounding);
    }
    for (int block = 0; block < kLumaBlocks; ++block) {
        reference.Predict(target.Block(mb, block), 0, BlockPlace(mb, block), 8, vectors[block], rounding);
    }
    PredictChroma(reference, target, mb, ChromaVector(vectors), rounding);
}

}  // namespace qre::h263
