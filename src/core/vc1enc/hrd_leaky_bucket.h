// A hypothetical reference decoder's buffer (SMPTE 421M, Annex C): it fills at the bit rate, one frame interval's
// worth of bits a picture, and empties by each picture's size when the picture is removed.
#pragma once

#include <cstdint>

#include "core/base/status.h"
#include "core/syntax/vc1/sequence_header.h"

namespace qre::vc1 {

class HRDLeakyBucket {
public:
    /// What `Check` and `Update` find, as bits that combine.
    enum Verdict : uint32_t {
        kEmptyAfterInterval = 16,  ///< Below zero once the next interval's bits are in.
        kFullAfterInterval = 32,   ///< Above its size once the next interval's bits are in.
        kUnderflow = 64,           ///< Not all of the picture had arrived when it was due.
        kOverflow = 128,           ///< Above its size after the picture left.
        kLargerThanBuffer = 256,   ///< The picture alone does not fit.
    };

    struct Report {
        int64_t peakRate = 0;  ///< Bits per second.
        uint32_t bufferSize = 0;
        uint32_t fullnessCode = 0;
    };

    /// A size of 0 takes the limit of the profile and level (Annex D); a size above that limit is replaced by it. An
    /// initial fullness of 0 means full, one above the size four fifths of it. `NoBufferSpace` for a size below two
    /// intervals' worth of bits.
    [[nodiscard]] Status Init(Profile profile, int level, uint32_t bufferSize, uint32_t initialFullness, int64_t rate,
                              double frameRate);
    void Reset();

    /// What the picture of `bytes` would do to the buffer, which does not change.
    uint32_t Check(int64_t bytes);
    /// Removes the picture and adds the next interval. The verdict is `kFullAfterInterval`, `kEmptyAfterInterval` or 0.
    uint32_t Update(int64_t bytes);

    Report GetParams() const { return {peakRate_, static_cast<uint32_t>(size_), fullnessCode_}; }
    void SetRate(int64_t rate);
    void SetFrameRate(double frameRate);

    int64_t Fullness() const { return fullness_; }
    int64_t Deficit() const { return deficit_; }
    int64_t Size() const { return size_; }

    /// The largest buffer of the profile and level, in bits.
    static int64_t LimitOf(Profile profile, int level);

private:
    void UpdatePeakRate(int64_t bytes);
    void ClampDeficit();
    uint32_t FullnessCode() const;

    int64_t fullness_ = 0;
    int64_t previousFullness_ = 0;
    int64_t size_ = 0;
    int64_t rate_ = 0;
    double frameRate_ = 0;
    int64_t initialFullness_ = 0;
    int64_t deficit_ = 0;  // Over (+) or under (-) the limits.
    int64_t previousDeficit_ = 0;
    int64_t bitsPerInterval_ = 0;
    int64_t peakRate_ = 0;
    uint32_t fullnessCode_ = 0;
    int checksSinceUpdate_ = 0;
};

/// The status that a bucket's verdict means to the rate control: a picture too large, one too small, or another fault.
Status HRDStatusToError(uint32_t verdict);

}  // namespace qre::vc1
