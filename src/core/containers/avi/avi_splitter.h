// Reads AVI files, with the OpenDML extensions.
#pragma once

#include "core/containers/index/index_splitter.h"

namespace qre {

/// Every stream is an enabled track, and each of its chunks a sample. The file must have an index.
class AVISplitter : public IndexSplitter {
public:
    /// Leaves the splitter running. `Failed` when it is initialised already, `InitFailed` when a stream has no data.
    Status Init(SplitterParams* params) override;

private:
    Status ReadTracks();
};

}  // namespace qre
