// Deciding which chain moves next, and reading the inputs for it.
#pragma once

#include <functional>
#include <limits>
#include <optional>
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
    /// Ends all reading before the inputs end, as the application asks, `at` a time or else at the latest time read:
    /// every stream of a file is read on up to it, its pictures to one that has every picture shown before it, and
    /// what is decoded after it is cut off. A stream of a file that has given nothing yet is read up to its first
    /// sample, and one that the application pushes ends at once.
    void stopReaders(std::optional<double> at = std::nullopt);
    /// `question` is asked, before a sample moves on whose time is later than any before, whether the job goes on;
    /// where it does not, the readers stop at that time, which the sample does not reach.
    void askBeforeMoving(std::function<bool(double)> question) { question_ = std::move(question); }
    /// Whether the last step has asked that question.
    bool askedInStep() const { return askedInStep_; }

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
    /// Notes a sample that has been read and moves it on, unless the job stops before it; `needed` as `reachesStop`.
    Flow moveOn(Chain& chain, codecs::MediaSample& sample, bool needed);
    /// Whether the question asked at `time` of the chain's sample waits for other streams that are still behind it.
    bool waitsForOthers(const Chain& chain, double time) const;
    Flow watch(Chain& chain, Flow flow);
    void noteTime(Chain& chain, const codecs::MediaSample& sample);
    /// Asks `question_` at a time later than any asked before.
    void ask(double time);

    Graph& graph_;
    std::vector<Chain*> candidates_;
    const Writer* blockedWriter_ = nullptr;
    double currentTime_ = 0.0;
    double earliestTime_ = std::numeric_limits<double>::infinity();
    std::function<bool(double)> question_;
    double asked_ = -std::numeric_limits<double>::infinity();  ///< The latest time that `question_` was asked about.
    bool stopping_ = false;
    bool stoppedAtFirstCall_ = false;  ///< `question_` said no the first time that it was asked.
    bool askedInStep_ = false;
};

}  // namespace dazud::kestrune
