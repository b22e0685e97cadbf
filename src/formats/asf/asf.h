// ASF files, and WMA and WMV through the platform's codecs. All but the demultiplexer need the plug-in that provides
// those, and fail to open with "Missing dependency" without it.
#pragma once

#include "codecs/codec.h"
#include "codecs/demuxer.h"
#include "codecs/muxer.h"

namespace dazud::codecs {

/// Needs a seekable input. Every compressed video stream is called WMV, and every unknown audio stream WMA. A stream's
/// decoder configuration is its media-type block.
RefPtr<Demuxer> createWMDemuxer();
/// Takes only what the WMA encoder delivers.
RefPtr<Muxer> createWMMuxer();

/// Both take the demultiplexer's decoder configuration in their parameters.
RefPtr<Codec> createWMADecoder();
/// Delivers YV12, and repeats a picture that lasts several frame periods.
RefPtr<Codec> createWMVDecoder();
/// Takes `WMAEncoderParams`. Its first sample is no sound but a header for the multiplexer.
RefPtr<Codec> createWMAEncoder();

}  // namespace dazud::codecs
