#include "transcoder/flow/scheduler.h"

#include <algorithm>

#include "api/component_errors.h"
#include "codecs/media/stream_classes.h"
#include "foundation/streams/file_stream.h"
#include "foundation/streams/stream_io.h"
#include "transcoder/graph/time_alignment.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

// Pictures that a chain's video filters may repeat in one step of the run: a fraction of a second of coding.
constexpr int kRepeatsPerStep = 16;

bool carriesRawPictures(const Reader& reader) {
    return reader.info->streamType() == StreamType::UncompressedVideo && asVideo(reader.info.get());
}

void stampPicture(Reader& reader, MediaSample& sample) {
    const double frameRate = asVideo(reader.info.get())->frameRate();
    sample.setStartTime(static_cast<double>(reader.frameCounter) / frameRate);
    sample.setEndTime(static_cast<double>(++reader.frameCounter) / frameRate);
}

// A picture is read whole; anything else as it comes. Returns the number of bytes.
int32_t readInto(std::span<uint8_t> space, Stream& stream, bool whole) {
    if (whole) {
        if (const auto count = readFully(stream, space)) return static_cast<int32_t>(*count);
    } else if (int32_t count = 0; stream.read(space.data(), static_cast<int32_t>(space.size()), &count)) {
        return count;
    }
    throw Failure(errorFromStream(CodecError::StreamRead, &stream));
}

enum class ReadResult { Sample, NothingYet, End };

// The frames cut from the sound go to the backlog, which the chain empties before it ends: at the end of the input
// with what is left of the last piece, and when the job is stopped, those before the stop.
void endCutSound(Reader& reader, double stopTime = codecs::kNoTime) {
    if (!reader.soundFrames) return;
    const bool stopped = stopTime >= 0;
    if (stopped) {
        reader.soundFrames->dropRest();
    } else if (auto rest = reader.soundFrames->takeRest()) {
        reader.cut.push_back(std::move(rest));
    }
    for (const auto& frame : reader.cut) {
        if (!stopped || frame->startTime() < stopTime) reader.gathered.add(*frame);
    }
    reader.cut.clear();
    if (auto gathered = reader.gathered.take()) reader.backlog.push_back(std::move(gathered));
}

ReadResult readSample(const Input& input, MediaSample& sample, int32_t streamIndex) {
    Demuxer& demuxer = *input.demuxer;
    sample.reset();
    if (demuxer.read(&sample, streamIndex)) return ReadResult::Sample;
    sample.reset();
    if (demuxer.error()->is(CodecError::NoOutput)) return ReadResult::NothingYet;
    if (demuxer.error()->is(CodecError::EndOfStream)) return ReadResult::End;
    throw Failure(errorFromDemuxer(demuxer, streamIndex), input.socketIndex);
}

}  // namespace

Flow Scheduler::step(const Input* only) {
    // Each chain may repeat so many pictures in a step, and no bound holds outside one.
    struct RepeatBound {
        std::list<Chain>& chains;
        explicit RepeatBound(std::list<Chain>& all) : chains(all) {
            for (Chain& chain : chains) chain.repeatsLeft = kRepeatsPerStep;
        }
        ~RepeatBound() {
            for (Chain& chain : chains) chain.repeatsLeft.reset();
        }
    } bound(graph_.chains);
    candidates_.clear();
    for (Chain& chain : graph_.chains) {
        if (!chain.writer.ended && (!only || chain.reader.input == only)) candidates_.push_back(&chain);
    }

    Flow standstill = Flow::Finished;
    while (Chain* chain = takeNextCandidate()) {
        // A file must not run ahead of an input that is waiting for the application.
        if (standstill == Flow::InputNeeded && !chain->reader.input->isPushed()) continue;
        const Flow flow = serviceInput(*chain);
        if (flow == Flow::Moved || flow == Flow::OutputWaiting) return flow;
        standstill = std::max(standstill, flow);
    }
    if (standstill != Flow::Starved) return standstill;

    // No stream that is still read has anything to give, so none is waiting for another: the demultiplexers are done.
    endReaders();
    return Flow::Moved;
}

Flow Scheduler::push(Chain& chain, MediaSample& sample) {
    if (carriesRawPictures(chain.reader) && sample.startTime() < 0) stampPicture(chain.reader, sample);
    noteTime(chain, sample);
    return pushThroughChain(chain, sample);
}

void Scheduler::endReaders() {
    for (Chain& chain : graph_.chains) {
        if (!chain.reader.ended) endCutSound(chain.reader);
        chain.reader.ended = true;
    }
}

void Scheduler::stopReaders() {
    for (Chain& chain : graph_.chains) {
        Reader& reader = chain.reader;
        chain.writer.stopped = true;
        // A multiplexer starts every track at the earliest time that any of them has: one left without a sample would
        // be empty, and an encoder drained without input stamps what it gives from 0, far from the source's clock.
        reader.endsAtFirst = !reader.ended && !reader.delivered && !reader.input->isPushed();
        if (reader.endsAtFirst) continue;
        // Every other stream ends at the stop.
        if (!reader.ended) endCutSound(reader, std::max(0.0, currentTime_));
        reader.ended = true;
    }
}

bool Scheduler::finished() const {
    return std::ranges::all_of(graph_.chains, [](const Chain& chain) { return chain.writer.ended; });
}

Writer* Scheduler::writerWithOutput() const {
    for (Chain& chain : graph_.chains) {
        if (chain.writer.parked) return &chain.writer;
    }
    return nullptr;
}

Chain* Scheduler::takeNextCandidate() {
    if (candidates_.empty()) return nullptr;
    const auto furthestBehind = std::ranges::min_element(candidates_, {}, &Chain::time);
    Chain* chain = *furthestBehind;
    candidates_.erase(furthestBehind);
    return chain;
}

Flow Scheduler::serviceInput(Chain& chain) {
    Input& input = *chain.reader.input;
    if (hasUndelivered(chain) || chain.reader.ended) return resume(chain);
    if (!chain.reader.cut.empty()) return takeCutFrame(chain);
    if (input.deliversInOwnOrder()) return readInInputOrder(input);
    if (input.demuxer) return readOwnStream(chain);
    return input.stream ? readRaw(chain) : Flow::InputNeeded;
}

// Carries on with what the chain holds, or else with its end.
Flow Scheduler::resume(Chain& chain) {
    const int64_t written = chain.writer.samplesWritten;
    const Flow flow = watch(chain, hasUndelivered(chain) ? deliverPending(chain) : finishChain(chain));
    if (flow == Flow::GaveWay) return Flow::Moved;
    return flow == Flow::MuxerFull && chain.writer.samplesWritten != written ? Flow::Moved : flow;
}

Flow Scheduler::readRaw(Chain& chain) {
    Reader& reader = chain.reader;
    reader.sample->reset();
    MediaBuffer& buffer = *reader.sample->buffer();
    const bool pictures = carriesRawPictures(reader);
    const bool whole = pictures || isImageStreamType(reader.info->streamType());
    const int32_t count = readInto(buffer.freeBytes(), *reader.input->stream, whole);

    reader.ended = count < (pictures ? buffer.capacity() : 1);
    if (reader.ended) return resume(chain);
    if (!buffer.commit(count)) throw Failure(CodecError::StreamRead);
    if (pictures) stampPicture(reader, *reader.sample);
    return accept(chain, *reader.sample);
}

Flow Scheduler::readOwnStream(Chain& chain) {
    Reader& reader = chain.reader;
    const ReadResult result = readSample(*reader.input, *reader.sample, reader.streamIndex);
    if (result == ReadResult::NothingYet) return Flow::Starved;
    reader.ended = result == ReadResult::End;
    if (reader.ended) endCutSound(reader);
    return reader.ended ? resume(chain) : accept(chain, *reader.sample);
}

// Reads whichever stream comes next, for whichever chain wants it.
Flow Scheduler::readInInputOrder(Input& input) {
    const auto readsInput = [&](const Chain& chain) { return chain.reader.input == &input; };
    for (Chain& chain : graph_.chains) {
        if (!readsInput(chain) || !hasUndelivered(chain)) continue;
        if (const Flow flow = resume(chain); flow != Flow::MuxerFull) return flow;
    }

    MediaSample& sample = *input.sample;
    const ReadResult result = isEmpty(&sample) ? readSample(input, sample, kAnyStream) : ReadResult::Sample;
    if (result == ReadResult::NothingYet && input.isPushed() && !input.pushEnded) return Flow::InputNeeded;

    Flow flow = Flow::Moved;
    for (Chain& chain : graph_.chains) {
        if (!readsInput(chain) || chain.reader.ended) continue;
        chain.reader.ended = result != ReadResult::Sample;
        if (chain.reader.ended) endCutSound(chain.reader);
        if (!isEmpty(&sample) && chain.reader.streamIndex == sample.streamIndex()) flow = accept(chain, sample);
    }
    sample.reset();
    return flow;
}

// Takes a sample that has just been read. What the chain cannot take now is kept for later.
Flow Scheduler::accept(Chain& chain, MediaSample& sample) {
    if (isEmpty(&sample)) return Flow::Moved;
    Reader& reader = chain.reader;
    if (leadsFirstPicture(reader, sample)) {
        sample.reset();
        return Flow::Moved;
    }
    if (reader.input->demuxer || reader.input->startPosition > 0) shiftSampleTimes(sample, reader.timeOffset);
    reader.delivered = true;
    // Of a stream that had given nothing when the job stopped, this first sample is all.
    reader.ended = reader.ended || reader.endsAtFirst;
    if (!reader.soundFrames) {
        noteTime(chain, sample);
        return deliver(chain, sample);
    }
    reader.soundFrames->put(sample, reader.cut);
    sample.reset();
    if (reader.endsAtFirst) {
        endCutSound(reader);
        return Flow::Moved;
    }
    // An input that decides the order of its streams gives no turns: its pieces move on as they come.
    if (reader.input->deliversInOwnOrder()) {
        Flow flow = Flow::Moved;
        while (!reader.cut.empty()) flow = takeCutFrame(chain);
        return flow;
    }
    return takeCutFrame(chain);
}

// One frame of sound takes its turn; the piece that it came in moves on with its last frame.
Flow Scheduler::takeCutFrame(Chain& chain) {
    Reader& reader = chain.reader;
    if (reader.cut.empty()) return Flow::Moved;
    const RefPtr<MediaSample> frame = std::move(reader.cut.front());
    reader.cut.pop_front();
    noteTime(chain, *frame);
    reader.gathered.add(*frame);
    if (!reader.cut.empty()) return Flow::Moved;
    const RefPtr<MediaSample> piece = reader.gathered.take();
    return deliver(chain, *piece);
}

Flow Scheduler::deliver(Chain& chain, MediaSample& sample) {
    Reader& reader = chain.reader;
    trimToOffset(sample, reader.trimOffset, *reader.info);

    const Flow flow = hasUndelivered(chain) ? Flow::MuxerFull : watch(chain, pushThroughChain(chain, sample));
    if (!isEmpty(&sample)) reader.backlog.push_back(copyOf(sample));
    sample.reset();
    return flow == Flow::MuxerFull || flow == Flow::GaveWay ? Flow::Moved : flow;
}

Flow Scheduler::watch(Chain& chain, Flow flow) {
    if (flow != Flow::Moved && flow != Flow::GaveWay) blockedWriter_ = &chain.writer;
    return flow;
}

void Scheduler::noteTime(Chain& chain, const MediaSample& sample) {
    if (chain.reader.streamIndex == kAnyStream) return;
    chain.time = sample.startTime();
    currentTime_ = std::max(currentTime_, sample.startTime());
    if (sample.startTime() >= 0) earliestTime_ = std::min(earliestTime_, sample.startTime());
}

}  // namespace dazud::kestrune
