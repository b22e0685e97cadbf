// Transforms and quantises what a prediction leaves of the source, and adds back what a decoder will make of it.
#pragma once

#include <optional>

#include "core/h264enc/coding/slice_state.h"
#include "core/h264enc/coding/trellis.h"

namespace qre::h264::enc {

/// The bits of `H264EncMBInfo::codedLuma` that a quadrant covers.
constexpr uint16_t BlocksOfQuadrant(int quadrant) {
    return static_cast<uint16_t>(0x33 << Quadrant(quadrant).FirstBlock());
}

/// Serves trials and final coding alike. Each operation finds its prediction on a canvas and leaves the reconstruction
/// there, the levels in the slice's state, and which blocks are coded in the macroblock's record.
template <class Sample>
class ResidualCoder {
public:
    explicit ResidualCoder(H264EncSliceState<Sample>& slice) : slice_(slice) {}

    /// A trellis for the luma blocks of one macroblock, if the trellis level is at least `level`.
    std::optional<TrellisQuantiser> TrellisFrom(int level, BlockCategory category) const;

    /// Drops levels that are few and small.
    void CodeMBInterLuma(bool isTrial);
    void CodeMBIntra16x16Luma(bool isTrial);
    /// One block, `kSize` wide, of an Intra_NxN macroblock; the luma pattern is left to `SetLumaPattern`.
    template <int kSize>
    void CodeIntraBlock(Canvas<Sample>& canvas, int block, TrellisQuantiser* trellis);
    void SetLumaPattern();
    void CodeMBChroma();

    /// Whether nothing worth coding is left by the prediction, so that the macroblock may be skipped. These change
    /// neither the canvases nor the record.
    bool IsLumaNegligible();
    bool IsChromaNegligible();

private:
    using Coefficient = primitives::h264::Coefficient<Sample>;

    /// The four 4x4 blocks, or the one 8x8 block, of an 8x8 area.
    struct alignas(32) Coefficients : std::array<Coefficient, 64> {};

    template <int kSize>
    void Transform(const Sample* source, const Sample* prediction, Coefficient* out) const;
    unsigned TransformFour(const Sample* source, const Sample* prediction, const BlockQuantiser<16>& quantiser,
                           Coefficients& out) const;
    template <int kCount>
    bool Quantise(const Coefficient* coefficients, const BlockQuantiser<kCount>& quantiser, LevelBlock<kCount>& out,
                  TrellisQuantiser* trellis = nullptr) const;
    template <int kCount>
    int QuantiseAndRate(const Coefficient* coefficients, const BlockQuantiser<kCount>& quantiser,
                        LevelBlock<kCount>& out, TrellisQuantiser* trellis = nullptr) const;
    template <int kWidth, int kHeight>
    bool QuantiseDc(std::array<int, kWidth * kHeight>& values, const DcQuantiser& quantiser, const uint8_t* scan,
                    LevelBlock<16>& out) const;
    template <int kWidth, int kHeight>
    bool CodeDc(std::array<int, kWidth * kHeight>& values, const DcQuantiser& quantiser, const uint8_t* scan,
                LevelBlock<16>& out) const;

    int QuantiseInterQuadrant(int quadrant, TrellisQuantiser* trellis);
    void ReconstructLuma(const BlockQuantiser<16>& quantiser, const int* dcValues);
    template <int kSize>
    void Reconstruct(const LevelBlock<kSize * kSize>& levels, const BlockQuantiser<kSize * kSize>& quantiser, int block,
                     Canvas<Sample>& canvas) const;

    /// A chroma plane after quantisation.
    template <int kAreas>
    struct ChromaPlane {
        std::array<int, 4 * kAreas> dcValues;
        bool hasDc = false;
        unsigned codedBlocks = 0;
        int acWorth = 0;
    };
    template <int kAreas>
    ChromaPlane<kAreas> QuantiseChroma(int plane, const DcQuantiser& dcQuantiser);
    template <int kAreas>
    void CodeChromaPlane(int plane);
    template <int kAreas>
    bool IsChromaPlaneNegligible(int plane);

    H264EncSliceState<Sample>& slice_;
};

}  // namespace qre::h264::enc
