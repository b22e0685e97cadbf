/*
 * Tracks the buffer as one running level, split into a fullness kept within 0 to the size and a
 * signed deficit that carries whatever lies beyond either end. `Init` has to come first, because
 * it sets the size and the bits per interval that all later sums use. A caller then tries pictures
 * with `Check` and commits one with `Update`, which also turns the number of checks since the last
 * update into a peak rate. `HRDStatusToError` reduces a verdict to a status.
 */
#include "core/vc1enc/hrd_leaky_bucket.h"

#include <algorithm>
#include <array>
#include <span>

namespace qre::vc1 {
namespace {

// SMPTE 421M, Annex D: the largest HRD buffers, in units of 16,384 bits, by LEVEL.
constexpr int64_t kBufferUnit = 16384;
constexpr std::array<int64_t, 2> kSimpleLimits = {20, 77};        // Low, medium.
constexpr std::array<int64_t, 3> kMainLimits = {306, 611, 2442};  // Low, medium, high.
constexpr std::array<int64_t, 5> kAdvancedLimits = {250, 1250, 2500, 5500, 16500};

}  // namespace

int64_t HRDLeakyBucket::LimitOf(Profile profile, int level) {
    // Simple and main number their levels 0, 2 and 4; a level they do not have takes the lowest one's limit.
    const auto byCode = [&](std::span<const int64_t> limits) {
        // For example, main level 4 gives index 2, hence 2442 units or 40,009,728 bits; level 3 is
        // odd and gets the lowest limit.
        const bool listed = level >= 0 && level % 2 == 0 && level / 2 < std::ssize(limits);
        return kBufferUnit * limits[listed ? level / 2 : 0];
    };
    if (profile == Profile::Advanced) {
        const bool listed = level >= 0 && level < std::ssize(kAdvancedLimits);
        return kBufferUnit * kAdvancedLimits[listed ? level : 0];
    }
    return profile == Profile::Main ? byCode(kMainLimits) : byCode(kSimpleLimits);
}

Status HRDLeakyBucket::Init(Profile profile, int level, uint32_t bufferSize, uint32_t initialFullness, int64_t rate,
                            double frameRate) {
    const int64_t bitsPerInterval = frameRate > 0 ? static_cast<int64_t>(static_cast<double>(rate) / frameRate) : 0;
    // This comes before the reset below, so a refused call leaves the bucket as it was. At
    // 1,000,000 bits a second and 30 frames, an interval is 33,333 bits and a size below 66,666 is
    // refused.
    if (bufferSize != 0 && bufferSize < 2 * bitsPerInterval) return Status::NoBufferSpace;
    *this = {};
    bitsPerInterval_ = bitsPerInterval;
    const int64_t limit = LimitOf(profile, level);
    size_ = bufferSize > 0 && bufferSize <= limit ? bufferSize : limit;
    int64_t fullness = initialFullness;
    if (fullness > size_) fullness = 4 * size_ / 5;
    if (fullness <= 0) fullness = size_;
    fullness_ = previousFullness_ = initialFullness_ = fullness;
    rate_ = rate;
    frameRate_ = frameRate;
    fullnessCode_ = FullnessCode();
    peakRate_ = rate;
    return Status::Ok;
}

void HRDLeakyBucket::Reset() {
    fullness_ = previousFullness_ = initialFullness_;
    deficit_ = 0;
    checksSinceUpdate_ = 0;
}

uint32_t HRDLeakyBucket::Check(int64_t bytes) {
    // Each check counts as one frame interval in `UpdatePeakRate`, the one thing this method
    // changes.
    ++checksSinceUpdate_;
    const int64_t bits = 8 * bytes;
    if (bits > size_) return kLargerThanBuffer;
    const int64_t available = fullness_ + deficit_;
    uint32_t verdict = 0;
    int64_t excess = 0;
    int64_t left = 0;
    if (bits > available) {
        verdict = kUnderflow;
        excess = available - bits;
    } else {
        left = available - bits;
        if (left >= size_) {
            verdict = kOverflow;
            excess = left - size_;
            left = size_;
        }
    }
    // In every case `excess + left` equals `available - bits`. With a size of 1000, an interval of
    // 300, 500 available and a picture of 900, this is 300 - 400 = -100, so underflow and
    // empty-after-interval are both reported.
    const int64_t next = bitsPerInterval_ + excess + left;
    if (next > size_) verdict |= kFullAfterInterval;
    if (next < 0) verdict |= kEmptyAfterInterval;
    return verdict;
}

uint32_t HRDLeakyBucket::Update(int64_t bytes) {
    previousDeficit_ = deficit_;
    previousFullness_ = fullness_;
    // Taken before the picture leaves, so `GetParams` reports the fullness that the picture met.
    fullnessCode_ = FullnessCode();

    // The picture leaves.
    if (const int64_t bits = 8 * bytes; bits <= size_) {
        const int64_t left = fullness_ + deficit_ - bits;
        if (left < 0) {
            fullness_ = 0;
            deficit_ = left;
        } else if (left >= size_) {
            fullness_ = size_;
            deficit_ = left - size_;
        } else {
            fullness_ = left;
            deficit_ = 0;
        }
        ClampDeficit();
    }

    // The next interval's bits arrive.
    const int64_t next = bitsPerInterval_ + fullness_ + deficit_;
    uint32_t verdict = 0;
    if (next > size_) {
        deficit_ = next - size_;
        fullness_ = size_;
        verdict = kFullAfterInterval;
    } else if (next < 0) {
        fullness_ = 0;
        deficit_ = next;
        verdict = kEmptyAfterInterval;
    } else {
        fullness_ = next;
        deficit_ = 0;
    }
    ClampDeficit();
    UpdatePeakRate(bytes);
    checksSinceUpdate_ = 0;
    return verdict;
}

void HRDLeakyBucket::UpdatePeakRate(int64_t bytes) {
    // The net change of fullness and deficit in whole seconds, as the division is between
    // integers.
    const int64_t drained = rate_ != 0 ? (deficit_ - previousDeficit_ - previousFullness_ + fullness_) / rate_ : 0;
    const double seconds = checksSinceUpdate_ / frameRate_ + static_cast<double>(drained);
    if (seconds == 0 || checksSinceUpdate_ == 0) {
        peakRate_ = rate_;
        return;
    }
    // Three checks at 30 frames a second with no whole second drained make 0.1 s, so 50,000 bytes
    // need 4,000,000 bits a second. The peak only rises here; an update without a check sets it
    // back to the rate.
    const double needed = static_cast<double>(8 * bytes) / seconds;
    if (needed > static_cast<double>(peakRate_)) peakRate_ = static_cast<int64_t>(needed);
}

void HRDLeakyBucket::SetRate(int64_t rate) {
    rate_ = rate;
    bitsPerInterval_ = frameRate_ > 0 ? static_cast<int64_t>(static_cast<double>(rate_) / frameRate_) : 0;
}

void HRDLeakyBucket::SetFrameRate(double frameRate) {
    frameRate_ = frameRate;
    SetRate(rate_);
}

void HRDLeakyBucket::ClampDeficit() {
    deficit_ = std::clamp(deficit_, -size_, size_);
}

// HRD_FULLNESS of SMPTE 421M, Annex C: the buffer holds (HRD_FULLNESS + 1) / 256 of its size.
uint32_t HRDLeakyBucket::FullnessCode() const {
    if (size_ <= 0) return 0;
    // Rounds up, then subtracts one: a full buffer gives 255, a half-full one 127, and an empty
    // one -1, which the clamp raises to 0.
    const int64_t code = (256 * fullness_ + size_ - 1) / size_ - 1;
    return static_cast<uint32_t>(std::clamp<int64_t>(code, 0, 255));
}

Status HRDStatusToError(uint32_t verdict) {
    if (verdict == 0) return Status::Ok;
    // Too few bits outranks too many if a verdict holds both. `kLargerThanBuffer`, which `Check`
    // returns alone, matches neither test and becomes `Failed`.
    if ((verdict & (HRDLeakyBucket::kUnderflow | HRDLeakyBucket::kEmptyAfterInterval)) != 0)
        return Status::NoBufferSpace;
    if ((verdict & (HRDLeakyBucket::kOverflow | HRDLeakyBucket::kFullAfterInterval)) != 0) return Status::NotEnoughData;
    return Status::Failed;
}

}  // namespace qre::vc1
