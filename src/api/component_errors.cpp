/*
 * Turns what a codec, demultiplexer or multiplexer reports after a failure into an `ErrorInfo`
 * with a code, a block and a hint. The `errorFrom` functions put a code where there is none and
 * then fill an empty block or hint; for containers, `withStreams` may add descriptions of the
 * streams. `withInputName` comes later, when `Block::attempt` catches a `Failure`, and puts the
 * file's name in front of the hint. All of them work on copies, so the component's own error
 * object is not changed.
 */
#include "api/component_errors.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "api/stream_text.h"
#include "foundation/text.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

// A component may fail and still hold an error that says success. Passed on like that, it would
// make `Block::report` answer true for a failed operation.
ErrorInfo orElse(const ErrorInfo& error, CodecError fallback) {
    return error.failed() ? error : ErrorInfo(fallback);
}

// Where a component gave no reason, its code and name say at least what kind of fault it found, and in what.
std::string defaultHint(const ErrorInfo& error, const char* name) {
    const std::string who(name);
    if (error.is(CodecError::InvalidStream)) {
        return who + " found the stream damaged: its data do not follow the format that " + who + " reads.";
    }
    if (error.is(CodecError::Unsupported)) return who + " does not support a feature that the stream uses.";
    if (error.is(CodecError::Failed)) return who + " could not go on with the stream.";
    // Any other code gets the bare name, which `withStreams` takes to mean that no reason was
    // given.
    return who;
}

// Block and hint are tested separately, so a component that set only one of them keeps it.
ErrorInfo named(ErrorInfo error, const char* name) {
    if (*error.block() == u'\0') error.setBlock(name);
    if (*error.hint() == u'\0') error.setHint(defaultHint(error, name));
    return error;
}

ErrorInfo withStreams(ErrorInfo error, const char* name, std::span<const StreamInfo* const> streams, int32_t index) {
    // A system error keeps its hint, which names the file.
    if (error.facility() == Facility::System || error.facility() == Facility::CRuntime) return named(error, name);

    // The component's own hint says what went wrong, and where; only where it gave none do its streams' descriptions
    // follow what kind of fault it found.
    if (*error.hint() != u'\0' && toUtf8(error.hint()) != name) return named(error, name);
    const std::string kind = defaultHint(error, name);
    // For a code without a sentence of its own `kind` is just the name, which the next line writes
    // anyway; dropping it keeps the name from appearing twice.
    std::string hint = kind == name ? std::string() : kind + '\n';
    hint += std::string(name) + "\nstreams:" + std::to_string(streams.size());
    for (int32_t i = 0; i < std::ssize(streams); ++i) {
        // The count above covers all streams, but only the chosen ones are described: with two
        // streams and index 1 the hint says `streams:2` and describes the second. `kNoStreams`
        // (-2) equals no `i`, so the count stands alone. A null entry is counted and passed over.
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

ErrorInfo withInputName(ErrorInfo error, const MediaSocket* input) {
    if (!input || input->stream() || !input->file() || *input->file() == u'\0') return error;
    constexpr CodecError kRefusals[] = {
        CodecError::InitFailed, CodecError::NoDecoderConfig, CodecError::NoOutput,      CodecError::Unsupported,
        CodecError::Failed,     CodecError::InvalidStream,   CodecError::NotImplemented};
    // Only codes that can be the file's fault get its name. Running out of memory, for example, is
    // not in the list and passes unchanged.
    if (!std::ranges::any_of(kRefusals, [&](CodecError code) { return error.is(code); })) return error;

    const std::u16string_view hint = error.hint();
    const std::u16string quoted = u"\"" + std::u16string(input->file()) + u"\"";
    // Looking for the name with its quotes makes a second call harmless, and keeps `a.mp4` from
    // being taken as present in a hint that names `"data.mp4"`.
    if (hint == kEmptyInputHint || hint.find(quoted) != std::u16string_view::npos) return error;
    error.setHint(hint.empty() ? quoted : quoted + u": " + std::u16string(hint));
    return error;
}

// Unlike `named`, this leaves an empty hint empty when the error is not of the codec facility,
// since the sentences of `defaultHint` fit codec codes only.
ErrorInfo ownError(const Demuxer& demuxer) {
    ErrorInfo error = orElse(*demuxer.error(), CodecError::InvalidStream);
    if (*error.block() == u'\0') error.setBlock(demuxer.name());
    if (*error.hint() == u'\0' && error.facility() == Facility::Codec)
        error.setHint(defaultHint(error, demuxer.name()));
    return error;
}

}  // namespace dazud::kestrune
