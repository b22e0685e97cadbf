/*
 * Builds closed filters from a component and two stream descriptions, opens them with an output
 * buffer where one is needed, and tells decoders from encoders by which ends are uncompressed.
 */
#include "transcoder/graph/filters.h"

#include "api/component_errors.h"
#include "codecs/media/stream_classes.h"

namespace dazud::kestrune {

using namespace codecs;

Filter makeFilter(FilterKind kind, ConfiguredCodec component, const StreamInfo& input, const StreamInfo& output) {
    return {.kind = kind,
            .component = std::move(component.codec),
            .params = std::move(component.params),
            .inputInfo = input.clone(),
            .outputInfo = output.clone()};
}

Filter createPcmConverterFilter(const StreamInfo& input, const StreamInfo& output) {
    Filter filter = makeFilter(FilterKind::AudioCodec, {createConverter(Converter::Pcm), nullptr}, input, output);
    filter.replaceable = true;
    return filter;
}

void openFilter(Filter& filter) {
    Codec& component = *filter.component;
    // Set ahead of `open`, so that the component already has the tags while it opens.
    component.setMetadata(filter.metadata.get());
    if (!component.open(filter.inputInfo.get(), filter.outputInfo.get(), filter.params.get())) {
        throw Failure(errorFromCodec(component));
    }

    // Asked only once the component is open and has been given both descriptions. A size of 0 or
    // less passes only with `kCodecSuppliesBuffer`; otherwise the filter fails although `open`
    // succeeded.
    const int32_t size = component.outputBufferSize();
    if (size > 0) {
        filter.sample->setBuffer(allocated(createMediaBuffer(size)));
    } else if ((component.bufferFlags() & kCodecSuppliesBuffer) == 0) {
        throw Failure(errorFromCodec(component));
    }
}

bool isDecoder(const Filter& filter) {
    return !isUncompressed(filter.inputInfo->streamType()) && isUncompressed(filter.outputInfo->streamType());
}

bool readsCodedStream(const Filter& filter) {
    return !isUncompressed(filter.inputInfo->streamType());
}

// Uncompressed to uncompressed fails all three tests; coded to coded passes `readsCodedStream`
// alone.
bool isEncoder(const Filter& filter) {
    return isUncompressed(filter.inputInfo->streamType()) && !isUncompressed(filter.outputInfo->streamType());
}

}  // namespace dazud::kestrune
