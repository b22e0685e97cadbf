// The interface of everything that reads a container or an elementary stream. Implement it with `Component<Demuxer>`.
#pragma once

#include <kestrune/cxx/stream.h>

#include "codecs/component.h"
#include "codecs/media/media_sample.h"
#include "codecs/media/splitter_info.h"

namespace dazud::codecs {

/// The base of the settings that a demultiplexer's `open` takes.
class DemuxerParams : public Reference {};

/// Bits of `Demuxer::capabilities`.
inline constexpr int32_t kDemuxerSequential = 1;     ///< Delivers its streams in the order of the input.
inline constexpr int32_t kDemuxerSelective = 2;      ///< Reads a byte stream, and obeys `enableStream`.
inline constexpr int32_t kDemuxerPushed = 4;         ///< Works on pushed bytes.
inline constexpr int32_t kDemuxerTypedByCaller = 8;  ///< Reads whichever format `setStreamType` announces.

/// The hint of a demultiplexer that is opened on an input without a byte.
inline constexpr const char16_t* kEmptyInputHint = u"The input is empty.";

/// True when `input` can seek, says it has no bytes, and gives none when read from the start; it is left where it
/// was. An application's stream may answer 0 for a size that it does not know, so the size alone does not tell.
inline bool isEmptyInput(Stream& input) {
    if (!input.canSeek() || input.size() != 0) return false;
    const int64_t position = input.position();
    uint8_t byte = 0;
    int32_t count = 0;
    const bool nothing = input.seek(0) && input.read(&byte, 1, &count) && count == 0;
    return input.seek(position) && nothing;
}

/// An operation that fails answers false and leaves the reason in `error`; none throws. One thread at a time.
class Demuxer : public Reference {
public:
    /// Opens on an open stream, which is retained, or on none for pushed input. `params` may be null.
    virtual bool open(Stream* input, DemuxerParams* params) = 0;
    virtual bool close() = 0;
    virtual bool isOpen() const = 0;

    /// Moves to a media time.
    virtual bool seek(double seconds) = 0;

    /// Fills `sample` with the next frame of one stream, or of `kAnyStream` where that is supported, and sets its
    /// stream index. Two errors are flow control: "no output" means nothing yet, "end of stream" nothing ever again.
    virtual bool read(MediaSample* sample, int32_t streamIndex) = 0;

    /// What was found, borrowed; null while nothing is known.
    virtual SplitterInfo* splitterInfo() = 0;
    /// Chooses whether `read` delivers a stream.
    virtual bool enableStream(int32_t index, bool enable) = 0;

    /// The registry name, such as "mp4-demuxer".
    virtual const char* name() const = 0;
    /// The outcome of the last operation.
    virtual ErrorInfo* error() const = 0;
    virtual int32_t capabilities() const { return kDemuxerSelective; }

    /// Feed a demultiplexer of pushed input, which removes what it takes. Null ends the input.
    virtual bool pushBuffer(MediaBuffer* /*buffer*/) { return false; }
    virtual bool pushSample(MediaSample* /*sample*/) { return false; }

    /// The container type that the caller announces before `open`.
    virtual void setStreamType(StreamType /*type*/) {}
    virtual StreamType streamType() const { return StreamType::Unknown; }
    /// The input, borrowed; may be null.
    virtual Stream* stream() const { return nullptr; }
};

}  // namespace dazud::codecs
