// The movie fragments of an MP4 file (ISO/IEC 14496-12, 8.8).
#pragma once

#include "core/containers/mp4/sample_index.h"

namespace qre::mp4 {

/// Appends the samples of every fragment in the file to `timelines`, which holds one for each track of `movie`. A
/// fragment that the file's end cuts off is ignored. What a damaged one holds before its damage is kept, the rest
/// passed over, and reading goes on at the next fragment, where the tracks take their times from its "tfdt".
/// `InvalidStream` when a fragment was passed over, with all the others indexed; `failure` then says which box of the
/// first is damaged, where, and how.
Status IndexFragments(DataReader& reader, const Movie& movie, SampleBudget& budget, std::span<TrackTimeline> timelines,
                      std::string& failure);

}  // namespace qre::mp4
