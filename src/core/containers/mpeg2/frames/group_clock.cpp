#include "core/containers/mpeg2/frames/group_clock.h"

#include <algorithm>
#include <ranges>
#include <utility>

#include "bitstream/start_code.h"

namespace qre {
namespace {

constexpr uint8_t kPictureStartCode = 0x00;
constexpr uint8_t kGroupStartCode = 0xB8;
constexpr int kTemporalReferenceRange = 1024;

struct PictureHeader {
    bool beginsGroup = false;
    int temporalReference = 0;
};

// ISO/IEC 13818-2, 6.2.2.6 and 6.2.3: the group header, if any, and the picture header's first field.
std::optional<PictureHeader> ReadPictureHeader(std::span<const uint8_t> frame) {
    PictureHeader header;
    for (size_t at = FindStartCode(frame); at + 5 < frame.size(); at = FindStartCode(frame, at + 3)) {
        if (frame[at + 3] == kGroupStartCode) header.beginsGroup = true;
        if (frame[at + 3] == kPictureStartCode) {
            header.temporalReference = frame[at + 4] << 2 | frame[at + 5] >> 6;
            return header;
        }
    }
    return std::nullopt;
}

}  // namespace

void GroupClock::Add(Frame frame) {
    const auto header = ReadPictureHeader(frame.bytes);
    if (!header || framePeriod_ <= 0) {
        EndLeading();
        Release();
        ready_.push_back(std::move(frame));
        return;
    }
    const int coded = header->temporalReference;
    if (header->beginsGroup) {
        EndLeading();
        Release();
        // Its first picture shown follows the last of the group before.
        reference_.reset();
        if (groupEnd_) reference_ = {*groupEnd_, 0};
        groupEnd_.reset();
        shift_ = 0;
        if (frame.type == FrameType::I) leading_ = Leading{.first = waiting_.size(), .intraReference = coded};
    } else if (leading_) {
        // The second field of the I picture has its temporal_reference; the first picture of another type ends them.
        const bool secondField = !leading_->anyB && coded == leading_->intraReference;
        if (frame.type == FrameType::B) {
            leading_->anyB = true;
        } else if (!secondField) {
            EndLeading();
        }
    }
    Waiting picture{std::move(frame), coded + shift_, coded};
    if (!leading_) Time(picture);
    waiting_.push_back(std::move(picture));
    if (leading_ && waiting_.size() > kMostWaiting) EndLeading();
    if (!leading_ && (reference_ || waiting_.size() > kMostWaiting)) Release();
}

void GroupClock::EndLeading() {
    if (!leading_) return;
    const Leading leading = *std::exchange(leading_, std::nullopt);
    const auto pictures =
        std::ranges::subrange(waiting_.begin() + static_cast<ptrdiff_t>(leading.first), waiting_.end());
    const bool misnumbered = std::ranges::any_of(pictures, [&](const Waiting& picture) {
        return picture.frame.type == FrameType::B && picture.coded >= leading.intraReference;
    });
    if (misnumbered) {
        // The B pictures in decoding order, a field pair at one place.
        int place = -1;
        std::optional<int> previous;
        for (Waiting& picture : pictures) {
            if (picture.frame.type != FrameType::B) continue;
            if (previous != picture.coded) ++place;
            previous = picture.coded;
            picture.temporalReference = place;
        }
        shift_ = place + 1 - leading.intraReference;
        for (Waiting& picture : pictures) {
            if (picture.frame.type != FrameType::B) picture.temporalReference = picture.coded + shift_;
        }
    }
    for (Waiting& picture : pictures) Time(picture);
}

void GroupClock::Time(Waiting& picture) {
    Frame& frame = picture.frame;
    if (frame.times.Known()) {
        reference_ = {frame.times.start, picture.temporalReference};
    } else if (reference_) {
        frame.times = TimesOf(picture.temporalReference);
    }
    Note(frame.times);
}

std::optional<Frame> GroupClock::Take() {
    if (ready_.empty()) return std::nullopt;
    Frame frame = std::move(ready_.front());
    ready_.pop_front();
    return frame;
}

void GroupClock::Flush() {
    EndLeading();
    Release();
}

void GroupClock::Clear() {
    ready_.clear();
    waiting_.clear();
    reference_.reset();
    groupEnd_.reset();
    leading_.reset();
    shift_ = 0;
}

void GroupClock::Release() {
    for (Waiting& picture : waiting_) {
        if (!picture.frame.times.Known() && reference_) {
            picture.frame.times = TimesOf(picture.temporalReference);
            Note(picture.frame.times);
        }
        ready_.push_back(std::move(picture.frame));
    }
    waiting_.clear();
}

void GroupClock::Note(const FrameTimes& times) {
    if (!times.Known()) return;
    groupEnd_ = std::max(groupEnd_.value_or(0.0), times.start + framePeriod_);
}

FrameTimes GroupClock::TimesOf(int temporalReference) const {
    // The counts wrap at 1024 in a long group without headers.
    int distance = (temporalReference - reference_->second) % kTemporalReferenceRange;
    if (distance >= kTemporalReferenceRange / 2) distance -= kTemporalReferenceRange;
    if (distance < -kTemporalReferenceRange / 2) distance += kTemporalReferenceRange;
    const double time = reference_->first + distance * framePeriod_;
    return time >= 0 ? FrameTimes{.start = time} : FrameTimes{};
}

}  // namespace qre
