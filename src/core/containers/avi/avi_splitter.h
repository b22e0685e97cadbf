// Reads AVI files, with the OpenDML extensions.
#pragma once

#include <string>

#include "core/containers/index/index_splitter.h"

namespace qre {
namespace avi {
struct Stream;
struct StreamIndex;
}  // namespace avi

/// Every stream is an enabled track, and each of its chunks a sample, as the file's index or its lists of chunks give
/// them.
class AVISplitter : public IndexSplitter {
public:
    /// Leaves the splitter running. `Failed` when it is initialised already, `InitFailed` when a stream has no data.
    Status Init(SplitterParams* params) override;
    std::string DescribeFailure() const override { return failure_; }

private:
    Status ReadTracks();
    void TakeAvcConfiguration(const avi::Stream& stream, avi::StreamIndex& index, TrackInfo& description);
    void TakeCodedSize(const avi::Stream& stream, avi::StreamIndex& index, TrackInfo& description);
    void TakeChannelCount(avi::StreamIndex& index, TrackInfo& description);
    void TakeAacConfiguration(const avi::Stream& stream, avi::StreamIndex& index, TrackInfo& description);

    std::string failure_;
};

}  // namespace qre
