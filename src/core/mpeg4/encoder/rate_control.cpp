#include "core/mpeg4/encoder/rate_control.h"

#include <cmath>

#include "core/syntax/h263/quantizer.h"

namespace qre::mpeg4 {
namespace {

using h263::kMaxQuant;

// The lengths of the running averages, in VOPs.
constexpr double kBitsPeriod = 10;
constexpr double kQuantPeriod = 100;
constexpr double kBudgetPeriod = 100;
// The scheduled I-VOPs whose bits are averaged.
constexpr int kIntraVopWindow = 4;
// The longest time over which the excess of a scene cut's I-VOP is paid back.
constexpr double kCutPaybackSeconds = 2;

int MinQuant(const MPEG4CoreParams& params) {
    return params.short_video_header != 0 ? 3 : 1;
}

// About 1.2 times the mean of the last two P quantisers, and one more.
int QuantBetween(int first, int second) {
    return std::clamp(((first + second) * 1229 >> 11) + 1, 2, kMaxQuant);
}

}  // namespace

FrameRateControl::FrameRateControl(const MPEG4CoreParams& params, double frameRate)
    : bitsPerFrame_(static_cast<int>(std::min<double>(params.bitRate / frameRate, INT32_MAX))),
      intraPeriod_(params.intraPeriod),
      // Within an intra period, and within two seconds, so that a clip of a few seconds pays for its cuts.
      cutPaybackVops_(
          std::clamp(std::min(params.intraPeriod - 1, static_cast<int>(std::lround(kCutPaybackSeconds * frameRate))), 1,
                     static_cast<int>(kBudgetPeriod))),
      minQuant_(MinQuant(params)),
      quantP_(std::clamp(3 * (params.width * params.height / bitsPerFrame_) >> 2, std::max(minQuant_, 2), kMaxQuant)),
      previousQuantP_(quantP_),
      quantB_(QuantBetween(quantP_, quantP_)),
      averageInverseQuant_(1.0 / quantP_),
      averageBits_(bitsPerFrame_) {}

void FrameRateControl::Update(VopType type, int64_t vopBits, bool isSceneCut) {
    const auto unit = static_cast<double>(bitsPerFrame_);
    excess_ += vopBits - bitsPerFrame_;
    ++vops_;
    // The quantisers of the shot before a cut say little of the new one: the average of 1 / quantiser starts again
    // from the bits' period, so that the new shot's quantisers steer it within a few VOPs. Its steps are coarse, a
    // whole step at the low quantisers of a high rate changing the bits by half, so it must follow them closely.
    ++quantVops_;
    if (isSceneCut) quantVops_ = std::min(quantVops_, static_cast<int>(kBitsPeriod));
    // Until a period has filled, an average is the mean of the VOPs seen so far, the starting guess weighing as one
    // of them: a short clip is steered by what it holds, not by the guess.
    const auto filling = [](double period, int count) { return std::min(period, count + 1.0); };
    averageInverseQuant_ += (1.0 / GetQuant(type) - averageInverseQuant_) / filling(kQuantPeriod, quantVops_);
    averageInverseQuant_ = std::clamp(averageInverseQuant_, 1.0 / kMaxQuant, 1.0 / minQuant_);
    // A lone I-VOP stays out of the average, but not a run of them: where intra coding wins VOP after VOP (grain,
    // cuts), those are what the stream is made of.
    const bool isLoneIntra = type == VopType::I && lastType_ != VopType::I;
    lastType_ = type;
    if (!isLoneIntra) {
        averageBits_ += (static_cast<double>(vopBits) - averageBits_) / filling(kBitsPeriod, ++bitsVops_);
    } else if (isSceneCut) {
        // A scene cut's I-VOP comes unannounced, so the aim cannot make room for it before, as for a scheduled one:
        // its excess, with what the cuts before it have left unpaid, is spread evenly over the VOPs after it.
        cutOwed_ += std::max(0.0, static_cast<double>(vopBits) - unit);
        cutPayment_ = cutOwed_ / cutPaybackVops_;
    } else {
        averageIntraBits_ +=
            (static_cast<double>(vopBits) - averageIntraBits_) / std::min(kIntraVopWindow, ++intraVops_);
        intraOwed_ = static_cast<double>(vopBits) - unit;
    }
    quantB_ = QuantBetween(previousQuantP_, quantP_);

    const double keyAimed = AimedBits();
    const double aimed = std::max(keyAimed - std::min(cutPayment_, cutOwed_), unit / 4);
    // The excess of the last scheduled I-VOP and of scene cuts that the aim pays back is not paid twice.
    if (!isLoneIntra) {
        intraOwed_ = std::max(0.0, intraOwed_ - (unit - keyAimed));
        cutOwed_ -= keyAimed - aimed;
        if (cutOwed_ <= 0) cutOwed_ = cutPayment_ = 0;
    }
    if (type == VopType::B) return;

    // The excess is paid back over half the VOPs coded so far, from the bits' period up to the budget's: an
    // excess at the start is not left for VOPs that a short clip never has.
    const double budgetSpan = std::clamp<double>(vops_ / 2, kBitsPeriod, kBudgetPeriod);
    const double model = std::pow(aimed / averageBits_, 1.5) * averageInverseQuant_;
    // The aim pays for I-VOPs at its own pace: the deviation leaves out of the excess only what the aim pays within the
    // span over which the deviation pays it back, so that a clip shorter than an intra period still pays for its first.
    const double paidByAim = std::min(std::max(0.0, intraOwed_), (unit - keyAimed) * budgetSpan) +
                             std::min(cutOwed_, std::min(cutPayment_, cutOwed_) * budgetSpan);
    const double deviation = std::clamp((static_cast<double>(excess_) - paidByAim) / budgetSpan / unit, -1.0, 1.0);
    const double inverse =
        std::clamp((1.0 / kMaxQuant - model) * deviation + model, 1.0 / kMaxQuant, deviation > -0.05 ? 0.5 : 1.0);
    const int wanted = static_cast<int>(std::lround(1 / inverse)) - quantP_;
    const int step = std::abs(wanted) == 2 ? wanted / 2 : std::clamp(wanted, -2, 2);
    previousQuantP_ = quantP_;
    quantP_ = std::clamp(quantP_ + step, minQuant_, kMaxQuant);
}

// What the average of the VOPs other than lone I-VOPs aims at. The scheduled I-VOPs that it leaves out take more than
// their share of the rate: the other VOPs of an intra period make room for them, so that the period as a whole, and a
// clip of a few periods, keeps to the rate rather than paying their excess back only slowly.
double FrameRateControl::AimedBits() const {
    const auto unit = static_cast<double>(bitsPerFrame_);
    if (intraVops_ == 0 || intraPeriod_ < 2) return unit;
    const double share = std::max(0.0, averageIntraBits_ - unit) / (intraPeriod_ - 1);
    return std::max(unit - share, unit / 4);
}

MacroblockRateControl::MacroblockRateControl(const MPEG4CoreParams& params, double frameRate, int mbCount)
    : bitRate_(params.bitRate),
      bitsPerFrame_(static_cast<int64_t>(params.bitRate / frameRate)),
      intraPeriod_(params.intraPeriod),
      mbCount_(mbCount),
      minQuant_(MinQuant(params)),
      quant_(std::clamp(1 + static_cast<int>(0.5 * params.width * params.height * frameRate / params.bitRate),
                        minQuant_, kMaxQuant)) {}

void MacroblockRateControl::StartVop(VopType type) {
    const int64_t correction = intraPeriod_ < 30 ? 2 * savings_ / intraPeriod_ : savings_ >> 4;
    const int64_t target = type == VopType::I
                               ? std::min(std::max(4 * bitsPerFrame_ + correction, bitsPerFrame_), bitRate_ / 2)
                               : std::min(std::max(bitsPerFrame_ + correction, bitsPerFrame_ / 2), bitRate_ / 4);
    macroblockTarget_ = (target + mbCount_ / 2) / mbCount_;
    targetSoFar_ = 0;
    bitsSoFar_ = 0;
}

int MacroblockRateControl::UpdateMacroblock(int64_t vopBits, int quant, VopType type) {
    const int64_t bits = vopBits - bitsSoFar_;
    bitsSoFar_ = vopBits;
    targetSoFar_ += macroblockTarget_;
    const int64_t allowed = std::clamp(((targetSoFar_ - bitsSoFar_) >> 1) + macroblockTarget_, macroblockTarget_ / 2,
                                       2 * macroblockTarget_);
    if (std::abs(bits - allowed) <= allowed / 16) return quant;
    const int next = quant + (bits > allowed ? 1 : -1) * (type == VopType::B ? 2 : 1);
    return next < minQuant_ || next > kMaxQuant ? quant : next;
}

void MacroblockRateControl::EndVop(int64_t vopBits, int64_t quantSum) {
    savings_ += bitsPerFrame_ - vopBits;
    if (quantSum > 0) quant_ = static_cast<int>((quantSum + mbCount_ / 2) / mbCount_);
}

}  // namespace qre::mpeg4
