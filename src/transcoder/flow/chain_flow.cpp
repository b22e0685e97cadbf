#include "transcoder/flow/chain_flow.h"

#include <algorithm>
#include <cmath>

#include "api/component_errors.h"
#include "core/syntax/mpegaudio/frame_header.h"
#include "formats/vorbis/vorbis_stream.h"
#include "foundation/streams/file_stream.h"
#include "foundation/streams/stream_io.h"
#include "transcoder/flow/format_change.h"
#include "transcoder/graph/descriptions.h"
#include "transcoder/graph/filters.h"
#include "transcoder/graph/time_alignment.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

using Position = FilterList::iterator;

Flow muxerRefusal(const Writer& writer) {
    Muxer& muxer = *writer.output->muxer;
    if (muxer.error()->is(CodecError::NotEnoughBuffer)) return Flow::MuxerFull;
    throw Failure(errorFromMuxer(muxer, writer.streamIndex));
}

// How many bytes of `bytes` are whole frames, by their headers: all of them where one has no header that measures it.
size_t wholeFramesIn(std::span<const uint8_t> bytes) {
    size_t whole = 0;
    while (whole < bytes.size()) {
        const auto frame = qre::mpegaudio::ParseFrameHeader(bytes.subspan(whole));
        const size_t length = frame ? frame->FrameBytes() : 0;
        if (length == 0) return bytes.size();  // No frame that a header measures: it goes as it is.
        if (length > bytes.size() - whole) break;
        whole += length;
    }
    return whole;
}

// Counts the whole frames of `bytes`, after those that the samples before left cut short, and keeps the start of one
// that they cut short in turn.
void countFrames(HeaderFrameCopy& header, std::span<const uint8_t> bytes) {
    std::vector<uint8_t>& partial = header.partial;
    if (partial.empty()) {
        const size_t whole = wholeFramesIn(bytes);
        header.following.Add(bytes.first(whole));
        partial.assign(bytes.begin() + static_cast<ptrdiff_t>(whole), bytes.end());
        return;
    }
    partial.insert(partial.end(), bytes.begin(), bytes.end());
    const size_t whole = wholeFramesIn(partial);
    header.following.Add(std::span(partial).first(whole));
    partial.erase(partial.begin(), partial.begin() + static_cast<ptrdiff_t>(whole));
}

// The header frame that a container delivers as the start of its first sample: it stays where it is written.
bool findHeaderFrameInSample(Writer& writer, std::span<const uint8_t>& bytes) {
    HeaderFrameCopy& header = *writer.headerFrame;
    const auto first = qre::mpegaudio::ParseFrameHeader(bytes);
    const size_t length = first ? first->FrameBytes() : 0;
    Stream& stream = *writer.output->stream;
    if (writer.samplesWritten > 0 || length == 0 || length > bytes.size() || !stream.canSeek() ||
        !qre::mpegaudio::FindVbrHeader(bytes.first(length))) {
        return false;
    }
    header.frame.assign(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length));
    header.position = stream.position() + static_cast<int64_t>(writer.leadingBytes.size());
    bytes = bytes.subspan(length);
    return true;
}

// Where the header frame goes, when the output can go back to it; and the frames after it.
void noteHeaderFrame(Writer& writer, const MediaSample& sample) {
    if (!writer.headerFrame) return;
    HeaderFrameCopy& header = *writer.headerFrame;
    std::span<const uint8_t> bytes = sample.bytes();
    if (header.frame.empty() && !findHeaderFrameInSample(writer, bytes)) {
        writer.headerFrame.reset();
        return;
    }
    Stream& stream = *writer.output->stream;
    if (!writer.leadingBytes.empty() && header.position < 0) {
        const int64_t start = stream.canSeek() ? stream.position() : -1;
        header.position = start >= 0 ? start + static_cast<int64_t>(header.offsetInLeadingBytes) : -1;
    }
    countFrames(header, bytes);
}

// A copy that was stopped before its input ended holds fewer frames than the encoder's header frame counts, and one of
// a file whose header frame is damaged, or whose last frame the end cuts short and the copy leaves out, other frames
// than it says: the frame is written again with the counts of what was written. One that counts the copy stays as the
// encoder wrote it, with its padding. Without a way back to it, it stays as it was.
bool rewriteHeaderFrame(Writer& writer) {
    if (!writer.headerFrame || writer.headerFrame->position < 0) return true;
    HeaderFrameCopy& header = *writer.headerFrame;
    header.following.Add(header.partial);
    header.partial.clear();
    const auto found = qre::mpegaudio::FindVbrHeader(header.frame);
    if (!found) return true;
    if (qre::mpegaudio::VbrHeaderCounts(header.frame, *found, header.following)) return true;
    // The last frame written is whole: no padding ends the stream.
    qre::mpegaudio::RewriteVbrHeader(header.frame, *found, header.following, 0);
    Stream& stream = *writer.output->stream;
    const int64_t end = stream.position();
    const bool rewritten =
        end >= 0 && stream.seek(header.position) && writeFully(stream, header.frame) && stream.seek(end);
    writer.headerFrame.reset();
    return rewritten;
}

// Vorbis I, 4.2: a stream's first three packets are its headers, which the writer needs and which hold no sound.
bool isHeaderOfStream(const Writer& writer, const MediaSample& sample) {
    return writer.info && writer.info->streamType() == StreamType::Vorbis &&
           writer.headersWritten < kVorbisHeaderCount && writer.samplesWritten == writer.headersWritten &&
           isVorbisHeader(sample.bytes(), static_cast<int>(writer.headersWritten));
}

// The length of a pulled raw sample at the output's rate: a picture's duration, or that of the sound's frames; 0
// where it cannot be told.
double rawLength(const StreamInfo& info, const MediaSample& sample) {
    if (const auto* video = asVideo(&info); video && video->streamType() == StreamType::UncompressedVideo) {
        const double rate = video->frameRate();
        return std::isfinite(rate) && rate > 0 ? 1 / rate : 0;
    }
    if (const auto* audio = asAudio(&info); audio && audio->streamType() == StreamType::LPCM) {
        const int64_t frame = bytesPerFrameOf(*audio);
        return frame > 0 && audio->sampleRate() > 0
                   ? static_cast<double>(sample.bytes().size()) / static_cast<double>(frame) / audio->sampleRate()
                   : 0;
    }
    return 0;
}

// A pulled sample's times are seconds or none. Some decoders leave a picture's end at 0, or the end of their first
// sound unsaid: a raw sample ends at its start and its length, and any sample that cannot end after it starts ends
// at no time.
void settleEndOfPulled(const Writer& writer, MediaSample& sample) {
    const double start = sample.startTime();
    if (start < 0 || sample.endTime() > start) return;
    const double length = writer.info ? rawLength(*writer.info, sample) : 0;
    sample.setEndTime(length > 0 ? start + length : kNoTime);
}

// An encoder that has been given nothing by the time that it is drained may still end its stream with frames of its
// own (silence, or a stream's closing packets), which hold nothing of the source.
bool isOfSource(const Chain& chain) {
    return std::ranges::none_of(chain.filters, [](const Filter& filter) { return isEncoder(filter) && !filter.fed; });
}

// Vorbis I, 1.3.2: the first audio packet of a stream gives no sample; it only primes the overlap with the second.
bool isPrimingPacket(Writer& writer) {
    return writer.info && writer.info->streamType() == StreamType::Vorbis && !std::exchange(writer.primed, true);
}

Flow deliverToOutput(Writer& writer, MediaSample& sample, bool ofSource) {
    const Output& output = *writer.output;
    const bool header = isHeaderOfStream(writer, sample);
    const bool soundless = !header && (!ofSource || isPrimingPacket(writer));
    if (output.muxer) {
        if (!output.muxer->push(&sample, writer.streamIndex)) return muxerRefusal(writer);
    } else if (output.stream) {
        noteHeaderFrame(writer, sample);
        const bool written =
            writeFully(*output.stream, writer.leadingBytes) && writeFully(*output.stream, sample.bytes());
        writer.leadingBytes.clear();
        if (!written) {
            throw Failure(errorFromStream(CodecError::StreamWrite, output.stream.get()));
        }
    } else {
        if (writer.parked) return Flow::OutputWaiting;
        writer.parked = copyOf(sample);  // The component will reuse its buffer.
        settleEndOfPulled(writer, *writer.parked);
    }
    ++writer.samplesWritten;
    if (header) ++writer.headersWritten;
    if (soundless) ++writer.soundlessWritten;
    sample.reset();
    return Flow::Moved;
}

Flow endOutput(Writer& writer) {
    const Output& output = *writer.output;
    if (output.muxer && !output.muxer->endOfStream(writer.streamIndex)) return muxerRefusal(writer);
    if (output.stream && !rewriteHeaderFrame(writer)) {
        throw Failure(errorFromStream(CodecError::StreamWrite, output.stream.get()));
    }
    if (output.stream && !output.stream->flush()) {
        throw Failure(errorFromStream(CodecError::StreamWrite, output.stream.get()));
    }
    writer.ended = true;
    return Flow::Moved;
}

bool isFatalError(FilterKind kind, const ErrorInfo& error, bool draining) {
    switch (kind) {
        case FilterKind::VideoFilter: return true;
        case FilterKind::ContainerFilter: return false;
        default: return !error.is(CodecError::NoOutput) && !(draining && error.is(CodecError::EndOfStream));
    }
}

struct Step {
    bool delivered;  ///< There was output, even if all of it lay before the start position or after the stop.
    bool declined;   ///< The component has asked for other input.
};

// A decoder's refusal, or that of a filter that reshapes the stream before it, is the input's.
Failure failureOf(const Chain& chain, const Filter& filter) {
    const bool inputs = readsCodedStream(filter);
    return Failure(errorFromCodec(*filter.component), inputs ? chain.reader.input->socketIndex : Failure::kNoInput);
}

// Where a stopped job cuts the filter's output. Pictures that a decoder or a video filter makes of those it has had,
// to fill a gap before the next or to hold a long last one, go no further than a picture past the latest: the stop
// does not fill a gap up to it, and a job stopped in a long gap ends there.
double stopOf(const Filter& filter) {
    const auto* video = asVideo(filter.outputInfo.get());
    if (!video || filter.latestInput < 0) return filter.stopTime;
    const double rate = video->frameRate();
    const double period = std::isfinite(rate) && rate > 0 ? 1 / rate : 0;
    return std::min(filter.stopTime, filter.latestInput + period);
}

Step process(const Chain& chain, Filter& filter, MediaSample* input) {
    Codec& component = *filter.component;
    filter.sample->reset();
    if (input && !isEmpty(input)) {
        filter.latestInput = std::max(filter.latestInput, input->startTime());
        filter.fed = true;
    }
    const bool succeeded = component.process(input, filter.sample.get());
    if (!succeeded && isFatalError(filter.kind, *component.error(), input == nullptr)) throw failureOf(chain, filter);
    const bool delivered = !isEmpty(filter.sample.get());
    if (delivered && filter.stopTime >= 0) {
        cutAtStop(*filter.sample, stopOf(filter), *component.outputStreamInfo());
        filter.pastStop = filter.pastStop || isEmpty(filter.sample.get());
    }
    if (delivered && filter.trimOffset > 0)
        trimToOffset(*filter.sample, filter.trimOffset, *component.outputStreamInfo());
    return {.delivered = delivered, .declined = !succeeded};
}

Flow passOn(Chain& chain, Position filter);

// A video filter can make many pictures of one (a frame-rate converter filling a gap, or holding a long last picture):
// after its share the chain gives way, so that a job is told of its progress, and can be stopped, between them. A
// stopped job wants none of those copies past the stop, nor, where its output is not cut there, any.
enum class Repeat { Go, GiveWay, Stop };
Repeat repeat(Chain& chain, const Filter& filter) {
    if (filter.kind != FilterKind::VideoFilter) return Repeat::Go;
    if (filter.pastStop || (chain.writer.stopped && filter.stopTime < 0)) return Repeat::Stop;
    if (!chain.repeatsLeft) return Repeat::Go;
    return --*chain.repeatsLeft < 0 ? Repeat::GiveWay : Repeat::Go;
}

// Gives `sample` to the filter at `position`, or to the writer at the end, until nothing is left of it.
Flow feed(Chain& chain, Position position, MediaSample& sample) {
    while (!isEmpty(&sample)) {
        if (position == chain.filters.end()) return deliverToOutput(chain.writer, sample, isOfSource(chain));

        const size_t offered = sample.bytes().size();
        const Step step = process(chain, *position, &sample);
        if (step.delivered) {
            if (const Flow flow = passOn(chain, position); flow != Flow::Moved) return flow;
            if (isEmpty(&sample)) break;
            switch (repeat(chain, *position)) {
                case Repeat::Go: break;
                case Repeat::GiveWay: return Flow::GaveWay;
                case Repeat::Stop: sample.reset(); break;
            }
        } else if (sample.bytes().size() == offered) {
            if (!step.declined) throw failureOf(chain, *position);
            sample.reset();
        }
    }
    return Flow::Moved;
}

Flow drain(Chain& chain, Position first, Position last) {
    for (auto filter = first; filter != last; ++filter) {
        while (!filter->ended) {
            filter->ended = !process(chain, *filter, nullptr).delivered;
            if (const Flow flow = passOn(chain, filter); flow != Flow::Moved) return flow;
            if (filter->ended) break;
            const Repeat next = repeat(chain, *filter);
            if (next == Repeat::GiveWay) return Flow::GaveWay;
            filter->ended = next == Repeat::Stop;
        }
    }
    return Flow::Moved;
}

// When a decoder changes its format, the converters behind it deliver what they hold and make way for new ones.
Flow adaptDecoderOutput(Chain& chain, Position decoder) {
    const StreamInfo& actual = *decoder->component->outputStreamInfo();
    if (rawFormatsEqual(actual, *decoder->outputInfo)) return Flow::Moved;

    const auto first = std::next(decoder);
    const auto last = std::ranges::find(first, chain.filters.end(), false, &Filter::replaceable);
    if (const Flow flow = drain(chain, first, last); flow != Flow::Moved) return flow;

    FilterList adapters = openAdapters(actual, last == chain.filters.end() ? *chain.writer.info : *last->inputInfo);
    chain.filters.splice(chain.filters.erase(first, last), adapters);
    decoder->outputInfo = actual.clone();
    return Flow::Moved;
}

// Sends the filter's own sample down the rest of the chain.
Flow passOn(Chain& chain, Position filter) {
    if (isEmpty(filter->sample.get())) return Flow::Moved;
    if (isDecoder(*filter)) {
        if (const Flow flow = adaptDecoderOutput(chain, filter); flow != Flow::Moved) return flow;
    }
    return feed(chain, std::next(filter), *filter->sample);
}

}  // namespace

bool hasUndelivered(const Chain& chain) {
    const auto holdsData = [](const Filter& filter) { return !isEmpty(filter.sample.get()); };
    return !chain.reader.backlog.empty() || std::ranges::any_of(chain.filters, holdsData);
}

Flow deliverPending(Chain& chain) {
    for (auto filter = chain.filters.end(); filter != chain.filters.begin();) {
        if (const Flow flow = passOn(chain, --filter); flow != Flow::Moved) return flow;
    }
    for (auto& backlog = chain.reader.backlog; !backlog.empty(); backlog.pop_front()) {
        if (const Flow flow = pushThroughChain(chain, *backlog.front()); flow != Flow::Moved) return flow;
    }
    return Flow::Moved;
}

Flow pushThroughChain(Chain& chain, MediaSample& sample) {
    return feed(chain, chain.filters.begin(), sample);
}

Flow finishChain(Chain& chain) {
    const Flow flow = drain(chain, chain.filters.begin(), chain.filters.end());
    return flow == Flow::Moved ? endOutput(chain.writer) : flow;
}

RefPtr<MediaSample> copyOf(const MediaSample& sample) {
    auto copy = createMediaSample();
    copy->copyPropertiesFrom(sample);
    copy->setBuffer(allocated(createMediaBuffer(sample.bytes())));
    return copy;
}

}  // namespace dazud::kestrune
