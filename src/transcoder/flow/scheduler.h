// Deciding which chain moves next, and reading the inputs for it.
#pragma once

#include <limits>
#include <vector>

#include "transcoder/flow/chain_flow.h"

namespace dazud::kestrune {

/// Drives a built graph one step at a time, on the caller's thread. Failures are thrown as `Failure`.
class Scheduler {
public:
    explicit Scheduler(Graph& graph) : graph_(graph) {}

    /// Serves, of the chains that can move, the one whose time is furthest behind; with `only`, one of that input's.
    /// Never answers `Starved`.
    Flow step(const Input* only = nullptr);

    /// Sends one of the application's samples through a chain that holds nothing undelivered.
    Flow push(Chain& chain, codecs::MediaSample& sample);

    /// Ends all reading, so that the following steps drain the chains.
    void endReaders();
    /// Ends all reading before the inputs end, as the application asks: the writers of streams not yet ended know
    /// that they end early. A stream of a file that has given nothing yet is read up to its first sample.
    void stopReaders();

    /// True when every chain has carried its end to its writer.
    bool finished() const;
    /// The first writer with a sample to be pulled, or null.
    Writer* writerWithOutput() const;
    /// The writer that the last `OutputWaiting` or `MuxerFull` of `step` was about.
    const Writer& blockedWriter() const { return *blockedWriter_; }
    /// The latest start time read so far.
    double currentTime() const { return currentTime_; }
    /// The earliest start time read so far, where an input begins on its own clock; infinite before the first.
    double earliestTime() const { return earliestTime_; }

private:
    Chain* takeNextCandidate();
    Flow serviceInput(Chain& chain);
    Flow resume(Chain& chain);
    Flow readRaw(Chain& chain);
    Flow readOwnStream(Chain& chain);
    Flow readInInputOrder(Input& input);
    Flow accept(Chain& chain, codecs::MediaSample& sample);
    /// Takes the next frame cut from the chain's sound.
    Flow takeCutFrame(Chain& chain);
    /// Moves a sample whose time has been noted, or keeps it for later.
    Flow deliver(Chain& chain, codecs::MediaSample& sample);
    Flow watch(Chain& chain, Flow flow);
    void noteTime(Chain& chain, const codecs::MediaSample& sample);

    Graph& graph_;
    std::vector<Chain*> candidates_;
    const Writer* blockedWriter_ = nullptr;
    double currentTime_ = 0.0;
    double earliestTime_ = std::numeric_limits<double>::infinity();
};

}  // namespace dazud::kestrune
