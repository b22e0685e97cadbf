#include "core/containers/mpeg2/frames/presentation_clock.h"

#include <algorithm>
#include <numeric>

namespace qre {

void PresentationClock::Add(std::vector<Part> parts, bool beginsPeriod) {
    if (parts.empty()) return;
    if (beginsPeriod) Flush();

    Picture picture{.first = taken_ + frames_.size()};
    for (Part& part : parts) {
        picture.orders.push_back(part.order);
        frames_.push_back(std::move(part.frame));
        timed_.push_back(false);
    }
    picture.order = *std::ranges::min_element(picture.orders);
    waiting_.push_back(std::move(picture));
    while (waiting_.size() > reorderLimit_) PlaceFirstShown();
}

void PresentationClock::Flush() {
    while (!waiting_.empty()) PlaceFirstShown();
}

std::optional<Frame> PresentationClock::Take() {
    if (frames_.empty() || !timed_.front()) return std::nullopt;
    Frame frame = std::move(frames_.front());
    frames_.pop_front();
    timed_.pop_front();
    ++taken_;
    return frame;
}

void PresentationClock::Clear() {
    frames_.clear();
    timed_.clear();
    waiting_.clear();
    shown_ = 0;
}

// The waiting picture of the lowest order is shown next; of two with the same order, the one decoded first. The fields
// of a frame follow each other half a period apart, in their own order.
void PresentationClock::PlaceFirstShown() {
    const auto next = std::ranges::min_element(waiting_, {}, &Picture::order);
    const double start = static_cast<double>(shown_++) * framePeriod_;

    std::vector<size_t> fields(next->orders.size());
    std::iota(fields.begin(), fields.end(), 0);
    std::ranges::stable_sort(fields, {}, [&](size_t field) { return next->orders[field]; });
    for (size_t place = 0; place < fields.size(); ++place) {
        const size_t index = next->first + fields[place] - taken_;
        frames_[index].times = {.start = start + static_cast<double>(place) * framePeriod_ / 2};
        timed_[index] = true;
    }
    waiting_.erase(next);
}

}  // namespace qre
