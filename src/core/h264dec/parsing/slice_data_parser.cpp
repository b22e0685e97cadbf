/*
 * Decodes the data of a slice, one macroblock or MBAFF pair at a time, into records, motion and
 * coefficients. For each macroblock, its surroundings are located, its record, motion and context
 * are reset to blanks, and then its syntax elements are read in the order of the stream, since
 * each may decide which come next and how they are coded. The contexts are shared by the slices of
 * a picture and outlive a parser, while the running quantiser belongs to one slice and lives in
 * the blank record.
 */
#include "core/h264dec/parsing/slice_data_parser.h"

#include "core/h264dec/parsing/cabac_reader.h"
#include "core/h264dec/parsing/cavlc_reader.h"
#include "core/h264dec/parsing/motion_decoder.h"
#include "core/h264dec/parsing/residual_decoder.h"
#include "primitives/h264/intra_prediction.h"

namespace qre::h264 {
namespace {

using primitives::h264::Coefficient;

// One instance serves one slice. The kind of entropy coding is fixed for a slice, so the reader is
// a template parameter and only DecodeUnit is a virtual call.
template <class Reader>
class MBDecoder final : public SliceDataParser {
public:
    MBDecoder(const H264DecoderFrameInfo& info, const H264Slice& slice, ContextRows& contexts)
        : info_(info),
          format_(info.Format()),
          motionField_(info.picture->Motion()),
          slice_(slice),
          pps_(*slice.pps),
          sliceType_(slice.header.slice_type),
          contexts_(contexts),
          reader_(slice, site_.around) {
        site_.around.mbaff = info.IsMbaff();
        site_.references = &slice.references;
        blank_ = {.slice = &slice, .type = MbType::Inter, .field = info.IsField()};
        SetQp(slice.header.sliceQp);
        // 8.3.1.1: the mode that an inter macroblock shows to the blocks next to it.
        blankContext_.blockModes.fill(pps_.constrained_intra_pred_flag ? kModeUnavailable
                                                                       : int8_t{primitives::h264::kDc});
    }

    bool DecodeUnit(MacroblockRow& records, int x, int row) override {
        // The position is written back only at the end. If a reader throws, the row keeps the old
        // one, and the next unit decoded into it uses the same space again.
        nextCoefficients_ = records.nextCoefficients;
        if (site_.around.mbaff) {
            DecodePair(records, x, row);
        } else {
            contexts_.Locate(x, row, site_.around);
            Begin(records, x, row, 0);
            DecodeMacroblock(ReadSkipped());
        }
        const bool more = reader_.HasMoreData();
        records.nextCoefficients = nextCoefficients_;
        return more;
    }

private:
    MacroblockContext& Context() const { return *site_.around.current; }
    Macroblock& Record() const { return *site_.record; }
    bool ReadSkipped() { return sliceType_ != SliceType::I && reader_.ReadSkipped(); }

    // Makes the macroblock that `site_.around` points at an inter one without motion or residual.
    void Begin(MacroblockRow& records, int x, int row, int lower) {
        site_.x = x;
        site_.frameRow = row * info_.RowSpan() + ParityOf(info_.fields) + lower;
        // A row of pairs has all its upper macroblocks first and then the lower ones. In a picture
        // 120 wide, the lower one at x = 5 has index 125.
        site_.record = &records.macroblocks[lower * format_.widthInMbs + x];
        site_.motion = &motionField_.macroblocks[site_.frameRow * format_.widthInMbs + x];
        Record() = blank_;
        *site_.motion = blankMotion_;
        Context() = blankContext_;
        // From here on later macroblocks of the slice can find this context; IfOwned turns down
        // those with any other owner.
        Context().owner = contexts_.Owner(row);
        Context().motion = site_.motion;
    }

    void BeginInPair(MacroblockRow& records, int x, int row, int lower, bool field) {
        contexts_.LocateInPair(x, row, lower, field, site_.around);
        Begin(records, x, row, lower);
        Record().field = field;
        // Begin has just replaced the whole context, including the flag that LocateInPair set.
        Context().flags = field ? MacroblockContext::kField : 0;
        // Each field macroblock refers to single fields, with a separate list for the upper and
        // the lower one of the pair.
        site_.references = field ? &slice_.fieldReferences[lower] : &slice_.references;
        motionField_.isField[site_.frameRow * format_.widthInMbs + x] = field ? 1 : 0;
    }

    // mb_field_decoding_flag comes with the first macroblock that is not skipped. Until then, and if both are, the pair
    // is taken to be like its neighbours (7.4.4).
    void DecodePair(MacroblockRow& records, int x, int row) {
        const auto [left, above] = contexts_.NeighbouringFieldFlags(x, row);
        bool field = left.value_or(above.value_or(false));
        const auto readSkipped = [&](int lower) {
            contexts_.LocateInPair(x, row, lower, field, site_.around);
            return ReadSkipped();
        };
        const bool upperSkipped = readSkipped(0);
        // If the upper one is skipped, the flag of the lower one is read ahead, as it decides
        // whether a field flag follows. Begin has not run yet, but LocateInPair cleared the other
        // flags of the upper context, so it already looks skipped to the lower one.
        const bool bothSkipped = upperSkipped && readSkipped(1);
        if (!bothSkipped) field = reader_.ReadFieldFlag(int{left.value_or(false)} + int{above.value_or(false)});

        BeginInPair(records, x, row, 0, field);
        DecodeMacroblock(upperSkipped);
        BeginInPair(records, x, row, 1, field);
        // After a skipped upper macroblock this flag has already been read and must not be read
        // twice. Otherwise it follows the data of the upper one.
        DecodeMacroblock(upperSkipped ? bothSkipped : ReadSkipped());
    }

    [[gnu::always_inline]] void DecodeMacroblock(bool skipped) {
        if (!skipped) return DecodeCodedMacroblock();
        if (sliceType_ == SliceType::B) return ComputeDirectMotion(site_, kAllQuadrants);
        // A skipped macroblock in P uses the first reference of list 0 with a predicted vector,
        // and has no residual.
        SetReference<4, 4>(*site_.motion, *site_.references, 0, 0, 0, 0);
        FillBlocks<4, 4>(site_.motion->vectors[0], 0, 0, ComputeSkipMotionVectorP(site_.around));
    }

    [[gnu::noinline]] void DecodeCodedMacroblock() {
        Context().flags |= MacroblockContext::kNotSkipped;
        const int mbType = reader_.ReadMbType(sliceType_);
        const int firstIntra = FirstIntraMbType(sliceType_);
        // Intra types follow the inter types of the slice. In a P slice they start at 5, so type 7
        // is intra type 2.
        if (mbType >= firstIntra) return DecodeIntraMacroblock(mbType - firstIntra);

        const bool largePartitions = MotionDecoder(reader_, site_).Decode(sliceType_, mbType);
        const int pattern = reader_.ReadCodedPattern(false, format_.HasChroma());
        // For inter macroblocks this flag comes after the pattern, and only if there is luma to
        // transform and no partition is too small for an 8x8 transform.
        if (largePartitions && (pattern & kLumaPattern) != 0) ReadTransformSize();
        DecodeResidual(pattern);
    }

    void ReadTransformSize() {
        Record().transform8x8 = pps_.transform_8x8_mode_flag && reader_.ReadTransform8x8();
        Context().flags |= Record().transform8x8 ? MacroblockContext::kTransform8x8 : 0;
    }

    // Table 7-11.
    [[gnu::noinline]] void DecodeIntraMacroblock(int mbType) {
        Context().flags |= MacroblockContext::kIntra | MacroblockContext::kNotDirect;
        Record().neighbours = static_cast<uint8_t>(site_.around.IntraNeighbours(pps_.constrained_intra_pred_flag));
        if (mbType == kMbTypeIntraBlocks) {
            // Here the flag comes before the modes, because it decides whether 4 or 16 of them
            // follow.
            ReadTransformSize();
            Record().type = Record().transform8x8 ? MbType::Intra8x8 : MbType::Intra4x4;
            Record().transform8x8 ? DecodeIntraModes<2>() : DecodeIntraModes<1>();
            DecodeChromaMode();
            return DecodeResidual(reader_.ReadCodedPattern(true, format_.HasChroma()));
        }
        Context().flags |= MacroblockContext::kNotIntraBlocks;
        Context().blockModes.fill(primitives::h264::kDc);
        if (mbType == kMbTypePcm) return format_.IsDeep() ? DecodePcm<uint16_t>() : DecodePcm<uint8_t>();

        // Types from 1 on combine the luma mode, the chroma pattern and whether there is luma AC.
        // Type 18 gives code 17: mode 17 % 4 = 1, chroma 17 / 4 % 3 = 1 for DC only, and luma
        // because 17 >= 12.
        const int code = mbType - 1;
        Record().type = MbType::Intra16x16;
        Record().lumaMode = static_cast<uint8_t>(code % 4);
        DecodeChromaMode();
        DecodeResidual((code >= 12 ? kLumaPattern : 0) | (format_.HasChroma() ? code / 4 % 3 * kChromaDcPattern : 0));
    }

    // 8.3.1.1 and 8.3.2.1, for blocks of `kSize` 4x4 blocks each way.
    template <int kSize>
    void DecodeIntraModes() {
        const Neighbourhood& around = site_.around;
        auto& modes = Context().blockModes;
        for (int index = 0; index < 16; index += kSize * kSize) {
            const int x = kBlockOrder[index] % 4;
            const int y = kBlockOrder[index] / 4;
            const BlockRow left = x > 0 ? BlockRow{around.current, y} : around.LeftOf(4 * y);
            // For y = 0 the mask turns row -1 into row 3, the bottom row of the macroblock above.
            // The column to the left below wraps in the same way.
            const int top = (y > 0 ? around.current : around.top)->blockModes[4 * ((y - 1) & 3) + x];
            // kModeUnavailable is less than any mode, so one missing neighbour is enough to make
            // the prediction DC, whatever the other one has.
            int mode = std::min<int>(left.macroblock->blockModes[4 * left.row + ((x - 1) & 3)], top);
            if (mode == kModeUnavailable) mode = primitives::h264::kDc;
            // The predicted mode is never sent as a number, so numbers from it upwards stand for
            // the next mode. With a prediction of 2, a sent 1 means 1 and a sent 2 means 3.
            if (const int sent = reader_.ReadIntraMode(); sent != kPredictedMode) mode = sent + int{sent >= mode};
            // The next block may lie beside or below this one and reads its mode from here, so it
            // is stored for every 4x4 block covered.
            FillBlocks<kSize, kSize>(modes, x, y, static_cast<int8_t>(mode));
        }
        Record().blockModes = modes;
    }

    void DecodeChromaMode() {
        if (!format_.HasChroma()) return;
        Record().chromaMode = static_cast<uint8_t>(reader_.ReadChromaMode());
        if (Record().chromaMode != primitives::h264::kChromaDc) Context().flags |= MacroblockContext::kChromaModeNotDc;
    }

    template <class Sample>
    void DecodePcm() {
        auto* samples = reinterpret_cast<Coefficient<Sample>*>(nextCoefficients_);
        Record().coefficients = samples;
        BitReader bits = reader_.BeginPcm();
        for (int plane = 0; plane < format_.PlaneCount(); ++plane) {
            samples = std::generate_n(samples, format_.MbWidth(plane) * format_.MbHeight(plane),
                                      [&] { return bits.Read(format_.Depth(plane)); });
        }
        // The samples were read through a separate bit reader, so the entropy decoder has to be
        // told where they ended.
        reader_.EndPcm(bits);
        reader_.NoteAbsentQpDelta();
        nextCoefficients_ = reinterpret_cast<std::byte*>(samples);

        // To its neighbours it looks as if every coefficient were coded, and to deblocking as if its QPY were 0.
        constexpr uint8_t kFullBlock = 16;
        for (auto& plane : Context().counts) plane.fill(kFullBlock);
        Context().dcCounts.fill(kFullBlock);
        Context().codedPattern = kLumaPattern | kChromaAcPattern;
        Record().type = MbType::Pcm;
        // Only the record gets this. The running quantiser in the blank record stays, and the next
        // delta adds to that.
        Record().qp = QuantisersFor(0);
    }

    void DecodeResidual(int pattern) {
        // Intra16x16 sends a delta even with an empty pattern, because its DC block always
        // follows.
        if (pattern == 0 && Record().type != MbType::Intra16x16) return reader_.NoteAbsentQpDelta();
        Context().codedPattern = Record().codedPattern = static_cast<uint8_t>(pattern);
        if (const int delta = reader_.ReadQpDelta(); delta != 0) ChangeQp(delta);
        Record().coefficients = nextCoefficients_;
        format_.IsDeep() ? DecodeCoefficients<uint16_t>() : DecodeCoefficients<uint8_t>();
    }

    template <class Sample>
    [[gnu::noinline]] void DecodeCoefficients() {
        ResidualDecoder<Reader, Coefficient<Sample>> decoder(reader_, site_.around, format_, Record());
        nextCoefficients_ =
            reinterpret_cast<std::byte*>(decoder.Decode(reinterpret_cast<Coefficient<Sample>*>(nextCoefficients_)));
    }

    static int QpBdOffset(int bitDepth) { return 6 * (bitDepth - 8); }

    // 7.4.5: QPY wraps around.
    void ChangeQp(int delta) {
        const int range = kMaxQp + 1 + QpBdOffset(format_.lumaDepth);
        RequireValid(delta >= -range / 2 && delta <= range / 2);
        const int qp = blank_.qp[0] + delta;
        // At 8 bits the range is 52: 50 + 5 = 55 becomes 3, and 2 - 5 = -3 becomes 49. At 10 bits
        // it is 64, and values down to -12 stay as they are.
        SetQp(qp > kMaxQp ? qp - range : qp <= kMaxQp - range ? qp + range : qp);
        // Begin copied the blank record before the delta was read, so this macroblock needs the
        // new values as well. They must be in place before its coefficients are scaled.
        Record().qp = blank_.qp;
        Record().bypass = blank_.bypass;
    }

    void SetQp(int qp) {
        blank_.qp = QuantisersFor(qp);
        // Lossless coding applies only at the lowest quantiser, which is -12 for luma of 10 bits.
        blank_.bypass = slice_.sps->qpprime_y_zero_transform_bypass_flag && qp == -QpBdOffset(format_.lumaDepth);
    }

    std::array<int8_t, 3> QuantisersFor(int qp) const {
        const auto chroma = [&](int offset) {
            return static_cast<int8_t>(ChromaQp(qp, offset, QpBdOffset(format_.chromaDepth)));
        };
        return {static_cast<int8_t>(qp), chroma(pps_.chroma_qp_index_offset[0]),
                chroma(pps_.chroma_qp_index_offset[1])};
    }

    const H264DecoderFrameInfo& info_;
    const PictureFormat format_;
    MotionField& motionField_;
    const H264Slice& slice_;
    const H264PicParamSet& pps_;
    const SliceType sliceType_;
    ContextRows& contexts_;

    // What each macroblock starts from. The record carries the running quantiser.
    Macroblock blank_;
    MacroblockContext blankContext_;
    MacroblockMotion blankMotion_;

    // Has to be declared before the reader, which is constructed with a reference to its
    // surroundings.
    MacroblockSite site_;
    std::byte* nextCoefficients_ = nullptr;
    Reader reader_;
};

}  // namespace

std::unique_ptr<SliceDataParser> CreateSliceDataParser(const H264DecoderFrameInfo& info, const H264Slice& slice,
                                                       ContextRows& contexts) {
    // Gives the slice new owner values, so that contexts left by earlier slices no longer match.
    // This has to happen before the new parser locates its first macroblock.
    contexts.BeginSlice();
    if (slice.pps->entropy_coding_mode_flag) return std::make_unique<MBDecoder<CabacReader>>(info, slice, contexts);
    return std::make_unique<MBDecoder<CavlcReader>>(info, slice, contexts);
}

}  // namespace qre::h264
