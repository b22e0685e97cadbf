/*
 * Runs an image decoder once over a whole file held in memory, and hands back the pixels, their
 * format and the metadata.
 */
#include "api/still_image.h"

#include "api/component_errors.h"
#include "codecs/demuxer.h"
#include "codecs/video_filters/video_filters.h"

namespace dazud::kestrune {

using namespace codecs;

StillImage decodeStillImage(const MediaBuffer* file) {
    if (!file || file->dataSize() == 0) {
        ErrorInfo empty(CodecError::InvalidStream, kEmptyInputHint);
        empty.setBlock("image-dec");
        throw Failure(empty);
    }
    const auto view = createMediaBuffer();  // The decoder consumes this in place of the caller's buffer.
    if (file) view->attach(file->data(), file->dataSize(), /*filled=*/true);
    const auto input = createMediaSample();
    input->setBuffer(view);

    const auto decoder = createImageDecoder();
    const auto output = createMediaSample();
    // The short circuit keeps `process` from running on a decoder that did not open.
    if (!decoder->open(nullptr, nullptr, nullptr) || !decoder->process(input.get(), output.get())) {
        throw Failure(errorFromCodec(*decoder));
    }
    const auto* format = asVideo(decoder->outputStreamInfo());
    // Success alone is not enough: a missing video format or an empty sample is thrown as an
    // invalid stream.
    if (!format || isEmpty(output.get())) throw Failure(CodecError::InvalidStream);
    // The format is only lent by the decoder, which is local to this call, so the caller gets a
    // clone.
    return {output->buffer(), format->clone(), decoder->metadata()};
}

}  // namespace dazud::kestrune
