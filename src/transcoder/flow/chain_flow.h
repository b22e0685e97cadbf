// Moving samples along one chain. When the writer can take no more, each sample stays where it is, and a later call
// carries on from there. Failures are thrown as `Failure`.
#pragma once

#include "transcoder/graph/graph.h"

namespace dazud::kestrune {

/// How an attempt to move data has ended. Of several reasons for standing still, the later one here counts.
enum class Flow {
    Moved,
    OutputWaiting,  ///< The application must pull first.
    Finished,       ///< Every chain concerned has ended.
    Starved,        ///< The demultiplexer has nothing for this stream until another is read.
    MuxerFull,      ///< The multiplexer takes no more of this stream until it has had others.
    InputNeeded,    ///< The application must push first.
    GaveWay,        ///< A video filter has made its share of pictures for one step; the chain holds the rest.
};

/// True while the reader or a filter holds data that the rest of the chain has not taken.
bool hasUndelivered(const Chain& chain);
/// Moves that data on, starting with what is closest to the writer.
Flow deliverPending(Chain& chain);

/// Sends a sample through a chain that holds nothing undelivered. What was taken is removed from it.
Flow pushThroughChain(Chain& chain, codecs::MediaSample& sample);
/// Drains the filters of such a chain, and ends its writer.
Flow finishChain(Chain& chain);

/// A sample with the properties of `sample` and its own copy of the data.
RefPtr<codecs::MediaSample> copyOf(const codecs::MediaSample& sample);

}  // namespace dazud::kestrune
