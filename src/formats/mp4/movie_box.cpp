#include "formats/mp4/movie_box.h"

#include <algorithm>

#include "foundation/date_time.h"

namespace dazud::codecs::mp4 {
namespace {

constexpr uint64_t kSecondsFrom1904To1970 = 2082844800;
constexpr uint32_t kOne = 0x00010000;  // In 16.16 fixed point.
constexpr uint32_t kFullVolume = 0x0100;

// ISO/IEC 14496-12, 8.3.2: a visual track's width is that of its presentation, the coded width stretched by the
// pixel aspect ratio; its height stays the coded height.
uint32_t displayWidth(const qre::VideoStreamInfo& video) {
    if (video.width <= 0) return 0;
    if (video.aspectRatioX <= 0 || video.aspectRatioY <= 0) return static_cast<uint32_t>(video.width);
    const uint64_t stretched =
        (uint64_t{static_cast<uint32_t>(video.width)} * static_cast<uint32_t>(video.aspectRatioX) +
         static_cast<uint32_t>(video.aspectRatioY) / 2) /
        static_cast<uint32_t>(video.aspectRatioY);
    return static_cast<uint32_t>(std::clamp<uint64_t>(stretched, 1, UINT16_MAX));
}

// ISO/IEC 14496-12, 8.4.2.3: each letter less 0x60 in five bits; "und" where the language is not known.
uint16_t packedLanguage(std::array<char, 3> language) {
    const bool known = std::ranges::all_of(language, [](char letter) { return letter >= 'a' && letter <= 'z'; });
    if (!known) language = {'u', 'n', 'd'};
    return static_cast<uint16_t>((language[0] - 0x60) << 10 | (language[1] - 0x60) << 5 | (language[2] - 0x60));
}

// The sound tracks are alternatives, of which a player plays one: the first that the source marked to be played, else
// the first that it did not mark off, else the first.
std::optional<size_t> enabledSoundTrack(std::span<const TrackRecord> tracks) {
    std::optional<size_t> first;
    std::optional<size_t> unmarked;
    for (size_t index = 0; index < tracks.size(); ++index) {
        if (!tracks[index].entry.isAudio()) continue;
        if (tracks[index].playedByDefault == true) return index;
        if (!first) first = index;
        if (!unmarked && !tracks[index].playedByDefault.has_value()) unmarked = index;
    }
    return unmarked ? unmarked : first;
}

// Where the media data will lie in the file, and the width of the offsets into it.
struct ChunkLayout {
    uint64_t mediaDataStart = kFileTypeBoxSize + kMediaDataHeaderSize;
    bool wide = false;
};

class MovieWriter {
public:
    MovieWriter(std::span<const TrackRecord> tracks, std::span<const TimeTables> times,
                std::span<const TrackPlacement> placements, ChunkLayout layout)
        : tracks_(tracks),
          times_(times),
          placements_(placements),
          layout_(layout),
          enabledSoundTrack_(enabledSoundTrack(tracks)) {
        for (size_t track = 0; track < tracks.size(); ++track) {
            duration_ = std::max({duration_, times[track].duration, placements[track].end()});
            movieDuration_ = std::max(movieDuration_, placements[track].end());
        }
    }

    Bytes write() {
        out_.box("moov", [&] {
            writeMovieHeader();
            writeObjectDescriptor();
            for (size_t index = 0; index < tracks_.size(); ++index) writeTrack(index);
        });
        return out_.take();
    }

private:
    // The headers have times of 64 bits only in a movie of more than a day.
    uint32_t headerVersion() const { return duration_ > UINT32_MAX ? 1 : 0; }
    void putTime(uint64_t value) { headerVersion() == 0 ? out_.put32(value) : out_.put64(value); }

    void putCreationAndModificationTimes() {
        putTime(now_);
        putTime(now_);
    }

    void putUnityMatrix() {
        for (const uint32_t element : {kOne, 0U, 0U, 0U, kOne, 0U, 0U, 0U, 0x40000000U}) out_.put32(element);
    }

    // ISO/IEC 14496-12, 6.2.2: the source's turn or mirror, moved so that the picture stays where x and y are not
    // negative, as players that place tracks by their matrix expect.
    void putDisplayMatrix(const qre::VideoStreamInfo& video) {
        const auto [a, b, c, d] = video.displayMatrix;
        const int64_t width = displayWidth(video);
        const int64_t height = std::max(video.height, 0);
        auto shift = [&](int64_t alongWidth, int64_t alongHeight) {
            const int64_t lowest = std::min(
                {int64_t{0}, alongWidth * width, alongHeight * height, alongWidth * width + alongHeight * height});
            return static_cast<uint32_t>(std::clamp<int64_t>(-lowest, INT32_MIN, INT32_MAX));
        };
        for (const int32_t element : {a, b, 0}) out_.put32(static_cast<uint32_t>(element));
        for (const int32_t element : {c, d, 0}) out_.put32(static_cast<uint32_t>(element));
        out_.put32(shift(a, c));
        out_.put32(shift(b, d));
        out_.put32(0x40000000U);
    }

    void writeMovieHeader();
    void writeObjectDescriptor();
    void writeTrack(size_t index);
    void writeTrackHeader(size_t index);
    void writeEditList(size_t index);
    void writeMediaHeaderAndHandler(size_t index);
    void writeMediaInformation(size_t index);
    void writeRuns(std::string_view type, std::span<const Run> runs);
    void writeSamplePositions(std::span<const SampleRecord> samples);
    void writeSyncSamples(const TrackRecord& track);

    std::span<const TrackRecord> tracks_;
    std::span<const TimeTables> times_;
    std::span<const TrackPlacement> placements_;
    ChunkLayout layout_;
    std::optional<size_t> enabledSoundTrack_;
    uint64_t now_ = DateTime::now().toPosixTimeUtc() + kSecondsFrom1904To1970;
    uint64_t duration_ = 0;  // The longest of all, which sets the version of the headers.
    uint64_t movieDuration_ = 0;
    BoxWriter out_;
};

void MovieWriter::writeMovieHeader() {
    out_.fullBox("mvhd", headerVersion(), 0, [&] {
        putCreationAndModificationTimes();
        out_.put32(kMovieTimeScale);
        putTime(movieDuration_);
        out_.put32(kOne);  // rate
        out_.put16(kFullVolume);
        out_.putZeros(10);
        putUnityMatrix();
        out_.putZeros(24);
        out_.put32(tracks_.size() + 1);  // next_track_ID
    });
}

// ISO/IEC 14496-14, 5.1.
void MovieWriter::writeObjectDescriptor() {
    constexpr uint8_t kInitialObjectDescriptorTag = 0x10;
    // Descriptor 1, without a URL; then the profiles of object descriptors, scenes, audio, video and graphics.
    static constexpr uint8_t kDescriptor[] = {0x00, 0x4F, 0xFF, 0xFF, 0x00, 0x00, 0xFF};
    out_.fullBox("iods", [&] {
        writeDescriptorHeader(out_, kInitialObjectDescriptorTag, sizeof kDescriptor);
        out_.putBytes(kDescriptor);
    });
}

void MovieWriter::writeTrack(size_t index) {
    out_.box("trak", [&] {
        writeTrackHeader(index);
        writeEditList(index);
        out_.box("mdia", [&] {
            writeMediaHeaderAndHandler(index);
            out_.box("minf", [&] { writeMediaInformation(index); });
        });
    });
}

// ISO/IEC 14496-12, 8.3.2.3: every track is in the movie; of the sound tracks, which share one alternate group, one is
// enabled.
void MovieWriter::writeTrackHeader(size_t index) {
    constexpr uint32_t kTrackEnabled = 1;
    constexpr uint32_t kTrackInMovie = 2;
    constexpr uint16_t kSoundGroup = 1;
    const SampleEntry& entry = tracks_[index].entry;
    const bool enabled = !entry.isAudio() || enabledSoundTrack_ == index;
    out_.fullBox("tkhd", headerVersion(), kTrackInMovie | (enabled ? kTrackEnabled : 0), [&] {
        putCreationAndModificationTimes();
        out_.put32(index + 1);  // track_ID
        out_.putZeros(4);
        putTime(placements_[index].end());
        out_.putZeros(8 + 2);  // reserved, layer
        out_.put16(entry.isAudio() ? kSoundGroup : 0);
        out_.put16(entry.isAudio() ? kFullVolume : 0);
        out_.putZeros(2);
        putDisplayMatrix(entry.video);
        out_.put32(displayWidth(entry.video) * kOne);
        out_.put32(entry.video.height * kOne);
    });
}

// ISO/IEC 14496-12, 8.6.6: a track that starts after the movie does waits in an empty edit, and the media is shown
// from its earliest composition time to its end. Players start a track without an edit list at its first sample, so
// only a track that starts at once with a sample that is shown first needs none.
void MovieWriter::writeEditList(size_t index) {
    const TimeTables& times = times_[index];
    const TrackPlacement& placement = placements_[index];
    if (placement.delay == 0 && times.presentationStart == 0) return;
    const auto putEdit = [&](uint64_t duration, int64_t mediaTime) {
        putTime(duration);  // segment_duration
        putTime(static_cast<uint64_t>(mediaTime));
        out_.put16(1);  // media_rate_integer
        out_.put16(0);  // media_rate_fraction
    };
    out_.box("edts", [&] {
        out_.fullBox("elst", headerVersion(), 0, [&] {
            out_.put32(placement.delay > 0 ? 2 : 1);  // entry_count
            if (placement.delay > 0) putEdit(placement.delay, -1);
            putEdit(placement.duration, times.presentationStart);
        });
    });
}

void MovieWriter::writeMediaHeaderAndHandler(size_t index) {
    constexpr size_t kNameFieldSize = 26;
    out_.fullBox("mdhd", headerVersion(), 0, [&] {
        putCreationAndModificationTimes();
        out_.put32(tracks_[index].timeScale);
        putTime(times_[index].duration);
        out_.put16(packedLanguage(tracks_[index].language));
        out_.putZeros(2);  // pre_defined
    });

    const bool audio = tracks_[index].entry.isAudio();
    const std::string_view name = audio ? "Dazud Audio Handler" : "Dazud Video Handler";
    out_.fullBox("hdlr", [&] {
        out_.putZeros(4);
        out_.putText(audio ? "soun" : "vide");
        out_.putZeros(12);
        out_.putText(name);
        out_.putZeros(kNameFieldSize - name.size());
    });
}

void MovieWriter::writeMediaInformation(size_t index) {
    constexpr uint32_t kSelfContained = 1;
    const TrackRecord& track = tracks_[index];
    const TimeTables& times = times_[index];
    if (track.entry.isAudio()) {
        out_.fullBox("smhd", [&] { out_.putZeros(4); });
    } else {
        out_.fullBox("vmhd", [&] { out_.putZeros(8); });
    }
    out_.box("dinf", [&] {
        out_.fullBox("dref", [&] {
            out_.put32(1);
            out_.fullBox("url ", 0, kSelfContained, [] {});
        });
    });
    out_.box("stbl", [&] {
        out_.fullBox("stsd", [&] {
            out_.put32(1);
            writeSampleEntry(out_, track.entry);
        });
        writeRuns("stts", times.decodingDeltas);
        if (!times.compositionOffsets.empty()) writeRuns("ctts", times.compositionOffsets);
        writeSamplePositions(track.samples);
        writeSyncSamples(track);
    });
}

void MovieWriter::writeRuns(std::string_view type, std::span<const Run> runs) {
    out_.fullBox(type, [&] {
        out_.put32(runs.size());
        for (const Run& run : runs) {
            out_.put32(run.count);
            out_.put32(run.value);
        }
    });
}

void MovieWriter::writeSamplePositions(std::span<const SampleRecord> samples) {
    out_.fullBox("stsc", [&] {
        out_.put32(samples.size());
        for (size_t chunk = 1; chunk <= samples.size(); ++chunk) {
            out_.put32(chunk);
            out_.put32(1);  // samples_per_chunk
            out_.put32(1);  // sample_description_index
        }
    });
    out_.fullBox("stsz", [&] {
        out_.put32(0);  // no common size
        out_.put32(samples.size());
        for (const SampleRecord& sample : samples) out_.put32(sample.size);
    });
    out_.fullBox(layout_.wide ? "co64" : "stco", [&] {
        out_.put32(samples.size());
        for (const SampleRecord& sample : samples) {
            const uint64_t offset = layout_.mediaDataStart + sample.offset;
            layout_.wide ? out_.put64(offset) : out_.put32(offset);
        }
    });
}

// ISO/IEC 14496-12, 8.6.2: without the box every sample is a sync sample, so a track whose samples were looked into
// has one even when none of them is. A stream without one (H.264 cut at a recovery point, that has no IDR picture)
// lists the pictures from which decoding can start instead, where readers look for them: a table of no entries says
// that the track cannot be played from anywhere.
void MovieWriter::writeSyncSamples(const TrackRecord& track) {
    const std::vector<SampleRecord>& samples = track.samples;
    const bool anySync = std::ranges::any_of(samples, &SampleRecord::sync);
    const auto listed = [anySync](const SampleRecord& sample) { return anySync ? sample.sync : sample.recoveryPoint; };
    const auto count = std::ranges::count_if(samples, listed);
    if (count == 0 && (!track.syncSamplesFound || samples.empty())) return;
    out_.fullBox("stss", [&] {
        out_.put32(count);
        for (size_t index = 0; index < samples.size(); ++index) {
            if (listed(samples[index])) out_.put32(index + 1);
        }
    });
}

}  // namespace

Bytes buildFileTypeBox() {
    BoxWriter out;
    out.box("ftyp", [&] {
        out.putText("mp41");
        out.put32(1);  // minor_version
        out.putText("mp41isom");
    });
    return out.take();
}

Bytes buildMediaDataHeader(std::optional<uint64_t> payloadSize) {
    constexpr size_t kCompactHeaderSize = 8;
    BoxWriter out;
    if (payloadSize > UINT32_MAX - kCompactHeaderSize) {
        out.put32(1);
        out.putText("mdat");
        out.put64(*payloadSize + kMediaDataHeaderSize);
    } else {
        out.box("free", [] {});
        // ISO/IEC 14496-12, 4.2: a size of 0 runs to the end of the file, which is what a file cut short holds.
        out.put32(payloadSize ? *payloadSize + kCompactHeaderSize : 0);
        out.putText("mdat");
    }
    return out.take();
}

std::optional<Bytes> buildMovieBox(std::span<const TrackRecord> tracks, bool fastStart) {
    std::vector<TimeTables> times;
    uint64_t lastOffset = 0;
    for (const TrackRecord& track : tracks) {
        auto tables = buildTimeTables(track);
        if (!tables) return std::nullopt;
        times.push_back(std::move(*tables));
        if (!track.samples.empty()) lastOffset = std::max(lastOffset, track.samples.back().offset);
    }

    const std::vector<TrackPlacement> placements = placeTracks(tracks, times);

    // The size of the box depends on the width of the offsets, but not on their values.
    const auto layoutWith = [&](bool wide) {
        ChunkLayout layout{.wide = wide};
        if (fastStart) layout.mediaDataStart += MovieWriter(tracks, times, placements, layout).write().size();
        return layout;
    };
    ChunkLayout layout = layoutWith(false);
    if (layout.mediaDataStart + lastOffset > UINT32_MAX) layout = layoutWith(true);
    return MovieWriter(tracks, times, placements, layout).write();
}

}  // namespace dazud::codecs::mp4
