// The filters that turn one kind of uncompressed video into another.
#pragma once

#include "api/parameter.h"
#include "transcoder/graph/graph.h"

namespace dazud::kestrune {

/// Closed filters in the order of processing: frame rate, deinterlacing, then colour conversion (which also brings a
/// full-range source into a studio-range target) and resizing in the order that makes the picture between them
/// smaller, then the overlay. None when nothing differs and `params`, an
/// output pin's list or null, asks for nothing. Throws a `Failure` for a difference that no filter removes.
/// `coded` is the colour format of the stream that a decoder before the chain reads: a conversion into it that there is
/// not is left for that decoder, which gives that format or refuses the stream itself.
FilterList buildVideoFilterChain(const codecs::VideoStreamInfo& source, const codecs::VideoStreamInfo& target,
                                 const ParameterList* params, codecs::ColorFormat coded = codecs::ColorFormat::Unknown);

/// The total of the borders on two opposite sides, in pixels of the target.
struct Padding {
    int32_t horizontal = 0;
    int32_t vertical = 0;
};

/// The borders with which `source` keeps its shape when it is scaled into `target`.
Padding computeLetterboxPadding(const codecs::VideoStreamInfo& source, const codecs::VideoStreamInfo& target);

}  // namespace dazud::kestrune
