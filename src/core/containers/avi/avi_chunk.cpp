#include "core/containers/avi/avi_chunk.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "bitstream/byte_order.h"

namespace qre {
namespace {

// Where the headers that step from `at` by their own 8 bytes over zero bytes, as an empty header of size 0 steps, reach
// one that is not all zeros; none where the zeros run on for `kLongestZeros`, as in a file that was allocated ahead of
// its writing (ffmpeg reads no chunk there either).
std::optional<uint64_t> PastZeros(DataReader& reader, uint64_t at, uint64_t end) {
    constexpr uint64_t kLongestZeros = 1 << 16;
    std::vector<uint8_t> bytes;
    if (Failed(LoadBytes(reader, at, std::min(kLongestZeros, end - at), bytes))) return std::nullopt;
    const auto nonzero = std::ranges::find_if(bytes, [](uint8_t byte) { return byte != 0; });
    if (nonzero == bytes.end()) return bytes.size() < kLongestZeros ? std::optional(end) : std::nullopt;
    return at + static_cast<uint64_t>(nonzero - bytes.begin()) / 8 * 8;
}

}  // namespace

Status AVIChunk::FindChunk(uint32_t id, AVIChunk& chunk) {
    std::array<uint8_t, 8> header{};
    while (next_ + header.size() <= end_) {
        if (const Status status = ReadDataAt(*reader_, next_, header); Failed(status)) return status;
        if (LoadBigEndian<uint64_t>(header.data()) == 0) {
            const std::optional<uint64_t> past = PastZeros(*reader_, next_, end_);
            if (!past) return Status::SyncNotFound;
            next_ = *past;
            continue;
        }
        const uint64_t start = next_ + header.size();
        const uint64_t size = LoadLittleEndian<uint32_t>(&header[4]);
        next_ = start + size + size % 2;
        if (LoadBigEndian<uint32_t>(header.data()) != id) continue;

        chunk.reader_ = reader_;
        chunk.start_ = start;
        chunk.next_ = start;
        chunk.end_ = std::min(start + size, end_);
        chunk.cutShort_ = start + size > end_;
        return Status::Ok;
    }
    return Status::SyncNotFound;
}

Status AVIChunk::FindList(uint32_t id, uint32_t formType, AVIChunk& list) {
    std::array<uint8_t, 4> type{};
    while (true) {
        if (const Status status = FindChunk(id, list); Failed(status)) return status;
        // A list of size 0, as a writer that stopped before it went back to fill the size in leaves it, runs to the
        // end of this chunk, and the search goes on among its children. One of another type is passed over as before:
        // what follows its header may be the chunk after it.
        const bool unsized = list.end_ == list.start_ && end_ - list.start_ >= type.size();
        if (unsized) list.end_ = end_;
        if (list.end_ - list.start_ < type.size()) continue;
        if (const Status status = ReadDataAt(*reader_, list.start_, type); Failed(status)) return status;
        if (LoadBigEndian<uint32_t>(type.data()) != formType) continue;
        list.start_ += type.size();
        list.next_ = list.start_;
        if (unsized) next_ = list.start_;
        return Status::Ok;
    }
}

Status AVIChunk::SearchList(uint32_t id, uint32_t formType, AVIChunk& list) {
    constexpr size_t kHeaderSize = 12;
    constexpr uint64_t kBlock = 1 << 16;
    std::vector<uint8_t> block;
    for (uint64_t at = start_; at < end_ && end_ - at >= kHeaderSize;) {
        const uint64_t length = std::min(kBlock, end_ - at);
        if (const Status status = LoadBytes(*reader_, at, length, block); Failed(status)) return status;
        for (size_t offset = 0; offset + kHeaderSize <= block.size(); ++offset) {
            const uint8_t* header = &block[offset];
            if (LoadBigEndian<uint32_t>(header) != id || LoadBigEndian<uint32_t>(header + 8) != formType) continue;
            const uint64_t size = LoadLittleEndian<uint32_t>(header + 4);
            const uint64_t position = at + offset;
            list.reader_ = reader_;
            list.start_ = position + kHeaderSize;
            list.next_ = list.start_;
            const bool sized = size >= 4 && size <= end_ - position - 8;
            list.end_ = sized ? position + 8 + size : end_;
            list.cutShort_ = false;
            next_ = sized ? std::min(end_, list.end_ + size % 2) : list.start_;
            return Status::Ok;
        }
        at += block.size() - (kHeaderSize - 1);  // A header across the blocks' border is seen in the next.
    }
    return Status::SyncNotFound;
}

uint64_t AVIChunk::ChildrenEnd() const {
    std::array<uint8_t, 8> header{};
    uint64_t at = start_;
    while (at + header.size() <= end_ && !Failed(ReadDataAt(*reader_, at, header))) {
        const uint64_t size = LoadLittleEndian<uint32_t>(&header[4]);
        if (size > end_ - at - header.size()) break;
        at += header.size() + size + size % 2;
    }
    return std::min(at, end_);
}

Status AVIChunk::ReadChunk(uint32_t id, std::vector<uint8_t>& data) {
    AVIChunk chunk = *this;
    if (const Status status = FindChunk(id, chunk); Failed(status)) return status;
    if (chunk.cutShort_) return Status::NotEnoughData;
    return LoadBytes(*reader_, chunk.start_, chunk.end_ - chunk.start_, data);
}

}  // namespace qre
