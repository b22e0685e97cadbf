#include "core/containers/mpeg2/frames/plane_clock.h"

#include <algorithm>
#include <cmath>

namespace qre {
namespace {

// The unit of every time: a tick of 27 MHz, in which the ticks of the common resolutions are whole.
constexpr int64_t kUnitsPerSecond = 27'000'000;
// The most planes held while the first decoding time is unknown: as many as an H.264 decoder may reorder.
constexpr size_t kMostHeldPlanes = 16;

}  // namespace

void PlaneClock::SetLayer(uint32_t resolution) {
    resolution_ = resolution;
    tick_ = std::max<int64_t>(1, kUnitsPerSecond / resolution);
}

void PlaneClock::Add(Frame frame, std::optional<VopTime> time) {
    const bool reference = time ? !time->bidirectional : frame.type != FrameType::B;
    Plane plane{std::move(frame), std::nullopt, reference};
    if (time && HasLayer()) plane.time = TimeOf(*time, plane.reference);
    planes_.push_back(std::move(plane));
    if (!origin_) FindOrigin(false);
}

// 6.3.5: a reference plane's modulo_time_base counts from the time base of the reference plane before it, or from the
// time code of a group of VOPs between them; a B-VOP's from the time base of the reference plane before that one.
int64_t PlaneClock::TimeOf(const VopTime& vop, bool reference) {
    if (group_ && reference) secondsBase_ = std::max(secondsBase_, *group_);
    const int64_t seconds = (reference ? secondsBase_ : bSecondsBase_) + vop.moduloTimeBase;
    if (reference) {
        bSecondsBase_ = secondsBase_;
        secondsBase_ = seconds;
    }
    const int64_t increment = int64_t{vop.timeIncrement} * kUnitsPerSecond / resolution_;
    int64_t time = seconds * kUnitsPerSecond + increment + shift_;
    // A reference plane that is not later than every plane before it starts the clock again, as the layer headers of
    // streams cut from several do: it counts from its group's time code, or from 0, and goes on a step after the
    // latest plane.
    if (reference && latest_ && time <= *latest_) {
        bSecondsBase_ = group_.value_or(0);
        secondsBase_ = bSecondsBase_ + vop.moduloTimeBase;
        const int64_t restart = *latest_ + step_.value_or(tick_);
        shift_ = restart - (secondsBase_ * kUnitsPerSecond + increment);
        time = restart;
    }
    if (reference) group_.reset();
    if (previous_ && time > *previous_) step_ = std::min(step_.value_or(INT64_MAX), time - *previous_);
    previous_ = time;
    latest_ = std::max(latest_.value_or(time), time);
    return time;
}

// The first decoding time is 0: the time of the first plane less its distance from the second. A plane whose header
// is damaged is passed over.
void PlaneClock::FindOrigin(bool forced) {
    std::optional<int64_t> first;
    for (const Plane& plane : planes_) {
        if (!plane.time) continue;
        if (first) {
            origin_ = *first - std::max(tick_, std::abs(*plane.time - *first));
            return;
        }
        first = plane.time;
    }
    // A lone plane is decoded at 0 and shown a tick later.
    if (forced && first) origin_ = *first - tick_;
}

std::optional<Frame> PlaneClock::Take(bool ended) {
    if (!origin_ && (ended || planes_.size() > kMostHeldPlanes)) FindOrigin(true);
    if (planes_.empty() || (!origin_ && planes_.front().time)) return std::nullopt;
    Plane plane = std::move(planes_.front());
    planes_.pop_front();
    if (!plane.time || !origin_ || *plane.time < *origin_) return std::move(plane.frame);

    const auto seconds = [&](int64_t units) { return static_cast<double>(units - *origin_) / kUnitsPerSecond; };
    const double shown = seconds(*plane.time);
    double decoded = shown;
    if (plane.reference) {
        // When the reference plane before was not timed, this one is decoded no earlier than the planes before it.
        const auto before =
            lastReferenceTime_ ? std::max(*lastReferenceTime_, latestTaken_.value_or(INT64_MIN)) : lastReferenceTime_;
        decoded = before ? seconds(*before) : 0.0;
        lastReferenceTime_ = plane.time;
    }
    latestTaken_ = std::max(latestTaken_.value_or(*plane.time), *plane.time);
    plane.frame.times = {.start = shown, .end = std::min(decoded, shown)};
    return std::move(plane.frame);
}

}  // namespace qre
