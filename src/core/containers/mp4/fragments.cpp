#include "core/containers/mp4/fragments.h"

#include <algorithm>
#include <array>

#include "bitstream/byte_order.h"
#include "core/syntax/h264/configuration_record.h"

namespace qre::mp4 {
namespace {

// The flags of "tfhd".
constexpr uint32_t kBaseDataOffsetPresent = 0x1;
constexpr uint32_t kDescriptionIndexPresent = 0x2;
constexpr uint32_t kDefaultDurationPresent = 0x8;
constexpr uint32_t kDefaultSizePresent = 0x10;
constexpr uint32_t kDefaultFlagsPresent = 0x20;
constexpr uint32_t kDefaultBaseIsMoof = 0x20000;

// The flags of "trun".
constexpr uint32_t kDataOffsetPresent = 0x1;
constexpr uint32_t kFirstSampleFlagsPresent = 0x4;
constexpr uint32_t kDurationPresent = 0x100;
constexpr uint32_t kSizePresent = 0x200;
constexpr uint32_t kFlagsPresent = 0x400;
constexpr uint32_t kCompositionOffsetPresent = 0x800;

// The flags of a sample.
constexpr uint32_t kIsNonSyncSample = 0x10000;
constexpr uint32_t kDependsOnOthers = 0x1000000;

// A type of four printable characters, as every box has; a header read where none is gives another, most likely.
bool IsBoxType(uint32_t type) {
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t character = (type >> shift) & 0xFF;
        if (character < 0x20 || character > 0x7E) return false;
    }
    return true;
}

std::optional<uint32_t> ReadIfPresent(FullBox& bytes, uint32_t flag) {
    if ((bytes.flags & flag) == 0) return std::nullopt;
    return bytes.ReadBe32();
}

// ISO/IEC 14496-15, 5.3.2: an AVC sample is NAL units, each behind a length of `lengthSize` bytes, that together fill
// it. False where the lengths at the sample's start run past its end; true where they fill it, or where the first
// `kUnitsLooked` of them fit, or where its bytes cannot be read (which the read itself will tell).
bool NalUnitsFit(DataReader& reader, const IndexEntry& sample, int lengthSize) {
    constexpr int kUnitsLooked = 16;
    std::vector<uint8_t> length;
    uint64_t at = 0;
    for (int unit = 0; unit < kUnitsLooked && at < sample.size; ++unit) {
        if (sample.size - at < static_cast<uint64_t>(lengthSize)) return false;
        if (Failed(LoadBytes(reader, sample.position + at, static_cast<uint64_t>(lengthSize), length))) return true;
        uint64_t value = 0;
        for (const uint8_t byte : length) value = value << 8 | byte;
        at += static_cast<uint64_t>(lengthSize) + value;
    }
    return at <= sample.size;
}

// A sample of a fragment, which joins its track's time line once the whole fragment has been read.
struct FragmentSample {
    IndexEntry entry;
    uint32_t duration = 0;
    std::optional<int32_t> compositionOffset;
    bool misplaced = false;  // Its data lies where none can: past the end of the file, or over its fragment's boxes.
};

// What one track fragment gives its track.
struct TrackRun {
    size_t track = 0;
    std::optional<uint64_t> baseDecodeTime;  // Of "tfdt", in the track's ticks.
    std::vector<FragmentSample> samples;
    std::vector<size_t> runStarts;  // Where each "trun" box's samples begin in `samples`.
};

// Indexes one "moof" box.
class FragmentReader {
public:
    FragmentReader(const Movie& movie, SampleBudget& budget, uint64_t start, uint64_t end)
        : movie_(movie), budget_(budget), start_(start), end_(end), nextData_(start) {}

    Status Read(std::span<const uint8_t> payload, BoxDamage& damage) {
        constexpr std::array kTrackFragment = {FourCc("traf")};
        return VisitChildren(
            payload, kTrackFragment,
            [&](const Box& child) {
                if (child.type == FourCc("traf")) return ReadTrackFragment(child, damage);
                // A box of the fragment that claims more than it holds has swallowed the track fragments after it, and
                // so has a header read where a box whose size is wrong did not end.
                const bool ofFragment = child.type == FourCc("mfhd") || child.type == FourCc("pssh");
                if ((ofFragment || !IsBoxType(child.type)) && child.clamped) {
                    damage.Describe(child.header, "claims the rest of the fragment, which holds its track fragments");
                    return Status::InvalidStream;
                }
                return Status::Ok;
            },
            &damage, Overreach::Clamp);
    }

    /// Marks as misplaced every sample of a run of an AVC track whose first sample's NAL unit lengths run past it: a
    /// data_offset a few bytes off has placed the run inside media data, but not on its samples (ISO/IEC 14496-12,
    /// 8.8.8). The run is left out alone, its time kept, as the runs after it place their own.
    void LeaveOutRunsOffTheirSamples(DataReader& reader) {
        for (TrackRun& run : runs_) {
            const Track& track = movie_.tracks[run.track];
            if (track.sampleEntry.format != FourCc("avc1")) continue;
            const auto config = h264::ParseConfigurationRecord(track.sampleEntry.avcConfig);
            if (!config) continue;
            for (size_t index = 0; index < run.runStarts.size(); ++index) {
                const size_t end = index + 1 < run.runStarts.size() ? run.runStarts[index + 1] : run.samples.size();
                const auto samples = std::span(run.samples).subspan(run.runStarts[index], end - run.runStarts[index]);
                if (samples.empty() || samples.front().misplaced ||
                    NalUnitsFit(reader, samples.front().entry, config->lengthSize)) {
                    continue;
                }
                for (FragmentSample& sample : samples) sample.misplaced = true;
            }
        }
    }

    /// Appends what the fragment holds to the tracks' time lines. A track in `timeLost` (after a fragment that was
    /// passed over) takes its time from the fragment's "tfdt", where it has one. `nextDecodeTimes` holds, by track,
    /// where the last track fragment's "tfdt" and durations end, and is moved on.
    void Commit(std::span<TrackTimeline> timelines, std::vector<bool>& timeLost,
                std::vector<std::optional<uint64_t>>& nextDecodeTimes) {
        const std::vector<std::optional<uint64_t>> before = nextDecodeTimes;
        for (const TrackRun& run : runs_) {
            if (Contradicted(run, before[run.track])) continue;
            uint64_t ticks = 0;
            for (const FragmentSample& sample : run.samples) ticks += sample.duration;
            const std::optional<uint64_t> start = run.baseDecodeTime ? run.baseDecodeTime : before[run.track];
            nextDecodeTimes[run.track] = start ? std::optional(*start + ticks) : std::nullopt;
            TrackTimeline& timeline = timelines[run.track];
            if (timeLost[run.track] && run.baseDecodeTime) timeline.MoveTo(static_cast<double>(*run.baseDecodeTime));
            timeLost[run.track] = false;
            for (const FragmentSample& sample : run.samples) {
                if (sample.misplaced) {
                    timeline.LeaveOut(sample.duration);
                } else {
                    timeline.Append(sample.entry, sample.duration, sample.compositionOffset);
                }
            }
        }
    }

private:
    // ISO/IEC 14496-12, 8.8.12: a track fragment's "tfdt" is the sum of the durations of its track's samples before it.
    // Of two track fragments of one track in one movie fragment, one that goes back before where the track's last
    // fragment ended, while the other begins there, contradicts the track: its header names the wrong track (a track
    // fragment of another track whose track_ID is damaged), and it is left out.
    bool Contradicted(const TrackRun& run, std::optional<uint64_t> next) const {
        if (!run.baseDecodeTime || !next || *run.baseDecodeTime >= *next) return false;
        return std::ranges::any_of(runs_, [&](const TrackRun& other) {
            return &other != &run && other.track == run.track && other.baseDecodeTime == next;
        });
    }

    static std::optional<Box> FindHeader(std::span<const uint8_t> payload, BoxDamage& damage) {
        BoxList children(payload, Overreach::Clamp);
        while (const auto child = children.Next()) {
            if (child->type == FourCc("tfhd")) return child;
        }
        children.DescribeDamage(damage);
        return std::nullopt;
    }

    Status ReadTrackFragment(const Box& fragment, BoxDamage& damage) {
        const std::span<const uint8_t> payload = fragment.payload;
        const auto headerBox = FindHeader(payload, damage);
        if (!headerBox) {
            damage.Describe(fragment.header, "holds no track fragment header (\"tfhd\")");
            return Status::InvalidStream;
        }
        FullBox header(headerBox->payload);
        const uint32_t trackId = header.ReadBe32();
        const auto extends = std::ranges::find(movie_.trackExtends, trackId, &SampleDefaults::trackId);
        const auto track = std::ranges::find(movie_.tracks, trackId, &Track::id);
        if (extends == movie_.trackExtends.end() || track == movie_.tracks.end()) return Status::Ok;

        if ((header.flags & kDefaultBaseIsMoof) != 0) nextData_ = start_;
        if ((header.flags & kBaseDataOffsetPresent) != 0) nextData_ = header.ReadBe64();
        ReadIfPresent(header, kDescriptionIndexPresent);
        SampleDefaults defaults = *extends;
        defaults.duration = ReadIfPresent(header, kDefaultDurationPresent).value_or(defaults.duration);
        defaults.size = ReadIfPresent(header, kDefaultSizePresent).value_or(defaults.size);
        defaults.flags = ReadIfPresent(header, kDefaultFlagsPresent).value_or(defaults.flags);
        if (header.Overrun()) {
            damage.Describe(headerBox->header,
                            "is cut short: its " + std::to_string(headerBox->payload.size()) +
                                " bytes end before the fields that its flags announce",
                            FourCc("tfhd"));
            return Status::InvalidStream;
        }
        if (track->timing.timescale == 0) {
            damage.Describe(fragment.header, "is of track " + std::to_string(trackId) +
                                                 ", whose media header (\"mdhd\") gives a time scale of 0");
            return Status::InvalidStream;
        }

        const uint64_t base = nextData_;
        TrackRun& run = runs_.emplace_back();
        run.track = static_cast<size_t>(track - movie_.tracks.begin());
        // Boxes that claim more than their parent holds end with it, as ffmpeg reads them.
        BoxList children(payload, Overreach::Clamp);
        bool runRead = false;
        bool swallowed = false;  // A box that claims more than its parent holds may hold the runs after it.
        while (const auto child = children.Next()) {
            swallowed = swallowed || (child->clamped && IsBoxType(child->type));
            if (child->type == FourCc("tfdt")) {
                // ISO/IEC 14496-12, 8.8.12.
                FullBox time(child->payload);
                const uint64_t ticks = time.LongTimes() ? time.ReadBe64() : time.ReadBe32();
                if (!time.Overrun()) run.baseDecodeTime = ticks;
            }
            if (child->type != FourCc("trun")) continue;
            runRead = true;
            if (const Status status = ReadRun(*child, base, defaults, run, damage); Failed(status)) return status;
        }
        children.DescribeDamage(damage);
        if (swallowed && !runRead) {
            damage.Describe(fragment.header, "holds no track run (\"trun\") that can be read");
            return Status::InvalidStream;
        }
        return Status::Ok;
    }

    Status ReadRun(const Box& box, uint64_t base, const SampleDefaults& defaults, TrackRun& run, BoxDamage& damage) {
        FullBox fields(box.payload);
        const uint32_t sampleCount = fields.ReadBe32();
        const std::optional<uint32_t> offset = ReadIfPresent(fields, kDataOffsetPresent);
        if (offset) nextData_ = base + static_cast<int32_t>(*offset);
        const uint32_t firstFlags = ReadIfPresent(fields, kFirstSampleFlagsPresent).value_or(defaults.flags);
        const auto cutShort = [&](const std::string& before) {
            damage.Describe(box.header,
                            "is cut short: its " + std::to_string(box.payload.size()) + " bytes end " + before +
                                " (sample_count " + std::to_string(sampleCount) + ")",
                            FourCc("trun"));
            return Status::InvalidStream;
        };
        if (fields.Overrun()) return cutShort("before its first sample");
        if (!budget_.Take(sampleCount)) {
            damage.Describe(
                box.header,
                "gives sample_count " + std::to_string(sampleCount) + ", more samples than the file can hold",
                FourCc("trun"));
            return Status::InvalidStream;
        }

        const size_t first = run.samples.size();
        run.runStarts.push_back(first);
        bool overFragment = false;
        for (uint32_t sample = 0; sample < sampleCount; ++sample) {
            FragmentSample& out = run.samples.emplace_back();
            IndexEntry& entry = out.entry;
            entry.position = nextData_;
            out.duration = ReadIfPresent(fields, kDurationPresent).value_or(defaults.duration);
            entry.size = ReadIfPresent(fields, kSizePresent).value_or(defaults.size);
            const uint32_t flags =
                ReadIfPresent(fields, kFlagsPresent).value_or(sample == 0 ? firstFlags : defaults.flags);
            entry.keyFrame = (flags & (kIsNonSyncSample | kDependsOnOthers)) == 0;
            out.compositionOffset = ReadIfPresent(fields, kCompositionOffsetPresent);
            if (fields.Overrun()) return cutShort("in the fields of sample " + std::to_string(sample + 1));
            nextData_ += entry.size;
            // A sample whose size or position is damaged lies past the end of the file, and so do those after it in
            // its run; they are left out, and the fragments after them, which place their own data, are read.
            const uint64_t fileSize = budget_.FileSize();
            out.misplaced = entry.position > fileSize || entry.size > fileSize - entry.position;
            overFragment =
                overFragment || (!out.misplaced && entry.position < end_ && entry.position + entry.size > start_);
        }
        // ISO/IEC 14496-12, 8.8.8: a run's samples lie in media data. One that lies over the boxes of its own fragment
        // follows a damaged data_offset, which has placed every sample of the run: they are all left out, their time
        // kept, as the runs after them place their own.
        if (overFragment && offset) {
            for (FragmentSample& sample : std::span(run.samples).subspan(first)) sample.misplaced = true;
        }
        return Status::Ok;
    }

    const Movie& movie_;
    SampleBudget& budget_;
    std::vector<TrackRun> runs_;
    uint64_t start_;     // Of the "moof" box in the file.
    uint64_t end_;       // Of its boxes.
    uint64_t nextData_;  // Where data lies whose position is not stated: behind the last that was.
};

// ISO/IEC 14496-12, 8.8.4: what a movie fragment holds.
constexpr std::array kFragmentBoxes = {FourCc("mfhd"), FourCc("traf"), FourCc("pssh")};

// How far past a fragment that cannot be read the next one is searched for, when the box after its media data is none.
constexpr uint64_t kFragmentSearchLimit = uint64_t{16} << 20;

std::string DescribeFragmentDamage(const BoxHeader& box, const BoxDamage& damage, std::span<const uint8_t> payload) {
    std::string failure = "The movie fragment (\"moof\") at byte " + std::to_string(box.start) + " is damaged";
    if (damage.header != nullptr) {
        const uint64_t at = box.payloadStart + static_cast<uint64_t>(damage.header - payload.data());
        failure += ": \"" + damage.Path(FourCc("moof")) + "\" at byte " + std::to_string(at) + " " + damage.field;
    }
    return failure + ".";
}

// The header of a fragment, which opens with its "mfhd", at the first position from `from` where one lies, searched
// up to `kFragmentSearchLimit` bytes on.
std::optional<uint64_t> SearchFragment(DataReader& reader, uint64_t from) {
    const uint64_t fileSize = reader.GetSize();
    const uint64_t end = std::min(fileSize, from + kFragmentSearchLimit);
    constexpr uint64_t kChunk = 64 * 1024;
    constexpr uint64_t kPattern = 16;  // Size, "moof", size, "mfhd".
    std::vector<uint8_t> bytes;
    for (uint64_t position = from; position + kPattern <= end; position += kChunk) {
        const uint64_t size = std::min(kChunk + kPattern - 1, fileSize - position);
        if (Failed(LoadBytes(reader, position, size, bytes))) return std::nullopt;
        for (size_t at = 0; at + kPattern <= bytes.size() && position + at + kPattern <= end; ++at) {
            const uint8_t* header = bytes.data() + at;
            if (LoadBigEndian<uint32_t>(header + 4) == FourCc("moof") &&
                LoadBigEndian<uint32_t>(header + 12) == FourCc("mfhd"))
                return position + at;
        }
    }
    return std::nullopt;
}

// Where reading goes on after the fragment `box`, which cannot be read: at the box that follows the media data after
// its boxes, where that is one, else at the next fragment that a search finds.
std::optional<uint64_t> NextAfterDamagedFragment(DataReader& reader, const BoxHeader& box) {
    if (const auto end = EndOfChildren(reader, box.payloadStart, kFragmentBoxes)) {
        BoxHeader data;
        BoxHeader next;
        if (!Failed(ReadBoxHeader(reader, *end, data)) && data.type == FourCc("mdat") && !data.cutShort &&
            !data.runsToEnd) {
            const Status status = ReadBoxHeader(reader, data.End(), next);
            if (status == Status::EndOfStream) return data.End();
            if (!Failed(status) && next.type == FourCc("moof")) return data.End();
        }
    }
    return SearchFragment(reader, box.start + 8);
}

}  // namespace

Status IndexFragments(DataReader& reader, const Movie& movie, SampleBudget& budget, std::span<TrackTimeline> timelines,
                      std::string& failure) {
    std::vector<uint8_t> payload;
    std::vector<bool> timeLost(timelines.size(), false);
    std::vector<std::optional<uint64_t>> nextDecodeTimes(timelines.size());
    // What was passed over is lost, which the tracks say where they end, after the fragments that follow it.
    Status result = Status::Ok;
    const auto passOver = [&](const std::optional<uint64_t> next) {
        std::fill(timeLost.begin(), timeLost.end(), true);
        result = Status::InvalidStream;
        return next;
    };
    for (uint64_t position = 0;;) {
        BoxHeader box;
        Status status = ReadBoxHeader(reader, position, box);
        if (status == Status::EndOfStream) return result;
        if (Failed(status) && status != Status::InvalidStream) return status;
        if (Failed(status) || !IsBoxType(box.type)) {
            // No box lies here, after a box whose size is damaged: reading goes on at the next fragment. As each
            // fragment places its own samples, none is lost between.
            const auto next = SearchFragment(reader, position + 1);
            if (!next) return result;
            position = *next;
            continue;
        }
        position = box.End();
        // A movie box that claims more than the file holds ends where its own boxes do, as at open: the fragments
        // after it are read, as ffmpeg reads them.
        if (box.type == FourCc("moov") && box.cutShort) position = box.payloadStart;
        if (box.type != FourCc("moof")) continue;
        if (box.cutShort || box.runsToEnd) {
            // Its boxes give way to the media data, and the next fragment, that follow it.
            const auto end = EndOfChildren(reader, box.payloadStart, kFragmentBoxes);
            if (!end) continue;
            box.payloadSize = *end - box.payloadStart;
            box.cutShort = false;
            position = box.End();
        }

        status = LoadBytes(reader, box.payloadStart, box.payloadSize, payload);
        if (Failed(status)) return status;
        BoxDamage damage;
        FragmentReader fragment(movie, budget, box.start, box.End());
        status = fragment.Read(payload, damage);
        if (status == Status::OutOfMemory) return status;
        fragment.LeaveOutRunsOffTheirSamples(reader);
        // What the fragment gave before its damage is kept, as ffmpeg keeps it.
        fragment.Commit(timelines, timeLost, nextDecodeTimes);
        if (!Failed(status)) continue;
        // The rest of a fragment that cannot be read is passed over, and reading goes on at the next one, as ffmpeg
        // reads on. The first such fragment is the reason given where a track is left without samples.
        if (failure.empty()) failure = DescribeFragmentDamage(box, damage, payload);
        const auto next = passOver(NextAfterDamagedFragment(reader, box));
        if (!next) return result;
        position = *next;
    }
}

}  // namespace qre::mp4
