#include "transcoder/graph/chain_builder.h"

#include "api/component_errors.h"
#include "codecs/id3/id3.h"
#include "codecs/id3/id3_tables.h"
#include "codecs/media/stream_classes.h"
#include "codecs/params/audio_params.h"
#include "codecs/params/video_params.h"
#include "core/syntax/h264/configuration_record.h"
#include "transcoder/graph/descriptions.h"
#include "transcoder/graph/filters.h"
#include "transcoder/graph/video_filter_chain.h"
#include "transcoder/parameters/named_parameters.h"
#include "transcoder/parameters/parameter_builders.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

FilterKind codecKindOf(const StreamInfo& info) {
    return info.mediaType() == MediaType::Audio ? FilterKind::AudioCodec : FilterKind::VideoCodec;
}

template <class Params>
void setDecoderConfig(Filter& filter, const RefPtr<MediaBuffer>& config) {
    RefPtr<Params> params = dynamic_cast<Params*>(filter.params.get());
    if (!params) params = makeRef<Params>();
    params->decoderConfig = config;
    filter.params = params;
}

// The container's configuration record overrides one that the pin names.
void passDecoderConfig(Filter& filter, const Reader& reader) {
    if (!reader.decoderConfig) return;
    if (filter.kind == FilterKind::AudioCodec) {
        setDecoderConfig<AudioDecoderParams>(filter, reader.decoderConfig);
    } else {
        setDecoderConfig<VideoDecoderParams>(filter, reader.decoderConfig);
    }
}

// A speech codec settles its output's description itself. A refusal is left for the real opening to report.
void askSpeechCodecForOutput(Filter& filter) {
    Codec& codec = *filter.component;
    if (!codec.open(filter.inputInfo.get(), filter.outputInfo.get(), filter.params.get())) return;
    const auto reported = asAudio(codec.outputStreamInfo())->clone();
    codec.close();
    applyDefaultChannelLayout(*reported);
    filter.outputInfo = reported;
}

// A container that could not read a stream's headers describes pictures of no size. Its decoder is asked first, so
// that its refusal of those headers, and not a chain built for such pictures, is what the caller learns.
void requireDecoderToAccept(Filter& filter) {
    const VideoStreamInfo* coded = asVideo(filter.inputInfo.get());
    if (!coded || !filter.component || (coded->frameWidth() > 0 && coded->frameHeight() > 0)) return;
    Codec& codec = *filter.component;
    if (!codec.open(filter.inputInfo.get(), filter.outputInfo.get(), filter.params.get())) {
        throw Failure(errorFromCodec(codec));
    }
    codec.close();
}

Filter createDecoderFilter(const Reader& reader, const ParameterList* params) {
    const StreamInfo& coded = *reader.info;
    Filter decoder = makeFilter(codecKindOf(coded), createDecoder(coded, params), coded, *describeDecoded(coded));
    if (isSpeechStreamType(coded.streamType())) askSpeechCodecForOutput(decoder);
    passDecoderConfig(decoder, reader);
    requireDecoderToAccept(decoder);
    return decoder;
}

Filter createEncoderFilter(Writer& writer, const ParameterList* params) {
    const Output& output = *writer.output;
    const StreamType type = writer.info->streamType();
    // The multiplexers learn the stream's configuration from its ADTS headers.
    if (type == StreamType::AAC && output.muxer) writer.info->setStreamSubType(StreamSubType::AAC_ADTS);
    // A Vorbis source's nominal rate is, of a stream coded at a quality, libvorbis's estimate, not a rate that anyone
    // asked: coded again, the stream takes the pin's own rate, or else the encoder's default quality.
    if (type == StreamType::Vorbis) {
        writer.info->setBitrate(writer.askedBitrate);
        writer.info->setBitrateMode(writer.askedBitrateMode);
    }

    const StreamInfo& coded = *writer.info;
    Filter encoder = makeFilter(codecKindOf(coded), createEncoder(coded, params), *describeUncompressed(coded), coded);
    if (isSpeechStreamType(type)) {
        askSpeechCodecForOutput(encoder);
        writer.info = encoder.outputInfo->clone();
    }
    // ID3 tags belong in a bare MPEG audio file only.
    if (type != StreamType::MPEG_Audio || !output.muxer) encoder.metadata = output.metadata;
    return encoder;
}

FilterList buildConverters(const StreamInfo& source, const StreamInfo& target, const ParameterList* params,
                           const StreamInfo* coded) {
    if (source.streamType() != target.streamType()) throw Failure(TranscoderError::NoCodec);
    if (source.streamType() == StreamType::UncompressedVideo && asVideo(&source)) {
        const VideoStreamInfo* codedVideo = coded ? asVideo(coded) : nullptr;
        return buildVideoFilterChain(*asVideo(&source), *asVideo(&target), params,
                                     codedVideo ? codedVideo->colorFormat() : ColorFormat::Unknown);
    }
    if (streamInfosEqual(source, target)) return {};
    return {createPcmConverterFilter(source, target)};
}

void buildTranscodingChain(Chain& chain, const ParameterList* params) {
    FilterList& filters = chain.filters;
    if (!isUncompressed(chain.reader.info->streamType())) {
        filters.push_back(concerningInput(chain.reader.input->socketIndex,
                                          [&] { return createDecoderFilter(chain.reader, params); }));
    }
    FilterList encoder;
    if (!isUncompressed(chain.writer.info->streamType())) encoder.push_back(createEncoderFilter(chain.writer, params));

    const StreamInfo& target = encoder.empty() ? *chain.writer.info : *encoder.front().inputInfo;
    if (!filters.empty() && filters.back().inputInfo->streamType() == StreamType::AC3 && asAudio(&target)) {
        planDownmixedChannels(*asAudio(filters.back().outputInfo.get()), *asAudio(&target));
    }
    const StreamInfo& source = filters.empty() ? *chain.reader.info : *filters.back().outputInfo;
    const StreamInfo* coded = filters.empty() ? nullptr : chain.reader.info.get();
    filters.splice(filters.end(), buildConverters(source, target, params, coded));
    filters.splice(filters.end(), encoder);
}

void reframe(Chain& chain, Converter converter, StreamSubType framing) {
    const StreamInfo& source = *chain.reader.info;
    Filter filter = makeFilter(codecKindOf(source), {createConverter(converter), nullptr}, source, source);
    filter.outputInfo->setStreamSubType(framing);
    passDecoderConfig(filter, chain.reader);
    chain.filters.push_back(std::move(filter));
    chain.writer.info->setStreamSubType(framing);
}

// Whether the stream goes into MP4 again with a configuration record that it can take along (ISO/IEC 14496-15,
// 5.3.3.1.2: configurationVersion 1), so that its samples pass as they are.
bool keepsAvcFraming(const Chain& chain) {
    const Output& output = *chain.writer.output;
    if (!output.muxer || output.streamType != StreamType::MP4 || !chain.reader.decoderConfig) return false;
    const auto record = chain.reader.decoderConfig->bytes();
    return !record.empty() && record.front() == 1 && qre::h264::ParseConfigurationRecord(record);
}

// Streams leave MP4's own framing, except H.264 and AAC that go into MP4 again and can take their configuration along.
void buildCopyingChain(Chain& chain) {
    const StreamInfo& source = *chain.reader.info;
    StreamInfo& target = *chain.writer.info;
    if (source.streamSubType() != StreamSubType::Unknown) target.setStreamSubType(source.streamSubType());
    if (auto* audio = asAudio(&target); audio && isSpeechStreamType(source.streamType())) {
        audio->setBitsPerSample(asAudio(&source)->bitsPerSample());
        audio->setBytesPerFrame(asAudio(&source)->bytesPerFrame());
    }

    if (source.streamType() == StreamType::H264 && source.streamSubType() == StreamSubType::AVC1) {
        if (!keepsAvcFraming(chain)) reframe(chain, Converter::Avc1ToAnnexB, StreamSubType::AVC_Annex_B);
    } else if (source.streamType() == StreamType::MPEG4_Video && chain.reader.decoderConfig &&
               chain.reader.input->streamType == StreamType::MP4 &&
               chain.writer.output->streamType != StreamType::MP4) {
        // Outside MP4 the headers that its decoder configuration holds travel in the stream.
        reframe(chain, Converter::Mpeg4ConfigInStream, source.streamSubType());
    } else if (source.streamType() == StreamType::AAC && source.streamSubType() == StreamSubType::AAC_MP4) {
        const Output& output = *chain.writer.output;
        const bool keepsFraming = output.muxer && output.streamType == StreamType::MP4 && chain.reader.decoderConfig;
        if (!keepsFraming) reframe(chain, Converter::AacToAdts, StreamSubType::AAC_ADTS);
    }
    // The encoder puts the tags in front of a bare MPEG audio file; a copy into a file or stream gets them here. Pulled
    // samples stay the frames that were read.
    const Output& output = *chain.writer.output;
    if (source.streamType() != StreamType::MPEG_Audio || output.muxer || !output.stream) return;
    std::vector<uint8_t>& leading = chain.writer.leadingBytes;
    if (output.metadata) {
        std::vector<uint8_t> tag = buildId3Tag(*output.metadata);
        if (tag.size() > id3::kHeaderSize) leading = std::move(tag);
    }
    // The encoder's header frame counts the frames and bytes of the whole file, and gives its delay and padding: a
    // whole copy keeps it, where players look for it; a copy from a start position would make it false. One that is
    // stopped early is made to tell what it holds.
    if (chain.reader.input->startPosition > 0) return;
    if (chain.reader.leadingFrame) {
        const auto frame = chain.reader.leadingFrame->bytes();
        chain.writer.headerFrame =
            HeaderFrameCopy{.frame = {frame.begin(), frame.end()}, .offsetInLeadingBytes = leading.size()};
        leading.insert(leading.end(), frame.begin(), frame.end());
    } else if (chain.reader.input->streamType != StreamType::MPEG_Audio) {
        // A container such as AVI delivers the header frame as the start of its first chunk of sound.
        chain.writer.headerFrame = HeaderFrameCopy{};
    }
}

void selectPackets(Chain& chain, const ParameterList* socketParams) {
    const auto selection = buildMpegTsFilterParams(socketParams);
    selection->demuxer = chain.reader.input->demuxer;
    const StreamInfo& packets = *chain.writer.info;
    ConfiguredCodec component{createConverter(Converter::TsPackets), selection};
    chain.filters.push_back(makeFilter(FilterKind::ContainerFilter, std::move(component), packets, packets));
}

bool isCopy(const Chain& chain, const ParameterList* params) {
    if (isUncompressed(chain.reader.info->streamType())) return false;
    if (readIntParameter(params, KST_PARAM_REENCODE_STREAM) == 1 || hasOverlayParams(params)) return false;
    return streamInfosEqual(*chain.reader.info, *chain.writer.info);
}

}  // namespace

void buildChain(Chain& chain, const ParameterList* pinParams, const MediaSocket& outputSocket) {
    if (isCopy(chain, pinParams)) {
        buildCopyingChain(chain);
    } else {
        buildTranscodingChain(chain, pinParams);
    }
    if (isPacketStreamType(chain.writer.info->streamType()) && hasMpegTsSelection(outputSocket.params())) {
        selectPackets(chain, outputSocket.params());
    }
}

}  // namespace dazud::kestrune
