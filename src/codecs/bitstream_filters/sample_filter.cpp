/*
 * Runs one sample through the derived filter's convert and attaches the filter's buffer to the
 * output. The input is emptied only after success, so a failed sample can be offered again.
 */
#include "codecs/bitstream_filters/sample_filter.h"

namespace dazud::codecs {

bool SampleFilter::process(MediaSample* input, MediaSample* output) {
    if (!requireOpen()) return false;
    if (!output) return fail(nullOutputError_);

    output->reset();
    // Without input the call succeeds, leaving the output reset.
    if (isEmpty(input)) return true;

    output->copyPropertiesFrom(*input);
    output->setPictureType(PictureType::None);
    buffer_->clear();
    if (!guarded([&] { return report(convert(input->bytes(), *buffer_)); })) {
        buffer_->clear();
        return false;
    }
    output->setBuffer(buffer_);
    input->buffer()->clear();
    return true;
}

bool SampleFilter::close() {
    setClosed();
    clearError();
    return true;
}

int32_t SampleFilter::outputBufferSize() {
    requireOpen();
    return 0;
}

}  // namespace dazud::codecs
