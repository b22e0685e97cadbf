// The choice of quantisers: constant, or steered towards a bit rate by a model in which bits grow with 1 / QP.
#pragma once

#include <optional>

#include "core/h264enc/encoder_params.h"

namespace qre::h264::enc {

/// Accounts in units: pictures (frames or fields), or their slices. Its quantisers are on the standard's scale. A copy
/// is a saved state.
class H264RateControl {
public:
    /// `params` must have been checked.
    explicit H264RateControl(const H264EncoderParams& params);

    bool WorksByPicture() const { return method_ == 1 || method_ == 2; }
    bool WorksBySlice() const { return method_ == 4 || method_ == 5; }

    int GetQP(FrameType type) const;
    /// Under constant quantisers this changes nothing.
    void SetQP(FrameType type, int qp);
    /// Accounts for one unit, of an I frame at a scene cut where `isSceneCut`.
    void Update(FrameType type, int64_t bits, bool isSceneCut = false);
    /// The quantiser with which to code again a picture that, at `qp`, took many times its share of the rate.
    std::optional<int> QPForExcessivePicture(int64_t bits, int qp) const;

private:
    int InitQP(const H264EncoderParams& params, int unitsPerFrame) const;
    double AimedBits(bool averagesIntraBits) const;

    int method_;
    H264EncoderParams::RateControls constant_;
    // The quantisers below lie `qpOffset_` above the standard's, from 1 to `maxQp_`.
    int qpOffset_;
    int maxQp_;
    int lowestQp_;
    int qp_ = 1;  // Of I and P pictures.
    int previousQp_ = 1;
    int qpOfB_ = 1;

    int64_t bitsPerUnit_ = 1;
    int64_t actualTotal_ = 0;
    int64_t targetTotal_ = 0;
    int units_ = 0;      // Accounted for so far.
    int qpUnits_ = 0;    // Of those, the ones that the average of 1 / QP holds.
    int bitsUnits_ = 0;  // Of those, the ones that the average of bits holds.
    int unitsPerFrame_ = 1;
    int intraRun_ = 0;             // Units of I pictures in a row.
    int keyInterval_ = 0;          // In frames.
    int intraUnits_ = 0;           // Of lone key pictures, accounted for so far.
    double averageIntraBits_ = 0;  // Of those units.
    double intraOwed_ = 0;         // What the units after the last key picture are still to pay of its excess.
    int cutPaybackUnits_ = 1;      // Over which the excess of a scene cut's I picture is paid back.
    double cutOwed_ = 0;           // What is still to be paid of the excess of scene cuts' I pictures.
    double cutPayment_ = 0;        // What each unit pays of it.
    double averageBits_ = 1;
    double averageInverseQp_ = 1;
};

}  // namespace qre::h264::enc
