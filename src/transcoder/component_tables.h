// Which component does which job. A codec, converter or container joins the transcoder by a row in these tables;
// demultiplexers do so in api/demuxers.cpp.
#pragma once

#include "api/parameter.h"
#include "codecs/codec.h"
#include "codecs/muxer.h"

namespace dazud::kestrune {

/// A closed codec with its settings, which may be null.
struct ConfiguredCodec {
    RefPtr<codecs::Codec> codec;
    RefPtr<codecs::CodecParams> params;
};

/// The codec from or to the stream `coded`, set up from an output pin's `params`. Throws "No codec" if there is none.
ConfiguredCodec createDecoder(const codecs::StreamInfo& coded, const ParameterList* params);
ConfiguredCodec createEncoder(const codecs::StreamInfo& coded, const ParameterList* params);

/// The components that change a stream without decoding or encoding it.
enum class Converter {
    Pcm,
    FrameRate,
    Deinterlace,
    ColorFormat,
    Resize,
    Overlay,
    Avc1ToAnnexB,
    Mpeg4ConfigInStream,
    AacToAdts,
    TsPackets
};

/// Throws "No codec" if the library does not have it.
RefPtr<codecs::Codec> createConverter(Converter converter);

/// Null for a type that is no container or cannot be written.
RefPtr<codecs::Muxer> createMuxer(codecs::StreamType type);

/// True for the streams that can be written to a file without a container.
bool isWritableElementaryType(codecs::StreamType type);
/// Whether a file of `type` can be written: it has a multiplexer, or is an elementary stream that is written bare.
bool isWritableFileType(codecs::StreamType type);
/// The names of the types of which `isWritableFileType` is true, for a hint.
std::string writableFileTypes();

}  // namespace dazud::kestrune
