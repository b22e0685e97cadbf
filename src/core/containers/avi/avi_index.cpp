#include "core/containers/avi/avi_index.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <optional>
#include <string_view>

#include "bitstream/byte_reader.h"
#include "core/containers/avi/avi_chunk.h"

namespace qre::avi {
namespace {

constexpr size_t kChunkHeaderSize = 8;

constexpr size_t kLegacyEntrySize = 16;
constexpr uint32_t kLegacyKeyFrame = 0x10;
// How many audio chunks of "idx1" decide whether the rate is variable.
constexpr int kRateCheckChunks = 101;
// How many entries of "idx1" are looked for in the file to tell where their offsets count from.
constexpr int kBaseCheckEntries = 8;
// How many damaged entries, from the last one used, may name a chunk that the "movi" list shows in their place.
constexpr size_t kDamagedEntryLookAhead = 4;
// Where a header of the "movi" list is damaged, the next is looked for in blocks that grow from the first size to the
// last, so that damage that recurs every few bytes costs no more than a few times reading them.
constexpr size_t kFirstSearchBlock = 256;
constexpr size_t kLastSearchBlock = 1 << 16;

// bIndexType.
constexpr uint8_t kIndexOfIndexes = 0;
constexpr uint8_t kIndexOfChunks = 1;
constexpr uint8_t kIndexOfTimedChunks = 3;
constexpr uint32_t kOpenDmlDeltaFrame = 0x80000000;
constexpr int kMaxIndexDepth = 4;

using ChunkId = std::array<uint8_t, 4>;

// The stream that a chunk id names by its first two characters, the stream's number in decimal.
std::optional<size_t> StreamOf(const ChunkId& id, size_t streamCount) {
    if (std::isdigit(id[0]) == 0 || std::isdigit(id[1]) == 0) return std::nullopt;
    const size_t stream = (id[0] - '0') * 10 + (id[1] - '0');
    return stream < streamCount ? std::optional(stream) : std::nullopt;
}

bool IsAudioChunk(const ChunkId& id) {
    return id[2] == 'w' && id[3] == 'b';
}

// The pictures of one stream match whether compressed ("dc") or not ("db").
bool SameChunkId(const ChunkId& a, const ChunkId& b) {
    const auto picture = [](const ChunkId& id) { return id[2] == 'd' && (id[3] == 'c' || id[3] == 'b'); };
    return a == b || (a[0] == b[0] && a[1] == b[1] && picture(a) && picture(b));
}

// Four printable characters, as every chunk id is.
bool IsCode(const ChunkId& id) {
    return std::ranges::all_of(id, [](uint8_t character) { return character >= 0x20 && character <= 0x7E; });
}

// A stream's palette change ("pc"), which holds no picture of its own.
bool IsPaletteChange(const ChunkId& id) {
    return id[2] == 'p' && id[3] == 'c';
}

ChunkId IdAt(std::span<const uint8_t> header) {
    ChunkId id{};
    std::ranges::copy(header.first(4), id.begin());
    return id;
}

// How many of a stream's units a block of variable-rate audio lasts. By the convention of the writers, a block is one
// unit (dwScale is the block's samples, dwRate the sample rate). Of MPEG audio layer III, whose chunks each hold a
// frame of 1152 samples (576 at the rates of ISO/IEC 13818-3), a header that gives a unit of another length is wrong,
// and the chunks are timed by the samples that their frames hold, as a decoder meets them.
double UnitsOfABlock(const Stream& header) {
    constexpr uint16_t kMpegLayer3 = 0x0055;
    ByteReader waveFormat(header.format);
    const uint16_t formatTag = waveFormat.ReadLe16();
    waveFormat.Skip(2);
    const uint32_t sampleRate = waveFormat.ReadLe32();
    if (waveFormat.Overrun() || formatTag != kMpegLayer3 || sampleRate == 0 || header.Seconds(1) <= 0) return 1;
    const double frame = (sampleRate >= 32000 ? 1152.0 : 576.0) / sampleRate;
    const double units = frame / header.Seconds(1);
    // A header that rounds the frame's length keeps its own.
    return std::abs(units - 1) <= 0.001 ? 1 : units;
}

struct LegacyEntry {
    ChunkId id{};
    std::optional<size_t> stream;  // None when the id names no stream of the file.
    bool keyFrame = false;
    uint32_t offset = 0;
    uint32_t size = 0;
};

std::vector<LegacyEntry> ParseLegacyEntries(std::span<const uint8_t> chunk, size_t streamCount) {
    ByteReader bytes(chunk);
    std::vector<LegacyEntry> entries(chunk.size() / kLegacyEntrySize);
    for (LegacyEntry& entry : entries) {
        std::ranges::copy(bytes.ReadBytes(4), entry.id.begin());
        entry.stream = StreamOf(entry.id, streamCount);
        entry.keyFrame = (bytes.ReadLe32() & kLegacyKeyFrame) != 0;
        entry.offset = bytes.ReadLe32();
        entry.size = bytes.ReadLe32();
    }
    return entries;
}

// A chunk of a stream in the "movi" list, as the index gives it or, where that is damaged, the list itself.
struct MoviChunk {
    ChunkId id{};
    size_t stream = 0;
    IndexEntry entry;
    bool flagsKnown = true;  // Else a picture is a key frame when it is its stream's first.
};

// The header of an OpenDML index, and its entries.
struct OpenDmlIndex {
    uint8_t type = 0;
    ChunkId chunkId{};
    uint64_t baseOffset = 0;
    size_t entrySize = 0;
    std::span<const uint8_t> entries;

    size_t Count() const { return entries.size() / entrySize; }
    ByteReader Entry(size_t number) const { return ByteReader(entries.subspan(number * entrySize, entrySize)); }
    uint32_t SizeField(size_t number) const {
        ByteReader entry = Entry(number);
        entry.Skip(4);
        return entry.ReadLe32();
    }
};

std::optional<OpenDmlIndex> ParseOpenDmlIndex(std::span<const uint8_t> data) {
    ByteReader bytes(data);
    OpenDmlIndex index;
    size_t wordsPerEntry = bytes.ReadLe16();
    bytes.Skip(1);  // bIndexSubType
    index.type = bytes.Read8();
    const uint32_t entriesInUse = bytes.ReadLe32();
    std::ranges::copy(bytes.ReadBytes(4), index.chunkId.begin());

    size_t defaultWords = 0;
    if (index.type == kIndexOfIndexes) defaultWords = 4;
    if (index.type == kIndexOfChunks) defaultWords = 2;
    if (index.type == kIndexOfTimedChunks) defaultWords = 3;
    if (defaultWords != 0) {
        index.baseOffset = bytes.ReadLe64();
        bytes.Skip(4);
    }
    if (wordsPerEntry == 0) wordsPerEntry = defaultWords;
    if (wordsPerEntry == 0) return std::nullopt;
    index.entrySize = 4 * wordsPerEntry;
    index.entries =
        bytes.ReadBytes(std::min<size_t>(entriesInUse, bytes.BytesLeft() / index.entrySize) * index.entrySize);
    return index;
}

// Gives each chunk that the list holds in place of damaged entries the flags of the entry that stood for it, among
// the next few from the last one used; `keyFrameOf(number, chunk)` answers for damaged entry `number`, if it stood for
// `chunk`. A chunk that none stood for has no flags known.
template <class KeyFrameOf>
void TakeFlags(std::span<MoviChunk> found, size_t damagedCount, KeyFrameOf keyFrameOf) {
    size_t next = 0;
    for (MoviChunk& chunk : found) {
        chunk.flagsKnown = false;
        for (size_t number = next; number < std::min(damagedCount, next + kDamagedEntryLookAhead); ++number) {
            const std::optional<bool> keyFrame = keyFrameOf(number, chunk);
            if (!keyFrame) continue;
            chunk.entry.keyFrame = *keyFrame;
            chunk.flagsKnown = true;
            next = number + 1;
            break;
        }
    }
}

class Indexer {
public:
    Indexer(DataReader& reader, const Headers& headers, std::vector<StreamIndex>& indexes)
        : reader_(reader),
          streams_(headers.streams),
          indexes_(indexes),
          units_(streams_.size()),
          leadingUnits_(streams_.size()),
          indexBudget_(reader.GetSize()) {}

    Status ReadLegacyIndexes();
    Status ReadOpenDmlIndex(size_t stream, std::span<const uint8_t> data, int depth);
    Status ReadMoviLists();

private:
    void AddLegacyIndex(std::span<const uint8_t> chunk, const AVIChunk& movi);
    void AddChunks(std::span<const MoviChunk> chunks);
    void WalkList(uint64_t begin, uint64_t end, std::vector<MoviChunk>& found);
    std::optional<uint64_t> NextHeader(uint64_t from, uint64_t end);
    uint64_t CutChunkSize(size_t stream, uint64_t left) const;
    bool IsHeader(std::span<const uint8_t> header, uint64_t at, uint64_t end) const;
    uint64_t OffsetBase(std::span<const LegacyEntry> entries, uint64_t moviPosition);
    std::vector<MoviChunk> ResolveLegacyEntries(std::span<const LegacyEntry> entries, uint64_t base,
                                                const AVIChunk& movi);
    void FillGap(uint64_t begin, uint64_t end, bool exact, uint64_t base, std::span<const LegacyEntry> damaged,
                 std::vector<MoviChunk>& chunks);
    void TakeAsTheyAre(uint64_t base, std::span<const LegacyEntry> damaged, std::vector<MoviChunk>& chunks);
    bool ScanList(uint64_t begin, uint64_t end, bool exact, std::vector<MoviChunk>& found);
    std::optional<uint32_t> ChunkSizeAt(uint64_t position, const ChunkId& id);
    std::optional<IndexEntry> LocateChunk(uint64_t base, const LegacyEntry& entry);
    Status ReadIndexOfIndexes(size_t stream, const OpenDmlIndex& index, int depth);
    void AddIndexOfChunks(size_t stream, const OpenDmlIndex& index);
    std::vector<MoviChunk> ResolveOpenDmlEntries(size_t stream, const OpenDmlIndex& index);
    void AddChunk(size_t stream, IndexEntry entry, bool audio);

    DataReader& reader_;
    const std::vector<Stream>& streams_;
    std::vector<StreamIndex>& indexes_;
    std::vector<double> units_;         // By stream: the length of its chunks so far.
    std::vector<double> leadingUnits_;  // By stream: the length of the empty chunks before its first picture.
    // Whether audio chunks hold whole units, as a chunk shorter than a block gives away. Decided once for the file.
    std::optional<bool> variableRateAudio_;
    uint64_t indexBudget_;  // Bytes. Indexes that add up to more than the file must overlap or form a cycle.
};

void Indexer::AddChunk(size_t stream, IndexEntry entry, bool audio) {
    const Stream& header = streams_[stream];
    entry.presentationTime = header.Seconds(header.start + units_[stream]);

    const uint64_t blockAlign = audio ? header.BlockAlign() : 0;
    if (blockAlign == 0) {
        units_[stream] += 1;
    } else if (variableRateAudio_.value_or(false)) {
        const uint64_t blocks = (entry.size + blockAlign - 1) / blockAlign;
        units_[stream] += static_cast<double>(blocks) * UnitsOfABlock(header);
    } else {
        units_[stream] += entry.size / static_cast<double>(blockAlign);
    }
    StreamIndex& target = indexes_[stream];
    // Empty chunks before a stream's first data show nothing: like dwStart, they delay the stream and are no part of
    // its length (ffmpeg times the first picture after them, and counts only the pictures).
    if (entry.size == 0 && target.bytes == 0) leadingUnits_[stream] = units_[stream];
    target.index.Add(entry);
    target.duration = header.Seconds(units_[stream] - leadingUnits_[stream]);
    target.largestChunk = std::max(target.largestChunk, entry.size);
    target.bytes += entry.size;
}

void Indexer::AddLegacyIndex(std::span<const uint8_t> chunk, const AVIChunk& movi) {
    const std::vector<LegacyEntry> entries = ParseLegacyEntries(chunk, streams_.size());
    AddChunks(ResolveLegacyEntries(entries, OffsetBase(entries, movi.DataPosition() - 4), movi));
}

void Indexer::AddChunks(std::span<const MoviChunk> chunks) {
    if (!variableRateAudio_) {
        variableRateAudio_ = false;
        int checked = 0;
        for (const MoviChunk& audio : chunks) {
            if (checked == kRateCheckChunks) break;
            if (!IsAudioChunk(audio.id)) continue;
            if (audio.entry.size < streams_[audio.stream].BlockAlign()) variableRateAudio_ = true;
            ++checked;
        }
    }
    for (const MoviChunk& found : chunks) {
        IndexEntry entry = found.entry;
        const bool audio = IsAudioChunk(found.id);
        if (!found.flagsKnown) entry.keyFrame = audio || indexes_[found.stream].index.GetTotalEntries() == 0;
        AddChunk(found.stream, entry, audio);
    }
}

// Offsets count from the "movi" type or from the start of the file. The first entry whose chunk is found at one of
// the two tells which; failing that, the first one's offset against the list's position.
uint64_t Indexer::OffsetBase(std::span<const LegacyEntry> entries, uint64_t moviPosition) {
    const auto named = std::ranges::find_if(entries, [](const LegacyEntry& entry) { return entry.stream.has_value(); });
    uint64_t base = named != entries.end() && named->offset > moviPosition ? 0 : moviPosition;
    int checked = 0;
    for (auto entry = named; entry != entries.end() && checked < kBaseCheckEntries; ++entry) {
        if (!entry->stream) continue;
        ++checked;
        const bool fromList = ChunkSizeAt(moviPosition + entry->offset, entry->id).has_value();
        if (fromList || ChunkSizeAt(entry->offset, entry->id)) return fromList ? moviPosition : 0;
    }
    return base;
}

// The chunks of the streams in the order of the index. An entry is trusted where the chunk that it points at has its
// id and size; between two such entries, the others are replaced by the chunks of the streams that the "movi" list
// holds there, if the trusted entries follow the order of the file (else the list between them may hold chunks that
// other entries name). Those that name no chunk of a stream, such as those of "rec " lists, find none there.
std::vector<MoviChunk> Indexer::ResolveLegacyEntries(std::span<const LegacyEntry> entries, uint64_t base,
                                                     const AVIChunk& movi) {
    std::vector<bool> trusted(entries.size());
    bool inFileOrder = true;
    uint64_t last = 0;
    for (size_t number = 0; number < entries.size(); ++number) {
        const LegacyEntry& entry = entries[number];
        trusted[number] = entry.stream && ChunkSizeAt(base + entry.offset, entry.id) == entry.size;
        if (!trusted[number]) continue;
        inFileOrder = inFileOrder && base + entry.offset >= last;
        last = base + entry.offset;
    }

    std::vector<MoviChunk> chunks;
    chunks.reserve(entries.size());
    std::vector<LegacyEntry> damaged;
    uint64_t gapBegin = movi.DataPosition();
    const auto fill = [&](uint64_t end, bool exact) {
        if (!damaged.empty() && inFileOrder) FillGap(gapBegin, end, exact, base, damaged, chunks);
        if (!damaged.empty() && !inFileOrder) TakeAsTheyAre(base, damaged, chunks);
        damaged.clear();
    };
    for (size_t number = 0; number < entries.size(); ++number) {
        const LegacyEntry& entry = entries[number];
        const uint64_t header = base + entry.offset;
        if (!trusted[number]) {
            damaged.push_back(entry);
            continue;
        }
        fill(header, true);
        chunks.push_back({entry.id,
                          *entry.stream,
                          {.position = header + kChunkHeaderSize, .size = entry.size, .keyFrame = entry.keyFrame}});
        gapBegin = header + kChunkHeaderSize + entry.size + entry.size % 2;
    }
    fill(movi.EndPosition(), false);
    return chunks;
}

// The chunks that the list holds from `begin` to `end`, where the entries `damaged` should have given them. A chunk
// keeps the flags of the damaged entry that points at it or has its id and size. Where the list is damaged too, the
// entries are taken as they are.
void Indexer::FillGap(uint64_t begin, uint64_t end, bool exact, uint64_t base, std::span<const LegacyEntry> damaged,
                      std::vector<MoviChunk>& chunks) {
    std::vector<MoviChunk> found;
    if (!ScanList(begin, end, exact, found)) return TakeAsTheyAre(base, damaged, chunks);
    TakeFlags(found, damaged.size(), [&](size_t number, const MoviChunk& chunk) -> std::optional<bool> {
        const LegacyEntry& entry = damaged[number];
        const bool atChunk = base + entry.offset + kChunkHeaderSize == chunk.entry.position;
        if (!atChunk && !(SameChunkId(entry.id, chunk.id) && entry.size == chunk.entry.size)) return std::nullopt;
        return entry.keyFrame;
    });
    chunks.insert(chunks.end(), found.begin(), found.end());
}

// Damaged entries where the list cannot stand in for them.
void Indexer::TakeAsTheyAre(uint64_t base, std::span<const LegacyEntry> damaged, std::vector<MoviChunk>& chunks) {
    for (const LegacyEntry& entry : damaged) {
        if (!entry.stream) continue;
        if (const auto sample = LocateChunk(base, entry)) chunks.push_back({entry.id, *entry.stream, *sample});
    }
}

// The chunks of the streams from `begin` to `end` of the "movi" list, read by their headers, stepping into the "rec "
// lists. False where a header is damaged: its id is no code, its chunk reaches past `end`, or, when `exact`, the last
// does not end there.
bool Indexer::ScanList(uint64_t begin, uint64_t end, bool exact, std::vector<MoviChunk>& found) {
    constexpr size_t kListHeaderSize = kChunkHeaderSize + 4;
    end = std::min(end, reader_.GetSize());
    uint64_t at = begin;
    if (begin > end) return false;
    while (end - at >= kChunkHeaderSize) {
        std::array<uint8_t, kChunkHeaderSize> header{};
        if (Failed(ReadDataAt(reader_, at, header))) return false;
        ChunkId id{};
        std::ranges::copy(std::span(header).first(4), id.begin());
        const uint32_t size = LoadLittleEndian<uint32_t>(&header[4]);
        if (!IsCode(id)) return false;
        if (LoadBigEndian<uint32_t>(header.data()) == FourCc("LIST")) {
            if (size < 4 || end - at < kListHeaderSize) return false;
            at += kListHeaderSize;
            continue;
        }
        const uint64_t data = at + kChunkHeaderSize;
        if (size > end - data) return false;
        if (const auto stream = StreamOf(id, streams_.size())) {
            found.push_back({id, *stream, {.position = data, .size = size}});
        }
        at = std::min<uint64_t>(data + size + size % 2, end);
    }
    return !exact || at == end;
}

// The size in the header of the chunk at `position`, if it has the id `id` and lies within the file.
std::optional<uint32_t> Indexer::ChunkSizeAt(uint64_t position, const ChunkId& id) {
    std::array<uint8_t, kChunkHeaderSize> header{};
    const uint64_t fileSize = reader_.GetSize();
    if (position > fileSize || kChunkHeaderSize > fileSize - position) return std::nullopt;
    if (Failed(ReadDataAt(reader_, position, header))) return std::nullopt;
    ChunkId found{};
    std::ranges::copy(std::span(header).first(4), found.begin());
    if (!SameChunkId(id, found)) return std::nullopt;
    const uint32_t size = LoadLittleEndian<uint32_t>(&header[4]);
    if (size > fileSize - position - kChunkHeaderSize) return std::nullopt;
    return size;
}

// An entry whose chunk would reach past the end of the file is damaged: where the chunk that it names begins at its
// offset, its own header gives the size; else it is left out.
std::optional<IndexEntry> Indexer::LocateChunk(uint64_t base, const LegacyEntry& entry) {
    const uint64_t position = base + entry.offset + kChunkHeaderSize;
    IndexEntry sample = {.position = position, .size = entry.size, .keyFrame = entry.keyFrame};
    const uint64_t fileSize = reader_.GetSize();
    if (fileSize == 0 || (position <= fileSize && entry.size <= fileSize - position)) return sample;
    const auto size = ChunkSizeAt(position - kChunkHeaderSize, entry.id);
    if (!size) return std::nullopt;
    sample.size = *size;
    return sample;
}

// The "movi" list of a RIFF form. Where a size before it is damaged (of the header list, of padding, or its own), the
// chunks' sizes lead past it, and it is found by its header's bytes, as ffmpeg finds it.
Status FindMovi(AVIChunk& form, AVIChunk& movi) {
    const Status status = form.FindList(FourCc("LIST"), FourCc("movi"), movi);
    return status == Status::SyncNotFound ? form.SearchList(FourCc("LIST"), FourCc("movi"), movi) : status;
}

Status Indexer::ReadLegacyIndexes() {
    AVIChunk file(reader_);
    AVIChunk form = file;
    AVIChunk movi = file;
    std::vector<uint8_t> chunk;
    for (bool first = true;; first = false) {
        Status status = file.FindList(FourCc("RIFF"), first ? FourCc("AVI ") : FourCc("AVIX"), form);
        if (!Failed(status)) status = FindMovi(form, movi);
        if (!Failed(status)) status = form.ReadChunk(FourCc("idx1"), chunk);
        // A file without "idx1", as a recording that stopped before writing it, or one that the end of the file cuts
        // short, as a download that stopped, has its chunks in the lists still.
        if (first && (status == Status::SyncNotFound || status == Status::NotEnoughData)) return ReadMoviLists();
        if (Failed(status)) return status == Status::SyncNotFound && !first ? Status::Ok : status;
        AddLegacyIndex(chunk, movi);
        const auto empty = [](const StreamIndex& stream) { return stream.index.GetTotalEntries() == 0; };
        if (first && std::ranges::all_of(indexes_, empty)) return ReadMoviLists();
    }
}

// ffmpeg reads a file without an index in the same way: each chunk that names a stream, in the order of the file.
Status Indexer::ReadMoviLists() {
    AVIChunk file(reader_);
    AVIChunk form = file;
    AVIChunk movi = file;
    std::vector<MoviChunk> chunks;
    for (bool first = true;; first = false) {
        Status status = file.FindList(FourCc("RIFF"), first ? FourCc("AVI ") : FourCc("AVIX"), form);
        if (!Failed(status)) status = FindMovi(form, movi);
        if (Failed(status) && !first) break;
        if (Failed(status)) return status;
        WalkList(movi.DataPosition(), movi.EndPosition(), chunks);
    }
    // An "idx1" that gave no chunk may have decided the rate of the sound on none.
    variableRateAudio_.reset();
    for (StreamIndex& stream : indexes_) stream.keyFramesUnknown = true;
    for (MoviChunk& chunk : chunks) chunk.flagsKnown = false;
    AddChunks(chunks);
    return Status::Ok;
}

// The chunks of the streams from `begin` to `end`, read by their headers, stepping into the "rec " lists. Where a
// header is damaged, or its chunk reaches past `end`, the walk goes on at the next header that can be told: a chunk
// of a stream, a list, padding or an index. A chunk that reaches past the end of the file with no header after it is
// one that the end cuts short, as a download that stopped leaves it: what is left of it is kept, as ffmpeg keeps it
// (of PCM, the whole blocks), for that may be all that a stream has.
void Indexer::WalkList(uint64_t begin, uint64_t end, std::vector<MoviChunk>& found) {
    constexpr size_t kListHeaderSize = kChunkHeaderSize + 4;
    const uint64_t fileSize = reader_.GetSize();
    end = std::min(end, fileSize);
    for (uint64_t at = begin; at < end && end - at >= kChunkHeaderSize;) {
        std::array<uint8_t, kChunkHeaderSize> header{};
        if (Failed(ReadDataAt(reader_, at, header))) return;
        const ChunkId id = IdAt(header);
        uint64_t size = LoadLittleEndian<uint32_t>(&header[4]);
        const uint64_t data = at + kChunkHeaderSize;
        if (LoadBigEndian<uint32_t>(header.data()) == FourCc("LIST") && size >= 4 && end - at >= kListHeaderSize) {
            at += kListHeaderSize;
            continue;
        }
        const auto stream = StreamOf(id, streams_.size());
        const bool whole = IsCode(id) && size <= end - data;
        if (!whole) {
            if (const auto next = NextHeader(at + 1, end)) {
                at = *next;
                continue;
            }
            if (!IsCode(id) || !stream || end != fileSize || size <= fileSize - data) return;
            size = CutChunkSize(*stream, fileSize - data);
        }
        if (stream && !IsPaletteChange(id) && (whole || size > 0)) {
            found.push_back({id, *stream, {.position = data, .size = static_cast<uint32_t>(size)}});
        }
        if (!whole) return;
        at = data + size + size % 2;
    }
}

// What can be read of a chunk of `stream` of which the file holds `left` bytes.
uint64_t Indexer::CutChunkSize(size_t stream, uint64_t left) const {
    const Stream& header = streams_[stream];
    if (!header.IsAudio() || header.format.size() < 2 || header.BlockAlign() == 0) return left;
    // WAVE_FORMAT_PCM, _IEEE_FLOAT, _ALAW, _MULAW and _EXTENSIBLE.
    constexpr uint16_t kPcmTags[] = {0x0001, 0x0003, 0x0006, 0x0007, 0xFFFE};
    const uint16_t tag = LoadLittleEndian<uint16_t>(header.format.data());
    if (std::ranges::find(kPcmTags, tag) == std::end(kPcmTags)) return left;
    return left - left % header.BlockAlign();
}

// Where the next header from `from` on would be, if any before `end`.
std::optional<uint64_t> Indexer::NextHeader(uint64_t from, uint64_t end) {
    std::vector<uint8_t> block;
    size_t blockSize = kFirstSearchBlock;
    for (uint64_t at = from; at < end && end - at >= kChunkHeaderSize;
         blockSize = std::min(2 * blockSize, kLastSearchBlock)) {
        const uint64_t length = std::min<uint64_t>(blockSize, end - at);
        if (Failed(LoadBytes(reader_, at, length, block))) return std::nullopt;
        for (size_t offset = 0; offset + kChunkHeaderSize <= block.size(); ++offset) {
            if (IsHeader(std::span(block).subspan(offset, kChunkHeaderSize), at + offset, end)) return at + offset;
        }
        at += block.size() - (kChunkHeaderSize - 1);  // A header across the blocks' border is seen in the next.
    }
    return std::nullopt;
}

// A header that a list of chunks can hold at `at`: a chunk of a stream, with the letters of its kind, of a list, of
// padding or an OpenDML index, whose data ends before `end`.
bool Indexer::IsHeader(std::span<const uint8_t> header, uint64_t at, uint64_t end) const {
    const ChunkId id = IdAt(header);
    const uint64_t size = LoadLittleEndian<uint32_t>(&header[4]);
    if (size > end - at - kChunkHeaderSize) return false;
    const auto is = [&](const char* code) { return std::ranges::equal(id, std::string_view(code, 4)); };
    if (is("LIST") || is("JUNK")) return true;
    if (id[0] == 'i' && id[1] == 'x' && std::isdigit(id[2]) != 0 && std::isdigit(id[3]) != 0) return true;
    const auto stream = StreamOf(id, streams_.size());
    if (!stream) return false;
    const Stream& kind = streams_[*stream];
    if (kind.IsAudio()) return IsAudioChunk(id);
    const bool picture = id[2] == 'd' && (id[3] == 'c' || id[3] == 'b');
    return picture || IsPaletteChange(id) || !kind.IsMedia();
}

void Indexer::AddIndexOfChunks(size_t stream, const OpenDmlIndex& index) {
    const Stream& header = streams_[stream];
    const std::vector<MoviChunk> chunks = ResolveOpenDmlEntries(stream, index);
    if (header.IsAudio() && !variableRateAudio_) {
        variableRateAudio_ =
            std::ranges::any_of(chunks, [&](const MoviChunk& chunk) { return chunk.entry.size < header.BlockAlign(); });
    }
    for (const MoviChunk& found : chunks) {
        IndexEntry entry = found.entry;
        if (!found.flagsKnown) entry.keyFrame = header.IsAudio() || indexes_[stream].index.GetTotalEntries() == 0;
        AddChunk(stream, entry, header.IsAudio());
    }
}

// As for "idx1": an entry is trusted where the chunk header before its data has the index's chunk id and the entry's
// size. Between two trusted entries that follow the order of the file, damaged ones are replaced by the stream's
// chunks that the list holds there; other damaged entries are taken as they are, but for those that reach past the
// end of the file.
std::vector<MoviChunk> Indexer::ResolveOpenDmlEntries(size_t stream, const OpenDmlIndex& index) {
    const uint64_t fileSize = reader_.GetSize();
    std::vector<MoviChunk> claimed(index.Count());
    std::vector<bool> trusted(claimed.size());
    bool inFileOrder = true;
    uint64_t last = 0;
    for (size_t number = 0; number < claimed.size(); ++number) {
        IndexEntry& sample = claimed[number].entry;
        claimed[number].id = index.chunkId;
        claimed[number].stream = stream;
        sample.position = index.baseOffset + index.Entry(number).ReadLe32();
        sample.size = index.SizeField(number) & ~kOpenDmlDeltaFrame;
        sample.keyFrame = (index.SizeField(number) & kOpenDmlDeltaFrame) == 0;
        trusted[number] = sample.position >= kChunkHeaderSize &&
                          ChunkSizeAt(sample.position - kChunkHeaderSize, index.chunkId) == sample.size;
        if (!trusted[number]) continue;
        inFileOrder = inFileOrder && sample.position >= last;
        last = sample.position;
    }

    std::vector<MoviChunk> chunks;
    std::optional<size_t> previous;  // The last trusted entry.
    size_t firstDamaged = 0;
    for (size_t number = 0; number <= claimed.size(); ++number) {
        if (number < claimed.size() && !trusted[number]) continue;
        const std::span<const MoviChunk> damaged = std::span(claimed).subspan(firstDamaged, number - firstDamaged);
        std::vector<MoviChunk> found;
        bool listed = false;
        if (!damaged.empty() && inFileOrder && previous && number < claimed.size()) {
            const IndexEntry& before = claimed[*previous].entry;
            const uint64_t end = claimed[number].entry.position - kChunkHeaderSize;
            listed = ScanList(before.position + before.size + before.size % 2, end, true, found);
            std::erase_if(found, [&](const MoviChunk& chunk) { return !SameChunkId(chunk.id, index.chunkId); });
        }
        if (listed) {
            TakeFlags(found, damaged.size(), [&](size_t entry, const MoviChunk& chunk) -> std::optional<bool> {
                // The flag shares its word with the size: where the size is damaged, so may the flag be.
                const IndexEntry& sample = damaged[entry].entry;
                return sample.size == chunk.entry.size ? std::optional(sample.keyFrame) : std::nullopt;
            });
            chunks.insert(chunks.end(), found.begin(), found.end());
        }
        for (const MoviChunk& entry : listed ? std::span<const MoviChunk>() : damaged) {
            const IndexEntry& sample = entry.entry;
            if (fileSize != 0 && (sample.position > fileSize || sample.size > fileSize - sample.position)) continue;
            chunks.push_back(entry);
        }
        if (number < claimed.size()) chunks.push_back(claimed[number]);
        previous = number;
        firstDamaged = number + 1;
    }
    return chunks;
}

Status Indexer::ReadIndexOfIndexes(size_t stream, const OpenDmlIndex& index, int depth) {
    if (depth == kMaxIndexDepth) return Status::InvalidStream;
    std::vector<uint8_t> chunk;
    for (size_t number = 0; number < index.Count(); ++number) {
        ByteReader entry = index.Entry(number);
        const uint64_t position = entry.ReadLe64();
        const uint32_t size = entry.ReadLe32();
        Status status = LoadBytes(reader_, position, size, chunk);
        if (status == Status::EndOfStream || size <= kChunkHeaderSize) continue;
        if (size > indexBudget_) return Status::InvalidStream;
        indexBudget_ -= size;
        if (!Failed(status)) status = ReadOpenDmlIndex(stream, std::span(chunk).subspan(kChunkHeaderSize), depth + 1);
        if (Failed(status)) return status;
    }
    return Status::Ok;
}

Status Indexer::ReadOpenDmlIndex(size_t stream, std::span<const uint8_t> data, int depth) {
    const auto index = ParseOpenDmlIndex(data);
    if (!index) return Status::Failed;
    if (index->type == kIndexOfIndexes) return ReadIndexOfIndexes(stream, *index, depth);
    AddIndexOfChunks(stream, *index);
    return Status::Ok;
}

}  // namespace

Status BuildIndexes(DataReader& reader, const Headers& headers, std::vector<StreamIndex>& indexes,
                    std::string& failure) {
    const std::vector<Stream>& streams = headers.streams;
    indexes.assign(streams.size(), {});
    Indexer indexer(reader, headers, indexes);
    const auto lacksOpenDml = [](const Stream& stream) { return stream.IsMedia() && stream.openDmlIndex.empty(); };
    if (std::ranges::any_of(streams, lacksOpenDml)) {
        const Status status = indexer.ReadLegacyIndexes();
        if (status == Status::SyncNotFound) failure = "The file has no list of chunks (\"movi\").";
        if (Failed(status) && failure.empty()) failure = "The file's index (\"idx1\") or its place is damaged.";
        return status;
    }

    for (size_t stream = 0; stream < streams.size(); ++stream) {
        if (!streams[stream].IsMedia()) continue;
        const Status status = indexer.ReadOpenDmlIndex(stream, streams[stream].openDmlIndex, 0);
        if (Failed(status)) {
            failure = "The OpenDML index (\"indx\") of stream " + std::to_string(stream) + " is damaged.";
            return status;
        }
    }
    // Indexes that all lie past the end of a file cut short give no chunk; its lists still hold some.
    const auto empty = [](const StreamIndex& stream) { return stream.index.GetTotalEntries() == 0; };
    if (!std::ranges::all_of(indexes, empty)) return Status::Ok;
    const Status status = indexer.ReadMoviLists();
    if (Failed(status)) failure = "The file has no list of chunks (\"movi\").";
    return status;
}

}  // namespace qre::avi
