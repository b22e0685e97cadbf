/*
 * Finds out what an input holds by running a demultiplexer or an image decoder on it just until
 * its streams are known. `open` does this at once for a file or an application's stream; for an
 * input with neither it only sets up `pushDemuxer_`, which `push` and `endOfStream` then feed
 * until `ready_` is set. Every successful path ends in `publish`, which replaces the outputs. The
 * private steps throw `Failure`, and `attempt` in the public operations turns it into the recorded
 * error.
 */
#include "api/media_info.h"

#include <algorithm>

#include "api/demuxers.h"
#include "api/file_extensions.h"
#include "api/socket_streams.h"
#include "api/still_image.h"
#include "api/stream_text.h"
#include "codecs/media/stream_classes.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

// The hint in `openForPushing` spells this list out in words, so the two have to change together.
constexpr StreamType kPushableTypes[] = {StreamType::H264,        StreamType::MPEG_Audio, StreamType::MPEG1_Video,
                                         StreamType::MPEG2_Video, StreamType::MPEG_PS,    StreamType::MPEG_TS};

// The result is borrowed from the demultiplexer, so it must be published while that is still
// alive.
const SplitterInfo& findingsOf(Demuxer& demuxer) {
    const SplitterInfo* found = demuxer.splitterInfo();
    if (!found) throw Failure(ownError(demuxer));
    return *found;
}

}  // namespace

MediaInfo::MediaInfo() {
    inputs()->add(makeRef<MediaSocket>().get());
}

bool MediaInfo::open() {
    forgetStreamFailures(*inputs());
    const bool opened = attempt([this]() -> ErrorInfo {
        MediaSocket* input = inputs()->at(0);
        if (inputs()->size() != 1 || !input) return {CodecError::InvalidParameter, "Inputs count must be 1."};
        // This follows the check of the inputs, so a call with a wrong number of them leaves an
        // earlier session and its outputs as they were.
        close();
        // Nothing of the last input is left to be mistaken for this one's, should it fail. The old list, frozen, is
        // let go as a successful open lets it go.
        replaceOutputs(makeRef<MediaSocketList>());
        if (isServedByApplication(*input)) {
            openForPushing(input->streamType());
            return {};
        }

        requireFileName(*input, "Input #0");
        // Noted before `inputStreamOf` runs, because the type is read again after it. It is true
        // when the caller gave a file name and no type, so that an unreadable type is blamed on
        // the extension. A type set by the caller goes on to `probeContainer`, which names the
        // type instead.
        const bool named = input->streamType() == StreamType::Unknown && !input->stream();
        const auto stream = inputStreamOf(*input);
        if (named && !isReadableFileType(input->streamType())) {
            requireInputFileThere(*input);
            return unknownExtensionError(input->file(), true, isReadableFileType);
        }
        const StreamOpening opening(*stream);  // Closed again before the answer.
        // As the transcoder refuses it: a reader that seeks would fail on a FIFO or a pipe for a cause of its own.
        requireSeekingFor(input->streamType(), stream.get(), "input");
        // Index 0 lets `attempt` find the socket and put the file's name into the hint. A
        // `Failure` that already has an index keeps it.
        concerningInput(0, [&] {
            if (isImageStreamType(input->streamType())) {
                probeImage(*stream, *input);
            } else {
                probeContainer(*stream, *input);
            }
        });
        return {};
    });
    // By now `attempt` has recorded the error, whether it was returned or thrown, so this one
    // place covers both.
    if (!opened) error()->assign(withStreamCause(*error(), *inputs()));
    return opened;
}

bool MediaInfo::push(int32_t inputIndex, MediaSample* sample) {
    return attempt([&]() -> ErrorInfo {
        // Only an input that is to be pushed has a `pushDemuxer_`, so pushing after a file was
        // opened gives this answer too.
        if (!pushDemuxer_) return {CodecError::InvalidOperation, "MediaInfo is not open."};
        if (inputIndex != 0) return {CodecError::InvalidParameter, "Input index is not valid."};
        // A null sample is ignored and does not end the input; that takes `endOfStream`.
        if (!sample) return {};
        if (!sample->buffer()) return {CodecError::InvalidParameter, "Buffer is null."};
        probePushedBytes(*sample->buffer());
        return {};
    });
}

bool MediaInfo::endOfStream(int32_t inputIndex) {
    return attempt([&]() -> ErrorInfo {
        // A file or stream was read to its findings by `open`, so there is nothing to end and the
        // call succeeds.
        if (!pushDemuxer_) return {};
        if (inputIndex != 0) return {CodecError::InvalidParameter, "Input index is not valid."};
        // As the same bytes in a file would be: one of none is empty.
        if (!ready_ && !pushedBytes_) {
            ErrorInfo empty(CodecError::InvalidStream, kEmptyInputHint);
            empty.setBlock(pushDemuxer_->name());
            return empty;
        }
        if (!ready_) probePushedEnd();
        const MediaSocket* found = ready_ ? outputs()->at(0) : nullptr;
        // Being ready is not enough: a published socket without pins is answered like an input in
        // which nothing was found.
        if (!found || found->pins()->empty())
            return {CodecError::InvalidStream, "The input ended before a stream was found."};
        return {};
    });
}

bool MediaInfo::pull(int32_t* /*outputIndex*/, MediaSample* /*sample*/) {
    return report({CodecError::InvalidOperation,
                   "MediaInfo_pull has nothing to give: a media-information object describes its input in "
                   "MediaInfo_outputs, and a transcoder gives its samples (Transcoder_pull)."});
}

// `pushedBytes_` may keep its value, since it is read only while there is a `pushDemuxer_` and
// `openForPushing` clears it for each new one.
void MediaInfo::close() {
    pushDemuxer_.reset();
    ready_ = false;
}

void MediaInfo::openForPushing(StreamType type) {
    if (std::ranges::count(kPushableTypes, type) == 0) {
        throw Failure({CodecError::Unsupported,
                       "An input of type " + streamTypeText(type) +
                           " cannot be pushed to be described: only H.264, MPEG audio, MPEG-1 and MPEG-2 video "
                           "and MPEG program and transport streams are; describe it from a file or an application's "
                           "stream instead."});
    }
    auto demuxer = createMpegSystemsReader(MpegSystemsReader::Pushed, type);
    // There is no stream to open, as the bytes arrive through `pushBuffer`. The member is set only
    // after this succeeds, so a failed open leaves `push` answering that nothing is open.
    if (!demuxer->open(nullptr, nullptr)) throw Failure(ownError(*demuxer));
    pushDemuxer_ = std::move(demuxer);
    pushedBytes_ = false;
}

void MediaInfo::probeContainer(Stream& stream, const MediaSocket& input) {
    const auto demuxer = createDemuxer(input.streamType());
    if (!demuxer) throw Failure(unreadableTypeError(input));
    if (!demuxer->open(&stream, nullptr)) throw Failure(ownError(*demuxer));
    // Opening is enough to know the streams of a file; no sample has to be read, as it must be for
    // pushed bytes.
    publish(findingsOf(*demuxer));
}

void MediaInfo::probeImage(Stream& stream, const MediaSocket& input) {
    const StillImage image = decodeStillImage(readWholeStream(stream).get());
    image.format->setStreamType(input.streamType());
    image.format->setStreamSubType(input.streamSubType());

    // The picture is dressed up as a container with one stream, so that `publish` handles it like
    // any other input. Its types are those of the input socket.
    const auto found = createSplitterInfo();
    found->setStreamType(input.streamType());
    found->setStreamSubType(input.streamSubType());
    found->setMetadata(image.metadata);
    found->addStream(image.format);
    publish(*found);
}

// The streams are known once the demultiplexer delivers its first sample.
void MediaInfo::probePushedBytes(MediaBuffer& bytes) {
    Demuxer& demuxer = *pushDemuxer_;
    // Taken before the loop, which uses the buffer up. Once true it stays true, so that
    // `endOfStream` can tell an empty input from one without streams.
    pushedBytes_ = pushedBytes_ || bytes.dataSize() > 0;
    // The loop relies on `pushBuffer` lowering `dataSize` as it takes bytes. A full demultiplexer
    // is no failure, because the read that follows makes room, and `NoOutput` from that read only
    // means that more bytes are needed. Once the streams are known, the rest of the buffer is left
    // alone.
    while (!ready_ && bytes.dataSize() > 0) {
        if (!demuxer.pushBuffer(&bytes) && !demuxer.error()->is(CodecError::BuffersFull))
            throw Failure(ownError(demuxer));
        if (!readPushedSample() && !demuxer.error()->is(CodecError::NoOutput)) throw Failure(ownError(demuxer));
    }
}

// A short input may give its first sample only once it has ended. One that ends without any, or that the demultiplexer
// cannot read at all, leaves nothing to describe.
void MediaInfo::probePushedEnd() {
    Demuxer& demuxer = *pushDemuxer_;
    // A null buffer tells the demultiplexer that no more bytes will come, so it can give out what
    // it was holding back.
    if (!demuxer.pushBuffer(nullptr)) throw Failure(ownError(demuxer));
    if (readPushedSample()) return;

    const ErrorInfo& error = *demuxer.error();
    const bool nothingFound =
        error.is(CodecError::NoOutput) || error.is(CodecError::EndOfStream) || error.is(CodecError::InvalidStream);
    // The three codes above return normally with `ready_` still false, and `endOfStream` then
    // gives its own answer that no stream was found. Anything else, such as a lack of memory, is
    // thrown as it is.
    if (!nothingFound) throw Failure(ownError(demuxer));
}

// Publishes what the demultiplexer has found once it delivers a sample. False, with its error, when it delivers none.
bool MediaInfo::readPushedSample() {
    Demuxer& demuxer = *pushDemuxer_;
    // The sample's content is thrown away; only its arrival matters. After a false answer the
    // reason is in the demultiplexer's error, which the caller must look at before it uses the
    // demultiplexer again.
    const auto sample = createMediaSample();
    if (demuxer.read(sample.get(), kAnyStream)) {
        publish(findingsOf(demuxer));
        return true;
    }
    return false;
}

// The new list is completed before it replaces the old one, and `ready_` is set last. If copying
// the metadata fails, the outputs stay as they were and the object does not claim to be ready.
void MediaInfo::publish(const SplitterInfo& found) {
    const auto socket = makeRef<MediaSocket>();
    for (const auto& stream : *found.streams()) addPin(*socket, *stream->streamInfo());
    if (const MediaSocket* input = inputs()->at(0)) {
        socket->setFile(input->file());
        socket->setStream(input->stream());
    }
    socket->setStreamType(found.streamType());
    socket->setStreamSubType(found.streamSubType());
    if (found.metadata()) socket->setMetadata(allocated(found.metadata()->clone()).get());

    auto sockets = makeRef<MediaSocketList>();
    sockets->add(socket.get());
    sockets->setImmutable(true);
    replaceOutputs(std::move(sockets));
    ready_ = true;
}

void fillSocketFromMediaInfo(const MediaInfo& info, MediaSocket& socket) {
    const MediaSocket* found = info.outputs()->at(0);
    // After a failed `open` the outputs are an empty list, and `socket` is then left untouched
    // without an error.
    if (info.outputs()->size() != 1 || !found) return;

    socket.setStreamType(found->streamType());
    socket.setFile(found->file());
    socket.setStream(found->stream());
    if (found->metadata()) socket.setMetadata(allocated(found->metadata()->clone()).get());
    // Pins are appended, so those that `socket` already has stay in front of the new ones.
    for (const auto& pin : *found->pins()) addPin(socket, *pin->streamInfo());
}

void addFindingsOfMediaInfo(const MediaInfo& info, MediaSocket& socket) {
    const MediaSocket* found = info.outputs()->at(0);
    if (info.outputs()->size() != 1 || !found) return;

    // The found type is recorded together with the socket's own subtype, not the one found.
    socket.setFoundType(found->streamType(), socket.streamSubType());
    if (found->metadata()) socket.setFoundMetadata(allocated(found->metadata()->clone()).get());
    for (const auto& pin : *found->pins()) addFoundPin(socket, *pin->streamInfo());
}

namespace {

// Cloning gives each pin its own description, so a change made through one socket does not reach
// the frozen outputs or the demultiplexer that supplied it.
RefPtr<MediaPin> pinWithCopyOf(const StreamInfo& description) {
    const auto pin = makeRef<MediaPin>();
    pin->setStreamInfo(description.clone().get());
    return pin;
}

}  // namespace

void addPin(MediaSocket& socket, const StreamInfo& description) {
    socket.pins()->add(pinWithCopyOf(description).get());
}

void addFoundPin(MediaSocket& socket, const StreamInfo& description) {
    socket.addFoundPin(pinWithCopyOf(description).get());
}

}  // namespace dazud::kestrune
