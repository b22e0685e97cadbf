/*
 * Turns one row of parsed macroblock records into samples and fills in the macroblocks that are
 * missing. The free ReconstructRow picks a template instance by chroma format, and that object
 * walks the row from left to right, a macroblock or an MBAFF pair at a time. Each macroblock goes
 * by its record to intra reconstruction, to motion compensation with an optional residual, or to
 * concealment. Rows have to come from top to bottom, since concealment looks at the records and
 * samples of the row above and at a choice per column that the caller keeps between rows.
 */
#include "core/h264dec/samples/reconstruction.h"

#include "core/h264dec/samples/block_reconstruction.h"
#include "core/h264dec/samples/motion_compensation.h"

namespace qre::h264 {
namespace {

// An object serves a single row and holds references to the caller's data. The chroma format is a
// template argument for the motion compensator alone; the block reconstructor takes it from
// `format_` at run time.
template <class Sample, ChromaFormat kChroma>
class MBReconstructor {
public:
    MBReconstructor(const H264DecoderFrameInfo& info, const MacroblockRow* above, ConcealmentColumns& columns)
        : info_(info),
          format_(info.Format()),
          above_(above),
          columns_(columns),
          compensator_(format_),
          blocks_(format_) {}

    void ReconstructRow(int row, const MacroblockRow& records) {
        const int width = format_.widthInMbs;
        const int y = row * info_.MacroblocksPerUnit() * kMacroblockSize;
        const MacroblockMotion* motion = &info_.picture->Motion().macroblocks[info_.MotionIndex(0, row, 0)];
        const PlaneSet<Sample> planes = info_.picture->template Planes<Sample>(info_.fields);
        const bool mbaff = info_.IsMbaff();
        const int parity = ParityOf(info_.fields);
        for (int column = 0; column < width; ++column) {
            const int x = column * kMacroblockSize;
            const PlaneSet<Sample> unit = planes.Moved(x, y, format_);
            if (!mbaff) {
                const Macroblock& record = records.macroblocks[column];
                // The references come from each record's own slice, as a row may hold several
                // slices. The slice is dereferenced before anything asks whether the macroblock is
                // missing, so missing ones need a slice too.
                Reconstruct({record, motion[column], record.slice->references, unit, x, y, parity});
                continue;
            }
            for (int lower = 0; lower < 2; ++lower) {
                // A pair's records lie one macroblock row apart: at width 120, column 5 has its
                // upper macroblock at 5 and its lower one at 125. The motion is indexed likewise.
                const int index = lower * width + column;
                ReconstructInPair(records.macroblocks[index], motion[index], unit, x, y, lower);
            }
        }
    }

private:
    void ReconstructInPair(const Macroblock& record, const MacroblockMotion& motion, const PlaneSet<Sample>& pair,
                           int x, int y, int lower) {
        const H264Slice& slice = *record.slice;
        if (record.field)
            return Reconstruct({record, motion, slice.fieldReferences[lower], pair.Field(lower), x, y / 2, lower});
        const int down = lower * kMacroblockSize;
        Reconstruct({record, motion, slice.references, pair.Moved(0, down, format_), x, y + down, 0});
    }

    [[gnu::always_inline]] void Reconstruct(const InterMacroblock<Sample>& macroblock) {
        const Macroblock& record = macroblock.record;
        if (record.IsIntra()) return blocks_.ReconstructIntra(record, macroblock.target);
        if (record.IsMissing()) return Conceal(macroblock);
        compensator_.Prefetch(macroblock);
        compensator_.PredictInterMB(macroblock);
        // The residual is added to the prediction already in the target, so it has to come last. A
        // pattern of 0 codes none.
        if (record.codedPattern != 0) blocks_.AddResidual(record, macroblock.target);
    }

    [[gnu::cold]] void Conceal(const InterMacroblock<Sample>& macroblock) {
        // In MBAFF pictures the choices per column are neither read nor set.
        if (info_.IsMbaff()) return CopyFromReference(macroblock);
        Concealment& column = columns_[macroblock.x / kMacroblockSize];
        const bool moves = std::ranges::any_of(macroblock.motion.refIdx, [](const auto& list) { return list[0] >= 0; });
        if (moves) {
            // The motion that parsing gave it, from the macroblock above: each 4x4 block moves as the one above it.
            Macroblock predicted = macroblock.record;
            // Changes go to a copy, because the record has to go on reading as missing when the
            // next row asks CodedAbove about it.
            predicted.type = MbType::Inter;
            predicted.partition = Partition::Quarters;
            predicted.subPartitions.fill(Partition::Quarters);
            compensator_.PredictInterMB({predicted, macroblock.motion, macroblock.references, macroblock.target,
                                         macroblock.x, macroblock.y, macroblock.parity});
            column = Concealment::Temporal;
            return;
        }
        // The top row has nothing to draw on from, and this also clears a choice left in the
        // column. Further down, a decoded macroblock above decides afresh, while below a missing
        // one the choice stands. If row 3 was decoded and rows 4 to 6 are missing, row 4 compares
        // and rows 5 and 6 follow it.
        if (macroblock.y == 0) {
            column = Concealment::Temporal;
        } else if (const Macroblock* coded = CodedAbove(macroblock.x); coded != nullptr) {
            column = ResemblesReference(macroblock, *coded) ? Concealment::Temporal : Concealment::Spatial;
        }
        column == Concealment::Spatial ? DrawOn(macroblock) : CopyFromReference(macroblock);
    }

    // The reference that a missing macroblock is copied from: the first of its slice, or else the picture's
    // concealment source.
    Reference ConcealmentReference(const InterMacroblock<Sample>& macroblock) const {
        // The picture may be null when list 0 is empty, so both callers test for it.
        Reference from = {info_.concealmentSource.picture.get(), info_.concealmentSource.fields};
        if (!macroblock.references[0].empty()) from = macroblock.references[0].front();
        return from;
    }

    const Macroblock* CodedAbove(int x) const {
        if (above_ == nullptr) return nullptr;
        const Macroblock& record = above_->macroblocks[x / kMacroblockSize];
        return record.IsMissing() ? nullptr : &record;
    }

    // Whether the macroblock above, which was decoded, looks like the same place in the reference. Where it does not,
    // as after a change of scene, a copy would show another picture.
    bool ResemblesReference(const InterMacroblock<Sample>& macroblock, const Macroblock& coded) const {
        // An inter macroblock was itself predicted from references, so it passes without a
        // comparison. Only intra ones are measured.
        if (!coded.IsIntra()) return true;
        const Reference from = ConcealmentReference(macroblock);
        if (from.picture == nullptr) return false;
        constexpr int kLargestMeanDifference = 12;
        const ptrdiff_t stride = macroblock.target.lumaStride;
        // Both pointers go back one macroblock, which stays inside the planes because Conceal
        // deals with y == 0 before it gets here.
        const Sample* current = macroblock.target.planes[0] - kMacroblockSize * stride;
        const auto reference = from.picture->Planes<const Sample>(from.fields);
        const Sample* previous =
            reference.planes[0] + (macroblock.y - kMacroblockSize) * reference.lumaStride + macroblock.x;
        int64_t difference = 0;
        for (int y = 0; y < kMacroblockSize; ++y) {
            for (int x = 0; x < kMacroblockSize; ++x) {
                difference += std::abs(int{current[y * stride + x]} - int{previous[y * reference.lumaStride + x]});
            }
        }
        // The limit is given for 8 bits and grows with the depth. The sum over 256 samples may
        // reach 12 * 256 = 3072 at 8 bits, and four times that, 12288, at 10 bits.
        const int64_t scale = int64_t{1} << (format_.lumaDepth - 8);
        return difference <= kLargestMeanDifference * kMacroblockSize * kMacroblockSize * scale;
    }

    // Each column of samples goes on as the last row above it ends.
    void DrawOn(const InterMacroblock<Sample>& macroblock) const {
        // The line copied is the last one of the macroblock above, outside this one, so there must
        // be a row above. In a run of missing macroblocks each ends with that same line, which
        // carries it on down.
        for (int plane = 0; plane < format_.PlaneCount(); ++plane) {
            const ptrdiff_t stride = macroblock.target.Stride(plane);
            Sample* first = macroblock.target.planes[plane];
            for (int y = 0; y < format_.MbHeight(plane); ++y) {
                std::copy_n(first - stride, format_.MbWidth(plane), first + y * stride);
            }
        }
    }

    // From the same place in the concealment reference; without one, grey.
    void CopyFromReference(const InterMacroblock<Sample>& macroblock) const {
        const Reference from = ConcealmentReference(macroblock);
        PlaneSet<const Sample> source;
        if (from.picture != nullptr) {
            source = from.picture->Planes<const Sample>(from.fields).Moved(macroblock.x, macroblock.y, format_);
        }
        for (int plane = 0; plane < format_.PlaneCount(); ++plane) {
            for (int y = 0; y < format_.MbHeight(plane); ++y) {
                Sample* row = macroblock.target.planes[plane] + y * macroblock.target.Stride(plane);
                if (from.picture != nullptr) {
                    std::copy_n(source.planes[plane] + y * source.Stride(plane), format_.MbWidth(plane), row);
                } else {
                    // Half of the range at the plane's own depth: 128 at 8 bits, 512 at 10 bits.
                    std::fill_n(row, format_.MbWidth(plane), 1 << (format_.Depth(plane) - 1));
                }
            }
        }
    }

    const H264DecoderFrameInfo& info_;
    // Has to stay declared before `compensator_` and `blocks_`, which are constructed from it:
    // members are initialised in the order of their declaration.
    const PictureFormat format_;
    const MacroblockRow* above_;
    ConcealmentColumns& columns_;
    MotionCompensator<Sample, kChroma> compensator_;
    BlockReconstructor<Sample> blocks_;
};

}  // namespace

template <class Sample>
void ReconstructRow(const H264DecoderFrameInfo& info, int row, const MacroblockRow& records, const MacroblockRow* above,
                    ConcealmentColumns& columns) {
    // Only entries that are new get Temporal. Once the size is right this changes nothing, so the
    // choices of the row above survive.
    columns.resize(info.Format().widthInMbs, Concealment::Temporal);
    switch (info.Format().chroma) {
        case kMonochrome:
            return MBReconstructor<Sample, kMonochrome>(info, above, columns).ReconstructRow(row, records);
        case kChroma420: return MBReconstructor<Sample, kChroma420>(info, above, columns).ReconstructRow(row, records);
        case kChroma422: return MBReconstructor<Sample, kChroma422>(info, above, columns).ReconstructRow(row, records);
        case kChroma444: return MBReconstructor<Sample, kChroma444>(info, above, columns).ReconstructRow(row, records);
    }
}

// The template is defined in this source file, so other sources can link only to the sample types
// instantiated here.
template void ReconstructRow<uint8_t>(const H264DecoderFrameInfo&, int, const MacroblockRow&, const MacroblockRow*,
                                      ConcealmentColumns&);
template void ReconstructRow<uint16_t>(const H264DecoderFrameInfo&, int, const MacroblockRow&, const MacroblockRow*,
                                       ConcealmentColumns&);

}  // namespace qre::h264
