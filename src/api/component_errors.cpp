#include "api/component_errors.h"

#include <vector>

#include "api/stream_text.h"
#include "foundation/text.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

ErrorInfo orElse(const ErrorInfo& error, CodecError fallback) {
    return error.failed() ? error : ErrorInfo(fallback);
}

ErrorInfo named(ErrorInfo error, const char* name) {
    if (*error.block() == u'\0') error.setBlock(name);
    if (*error.hint() == u'\0') error.setHint(name);
    return error;
}

ErrorInfo withStreams(ErrorInfo error, const char* name, std::span<const StreamInfo* const> streams, int32_t index) {
    // A system error keeps its hint, which names the file.
    if (error.facility() == Facility::System || error.facility() == Facility::CRuntime) return named(error, name);

    // The component's own hint, which says what went wrong, comes first.
    std::string hint = *error.hint() == u'\0' ? std::string() : toUtf8(error.hint()) + '\n';
    hint += std::string(name) + "\nstreams:" + std::to_string(streams.size());
    for (int32_t i = 0; i < std::ssize(streams); ++i) {
        if (streams[i] && (index == kAllStreams || index == i)) hint += '\n' + describeStreamInfo(*streams[i]);
    }
    error.setHint(hint);
    return named(error, name);
}

}  // namespace

ErrorInfo errorFromCodec(const Codec& codec) {
    return named(orElse(*codec.error(), CodecError::Failed), codec.name());
}

ErrorInfo errorFromDemuxer(Demuxer& demuxer, int32_t streamIndex) {
    const ErrorInfo error = ownError(demuxer);  // Before `splitterInfo` resets it.
    std::vector<const StreamInfo*> streams;
    if (const SplitterInfo* info = demuxer.splitterInfo()) {
        for (const auto& stream : *info->streams()) streams.push_back(stream->streamInfo());
    }
    return withStreams(error, demuxer.name(), streams, streamIndex);
}

ErrorInfo errorFromMuxer(Muxer& muxer, int32_t streamIndex) {
    std::vector<const StreamInfo*> streams(muxer.inputs()->size());
    for (int32_t i = 0; i < std::ssize(streams); ++i) streams[i] = muxer.inputs()->at(i);
    return withStreams(orElse(*muxer.error(), CodecError::Failed), muxer.name(), streams, streamIndex);
}

ErrorInfo ownError(const Demuxer& demuxer) {
    ErrorInfo error = orElse(*demuxer.error(), CodecError::InvalidStream);
    if (*error.block() == u'\0') error.setBlock(demuxer.name());
    return error;
}

}  // namespace dazud::kestrune
