/*
 * Sets up what the coding of a slice shares and moves it from macroblock to macroblock.
 * `LoadMacroblock` comes first, since the other steps read the record, the source and the picture
 * position that it sets. `SetQp` then brings the quantisers in line with the macroblock's QP and
 * scan, and `LoadIntraNeighbours` fills the borders of the canvases from the reconstructed
 * picture. The two bit counters price the current levels on a copy of the slice's progress, so
 * that trials can be repeated.
 */
#include "core/h264enc/coding/slice_state.h"

#include <utility>

namespace qre::h264::enc {

QpSettings::QpSettings(const PictureContext& picture, int qp, bool fieldScan) : qp(qp), fieldScan(fieldScan) {
    const StreamContext& stream = picture.stream;
    lumaQp = qp + stream.QpBdOffset();
    chromaQp = ChromaQp(qp, 0, stream.QpBdOffsetC()) + stream.QpBdOffsetC();
    lossless = stream.IsLossless(qp);
    lambda = MotionLambda(lumaQp);
    rdLambda = RdLambda(qp);
    // Tests the stream's flag and not `lossless`, so the value is zero at every QP of such a
    // stream.
    goodInterCost = stream.sps.qpprime_y_zero_transform_bypass_flag ? 0 : GoodInterCost(lumaQp);

    const QuantiserSettings intra = {lumaQp, true, fieldScan, lossless};
    const QuantiserSettings inter = {lumaQp, false, fieldScan, lossless};
    intra4x4 = MakeQuantiser4x4(intra);
    inter4x4 = MakeQuantiser4x4(inter);
    lumaAc = MakeQuantiser4x4(intra, true);
    chromaAc = MakeQuantiser4x4({chromaQp, false, fieldScan, lossless}, true);
    // Without the 8x8 transform these two stay default-constructed and must not be used.
    if (picture.syntax.transform8x8Mode) {
        intra8x8 = MakeQuantiser8x8(intra, stream.weights.block8x8[0]);
        inter8x8 = MakeQuantiser8x8(inter, stream.weights.block8x8[1]);
    }
    // Three QP steps are a factor of √2 in the quantiser step. Only the DC quantisers take the
    // raised value, 33 for a `chromaQp` of 30; `chromaAc` keeps 30.
    const int chromaDcQp = chromaQp + (stream.format.chromaFormat == kChroma422 ? 3 : 0);  // 8.5.11.2
    lumaDc = DcQuantiser(lumaQp, true, 2);
    chromaDc = DcQuantiser(chromaDcQp, picture.syntax.type == SliceType::I, 1);
    interChromaDc = DcQuantiser(chromaDcQp, false, 1);
}

template <class Sample>
H264EncSliceState<Sample>::H264EncSliceState(const PictureContext& picture, int firstAddress, int sliceQp)
    : picture(picture),
      tools(picture.stream.tools),
      syntax(picture.syntax),
      format(picture.stream.format),
      frame(static_cast<FrameWithPlanes<Sample>&>(picture.frame)),
      firstAddress(firstAddress),
      progress{.lastQp = sliceQp} {}

template <class Sample>
void H264EncSliceState<Sample>::LoadMacroblock(int address, bool isField) {
    // Written before `LoadMBInfo` is handed the map, so that it meets the flag of this try and not
    // of an earlier one.
    picture.map.macroblocks[address].field = isField;
    current.LoadMBInfo(picture.map, address, firstAddress);
    // Entry 0 serves frame macroblocks; a field macroblock takes 1 at an even address and 2 at an
    // odd one, so 6 gives 1 and 7 gives 2. The entry's parity selects the picture lines below, so
    // this must precede them.
    references = &picture.references[isField ? 1 + address % 2 : 0];
    hasIntraNeighboursLoaded = false;

    PictureView<Sample> target = frame.Reconstruction(picture.parity).View();
    if (isField) target = target.Field(references->parity);
    reconstruction = target.AtMacroblock(current.x, current.y, format.chromaFormat);
    const PictureView<Sample> original =
        frame.Source(references->parity).AtMacroblock(current.x, current.y, format.chromaFormat);
    CopyMacroblock(source.View(), original, format.ChromaRows());

    PrefetchRecordAhead(picture.map.macroblocks, address, sizeof(H264EncMBInfo));
    for (const PictureView<Sample>& view : {original, reconstruction}) {
        PrefetchAhead(view.luma, view.stride, current.x);
        // One chroma plane is fetched for each macroblock, chosen by bit 2 of the column: 0 to 3
        // take Cb, 4 to 7 Cr.
        PrefetchAhead(view.chroma[current.x >> 2 & 1], view.chromaStride, current.x, 8);
    }
}

template <class Sample>
void H264EncSliceState<Sample>::SetQp(int newQp) {
    // The initial `INT_MIN` forces a build on first use. The scan is compared too, as macroblocks
    // may switch between frame and field at the same QP.
    if (newQp != qp.qp || IsFieldCoded() != qp.fieldScan) qp = QpSettings(picture, newQp, IsFieldCoded());
    Macroblock().qp = static_cast<int8_t>(newQp);
}

template <class Sample>
unsigned H264EncSliceState<Sample>::AvailableIntraNeighbours() const {
    namespace neighbour = primitives::h264;
    const auto flagIf = [](const H264EncMBInfo* macroblock, unsigned flag) { return macroblock != nullptr ? flag : 0; };
    return flagIf(current.left[0].macroblock, neighbour::kLeft) | flagIf(current.above, neighbour::kTop) |
           flagIf(current.aboveLeft[0].macroblock, neighbour::kTopLeft) |
           flagIf(current.aboveRight, neighbour::kTopRight);
}

template <class Sample>
void H264EncSliceState<Sample>::LoadIntraNeighbours() {
    namespace neighbour = primitives::h264;
    // Returns the old flag while setting it, so repeated calls for one macroblock end here;
    // `LoadMacroblock` clears it.
    if (std::exchange(hasIntraNeighboursLoaded, true)) return;
    intraNeighbours = AvailableIntraNeighbours();

    // Other slices are being written meanwhile, so only what is available may be read.
    const auto load = [&]<int kWidth, int kHeight>(Sample* to, const Sample* from, ptrdiff_t stride) {
        if (intraNeighbours & neighbour::kTop) CopyBlock<kWidth>(to - kCanvasStride, 0, from - stride, 0, 1);
        if (intraNeighbours & neighbour::kTopLeft) to[-kCanvasStride - 1] = from[-stride - 1];
        if ((intraNeighbours & neighbour::kLeft) == 0) return;
        // Sample by sample down the column; the rows of the canvas are a constant apart.
#pragma GCC unroll 16
        for (int y = 0; y < kHeight; ++y, from += stride) to[y * kCanvasStride - 1] = from[-1];
    };
    const PictureView<Sample>& at = reconstruction;
    load.template operator()<16, 16>(luma.Block(), at.luma, at.stride);
    // The row above already ends at the canvas's right edge, so these eight samples wrap into
    // columns 0 to 7 of the next row. The left neighbours are in column 15 and are not
    // overwritten.
    if (intraNeighbours & neighbour::kTopRight)
        CopyBlock<8>(luma.Block() - kCanvasStride + 16, 0, at.luma - at.stride + 16, 0, 1);
    for (int plane = 0; plane < 2 && format.chromaFormat != kMonochrome; ++plane) {
        if (format.ChromaRows() == 8) {
            load.template operator()<8, 8>(chroma.Plane(plane), at.chroma[plane], at.chromaStride);
        } else {
            load.template operator()<8, 16>(chroma.Plane(plane), at.chroma[plane], at.chromaStride);
        }
    }
}

template <class Sample>
int H264EncSliceState<Sample>::CountMBBits() const {
    H264EncBitCounter counter(*contexts);
    // `PutMB` advances the progress it is given; the copy keeps the slice's own where it was.
    // `contexts` must have been set by now.
    SliceProgress trialProgress = progress;
    MacroblockBitCounter(counter, syntax, current).PutMB(trialProgress, lumaLevels, chromaLevels);
    return counter.TakeBits();
}

template <class Sample>
int H264EncSliceState<Sample>::CountLumaBits(bool withChromaHeader) const {
    H264EncBitCounter counter(*contexts);
    SliceProgress trialProgress = progress;
    MacroblockBitCounter writer(counter, syntax, current);
    writer.PutMBHeader(trialProgress, withChromaHeader && format.chromaFormat != kMonochrome);
    writer.PutMBLumaResidual(lumaLevels);
    return counter.TakeBits();
}

template struct H264EncSliceState<uint8_t>;
template struct H264EncSliceState<uint16_t>;

}  // namespace qre::h264::enc
