#include "transcoder/flow/shown_pictures.h"

#include <algorithm>

namespace dazud::kestrune {

namespace {

// As many pictures as the reordering of any standard holds back (H.264's max_num_reorder_frames, E.2.1): beyond them
// the gap is one of the source's.
constexpr size_t kMostBeyond = 16;

}  // namespace

void ShownPictures::add(double start, double end, double period) {
    if (start < 0) return;
    if (period > 0) period_ = period;
    if (!(end > start) && !(period_ > 0)) {
        // Without a length, no gap can be told from the next picture: the run is what has been read.
        through_ = std::max(through_, start);
        lastStart_ = std::max(lastStart_, start);
        return;
    }
    if (!(end > start)) end = start + period_;
    const double tolerance = period_ > 0 ? period_ / 2 : 1e-3;
    if (latest_ >= 0 && start < latest_ - tolerance) order_ = Order::Reordered;
    latest_ = std::max(latest_, start);
    if (lastStart_ < 0 || order_ == Order::InOrder) {
        through_ = std::max(through_, end);
        lastStart_ = std::max(lastStart_, start);
        return;
    }
    beyond_.emplace_back(start, end);
    std::ranges::sort(beyond_);
    const size_t waiting = beyond_.size() - 1;
    absorb();
    // A picture that fills a gap tells how many a B group holds back: a gap that outlasts that is the source's.
    if (beyond_.empty() && order_ == Order::Reordered) deepest_ = std::max(deepest_, waiting);
    const size_t bound = order_ == Order::Reordered && deepest_ > 0 ? std::min(deepest_ + 1, kMostBeyond) : kMostBeyond;
    if (beyond_.size() <= bound) return;
    // A gap that no picture has filled is the source's: pictures dropped from a variable rate. Where no picture has
    // yet come that is shown before one read earlier, the stream is not reordered, and its gaps are all its own.
    if (order_ == Order::Unknown) order_ = Order::InOrder;
    through_ = beyond_.front().first;
    absorb();
}

// A picture that begins within half a period of the run's end continues it; one that begins before, as a picture shown
// with another does, too.
void ShownPictures::absorb() {
    const double tolerance = period_ > 0 ? period_ / 2 : 1e-3;
    while (!beyond_.empty() && (order_ == Order::InOrder || beyond_.front().first <= through_ + tolerance)) {
        const auto [start, end] = beyond_.front();
        beyond_.erase(beyond_.begin());
        through_ = std::max(through_, end);
        lastStart_ = std::max(lastStart_, start);
    }
}

}  // namespace dazud::kestrune
