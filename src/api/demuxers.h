// Which demultiplexer reads which kind of input.
#pragma once

#include <string>

#include "api/media_socket.h"
#include "codecs/demuxer.h"
#include "foundation/error_info.h"

namespace dazud::kestrune {

/// A closed demultiplexer for a file or stream of `type`, which it has been told; null when the type has none.
RefPtr<codecs::Demuxer> createDemuxer(codecs::StreamType type);

/// Whether a file of `type` can be opened and described: it has a demultiplexer, or is a still image.
bool isReadableFileType(codecs::StreamType type);
/// The names of the types of which `isReadableFileType` is true, for a hint.
std::string readableFileTypes();

/// "Unsupported format/operation" for an input socket whose type no reader takes, or that an application's stream
/// serves without a type.
ErrorInfo unreadableTypeError(const MediaSocket& socket);

/// The demultiplexers of MPEG program and transport streams for special purposes.
enum class MpegSystemsReader {
    Sequential,  ///< Of a file or stream, in its own order; can deliver whole transport packets.
    Pushed,      ///< Of pushed bytes.
};
RefPtr<codecs::Demuxer> createMpegSystemsReader(MpegSystemsReader reader, codecs::StreamType type);

}  // namespace dazud::kestrune
