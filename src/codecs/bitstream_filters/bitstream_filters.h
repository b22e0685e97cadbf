// The filters that take H.264, MPEG-4 Visual and AAC out of the forms in which MP4 stores them, without decoding.
#pragma once

#include <kestrune/cxx/codec.h>

namespace dazud::codecs {

/// "h264-bitstream-filter-avc1-to-annexb": NAL units with lengths become a byte stream. It needs the configuration
/// record in `VideoDecoderParams`, and inserts its parameter sets at the start and at each IDR picture after others.
RefPtr<Codec> createH264BitstreamFilterAvc1ToAnnexB();

/// "mpeg4-video-bitstream-filter-config-in-stream": MPEG-4 Visual whose visual object sequence, object and layer
/// headers MP4 keeps in its decoder configuration gets them in the stream, before the first VOP and before each I-VOP
/// after others, where a decoder may start. It needs the configuration in `VideoDecoderParams`.
RefPtr<Codec> createMpeg4VideoConfigInserter();

/// "aac-bitstream-filter": raw access units get ADTS headers, after the AudioSpecificConfig in `AudioDecoderParams`
/// or, without one, as AAC LC after the input's description.
RefPtr<Codec> createAacBitstreamFilter();

}  // namespace dazud::codecs
