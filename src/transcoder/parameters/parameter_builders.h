// The bridge from named parameters to the components' typed settings. A builder starts from the defaults and copies
// every value that the list holds, unchecked. The list may be null; a null result lets the component use its own
// defaults.
#pragma once

#include "api/parameter.h"
#include "codecs/params/container_params.h"
#include "codecs/params/filter_params.h"

namespace dazud::kestrune {

/// For the codecs, from the output pin's list.
RefPtr<codecs::CodecParams> buildAudioDecoderParams(const ParameterList* list);
RefPtr<codecs::CodecParams> buildAacEncoderParams(const ParameterList* list);
RefPtr<codecs::CodecParams> buildMpegAudioEncoderParams(const ParameterList* list);
RefPtr<codecs::CodecParams> buildVorbisEncoderParams(const ParameterList* list);
RefPtr<codecs::CodecParams> buildWmaEncoderParams(const ParameterList* list);
RefPtr<codecs::CodecParams> buildVideoDecoderParams(const ParameterList* list);
RefPtr<codecs::CodecParams> buildH264DecoderParams(const ParameterList* list);
RefPtr<codecs::CodecParams> buildH264EncoderParams(const ParameterList* list);
RefPtr<codecs::CodecParams> buildH265EncoderParams(const ParameterList* list);
RefPtr<codecs::CodecParams> buildMpeg2EncoderParams(const ParameterList* list);
RefPtr<codecs::CodecParams> buildVp8EncoderParams(const ParameterList* list);

/// For the video filters, from the output pin's list; never null.
RefPtr<codecs::FrameRateParams> buildFrameRateParams(const ParameterList* list);
RefPtr<codecs::DeinterlaceParams> buildDeinterlaceParams(const ParameterList* list);
RefPtr<codecs::ResizeParams> buildResizeParams(const ParameterList* list);
RefPtr<codecs::VideoOverlayParams> buildVideoOverlayParams(const ParameterList* list);

/// For the containers, from the output socket's list.
RefPtr<codecs::MuxerParams> buildMp4MuxerParams(const ParameterList* list);
RefPtr<codecs::MpegTsFilterParams> buildMpegTsFilterParams(const ParameterList* list);

}  // namespace dazud::kestrune
