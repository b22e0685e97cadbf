// H.264 8.3 and 8.5: intra prediction, and the adding of residuals, within one macroblock.
#pragma once

#include "core/h264dec/parsing/macroblock.h"
#include "primitives/h264/intra_prediction.h"
#include "primitives/h264/inverse_transform.h"

namespace qre::h264 {

/// In each operation, `target` is the first sample of the macroblock.
template <class Sample>
class BlockReconstructor {
public:
    explicit BlockReconstructor(const PictureFormat& format) : format_(format) {}

    /// For every intra type. A mode that needs a neighbour which is not there gives way to DC prediction.
    void ReconstructIntra(const Macroblock& record, const PlaneSet<Sample>& target) const;
    /// To the prediction of an inter macroblock.
    void AddResidual(const Macroblock& record, const PlaneSet<Sample>& target) const;

private:
    using Coefficient = primitives::h264::Coefficient<Sample>;

    // 8.5.15: the direction in which lossless intra prediction goes from sample to sample.
    enum class Summing { None, Down, Across };

    // A rectangle of one plane.
    struct Area {
        Sample* origin;
        ptrdiff_t stride;
        int width;
        int height;
        int bitDepth;
    };

    Area AreaOf(const PlaneSet<Sample>& target, int plane) const;
    void CopyPcm(const Coefficient* samples, const PlaneSet<Sample>& target) const;
    template <int kSize>
    const Coefficient* ReconstructBlocks(const Macroblock& record, const Area& luma) const;
    const Coefficient* AddQuadrants(const Macroblock& record, const Area& area, unsigned quadrants, bool transform8x8,
                                    Summing summing, const Coefficient* coefficients) const;
    void AddChroma(const Macroblock& record, const PlaneSet<Sample>& target, Summing summing,
                   const Coefficient* coefficients) const;
    static Summing SummingFor(const Macroblock& record, bool vertical, bool horizontal);
    static const Coefficient* AddUntransformed(const Area& area, unsigned quadrants, int blockSize, Summing summing,
                                               const Coefficient* coefficients);

    const PictureFormat format_;
    const primitives::h264::IntraPredictionKernels<Sample>& predict_ = primitives::h264::IntraPrediction<Sample>();
    const primitives::h264::InverseTransformKernels<Sample>& transform_ = primitives::h264::InverseTransform<Sample>();
};

}  // namespace qre::h264
