// Speed control: levels at which the decoder gives up pictures that nothing refers to, and deblocking.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace qre::h264 {

class Skipping {
public:
    /// Moves the level, which runs from 0 to 7, by `step`, and returns the new one.
    int ChangeVideoDecodingSpeed(int step) {
        level_ = static_cast<int>(std::clamp<int64_t>(int64_t{level_} + step, 0, std::ssize(kLevels) - 1));
        return level_;
    }

    /// Asked once for each frame.
    bool IsShouldSkipFrame(bool isReference) {
        if (level_ == 0 || isReference) return false;
        const bool skip = position_ % kLevels[level_].modulus == 0;
        position_ = position_ + 1 < kLevels[level_].period ? position_ + 1 : 0;
        if (skip) ++skippedFrames_;
        return skip;
    }

    bool IsShouldSkipDeblocking(bool isReference) const {
        return kLevels[level_].unfiltered >= (isReference ? Unfiltered::All : Unfiltered::NonReference);
    }

    int SkippedFrames() const { return skippedFrames_; }

private:
    enum class Unfiltered { None, NonReference, All };

    // In each `period` of non-reference frames, every `modulus`th is skipped.
    struct Level {
        int period;
        int modulus;
        Unfiltered unfiltered;
    };
    static constexpr std::array<Level, 8> kLevels = {{
        {1, 1, Unfiltered::None},
        {4, 4, Unfiltered::None},
        {3, 3, Unfiltered::None},
        {2, 2, Unfiltered::None},
        {3, 2, Unfiltered::None},
        {3, 2, Unfiltered::NonReference},
        {1, 1, Unfiltered::None},
        {1, 1, Unfiltered::All},
    }};

    int level_ = 0;
    int position_ = 0;
    int skippedFrames_ = 0;
};

}  // namespace qre::h264
