// What the decisions and coders of one slice share about the macroblock at hand.
#pragma once

#include <climits>

#include "core/h264enc/coding/picture_context.h"
#include "core/h264enc/coding/quantisers.h"
#include "core/h264enc/syntax/macroblock_writer.h"
#include "primitives/h264/half_sample_planes.h"
#include "primitives/h264/inter_prediction.h"
#include "primitives/h264/intra_prediction.h"
#include "primitives/h264/inverse_transform.h"

namespace qre::h264::enc {

/// The offset of raster block `block` among samples with `stride`.
constexpr int BlockOffset(int block, int stride) {
    return 4 * (block >> 2) * stride + 4 * (block & 3);
}

/// The samples of one macroblock, close together.
template <class Sample>
struct MacroblockSamples {
    static constexpr int kStride = 16;

    alignas(32) std::array<Sample, 256> luma;
    alignas(32) std::array<Sample, 256> chroma;  ///< Cb on the left, Cr on the right.

    Sample* Luma(int block = 0) { return &luma[BlockOffset(block, kStride)]; }
    Sample* Chroma(int plane) { return &chroma[8 * plane]; }
    PictureView<Sample> View() { return {Luma(), {Chroma(0), Chroma(1)}, kStride, kStride}; }
};

/// Where a macroblock is predicted and then reconstructed in place. It has room for the neighbouring samples.
template <class Sample>
struct Canvas {
    static constexpr int kStride = 32;

    alignas(32) std::array<Sample, 18 * kStride> samples{};

    /// Luma, or the chroma planes side by side.
    Sample* Block(int block = 0) { return &samples[kStride + 16 + BlockOffset(block, kStride)]; }
    Sample* Plane(int plane) { return &samples[kStride + 8 + 16 * plane]; }
};

/// All that follows from a macroblock's quantiser.
struct QpSettings {
    QpSettings() = default;
    QpSettings(const PictureContext& picture, int qp, bool fieldScan);

    int qp = INT_MIN;
    bool fieldScan = false;
    int lumaQp = 0;    ///< QP'Y.
    int chromaQp = 0;  ///< QP'C.
    bool lossless = false;
    int lambda = 0;
    int rdLambda = 0;
    Cost goodInterCost = 0;

    BlockQuantiser<16> intra4x4;
    BlockQuantiser<16> inter4x4;
    BlockQuantiser<16> lumaAc;
    BlockQuantiser<16> chromaAc;
    BlockQuantiser<64> intra8x8;
    BlockQuantiser<64> inter8x8;
    DcQuantiser lumaDc;
    DcQuantiser chromaDc;
    DcQuantiser interChromaDc;
};

template <class Sample>
struct H264EncSliceState {
    static constexpr int kSourceStride = MacroblockSamples<Sample>::kStride;
    static constexpr int kCanvasStride = Canvas<Sample>::kStride;

    H264EncSliceState(const PictureContext& picture, int firstAddress, int sliceQp);

    /// Moves to a macroblock; `isField` is its mb_field_decoding_flag.
    void LoadMacroblock(int address, bool isField);
    void SetQp(int newQp);
    /// Puts the reconstructed neighbours around the canvases, once for each macroblock.
    void LoadIntraNeighbours();
    /// What `LoadIntraNeighbours` puts in `intraNeighbours`, for reading them from `reconstruction` in place.
    unsigned AvailableIntraNeighbours() const;

    H264EncMBInfo& Macroblock() const { return *current.info; }
    bool IsFieldCoded() const { return syntax.IsFieldCoded(Macroblock()); }
    PictureView<Sample> CanvasView() {
        return {luma.Block(), {chroma.Plane(0), chroma.Plane(1)}, kCanvasStride, kCanvasStride};
    }
    const ReferencePlanes<Sample>& PlanesOf(int list, int reference) const {
        const ReferencePicture& entry = references->lists[list][reference];
        return static_cast<const FrameWithPlanes<Sample>*>(entry.frame)->Reconstruction(entry.parity);
    }

    Cost BitCost(int bits) const { return qp.lambda * bits; }
    /// SAD or SATD, as the effort level has it, of a block of `source` against a prediction.
    Cost Estimate(int width, int height, const Sample* block, const Sample* prediction, ptrdiff_t stride) const {
        return (*estimators)[primitives::BlockShape(width, height)](block, kSourceStride, prediction, stride);
    }
    /// The distortion term of a rate-distortion cost, for a block of a canvas. Deep samples are judged by rate alone.
    Cost Distortion(int width, int height, const Sample* block, const Sample* reconstruction) const {
        if constexpr (sizeof(Sample) > 1) return 0;
        return kSsdWeight * static_cast<Cost>(costs.ssd[primitives::BlockShape(width, height)](
                                block, kSourceStride, reconstruction, kCanvasStride));
    }
    Cost ChromaDistortion(int rows) {
        return Distortion(8, rows, source.Chroma(0), chroma.Plane(0)) +
               Distortion(8, rows, source.Chroma(1), chroma.Plane(1));
    }
    /// The size of the macroblock as it was coded last, from where the slice stands.
    int CountMBBits() const;
    /// The same without the chroma residual, and with or without what the header says about chroma.
    int CountLumaBits(bool withChromaHeader) const;

    const PictureContext& picture;
    const CodingTools& tools;
    const SliceSyntax& syntax;
    const PictureFormat& format;
    FrameWithPlanes<Sample>& frame;
    const int firstAddress;

    const primitives::BlockCostKernels<Sample>& costs = primitives::BlockCost<Sample>();
    const primitives::h264::ForwardTransformKernels<Sample>& forward = primitives::h264::ForwardTransform<Sample>();
    const primitives::h264::InverseTransformKernels<Sample>& inverse = primitives::h264::InverseTransform<Sample>();
    const primitives::h264::IntraPredictionKernels<Sample>& intra = primitives::h264::IntraPrediction<Sample>();
    const primitives::h264::InterPredictionKernels<Sample>& inter = primitives::h264::InterPrediction<Sample>();
    const primitives::h264::HalfSampleKernels<Sample>& halfSamples = primitives::h264::HalfSamples<Sample>();
    const decltype(costs.sad)* estimators = tools.sadOnly ? &costs.sad : &costs.satd;

    const CabacContexts* contexts = nullptr;  ///< As they stand before the macroblock.
    SliceProgress progress;
    std::array<int, 2> directSkips{};  ///< The skips that temporal [0] and spatial [1] direct prediction would give.

    H264EncCurrentMB current;
    const ReferenceSet* references = nullptr;
    PictureView<Sample> reconstruction;  ///< The macroblock's place in the picture.
    unsigned intraNeighbours = 0;        ///< Which `primitives::h264::IntraNeighbour`s it has.
    bool hasIntraNeighboursLoaded = false;
    QpSettings qp;

    MacroblockSamples<Sample> source{};
    Canvas<Sample> luma;
    Canvas<Sample> chroma;
    LumaLevels lumaLevels;
    ChromaLevels chromaLevels;
};

}  // namespace qre::h264::enc
