// The movie fragments of an MP4 file (ISO/IEC 14496-12, 8.8).
#pragma once

#include "core/containers/mp4/sample_index.h"

namespace qre::mp4 {

/// Appends the samples of every fragment in the file to `timelines`, which holds one for each track of `movie`. A
/// fragment that the file's end cuts off is ignored. `InvalidStream` at a damaged one, with all before it indexed;
/// `failure` then says which box of it is damaged, where, and how.
Status IndexFragments(DataReader& reader, const Movie& movie, SampleBudget& budget, std::span<TrackTimeline> timelines,
                      std::string& failure);

}  // namespace qre::mp4
