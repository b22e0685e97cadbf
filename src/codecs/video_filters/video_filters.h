// The components that work on uncompressed pictures, one picture a call. Their settings are in params/filter_params.h.
#pragma once

#include "codecs/codec.h"

namespace dazud::codecs {

/// Converts between colour formats, and between strides, at one size; brings full-range samples into studio range
/// where `narrowsRange` holds for its input and output.
RefPtr<Codec> createColorFormatConverter();
/// Whether the converter converts pictures of the one colour format into the other.
bool convertsColor(ColorFormat from, ColorFormat to);
/// Whether `from` is full range, `to` studio range, and both YCbCr.
bool narrowsRange(const VideoStreamInfo& from, const VideoStreamInfo& to);
/// Crops, scales and pads, in one colour format.
RefPtr<Codec> createVideoResizer();
/// Makes one progressive picture from each interlaced one.
RefPtr<Codec> createDeinterlaceFilter();
/// Retimes by dropping and repeating pictures. A call that repeats one leaves its input where it is.
RefPtr<Codec> createFrameRateConverter();
/// Composites one fixed picture onto every picture; without an output buffer, in place.
RefPtr<Codec> createVideoOverlay();
/// Decodes a still image into BGR24, or BGRA32 if it has alpha, in a buffer of its own.
RefPtr<Codec> createImageDecoder();

}  // namespace dazud::codecs
