#include "core/containers/mp4/movie.h"

#include <algorithm>
#include <array>

namespace qre::mp4 {
namespace {

constexpr size_t kMaxTracks = 1024;

// ISO/IEC 14496-12, 8.2.1, and 14496-14: what a movie box holds.
constexpr std::array kMovieBoxes = {FourCc("mvhd"), FourCc("trak"), FourCc("mvex"), FourCc("udta"), FourCc("meta"),
                                    FourCc("iods"), FourCc("pssh"), FourCc("free"), FourCc("skip")};

// Whether `box` ends before what was read of it, which `damage` then describes: its fields stay as they are, unread,
// and the boxes around it are read.
bool CutShort(const ByteReader& bytes, const Box& box, BoxDamage& damage, const char* field) {
    if (!bytes.Overrun()) return false;
    damage.Describe(box.header,
                    "is cut short: its " + std::to_string(box.payload.size()) + " bytes end before its " + field);
    return true;
}

// The boxes that hold only boxes, of those that the movie is read from.
constexpr std::array kContainerBoxes = {FourCc("moov"), FourCc("trak"), FourCc("edts"), FourCc("mdia"),
                                        FourCc("minf"), FourCc("dinf"), FourCc("stbl"), FourCc("mvex")};

// Hands each child of a container to `readChild`, until that fails.
template <class Record>
Status ReadChildren(std::span<const uint8_t> payload, Record& record, BoxDamage& damage,
                    Status (*readChild)(const Box&, Record&, BoxDamage&)) {
    return VisitChildren(
        payload, kContainerBoxes, [&](const Box& child) { return readChild(child, record, damage); }, &damage,
        Overreach::Clamp);
}

constexpr uint32_t kTrackEnabled = 1;  // ISO/IEC 14496-12, 8.3.2.3.

void SkipCreationAndModificationTimes(FullBox& bytes) {
    bytes.Skip(bytes.LongTimes() ? 16 : 8);
}

// ISO/IEC 14496-12, 8.3.2: the matrix behind the track_ID, and the size at which the track is presented, in 16.16
// fixed point. A header cut short before the matrix leaves the picture unturned, and one cut short before the size
// leaves it unsaid, as does a size of 32768 or more: read as signed, as other readers read it, it is negative.
void ReadDisplayMatrixAndSize(FullBox& bytes, Track& track) {
    bytes.Skip(4 + (bytes.LongTimes() ? 8 : 4) + 8 + 8);  // reserved, duration, reserved, layer to volume
    const uint32_t a = bytes.ReadBe32();
    const uint32_t b = bytes.ReadBe32();
    bytes.Skip(4);  // u
    const uint32_t c = bytes.ReadBe32();
    const uint32_t d = bytes.ReadBe32();
    if (bytes.Overrun()) return;
    track.displayMatrix = {static_cast<int32_t>(a), static_cast<int32_t>(b), static_cast<int32_t>(c),
                           static_cast<int32_t>(d)};
    bytes.Skip(4 * 4);  // v, x, y, w
    const uint32_t width = bytes.ReadBe32();
    const uint32_t height = bytes.ReadBe32();
    constexpr uint32_t kLargestSize = 0x7FFFFFFF;
    if (bytes.Overrun() || width > kLargestSize || height > kLargestSize) return;
    track.displayWidth = width >> 16;
    track.displayHeight = height >> 16;
}

// "mvhd" and "mdhd" open alike.
Status ReadTiming(const Box& box, Timing& timing, BoxDamage& damage) {
    FullBox bytes(box.payload);
    SkipCreationAndModificationTimes(bytes);
    timing.timescale = bytes.ReadBe32();
    timing.duration = bytes.LongTimes() ? bytes.ReadBe64() : bytes.ReadBe32();
    static_cast<void>(CutShort(bytes, box, damage, "timescale and duration"));
    return Status::Ok;
}

// The entries of a table: those of the `count` that the box gives that begin inside it, the last read whole from the
// bytes after the box where its end cuts through it, as ffmpeg reads it (the box's size is the likelier to be wrong).
// Entries beyond are damage, which `damage` describes, and are not read (ffmpeg reads what follows the box as them).
std::span<const uint8_t> TableEntries(const Box& box, ByteReader& bytes, uint32_t& count, size_t entrySize,
                                      const char* field, BoxDamage& damage) {
    const std::span<const uint8_t> rest = bytes.RemainingBytes();
    const uint64_t whole = rest.size() / entrySize;
    uint64_t held = std::min<uint64_t>(count, whole);
    const uint8_t* end = damage.bytes.empty() ? rest.data() + rest.size() : damage.bytes.data() + damage.bytes.size();
    const bool cutThrough = rest.size() % entrySize != 0;
    if (held < count && cutThrough && static_cast<uint64_t>(end - rest.data()) >= (whole + 1) * entrySize) ++held;
    if (held < count) {
        damage.Describe(box.header, "gives " + std::string(field) + " " + std::to_string(count) + ", where its " +
                                        std::to_string(box.payload.size()) + " bytes hold " + std::to_string(held));
    } else if (held > whole) {
        damage.Describe(box.header, "ends inside entry " + std::to_string(held) + " of its " + field + " " +
                                        std::to_string(count) + ", which is read whole from the bytes after it");
    }
    count = static_cast<uint32_t>(held);
    return {rest.data(), static_cast<size_t>(held * entrySize)};
}

Status ReadTable(const Box& box, size_t columns, Table& table, BoxDamage& damage) {
    FullBox bytes(box.payload);
    uint32_t rows = bytes.ReadBe32();
    if (CutShort(bytes, box, damage, "entry_count")) return Status::Ok;
    table = Table(TableEntries(box, bytes, rows, columns * 4, "entry_count", damage), columns);
    return Status::Ok;
}

Status ReadSampleSizes(const Box& box, SampleTables& tables, BoxDamage& damage) {
    FullBox bytes(box.payload);
    tables.constantSampleSize = bytes.ReadBe32();
    tables.sampleCount = bytes.ReadBe32();
    if (CutShort(bytes, box, damage, "sample_count")) {
        tables.constantSampleSize = 0;
        tables.sampleCount = 0;
        return Status::Ok;
    }
    if (tables.constantSampleSize != 0) return Status::Ok;
    tables.sampleSizes = Table(TableEntries(box, bytes, tables.sampleCount, 4, "sample_count", damage), 1);
    return Status::Ok;
}

Status ReadSampleDescription(const Box& box, SampleEntry& entry, BoxDamage& damage) {
    FullBox bytes(box.payload);
    const uint32_t count = bytes.ReadBe32();
    if (CutShort(bytes, box, damage, "entry_count") || count == 0) return Status::Ok;
    // An entry that claims more than the box holds ends with it, as ffmpeg reads it.
    BoxList entries(bytes.RemainingBytes(), Overreach::Clamp);
    const auto first = entries.Next();
    entries.DescribeDamage(damage);
    if (!first) {
        damage.Describe(box.header, "gives entry_count " + std::to_string(count) + ", but holds no sample entry");
        return Status::Ok;
    }
    damage.open.push_back(first->type);
    const Status status = ReadSampleEntry(*first, entry, damage);
    damage.open.pop_back();
    return status;
}

Status ReadSampleTableChild(const Box& box, Track& track, BoxDamage& damage) {
    SampleTables& tables = track.tables;
    switch (box.type) {
        case FourCc("stsd"): return ReadSampleDescription(box, track.sampleEntry, damage);
        case FourCc("stts"): return ReadTable(box, 2, tables.timeToSample, damage);
        case FourCc("ctts"): return ReadTable(box, 2, tables.compositionOffsets, damage);
        case FourCc("stss"): return ReadTable(box, 1, tables.syncSamples.emplace(), damage);
        case FourCc("stsc"): return ReadTable(box, 3, tables.sampleToChunk, damage);
        case FourCc("stco"): return ReadTable(box, 1, tables.chunkOffsets, damage);
        case FourCc("co64"): return ReadTable(box, 2, tables.largeChunkOffsets, damage);
        case FourCc("stsz"): return ReadSampleSizes(box, tables, damage);
        default: return Status::Ok;
    }
}

Status ReadMediaInformationChild(const Box& box, Track& track, BoxDamage& damage) {
    if (box.type == FourCc("smhd")) track.hasSoundHeader = true;
    if (box.type == FourCc("vmhd")) track.hasVideoHeader = true;
    return box.type == FourCc("stbl") ? ReadChildren(box.payload, track, damage, ReadSampleTableChild) : Status::Ok;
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

Status ReadMediaChild(const Box& box, Track& track, BoxDamage& damage) {
    if (box.type == FourCc("mdhd")) {
        ReadLanguage(box.payload, track);
        return ReadTiming(box, track.timing, damage);
    }
    return box.type == FourCc("minf") ? ReadChildren(box.payload, track, damage, ReadMediaInformationChild)
                                      : Status::Ok;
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
            if (entry + 1 == count) start.onlySegmentDuration = duration;
            return start;
        }
        if (duration > UINT64_MAX - start.delay) return std::nullopt;
        start.delay += duration;
    }
    return start;
}

Status ReadTrackChild(const Box& box, Track& track, BoxDamage& damage) {
    if (box.type == FourCc("edts")) track.edits = ReadEditList(box.payload);
    if (box.type == FourCc("tkhd")) {
        FullBox bytes(box.payload);
        SkipCreationAndModificationTimes(bytes);
        track.id = bytes.ReadBe32();
        if (CutShort(bytes, box, damage, "track_ID")) return Status::Ok;
        track.enabled = (bytes.flags & kTrackEnabled) != 0;
        ReadDisplayMatrixAndSize(bytes, track);
        return Status::Ok;
    }
    if (box.type == FourCc("tref")) {
        const auto dependency = BoxList(box.payload).Find(FourCc("dpnd"));
        if (dependency) track.dependencyTrackId = ByteReader(*dependency).ReadBe32();
    }
    return box.type == FourCc("mdia") ? ReadChildren(box.payload, track, damage, ReadMediaChild) : Status::Ok;
}

Status ReadMovieExtendsChild(const Box& box, Movie& movie, BoxDamage& damage) {
    if (box.type != FourCc("trex")) return Status::Ok;
    if (movie.trackExtends.size() == kMaxTracks) {
        damage.Describe(box.header, "is beyond the " + std::to_string(kMaxTracks) + " that are read");
        return Status::InvalidStream;
    }
    FullBox bytes(box.payload);
    SampleDefaults& defaults = movie.trackExtends.emplace_back();
    defaults.trackId = bytes.ReadBe32();
    bytes.Skip(4);  // default_sample_description_index
    defaults.duration = bytes.ReadBe32();
    defaults.size = bytes.ReadBe32();
    defaults.flags = bytes.ReadBe32();
    // What a box cut short leaves unsaid is 0, as its flags are where fragments give their own.
    static_cast<void>(CutShort(bytes, box, damage, "default_sample_flags"));
    return Status::Ok;
}

// The clock of sound counts its samples, as QuickTime and ffmpeg write it: where the media header's time scale or the
// sample entry's rate is 0, the other gives it, as ffmpeg reads such a track (a time scale below 1 kHz is no rate).
void FillSoundClock(Track& track) {
    constexpr uint32_t kLowestRate = 1000;
    if (!track.hasSoundHeader) return;
    SampleEntry& entry = track.sampleEntry;
    if (track.timing.timescale == 0) track.timing.timescale = entry.sampleRate;
    if (entry.sampleRate == 0 && track.timing.timescale >= kLowestRate && track.timing.timescale <= UINT16_MAX) {
        entry.sampleRate = track.timing.timescale;
    }
}

Status ReadTrack(const Box& box, Movie& movie, BoxDamage& damage) {
    if (movie.tracks.size() == kMaxTracks) {
        damage.Describe(box.header, "is beyond the " + std::to_string(kMaxTracks) + " tracks that are read");
        return Status::Failed;
    }
    Track& track = movie.tracks.emplace_back();
    BoxDamage& own = track.damage;
    own.open = damage.open;
    own.bytes = damage.bytes;
    const Status status = ReadChildren(box.payload, track, own, ReadTrackChild);
    // The movie's damage is the first of any box, its tracks' among them.
    if (own.count > 0 && damage.count == 0) {
        damage.path = own.path;
        damage.header = own.header;
        damage.field = own.field;
    }
    damage.count += own.count;
    if (Failed(status)) return status;
    FillSoundClock(track);
    return Status::Ok;
}

Status ReadMovieChild(const Box& box, Movie& movie, BoxDamage& damage) {
    switch (box.type) {
        case FourCc("mvhd"): return ReadTiming(box, movie.timing, damage);
        case FourCc("mvex"): return ReadChildren(box.payload, movie, damage, ReadMovieExtendsChild);
        case FourCc("trak"): return ReadTrack(box, movie, damage);
        default: return Status::Ok;
    }
}

// Whether the file ends inside the boxes of `movie`, a movie box that it ends inside, as a file cut short does: they
// follow one another whole, each of a type that a movie box holds, up to the one that the file ends inside. Where they
// are not so, the movie box's own size is the likelier to be wrong. That one may claim more than the movie box has
// left, its own size damaged too: it ends with the file all the same, and the boxes in it that lie whole are read, as
// ffmpeg reads them.
bool EndsInsideMovieBoxes(DataReader& reader, const BoxHeader& movie) {
    for (uint64_t position = movie.payloadStart;;) {
        BoxHeader child;
        const Status status = ReadBoxHeader(reader, position, child);
        // The file ends inside a header.
        if (status == Status::EndOfStream) return true;
        if (Failed(status) || std::ranges::count(kMovieBoxes, child.type) == 0) return false;
        if (child.runsToEnd || movie.runsToEnd || child.cutShort) return true;
        position = child.End();
    }
}

}  // namespace

Status ParseFileStructure(DataReader& reader, std::vector<uint8_t>& movieBox, MovieBoxPlace* place) {
    bool movieSeen = false;
    bool mediaDataSeen = false;
    for (BoxHeader box; !movieSeen || !mediaDataSeen;) {
        const Status status = ReadBoxHeader(reader, box.End(), box);
        if (status == Status::EndOfStream && movieSeen) return Status::Ok;
        if (Failed(status)) return status == Status::EndOfStream ? Status::Failed : status;

        if (box.type == FourCc("mdat")) {
            if (box.cutShort) return movieSeen ? Status::Warning : Status::InvalidStream;
            mediaDataSeen = true;
        } else if (box.type == FourCc("moov")) {
            const bool claimsMore = box.cutShort;
            if (box.cutShort || box.runsToEnd) {
                // Its boxes give way to the media data, or the end of the file, that follow it. Where the file ends
                // inside one of them, as a download cut short does, they end with the file.
                const auto end = EndOfChildren(reader, box.payloadStart, kMovieBoxes);
                if (!end && !EndsInsideMovieBoxes(reader, box)) return Status::InvalidStream;
                box.payloadSize = end.value_or(reader.GetSize()) - box.payloadStart;
                box.cutShort = false;
            }
            const Status loaded = LoadBytes(reader, box.payloadStart, box.payloadSize, movieBox);
            if (Failed(loaded)) return loaded;
            if (place) {
                place->boxStart = box.start;
                place->start = box.payloadStart;
                place->claimedSize = box.runsToEnd ? 0 : box.payloadStart - box.start + box.claimedPayloadSize;
                place->cut = claimsMore && box.End() == reader.GetSize();
            }
            movieSeen = true;
        } else if (box.type == FourCc("moof") && movieSeen) {
            // The movie's fragments, and the media data among them, are read by a scan of their own.
            return Status::Ok;
        } else if (box.cutShort || box.runsToEnd) {
            // ISO/IEC 14496-12, 4.2: a box of any other type is passed over by its size, so one that the file ends
            // inside, or that runs to its end, is the last.
            return movieSeen ? Status::Ok : Status::InvalidStream;
        }
    }
    return Status::Ok;
}

std::vector<Box> CutBoxes(std::span<const uint8_t> movieBox) {
    std::vector<Box> cut;
    for (std::span<const uint8_t> payload = movieBox;;) {
        BoxList boxes(payload, Overreach::Clamp);
        std::optional<Box> last;
        while (const auto box = boxes.Next()) last = box;
        // The file ends between two boxes, or inside the header of the next.
        if (!last || !last->clamped) return cut;
        cut.push_back(*last);
        // ISO/IEC 14496-12, 8.5.2 and 8.11.1: a sample description's entries follow its count, a meta box's boxes its
        // version and flags.
        size_t skipped = 0;
        if (last->type == FourCc("stsd")) skipped = 8;
        if (last->type == FourCc("meta")) skipped = 4;
        const bool holdsBoxes =
            skipped != 0 || last->type == FourCc("udta") || std::ranges::count(kContainerBoxes, last->type) != 0;
        if (!holdsBoxes || last->payload.size() < skipped) return cut;
        payload = last->payload.subspan(skipped);
    }
}

Status ReadMovie(std::span<const uint8_t> movieBox, Movie& movie, BoxDamage* damage) {
    BoxDamage ignored;
    BoxDamage& described = damage ? *damage : ignored;
    described.bytes = movieBox;
    return ReadChildren(movieBox, movie, described, ReadMovieChild);
}

}  // namespace qre::mp4
