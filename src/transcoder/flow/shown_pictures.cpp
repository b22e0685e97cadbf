#include "transcoder/flow/shown_pictures.h"

#include <algorithm>
#include <cmath>

namespace dazud::kestrune {

namespace {

// As many pictures as the reordering of any standard holds back (H.264's max_num_reorder_frames, E.2.1): beyond them
// a gap is the source's, whatever the times of the pictures after it say.
constexpr size_t kMostBeyond = 16;
// Pictures that a stream with B pictures gives before the first of them: two anchors, as many as the first B group
// waits for, and a margin.
constexpr int kInOrderPictures = 8;
// How far the stamps of pictures in order may go back, as a container that rounds them to milliseconds leaves them.
constexpr double kJitter = 1e-3;

}  // namespace

void ShownPictures::add(double start, double end, double period) {
    if (start < 0) return;
    lastWasSecondField_ = completesField(start);
    lastRead_ = start;
    if (firstRead_ < 0) firstRead_ = start;
    if (period > 0) period_ = period;
    if (!(end > start) && !(period_ > 0)) {
        // Without a length, no gap can be told from the next picture: the run is what has been read.
        through_ = std::max(through_, start);
        lastStart_ = std::max(lastStart_, start);
        return;
    }
    if (!(end > start)) end = start + period_;
    // A picture shown after every one read is the next anchor in the order of decoding: the B pictures shown before
    // the anchor read earlier all came between the two (ISO/IEC 13818-2, 6.1.1.11; ISO/IEC 14496-2, 6.1.3; the coding
    // orders of H.264's encoders), so a gap that they left is the source's. Without B pictures, every picture is such
    // an anchor, and a gap is known for the source's with the picture after it.
    const bool after = latest_ < 0 || start > latest_ + tolerance();
    // The stream is reordered once a picture comes that is shown before one read earlier: by any time at all, since a
    // nominal rate below the pictures' own makes half its period longer than the time between two of them.
    if (latest_ >= 0 && start < latest_ - std::min(tolerance(), kJitter)) reordered_ = true;
    inOrder_ = reordered_ ? 0 : inOrder_ + 1;
    if (latest_ >= 0 && after) closeGaps();
    latest_ = std::max(latest_, start);
    if (lastStart_ < 0) {
        through_ = end;
        lastStart_ = start;
        return;
    }
    beyond_.emplace_back(start, end);
    std::ranges::sort(beyond_);
    absorb();
    // A stream that has come in order so far has no B pictures to fill its gaps: they are the source's at once.
    if (beyond_.size() > kMostBeyond || inOrder_ >= kInOrderPictures) closeGaps();
}

// The B pictures that the first anchor read is shown after, as the leading pictures of an open group are, come
// before the run that it begins: they fill what is shown before it too.
bool ShownPictures::fillsGap(double start) const {
    if (firstRead_ >= 0 && start < firstRead_ - tolerance()) return true;
    return !beyond_.empty() && start > through_ - tolerance() && start < latest_ - tolerance();
}

bool ShownPictures::completesField(double start) const {
    // A field lasts half the period of a frame; times in whole fields tell the second field from a picture of its own.
    const double field = period_ / 2;
    return period_ > 0 && lastRead_ >= 0 && !lastWasSecondField_ && std::abs(start - lastRead_ - field) < field / 4;
}

double ShownPictures::tolerance() const {
    return period_ > 0 ? period_ / 2 : 1e-3;
}

// A picture that begins within half a period of the run's end continues it; one that begins before, as a picture shown
// with another does, too.
void ShownPictures::absorb() {
    while (!beyond_.empty() && beyond_.front().first <= through_ + tolerance()) {
        const auto [start, end] = beyond_.front();
        beyond_.erase(beyond_.begin());
        through_ = std::max(through_, end);
        lastStart_ = std::max(lastStart_, start);
    }
}

// The pictures after the gaps join the run, the gaps left as they are.
void ShownPictures::closeGaps() {
    for (const auto& [start, end] : beyond_) {
        through_ = std::max(through_, end);
        lastStart_ = std::max(lastStart_, start);
    }
    beyond_.clear();
}

}  // namespace dazud::kestrune
