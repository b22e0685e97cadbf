#include "core/containers/mp4/sample_index.h"

#include <algorithm>
#include <cmath>

namespace qre::mp4 {
namespace {

constexpr uint32_t kPcmFramesPerEntry = 1024;

struct Chunk {
    uint64_t offset = 0;
    uint32_t sampleCount = 0;
};

// A row of "stsc": from chunk `first` (counted from 1) on, each chunk holds `samples`.
struct ChunkRun {
    int64_t first = 0;
    int64_t samples = 0;
};

// ISO/IEC 14496-12, 8.7.4: the rows' first chunks rise, from 1, and every chunk holds a sample. The fields are read as
// signed, and a row that breaks that order or holds no sample is mended as ffmpeg mends it: the last is moved past the
// one before it and given a sample; any other takes the place of the chunk before the next row, and that row's count.
std::vector<ChunkRun> ChunkRuns(const Table& rows) {
    std::vector<ChunkRun> runs(rows.Rows());
    for (size_t row = 0; row < runs.size(); ++row) {
        runs[row] = {static_cast<int32_t>(rows.At(row)), static_cast<int32_t>(rows.At(row, 1))};
    }
    // The first row's first chunk can only be 1: one below it is that one, damaged, where the rest of the row fits.
    if (!runs.empty() && runs[0].first < 1 && runs[0].samples >= 1 && (runs.size() == 1 || runs[1].first > 1)) {
        runs[0].first = 1;
    }
    for (size_t row = runs.size(); row-- > 0;) {
        ChunkRun& run = runs[row];
        const auto lowest = static_cast<int64_t>(row) + 1;
        const bool last = row + 1 == runs.size();
        const bool valid = (last || run.first < runs[row + 1].first) && (row == 0 || run.first > runs[row - 1].first) &&
                           run.first >= lowest && run.samples >= 1;
        if (valid) continue;
        if (last) {
            run.first = std::max(run.first, lowest);
            if (row > 0 && run.first <= runs[row - 1].first) run.first = runs[row - 1].first + 1;
            run.samples = std::max<int64_t>(run.samples, 1);
        } else {
            run = {runs[row + 1].first - 1, runs[row + 1].samples};
        }
    }
    return runs;
}

// Gives the chunks of a track one by one.
class ChunkWalk {
public:
    explicit ChunkWalk(const SampleTables& tables) : tables_(tables), runs_(ChunkRuns(tables.sampleToChunk)) {}

    std::optional<Chunk> Next() {
        const bool compact = tables_.chunkOffsets.Rows() > 0;
        const Table& offsets = compact ? tables_.chunkOffsets : tables_.largeChunkOffsets;
        if (runs_.empty() || chunk_ >= offsets.Rows()) return std::nullopt;

        uint64_t offset = offsets.At(chunk_);
        if (!compact) offset = offset << 32 | offsets.At(chunk_, 1);
        ++chunk_;  // Now its number, counted from 1.
        while (row_ + 1 < runs_.size() && runs_[row_ + 1].first <= static_cast<int64_t>(chunk_)) ++row_;
        return Chunk{offset, static_cast<uint32_t>(std::max<int64_t>(runs_[row_].samples, 0))};
    }

private:
    const SampleTables& tables_;
    std::vector<ChunkRun> runs_;
    size_t chunk_ = 0;
    size_t row_ = 0;
};

// Gives, sample by sample, the values of a table of counts and values.
class RunWalk {
public:
    explicit RunWalk(const Table& runs) : runs_(runs) {}

    std::optional<uint32_t> Next() {
        for (; row_ < runs_.Rows(); ++row_) {
            if (used_++ < runs_.At(row_)) return runs_.At(row_, 1);
            used_ = 0;
        }
        return std::nullopt;
    }
    /// The value of the last row, for what the table leaves out; nothing when it has no row.
    std::optional<uint32_t> Last() const {
        if (runs_.Rows() == 0) return std::nullopt;
        return runs_.At(runs_.Rows() - 1, 1);
    }

private:
    const Table& runs_;
    size_t row_ = 0;
    uint64_t used_ = 0;
};

// The sum of the durations that "stts" gives the samples, in ticks.
double DecodingTicks(const SampleTables& tables) {
    RunWalk durations(tables.timeToSample);
    double ticks = 0;
    for (uint32_t sample = 0; sample < tables.sampleCount; ++sample) {
        const auto duration = durations.Next();
        if (!duration) break;
        ticks += *duration;
    }
    return ticks;
}

// Seconds by which a composition offset may reach beyond a track that lasts less.
constexpr double kLongestReach = 10.0;

// ISO/IEC 14496-12, 8.6.1.3: a composition offset shows a sample near where it is decoded, a few pictures off at most.
// One that shows it beyond the track's end, or before its start, by more than the track lasts and more than a clock
// leaps (a single damaged word of "ctts") is damage.
class OffsetDamage {
public:
    OffsetDamage(const SampleTables& tables, const Timing& timing)
        : end_(DecodingTicks(tables)), reach_(std::max(end_, kLongestReach * timing.timescale)) {}

    bool Damaged(double decodeTicks, int32_t offset) const {
        const double shown = decodeTicks + offset;
        return shown > end_ + reach_ || shown < -reach_;
    }

private:
    double end_;
    double reach_;
};

std::vector<bool> KeyFrames(const SampleTables& tables) {
    std::vector<bool> keyFrames(tables.sampleCount, !tables.syncSamples);
    for (size_t row = 0; tables.syncSamples && row < tables.syncSamples->Rows(); ++row) {
        const uint32_t number = tables.syncSamples->At(row);
        if (number >= 1 && number <= tables.sampleCount) keyFrames[number - 1] = true;
    }
    return keyFrames;
}

bool ReachesPast(uint64_t fileSize, const IndexEntry& entry) {
    return entry.position > fileSize || entry.size > fileSize - entry.position;
}

SampleOutsideFile Outside(uint32_t number, const IndexEntry& entry) {
    return {number, entry.position, entry.size};
}

// ISO/IEC 14496-12, 8.4.2.3: the media header's duration is the sum of the samples' durations. A sample of sound always
// lasts, so those that "stts" gives a duration of 0, or leaves out, share what the others leave of it. 0 where nothing
// is left.
uint32_t DurationOfTimelessSound(const Track& track) {
    const SampleTables& tables = track.tables;
    if (!track.hasSoundHeader || tables.timeToSample.Rows() == 0) return 0;
    uint64_t left = tables.sampleCount;
    uint64_t timeless = 0;
    uint64_t ticks = 0;
    for (size_t row = 0; row < tables.timeToSample.Rows() && left > 0; ++row) {
        const uint64_t samples = std::min<uint64_t>(tables.timeToSample.At(row), left);
        const uint32_t delta = tables.timeToSample.At(row, 1);
        left -= samples;
        if (delta == 0) timeless += samples;
        ticks += samples * delta;
    }
    timeless += left;
    if (timeless == 0 || track.timing.duration <= ticks) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>((track.timing.duration - ticks) / timeless, UINT32_MAX));
}

// Gives each of `misplaced` (indexes of `entries`, which are in decoding order), whose composition offset was damage,
// the time that the pictures decoded around it leave free: of the gaps between the times at which they are shown that
// a picture fits in, the one nearest to where it is decoded (those at the window's ends, far from it, are pictures
// that the window leaves out); else, near the track's start or end, before or after them all. Else it is shown when
// it is decoded.
void PlaceAmongNeighbours(std::span<IndexEntry> entries, const std::vector<size_t>& misplaced) {
    constexpr size_t kNeighbours = 16;
    for (const size_t at : misplaced) {
        IndexEntry& entry = entries[at];
        const size_t from = at > kNeighbours ? at - kNeighbours : 0;
        const size_t to = std::min(entries.size(), at + kNeighbours + 1);
        std::vector<double> shown;
        for (size_t other = from; other < to; ++other) {
            if (other != at && !std::ranges::binary_search(misplaced, other))
                shown.push_back(entries[other].presentationTime);
        }
        std::ranges::sort(shown);
        const double duration = at + 1 < entries.size() ? entries[at + 1].decodeTime - entry.decodeTime
                                : at > 0                ? entry.decodeTime - entries[at - 1].decodeTime
                                                        : 0;
        if (shown.empty() || !(duration > 0)) continue;
        double nearest = INFINITY;
        for (size_t k = 0; k + 1 < shown.size(); ++k) {
            const double middle = (shown[k] + shown[k + 1]) / 2;
            if (shown[k + 1] - shown[k] < 1.5 * duration || std::abs(middle - entry.decodeTime) >= nearest) continue;
            nearest = std::abs(middle - entry.decodeTime);
            entry.presentationTime = middle;
        }
        // A window that reaches the track's first or last picture has ends of its own: the one shown first, or last.
        if (std::isfinite(nearest)) continue;
        if (from == 0) {
            entry.presentationTime = shown.front() - duration;
        } else if (to == entries.size()) {
            entry.presentationTime = shown.back() + duration;
        }
    }
}

// Leaves out the samples that reach past `fileSize`, as a file cut short or a damaged table places them, and says
// which was the first; the samples after them keep their times. Samples of no duration get `timelessDuration`.
SampleOutsideFile IndexSamples(const SampleTables& tables, uint64_t fileSize, uint32_t timelessDuration,
                               const OffsetDamage& offsetDamage, TrackTimeline& timeline) {
    const std::vector<bool> keyFrames = KeyFrames(tables);
    const bool reordered = tables.compositionOffsets.Rows() > 0;
    std::vector<size_t> misplaced;
    ChunkWalk chunks(tables);
    RunWalk durations(tables.timeToSample);
    RunWalk compositionOffsets(tables.compositionOffsets);
    timeline.index.Reserve(tables.sampleCount);

    SampleOutsideFile outside;
    uint32_t sample = 0;
    bool placed = false;  // Every sample that the tables count and time.
    for (auto chunk = chunks.Next(); chunk && !placed; chunk = chunks.Next()) {
        IndexEntry entry;
        entry.position = chunk->offset;
        for (uint32_t inChunk = 0; inChunk < chunk->sampleCount; ++inChunk, ++sample) {
            // "stsz" counts the samples. Those that "stts" leaves out last as long as its last row says, as ffmpeg
            // reads them, unless they are sound that the media header times.
            auto duration = durations.Next();
            if (!duration) duration = timelessDuration != 0 ? timelessDuration : durations.Last();
            if (duration == 0U) duration = timelessDuration;
            // ISO/IEC 14496-12, 8.6.1.3: "ctts" covers every sample. Those that it leaves out are shown when they are
            // decoded, as ffmpeg shows them, rather than lost.
            auto compositionOffset = compositionOffsets.Next();
            if (reordered && !compositionOffset) compositionOffset = 0;
            placed = sample == tables.sampleCount || !duration;
            if (placed) break;
            entry.size = tables.constantSampleSize != 0 ? tables.constantSampleSize : tables.sampleSizes.At(sample);
            if (ReachesPast(fileSize, entry)) {
                if (outside.number == 0) outside = Outside(sample + 1, entry);
                timeline.LeaveOut(*duration);
                entry.position = std::min(entry.position, fileSize) + std::min<uint64_t>(entry.size, fileSize);
                continue;
            }
            entry.keyFrame = keyFrames[sample];
            if (compositionOffset && offsetDamage.Damaged(timeline.Ticks(), static_cast<int32_t>(*compositionOffset))) {
                misplaced.push_back(timeline.index.GetTotalEntries());
                compositionOffset = 0;
            }
            timeline.Append(entry, *duration, compositionOffset);
            entry.position += entry.size;
        }
    }
    PlaceAmongNeighbours(timeline.index.Entries(), misplaced);
    return outside;
}

// QuickTime counts each frame of PCM as a sample of one tick, and need not state its true size. Samples of "sowt" or
// "twos" of one frame each (or of QuickTime's size 1) in a clock of the sample rate are frames whatever "stts" says
// they last: another duration is damage.
bool CountsPcmFrames(const Track& track) {
    const SampleTables& tables = track.tables;
    const SampleEntry& entry = track.sampleEntry;
    const Table& times = tables.timeToSample;
    if (!track.hasSoundHeader || times.Rows() != 1) return false;
    // A table of sizes that damage has cut short says nothing of PCM, whose chunks ffmpeg reads whatever it says.
    if (entry.IsPcm() && tables.constantSampleSize == 0 && track.Damaged()) return true;
    if (tables.constantSampleSize == 0) return false;
    if (times.At(0, 1) == 1) return true;
    const uint32_t frameSize = entry.sampleSize / 8U * entry.channelCount;
    const bool framed = tables.constantSampleSize == 1 || tables.constantSampleSize == frameSize;
    return entry.IsPcm() && framed && track.timing.timescale == entry.sampleRate;
}

// The frames that the chunks hold, for a count of 0 in "stsz": ffmpeg reads the chunks of PCM whatever it says.
uint32_t FramesInChunks(const SampleTables& tables) {
    uint64_t frames = 0;
    ChunkWalk chunks(tables);
    while (const auto chunk = chunks.Next()) frames = std::min<uint64_t>(frames + chunk->sampleCount, UINT32_MAX);
    return static_cast<uint32_t>(frames);
}

SampleOutsideFile IndexPcmFrames(const SampleTables& tables, uint32_t frames, uint32_t frameSize, uint64_t fileSize,
                                 TrackTimeline& timeline) {
    ChunkWalk chunks(tables);
    SampleOutsideFile outside;
    uint32_t framesLeft = frames;
    while (const auto chunk = chunks.Next()) {
        IndexEntry entry;
        entry.position = chunk->offset;
        entry.keyFrame = true;
        uint32_t leftInChunk = std::min(chunk->sampleCount, framesLeft);
        framesLeft -= leftInChunk;
        while (leftInChunk > 0) {
            const uint32_t entryFrames = std::min(leftInChunk, kPcmFramesPerEntry);
            entry.size = entryFrames * frameSize;
            leftInChunk -= entryFrames;
            if (!ReachesPast(fileSize, entry)) {
                timeline.Append(entry, entryFrames);
                entry.position += entry.size;
                continue;
            }
            // Counted as the tables count, by frames. The whole frames that lie in the file are kept.
            if (outside.number == 0) outside = Outside(frames - framesLeft - leftInChunk - entryFrames + 1, entry);
            const uint64_t inFile = entry.position < fileSize && frameSize > 0
                                        ? std::min<uint64_t>((fileSize - entry.position) / frameSize, entryFrames)
                                        : 0;
            if (inFile > 0) {
                IndexEntry kept = entry;
                kept.size = static_cast<uint32_t>(inFile) * frameSize;
                timeline.Append(kept, static_cast<uint32_t>(inFile));
            }
            timeline.LeaveOut(entryFrames - static_cast<uint32_t>(inFile));
            entry.position = std::min(entry.position, fileSize) + std::min<uint64_t>(entry.size, fileSize);
        }
    }
    return outside;
}

// The earliest time at which a sample is shown, when it is before the first decoding time (a composition offset below
// 0); else 0.
int64_t EarliestShownTicks(const SampleTables& tables, const Timing& timing) {
    if (tables.compositionOffsets.Rows() == 0) return 0;
    const OffsetDamage offsetDamage(tables, timing);
    RunWalk durations(tables.timeToSample);
    RunWalk offsets(tables.compositionOffsets);
    int64_t earliest = 0;
    int64_t ticks = 0;
    for (uint32_t sample = 0; sample < tables.sampleCount; ++sample) {
        const auto duration = durations.Next();
        const auto offset = offsets.Next();
        if (!duration || !offset) break;
        const auto signedOffset = static_cast<int32_t>(*offset);
        if (!offsetDamage.Damaged(static_cast<double>(ticks), signedOffset))
            earliest = std::min(earliest, ticks + signedOffset);
        ticks += *duration;
    }
    return earliest;
}

}  // namespace

TrackPlacement PlaceTracks(const Movie& movie, uint64_t fileSize) {
    TrackPlacement placement;
    std::vector<double>& origins = placement.origins;
    double earliest = 0;
    double firstShown = INFINITY;
    for (const Track& track : movie.tracks) {
        double origin = 0;
        double editStart = 0;  // Where the track's edit list begins to show it.
        const Timing& media = track.timing;
        // The headers of a fragmented file need not count what its fragments hold.
        const bool fragmented = !movie.trackExtends.empty();
        if (track.edits && media.timescale != 0) {
            if (track.edits->delay <= movie.timing.duration || fragmented) {
                origin = movie.timing.Seconds(static_cast<double>(track.edits->delay));
            }
            editStart = origin;
            if (static_cast<uint64_t>(track.edits->mediaTime) <= media.duration || fragmented) {
                origin -= media.Seconds(static_cast<double>(track.edits->mediaTime));
            }
        }
        origins.push_back(origin);
        const bool delivered = track.hasSoundHeader || track.hasVideoHeader;
        if (!delivered || (track.tables.sampleCount == 0 && !fragmented)) continue;
        // No sample can do without a byte of the file: a count beyond that makes the index fail later.
        if (track.tables.sampleCount > fileSize) continue;
        const double shown =
            origin + media.Seconds(static_cast<double>(EarliestShownTicks(track.tables, track.timing)));
        earliest = std::min(earliest, shown);
        // What an edit list passes over, as a sound's priming, is decoded and not shown.
        firstShown = std::min(firstShown, std::max(shown, editStart));
    }
    for (double& origin : origins) origin -= earliest;
    placement.presentationStart = -earliest;
    if (earliest == 0 && std::isfinite(firstShown) && firstShown > 0) placement.firstShown = firstShown;
    return placement;
}

bool SampleBudget::Take(uint32_t count) {
    if (count > left_) return false;
    left_ -= count;
    return true;
}

void TrackTimeline::Append(IndexEntry entry, uint32_t duration, std::optional<int32_t> compositionOffset) {
    samplesEndTicks_ = ticks_ + duration;
    entry.presentationTime = origin_ + timing_.Seconds(ticks_ + compositionOffset.value_or(0));
    if (compositionOffset) entry.decodeTime = origin_ + timing_.Seconds(ticks_);
    index.Add(entry);
    ticks_ += duration;
    if (firstDuration_ == 0) firstDuration_ = duration;
    longestDuration_ = std::max(longestDuration_, duration);
}

void PlaceFarShownSamples(TrackTimeline& timeline) {
    const std::span<IndexEntry> entries = timeline.index.Entries();
    if (entries.empty() || entries.front().decodeTime < 0) return;
    const double first = entries.front().decodeTime;
    const double last = entries.back().decodeTime;
    const double reach = std::max(last - first, kLongestReach);
    std::vector<size_t> misplaced;
    for (size_t at = 0; at < entries.size(); ++at) {
        IndexEntry& entry = entries[at];
        if (entry.decodeTime < 0) continue;
        if (entry.presentationTime <= last + reach && entry.presentationTime >= first - reach) continue;
        entry.presentationTime = entry.decodeTime;
        misplaced.push_back(at);
    }
    PlaceAmongNeighbours(entries, misplaced);
}

void CheckMediaDuration(Track& track, const TrackTimeline& timeline) {
    const double samples = timeline.Ticks();
    if (timeline.index.GetTotalEntries() == 0 || !(samples > 0)) return;
    const double header = static_cast<double>(track.timing.duration);
    if (std::abs(header - samples) <= timeline.LongestDuration()) return;
    track.timing.duration = static_cast<uint64_t>(samples);
}

Status IndexSampleTables(const Track& track, SampleBudget& budget, TrackTimeline& timeline,
                         SampleOutsideFile& outside) {
    const SampleTables& tables = track.tables;
    if (CountsPcmFrames(track)) {
        if (track.timing.timescale == 0) return Status::Ok;
        // A count beyond what the chunks hold is damage: ffmpeg reads the chunks whatever it says.
        const bool counted = tables.sampleCount != 0 && tables.constantSampleSize != 0;
        const uint32_t inChunks = FramesInChunks(tables);
        const uint32_t frames = counted ? std::min(tables.sampleCount, inChunks) : inChunks;
        if (!budget.Take(frames / kPcmFramesPerEntry)) return Status::InvalidStream;
        const uint32_t frameSize = track.sampleEntry.sampleSize / 8U * track.sampleEntry.channelCount;
        if (frameSize > UINT32_MAX / kPcmFramesPerEntry) return Status::InvalidStream;
        outside = IndexPcmFrames(tables, frames, frameSize, budget.FileSize(), timeline);
        return outside.number == 0 || timeline.index.GetTotalEntries() > 0 ? Status::Ok : Status::InvalidStream;
    }
    if (tables.sampleCount == 0) return Status::Ok;
    if (track.timing.timescale == 0) return Status::Failed;
    if (!budget.Take(tables.sampleCount)) return Status::InvalidStream;
    outside = IndexSamples(tables, budget.FileSize(), DurationOfTimelessSound(track),
                           OffsetDamage(tables, track.timing), timeline);
    if (timeline.index.GetTotalEntries() > 0) return Status::Ok;
    return outside.number != 0 ? Status::InvalidStream : Status::Failed;
}

}  // namespace qre::mp4
