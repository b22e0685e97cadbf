/*
 * Maps stream types and conversion jobs to the factories of the components that handle them.
 * `createDecoder` and `createEncoder` look up a row by media type and stream type, and
 * `createCodec` turns it into a codec with its settings or throws. For H.264 and HEVC, a hardware
 * engine can replace the row's software factory first. Containers and bare elementary streams have
 * tables of their own, from which both the muxers and the answers about writable file types come.
 * The tables are constant, so the lookups share no changing state.
 */
#include "transcoder/component_tables.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "api/component_errors.h"
#include "api/stream_text.h"
#include "audio/convert/pcm_converter.h"
#include "audio/speech/qvx_codec.h"
#include "audio/wav/wav_muxer.h"
#include "codecs/audio/aac_decoder.h"
#include "codecs/audio/aac_encoder.h"
#include "codecs/audio/ac3_decoder.h"
#include "codecs/audio/mp3_decoder.h"
#include "codecs/audio/mp3_encoder.h"
#include "codecs/bitstream_filters/bitstream_filters.h"
#include "codecs/mpeg2_systems/mpeg2_systems.h"
#include "codecs/video/h264_decoder.h"
#include "codecs/video/h264_encoder.h"
#include "codecs/video/h26x_codecs.h"
#include "codecs/video/mpeg2_decoder.h"
#include "codecs/video/mpeg2_encoder.h"
#include "codecs/video/mpeg4_codecs.h"
#include "codecs/video/vc1_decoder.h"
#include "codecs/video/vc1_encoder.h"
#include "codecs/video_filters/video_filters.h"
#include "formats/asf/asf.h"
#include "formats/mp4/mp4_muxer.h"
#include "formats/ogg/ogg.h"
#include "formats/vorbis/vorbis_codecs.h"
#include "formats/vp8/vp8_codecs.h"
#include "formats/webm/webm.h"
#include "hardware/encoders.h"
#include "transcoder/hardware_choice.h"
#include "transcoder/parameters/parameter_builders.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

// In every table, a null factory stands for a component that the library does not have.
using CodecFactory = RefPtr<Codec> (*)();
using MuxerFactory = RefPtr<Muxer> (*)();

// A row without `buildParams` gives a codec with null settings, and the caller's parameters are
// then not looked at.
struct CodecRow {
    StreamType type;
    CodecFactory create;
    RefPtr<CodecParams> (*buildParams)(const ParameterList*) = nullptr;
};

// Several types may share a factory, as the three WMA types do. The factory takes no argument, so
// it is not told which row led to it.
constexpr CodecRow kAudioDecoders[] = {
    {StreamType::AAC, createAacDecoder, buildAudioDecoderParams},

    {StreamType::MPEG_Audio, createMp3Decoder, buildAudioDecoderParams},
    {StreamType::AC3, createAc3Decoder, buildAudioDecoderParams},

    {StreamType::WMA, createWMADecoder, buildAudioDecoderParams},
    {StreamType::WMA_Professional, createWMADecoder, buildAudioDecoderParams},
    {StreamType::WMA_Lossless, createWMADecoder, buildAudioDecoderParams},

    {StreamType::Vorbis, createVorbisDecoder},

    {StreamType::G726_ADPCM, createG726Decoder},
    {StreamType::ALAW_PCM, createAlawPcmDecoder},
    {StreamType::MULAW_PCM, createMulawPcmDecoder},
};

// A type may be missing here and still have a decoder. AC3 is such a case: it can be decoded, but
// `createEncoder` throws for it.
constexpr CodecRow kAudioEncoders[] = {
    {StreamType::AAC, createAacEncoder, buildAacEncoderParams},

    {StreamType::MPEG_Audio, createMp3Encoder, buildMpegAudioEncoderParams},

    {StreamType::WMA, createWMAEncoder, buildWmaEncoderParams},
    {StreamType::WMA_Professional, createWMAEncoder, buildWmaEncoderParams},
    {StreamType::WMA_Lossless, createWMAEncoder, buildWmaEncoderParams},

    {StreamType::Vorbis, createVorbisEncoder, buildVorbisEncoderParams},

    {StreamType::G726_ADPCM, createG726Encoder},
    {StreamType::ALAW_PCM, createAlawPcmEncoder},
    {StreamType::MULAW_PCM, createMulawPcmEncoder},
};

// HEVC has no row, so `findRow` returns an empty one for it and `createDecoder` throws.
constexpr CodecRow kVideoDecoders[] = {
    {StreamType::H264, createH264Decoder, buildH264DecoderParams},

    {StreamType::MPEG1_Video, createMpeg2Decoder, buildVideoDecoderParams},
    {StreamType::MPEG2_Video, createMpeg2Decoder, buildVideoDecoderParams},

    {StreamType::MPEG4_Video, createMpeg4Decoder, buildVideoDecoderParams},

    {StreamType::H261, createH261Decoder, buildVideoDecoderParams},
    {StreamType::H263, createH263Decoder, buildVideoDecoderParams},
    {StreamType::MJPEG, createMjpegDecoder, buildVideoDecoderParams},

    {StreamType::VC1, createVC1Decoder, buildVideoDecoderParams},

    {StreamType::WMV, createWMVDecoder, buildVideoDecoderParams},

    {StreamType::VP8, createVP8Decoder},

    {StreamType::BMP, createImageDecoder, buildVideoDecoderParams},
    {StreamType::PNG, createImageDecoder, buildVideoDecoderParams},
    {StreamType::JPEG, createImageDecoder, buildVideoDecoderParams},
    {StreamType::TIFF, createImageDecoder, buildVideoDecoderParams},
    {StreamType::GIF, createImageDecoder, buildVideoDecoderParams},
};

// The software encoders. HEVC has none.
constexpr CodecRow kVideoEncoders[] = {
    {StreamType::H264, createH264Encoder, buildH264EncoderParams},

    {StreamType::HEVC, nullptr, buildH265EncoderParams},

    {StreamType::MPEG1_Video, createMpeg2Encoder, buildMpeg2EncoderParams},
    {StreamType::MPEG2_Video, createMpeg2Encoder, buildMpeg2EncoderParams},

    {StreamType::MPEG4_Video, createMpeg4Encoder},

    {StreamType::H261, createH261Encoder},
    {StreamType::H263, createH263Encoder},

    {StreamType::VC1, createVc1Encoder},

    {StreamType::VP8, createVP8Encoder, buildVp8EncoderParams},
};

// There is no `buildParams` here: a hardware encoder gets the settings built by the row of its
// type in `kVideoEncoders`. That is why HEVC needs a row there even with a null factory.
struct HardwareRow {
    StreamType type;
    EncoderEngine engine;
    CodecFactory create;
};

// Searched by type and engine together. Each pair occurs once, so the order of the rows does not
// matter.
constexpr HardwareRow kHardwareEncoders[] = {
    {StreamType::H264, EncoderEngine::QuickSync, createQSVEncoder},
    {StreamType::H264, EncoderEngine::Nvenc, createNvH264Encoder},
    {StreamType::H264, EncoderEngine::AmdMft, createMftAsyncEncoder},
    {StreamType::H264, EncoderEngine::AmdOpenVideo, createAmdH264Encoder},
    {StreamType::HEVC, EncoderEngine::Nvenc, createNvHevcEncoder},
};

// Every value of `Converter` has a row. A new value needs one too, or `createConverter` throws for
// it.
constexpr std::pair<Converter, CodecFactory> kConverters[] = {
    {Converter::Pcm, createPcmConverter},

    {Converter::FrameRate, createFrameRateConverter},
    {Converter::Deinterlace, createDeinterlaceFilter},
    {Converter::ColorFormat, createColorFormatConverter},
    {Converter::Resize, createVideoResizer},
    {Converter::Overlay, createVideoOverlay},

    {Converter::Avc1ToAnnexB, createH264BitstreamFilterAvc1ToAnnexB},
    {Converter::Mpeg4ConfigInStream, createMpeg4VideoConfigInserter},
    {Converter::AacToAdts, createAacBitstreamFilter},
    {Converter::TsPackets, createMpegTsFilter},
};

// The order of the rows is the order in which `writableFileTypes` lists the containers.
constexpr std::pair<StreamType, MuxerFactory> kMuxers[] = {
    {StreamType::MP4, createMp4Muxer},

    {StreamType::MPEG_PS, createMpeg2Muxer},  {StreamType::MPEG_TS, createMpeg2Muxer},
    {StreamType::MPEG_PES, createMpeg2Muxer},

    {StreamType::WAVE, createWavMuxer},

    {StreamType::OGG, createOggMuxer},        {StreamType::WebM, createWebMMuxer},

    {StreamType::ASF, createWMMuxer},
};

// No type here is also in `kMuxers`. One that stood in both would be passed to `streamTypeList`
// twice.
constexpr StreamType kWritableElementaryTypes[] = {
    StreamType::UncompressedVideo,
    StreamType::MPEG1_Video,
    StreamType::MPEG2_Video,
    StreamType::MPEG4_Video,
    StreamType::H261,
    StreamType::H263,
    StreamType::H264,
    StreamType::VC1,
    StreamType::HEVC,
    StreamType::LPCM,
    StreamType::ALAW_PCM,
    StreamType::MULAW_PCM,
    StreamType::MPEG_Audio,
    StreamType::AAC,
    StreamType::G726_ADPCM,
};

// The row for `coded` in the table of its media type, or an empty one.
CodecRow findRow(const StreamInfo& coded, std::span<const CodecRow> audio, std::span<const CodecRow> video) {
    // A stream that is neither audio nor video skips the search and gets the empty row.
    if (asAudio(&coded) || asVideo(&coded)) {
        for (const auto& row : asAudio(&coded) ? audio : video) {
            if (row.type == coded.streamType()) return row;
        }
    }
    // The type is kept even when nothing was found, because `createCodec` names it in the error
    // and `createEncoder` tests it.
    return {coded.streamType(), nullptr};
}

// Null means that the engine has no encoder for the type, for example HEVC with `QuickSync`.
CodecFactory findHardwareEncoder(StreamType type, EncoderEngine engine) {
    for (const auto& row : kHardwareEncoders) {
        if (row.type == type && row.engine == engine) return row.create;
    }
    return nullptr;
}

// `kind` is "decoder" or "encoder".
ConfiguredCodec createCodec(const CodecRow& row, const ParameterList* params, const char* kind) {
    // Both a type without a row and a row with a null factory end here, so the callers need not
    // tell them apart.
    if (!row.create) {
        const std::string named = streamTypeName(row.type);
        // A type without a name is described by `streamTypeText` instead, so the message never has
        // a gap where the type belongs.
        const std::string what = named.empty() ? "stream type " + streamTypeText(row.type) : named;
        // The advice depends on the direction: for an encoder another output type may help, while
        // a stream that cannot be decoded can only be copied. The comparison goes through
        // `string_view` because comparing two `const char*` would compare addresses, not text.
        throw Failure({TranscoderError::NoCodec,
                       "No " + std::string(kind) + " of " + what + " is built into the library: " +
                           (kind == std::string_view("encoder")
                                ? "choose another stream type for the output, or copy an input of that type as it is."
                                : "a " + what + " stream can only be copied as it is.")});
    }
    // Braces evaluate from left to right, so the codec is created before its settings are built.
    // `params` goes to the builder as it came, null included.
    return {row.create(), row.buildParams ? row.buildParams(params) : nullptr};
}

}  // namespace

ConfiguredCodec createDecoder(const StreamInfo& coded, const ParameterList* params) {
    // Tested before the lookup, since the general message would name a type that says nothing to
    // the user.
    if (coded.streamType() == StreamType::Unknown) {
        throw Failure({TranscoderError::NoCodec, u"The input stream is in a format that the library does not know."});
    }
    return createCodec(findRow(coded, kAudioDecoders, kVideoDecoders), params, "decoder");
}

ConfiguredCodec createEncoder(const StreamInfo& coded, const ParameterList* params) {
    // A copy, so that the factory can be replaced below without touching the constant table.
    CodecRow row = findRow(coded, kAudioEncoders, kVideoEncoders);
    // The hardware is surveyed only for the two types that have rows in `kHardwareEncoders`. A
    // hardware encoder for another type needs its type added here as well.
    if (row.type == StreamType::H264 || row.type == StreamType::HEVC) {
        const EncoderEngine engine = chooseHardwareEncoder(surveyHardware(row.type), params);
        // For `Software` the row stays as it is, which for HEVC means a null factory and so an
        // error. A chosen engine without a matching row also sets null: `createCodec` then throws,
        // and there is no silent return to the software encoder.
        if (engine != EncoderEngine::Software) row.create = findHardwareEncoder(row.type, engine);
    }
    return createCodec(row, params, "encoder");
}

RefPtr<Codec> createConverter(Converter converter) {
    for (const auto& [job, create] : kConverters) {
        // A row with a null factory is passed over and ends in the same error as a missing row.
        if (job == converter && create) return create();
    }
    throw Failure(TranscoderError::NoCodec);
}

RefPtr<Muxer> createMuxer(StreamType type) {
    for (const auto& [container, create] : kMuxers) {
        // As the three MPEG-2 system types share one factory that takes no argument, the muxer
        // returned does not yet know which of them was asked for.
        if (container == type && create) return create();
    }
    // Unlike the codec functions, this one does not throw, so the caller must test the result.
    return nullptr;
}

bool isWritableElementaryType(StreamType type) {
    return std::ranges::count(kWritableElementaryTypes, type) != 0;
}

bool isWritableFileType(StreamType type) {
    // Testing the factory as well keeps this in step with `createMuxer`: a row with a null factory
    // does not count as writable.
    const auto hasMuxer = [&](const auto& row) { return row.first == type && row.second; };
    return isWritableElementaryType(type) || std::ranges::any_of(kMuxers, hasMuxer);
}

// Follows the same rule as `isWritableFileType`, so the hint and the check agree. Containers come
// first, then the elementary types, each in the order of its table.
std::string writableFileTypes() {
    std::vector<StreamType> types;
    for (const auto& [container, create] : kMuxers) {
        if (create) types.push_back(container);
    }
    types.insert(types.end(), std::begin(kWritableElementaryTypes), std::end(kWritableElementaryTypes));
    return streamTypeList(types);
}

}  // namespace dazud::kestrune
