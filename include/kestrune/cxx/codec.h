// The interface of everything that turns samples into samples: decoders, encoders, converters and filters.
#pragma once

#include <kestrune/cxx/reference.h>
#include <kestrune/types.h>

namespace dazud::codecs {

/// The base of the settings that a codec's `open` takes. A codec ignores settings of a class it does not know.
class CodecParams : public Reference {};

/// What `Codec::bufferFlags` answers.
inline constexpr int32_t kCallerSuppliesBuffer = 1;
inline constexpr int32_t kCodecSuppliesBuffer = 2;

/// An operation that fails answers false, null or 0 and leaves the reason in `error`; none throws. Results that are
/// objects are borrowed. One thread at a time.
class Codec : public Reference {
public:
    /// Prepares to turn `input` into `output`. `params` may be null.
    virtual bool open(StreamInfo* input, StreamInfo* output, CodecParams* params) = 0;

    /// Removes what it consumes from the front of `input`'s buffer and appends what it produces to `output`'s. A null
    /// or empty input drains. Two errors are flow control: "no output" asks for more input, and "end of stream" says
    /// that draining is complete.
    virtual bool process(MediaSample* input, MediaSample* output) = 0;

    virtual bool close() = 0;
    virtual bool isOpen() const = 0;

    /// The descriptions in force, null while closed. A decoder refines the output's as it learns from the stream.
    virtual StreamInfo* inputStreamInfo() = 0;
    virtual StreamInfo* outputStreamInfo() = 0;

    /// The capacity in bytes that an output buffer needs; 0 while closed, or when the codec supplies the buffer.
    virtual int32_t outputBufferSize() = 0;
    /// The number of bytes that the codec takes at a time; 0 when it takes any amount.
    virtual int32_t inputBufferSize() = 0;
    /// Who provides the memory of an output sample.
    virtual int32_t bufferFlags() const { return kCallerSuppliesBuffer; }

    /// The metadata that the codec has read or will write, if it keeps any.
    virtual Metadata* metadata() { return nullptr; }
    /// Before `open`, gives a codec that writes tags its metadata, which it retains.
    virtual void setMetadata(Metadata* /*metadata*/) {}

    /// The outcome of the last operation.
    virtual error::ErrorInfo* error() const = 0;
    /// The registry name, such as "mpeg2video-enc".
    virtual const char* name() const = 0;
    /// A shorter name that related codecs share, or null.
    virtual const char* shortName() const { return nullptr; }
};

}  // namespace dazud::codecs
