#include "core/containers/mp4/fragments.h"

#include <algorithm>
#include <array>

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

std::optional<uint32_t> ReadIfPresent(FullBox& bytes, uint32_t flag) {
    if ((bytes.flags & flag) == 0) return std::nullopt;
    return bytes.ReadBe32();
}

// Indexes one "moof" box.
class FragmentReader {
public:
    FragmentReader(const Movie& movie, SampleBudget& budget, std::span<TrackTimeline> timelines, uint64_t start)
        : movie_(movie), budget_(budget), timelines_(timelines), start_(start), nextData_(start) {}

    Status Read(std::span<const uint8_t> payload, BoxDamage& damage) {
        constexpr std::array kTrackFragment = {FourCc("traf")};
        return VisitChildren(
            payload, kTrackFragment,
            [&](const Box& child) {
                return child.type == FourCc("traf") ? ReadTrackFragment(child, damage) : Status::Ok;
            },
            &damage);
    }

private:
    static std::optional<Box> FindHeader(std::span<const uint8_t> payload, BoxDamage& damage) {
        BoxList children(payload);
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
        TrackTimeline& timeline = timelines_[track - movie_.tracks.begin()];
        BoxList children(payload);
        while (const auto child = children.Next()) {
            if (child->type != FourCc("trun")) continue;
            if (const Status status = ReadRun(*child, base, defaults, timeline, damage); Failed(status)) return status;
        }
        children.DescribeDamage(damage);
        return children.Damaged() ? Status::InvalidStream : Status::Ok;
    }

    Status ReadRun(const Box& box, uint64_t base, const SampleDefaults& defaults, TrackTimeline& timeline,
                   BoxDamage& damage) {
        FullBox run(box.payload);
        const uint32_t sampleCount = run.ReadBe32();
        if (const auto offset = ReadIfPresent(run, kDataOffsetPresent))
            nextData_ = base + static_cast<int32_t>(*offset);
        const uint32_t firstFlags = ReadIfPresent(run, kFirstSampleFlagsPresent).value_or(defaults.flags);
        const auto cutShort = [&](const std::string& before) {
            damage.Describe(box.header,
                            "is cut short: its " + std::to_string(box.payload.size()) + " bytes end " + before +
                                " (sample_count " + std::to_string(sampleCount) + ")",
                            FourCc("trun"));
            return Status::InvalidStream;
        };
        if (run.Overrun()) return cutShort("before its first sample");
        if (!budget_.Take(sampleCount)) {
            damage.Describe(
                box.header,
                "gives sample_count " + std::to_string(sampleCount) + ", more samples than the file can hold",
                FourCc("trun"));
            return Status::InvalidStream;
        }

        for (uint32_t sample = 0; sample < sampleCount; ++sample) {
            IndexEntry entry;
            entry.position = nextData_;
            const uint32_t duration = ReadIfPresent(run, kDurationPresent).value_or(defaults.duration);
            entry.size = ReadIfPresent(run, kSizePresent).value_or(defaults.size);
            const uint32_t flags =
                ReadIfPresent(run, kFlagsPresent).value_or(sample == 0 ? firstFlags : defaults.flags);
            entry.keyFrame = (flags & (kIsNonSyncSample | kDependsOnOthers)) == 0;
            const auto compositionOffset = ReadIfPresent(run, kCompositionOffsetPresent);
            if (run.Overrun()) return cutShort("in the fields of sample " + std::to_string(sample + 1));
            nextData_ += entry.size;
            // A sample whose size or position is damaged lies past the end of the file, and so do those after it in
            // its run; they are left out, and the fragments after them, which place their own data, are read.
            const uint64_t fileSize = budget_.FileSize();
            if (entry.position > fileSize || entry.size > fileSize - entry.position) {
                timeline.LeaveOut(duration);
                continue;
            }
            timeline.Append(entry, duration, compositionOffset);
        }
        return Status::Ok;
    }

    const Movie& movie_;
    SampleBudget& budget_;
    std::span<TrackTimeline> timelines_;
    uint64_t start_;     // Of the "moof" box in the file.
    uint64_t nextData_;  // Where data lies whose position is not stated: behind the last that was.
};

// ISO/IEC 14496-12, 8.8.4: what a movie fragment holds.
constexpr std::array kFragmentBoxes = {FourCc("mfhd"), FourCc("traf"), FourCc("pssh")};

}  // namespace

Status IndexFragments(DataReader& reader, const Movie& movie, SampleBudget& budget, std::span<TrackTimeline> timelines,
                      std::string& failure) {
    std::vector<uint8_t> payload;
    for (BoxHeader box;;) {
        Status status = ReadBoxHeader(reader, box.End(), box);
        if (Failed(status)) return status == Status::EndOfStream ? Status::Ok : status;
        if (box.type != FourCc("moof")) continue;
        if (box.cutShort || box.runsToEnd) {
            // Its boxes give way to the media data, and the next fragment, that follow it.
            const auto end = EndOfChildren(reader, box.payloadStart, kFragmentBoxes);
            if (!end) continue;
            box.payloadSize = *end - box.payloadStart;
            box.cutShort = false;
        }

        status = LoadBytes(reader, box.payloadStart, box.payloadSize, payload);
        if (Failed(status)) return status;
        BoxDamage damage;
        status = FragmentReader(movie, budget, timelines, box.start).Read(payload, damage);
        if (Failed(status)) {
            failure = "The movie fragment (\"moof\") at byte " + std::to_string(box.start) + " is damaged";
            if (damage.header != nullptr) {
                const uint64_t at = box.payloadStart + static_cast<uint64_t>(damage.header - payload.data());
                failure +=
                    ": \"" + damage.Path(FourCc("moof")) + "\" at byte " + std::to_string(at) + " " + damage.field;
            }
            failure += ".";
            return status;
        }
    }
}

}  // namespace qre::mp4
