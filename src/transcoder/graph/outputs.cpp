#include "transcoder/graph/outputs.h"

#include <algorithm>

#include "api/component_errors.h"
#include "api/file_extensions.h"
#include "api/socket_streams.h"
#include "api/stream_text.h"
#include "codecs/params/container_params.h"
#include "transcoder/graph/carriage.h"
#include "transcoder/graph/descriptions.h"
#include "transcoder/graph/filters.h"
#include "transcoder/parameters/parameter_builders.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

// The range of the container types, bare PES and FLV among them.
bool namesAContainer(StreamType type) {
    return type >= StreamType::AVI && type <= StreamType::WebM;
}

FileType typeOf(const MediaSocket& socket, int32_t socketIndex) {
    const std::string which = "Output #" + std::to_string(socketIndex);
    if (socket.streamType() != StreamType::Unknown) {
        if (!isWritableFileType(socket.streamType())) {
            throw Failure({CodecError::Unsupported,
                           which + " is of stream type " + streamTypeText(socket.streamType()) +
                               ", which no writer takes. An output socket takes " + writableFileTypes() + "."});
        }
        return {socket.streamType(), socket.streamSubType()};
    }
    if (socket.stream()) {
        throw Failure({TranscoderError::UndefinedSocketType,
                       which + " is an application's stream without a stream type: set the socket's type to one of " +
                           writableFileTypes() + "."});
    }
    return streamTypeFromFileExtension(socket.file());
}

// WAVE holds unsigned bytes, and wider samples as signed or float little-endian. The others take signed little-endian.
int32_t storablePcmFlags(const AudioStreamInfo& pcm, StreamType container) {
    if (container != StreamType::WAVE) return 0;
    return pcm.bitsPerSample() <= 8 ? kPcmUnsigned : pcm.pcmFlags() & kPcmFloat;
}

RefPtr<StreamInfo> describeForMuxer(const Chain& chain) {
    auto description = chain.writer.info->clone();
    auto* audio = asAudio(description.get());
    if (audio && audio->streamType() == StreamType::LPCM) {
        audio->setBytesPerFrame(static_cast<int32_t>(bytesPerFrameOf(*audio)));
        audio->setBitrate(static_cast<int32_t>(int64_t{audio->sampleRate()} * audio->bytesPerFrame() * 8));
    }
    // The MPEG audio encoder settles the layer and the bit rate, and may raise the sample rate.
    if (audio && audio->streamType() == StreamType::MPEG_Audio && !chain.filters.empty()) {
        const auto* encoded = asAudio(chain.filters.back().component->outputStreamInfo());
        audio->setStreamSubType(encoded->streamSubType());
        audio->setSampleRate(encoded->sampleRate());
        audio->setBitrate(encoded->bitrate());
    }
    // The priming that a decoder of its frames gives, which the container is to say, is the encoder's own.
    if (audio && !chain.filters.empty()) {
        const auto* encoded = asAudio(chain.filters.back().component->outputStreamInfo());
        audio->setEncoderDelay(encoded ? encoded->encoderDelay() : 0);
    }
    return description;
}

void registerMuxerInput(const Chain& chain) {
    StreamInfoList& inputs = *chain.writer.output->muxer->inputs();
    while (inputs.size() <= chain.writer.streamIndex) inputs.add(nullptr);
    inputs.setAt(chain.writer.streamIndex, describeForMuxer(chain).get());
}

// The configuration of AAC, MPEG-4 video or H.264 with lengths that is copied into MP4 travels ahead of the first
// frame.
void sendDecoderConfig(const Chain& chain) {
    const StreamType type = chain.writer.info->streamType();
    const bool avc1 = type == StreamType::H264 && chain.writer.info->streamSubType() == StreamSubType::AVC1;
    if (type != StreamType::AAC && type != StreamType::MPEG4_Video && !avc1) return;
    if (!chain.filters.empty() || !chain.reader.decoderConfig) return;

    const auto sample = createMediaSample();
    sample->setBuffer(allocated(createMediaBuffer(chain.reader.decoderConfig->bytes())));
    Muxer& muxer = *chain.writer.output->muxer;
    if (!muxer.push(sample.get(), chain.writer.streamIndex))
        throw Failure(errorFromMuxer(muxer, chain.writer.streamIndex));
}

// ASF is written from the formats of the WMA encoder, which a copied stream does not have.
std::optional<std::string> copyRefusal(const Chain& chain) {
    const Output& output = *chain.writer.output;
    const bool encoded = std::ranges::any_of(
        chain.filters, [](const Filter& filter) { return isUncompressed(filter.inputInfo->streamType()); });
    if (output.streamType != StreamType::ASF || encoded) return std::nullopt;
    std::string hint = streamTypeText(chain.writer.info->streamType()) + " cannot be copied into ASF";
    if (!output.fileName.isNullOrEmpty()) hint += std::string(" (\"") + output.fileName.utf8() + "\")";
    return hint +
           ", which is written only from the sound that the WMA encoder codes: describe the output pin otherwise than "
           "the input (another bit rate), or use the preset \"wma.cbr.64kbps\", so that the stream is encoded.";
}

// Before any file is made. Where there is a multiplexer, the refusal is its own, with the streams that it was given.
void requireCarried(const Chain& chain) {
    const Output& output = *chain.writer.output;
    if (!output.stream) return;
    const StreamSubType form = output.muxer ? output.muxer->streamSubType() : StreamSubType::Unknown;
    auto refusal = carriageRefusal(output.streamType, form, *chain.writer.info, output.fileName);
    if (!refusal) refusal = copyRefusal(chain);
    if (!refusal) return;
    if (!output.muxer) throw Failure({CodecError::Unsupported, *refusal});
    output.muxer->error()->assign(ErrorInfo(CodecError::Unsupported, *refusal));
    throw Failure(errorFromMuxer(*output.muxer, chain.writer.streamIndex));
}

}  // namespace

Output createOutput(const MediaSocket& socket, int32_t socketIndex) {
    Output output;
    output.socketIndex = socketIndex;
    if (isServedByApplication(socket)) {
        // A pulled sample is one pin's frame, and says only its socket: the streams of a container, or of several
        // pins, could not be told apart.
        if (namesAContainer(socket.streamType())) {
            throw Failure({CodecError::Unsupported, "Output #" + std::to_string(socketIndex) +
                                                        " has neither file nor stream but the type of " +
                                                        "a container; pulls take one elementary pin per socket."});
        }
        if (socket.pins()->size() > 1) {
            throw Failure({CodecError::Unsupported, "Output #" + std::to_string(socketIndex) +
                                                        " has neither file nor stream but " +
                                                        std::to_string(socket.pins()->size()) +
                                                        " pins; pulls take one elementary pin per socket."});
        }
        return output;
    }

    const FileType file = typeOf(socket, socketIndex);
    if (socket.streamType() == StreamType::Unknown && !isWritableFileType(file.type)) {
        requireOutputNotAFolder(socket);
        throw Failure(unknownExtensionError(socket.file(), false, isWritableFileType));
    }
    requireSeekingFor(file.type, socket.stream(), "output");
    output.streamType = file.type;
    if (!socket.stream()) output.fileName = socket.file();
    output.stream = outputStreamOf(socket);
    output.metadata = socket.metadata();
    if (isWritableElementaryType(file.type)) return output;

    output.muxer = createMuxer(file.type);
    if (!output.muxer) throw Failure(CodecError::Unsupported);
    output.muxer->setStreamType(file.type);
    output.muxer->setStreamSubType(file.subType);
    if (file.type == StreamType::MP4) output.muxerParams = buildMp4MuxerParams(socket.params());
    return output;
}

Writer createWriter(Output& output, int32_t streamIndex, RefPtr<StreamInfo> description) {
    auto* audio = asAudio(description.get());
    if (output.muxer && audio && audio->streamType() == StreamType::LPCM) {
        audio->setPcmFlags(storablePcmFlags(*audio, output.streamType));
    }
    Writer writer;
    writer.output = &output;
    writer.streamIndex = streamIndex;
    writer.info = std::move(description);
    return writer;
}

namespace {

// ISO/IEC 14496-12, 8.6.6: where a source's presentation begins after its first samples, as its edit lists begin it,
// a copy into MP4 begins it there too, in the times of the copy's samples; what comes before is decoded and not
// shown. A copy from a start position is shown from its key frame on, as every copy is. 0 for none.
double presentationStartOf(const Graph& graph, const Output& output) {
    const auto decodes = [](const Filter& filter) { return isUncompressed(filter.outputInfo->streamType()); };
    for (const Chain& chain : graph.chains) {
        const Input& input = *chain.reader.input;
        if (chain.writer.output != &output || input.startPosition > 0 || !(input.presentationStart > 0)) continue;
        if (isUncompressed(chain.reader.info->streamType()) || std::ranges::any_of(chain.filters, decodes)) continue;
        return std::max(0.0, input.startSampleTime() - chain.reader.timeOffset);
    }
    return 0;
}

void notePresentationStart(const Graph& graph, Output& output) {
    const double start = presentationStartOf(graph, output);
    if (output.streamType != StreamType::MP4 || !(start > 0)) return;
    if (!output.muxerParams) output.muxerParams = makeRef<Mp4MuxerParams>();
    if (auto* settings = dynamic_cast<Mp4MuxerParams*>(output.muxerParams.get())) settings->presentationStart = start;
}

}  // namespace

void openOutputs(Graph& graph) {
    for (const Chain& chain : graph.chains) {
        if (chain.writer.output->muxer) registerMuxerInput(chain);
    }
    std::ranges::for_each(graph.chains, requireCarried);
    for (auto& [index, output] : graph.outputs) {
        if (output.stream) output.opening = StreamOpening(*output.stream);
        notePresentationStart(graph, output);
        if (output.muxer && !output.muxer->open(output.stream.get(), output.muxerParams.get(), output.metadata.get())) {
            throw Failure(errorFromMuxer(*output.muxer, kAllStreams));
        }
    }
    for (const Chain& chain : graph.chains) {
        if (chain.writer.output->streamType == StreamType::MP4) sendDecoderConfig(chain);
    }
}

void writeOutOutputFiles(const Graph& graph) {
    for (const auto& [index, output] : graph.outputs) {
        auto* file = dynamic_cast<FileStream*>(output.stream.get());
        if (file && file->isOpen() && !file->flush()) throw Failure(errorFromStream(CodecError::StreamWrite, file));
    }
}

std::vector<RefPtr<FileStream>> filesCreatedFor(const Graph& graph, WhichOutputs which) {
    std::vector<RefPtr<FileStream>> files;
    for (const auto& [index, output] : graph.outputs) {
        auto* file = dynamic_cast<FileStream*>(output.stream.get());
        if (!file || !file->createdFile()) continue;
        const auto hasWritten = [&](const Chain& chain) {
            return chain.writer.output == &output && chain.writer.hasWrittenMedia();
        };
        if (which == WhichOutputs::Unwritten && std::ranges::any_of(graph.chains, hasWritten)) continue;
        files.emplace_back(file);
    }
    return files;
}

}  // namespace dazud::kestrune
