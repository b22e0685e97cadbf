/*
 * Compares uncompressed formats, and builds the filters that convert a decoder's actual output
 * into what the rest of the chain expects. `openAdapters` completes the expected description from
 * the actual one, lets the video or audio builder choose the filters, and opens them in order,
 * ready to be spliced in behind the decoder.
 */
#include "transcoder/flow/format_change.h"

#include "transcoder/graph/descriptions.h"
#include "transcoder/graph/filters.h"
#include "transcoder/graph/video_filter_chain.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

// Frame rate and scan type stay as planned, and so does the shape of a picture that has the planned size.
FilterList buildVideoAdapters(const VideoStreamInfo& actual, const VideoStreamInfo& target) {
    // Starting from the target, only the properties copied from `actual` below can differ and call
    // for a filter.
    const auto source = target.clone();
    if (!frameSizesEqual(actual, target)) copyGeometry(*source, actual);
    copyColorFormat(*source, actual);
    source->setFullRange(actual.fullRange());
    source->setStride(actual.stride());
    return buildVideoFilterChain(*source, target, nullptr);
}

FilterList buildAudioAdapters(const StreamInfo& actual, const StreamInfo& target) {
    if (streamInfosEqual(actual, target)) return {};
    return {createPcmConverterFilter(actual, target)};
}

}  // namespace

bool rawFormatsEqual(const StreamInfo& a, const StreamInfo& b) {
    if (const auto* video = asVideo(&a)) {
        // Both descriptions must be of the same kind: video in `a` needs video in `b`.
        const VideoStreamInfo& other = *asVideo(&b);
        return frameSizesEqual(*video, other) && colorFormatsEqual(*video, other) &&
               video->stride() == other.stride() && video->fullRange() == other.fullRange();
    }
    return streamInfosEqual(a, b) && asAudio(&a)->channelLayout() == asAudio(&b)->channelLayout();
}

FilterList openAdapters(const StreamInfo& actual, const StreamInfo& expected) {
    const auto target = describeTarget(&expected, actual);
    // The samples keep the range that the next component was opened for.
    if (auto* video = asVideo(target.get())) video->setFullRange(asVideo(&expected)->fullRange());
    FilterList adapters = asVideo(&actual) ? buildVideoAdapters(*asVideo(&actual), *asVideo(target.get()))
                                           : buildAudioAdapters(actual, *target);
    for (Filter& adapter : adapters) {
        // The mark lets the next change of format find these filters: `adaptDecoderOutput` drains
        // and removes the run of replaceable ones behind the decoder before it opens others.
        adapter.replaceable = true;
        openFilter(adapter);
    }
    return adapters;
}

}  // namespace dazud::kestrune
