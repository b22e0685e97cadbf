/*
 * Keeps the last two output frames and the newest overlap as the source of long-term prediction.
 */
#include "core/aac/common/ltp_history.h"

#include <algorithm>
#include <cmath>

namespace qre::aac {
namespace {

// Ties go away from zero: 2.5 gives 3 and -2.5 gives -3.
float RoundToPcm(float sample) {
    const float limited = std::min(32767.0F, std::max(-32768.0F, sample));
    return static_cast<float>(static_cast<int>(limited + std::copysign(0.5F, limited)));
}

}  // namespace

void LtpHistory::Update(const float* samples, const Frame& overlap) {
    // The newer frame moves down before its place is overwritten.
    std::copy_n(&samples_[kFrameLength], kFrameLength, samples_.data());
    std::transform(samples, samples + kFrameLength, &samples_[kFrameLength], RoundToPcm);
    std::ranges::transform(overlap, &samples_[2 * kFrameLength], RoundToPcm);
}

}  // namespace qre::aac
