// How the failure of a component becomes the error that an application sees.
#pragma once

#include <exception>

#include "codecs/codec.h"
#include "codecs/demuxer.h"
#include "codecs/muxer.h"

namespace dazud::kestrune {

/// Carries an error from wherever it arises to the public operation that reports it (`Block::attempt`).
class Failure : public std::exception {
public:
    explicit Failure(ErrorInfo error) : error_(std::move(error)) {}

    const ErrorInfo& error() const { return error_; }
    const char* what() const noexcept override { return "transcoding failed"; }

private:
    ErrorInfo error_;
};

/// `object`, which is null only when memory has run out; throws then.
template <class T>
RefPtr<T> allocated(RefPtr<T> object) {
    if (!object) throw Failure(CodecError::OutOfMemory);
    return object;
}

/// In place of a stream index: which streams the hint of a container's error describes.
inline constexpr int32_t kAllStreams = -1;
inline constexpr int32_t kNoStreams = -2;

/// The error of a component that has just failed, with its name as block and as hint unless it gave its own. The hint
/// of a container's error goes on to count and describe its streams. A failure without a code is given one.
ErrorInfo errorFromCodec(const codecs::Codec& codec);
ErrorInfo errorFromDemuxer(codecs::Demuxer& demuxer, int32_t streamIndex);
ErrorInfo errorFromMuxer(codecs::Muxer& muxer, int32_t streamIndex);

/// A demultiplexer's error as it stands, or "Invalid stream" if it failed without a code; its name is the block.
ErrorInfo ownError(const codecs::Demuxer& demuxer);

}  // namespace dazud::kestrune
