// Where the data of a source ends, before the zeros that may fill the rest of it.
#pragma once

#include <cstdint>

#include "core/containers/base/data_reader.h"

namespace qre {

/// The part of a source of known size that holds data.
struct DataExtent {
    /// Where the zeros begin that fill the rest of the source, as those of a file allocated ahead of its writing, or
    /// a recorder's stuffing after the last frame, to the byte; the size where it does not end in them.
    uint64_t end = 0;
    /// Whether blocks of zeros lie before that too, as a gap in a recording leaves them: then the size of the data
    /// tells nothing of how long they last.
    bool gaps = false;
};

/// Found from blocks at a few places of the `size` bytes of `reader`, which is left anywhere. A block that cannot be
/// read counts as data.
DataExtent FindDataExtent(DataReader& reader, uint64_t size);

}  // namespace qre
