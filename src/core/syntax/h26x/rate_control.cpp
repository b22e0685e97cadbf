#include "core/syntax/h26x/rate_control.h"

#include <algorithm>
#include <cmath>

#include "core/syntax/h263/quantizer.h"

namespace qre::h26x {
namespace {

using h263::kMaxQuant;

// In pictures.
constexpr int kBitsWindow = 10;
constexpr int kQuantWindow = 100;
constexpr int kDeviationWindow = 10;
constexpr double kStandardPictureRate = 30000.0 / 1001;

constexpr double kLeastInverseQuant = 1.0 / kMaxQuant;
constexpr double kDeviationToSkip = 1.05;
constexpr double kDeviationForFinestQuant = -0.05;

}  // namespace

// The window that decides a skip spans the same time at any rate above the standard one, so that a fast stream does
// not drop pictures that a buffer of the same duration would hold.
RateControl::RateControl(int target, int samples, bool maySkip, double pictureRate)
    : target_(target),
      maySkip_(maySkip),
      skipWindow_(std::max(1.0, pictureRate / kStandardPictureRate) * kDeviationWindow),
      quant_(std::clamp(samples / target + 1, 2, kMaxQuant)),
      meanInverseQuant_(1.0 / quant_),
      meanBits_(target) {}

void RateControl::Update(int64_t bits, bool typical) {
    excess_ += bits - target_;
    if (bits > 0) {
        meanInverseQuant_ += (1.0 / quant_ - meanInverseQuant_) / kQuantWindow;
        meanInverseQuant_ = std::clamp(meanInverseQuant_, kLeastInverseQuant, 1.0);
        if (typical) meanBits_ += (static_cast<double>(bits) - meanBits_) / kBitsWindow;
    }
    const double deviation = static_cast<double>(excess_) / kDeviationWindow / target_;
    const double overflow = static_cast<double>(excess_) / skipWindow_ / target_;
    skipsNext_ = maySkip_ && overflow > kDeviationToSkip && quant_ == kMaxQuant;
    if (skipsNext_) return;

    const double model = std::pow(target_ / meanBits_, 1.5) * meanInverseQuant_;
    const double pull = std::clamp(deviation, -1.0, 1.0);
    const double inverse = std::clamp((kLeastInverseQuant - model) * pull + model, kLeastInverseQuant,
                                      pull > kDeviationForFinestQuant ? 0.5 : 1.0);
    const int change = static_cast<int>(std::lround(1 / inverse)) - quant_;
    const int step = std::abs(change) >= 3 ? 2 : 1;
    quant_ += std::clamp(change, -step, step);
}

}  // namespace qre::h26x
