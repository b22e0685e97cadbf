#include "core/containers/avi/avi_chunk.h"

#include <algorithm>
#include <array>

#include "bitstream/byte_order.h"

namespace qre {

Status AVIChunk::FindChunk(uint32_t id, AVIChunk& chunk) {
    std::array<uint8_t, 8> header{};
    while (next_ + header.size() <= end_) {
        if (const Status status = ReadDataAt(*reader_, next_, header); Failed(status)) return status;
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
        if (list.end_ - list.start_ < type.size()) continue;
        if (const Status status = ReadDataAt(*reader_, list.start_, type); Failed(status)) return status;
        list.start_ += type.size();
        list.next_ = list.start_;
        if (LoadBigEndian<uint32_t>(type.data()) == formType) return Status::Ok;
    }
}

Status AVIChunk::ReadChunk(uint32_t id, std::vector<uint8_t>& data) {
    AVIChunk chunk = *this;
    if (const Status status = FindChunk(id, chunk); Failed(status)) return status;
    if (chunk.cutShort_) return Status::NotEnoughData;
    return LoadBytes(*reader_, chunk.start_, chunk.end_ - chunk.start_, data);
}

}  // namespace qre
