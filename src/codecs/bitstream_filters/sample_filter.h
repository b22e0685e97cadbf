// The base of the filters that rewrite compressed samples one for one.
#pragma once

#include <span>

#include "codecs/codec.h"

namespace dazud::codecs {

/// Every output sample gets the filter's one buffer, which the next `process` overwrites.
class SampleFilter : public CodecBase {
public:
    /// Takes the whole input, or on failure none of it.
    bool process(MediaSample* input, MediaSample* output) final;
    bool close() override;
    int32_t inputBufferSize() final { return requireOpen() ? 1 : 0; }
    int32_t outputBufferSize() final;
    int32_t bufferFlags() const final { return kCodecSuppliesBuffer; }

protected:
    explicit SampleFilter(CodecError nullOutputError) : nullOutputError_(nullOutputError) {}

    /// Appends the converted `input` to the empty `output`.
    virtual CodecError convert(std::span<const uint8_t> input, MediaBuffer& output) = 0;

private:
    CodecError nullOutputError_;
    RefPtr<MediaBuffer> buffer_ = createMediaBuffer();
};

}  // namespace dazud::codecs
