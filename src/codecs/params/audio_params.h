// The settings of the audio decoders and encoders. A codec reads them once, when it opens, and checks them then.
#pragma once

#include <optional>

#include <kestrune/cxx/codec.h>
#include <kestrune/named_parameters.h>

#include "codecs/media/media_buffer.h"

namespace dazud::codecs {

struct AudioDecoderParams : ReferenceImp<CodecParams> {
    RefPtr<MediaBuffer> decoderConfig;  ///< The stream's configuration record. Decoders leave it unchanged.
};

struct AudioEncoderParams : ReferenceImp<CodecParams> {};

struct AacEncoderParams : AudioEncoderParams {
    int32_t stereoMode = KST_STEREO_MODE_LEFT_RIGHT;
};

struct MpegAudioEncoderParams : AudioEncoderParams {
    bool forceMpeg1 = false;
    int32_t stereoMode = KST_STEREO_MODE_LEFT_RIGHT;
};

struct VorbisEncoderParams : AudioEncoderParams {
    static constexpr double kDefaultQuality = 0.4;
    /// Named: coded at this quality unless the mode is CBR or ABR. Else a bit rate asked is coded to, and without one
    /// the stream is coded at `kDefaultQuality`.
    std::optional<double> quality;
};

struct WMAEncoderParams : AudioEncoderParams {
    int32_t quality = 50;  ///< 0 to 100.
};

}  // namespace dazud::codecs
