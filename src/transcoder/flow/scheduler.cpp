#include "transcoder/flow/scheduler.h"

#include <algorithm>
#include <cmath>

#include "api/component_errors.h"
#include "codecs/media/stream_classes.h"
#include "core/syntax/h264/configuration_record.h"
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

// Compressed pictures of a stream of the input's own, in the order of decoding.
bool readsCodedPictures(const Reader& reader) {
    const StreamInfo& description = *reader.info;
    return reader.streamIndex != kAnyStream && description.mediaType() == MediaType::Video &&
           !isUncompressed(description.streamType()) && !isImageStreamType(description.streamType());
}

// The reading of the stream ends: at the end of its input, or at the stop, with the frames of sound before it.
void endReading(Chain& chain, double stopTime = codecs::kNoTime) {
    Reader& reader = chain.reader;
    if (reader.ended) return;
    endCutSound(reader, stopTime);
    if (stopTime >= 0) chain.writer.stopped = true;
    reader.ended = true;
}

// Of a stopped job, whether the stream has been read as far as the stop: a sample at or after it ends the sound, and
// a picture the pictures, unless it is still needed, to fill a gap in what is shown before it or as the second field
// of a picture kept. A copy then ends on a whole picture that has every picture shown before it, a B group after the
// stop at most; a decoder's output is cut there.
bool reachesStop(const Reader& reader, const MediaSample& sample, bool needed) {
    constexpr double kTimeTolerance = 1e-9;
    const double stop = reader.stopTime;
    if (stop < 0 || sample.startTime() < stop - kTimeTolerance) return false;
    return !readsCodedPictures(reader) || !needed;
}

bool holdsPicture(const Reader& reader) {
    return reader.ahead && !isEmpty(reader.ahead.get());
}

// The time by which a sample counts for progress and the stop: of compressed pictures, the last one shown without a
// gap before it, so that they do not run ahead of pictures that are still to come.
double progressTime(const Reader& reader, const MediaSample& sample) {
    const bool pictures = readsCodedPictures(reader) && reader.shown.lastShown() >= 0;
    return pictures ? reader.shown.lastShown() : sample.startTime();
}

// Whether the standard codes a field as a picture of its own, which a container may carry in a sample of its own:
// ISO/IEC 13818-2, 6.1.1.4; ITU-T H.264, 7.4.3; SMPTE 421M, 9.1.1.4 (field interlaced pictures); ITU-T H.265, D.3.19.
bool codesFieldPictures(StreamType type) {
    return type == StreamType::MPEG2_Video || type == StreamType::H264 || type == StreamType::VC1 ||
           type == StreamType::HEVC;
}

// Whether the picture is the second field of the one read last: by its slice headers in H.264, else by its time.
// Pictures of other standards are whole frames, however close together a nominal rate makes their times.
bool isSecondField(Reader& reader, const MediaSample& sample) {
    if (!codesFieldPictures(reader.info->streamType())) return false;
    if (reader.info->streamType() == StreamType::H264) {
        if (!reader.fields) {
            const auto record = reader.decoderConfig ? reader.decoderConfig->bytes() : std::span<uint8_t>();
            const auto parsed = qre::h264::ParseConfigurationRecord(record);
            const bool framed = reader.info->streamSubType() == StreamSubType::AVC1 && parsed;
            reader.fields.emplace(framed ? parsed->lengthSize : 0, framed ? record : std::span<uint8_t>());
        }
        const CodedFields::Picture picture = reader.fields->note(sample.bytes());
        if (picture != CodedFields::Picture::Unknown) return picture == CodedFields::Picture::SecondField;
    }
    return reader.shown.completesField(sample.startTime());
}

// Whether the stream has given anything: a sample read, and of sound, one that gives a sample when it is decoded.
bool hasGivenAnything(const Reader& reader) {
    return reader.delivered && (reader.info->mediaType() != MediaType::Audio || reader.leadIn.hasGivenSound());
}

// Notes what the sample gives, as it moves on: nothing where it ends before the start position, where what is decoded
// is cut off.
void noteLeadIn(Chain& chain, const MediaSample& sample) {
    Reader& reader = chain.reader;
    if (reader.info->mediaType() != MediaType::Audio) return;
    const auto decodes = [](const Filter& filter) { return isUncompressed(filter.outputInfo->streamType()); };
    const auto decoder = std::ranges::find_if(chain.filters, decodes);
    const double trim = decoder != chain.filters.end() ? decoder->trimOffset : reader.trimOffset;
    const double end = sample.endTime() >= 0 ? sample.endTime() : sample.startTime();
    reader.leadIn.givesSound(reader.info->streamType(), sample, trim > 0 && end >= 0 && end <= trim);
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
    askedInStep_ = false;
    candidates_.clear();
    for (Chain& chain : graph_.chains) {
        if (!chain.writer.ended && (!only || chain.reader.input == only)) candidates_.push_back(&chain);
    }

    Flow standstill = Flow::Finished;
    bool held = false;
    while (Chain* chain = takeNextCandidate()) {
        // A file must not run ahead of an input that is waiting for the application.
        if (standstill == Flow::InputNeeded && !chain->reader.input->isPushed()) continue;
        const Flow flow = serviceInput(*chain);
        // A picture held back for the streams behind it: they move in this step, in its place.
        if (flow == Flow::Moved && holdsPicture(chain->reader)) {
            held = true;
            continue;
        }
        if (flow == Flow::Moved || flow == Flow::OutputWaiting) return flow;
        standstill = std::max(standstill, flow);
    }
    if (held) return Flow::Moved;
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
    for (Chain& chain : graph_.chains) endReading(chain);
}

void Scheduler::stopReaders(std::optional<double> at) {
    if (std::exchange(stopping_, true)) return;
    const double stop = std::max(0.0, at.value_or(currentTime_));
    for (Chain& chain : graph_.chains) {
        Reader& reader = chain.reader;
        // A multiplexer starts every track at the earliest time that any of them has: one left without a sample would
        // be empty, and an encoder drained without input stamps what it gives from 0, far from the source's clock.
        // A picture held back for the streams behind it has been read: its stream reads on to the stop, and keeps
        // the pictures that are shown before that picture, as leading B pictures are; but a job stopped at the first
        // call keeps the first picture alone.
        const bool read = holdsPicture(reader) && !stoppedAtFirstCall_;
        reader.endsAtFirst = !reader.ended && !hasGivenAnything(reader) && !read && !reader.input->isPushed();
        if (reader.endsAtFirst || reader.ended) {
            chain.writer.stopped = true;
            continue;
        }
        // Every other stream is read on up to the stop, and what its decoder gives from there is cut off; an input
        // that the application pushes ends at once.
        if (reader.input->isPushed()) {
            endReading(chain, stop);
            continue;
        }
        reader.stopTime = stop;
        for (Filter& filter : chain.filters) {
            if (isUncompressed(filter.outputInfo->streamType())) filter.stopTime = stop;
        }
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
    if (holdsPicture(chain.reader)) return moveOn(chain, *chain.reader.ahead, chain.reader.aheadNeeded);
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
    if (result == ReadResult::End) {
        endReading(chain, reader.stopTime);
        return resume(chain);
    }
    return accept(chain, *reader.sample);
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
        if (result != ReadResult::Sample) endReading(chain, chain.reader.stopTime);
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
    // Whether the picture fills a gap in what is shown before pictures read earlier, or completes the one read last.
    const bool pictures = readsCodedPictures(reader);
    const bool secondField = pictures && isSecondField(reader, sample);
    const bool needed = secondField || (pictures && reader.shown.fillsGap(sample.startTime()));
    // Of a stream that had given nothing when the job stopped, the first picture is all, with its second field.
    if (reader.endsAtFirst && hasGivenAnything(reader) && !secondField) {
        sample.reset();
        endReading(chain);
        return Flow::Moved;
    }
    if (reachesStop(reader, sample, needed)) {
        sample.reset();
        endReading(chain, reader.stopTime);
        return Flow::Moved;
    }
    // Uncompressed sound is cut at the stop as it is read.
    if (isUncompressed(reader.info->streamType())) cutAtStop(sample, reader.stopTime, *reader.info);
    if (isEmpty(&sample)) return Flow::Moved;
    if (pictures) {
        const double rate = asVideo(reader.info.get()) ? asVideo(reader.info.get())->frameRate() : 0;
        reader.shown.add(sample.startTime(), sample.endTime(), std::isfinite(rate) && rate > 0 ? 1 / rate : 0);
    }
    if (!reader.soundFrames) {
        // A picture after a gap, or far from the one before it, waits while the sound catches up with it: a stop in
        // between then comes at the sound's own time, and ends the pictures before this one.
        const double time = progressTime(reader, sample);
        if (pictures && waitsForOthers(chain, time)) {
            if (&sample == reader.sample.get()) {
                if (!reader.ahead) reader.ahead = createMediaSample();
                std::swap(reader.sample, reader.ahead);
            } else {
                reader.ahead = copyOf(sample);
                sample.reset();
            }
            reader.aheadNeeded = needed;
            chain.time = time;
            return Flow::Moved;
        }
        return moveOn(chain, sample, needed);
    }
    reader.delivered = true;
    reader.soundFrames->put(sample, reader.cut);
    sample.reset();
    if (reader.endsAtFirst && hasGivenAnything(reader)) {
        endReading(chain);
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

Flow Scheduler::moveOn(Chain& chain, MediaSample& sample, bool needed) {
    Reader& reader = chain.reader;
    // A picture held back moves on even where the input has ended since; what stops the job ends it.
    const bool endedBefore = reader.ended;
    noteTime(chain, sample);
    // The job may have stopped at this very sample, which then moves on only where the stream has given nothing.
    const bool first = !std::exchange(reader.delivered, true);
    if ((reader.ended && !endedBefore) || (!first && reachesStop(reader, sample, needed))) {
        sample.reset();
        endReading(chain, reader.stopTime);
        return Flow::Moved;
    }
    // Of a stream that had given nothing when the job stopped, this first sample is all, but for the second field
    // of a picture, and for sound that gives no sample when it is decoded.
    noteLeadIn(chain, sample);
    if (reader.endsAtFirst && (!readsCodedPictures(reader) || !first) && hasGivenAnything(reader)) endReading(chain);
    return deliver(chain, sample);
}

// Streams of files that are still read, and whose last sample begins before `time`: they are served first, since
// they are furthest behind, and the question is asked at each of their times before this one.
bool Scheduler::waitsForOthers(const Chain& chain, double time) const {
    constexpr double kTimeTolerance = 1e-9;
    if (!question_ || stopping_ || !(time > asked_) || chain.reader.input->isPushed()) return false;
    return std::ranges::any_of(graph_.chains, [&](const Chain& other) {
        const Reader& reader = other.reader;
        return &other != &chain && !other.writer.ended && !reader.ended && !reader.input->isPushed() &&
               reader.streamIndex != kAnyStream && other.time < time - kTimeTolerance;
    });
}

// One frame of sound takes its turn; the piece that it came in moves on with its last frame.
Flow Scheduler::takeCutFrame(Chain& chain) {
    Reader& reader = chain.reader;
    if (reader.cut.empty()) return Flow::Moved;
    // The frames before the stop move on with those of the piece taken so far.
    if (reachesStop(reader, *reader.cut.front(), false)) {
        endReading(chain, reader.stopTime);
        return Flow::Moved;
    }
    const RefPtr<MediaSample> frame = std::move(reader.cut.front());
    reader.cut.pop_front();
    noteTime(chain, *frame);
    if (reader.ended) return Flow::Moved;
    // Stopped at this frame: it is left out, unless the stream has given nothing yet.
    if (reachesStop(reader, *frame, false) && std::exchange(reader.movedOn, true)) {
        endReading(chain, reader.stopTime);
        return Flow::Moved;
    }
    reader.movedOn = true;
    noteLeadIn(chain, *frame);
    reader.gathered.add(*frame);
    // Of a stream that had given nothing when the job stopped, the frames up to the first that gives sound are all.
    if (reader.endsAtFirst && hasGivenAnything(reader)) {
        reader.cut.clear();
        reader.soundFrames->dropRest();
        endReading(chain);
        return Flow::Moved;
    }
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

// The chain is served by the time of what it has read; progress, and a stop, go by `progressTime`.
void Scheduler::noteTime(Chain& chain, const MediaSample& sample) {
    if (chain.reader.streamIndex == kAnyStream) return;
    const double time = progressTime(chain.reader, sample);
    chain.time = sample.startTime();
    currentTime_ = std::max(currentTime_, time);
    if (time >= 0) earliestTime_ = std::min(earliestTime_, time);
    if (!question_ || stopping_ || !(time > asked_)) return;
    // The pictures held back for this sample ask first, each at its own time, the earliest first.
    while (!stopping_) {
        double held = time;
        for (const Chain& other : graph_.chains) {
            if (holdsPicture(other.reader) && other.time > asked_) held = std::min(held, other.time);
        }
        if (held >= time) break;
        ask(held);
    }
    ask(time);
}

void Scheduler::ask(double time) {
    if (stopping_ || !(time > asked_)) return;
    const bool first = std::isinf(asked_);
    asked_ = time;
    askedInStep_ = true;
    if (question_(time)) return;
    stoppedAtFirstCall_ = first;
    stopReaders(time);
}

}  // namespace dazud::kestrune
