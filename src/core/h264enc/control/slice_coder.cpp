/*
 * Codes one slice of a picture into its own bit buffer, macroblock by macroblock, in address
 * order. Each macroblock is loaded, its mode is decided, its prediction and residual are coded
 * onto canvases, its syntax is written, and only then is its reconstruction stored for later
 * macroblocks. CABAC makes one attempt per macroblock; CAVLC may rewind the writer and try again
 * with a coarser quantiser, or fall back to raw samples. All steps share one slice state, so their
 * order matters: the writer reads the levels and modes that the coding step has just left there.
 * The reconstruction is stored without deblocking, which the caller does afterwards.
 */
#include "core/h264enc/control/slice_coder.h"

#include <cstdlib>

#include "core/h264enc/decision/b_decision.h"
#include "core/h264enc/decision/p_decision.h"
#include "core/h264enc/syntax/header_writers.h"

namespace qre::h264::enc {
namespace {

// MakeRoom keeps this many bytes free beyond the write position. It runs at reset and before each
// macroblock, so the slice header and any single macroblock must fit.
constexpr size_t kMaxMacroblockBytes = 8192;
// With CAVLC and constant quantisers, a larger macroblock is coded again.
constexpr uint64_t kMaxMacroblockBits = 2750;

template <class Sample>
class SliceCoder {
public:
    SliceCoder(const PictureContext& picture, int index, SliceOutput& output)
        : picture_(picture),
          output_(output),
          end_(picture.stream.slices.End(index)),
          slice_(picture, picture.stream.slices.First(index), picture.header.sliceQp) {}

    void Compress();

private:
    void CompressWithCabac(const CabacContexts& contexts);
    void CompressWithCavlc();
    void LoadMacroblock(int address);
    bool DecidePairFieldMode(int address) const;
    void DecideMBMode();
    void EncodeMB(int qp);
    void EncodeInterMB();
    bool MaySkip() const;
    bool HasLevelBeyondProfile() const;
    void PutCavlcMacroblock();
    void PutPcmMacroblock();
    void FinishMacroblock();

    const PictureContext& picture_;
    SliceOutput& output_;
    const int end_;
    // Declared before the helpers below, which are constructed from it: members are initialised in
    // order of declaration.
    H264EncSliceState<Sample> slice_;
    InterPredictor<Sample> predictor_{slice_};
    ResidualCoder<Sample> coder_{slice_};
    IntraDecision<Sample> intra_{slice_};
    PDecision<Sample> pDecision_{slice_, intra_};
    BDecision<Sample> bDecision_{slice_, intra_};
};

template <class Sample>
void SliceCoder<Sample>::Compress() {
    H264SliceHeader header = picture_.header;
    // With adaptive frames the header counts pairs of macroblocks, so a slice that starts at
    // address 64 sends 32. The header is a copy because the picture's slices share the original.
    header.first_mb_in_slice = slice_.firstAddress / (header.mbaffFrameFlag ? 2 : 1);
    output_.Reset();
    PutSliceHeader(output_.bits, header, picture_.stream.pps, picture_.stream.sps);

    // The trellis prices levels with these in CAVLC slices too.
    const CabacContexts contexts = InitialCabacContexts(header.slice_type, header.cabac_init_idc, header.sliceQp);
    slice_.contexts = &contexts;
    if (picture_.syntax.cabac) {
        CompressWithCabac(contexts);
    } else {
        CompressWithCavlc();
    }
    output_.directSkips = slice_.directSkips;
}

template <class Sample>
void SliceCoder<Sample>::CompressWithCabac(const CabacContexts& contexts) {
    H264EncBitstream cabac(output_.bits, contexts);
    // Replaces the initial table with the contexts of the writer itself. Both are locals, so the
    // pointer is of use only while the slice is being coded.
    slice_.contexts = &cabac.Contexts();
    for (int address = slice_.firstAddress; address < end_; ++address) {
        LoadMacroblock(address);
        EncodeMB(picture_.header.sliceQp);
        MacroblockWriter<CabacElements<H264EncBitstream>>(cabac, slice_.syntax, slice_.current)
            .PutMB(slice_.progress, slice_.lumaLevels, slice_.chromaLevels);
        FinishMacroblock();
        // The syntax has an end-of-slice flag after each macroblock, but in adaptive frames only
        // after the lower one of a pair: for addresses 6 and 7, only after 7. The last macroblock
        // gets no "not the end" here, as Finish closes the slice.
        if (address + 1 < end_ && (!slice_.syntax.mbaff || address % 2 == 1)) cabac.EncodeNoTermination();
    }
    cabac.Finish();
}

template <class Sample>
void SliceCoder<Sample>::CompressWithCavlc() {
    for (int address = slice_.firstAddress; address < end_; ++address) {
        LoadMacroblock(address);
        PutCavlcMacroblock();
        FinishMacroblock();
    }
    // Skipped macroblocks are only counted until a coded one follows. A run that reaches the end
    // of the slice has no such successor and must be written here.
    if (slice_.progress.skipRun > 0) output_.bits.WriteUe(slice_.progress.skipRun);
    PutTrailingBits(output_.bits);
}

template <class Sample>
void SliceCoder<Sample>::LoadMacroblock(int address) {
    // This may replace the buffer, so it has to come before PutCavlcMacroblock copies the writer;
    // a copy taken earlier would point into the released buffer.
    output_.MakeRoom();
    bool isField = false;
    // The lower macroblock must use the mode of its pair. The state still stands at the upper one
    // here, because it moves on only in the next statement.
    if (slice_.syntax.mbaff) isField = address % 2 == 0 ? DecidePairFieldMode(address) : slice_.Macroblock().field;
    slice_.LoadMacroblock(address, isField);
}

// A pair is coded as fields when its rows differ more from the next row than from the next of their own field.
template <class Sample>
bool SliceCoder<Sample>::DecidePairFieldMode(int address) const {
    const PictureView<Sample>& source = slice_.frame.source.View();
    const int pair = address / 2;
    // With a map 10 macroblocks wide, address 46 is pair 23, which starts at row 64 and column 48.
    const int firstRow = 32 * (pair / picture_.map.width);
    const Sample* row = source.luma + firstRow * source.stride + 16 * (pair % picture_.map.width);
    const auto rowSad = slice_.costs.sad[primitives::BlockShape(16, 2)];
    int balance = 0;
    // Stopping two rows before the bottom keeps the row at distance 2 inside the picture. In a
    // picture of 1088 rows, the last pair starts at 1056 and compares 30 rows instead of 32.
    for (int y = firstRow; y < std::min(firstRow + 32, slice_.format.height - 2); ++y, row += source.stride) {
        balance += rowSad(row, 0, row + source.stride, 0) - rowSad(row, 0, row + 2 * source.stride, 0);
    }
    return balance > 0;
}

template <class Sample>
void SliceCoder<Sample>::DecideMBMode() {
    const bool inPair = slice_.syntax.mbaff;
    InterChoice inter = {kNoCost, kNoCost};
    if (slice_.syntax.type != SliceType::I) {
        inter = slice_.syntax.type == SliceType::P ? pDecision_.DecidePMBMode() : bDecision_.DecideBMBMode();
        // A skip, or any inter choice under quick decisions, stands without intra modes being
        // tried.
        if (slice_.tools.quickDecisions || slice_.Macroblock().type == MacroblockType::Skip) return;
    }
    if (inPair) {
        intra_.ChallengeInPair(inter.cost);
    } else if (slice_.syntax.type == SliceType::I) {
        intra_.DecideIntraMBMode();
    } else {
        intra_.Challenge(inter);
    }
}

// Decides and codes the macroblock, onto the canvases.
template <class Sample>
void SliceCoder<Sample>::EncodeMB(int qp) {
    H264EncMBInfo& macroblock = slice_.Macroblock();
    slice_.SetQp(qp);
    macroblock.ClearResidual();
    macroblock.chromaMode = 0;
    DecideMBMode();
    // Drops whatever residual record the decision left behind, so that the final coding starts
    // from an empty one.
    macroblock.ClearResidual();
    if (macroblock.IsIntra()) {
        intra_.CodeIntraMB();
        return;
    }
    if (macroblock.type != MacroblockType::Skip) EncodeInterMB();
    // Skip can come from the decision, in which case nothing is predicted here and the canvases
    // stay as the decision left them, or from EncodeInterMB finding nothing to send. Where
    // skipping would make a decoder infer the wrong field mode, the macroblock is sent without
    // residual instead.
    if (macroblock.type == MacroblockType::Skip && !MaySkip()) {
        macroblock.type = slice_.syntax.type == SliceType::P ? MacroblockType::Inter : MacroblockType::Direct;
    }
}

// A macroblock that ends up with nothing to send becomes a skipped one.
template <class Sample>
void SliceCoder<Sample>::EncodeInterMB() {
    H264EncMBInfo& macroblock = slice_.Macroblock();
    predictor_.PredictInterLuma(macroblock);
    predictor_.PredictInterChroma(macroblock);
    coder_.CodeMBInterLuma(false);
    coder_.CodeMBChroma();
    if (macroblock.lumaPattern != 0) return;
    // The transform size is not sent without luma coefficients, and a decoder then assumes 4x4.
    // The record has to agree, since deblocking depends on it.
    macroblock.transform8x8 = false;
    if (macroblock.chromaPattern != 0) return;

    // A skipped P macroblock carries no motion: a decoder takes one whole partition, reference 0
    // and the predicted skip vector. Any other motion must be sent, even without residual.
    const auto hasSkipMotion = [&] {
        return macroblock.split == Split::None && macroblock.motion.refIdx[0][0] == 0 &&
               macroblock.motion.vectors[0][0] == MotionNeighbours(slice_.current, 0, kWholeMacroblock).GetPSkipMV();
    };
    if (slice_.syntax.type == SliceType::P ? hasSkipMotion() : macroblock.type == MacroblockType::Direct)
        macroblock.type = MacroblockType::Skip;
}

// 7.3.4: until a macroblock of the pair sends mb_field_decoding_flag, a decoder infers it.
template <class Sample>
bool SliceCoder<Sample>::MaySkip() const {
    if (!slice_.syntax.mbaff) return true;
    // An odd address is the lower macroblock. A skip run of 0 there means that the upper one was
    // sent, and the flag with it.
    const bool isFlagSent = slice_.current.address % 2 == 1 && slice_.progress.skipRun == 0;
    return isFlagSent || slice_.Macroblock().field == slice_.current.InferPairFieldFlag();
}

// Only the DC blocks of 8-bit samples can have such levels.
template <class Sample>
bool SliceCoder<Sample>::HasLevelBeyondProfile() const {
    if (picture_.stream.sps.profile_idc >= kProfileHigh) return false;
    const auto exceeds = [&](int bit, const LevelBlock<16>& block) {
        // A block whose bit is clear sends no levels, so its contents do not count.
        return (slice_.Macroblock().codedDc >> bit & 1) != 0 &&
               std::ranges::any_of(block.levels, [](int level) { return std::abs(level) > kMaxShortPrefixLevel; });
    };
    return exceeds(0, slice_.lumaLevels.dc) || exceeds(1, slice_.chromaLevels.dc[0]) ||
           exceeds(2, slice_.chromaLevels.dc[1]);
}

// Raises the quantiser until the levels can be coded and the macroblock is small enough, or else sends the samples.
template <class Sample>
void SliceCoder<Sample>::PutCavlcMacroblock() {
    const BitWriter bitsBefore = output_.bits;
    const SliceProgress progressBefore = slice_.progress;
    const int picInitQp = picture_.stream.pps.pic_init_qp;
    const int sliceQpDelta = picture_.header.sliceQp - picInitQp;
    for (int qp = picture_.header.sliceQp;; ++qp) {
        EncodeMB(qp);
        // Nothing has been written for this attempt yet, so there is nothing to rewind.
        if (HasLevelBeyondProfile()) continue;
        MacroblockWriter<CavlcElements>(output_.bits, slice_.syntax, slice_.current)
            .PutMB(slice_.progress, slice_.lumaLevels, slice_.chromaLevels);
        if (picture_.stream.params.rate_controls.method != 0 ||
            output_.bits.Position() - bitsBefore.Position() <= kMaxMacroblockBits)
            return;

        // Writer and progress go back together. The skip run and last quantiser must match the
        // bits kept, both for the next attempt and for the raw samples.
        output_.bits = bitsBefore;
        slice_.progress = progressBefore;
        if (slice_.qp.lossless || qp == kMaxQp || sliceQpDelta - picInitQp + qp >= 2) break;
    }
    PutPcmMacroblock();
}

template <class Sample>
void SliceCoder<Sample>::PutPcmMacroblock() {
    H264EncMBInfo& macroblock = slice_.Macroblock();
    macroblock.Mode() = {.type = MacroblockType::Pcm};
    // Neighbours choose their CAVLC tables by these counts, and the standard counts a PCM block as
    // 16 coefficients.
    macroblock.codedLuma = macroblock.codedChroma = UINT16_MAX;
    for (auto& counts : macroblock.totalCoefficients) counts.fill(16);
    MacroblockWriter<CavlcElements>(output_.bits, slice_.syntax, slice_.current).PutMBHeader(slice_.progress, true);
    output_.bits.AlignToByte();

    // Annex A: the first profiles forbid the sample value 0.
    const Sample lowest = slice_.qp.lossless ? 0 : 1;
    const auto put = [&](const Sample* source, Sample* reconstruction, int width, int height, int depth) {
        for (int y = 0; y < height; ++y, source += slice_.kSourceStride, reconstruction += slice_.kCanvasStride) {
            for (int x = 0; x < width; ++x) {
                // The raised value goes into the reconstruction as well as the stream, so that
                // later prediction matches the decoder's: a source sample of 0 becomes 1 in both.
                reconstruction[x] = std::max(source[x], lowest);
                output_.bits.Write(reconstruction[x], depth);
            }
        }
    };
    put(slice_.source.Luma(), slice_.luma.Block(), 16, 16, slice_.format.lumaDepth);
    for (int plane = 0; plane < 2; ++plane)
        put(slice_.source.Chroma(plane), slice_.chroma.Plane(plane), 8, slice_.format.ChromaRows(),
            slice_.format.chromaDepth);
}

// Stores the reconstruction, and completes the record for the deblocking filter.
template <class Sample>
void SliceCoder<Sample>::FinishMacroblock() {
    H264EncMBInfo& macroblock = slice_.Macroblock();
    CopyMacroblock(slice_.reconstruction, slice_.CanvasView(), slice_.format.ChromaRows());
    // Deblocking treats PCM as quantiser 0. Others take the last quantiser in the progress record,
    // not the slice's, because a macroblock without residual sends no change and inherits the
    // previous one.
    macroblock.qp = static_cast<int8_t>(macroblock.type == MacroblockType::Pcm ? 0 : slice_.progress.lastQp);
    if (slice_.syntax.type != SliceType::B) {
        macroblock.motion.pictures = macroblock.motion.refIdx;  // No picture is in one list twice.
        return;
    }
    // In B slices one picture may be in both lists under different indices, so indices cannot show
    // whether two blocks share a reference. Ids can: slot 3 gives 6 for the frame or top field and
    // 7 for the bottom field. An unused list gives -1.
    for (int list = 0; list < 2; ++list) {
        for (int quadrant = 0; quadrant < 4; ++quadrant) {
            const int reference = macroblock.motion.refIdx[list][quadrant];
            macroblock.motion.pictures[list][quadrant] =
                static_cast<int8_t>(reference < 0 ? -1 : slice_.references->lists[list][reference].Id());
        }
    }
}

}  // namespace

void SliceOutput::Reset() {
    // The buffer is kept between uses, so later slices seldom need to grow it.
    bits = BitWriter(buffer_);
    MakeRoom();
}

void SliceOutput::MakeRoom() {
    if (bits.Position() / 8 + kMaxMacroblockBytes <= buffer_.size()) return;
    // An empty buffer grows to 16384 bytes; once more than 8192 of those are written, the next
    // size is 49152.
    std::vector<uint8_t> larger(2 * (buffer_.size() + kMaxMacroblockBytes));
    BitWriter moved(larger);
    moved.Append(bits);
    bits = moved;
    // Moving a vector keeps its storage in place, so the writer set up on it stays valid. The old
    // bytes are released only now, after they have been copied.
    buffer_ = std::move(larger);
}

template <class Sample>
void CompressSlice(const PictureContext& picture, int index, SliceOutput& output) {
    SliceCoder<Sample>(picture, index, output).Compress();
}

// The template is defined only in this source, so the sample types that callers use must be
// instantiated here.
template void CompressSlice<uint8_t>(const PictureContext&, int, SliceOutput&);
template void CompressSlice<uint16_t>(const PictureContext&, int, SliceOutput&);

}  // namespace qre::h264::enc
