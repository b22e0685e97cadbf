// The samples of one track in decoding order, with a current position that seeking and reading move.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/base/media_data.h"

namespace qre {

struct IndexEntry {
    uint64_t position = 0;  ///< Of the sample's first byte in the source.
    double presentationTime = kUnknownTime;
    double decodeTime = kUnknownTime;  ///< Unknown when the container gives only one time.
    uint32_t size = 0;
    bool keyFrame = false;

    /// The time by which the index is ordered and searched.
    double Time() const { return decodeTime >= 0 ? decodeTime : presentationTime; }
};

/// Each `Get` makes an entry current and lends it until the next `Add`; it gives null when there is no such entry.
class TrackIndex {
public:
    void Reserve(size_t count) { entries_.reserve(count); }
    /// Appends an entry, whose time must not be before the last one's.
    void Add(const IndexEntry& entry) { entries_.push_back(entry); }
    size_t GetTotalEntries() const { return entries_.size(); }
    /// Lends every entry, to be timed again; their order by `Time` must stay.
    std::span<IndexEntry> Entries() { return entries_; }

    /// The current entry.
    const IndexEntry* GetEntry() const { return current_ < entries_.size() ? &entries_[current_] : nullptr; }
    /// The entry after the current one, which stays current.
    const IndexEntry* PeekNextEntry() const {
        return current_ < entries_.size() && current_ + 1 < entries_.size() ? &entries_[current_ + 1] : nullptr;
    }

    /// A search that fails leaves no current entry.
    const IndexEntry* GetEntryByIndex(size_t index);
    const IndexEntry* GetFirstEntry() { return GetEntryByIndex(0); }
    const IndexEntry* GetLastEntry() { return GetEntryByIndex(entries_.size() - 1); }
    /// The last entry that is not later than `time`, or the first when all are. Fails for a time after the last entry.
    const IndexEntry* GetEntryByTime(double time);

    /// A step that fails leaves the position on the last or the first entry.
    const IndexEntry* GetNextEntry();
    const IndexEntry* GetPrevEntry();
    const IndexEntry* GetNextKeyEntry();
    const IndexEntry* GetPrevKeyEntry();

private:
    static constexpr size_t kNoEntry = SIZE_MAX;

    std::vector<IndexEntry> entries_;
    size_t current_ = kNoEntry;
};

}  // namespace qre
