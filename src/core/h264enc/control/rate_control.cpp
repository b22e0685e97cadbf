#include "core/h264enc/control/rate_control.h"

#include <algorithm>
#include <cmath>

#include "core/h264enc/control/check_params.h"
#include "core/syntax/h264/tables.h"

namespace qre::h264::enc {
namespace {

// Over how many units things are averaged.
struct Windows {
    int bits;
    int qp;
    int deviation;
    bool countsIntraBits;
};

constexpr Windows kFastWindows = {4, 8, 8, true};
constexpr Windows kSlowWindows = {30, 100, 100, false};

// The units of lone key pictures whose bits are averaged.
constexpr int kIntraWindow = 4;
// The longest time over which the excess of a scene cut's I picture is paid back.
constexpr double kCutPaybackSeconds = 2;

// Moves about half of the way, and by at most 3.
int LimitStep(int from, int to) {
    const int distance = std::abs(to - from);
    const int step = std::min((distance + 1) / 2, 3);
    return to > from ? from + step : from - step;
}

}  // namespace

H264RateControl::H264RateControl(const H264EncoderParams& params)
    : method_(params.rate_controls.method),
      constant_(params.rate_controls),
      qpOffset_(6 * (MaxBitDepth(params) - 8)),
      maxQp_(qpOffset_ + kMaxQp),
      lowestQp_(-6 * (params.bit_depth_luma - 8)) {
    if (method_ == 0) return;
    const int unitsPerFrame = (params.pic_coding_type == 1 ? 2 : 1) * (WorksBySlice() ? params.num_slices : 1);
    unitsPerFrame_ = unitsPerFrame;
    keyInterval_ = params.key_frame_controls.interval;
    // Within a key interval, and within two seconds, so that a clip of a few seconds pays for its cuts.
    const int cutPaybackFrames =
        std::min(keyInterval_ - 1, static_cast<int>(std::lround(kCutPaybackSeconds * params.info.frameRate)));
    cutPaybackUnits_ = std::clamp(cutPaybackFrames, 1, kSlowWindows.deviation) * unitsPerFrame;
    bitsPerUnit_ =
        std::max<int64_t>(1, static_cast<int64_t>(params.info.bitrate / (params.info.frameRate * unitsPerFrame)));
    qp_ = previousQp_ = qpOfB_ = InitQP(params, unitsPerFrame);
    averageBits_ = static_cast<double>(bitsPerUnit_);
    averageInverseQp_ = 1.0 / qp_;
}

// A guess from the ratio of the raw data rate to the bit rate.
int H264RateControl::InitQP(const H264EncoderParams& params, int unitsPerFrame) const {
    const int64_t pixels = std::max<int64_t>(1, int64_t{params.info.width} * params.info.height / unitsPerFrame);
    const auto bytes = static_cast<double>(RawPictureSize(params, pixels));
    const double ratio = bytes * 2 / 3 * (params.info.frameRate * unitsPerFrame) / params.info.bitrate;
    const double qp = std::pow(10.0, std::log10(ratio) * 0.56 / 1.75 + 1.19) / 1.2;
    return static_cast<int>(std::clamp<double>(std::round(qp), 1, maxQp_));
}

int H264RateControl::GetQP(FrameType type) const {
    if (method_ != 0) return std::max((type == FrameType::B ? qpOfB_ : qp_) - qpOffset_, lowestQp_);
    return type == FrameType::I ? constant_.quant_i : type == FrameType::P ? constant_.quant_p : constant_.quant_b;
}

void H264RateControl::SetQP(FrameType type, int qp) {
    (type == FrameType::B ? qpOfB_ : qp_) = std::clamp(qp + qpOffset_, 1, maxQp_);
    if (actualTotal_ != 0) return;
    previousQp_ = qp_;
    averageInverseQp_ = 1.0 / qp_;
}

void H264RateControl::Update(FrameType type, int64_t bits, bool isSceneCut) {
    const Windows& windows = method_ == 1 || method_ == 4 ? kFastWindows : kSlowWindows;
    const double lowestInverse = 1.0 / maxQp_;
    const auto unit = static_cast<double>(bitsPerUnit_);
    targetTotal_ += bitsPerUnit_;
    actualTotal_ += bits;
    ++units_;
    // The quantisers of the shot before a cut say little of the new one: the average of 1 / QP starts again from the
    // span over which the cut is paid for, so that the new shot's quantisers steer it within that span.
    ++qpUnits_;
    if (isSceneCut) qpUnits_ = std::min(qpUnits_, cutPaybackUnits_);

    // Until a window has filled, an average is the mean of the units seen so far, the starting guess weighing as one
    // of them: a short clip is steered by what it holds, not by the guess.
    averageInverseQp_ +=
        (1.0 / (type == FrameType::B ? qpOfB_ : qp_) - averageInverseQp_) / std::min(windows.qp, qpUnits_ + 1);
    averageInverseQp_ = std::clamp(averageInverseQp_, lowestInverse, 1.0);
    // The slow windows leave a lone key picture out of the average, but not a run of I pictures: where intra coding
    // wins picture after picture (grain, scene cuts), those are what the stream is made of.
    intraRun_ = type == FrameType::I ? intraRun_ + 1 : 0;
    const bool isLoneIntra = type == FrameType::I && intraRun_ <= unitsPerFrame_;
    if (!isLoneIntra || windows.countsIntraBits) {
        averageBits_ += (static_cast<double>(bits) - averageBits_) / std::min(windows.bits, ++bitsUnits_ + 1);
    } else if (isSceneCut) {
        // A scene cut's I picture comes unannounced, so the aim cannot make room for it before, as for a key picture:
        // its excess, with what the cuts before it have left unpaid, is spread evenly over the units after it.
        cutOwed_ += std::max(0.0, static_cast<double>(bits) - unit);
        cutPayment_ = cutOwed_ / cutPaybackUnits_;
    } else {
        averageIntraBits_ += (static_cast<double>(bits) - averageIntraBits_) / std::min(kIntraWindow, ++intraUnits_);
        // What the key picture before has left unpaid counts as excess from here on.
        if (intraRun_ == 1) intraOwed_ = 0;
        intraOwed_ += static_cast<double>(bits) - unit;
    }
    // The excess is paid back over half the units coded so far, from the fast windows' span up to the window's:
    // an excess at the start is not left for units that a short clip never has.
    const int deviationSpan = std::clamp(units_ / 2, kFastWindows.deviation, windows.deviation);
    qpOfB_ = std::clamp(((previousQp_ + qp_) * 563 >> 10) + 1, 1, maxQp_);

    const double keyAimed = AimedBits(windows.countsIntraBits);
    const double aimed = std::max(keyAimed - std::min(cutPayment_, cutOwed_), unit / 4);
    // The excess of the last key picture and of scene cuts that the aim pays back is not paid twice.
    if (!isLoneIntra) {
        intraOwed_ = std::max(0.0, intraOwed_ - (unit - keyAimed));
        cutOwed_ -= keyAimed - aimed;
        if (cutOwed_ <= 0) cutOwed_ = cutPayment_ = 0;
    }
    const double modelled = (aimed / averageBits_) * (aimed / averageBits_) * averageInverseQp_;
    const double excess =
        std::clamp((static_cast<double>(actualTotal_ - targetTotal_) - std::max(0.0, intraOwed_) - cutOwed_) /
                       deviationSpan / unit,
                   -1.0, 1.0);
    const double inverseQp = std::clamp(modelled + (lowestInverse - modelled) * excess, lowestInverse, 1.0);
    if (type != FrameType::B) previousQp_ = qp_;
    qp_ = LimitStep(qp_, static_cast<int>(std::lround(1 / inverseQp)));
}

// What the average of the units that the slow windows hold aims at. The key pictures that they leave out take more than
// their share of the rate: the other units of a key interval make room for them, so that the interval as a whole, and
// a clip of a few intervals, keeps to the rate rather than paying their excess back only slowly.
double H264RateControl::AimedBits(bool averagesIntraBits) const {
    const auto unit = static_cast<double>(bitsPerUnit_);
    if (averagesIntraBits || intraUnits_ == 0 || keyInterval_ < 2) return unit;
    const double share = std::max(0.0, averageIntraBits_ - unit) / (keyInterval_ - 1);
    return std::max(unit - share, unit / 4);
}

std::optional<int> H264RateControl::QPForExcessivePicture(int64_t bits, int qp) const {
    const int64_t target = targetTotal_ + bitsPerUnit_;
    const bool isFarAboveTarget = actualTotal_ + bits >= 2 * target;
    const int64_t budget = bitsPerUnit_ * (isFarAboveTarget ? 8 : 16);
    if (bits <= budget || qp >= kMaxQp) return std::nullopt;
    const double scaled = std::sqrt(static_cast<double>(bits) / static_cast<double>(budget)) * qp;
    return std::clamp(std::max(static_cast<int>(scaled), qp + 1), 1, kMaxQp);
}

}  // namespace qre::h264::enc
