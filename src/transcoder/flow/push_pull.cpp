/*
 * Carries data between the application and the scheduler's chains: samples pushed into one chain,
 * container bytes pushed into a demultiplexer, and finished samples pulled from a writer. A writer
 * with neither muxer nor stream parks one sample at a time, so pushes answer InputFull until the
 * application has pulled it. A null sample ends an input.
 */
#include "transcoder/flow/push_pull.h"

#include <algorithm>
#include <string>

#include "api/component_errors.h"
#include "api/stream_text.h"
#include "codecs/media/stream_classes.h"
#include "codecs/media/video_frame.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

// Moves what the demultiplexer has through the chains. False when an output holds it up.
bool pumpPushDemuxer(Scheduler& scheduler, const Input& input) {
    // Output that is already waiting leaves `flow` at Moved, so the result is false without a
    // single step. True means that the demultiplexer's data has been used up or its chains have
    // ended.
    Flow flow = Flow::Moved;
    while (flow == Flow::Moved && !scheduler.writerWithOutput()) flow = scheduler.step(&input);
    return flow == Flow::InputNeeded || flow == Flow::Finished;
}

}  // namespace

// Ending with null may take several calls: while it answers InputFull, the application pulls and
// passes null again, which resumes the draining. Once the writer has ended, a further null does
// nothing and succeeds.
ErrorInfo pushSample(Scheduler& scheduler, Chain& chain, MediaSample* sample) {
    // An input that has been ended takes nothing more, as a pushed container does not.
    if (chain.writer.ended || (sample && chain.reader.ended))
        return sample ? CodecError::EndOfStream : CodecError::None;
    // Set before the checks for room, so that an end answered with InputFull still shuts out
    // further samples.
    if (!sample) chain.reader.ended = true;
    // Older data goes first, since a sample may only enter a chain that holds nothing undelivered.
    // Delivering it can itself park a sample, hence the second look at the writer.
    if (chain.writer.parked || deliverPending(chain) != Flow::Moved || chain.writer.parked)
        return TranscoderError::InputFull;
    if (!sample) return finishChain(chain) == Flow::Moved ? ErrorInfo() : TranscoderError::InputFull;
    if (isEmpty(sample)) return {};  // Nothing to take, as for a pushed container.

    // A sample that was taken in part counts as pushed: the application pulls, and then pushes the rest.
    const size_t offered = sample->bytes().size();
    // With 4096 bytes offered and 1024 left, the push succeeds and those 1024 stay in `sample`;
    // with all 4096 left, it is refused.
    const bool refused = scheduler.push(chain, *sample) != Flow::Moved && sample->bytes().size() == offered;
    return refused ? TranscoderError::InputFull : ErrorInfo();
}

namespace {

// The layout of a pushed picture, as its pin describes it; null for a sample of anything else.
const VideoStreamInfo* pushedPictureFormat(const Chain& chain, const MediaSample& sample, VideoFrame& picture) {
    const auto* video = asVideo(chain.reader.info.get());
    if (!video || video->streamType() != StreamType::UncompressedVideo || isEmpty(&sample)) return nullptr;
    return picture.init(video) ? video : nullptr;
}

// The bytes of the picture with no padding after any row.
int64_t tightSize(const VideoFrame& picture) {
    // A plane 6 pixels wide and 4 rows high, with 3 samples of one byte per pixel, adds 6 * 3 * 4
    // = 72 bytes; at a stride of 20 it would span 80. The first factor is widened so that the
    // product is computed in 64 bits.
    int64_t size = 0;
    for (int32_t i = 0; i < picture.planeCount(); ++i) {
        const PlaneInfo& plane = *picture.plane(i);
        size += int64_t{plane.width} * plane.samplesPerPixel * plane.bytesPerSample * plane.height;
    }
    return size;
}

// Where the pin gives no stride of its own, a picture of exactly the tight size has rows without padding.
bool hasTightRows(const VideoStreamInfo& video, const VideoFrame& picture, size_t size) {
    const int64_t tight = tightSize(picture);
    // Where the tight size equals the full size there is no padding to add, and the answer is
    // false.
    return video.stride() == 0 && tight < picture.sizeInBytes() && static_cast<int64_t>(size) == tight;
}

}  // namespace

ErrorInfo checkPushedPicture(const Chain& chain, const MediaSample& sample, int32_t inputIndex) {
    VideoFrame picture;
    const VideoStreamInfo* video = pushedPictureFormat(chain, sample, picture);
    if (!video) return {};
    const size_t size = sample.bytes().size();
    // A buffer larger than the picture passes; a smaller one passes only at exactly the tight
    // size, which `withPaddedRows` can expand.
    if (size >= static_cast<size_t>(picture.sizeInBytes()) || hasTightRows(*video, picture, size)) return {};
    const int64_t tight = tightSize(picture);
    // The tight size is named only where a picture of that size would have been accepted.
    const std::string packed = video->stride() == 0 && tight < picture.sizeInBytes()
                                   ? " (" + std::to_string(tight) + " with rows tightly packed)"
                                   : std::string();
    return {CodecError::InvalidParameter,
            "A picture pushed into input #" + std::to_string(inputIndex) + " has " + std::to_string(size) +
                " bytes, where its pin's " + std::to_string(video->frameWidth()) + "x" +
                std::to_string(video->frameHeight()) + " " + colorFormatName(video->colorFormat()) + " takes " +
                std::to_string(picture.sizeInBytes()) + packed + "."};
}

// Null means that the sample can go on as it is. Otherwise the result is a new sample with the
// same properties, and the pushed one is left unchanged.
RefPtr<MediaSample> withPaddedRows(const Chain& chain, const MediaSample& sample) {
    VideoFrame picture;
    const VideoStreamInfo* video = pushedPictureFormat(chain, sample, picture);
    if (!video || !hasTightRows(*video, picture, sample.bytes().size())) return nullptr;

    auto buffer = createMediaBuffer(picture.sizeInBytes());
    if (!buffer || !buffer->setData(0, picture.sizeInBytes())) throw Failure(CodecError::OutOfMemory);
    // `hasTightRows` has established that the source holds exactly the rows read below, so `from`
    // ends at the end of the sample.
    const uint8_t* from = sample.bytes().data();
    uint8_t* to = buffer->bytes().data();
    for (int32_t i = 0; i < picture.planeCount(); ++i) {
        const PlaneInfo& plane = *picture.plane(i);
        const size_t row = size_t{static_cast<uint32_t>(plane.width)} * plane.samplesPerPixel * plane.bytesPerSample;
        for (int32_t y = 0; y < plane.height; ++y, from += row) {
            // With rows of 18 bytes and a stride of 20, the second row moves from byte 18 to byte
            // 20, and bytes 38 and 39 become zero.
            std::copy_n(from, row, to + size_t{static_cast<uint32_t>(plane.stride)} * y);
            std::fill(to + size_t{static_cast<uint32_t>(plane.stride)} * y + row,
                      to + size_t{static_cast<uint32_t>(plane.stride)} * (y + 1), uint8_t{0});
        }
        to += plane.size;
    }
    auto padded = createMediaSample();
    padded->copyPropertiesFrom(sample);
    padded->setBuffer(std::move(buffer));
    return padded;
}

ErrorInfo pushContainerBytes(Scheduler& scheduler, Input& input, MediaSample* bytes) {
    // An ended input takes nothing more, whatever the outputs still hold.
    if (bytes && input.pushEnded) return CodecError::EndOfStream;
    // The end is noted before the outputs are looked at, so the input is closed even if this call
    // answers InputFull.
    if (!bytes) feedDemuxer(input, nullptr);
    if (scheduler.writerWithOutput()) return TranscoderError::InputFull;
    // A full demultiplexer is emptied into the chains and offered the same bytes again, until it
    // takes them or an output is in the way.
    while (!feedDemuxer(input, bytes)) {
        if (!pumpPushDemuxer(scheduler, input)) return TranscoderError::InputFull;
    }
    // The bytes are already taken, so an output that holds them up now does not turn the push into
    // a refusal.
    pumpPushDemuxer(scheduler, input);
    return {};
}

// False means only that the demultiplexer is full and the same bytes must be offered again; other
// errors are thrown. Empty bytes and a repeated end count as taken without reaching it.
bool feedDemuxer(Input& input, MediaSample* bytes) {
    if (bytes ? isEmpty(bytes) : input.pushEnded) return true;
    if (input.pushEnded) throw Failure(CodecError::EndOfStream);
    (bytes ? input.pushStarted : input.pushEnded) = true;
    if (input.demuxer->pushSample(bytes)) return true;
    if (input.demuxer->error()->is(CodecError::BuffersFull)) return false;
    throw Failure(ownError(*input.demuxer));
}

ErrorInfo pullSample(Scheduler& scheduler, int32_t* outputIndex, MediaSample& sample) {
    while (!scheduler.writerWithOutput()) {
        const Flow flow = scheduler.step();
        // OutputWaiting comes from a writer whose slot is occupied, so the loop condition looks
        // for that sample next.
        if (flow != Flow::Moved && flow != Flow::OutputWaiting) return explainStandstill(scheduler, flow);
    }
    Writer& writer = *scheduler.writerWithOutput();
    sample.copyPropertiesFrom(*writer.parked);
    sample.setBuffer(writer.parked->buffer());
    // Frees the slot; until then `deliverToOutput` answers OutputWaiting for this writer.
    writer.parked.reset();
    if (outputIndex) *outputIndex = writer.output->socketIndex;
    return {};
}

ErrorInfo explainStandstill(const Scheduler& scheduler, Flow flow) {
    if (flow == Flow::InputNeeded) return TranscoderError::InputNeeded;
    if (flow == Flow::Finished) return CodecError::EndOfStream;

    // The remaining reasons concern one writer: the muxer's own error tells why it takes no more,
    // and anything else is reported as an output with nowhere to write.
    const Writer& writer = scheduler.blockedWriter();
    if (flow == Flow::MuxerFull) return errorFromMuxer(*writer.output->muxer, writer.streamIndex);
    return {CodecError::BuffersFull,
            "No file or stream is set on output #" + std::to_string(writer.output->socketIndex)};
}

}  // namespace dazud::kestrune
