#include "core/containers/avi/avi_index.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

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

// bIndexType.
constexpr uint8_t kIndexOfIndexes = 0;
constexpr uint8_t kIndexOfChunks = 1;
constexpr uint8_t kIndexOfTimedChunks = 3;
constexpr uint32_t kOpenDmlDeltaFrame = 0x80000000;
constexpr int kMaxIndexDepth = 4;

struct LegacyEntry {
    std::array<uint8_t, 4> id{};
    size_t stream = 0;
    bool audio = false;
    bool keyFrame = false;
    uint32_t offset = 0;
    uint32_t size = 0;
};

// Gives the entries of "idx1" that belong to a stream.
class LegacyEntries {
public:
    LegacyEntries(std::span<const uint8_t> chunk, size_t streamCount) : bytes_(chunk), streamCount_(streamCount) {}

    std::optional<LegacyEntry> Next() {
        while (bytes_.BytesLeft() >= kLegacyEntrySize) {
            const auto id = bytes_.ReadBytes(4);
            LegacyEntry entry;
            std::ranges::copy(id, entry.id.begin());
            entry.keyFrame = (bytes_.ReadLe32() & kLegacyKeyFrame) != 0;
            entry.offset = bytes_.ReadLe32();
            entry.size = bytes_.ReadLe32();
            if (std::isdigit(id[0]) == 0 || std::isdigit(id[1]) == 0) continue;
            entry.stream = (id[0] - '0') * 10 + (id[1] - '0');
            entry.audio = id[2] == 'w' && id[3] == 'b';
            if (entry.stream < streamCount_) return entry;
        }
        return std::nullopt;
    }

private:
    ByteReader bytes_;
    size_t streamCount_;
};

// The header of an OpenDML index, and its entries.
struct OpenDmlIndex {
    uint8_t type = 0;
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
    bytes.Skip(4);  // dwChunkId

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

class Indexer {
public:
    Indexer(DataReader& reader, const Headers& headers, std::vector<StreamIndex>& indexes)
        : reader_(reader),
          streams_(headers.streams),
          indexes_(indexes),
          units_(streams_.size()),
          indexBudget_(reader.GetSize()) {}

    Status ReadLegacyIndexes();
    Status ReadOpenDmlIndex(size_t stream, std::span<const uint8_t> data, int depth);

private:
    void AddLegacyIndex(std::span<const uint8_t> chunk, uint64_t moviPosition);
    std::optional<uint32_t> ChunkSizeAt(uint64_t position, const LegacyEntry& entry);
    std::optional<IndexEntry> LocateChunk(uint64_t base, const LegacyEntry& entry);
    Status ReadIndexOfIndexes(size_t stream, const OpenDmlIndex& index, int depth);
    void AddIndexOfChunks(size_t stream, const OpenDmlIndex& index);
    void AddChunk(size_t stream, IndexEntry entry, bool audio);

    DataReader& reader_;
    const std::vector<Stream>& streams_;
    std::vector<StreamIndex>& indexes_;
    std::vector<double> units_;  // By stream: the length of its chunks so far.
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
        units_[stream] += static_cast<double>(blocks);
    } else {
        units_[stream] += entry.size / static_cast<double>(blockAlign);
    }
    StreamIndex& target = indexes_[stream];
    target.index.Add(entry);
    target.duration = header.Seconds(units_[stream]);
    target.largestChunk = std::max(target.largestChunk, entry.size);
}

void Indexer::AddLegacyIndex(std::span<const uint8_t> chunk, uint64_t moviPosition) {
    const LegacyEntries all(chunk, streams_.size());
    if (!variableRateAudio_) {
        variableRateAudio_ = false;
        LegacyEntries entries = all;
        int checked = 0;
        for (auto entry = entries.Next(); entry && checked < kRateCheckChunks; entry = entries.Next()) {
            if (!entry->audio) continue;
            if (entry->size < streams_[entry->stream].BlockAlign()) variableRateAudio_ = true;
            ++checked;
        }
    }

    // Offsets count from the "movi" type or from the start of the file. The first entry whose chunk is found at one
    // of the two tells which; failing that, the first one's size against the list's position.
    const auto first = LegacyEntries(all).Next();
    uint64_t base = first && first->offset > moviPosition ? 0 : moviPosition;
    LegacyEntries candidates = all;
    for (int checked = 0; checked < kBaseCheckEntries; ++checked) {
        const auto entry = candidates.Next();
        if (!entry) break;
        const bool fromList = ChunkSizeAt(moviPosition + entry->offset, *entry).has_value();
        if (fromList || ChunkSizeAt(entry->offset, *entry)) {
            base = fromList ? moviPosition : 0;
            break;
        }
    }
    LegacyEntries entries = all;
    while (const auto entry = entries.Next()) {
        if (const auto sample = LocateChunk(base, *entry)) AddChunk(entry->stream, *sample, entry->audio);
    }
}

// The size in the header of the chunk at `position`, if it is the one that `entry` names and lies within the file.
std::optional<uint32_t> Indexer::ChunkSizeAt(uint64_t position, const LegacyEntry& entry) {
    std::array<uint8_t, kChunkHeaderSize> header{};
    const uint64_t fileSize = reader_.GetSize();
    if (position > fileSize || kChunkHeaderSize > fileSize - position) return std::nullopt;
    if (Failed(ReadDataAt(reader_, position, header))) return std::nullopt;
    if (!std::equal(entry.id.begin(), entry.id.end(), header.begin())) return std::nullopt;
    ByteReader bytes(std::span<const uint8_t>(header).subspan(4));
    const uint32_t size = bytes.ReadLe32();
    if (size > fileSize - position - kChunkHeaderSize) return std::nullopt;
    return size;
}

// An entry whose chunk would reach past the end of the file is damaged: where the chunk that it names begins at its
// offset, its own header gives the size, as when the "movi" list is read without the index; else it is left out.
std::optional<IndexEntry> Indexer::LocateChunk(uint64_t base, const LegacyEntry& entry) {
    const uint64_t position = base + entry.offset + kChunkHeaderSize;
    IndexEntry sample = {.position = position, .size = entry.size, .keyFrame = entry.keyFrame};
    const uint64_t fileSize = reader_.GetSize();
    if (fileSize == 0 || (position <= fileSize && entry.size <= fileSize - position)) return sample;
    const auto size = ChunkSizeAt(position - kChunkHeaderSize, entry);
    if (!size) return std::nullopt;
    sample.size = *size;
    return sample;
}

Status Indexer::ReadLegacyIndexes() {
    AVIChunk file(reader_);
    AVIChunk form = file;
    AVIChunk movi = file;
    std::vector<uint8_t> chunk;
    for (bool first = true;; first = false) {
        Status status = file.FindList(FourCc("RIFF"), first ? FourCc("AVI ") : FourCc("AVIX"), form);
        if (!Failed(status)) status = form.FindList(FourCc("LIST"), FourCc("movi"), movi);
        if (!Failed(status)) status = form.ReadChunk(FourCc("idx1"), chunk);
        if (Failed(status)) return status == Status::SyncNotFound && !first ? Status::Ok : status;
        AddLegacyIndex(chunk, movi.DataPosition() - 4);
    }
}

void Indexer::AddIndexOfChunks(size_t stream, const OpenDmlIndex& index) {
    const Stream& header = streams_[stream];
    if (header.IsAudio() && !variableRateAudio_) {
        variableRateAudio_ = false;
        for (size_t number = 0; number < index.Count(); ++number) {
            if ((index.SizeField(number) & ~kOpenDmlDeltaFrame) < header.BlockAlign()) variableRateAudio_ = true;
        }
    }
    for (size_t number = 0; number < index.Count(); ++number) {
        IndexEntry sample;
        sample.position = index.baseOffset + index.Entry(number).ReadLe32();
        sample.size = index.SizeField(number) & ~kOpenDmlDeltaFrame;
        sample.keyFrame = (index.SizeField(number) & kOpenDmlDeltaFrame) == 0;
        // An entry that reaches past the end of the file is damaged, and left out.
        const uint64_t fileSize = reader_.GetSize();
        if (fileSize != 0 && (sample.position > fileSize || sample.size > fileSize - sample.position)) continue;
        AddChunk(stream, sample, header.IsAudio());
    }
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

Status BuildIndexes(DataReader& reader, const Headers& headers, std::vector<StreamIndex>& indexes) {
    const std::vector<Stream>& streams = headers.streams;
    indexes.assign(streams.size(), {});
    Indexer indexer(reader, headers, indexes);
    const auto lacksOpenDml = [](const Stream& stream) { return stream.IsMedia() && stream.openDmlIndex.empty(); };
    if (std::ranges::any_of(streams, lacksOpenDml)) return indexer.ReadLegacyIndexes();

    for (size_t stream = 0; stream < streams.size(); ++stream) {
        if (!streams[stream].IsMedia()) continue;
        const Status status = indexer.ReadOpenDmlIndex(stream, streams[stream].openDmlIndex, 0);
        if (Failed(status)) return status;
    }
    return Status::Ok;
}

}  // namespace qre::avi
