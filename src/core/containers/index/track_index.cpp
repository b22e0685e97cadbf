/*
 * Keeps a position in a list of entries sorted by time and moves it by index, by binary search or
 * step by step. Both searches end in GetEntryByIndex, and the key frame steps repeat the single
 * ones.
 */
#include "core/containers/index/track_index.h"

#include <algorithm>

namespace qre {

const IndexEntry* TrackIndex::GetEntryByIndex(size_t index) {
    current_ = index < entries_.size() ? index : kNoEntry;
    return GetEntry();
}

const IndexEntry* TrackIndex::GetEntryByTime(double time) {
    // A time that was computed from an entry's own must find that entry, however the sum was rounded.
    constexpr double kRoundingSlack = 1e-9;

    if (entries_.empty() || time - kRoundingSlack > entries_.back().Time()) return GetEntryByIndex(kNoEntry);
    // With entries at 0, 0.04 and 0.08, a time of 0.05 finds index 2 as the first later one, so
    // index 1 becomes current.
    const auto later = std::ranges::upper_bound(entries_, time + kRoundingSlack, {}, &IndexEntry::Time);
    return GetEntryByIndex(later == entries_.begin() ? 0 : later - entries_.begin() - 1);
}

const IndexEntry* TrackIndex::GetNextEntry() {
    // Without the test for kNoEntry, SIZE_MAX + 1 would wrap to 0.
    if (current_ == kNoEntry || current_ + 1 == entries_.size()) return nullptr;
    return &entries_[++current_];
}

const IndexEntry* TrackIndex::GetPrevEntry() {
    if (current_ == kNoEntry || current_ == 0) return nullptr;
    return &entries_[--current_];
}

const IndexEntry* TrackIndex::GetNextKeyEntry() {
    const IndexEntry* entry = GetNextEntry();
    while (entry != nullptr && !entry->keyFrame) entry = GetNextEntry();
    return entry;
}

const IndexEntry* TrackIndex::GetPrevKeyEntry() {
    const IndexEntry* entry = GetPrevEntry();
    while (entry != nullptr && !entry->keyFrame) entry = GetPrevEntry();
    return entry;
}

}  // namespace qre
