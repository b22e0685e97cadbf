#include "transcoder/transcoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "api/library.h"
#include "api/socket_streams.h"
#include "codecs/media/stream_classes.h"
#include "foundation/streams/read_watch.h"
#include "transcoder/flow/push_pull.h"
#include "transcoder/graph/graph_builder.h"
#include "transcoder/graph/inputs.h"
#include "transcoder/graph/outputs.h"
#include "transcoder/graph/pin_connection.h"

namespace dazud::kestrune {

using namespace codecs;

/// All that lives from `open` to `close`.
class Job {
public:
    Graph graph;
    Scheduler scheduler{graph};

    double lastReportedTime = kNoTime;
    bool stopped = false;
    bool runFailed = false;  ///< A run has failed other than by waiting for the application.

    int64_t samplesWrittenOut = 0;  ///< By all writers, when the output files were last written out.

    /// True while the graph holds nothing but pushed inputs, some of which have yet to reveal their streams.
    bool isProbing() const { return graph.chains.empty(); }

    /// The longest that any input lasts from its start position.
    double totalTime() const {
        double total = 0.0;
        for (const Chain& chain : graph.chains) {
            total = std::max(total, chain.reader.info->duration() - chain.reader.input->startPosition);
        }
        return total;
    }

    Input& inputAt(int32_t index) {
        const auto found = graph.inputs.find(index);
        if (found == graph.inputs.end()) throw Failure(noInputError(index));
        return found->second;
    }

    static ErrorInfo noInputError(int32_t index) {
        return {CodecError::InvalidParameter, "The transcoder has no input #" + std::to_string(index) + "."};
    }

    Chain& firstChainOf(const Input& input) {
        const auto found =
            std::ranges::find(graph.chains, &input, [](const Chain& chain) { return chain.reader.input; });
        if (found == graph.chains.end()) throw Failure(CodecError::InvalidParameter);
        return *found;
    }

    /// Writes out what the buffers of the output files hold, if a sample has been written since the last time.
    void writeOutFiles() {
        int64_t written = 0;
        for (const Chain& chain : graph.chains) written += chain.writer.samplesWritten;
        if (std::exchange(samplesWrittenOut, written) != written) writeOutOutputFiles(graph);
    }

    // A time is seconds or KST_NO_TIME; one beyond 2^32 seconds, 136 years, is no stream's, and a writer could
    // neither place it nor the samples after it. Such a sample is refused, and the job takes the next.
    static ErrorInfo checkPushedTimes(const MediaSample& sample, int32_t inputIndex) {
        constexpr double kLatest = 0x1p32;
        for (const auto& [time, which] : {std::pair(sample.startTime(), "start"), {sample.endTime(), "end"}}) {
            if (std::isfinite(time) && time <= kLatest) continue;
            char text[32];
            std::snprintf(text, sizeof text, "%g", time);
            return {CodecError::InvalidParameter, "The sample pushed into input #" + std::to_string(inputIndex) +
                                                      " has a " + which + " time of " + text +
                                                      " s, beyond the 2^32 s that a time may be. It is not taken."};
        }
        return {};
    }

    ErrorInfo push(int32_t inputIndex, MediaSample* sample) {
        Input& input = inputAt(inputIndex);
        Chain& chain = firstChainOf(input);
        if (input.isPushedContainer()) return pushContainerBytes(scheduler, input, sample);
        if (input.demuxer) return CodecError::InvalidOperation;
        if (sample) {
            if (ErrorInfo refusal = checkPushedTimes(*sample, inputIndex); refusal.failed()) return refusal;
            if (ErrorInfo refusal = checkPushedPicture(chain, *sample, inputIndex); refusal.failed()) return refusal;
            if (const auto padded = withPaddedRows(chain, *sample)) {
                // The application's sample tells what was taken, as when it is pushed itself.
                ErrorInfo outcome = pushSample(scheduler, chain, padded.get());
                sample->copyPropertiesFrom(*padded);
                if (padded->bytes().empty()) sample->buffer()->clear();
                return outcome;
            }
        }
        return pushSample(scheduler, chain, sample);
    }
};

namespace {

constexpr double kProgressInterval = 0.5;
// How many bytes of the inputs that are read for the first time while they are opened come between two questions to
// the continue callback: a fraction of a second's reading.
constexpr int64_t kOpeningReadsBetweenQuestions = int64_t{4} << 20;

// A job that has run to its end and left an output without a sample of any of its streams has failed: a container
// without one is no file that a player opens, and a bare stream is empty.
ErrorInfo emptyOutputFailure(const Graph& graph) {
    for (const auto& [index, output] : graph.outputs) {
        const auto wrote = [&](const Chain& chain) {
            return chain.writer.output == &output && chain.writer.hasWrittenMedia();
        };
        const auto writes = [&](const Chain& chain) { return chain.writer.output == &output; };
        if (!std::ranges::any_of(graph.chains, writes) || std::ranges::any_of(graph.chains, wrote)) continue;
        return {CodecError::NoOutput, "No stream of output #" + std::to_string(index) + " gave a sample to write."};
    }
    return {};
}

// A probed input keeps its first sample until the graph is built.
bool hasRevealedStreams(const Input& input) {
    return input.sample->buffer() != nullptr;
}

// What `run` answers while the job waits for the application, which may then go on with it.
bool isStandstill(const ErrorInfo& error) {
    return error.is(TranscoderError::InputFull) || error.is(TranscoderError::InputNeeded) ||
           error.is(CodecError::BuffersFull);
}

// Before any input is probed or any file is made, whatever the inputs are.
void requireOutputFiles(const MediaSocketList& outputs) {
    for (int32_t index = 0; index < outputs.size(); ++index) {
        if (const MediaSocket* socket = outputs.at(index)) requireFileName(*socket, "Output #" + std::to_string(index));
    }
    requireDistinctFiles(outputs);
}

// What a probe of the same bytes in a file, or of the same pushes, says when it finds no stream.
ErrorInfo noStreamError(const Input& input) {
    ErrorInfo error(CodecError::InvalidStream, "The input ended before a stream was found.");
    error.setBlock(input.demuxer->name());
    return error;
}

bool anyTakesPackets(const MediaSocketList& outputs) {
    return std::ranges::any_of(outputs,
                               [](const auto& socket) { return socket && isPacketStreamType(socket->streamType()); });
}

}  // namespace

Transcoder::Transcoder() = default;

Transcoder::~Transcoder() {
    close();
}

bool Transcoder::open() {
    if (!isInitialized()) return report(LibraryError::NotInitialized);
    if (job_) {
        return report({CodecError::InvalidOperation,
                       "Transcoder_open is called on a transcoder that is open: Transcoder_close it first."});
    }
    if (inputs()->empty()) return report({TranscoderError::NoChain, "The transcoder has no input socket."});

    forgetStreamFailures(*inputs());
    forgetStreamFailures(*outputs());
    everOpened_ = true;
    // The continue callback reaches the reads that opening the inputs makes, however long they take (a probe that
    // reads far, a search through zeros): told to stop, they find the end of their data, and the open fails, saying so.
    const ReadWatch watch([this] { return !callback_ || callback_->onContinue(0); }, kOpeningReadsBetweenQuestions);
    bool opened = withCause(attempt([this] {
        job_ = std::make_unique<Job>();
        requireOutputFiles(*outputs());
        openInputs();
        if (job_->graph.inputs.empty()) build();
        return ErrorInfo();
    }));
    if (watch.stopped()) {
        opened = report({CodecError::Failed, "The continue callback stopped the job while its inputs were opened."});
    }
    if (!opened) discard();
    return opened;
}

bool Transcoder::run() {
    if (!job_) return report(notOpenError("Transcoder_run"));
    if (job_->isProbing()) {
        return report({CodecError::InvalidOperation,
                       "Transcoder_run is called while a pushed input has not yet revealed its streams: a pushed "
                       "input is served by Transcoder_push and Transcoder_pull, not by a run."});
    }
    const bool finishedBefore = job_->scheduler.finished();
    if (finishedBefore) {
        return report({CodecError::EndOfStream,
                       "Transcoder_run is called on a job that has run to its end: its outputs are finished. "
                       "Transcoder_close it, and open it again to run it again."});
    }
    const bool ran = withCause(attempt([this] {
        // A reader may take a stream that fails for one that ends.
        ErrorInfo outcome = runLoop();
        if (!outcome.failed()) outcome = readFailureOf(*inputs());
        if (!outcome.failed() && job_->scheduler.finished()) outcome = emptyOutputFailure(job_->graph);
        if (report(outcome) && callback_) callback_->onStatus(0);
        return outcome;
    }));
    // A file that a failed run has not written a sample to holds nothing of the job.
    if (!ran && !finishedBefore && !isStandstill(*error())) {
        for (const auto& file : filesCreatedFor(job_->graph, WhichOutputs::Unwritten)) file->removeCreatedFile();
        job_->runFailed = true;
    }
    return ran;
}

bool Transcoder::push(int32_t inputIndex, MediaSample* sample) {
    if (!job_) return report(notOpenError("Transcoder_push"));
    return withCause(attempt([&] {
        const ErrorInfo outcome =
            job_->isProbing() ? pushWhileProbing(inputIndex, sample) : job_->push(inputIndex, sample);
        // The job now waits for the application, which may push again only much later.
        if (!outcome.failed() || isStandstill(outcome)) job_->writeOutFiles();
        return outcome;
    }));
}

bool Transcoder::pull(int32_t* outputIndex, MediaSample* sample) {
    if (!job_) return report(notOpenError("Transcoder_pull"));
    if (job_->isProbing()) return report(TranscoderError::InputNeeded);
    if (!sample) return report(CodecError::NullPointer);
    // Between pushes, pulls move what was pushed into the files too; a job of files and streams alone is run.
    const auto pulled = [](const Chain& chain) { return !chain.writer.output->stream && !chain.writer.output->muxer; };
    const auto pushed = [](const auto& socket) { return socket && isServedByApplication(*socket); };
    if (!std::ranges::any_of(job_->graph.chains, pulled) && !std::ranges::any_of(*inputs(), pushed)) {
        return report({CodecError::InvalidOperation,
                       "Transcoder_pull is called on a job of which no output is pulled and no input pushed: its "
                       "files and streams are served by Transcoder_run."});
    }
    return withCause(attempt([&] {
        const ErrorInfo outcome = pullSample(job_->scheduler, outputIndex, *sample);
        // Pulls go on with what a push left for them, and may write files; one that stops waits for the application.
        if (isStandstill(outcome)) job_->writeOutFiles();
        return outcome;
    }));
}

bool Transcoder::flush() {
    if (!job_) return report(notOpenError("Transcoder_flush"));
    return withCause(attempt([this]() -> ErrorInfo {
        if (job_->isProbing()) {
            for (int32_t index = 0; index < inputs()->size(); ++index) endWhileProbing(index);
            if (job_->isProbing() || job_->scheduler.finished()) return {};
        }
        for (Chain& chain : job_->graph.chains) {
            // A pushed container's readers end when its demultiplexer has delivered what it holds.
            if (chain.reader.input->isPushedContainer()) {
                feedDemuxer(*chain.reader.input, nullptr);
            } else {
                chain.reader.ended = true;
            }
        }
        // What an output that is pulled holds up comes out with the pulls that follow. A job that has given all it
        // had has nothing left to flush, which is no failure.
        const ErrorInfo outcome = runLoop(Pulls::End);
        if (outcome.is(CodecError::EndOfStream) && job_->scheduler.finished()) return {};
        return outcome;
    }));
}

bool Transcoder::endOfStream(int32_t inputIndex) {
    if (!job_) return report(notOpenError("Transcoder_endOfStream"));
    return attempt([&] {
        // Also while pushed containers reveal their streams: an index that names no socket is a mistake then too.
        if (inputIndex < 0 || inputIndex >= inputs()->size()) throw Failure(Job::noInputError(inputIndex));
        if (job_->isProbing()) {
            endWhileProbing(inputIndex);
        } else if (Input& input = job_->inputAt(inputIndex); input.isPushedContainer()) {
            job_->push(inputIndex, nullptr);  // What a full output holds up comes out with the next pulls.
        } else {
            job_->firstChainOf(input).reader.ended = true;
        }
        return ErrorInfo();
    });
}

ErrorInfo Transcoder::notOpenError(const char* call) const {
    const std::string when = everOpened_ ? " is called after Transcoder_close, or after an open that failed, which "
                                           "closes the transcoder: open it again first."
                                         : " is called before Transcoder_open.";
    return {CodecError::InvalidOperation,
            call + when +
                " The calls go in this order: Transcoder_open; Transcoder_run, or Transcoder_push, "
                "Transcoder_endOfStream, Transcoder_flush and Transcoder_pull; then Transcoder_close."};
}

bool Transcoder::withCause(bool succeeded) {
    if (!succeeded) error()->assign(withStreamCause(withStreamCause(*error(), *inputs()), *outputs()));
    return succeeded;
}

void Transcoder::close() {
    if (job_ && job_->runFailed) return closeAfterFailedRun();
    job_.reset();
}

// A multiplexer may have taken samples that never reached its file: one that the system refused from the first byte
// (a full disk), or whose media data waited in a temporary file.
void Transcoder::closeAfterFailedRun() {
    const auto files = filesCreatedFor(job_->graph, WhichOutputs::All);
    job_.reset();
    for (const auto& file : files) file->removeCreatedFileIfEmpty();
}

// The graph goes first, so that no component writes any more, and then the files that it made.
void Transcoder::discard() {
    if (!job_) return;
    const auto files = filesCreatedFor(job_->graph, WhichOutputs::All);
    close();
    for (const auto& file : files) file->removeCreatedFile();
}

// Probes the files and streams, and starts a demultiplexer for each pushed input that has no pins.
void Transcoder::openInputs() {
    requireNoNullEntries(*inputs());
    for (int32_t index = 0; index < inputs()->size(); ++index) {
        MediaSocket& socket = *inputs()->at(index);
        requireFileName(socket, "Input #" + std::to_string(index));
        requireTimePosition(socket, "input #" + std::to_string(index));
        if (ProbedStream probed = probeInput(socket); probed.stream) {
            job_->graph.probedStreams[index] = std::move(probed);
        }
        if (!socket.pins()->empty()) continue;
        // A file or stream whose probe found nothing.
        if (!isServedByApplication(socket)) {
            throw Failure({CodecError::InvalidStream, "No stream that is read is found in the input."}, index);
        }
        Input& input = job_->graph.inputs[index] =
            openPushedContainer(socket, {.packets = anyTakesPackets(*outputs()), .frames = true});
        input.socketIndex = index;
    }
}

void Transcoder::build() {
    try {
        buildGraph(job_->graph, *inputs(), *outputs(), autoConnect_);
    } catch (...) {
        discard();
        throw;
    }
}

ErrorInfo Transcoder::pushWhileProbing(int32_t inputIndex, MediaSample* sample) {
    Input& input = job_->inputAt(inputIndex);
    if (sample && input.pushEnded) return CodecError::EndOfStream;
    // A null push ends the input, as Transcoder_endOfStream does.
    if (!sample && !input.pushStarted) {
        endWhileProbing(inputIndex);
        return {};
    }
    if (hasRevealedStreams(input)) {
        if (!sample) feedDemuxer(input, nullptr);
        return TranscoderError::InputFull;
    }
    feedDemuxer(input, sample);
    if (!input.demuxer->read(input.sample.get(), kAnyStream)) {
        input.sample->setBuffer(nullptr);
        const bool moreToCome = input.demuxer->error()->is(CodecError::NoOutput) && !input.pushEnded;
        if (moreToCome) return {};
        const bool ranDry =
            input.demuxer->error()->is(CodecError::NoOutput) || input.demuxer->error()->is(CodecError::EndOfStream);
        return ranDry ? noStreamError(input) : ownError(*input.demuxer);
    }
    const SplitterInfo* found = input.demuxer->splitterInfo();
    if (found && found->streams()->empty()) return noStreamError(input);

    MediaSocket* socket = inputs()->at(inputIndex);
    if (!socket) return CodecError::InvalidParameter;
    addPinsFromDemuxer(input, *socket);
    if (callback_) callback_->onInputChange(inputIndex);

    const auto revealed = [](const auto& entry) { return hasRevealedStreams(entry.second); };
    if (!std::ranges::all_of(job_->graph.inputs, revealed)) return {};
    build();
    return job_->push(inputIndex, sample);
}

// A short input reveals its streams only at its end. One that has had no bytes is empty, as a file would be.
void Transcoder::endWhileProbing(int32_t inputIndex) {
    const auto found = job_->graph.inputs.find(inputIndex);
    if (!job_->isProbing() || found == job_->graph.inputs.end()) return;
    if (!found->second.pushStarted) {
        ErrorInfo empty(CodecError::InvalidStream, kEmptyInputHint);
        empty.setBlock(found->second.demuxer->name());
        throw Failure(empty);
    }
    const ErrorInfo outcome = pushWhileProbing(inputIndex, nullptr);
    if (outcome.failed() && !outcome.is(TranscoderError::InputFull)) throw Failure(outcome);
}

ErrorInfo Transcoder::runLoop(Pulls pulls) {
    Scheduler& scheduler = job_->scheduler;
    // A stop is asked about before the sample that reaches it moves on, so that a stopped job ends there; and between
    // steps, as a video filter makes its repeats.
    if (callback_) scheduler.askBeforeMoving([this](double time) { return continuesAt(time); });
    while (true) {
        const Flow flow = scheduler.step();
        if (flow == Flow::OutputWaiting && pulls == Pulls::End) return {};
        if (flow != Flow::Moved) return explainStandstill(scheduler, flow);
        if (scheduler.finished()) {
            if (callback_) reportEnd();
            return {};
        }
        if (callback_) reportProgress();
    }
}

// A step's time is that of the sample it moved, and the last sample of a stream may span a while (a PES packet of a
// dozen frames of sound): a run that has moved every sample has reached the end of its longest stream.
void Transcoder::reportEnd() {
    Job& job = *job_;
    if (job.stopped) return;
    const double total = job.totalTime();
    if (total <= 0) return;
    callback_->onProgress(total, total);
    callback_->onContinue(total);
}

// Counted from where the input begins: a transport stream's clock does not start at 0.
double Transcoder::elapsedAt(double time) const {
    const Job& job = *job_;
    const double origin = std::max(job.graph.progressOrigin, job.scheduler.earliestTime());
    return time - (std::isfinite(origin) ? origin : job.graph.progressOrigin);
}

bool Transcoder::continuesAt(double time) {
    Job& job = *job_;
    const double elapsed = elapsedAt(time);
    if (!callback_ || job.stopped || elapsed < 0 || callback_->onContinue(elapsed)) return true;
    job.stopped = true;
    return false;
}

void Transcoder::reportProgress() {
    Job& job = *job_;
    const double time = job.scheduler.currentTime();
    const double elapsed = elapsedAt(time);
    if (elapsed < 0) return;

    if (time - job.lastReportedTime >= kProgressInterval) {
        callback_->onProgress(elapsed, job.totalTime());
        job.lastReportedTime = time;
    }
    // Once a step, unless the step has asked already.
    if (!job.stopped && !job.scheduler.askedInStep() && !callback_->onContinue(elapsed)) {
        job.stopped = true;
        job.scheduler.stopReaders();
    }
}

}  // namespace dazud::kestrune
