// The nested chunks of a RIFF file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/containers/base/data_reader.h"

namespace qre {

/// One chunk's data, or the whole file, with a position among its children. A search goes forward from the end of the
/// last chunk found, and answers `SyncNotFound` when it reaches the end. Ids are as `FourCc` gives them.
class AVIChunk {
public:
    /// The whole file.
    explicit AVIChunk(DataReader& reader) : reader_(&reader), end_(reader.GetSize()) {}

    Status FindChunk(uint32_t id, AVIChunk& chunk);
    /// Finds a "RIFF" or "LIST" chunk by its form type. The data of `list` begins after that type. A list of size 0
    /// runs to the end of this chunk, and the next search goes on in it.
    Status FindList(uint32_t id, uint32_t formType, AVIChunk& list);
    /// Looks for the header of a "RIFF" or "LIST" chunk of the form type `formType` in the bytes of this chunk, from
    /// the start of its data, where `FindList` does not find it because a size before it is damaged. A list of a size
    /// too small to hold its type, or one that reaches past this chunk, runs to this chunk's end. The next search
    /// goes on after the list, or in it when it has no size.
    Status SearchList(uint32_t id, uint32_t formType, AVIChunk& list);
    /// Finds a chunk and loads its data. `NotEnoughData` when the chunk's parent, or the file, ends inside it.
    Status ReadChunk(uint32_t id, std::vector<uint8_t>& data);

    /// Where the children that lie whole inside this chunk end: where the chunk after them begins, when the chunk's
    /// own size is damaged.
    uint64_t ChildrenEnd() const;
    /// Makes the next search begin at `position`, within this chunk.
    void ResumeAt(uint64_t position) { next_ = std::clamp(position, start_, end_); }
    DataReader& Reader() const { return *reader_; }
    /// Where the next search begins.
    uint64_t NextPosition() const { return next_; }
    /// Whether the chunk's size reaches past its parent or the file, so that its data was cut at their end.
    bool CutShort() const { return cutShort_; }

    /// The position of the data in the file.
    uint64_t DataPosition() const { return start_; }
    /// Where the data ends: at the chunk's size, or where its parent or the file ends first.
    uint64_t EndPosition() const { return end_; }

private:
    DataReader* reader_;
    uint64_t start_ = 0;
    uint64_t next_ = 0;  // Of the next child's header.
    uint64_t end_;
    bool cutShort_ = false;
};

}  // namespace qre
