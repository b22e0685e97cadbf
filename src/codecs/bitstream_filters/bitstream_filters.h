// The filters that take H.264 and AAC out of the forms in which MP4 stores them, without decoding.
#pragma once

#include <kestrune/cxx/codec.h>

namespace dazud::codecs {

/// "h264-bitstream-filter-avc1-to-annexb": NAL units with lengths become a byte stream. It needs the configuration
/// record in `VideoDecoderParams`, and inserts its parameter sets at the start and at each IDR picture after others.
RefPtr<Codec> createH264BitstreamFilterAvc1ToAnnexB();

/// "aac-bitstream-filter": raw access units get ADTS headers, after the AudioSpecificConfig in `AudioDecoderParams`
/// or, without one, as AAC LC after the input's description.
RefPtr<Codec> createAacBitstreamFilter();

}  // namespace dazud::codecs
