// The order of a macroblock's syntax elements (H.264 7.3.4, 7.3.5), for either entropy coder and for bit counting.
#pragma once

#include "core/h264enc/syntax/cabac_elements.h"
#include "core/h264enc/syntax/cavlc_elements.h"

namespace qre::h264::enc {

/// rem_intra_pred_mode of `mode`, or -1 if it is the most probable one.
constexpr int IntraModeRemainder(int mode, int mostProbable) {
    return mode == mostProbable ? -1 : mode - (mode > mostProbable);
}

/// Writes the current macroblock as its record describes it. `Elements` is `CavlcElements` or a `CabacElements`.
template <class Elements>
class MacroblockWriter {
public:
    template <class Sink>
    MacroblockWriter(Sink& sink, const SliceSyntax& slice, const H264EncCurrentMB& current)
        : elements_(sink, slice, current), slice_(slice), current_(current), macroblock_(*current.info) {}

    /// Header and residual; of an I_PCM macroblock, all but the samples.
    void PutMB(SliceProgress& progress, const LumaLevels& luma, const ChromaLevels& chroma);
    /// All that precedes the residual. Without `withChroma`, as if the picture had none.
    void PutMBHeader(SliceProgress& progress, bool withChroma);
    void PutMBLumaResidual(const LumaLevels& luma);
    void PutMBChromaResidual(const ChromaLevels& chroma);

private:
    int MbTypeValue() const;
    int Direction(Partition partition) const;
    bool IsP8x8Ref0() const;
    void PutIntraPrediction(bool withChroma);
    void PutInterPrediction();
    void PutRefIdxs(int list);
    void PutMVDs(int list);
    void PutQPDelta(SliceProgress& progress, int previousDelta);

    Elements elements_;
    const SliceSyntax& slice_;
    const H264EncCurrentMB& current_;
    H264EncMBInfo& macroblock_;
};

using MacroblockBitCounter = MacroblockWriter<CabacElements<H264EncBitCounter>>;

}  // namespace qre::h264::enc
