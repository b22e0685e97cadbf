#include "core/containers/mpeg2/frames/group_clock.h"

#include <algorithm>
#include <cstdlib>
#include <ranges>
#include <utility>
#include <vector>

#include "bitstream/start_code.h"

namespace qre {
namespace {

constexpr uint8_t kPictureStartCode = 0x00;
constexpr uint8_t kGroupStartCode = 0xB8;
constexpr int kTemporalReferenceRange = 1024;

// From place `from` to place `to`; the counts wrap at 1024 in a long group without headers.
int Distance(int to, int from) {
    int distance = (to - from) % kTemporalReferenceRange;
    if (distance >= kTemporalReferenceRange / 2) distance -= kTemporalReferenceRange;
    if (distance < -kTemporalReferenceRange / 2) distance += kTemporalReferenceRange;
    return distance;
}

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
        Release();
        ready_.push_back(std::move(frame));
        return;
    }
    const int coded = header->temporalReference;
    if (header->beginsGroup) {
        // The last I or P picture of the group before is shown when this one is decoded.
        if (frame.type != FrameType::B) EndRun(&frame);
        Release();
        BeginGroup();
        if (frame.type == FrameType::I) leading_ = Leading{.first = waiting_.size(), .intraReference = coded};
    } else if (BeginsRun(frame, coded)) {
        EndRun(&frame);
    }
    waiting_.push_back(Waiting{std::move(frame), coded + shift_, coded});
    if (waiting_.size() > kMostWaiting) Release();
}

void GroupClock::BeginGroup() {
    // Its first picture shown follows the last of the group before.
    before_.reset();
    if (groupEnd_) before_ = Stamp{.place = 0, .start = *groupEnd_};
    groupEnd_.reset();
    shift_ = 0;
}

bool GroupClock::BeginsRun(const Frame& frame, int coded) const {
    if (frame.type == FrameType::B) return false;
    // The second field of an I or P picture has its temporal_reference, and follows it at once.
    const bool secondField =
        waiting_.size() == run_ + 1 && waiting_[run_].coded == coded && waiting_[run_].frame.type != FrameType::B;
    return !secondField;
}

void GroupClock::EndLeading() {
    if (!leading_) return;
    const Leading leading = *std::exchange(leading_, std::nullopt);
    const auto pictures =
        std::ranges::subrange(waiting_.begin() + static_cast<ptrdiff_t>(leading.first), waiting_.end());
    const bool misnumbered = std::ranges::any_of(pictures, [&](const Waiting& picture) {
        return picture.frame.type == FrameType::B && picture.coded >= leading.intraReference;
    });
    if (!misnumbered) return;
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

void GroupClock::EndRun(const Frame* next) {
    EndLeading();
    if (run_ >= waiting_.size()) return;
    Waiting& anchor = waiting_[run_];
    const bool anchored = anchor.frame.type != FrameType::B;
    // ISO/IEC 13818-1, 2.7.5: in a stream that reorders its pictures, as a DTS before the PTS says the next I or P
    // picture's does, an I or P picture is shown when the next one is decoded, and after the B pictures coded after it.
    if (anchored && !anchor.frame.times.Known() && next && next->times.Known() && next->times.end >= 0 &&
        next->times.end < next->times.start) {
        const double shown = next->times.end;
        const auto later = [&](const Waiting& picture) {
            return picture.frame.type == FrameType::B && picture.frame.times.Known() &&
                   picture.frame.times.start >= shown;
        };
        if (std::ranges::none_of(std::ranges::subrange(waiting_.begin() + static_cast<ptrdiff_t>(run_), waiting_.end()),
                                 later)) {
            anchor.frame.times = FrameTimes{.start = shown};
        }
    }
    if (TimeFromNearest(run_)) {
        // Runs before it that had nothing to be timed from have this one now.
        if (run_ > 0) std::ignore = TimeFromNearest(0);
    } else if (before_) {
        TimeFrom(run_, *before_);
    } else {
        // It waits, with those before it, for a time of the group.
        run_ = waiting_.size();
        return;
    }
    const Waiting& last = anchored ? waiting_[run_] : waiting_.back();
    if (last.frame.times.Known()) before_ = Stamp{.place = last.temporalReference, .start = last.frame.times.start};
    PassOn(waiting_.size());
}

void GroupClock::Release() {
    EndRun(nullptr);
    PassOn(waiting_.size());
}

bool GroupClock::TimeFromNearest(size_t first) {
    std::vector<Stamp> stamps;
    for (size_t i = first; i < waiting_.size(); ++i) {
        const Waiting& picture = waiting_[i];
        if (picture.frame.times.Known()) stamps.push_back({picture.temporalReference, picture.frame.times.start});
    }
    if (stamps.empty()) return false;
    for (size_t i = first; i < waiting_.size(); ++i) {
        Waiting& picture = waiting_[i];
        if (picture.frame.times.Known()) continue;
        // Of two as near, the one shown before.
        const auto nearness = [&](const Stamp& stamp) {
            const int distance = Distance(stamp.place, picture.temporalReference);
            return std::pair(std::abs(distance), distance);
        };
        picture.frame.times = TimesOf(picture.temporalReference, std::ranges::min(stamps, {}, nearness));
    }
    return true;
}

void GroupClock::TimeFrom(size_t first, const Stamp& from) {
    for (size_t i = first; i < waiting_.size(); ++i) {
        Waiting& picture = waiting_[i];
        if (!picture.frame.times.Known()) picture.frame.times = TimesOf(picture.temporalReference, from);
    }
}

void GroupClock::PassOn(size_t count) {
    for (size_t i = 0; i < count; ++i) {
        Note(waiting_.front().frame.times);
        ready_.push_back(std::move(waiting_.front().frame));
        waiting_.pop_front();
    }
    run_ = waiting_.size();
}

std::optional<Frame> GroupClock::Take() {
    if (ready_.empty()) return std::nullopt;
    Frame frame = std::move(ready_.front());
    ready_.pop_front();
    return frame;
}

void GroupClock::Flush() {
    Release();
}

void GroupClock::Clear() {
    ready_.clear();
    waiting_.clear();
    run_ = 0;
    before_.reset();
    groupEnd_.reset();
    leading_.reset();
    shift_ = 0;
}

void GroupClock::Note(const FrameTimes& times) {
    if (!times.Known()) return;
    groupEnd_ = std::max(groupEnd_.value_or(0.0), times.start + framePeriod_);
}

FrameTimes GroupClock::TimesOf(int place, const Stamp& from) const {
    const double time = from.start + Distance(place, from.place) * framePeriod_;
    return time >= 0 ? FrameTimes{.start = time} : FrameTimes{};
}

}  // namespace qre
