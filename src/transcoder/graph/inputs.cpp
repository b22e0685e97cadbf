#include "transcoder/graph/inputs.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "api/demuxers.h"
#include "api/file_extensions.h"
#include "api/media_info.h"
#include "api/rewindable_stream.h"
#include "api/socket_streams.h"
#include "api/still_image.h"
#include "api/stream_text.h"
#include "codecs/media/stream_classes.h"
#include "codecs/media/video_frame.h"
#include "codecs/params/container_params.h"
#include "foundation/streams/file_stream.h"
#include "transcoder/component_tables.h"
#include "transcoder/graph/descriptions.h"
#include "transcoder/graph/pin_connection.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

constexpr int64_t kPcmFramesPerRead = 1024;
constexpr int kReadsForFirstTime = 4;

RefPtr<DemuxerParams> makeTransportParams(StreamType type, TransportDelivery delivery) {
    if (type != StreamType::MPEG_TS) return nullptr;
    auto params = makeRef<Mpeg2DemuxerParams>();
    params->outputTsPackets = delivery.packets;
    params->outputFrames = delivery.frames;
    return params;
}

RefPtr<DemuxerParams> makePcmParams(const StreamInfo& description) {
    auto params = makeRef<PcmDemuxerParams>();
    params->streamInfo = description.clone();
    return params;
}

void openDemuxer(Input& input, DemuxerParams* params) {
    if (!input.demuxer->open(input.stream.get(), params)) throw Failure(errorFromDemuxer(*input.demuxer, kNoStreams));
}

// Seconds as a person reads them, to the millisecond, whatever the locale.
std::string secondsText(double seconds) {
    std::array<char, 32> digits{};
    const double rounded = std::round(seconds * 1000) / 1000;
    return {digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), rounded).ptr};
}

// Where the input ends, counted as start positions are: where the stream that ends last ends, which a stream that
// begins late may put long after the longest stream's duration; else that duration. 0 when the demultiplexer knows
// neither.
double endOf(Demuxer& demuxer) {
    const SplitterInfo* found = demuxer.splitterInfo();
    double end = 0;
    if (!found) return end;
    for (const auto& stream : *found->streams()) {
        const double duration = stream && stream->streamInfo() ? stream->streamInfo()->duration() : 0;
        if (std::isfinite(duration)) end = std::max(end, duration);
    }
    const double latest = found->end() - found->presentationStart();
    return std::isfinite(latest) ? std::max(end, latest) : end;
}

ErrorInfo startPastTheEnd(const Input& input, int32_t socketIndex, double end) {
    std::string hint = "The start position of input #" + std::to_string(socketIndex) + ", " +
                       secondsText(input.startPosition) + " s, lies past its end";
    hint += end > 0 ? ": it ends at " + secondsText(end) + " s." : ".";
    return {CodecError::InvalidParameter, hint};
}

// A start position past the end would leave nothing to deliver. Where the demultiplexer does not know the end, its
// seek says so.
void requireStartWithin(Input& input, int32_t socketIndex) {
    const double end = endOf(*input.demuxer);
    if (input.startPosition > 0 && end > 0 && input.startPosition > end) {
        throw Failure(startPastTheEnd(input, socketIndex, end));
    }
}

// Raw pictures have no index: their file's size and the pin's rate say where they end.
void requireRawStartWithin(const Input& input, int32_t socketIndex, const StreamInfo& info, int64_t pictureSize) {
    const auto* video = asVideo(&info);
    const int64_t size = input.stream->size();
    if (input.startPosition <= 0 || !video || info.streamType() != StreamType::UncompressedVideo || size <= 0 ||
        !(video->frameRate() > 0)) {
        return;
    }
    const double end = static_cast<double>(size / pictureSize) / video->frameRate();
    if (input.startPosition > end) throw Failure(startPastTheEnd(input, socketIndex, end));
}

void notePositionOrigin(Input& input) {
    const SplitterInfo* found = input.demuxer->splitterInfo();
    const double origin = found ? found->positionOrigin() : 0.0;
    input.positionOrigin = std::isfinite(origin) ? origin : 0.0;
}

void seekTo(Input& input, double position) {
    if (!input.demuxer->seek(position)) throw Failure(errorFromDemuxer(*input.demuxer, kAllStreams));
    notePositionOrigin(input);
}

void seekToStartPosition(Input& input, int32_t socketIndex) {
    if (input.startPosition <= 0) return;
    if (!input.demuxer->seek(input.startTime())) {
        if (input.demuxer->error()->is(CodecError::EndOfStream)) throw Failure(startPastTheEnd(input, socketIndex, 0));
        throw Failure(errorFromDemuxer(*input.demuxer, kAllStreams));
    }
    notePositionOrigin(input);
}

// Without a start position the demultiplexer is read from its first sample, and what lies before its presentation
// start is cut off as if it had been sought there.
void findPresentationStart(Input& input) {
    const SplitterInfo* found = input.demuxer->splitterInfo();
    const double start = found ? found->presentationStart() : 0.0;
    if (!(start > 0) || !std::isfinite(start)) return;
    input.presentationStart = start;
    if (input.startPosition <= 0) input.seekTime = 0.0;
}

void reopenDemuxer(Input& input) {
    input.demuxer->close();
    rewindStream(*input.stream);
    openDemuxer(input, nullptr);
}

// The chain is built from the pin's description, not from the container's: one that gives only a type, or nothing,
// leaves the decoder and the converters without what the stream has.
void requireWholeDescription(const std::string& which, int32_t pinIndex, const StreamInfo& pin,
                             const StreamInfo& stream) {
    std::vector<const char*> lacks;
    if (pin.streamType() == StreamType::Unknown && stream.streamType() != StreamType::Unknown)
        lacks.push_back("stream type");
    const auto* audio = asAudio(&pin);
    const auto* audioOfStream = asAudio(&stream);
    if (audio && audioOfStream && audioOfStream->sampleRate() > 0 && audioOfStream->channels() > 0 &&
        (audio->sampleRate() <= 0 || audio->channels() <= 0)) {
        lacks.push_back("sample rate and channels");
    }
    const auto* video = asVideo(&pin);
    const auto* videoOfStream = asVideo(&stream);
    if (video && videoOfStream && videoOfStream->frameWidth() > 0 && videoOfStream->frameHeight() > 0 &&
        (video->frameWidth() <= 0 || video->frameHeight() <= 0)) {
        lacks.push_back("picture size");
    }
    if (lacks.empty()) return;
    std::string text;
    for (size_t i = 0; i < lacks.size(); ++i) text += std::string(i == 0 ? "" : " and ") + lacks[i];
    const std::string described =
        pin.streamType() == StreamType::Unknown ? "a stream" : std::string(streamTypeName(pin.streamType()));
    throw Failure({CodecError::InvalidParameter,
                   which + " describes " + described + " without its " + text + ", which stream #" +
                       std::to_string(pinIndex) + " of the input (" + streamTypeName(stream.streamType()) +
                       ") has: give the pin the whole description, as a probe does, or the socket no pins."});
}

// A pin of the application's, which it may have found in another file, must describe the stream at its place.
void requireDescribedStream(Demuxer& demuxer, int32_t socketIndex, int32_t pinIndex, const StreamInfo& pin) {
    const SplitterInfo* found = demuxer.splitterInfo();
    const int32_t count = found ? found->streams()->size() : 0;
    const std::string which = "Input #" + std::to_string(socketIndex) + " pin #" + std::to_string(pinIndex);
    if (pinIndex >= count) {
        throw Failure({CodecError::InvalidParameter,
                       which + " has no stream: the input holds " + std::to_string(count) + " stream(s)."});
    }
    const SplitterStreamInfo* entry = found->streams()->at(pinIndex);
    const StreamInfo* stream = entry ? entry->streamInfo() : nullptr;
    if (!stream) return;
    // A pin of the application's own at the place of a stream that is not read is refused as the probe's would be.
    if (!stream->isRead()) throw Failure(notReadError(pinIndex, *stream));
    const bool sameType = pin.streamType() == StreamType::Unknown || pin.streamType() == stream->streamType();
    if (!sameType || pin.mediaType() != stream->mediaType()) {
        throw Failure({CodecError::InvalidParameter, which + " describes " + streamTypeText(pin.streamType()) +
                                                         ", but stream #" + std::to_string(pinIndex) +
                                                         " of the input is " + streamTypeName(stream->streamType()) +
                                                         "."});
    }
    requireWholeDescription(which, pinIndex, pin, *stream);
}

RefPtr<MediaBuffer> findDecoderConfig(Demuxer& demuxer, int32_t streamIndex) {
    const SplitterInfo* found = demuxer.splitterInfo();
    const SplitterStreamInfo* stream = found ? found->streams()->at(streamIndex) : nullptr;
    if (!stream) throw Failure({CodecError::Failed, "Stream not found in demuxer"});
    MediaBuffer* config = stream->decoderConfig();
    return config && config->dataSize() > 0 ? config : nullptr;
}

RefPtr<MediaBuffer> findLeadingFrame(Demuxer& demuxer, int32_t streamIndex) {
    const SplitterInfo* found = demuxer.splitterInfo();
    const SplitterStreamInfo* stream = found ? found->streams()->at(streamIndex) : nullptr;
    MediaBuffer* frame = stream ? stream->leadingFrame() : nullptr;
    return frame && frame->dataSize() > 0 ? frame : nullptr;
}

int64_t pictureSizeOf(const StreamInfo& info) {
    VideoFrame frame;
    return frame.init(asVideo(&info)) ? frame.sizeInBytes() : 0;
}

int64_t pcmReadSizeOf(const StreamInfo& info) {
    const int64_t frameSize = asAudio(&info) ? bytesPerFrameOf(*asAudio(&info)) : 0;
    return std::in_range<int32_t>(frameSize) ? frameSize * kPcmFramesPerRead : 0;
}

// An image is decoded once to learn its size and colour format. It is read whole, as one sample.
int64_t probeImageInput(Reader& reader) {
    Stream& stream = *reader.input->stream;
    const auto file = readWholeStream(stream);
    const auto format = decodeStillImage(file.get()).format;
    rewindStream(stream);

    auto* video = asVideo(reader.info.get());
    if (!video) throw Failure(CodecError::Unsupported);
    copyGeometry(*video, *format);
    copyColorFormat(*video, *format);
    video->setScanType(format->scanType());
    return file->capacity();
}

// The decoder completes the description of audio without a container, and says how much it takes at a time.
int64_t probeRawAudioInput(Reader& reader) {
    const StreamType type = reader.info->streamType();
    if (!isSpeechStreamType(type) && type != StreamType::MPEG_Audio && type != StreamType::AAC) {
        throw Failure(CodecError::Unsupported);
    }
    const auto decoder = createDecoder(*reader.info, nullptr).codec;
    if (!decoder->open(reader.info.get(), describeUncompressed(*reader.info).get(), nullptr)) {
        throw Failure(errorFromCodec(*decoder));
    }
    reader.info = describeSource(*decoder->inputStreamInfo());
    if (decoder->inputBufferSize() < 1) throw Failure(CodecError::Unsupported);
    return decoder->inputBufferSize();
}

// Returns the number of bytes to read at a time, or 0 when the description does not tell.
int64_t prepareRawReader(Reader& reader) {
    const StreamInfo& info = *reader.info;
    if (info.streamType() == StreamType::UncompressedVideo) return pictureSizeOf(info);
    if (info.streamType() == StreamType::LPCM) return pcmReadSizeOf(info);
    if (isImageStreamType(info.streamType())) return probeImageInput(reader);
    // Compressed video cannot be cut into pictures without a demultiplexer.
    if (info.mediaType() == MediaType::Video) {
        throw Failure({TranscoderError::NoChain, "Compressed video without a container cannot be cut into pictures."});
    }
    return probeRawAudioInput(reader);
}

// The time of the stream's first sample from the demultiplexer's position; unknown for a stream that has ended before
// it, which then starts empty.
double readFirstTime(const Reader& reader) {
    Demuxer& demuxer = *reader.input->demuxer;
    const auto sample = createMediaSample();
    for (int i = 0; i < kReadsForFirstTime && sample->startTime() < 0; ++i) {
        if (demuxer.read(sample.get(), reader.streamIndex)) continue;
        if (demuxer.error()->is(CodecError::EndOfStream)) return kNoTime;
        throw Failure(errorFromDemuxer(demuxer, reader.streamIndex));
    }
    return sample->startTime();
}

// `position` is where the demultiplexer has been sought to: the start position, or before it by a decoder's warm-up.
void findSeekTime(Input& input, std::span<const Reader* const> readers, double position) {
    for (const Reader* reader : readers) {
        const double time = readFirstTime(*reader);
        if (time >= 0 && (input.seekTime < 0 || time < input.seekTime)) input.seekTime = time;
    }
    // These two demultiplexers go back by being opened again.
    if (input.streamType == StreamType::OGG || input.streamType == StreamType::WebM) reopenDemuxer(input);
    seekTo(input, position);
}

// The ADTS splitter cannot seek: its frames are read from the first, and a copy skips those that end before the start
// position, so that it begins with the frame that holds it.
bool cannotSeek(StreamType type) {
    return type == StreamType::AAC;
}

void skipToStartPosition(Input& input, const Reader& reader) {
    const auto sample = createMediaSample();
    const auto readFrame = [&] {
        if (!input.demuxer->read(sample.get(), reader.streamIndex)) {
            throw Failure(errorFromDemuxer(*input.demuxer, reader.streamIndex));
        }
    };
    int64_t before = 0;
    for (readFrame(); sample->endTime() <= input.startTime(); readFrame()) ++before;
    input.seekTime = sample->startTime();
    reopenDemuxer(input);
    for (; before > 0; --before) readFrame();
}

// How far before the start position a decoder must begin for the first sample kept to be what a decode of the whole
// stream gives there. The demultiplexer then goes to the frame at or before that time.
double warmUpOf(const StreamInfo& info) {
    const auto* audio = asAudio(&info);
    if (!audio || audio->sampleRate() <= 0) return 0;
    const double rate = audio->sampleRate();
    if (info.streamType() == StreamType::AC3) {
        // ATSC A/52 7.9.4: the first block of a frame overlaps the last block of the one before.
        return 1536 / rate;
    }
    if (info.streamType() == StreamType::AAC) {
        // ISO/IEC 14496-3 4.6.11: a frame's second half is overlapped with the next one; SBR delays its output further.
        return 2048 / rate;
    }
    if (info.streamType() == StreamType::Vorbis) {
        // Vorbis I, 1.3.2: a packet only completes the overlap with the one before it, so decoding begins a packet
        // early. No packet spans more than half the longest block, of 8192 samples.
        return 4096 / rate;
    }
    if (info.streamType() != StreamType::MPEG_Audio) return 0;
    // ISO/IEC 11172-3 2.4.3: the synthesis filter holds 480 samples of the frames before. A stream of an unknown layer
    // is taken for layer III, which needs most.
    if (info.streamSubType() == StreamSubType::MPEG_Audio_Layer1) return 2 * 384 / rate;
    if (info.streamSubType() == StreamSubType::MPEG_Audio_Layer2) return 1152 / rate;

    // Layer III: main_data_begin reaches back 511 bytes (255 at the low rates of ISO/IEC 13818-3) into the main data
    // of the frames before, fewest a frame at the lowest bit rate. Two more frames fill the overlap of the hybrid
    // filter bank and the synthesis filter.
    const bool mpeg1 = rate >= 32000;
    const bool mono = audio->channels() == 1;
    const double samplesPerFrame = mpeg1 ? 1152 : 576;
    const int reservoir = mpeg1 ? 511 : 255;
    const int frameBytes = static_cast<int>((mpeg1 ? 144 * 32000 : 72 * 8000) / rate);
    const int sideInfoBytes = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const int mainDataBytes = std::max(1, frameBytes - 4 - 2 - sideInfoBytes);  // less the header and a CRC
    const int frames = (reservoir + mainDataBytes - 1) / mainDataBytes + 2;
    return frames * samplesPerFrame / rate;
}

// Elementary video of these standards carries no times, so a demultiplexer can only guess where a time lies, and the
// pictures that it delivers from there are timed as if they began the stream.
bool hasNoTimes(StreamType type) {
    return type == StreamType::MPEG4_Video || type == StreamType::H261 || type == StreamType::H263 ||
           type == StreamType::H264 || type == StreamType::VC1;
}

bool decodes(const Chain& chain) {
    return std::ranges::any_of(chain.filters,
                               [](const Filter& filter) { return isUncompressed(filter.outputInfo->streamType()); });
}

void enableOnly(Demuxer& demuxer, std::span<const Reader* const> readers) {
    const auto enable = [&](int32_t index, bool on) {
        if (!demuxer.enableStream(index, on)) throw Failure(errorFromDemuxer(demuxer, index));
    };
    const SplitterInfo* found = demuxer.splitterInfo();
    const int32_t count = found ? found->streams()->size() : 0;
    for (int32_t index = 0; index < count; ++index) {
        if (std::ranges::count(readers, index, &Reader::streamIndex) == 0) enable(index, false);
    }
    for (const Reader* reader : readers) enable(reader->streamIndex, true);
}

// A named file that cannot seek, such as a FIFO, opened here so that it is read once; null for any other file, which
// the probe and the reader open by name, each for itself.
RefPtr<Stream> openForwardOnlyFile(MediaSocket& socket) {
    if (socket.stream() || !socket.file()) return nullptr;
    // Its bytes go to the probe as a stream, whose type is the one that its name gives; the probe explains a name
    // that gives none, and a file that does not open.
    const StreamType type = socket.streamType() != StreamType::Unknown
                                ? socket.streamType()
                                : streamTypeFromFileExtension(socket.file()).type;
    if (!isReadableFileType(type)) return nullptr;
    const RefPtr<Stream> file = createFileStream(socket.file(), io::FileMode::Open, io::FileAccess::Read);
    if (!file->open()) return nullptr;
    if (file->canSeek()) {
        file->close();
        return nullptr;
    }
    socket.setFoundType(type, socket.streamSubType());
    return file;
}

}  // namespace

ProbedStream probeInput(MediaSocket& socket) {
    const bool probes = socket.pins()->empty() && !isServedByApplication(socket);
    Stream* own = socket.stream();
    const RefPtr<Stream> forwardFile = probes ? openForwardOnlyFile(socket) : nullptr;
    const RefPtr<Stream> stream = own ? RefPtr<Stream>(own) : forwardFile;
    const bool forwardOnly = stream && !stream->canSeek();
    requireSeekingFor(socket.streamType(), stream.get(), "input");
    if (!probes) return {};

    // An application's stream is opened once, for the probe and the job, as a named file that cannot seek is. One
    // that cannot seek is read again from what the probe has kept of it.
    ProbedStream result;
    RefPtr<Stream> seen;
    if (stream) {
        if (own) result.opening = StreamOpening(*own);
        result.stream = forwardOnly ? createRewindableStream(*stream) : stream;
        seen = createOpenView(*result.stream);
    }
    const auto info = makeRef<MediaInfo>();
    MediaSocket& probed = *info->inputs()->at(0);
    probed.setFile(socket.file());
    probed.setStream(seen.get());
    probed.setStreamType(socket.streamType());
    if (!info->open()) throw Failure(*info->error());
    if (seen) rewindStream(*seen);
    addFindingsOfMediaInfo(*info, socket);
    return result;
}

Input openPushedContainer(const MediaSocket& socket, TransportDelivery delivery) {
    const StreamType type = socket.streamType();
    if (type != StreamType::H264 && type != StreamType::MPEG_PS && type != StreamType::MPEG_TS) {
        throw Failure({CodecError::Unsupported,
                       std::string("An input of type ") + streamTypeName(type) +
                           " without pins cannot be pushed: only H.264 and MPEG program and transport streams "
                           "are pushed as they are; read it from a file or an application's stream instead."});
    }
    Input input;
    input.streamType = type;
    input.metadata = socket.metadata();
    input.demuxer = createMpegSystemsReader(MpegSystemsReader::Pushed, type);
    openDemuxer(input, makeTransportParams(type, delivery).get());
    return input;
}

void addPinsFromDemuxer(Input& input, MediaSocket& socket) {
    const SplitterInfo* found = input.demuxer->splitterInfo();
    if (!found) throw Failure(errorFromDemuxer(*input.demuxer, kNoStreams));
    for (const auto& stream : *found->streams()) addFoundPin(socket, *stream->streamInfo());
    socket.setFoundType(found->streamType(), found->streamSubType());
    socket.setFoundMetadata(found->metadata());
    input.metadata = found->metadata();
}

Input openInput(MediaSocket& socket, int32_t socketIndex, const StreamInfo& firstStream, TransportDelivery delivery,
                ProbedStream* probed) {
    if (isServedByApplication(socket)) {
        Input pushed = isContainerStreamType(socket.streamType()) ? openPushedContainer(socket, delivery) : Input{};
        pushed.socketIndex = socketIndex;
        return pushed;
    }
    Input input;
    input.socketIndex = socketIndex;
    const bool named = socket.streamType() == StreamType::Unknown && !socket.stream();
    input.stream = probed ? probed->stream : inputStreamOf(socket);
    input.metadata = socket.metadata();
    const StreamType type = input.streamType = socket.streamType();
    if (type == StreamType::Unknown && socket.stream()) {
        throw Failure({TranscoderError::UndefinedSocketType,
                       "Input #" + std::to_string(socketIndex) +
                           " is an application's stream without a stream type: set the socket's type to one of " +
                           readableFileTypes() + "."});
    }
    if (type == StreamType::Unknown) {
        if (named) requireInputFileThere(socket);
        throw Failure(named ? unknownExtensionError(socket.file(), true, isReadableFileType)
                            : unreadableTypeError(socket));
    }
    input.opening = probed ? std::move(probed->opening) : StreamOpening(*input.stream);

    const bool wantsPackets = type == StreamType::MPEG_TS && delivery.packets;
    input.demuxer = wantsPackets ? createMpegSystemsReader(MpegSystemsReader::Sequential, type) : createDemuxer(type);
    if (input.demuxer) {
        const bool rawPcm = type == StreamType::LPCM || type == StreamType::ALAW_PCM || type == StreamType::MULAW_PCM;
        openDemuxer(input, (rawPcm ? makePcmParams(firstStream) : makeTransportParams(type, delivery)).get());
        input.startPosition = std::max(0.0, socket.timePosition());
        findPresentationStart(input);
        requireStartWithin(input, socketIndex);
        // Where a stream without times goes depends on whether its chains decode it.
        if (!hasNoTimes(type) && !cannotSeek(type)) seekToStartPosition(input, socketIndex);
    } else if (type == StreamType::UncompressedVideo && socket.timePosition() > 0) {
        // Raw pictures are read from the first, and those before the start position are dropped as they come.
        input.startPosition = socket.timePosition();
        input.seekTime = 0.0;
    }
    return input;
}

Reader createReader(Input& input, int32_t socketIndex, int32_t pinIndex, RefPtr<StreamInfo> description) {
    Reader reader;
    reader.input = &input;
    reader.info = std::move(description);
    if (input.demuxer) {
        const bool packets = isPacketStreamType(reader.info->streamType());
        reader.streamIndex = packets ? kAnyStream : pinIndex;
        // A pushed container whose pins the application gave has not seen its streams yet.
        const bool streamsKnown = !input.isPushed() || input.pushStarted;
        if (!packets && streamsKnown) {
            requireDescribedStream(*input.demuxer, socketIndex, pinIndex, *reader.info);
            reader.decoderConfig = findDecoderConfig(*input.demuxer, pinIndex);
            reader.leadingFrame = findLeadingFrame(*input.demuxer, pinIndex);
        }
    } else if (input.stream) {
        const int64_t readSize = prepareRawReader(reader);
        if (readSize < 1 || !std::in_range<int32_t>(readSize)) throw Failure(CodecError::OutOfMemory);
        requireRawStartWithin(input, socketIndex, *reader.info, readSize);
        reader.sample->setBuffer(allocated(createMediaBuffer(static_cast<int32_t>(readSize))));
    }
    return reader;
}

namespace {

// Takes the demultiplexer of `input` to where its readers begin, and leaves it delivering their streams alone.
void prepareDemuxer(Graph& graph, Input& input) {
    std::vector<const Reader*> readers;
    bool allDecode = true;
    for (const Chain& chain : graph.chains) {
        if (chain.reader.input != &input || chain.reader.streamIndex == kAnyStream) continue;
        readers.push_back(&chain.reader);
        allDecode = allDecode && decodes(chain);
    }
    if (!input.demuxer || readers.empty()) return;
    const StreamType type = input.streamType;
    if (input.startPosition > 0 && (hasNoTimes(type) || cannotSeek(type)) && allDecode) {
        // Decoded from the first frame or picture: those before the start position are dropped.
        input.seekTime = 0.0;
    } else if (input.startPosition > 0 && cannotSeek(type)) {
        skipToStartPosition(input, *readers.front());
    } else if (input.startPosition > 0) {
        double position = input.startTime();
        if (allDecode) {
            for (const Reader* reader : readers)
                position = std::min(position, input.startTime() - warmUpOf(*reader->info));
            position = std::max(0.0, position);
        }
        if (hasNoTimes(type) || position != input.startTime()) seekTo(input, position);
        findSeekTime(input, readers, position);
    }
    if (!input.deliversInOwnOrder()) enableOnly(*input.demuxer, readers);
}

}  // namespace

void prepareDemuxers(Graph& graph) {
    for (auto& [index, input] : graph.inputs) concerningInput(index, [&] { prepareDemuxer(graph, input); });
}

}  // namespace dazud::kestrune
