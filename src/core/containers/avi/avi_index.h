// Finds and times the chunks of every stream of an AVI file, by its OpenDML indexes or its "idx1" chunk, or where it
// has neither, by the "movi" lists themselves.
#pragma once

#include <string>

#include "core/containers/avi/avi_headers.h"
#include "core/containers/index/track_index.h"

namespace qre::avi {

struct StreamIndex {
    TrackIndex index;
    double duration = 0;  ///< Seconds, without the stream's delay.
    uint32_t largestChunk = 0;
    uint64_t bytes = 0;  ///< In all its chunks.
    /// Whether the chunks were found without an index, which would have said which are key frames. Until the
    /// stream's own bytes tell, a stream's first chunk and every sound chunk is one.
    bool keyFramesUnknown = false;
};

/// Gives one index for each stream. A file without "idx1" and without an OpenDML index for every stream, or whose
/// "idx1" is cut short by the end of the file or gives no chunk, is indexed by walking its "movi" lists, those of the
/// "AVIX" forms after the first too. On failure `failure` says what is wrong with the file.
Status BuildIndexes(DataReader& reader, const Headers& headers, std::vector<StreamIndex>& indexes,
                    std::string& failure);

}  // namespace qre::avi
