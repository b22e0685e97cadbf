// The interface of everything that writes a container.
#pragma once

#include <kestrune/cxx/list.h>
#include <kestrune/cxx/media_types.h>
#include <kestrune/cxx/stream.h>
#include <kestrune/types.h>

namespace dazud::codecs {

/// The base of the settings that a multiplexer's `open` takes.
class MuxerParams : public Reference {};

using StreamInfoList = List<StreamInfo>;

/// Set the container type, fill `inputs`, `open`, `push` the samples, end every input, `close`. An operation that fails
/// answers false and leaves the reason in `error`; none throws. One thread at a time.
class Muxer : public Reference {
public:
    /// Starts a container on an open stream, which is retained. `params` and `metadata` may be null.
    virtual bool open(Stream* output, MuxerParams* params, Metadata* metadata) = 0;
    /// Finishes the container if it is unfinished, and lets go of the stream.
    virtual bool close() = 0;
    virtual bool isOpen() const = 0;

    /// Takes the next sample of one input.
    virtual bool push(MediaSample* sample, int32_t inputIndex) = 0;
    /// Says that an input has no more samples. The end of the last one finishes the container.
    virtual bool endOfStream(int32_t inputIndex) = 0;

    /// The outcome of the last operation.
    virtual error::ErrorInfo* error() const = 0;
    /// The registry name, such as "mpeg2-systems-muxer".
    virtual const char* name() const = 0;

    /// One description per input, in the order of their indexes; borrowed, and read by `open`.
    virtual StreamInfoList* inputs() = 0;
    virtual StreamType streamType() const = 0;
    virtual void setStreamType(StreamType type) = 0;
    virtual StreamSubType streamSubType() const = 0;
    virtual void setStreamSubType(StreamSubType subType) = 0;
};

}  // namespace dazud::codecs
