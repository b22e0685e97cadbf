// How the failure of a component becomes the error that an application sees.
#pragma once

#include <exception>

#include "api/media_socket.h"
#include "codecs/codec.h"
#include "codecs/demuxer.h"
#include "codecs/muxer.h"

namespace dazud::kestrune {

/// Carries an error from wherever it arises to the public operation that reports it (`Block::attempt`), with the
/// input whose reading or decoding it stopped, if it was one.
class Failure : public std::exception {
public:
    explicit Failure(ErrorInfo error, int32_t inputIndex = kNoInput)
        : error_(std::move(error)), inputIndex_(inputIndex) {}

    static constexpr int32_t kNoInput = -1;

    const ErrorInfo& error() const { return error_; }
    /// The index of the input socket concerned, or `kNoInput`.
    int32_t inputIndex() const { return inputIndex_; }
    const char* what() const noexcept override { return "transcoding failed"; }

private:
    ErrorInfo error_;
    int32_t inputIndex_;
};

/// Runs `step`, and gives a failure that it throws and that concerns no input yet the input socket `inputIndex`.
template <class Step>
decltype(auto) concerningInput(int32_t inputIndex, Step&& step) {
    try {
        return step();
    } catch (const Failure& failure) {
        if (failure.inputIndex() != Failure::kNoInput) throw;
        throw Failure(failure.error(), inputIndex);
    }
}

/// `error`, with the name of the file that `input` reads in front of its hint when it is the file's refusal: a damaged
/// or unsupported stream, or a component that could not start or go on with it. Any other error, an input without a
/// file name and a hint that names the file already, or the one that says that the input is empty, are given back as
/// they are.
ErrorInfo withInputName(ErrorInfo error, const MediaSocket* input);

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
