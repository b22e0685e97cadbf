#include "core/vc1enc/gop.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace qre::vc1 {
namespace {

// SMPTE 421M 7.1.1.14: the fraction of table 40 nearest to `numerator` / `denominator`, as its scale factor. Up to 7 B
// pictures between two anchors, each has its own.
int NearestBFraction(int numerator, int denominator) {
    const int exact = 256 * numerator / denominator;
    return *std::ranges::min_element(kBFractionScaleFactors, {}, [&](int factor) { return std::abs(factor - exact); });
}

}  // namespace

PictureType GOP::TypeFor(FrameType wanted) const {
    if (received_ == 0 || shape_.length == 1 || wanted == FrameType::I) return PictureType::I;
    const int position = static_cast<int>(received_ % shape_.length);
    const bool byPattern = wanted == FrameType::None;
    if (byPattern && position == 0) return PictureType::I;
    const bool bidirectional = byPattern ? position % (shape_.bPictures + 1) != 0 : wanted == FrameType::B;
    return bidirectional && std::ssize(waiting_) < shape_.bPictures ? PictureType::B : PictureType::P;
}

void GOP::Add(const VideoData& picture) {
    if (spare_.empty()) spare_.push_back(std::make_unique<Frame>(stream_));
    Frame& frame = *spare_.back();
    frame.CopyPlanes(picture);
    frame.type = TypeFor(picture.frameType);
    frame.time = picture.GetStartTime();
    waiting_.push_back(std::move(spare_.back()));
    spare_.pop_back();
    ++received_;
    if (frame.type != PictureType::B) CloseGroup();
}

void GOP::PromoteLastBFrame() {
    if (waiting_.empty()) return;
    waiting_.back()->type = PictureType::I;
    CloseGroup();
}

// The last waiting frame is the anchor. The B frames before it lie between it and the previous anchor, one frame apart.
void GOP::CloseGroup() {
    const auto distance = static_cast<int>(waiting_.size());
    for (int position = 1; position < distance; ++position)
        waiting_[position - 1]->scaleFactor = NearestBFraction(position, distance);
    std::ranges::rotate(waiting_, waiting_.end() - 1);
    std::ranges::move(waiting_, std::back_inserter(ready_));
    waiting_.clear();
}

void GOP::Advance() {
    spare_.push_back(std::move(ready_.front()));
    ready_.erase(ready_.begin());
}

}  // namespace qre::vc1
