// Finds and times the chunks of every stream of an AVI file, by its OpenDML indexes or its "idx1" chunk.
#pragma once

#include "core/containers/avi/avi_headers.h"
#include "core/containers/index/track_index.h"

namespace qre::avi {

struct StreamIndex {
    TrackIndex index;
    double duration = 0;  ///< Seconds, without the stream's delay.
    uint32_t largestChunk = 0;
};

/// Gives one index for each stream. `SyncNotFound` for a file that has no index.
Status BuildIndexes(DataReader& reader, const Headers& headers, std::vector<StreamIndex>& indexes);

}  // namespace qre::avi
