// Gives pictures in display order the times that came with their VOPs in coding order.
#pragma once

#include <algorithm>
#include <set>
#include <utility>

#include "core/base/media_data.h"

namespace qre::mpeg4 {

class PictureClock {
public:
    /// With a `frameRate` of 0, pictures without a time go by the stream's own clock.
    explicit PictureClock(double frameRate = 0) : frameDuration_(frameRate > 0 ? 1 / frameRate : 0) {}

    /// For each VOP that makes a picture. `time` may be unknown.
    void Expect(double time) {
        if (IsNew(time)) {
            pending_.insert(time);
        } else {
            lacksTime_ = true;
        }
    }

    /// For each VOP that makes none. Its time goes with it, unless a packed VOP came without one.
    void Drop(double time) {
        if (!IsNew(time) || !lacksTime_) return;
        pending_.insert(time);
        lacksTime_ = false;
    }

    /// The time of the next picture, which the stream puts at `streamTime`.
    double Next(double streamTime) {
        if (!pending_.empty()) {
            last_ = pending_.extract(pending_.begin()).value();
        } else if (frameDuration_ > 0) {
            last_ = last_ < 0 ? 0 : last_ + frameDuration_;
        } else {
            last_ = std::max(last_, 0.0) + std::max(streamTime - lastStreamTime_, 0.0);
        }
        lastStreamTime_ = streamTime;
        return last_;
    }

private:
    // The rest of a sample may come back with the sample's time.
    bool IsNew(double time) { return time >= 0 && std::exchange(lastInput_, time) != time; }

    double frameDuration_;
    std::multiset<double> pending_;
    bool lacksTime_ = false;
    double lastInput_ = kUnknownTime;
    double last_ = kUnknownTime;
    double lastStreamTime_ = 0;
};

}  // namespace qre::mpeg4
