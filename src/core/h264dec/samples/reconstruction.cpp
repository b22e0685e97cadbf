#include "core/h264dec/samples/reconstruction.h"

#include "core/h264dec/samples/block_reconstruction.h"
#include "core/h264dec/samples/motion_compensation.h"

namespace qre::h264 {
namespace {

template <class Sample, ChromaFormat kChroma>
class MBReconstructor {
public:
    explicit MBReconstructor(const H264DecoderFrameInfo& info)
        : info_(info), format_(info.Format()), compensator_(format_), blocks_(format_) {}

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
                Reconstruct({record, motion[column], record.slice->references, unit, x, y, parity});
                continue;
            }
            for (int lower = 0; lower < 2; ++lower) {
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
        if (record.codedPattern != 0) blocks_.AddResidual(record, macroblock.target);
    }

    // From the first reference of the slice; without one, from the picture's concealment source.
    [[gnu::cold]] void Conceal(const InterMacroblock<Sample>& macroblock) const {
        Reference from = {info_.concealmentSource.picture.get(), info_.concealmentSource.fields};
        if (!macroblock.references[0].empty()) from = macroblock.references[0].front();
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
                    std::fill_n(row, format_.MbWidth(plane), 1 << (format_.Depth(plane) - 1));
                }
            }
        }
    }

    const H264DecoderFrameInfo& info_;
    const PictureFormat format_;
    MotionCompensator<Sample, kChroma> compensator_;
    BlockReconstructor<Sample> blocks_;
};

}  // namespace

template <class Sample>
void ReconstructRow(const H264DecoderFrameInfo& info, int row, const MacroblockRow& records) {
    switch (info.Format().chroma) {
        case kMonochrome: return MBReconstructor<Sample, kMonochrome>(info).ReconstructRow(row, records);
        case kChroma420: return MBReconstructor<Sample, kChroma420>(info).ReconstructRow(row, records);
        case kChroma422: return MBReconstructor<Sample, kChroma422>(info).ReconstructRow(row, records);
        case kChroma444: return MBReconstructor<Sample, kChroma444>(info).ReconstructRow(row, records);
    }
}

template void ReconstructRow<uint8_t>(const H264DecoderFrameInfo&, int, const MacroblockRow&);
template void ReconstructRow<uint16_t>(const H264DecoderFrameInfo&, int, const MacroblockRow&);

}  // namespace qre::h264
