#include "core/containers/mp4/movie.h"

#include <algorithm>
#include <array>

namespace qre::mp4 {
namespace {

constexpr size_t kMaxTracks = 1024;

// ISO/IEC 14496-12, 8.2.1, and 14496-14: what a movie box holds.
constexpr std::array kMovieBoxes = {FourCc("mvhd"), FourCc("trak"), FourCc("mvex"), FourCc("udta"), FourCc("meta"),
                                    FourCc("iods"), FourCc("pssh"), FourCc("free"), FourCc("skip")};

// Any other type of box ends the scan of the top level.
constexpr std::array kSkippedBoxes = {FourCc("ftyp"), FourCc("free"), FourCc("skip"), FourCc("wide"),
                                      FourCc("uuid"), FourCc("udta"), FourCc("mfra")};

Status Outcome(const ByteReader& bytes) {
    return bytes.Overrun() ? Status::InvalidStream : Status::Ok;
}

// The boxes that hold only boxes, of those that the movie is read from.
constexpr std::array kContainerBoxes = {FourCc("moov"), FourCc("trak"), FourCc("edts"), FourCc("mdia"),
                                        FourCc("minf"), FourCc("dinf"), FourCc("stbl"), FourCc("mvex")};

// Hands each child of a container to `readChild`, until that fails.
template <class Record>
Status ReadChildren(std::span<const uint8_t> payload, Record& record, Status (*readChild)(const Box&, Record&)) {
    return VisitChildren(payload, kContainerBoxes, [&](const Box& child) { return readChild(child, record); });
}

constexpr uint32_t kTrackEnabled = 1;  // ISO/IEC 14496-12, 8.3.2.3.

void SkipCreationAndModificationTimes(FullBox& bytes) {
    bytes.Skip(bytes.LongTimes() ? 16 : 8);
}

// ISO/IEC 14496-12, 8.3.2: the matrix behind the track_ID. A header cut short before it leaves the picture unturned.
void ReadDisplayMatrix(FullBox& bytes, Track& track) {
    bytes.Skip(4 + (bytes.LongTimes() ? 8 : 4) + 8 + 8);  // reserved, duration, reserved, layer to volume
    const uint32_t a = bytes.ReadBe32();
    const uint32_t b = bytes.ReadBe32();
    bytes.Skip(4);  // u
    const uint32_t c = bytes.ReadBe32();
    const uint32_t d = bytes.ReadBe32();
    if (bytes.Overrun()) return;
    track.displayMatrix = {static_cast<int32_t>(a), static_cast<int32_t>(b), static_cast<int32_t>(c),
                           static_cast<int32_t>(d)};
}

// "mvhd" and "mdhd" open alike.
Status ReadTiming(std::span<const uint8_t> payload, Timing& timing) {
    FullBox bytes(payload);
    SkipCreationAndModificationTimes(bytes);
    timing.timescale = bytes.ReadBe32();
    timing.duration = bytes.LongTimes() ? bytes.ReadBe64() : bytes.ReadBe32();
    return Outcome(bytes);
}

Status ReadTable(std::span<const uint8_t> payload, size_t columns, Table& table) {
    FullBox bytes(payload);
    const uint64_t rows = bytes.ReadBe32();
    table = Table(bytes.ReadBytes(rows * columns * 4), columns);
    return Outcome(bytes);
}

Status ReadSampleSizes(std::span<const uint8_t> payload, SampleTables& tables) {
    FullBox bytes(payload);
    tables.constantSampleSize = bytes.ReadBe32();
    tables.sampleCount = bytes.ReadBe32();
    if (tables.constantSampleSize == 0)
        tables.sampleSizes = Table(bytes.ReadBytes(uint64_t{4} * tables.sampleCount), 1);
    return Outcome(bytes);
}

Status ReadSampleDescription(std::span<const uint8_t> payload, SampleEntry& entry) {
    FullBox bytes(payload);
    if (bytes.ReadBe32() == 0) return Outcome(bytes);
    const auto first = BoxList(bytes.RemainingBytes()).Next();
    return first ? ReadSampleEntry(*first, entry) : Status::InvalidStream;
}

Status ReadSampleTableChild(const Box& box, Track& track) {
    SampleTables& tables = track.tables;
    switch (box.type) {
        case FourCc("stsd"): return ReadSampleDescription(box.payload, track.sampleEntry);
        case FourCc("stts"): return ReadTable(box.payload, 2, tables.timeToSample);
        case FourCc("ctts"): return ReadTable(box.payload, 2, tables.compositionOffsets);
        case FourCc("stss"): return ReadTable(box.payload, 1, tables.syncSamples.emplace());
        case FourCc("stsc"): return ReadTable(box.payload, 3, tables.sampleToChunk);
        case FourCc("stco"): return ReadTable(box.payload, 1, tables.chunkOffsets);
        case FourCc("co64"): return ReadTable(box.payload, 2, tables.largeChunkOffsets);
        case FourCc("stsz"): return ReadSampleSizes(box.payload, tables);
        default: return Status::Ok;
    }
}

Status ReadMediaInformationChild(const Box& box, Track& track) {
    if (box.type == FourCc("smhd")) track.hasSoundHeader = true;
    if (box.type == FourCc("vmhd")) track.hasVideoHeader = true;
    return box.type == FourCc("stbl") ? ReadChildren(box.payload, track, ReadSampleTableChild) : Status::Ok;
}

// ISO/IEC 14496-12, 8.4.2.3: three letters of ISO 639-2/T, each less 0x60 in five bits. Anything else, "und"
// included, leaves the language unknown.
void ReadLanguage(std::span<const uint8_t> payload, Track& track) {
    FullBox bytes(payload);
    SkipCreationAndModificationTimes(bytes);
    bytes.Skip(4 + (bytes.LongTimes() ? 8 : 4));  // timescale, duration
    const uint32_t packed = bytes.ReadBe16();
    if (bytes.Overrun()) return;
    std::array<char, 3> letters{};
    for (size_t index = 0; index < letters.size(); ++index) {
        const uint32_t letter = (packed >> (10 - 5 * index) & 31) + 0x60;
        if (letter < 'a' || letter > 'z') return;
        letters[index] = static_cast<char>(letter);
    }
    if (letters != std::array{'u', 'n', 'd'}) track.language = letters;
}

Status ReadMediaChild(const Box& box, Track& track) {
    if (box.type == FourCc("mdhd")) {
        ReadLanguage(box.payload, track);
        return ReadTiming(box.payload, track.timing);
    }
    return box.type == FourCc("minf") ? ReadChildren(box.payload, track, ReadMediaInformationChild) : Status::Ok;
}

// ISO/IEC 14496-12, 8.6.6. A list that is damaged, or whose first segment is neither empty nor starts at a media
// time, is not followed.
std::optional<EditStart> ReadEditList(std::span<const uint8_t> editBox) {
    const auto list = BoxList(editBox).Find(FourCc("elst"));
    if (!list) return std::nullopt;
    FullBox bytes(*list);
    const uint32_t count = bytes.ReadBe32();
    EditStart start;
    for (uint32_t entry = 0; entry < count; ++entry) {
        const uint64_t duration = bytes.LongTimes() ? bytes.ReadBe64() : bytes.ReadBe32();
        const int64_t mediaTime =
            bytes.LongTimes() ? static_cast<int64_t>(bytes.ReadBe64()) : static_cast<int32_t>(bytes.ReadBe32());
        bytes.Skip(4);  // media_rate
        if (bytes.Overrun() || mediaTime < -1) return std::nullopt;
        if (mediaTime >= 0) {
            start.mediaTime = mediaTime;
            return start;
        }
        if (duration > UINT64_MAX - start.delay) return std::nullopt;
        start.delay += duration;
    }
    return start;
}

Status ReadTrackChild(const Box& box, Track& track) {
    if (box.type == FourCc("edts")) track.edits = ReadEditList(box.payload);
    if (box.type == FourCc("tkhd")) {
        FullBox bytes(box.payload);
        SkipCreationAndModificationTimes(bytes);
        track.id = bytes.ReadBe32();
        if (const Status status = Outcome(bytes); Failed(status)) return status;
        track.enabled = (bytes.flags & kTrackEnabled) != 0;
        ReadDisplayMatrix(bytes, track);
        return Status::Ok;
    }
    if (box.type == FourCc("tref")) {
        const auto dependency = BoxList(box.payload).Find(FourCc("dpnd"));
        if (dependency) track.dependencyTrackId = ByteReader(*dependency).ReadBe32();
    }
    return box.type == FourCc("mdia") ? ReadChildren(box.payload, track, ReadMediaChild) : Status::Ok;
}

Status ReadMovieExtendsChild(const Box& box, Movie& movie) {
    if (box.type != FourCc("trex")) return Status::Ok;
    if (movie.trackExtends.size() == kMaxTracks) return Status::InvalidStream;
    FullBox bytes(box.payload);
    SampleDefaults& defaults = movie.trackExtends.emplace_back();
    defaults.trackId = bytes.ReadBe32();
    bytes.Skip(4);  // default_sample_description_index
    defaults.duration = bytes.ReadBe32();
    defaults.size = bytes.ReadBe32();
    defaults.flags = bytes.ReadBe32();
    return Outcome(bytes);
}

// The clock of sound counts its samples, as QuickTime and ffmpeg write it: where the media header's time scale or the
// sample entry's rate is 0, the other gives it, as ffmpeg reads such a track (a time scale below 1 kHz is no rate).
void FillSoundClock(Track& track) {
    constexpr uint32_t kLowestRate = 1000;
    if (!track.hasSoundHeader) return;
    SampleEntry& entry = track.sampleEntry;
    if (track.timing.timescale == 0) track.timing.timescale = entry.sampleRate;
    if (entry.sampleRate == 0 && track.timing.timescale >= kLowestRate && track.timing.timescale <= UINT16_MAX) {
        entry.sampleRate = static_cast<uint16_t>(track.timing.timescale);
    }
}

Status ReadMovieChild(const Box& box, Movie& movie) {
    switch (box.type) {
        case FourCc("mvhd"): return ReadTiming(box.payload, movie.timing);
        case FourCc("mvex"): return ReadChildren(box.payload, movie, ReadMovieExtendsChild);
        case FourCc("trak"):
            if (movie.tracks.size() == kMaxTracks) return Status::Failed;
            if (const Status status = ReadChildren(box.payload, movie.tracks.emplace_back(), ReadTrackChild);
                Failed(status)) {
                return status;
            }
            FillSoundClock(movie.tracks.back());
            return Status::Ok;
        default: return Status::Ok;
    }
}

}  // namespace

Status ParseFileStructure(DataReader& reader, std::vector<uint8_t>& movieBox) {
    bool movieSeen = false;
    bool mediaDataSeen = false;
    for (BoxHeader box; !movieSeen || !mediaDataSeen;) {
        const Status status = ReadBoxHeader(reader, box.End(), box);
        if (Failed(status)) return status == Status::EndOfStream ? Status::Failed : status;

        if (box.type == FourCc("mdat")) {
            if (box.cutShort) return movieSeen ? Status::Warning : Status::InvalidStream;
            mediaDataSeen = true;
        } else if (box.type == FourCc("moov")) {
            if (box.cutShort || box.runsToEnd) {
                // Its boxes give way to the media data, or the end of the file, that follow it.
                const auto end = EndOfChildren(reader, box.payloadStart, kMovieBoxes);
                if (!end) return Status::InvalidStream;
                box.payloadSize = *end - box.payloadStart;
                box.cutShort = false;
            }
            const Status loaded = LoadBytes(reader, box.payloadStart, box.payloadSize, movieBox);
            if (Failed(loaded)) return loaded;
            movieSeen = true;
        } else if (std::ranges::count(kSkippedBoxes, box.type) == 0) {
            return movieSeen ? Status::Ok : Status::InvalidStream;
        } else if (box.cutShort) {
            return Status::InvalidStream;
        }
    }
    return Status::Ok;
}

Status ReadMovie(std::span<const uint8_t> movieBox, Movie& movie) {
    return ReadChildren(movieBox, movie, ReadMovieChild);
}

}  // namespace qre::mp4
