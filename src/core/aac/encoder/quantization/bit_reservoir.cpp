#include "core/aac/encoder/quantization/bit_reservoir.h"

#include <cmath>

namespace qre::aac::encoder {
namespace {

constexpr float kLowEntropyPerLine = 2.61F;
constexpr float kHighEntropyPerLine = 3.19F;
// How far one end of the range follows the other.
constexpr float kDrag = 0.1F;
// The multiple of the average that a frame may take beside what has been saved.
constexpr double kShareWithoutSavings = 0.7;

// The multiples of the average that a frame gets with an empty and with a full reservoir.
struct Shares {
    double empty;
    double full;
};

constexpr Shares kEasyLong = {0.7, 1.05};
constexpr Shares kHardLong = {0.9, 1.4};
constexpr Shares kEasyShort = {0.8, 1.0};
constexpr Shares kHardShort = {0.95, 1.5};

}  // namespace

BitReservoir::BitReservoir(const AACElementInfo& element, int bandwidth)
    : averageBits_(element.averageBits),
      capacity_(element.ChannelCount() * kMaxBitsPerChannel),
      lowEntropy_(kLowEntropyPerLine * static_cast<float>(element.ChannelCount() * bandwidth)),
      highEntropy_(kHighEntropyPerLine * static_cast<float>(element.ChannelCount() * bandwidth)) {}

float BitReservoir::RateDifficulty(float entropy) {
    if (entropy <= 0) return 0;
    if (entropy >= highEntropy_) {
        lowEntropy_ += kDrag * (entropy - highEntropy_);
        highEntropy_ = entropy;
        return 1;
    }
    if (entropy <= lowEntropy_) {
        highEntropy_ -= kDrag * (lowEntropy_ - entropy);
        lowEntropy_ = entropy;
        return 0;
    }
    return (entropy - lowEntropy_) / (highEntropy_ - lowEntropy_);
}

int BitReservoir::Budget(float difficulty, bool shortWindows, int extraBits) const {
    const auto fill = static_cast<double>(fill_);
    const double fullness = std::clamp(fill / capacity_, 0.0, 1.0);
    const auto atFullness = [&](Shares shares) { return std::lerp(shares.empty, shares.full, fullness); };
    const double share = std::lerp(atFullness(shortWindows ? kEasyShort : kEasyLong),
                                   atFullness(shortWindows ? kHardShort : kHardLong), double{difficulty});
    const double wanted = std::trunc(share * averageBits_) - extraBits;
    return static_cast<int>(std::max(0.0, std::min(wanted, kShareWithoutSavings * averageBits_ + fill)));
}

}  // namespace qre::aac::encoder
