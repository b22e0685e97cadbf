#include "transcoder/parameters/parameter_builders.h"

#include "codecs/params/audio_params.h"
#include "codecs/params/video_params.h"
#include "transcoder/parameters/named_parameters.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

// Each overwrites the field when the list holds the name with a fitting type.
void read(const ParameterList* list, const char* name, int32_t& field) {
    field = readIntParameter(list, name).value_or(field);
}

void read(const ParameterList* list, const char* name, int64_t& field) {
    field = readInt64Parameter(list, name).value_or(field);
}

void read(const ParameterList* list, const char* name, bool& field) {
    field = readBoolParameter(list, name).value_or(field);
}

void read(const ParameterList* list, const char* name, double& field) {
    field = readDoubleParameter(list, name).value_or(field);
}

void read(const ParameterList* list, const char* name, std::u16string& field) {
    if (const auto* parameter = findParameter<StringParameter>(list, name)) field = parameter->value();
}

void read(const ParameterList* list, const char* name, RefPtr<MediaBuffer>& field) {
    if (const auto* parameter = findParameter<MediaBufferParameter>(list, name)) field = parameter->buffer();
}

void read(const ParameterList* list, const char* name, RefPtr<VideoStreamInfo>& field) {
    const auto* parameter = findParameter<VideoStreamInfoParameter>(list, name);
    if (parameter && parameter->videoStreamInfo()) field = parameter->videoStreamInfo()->clone();
}

void applyVideoDecoderParams(VideoDecoderParams& params, const ParameterList* list) {
    read(list, KST_PARAM_DECODER_CONFIG, params.decoderConfig);
    read(list, KST_PARAM_DECODER_VIDEO_CONCEAL_DEFECTS, params.concealDefects);
}

}  // namespace

RefPtr<CodecParams> buildAudioDecoderParams(const ParameterList* list) {
    auto params = makeRef<AudioDecoderParams>();
    read(list, KST_PARAM_DECODER_CONFIG, params->decoderConfig);
    return params->decoderConfig ? params : nullptr;
}

RefPtr<CodecParams> buildAacEncoderParams(const ParameterList* list) {
    auto params = makeRef<AacEncoderParams>();
    read(list, KST_PARAM_ENCODER_AAC_STEREOMODE, params->stereoMode);
    return params;
}

RefPtr<CodecParams> buildMpegAudioEncoderParams(const ParameterList* list) {
    auto params = makeRef<MpegAudioEncoderParams>();
    params->forceMpeg1 = readBoolParameter(list, KST_PARAM_ENCODER_MPEGAUDIO_FORCE_V1).value_or(false);
    read(list, KST_PARAM_ENCODER_MPEGAUDIO_STEREOMODE, params->stereoMode);
    return params;
}

RefPtr<CodecParams> buildVorbisEncoderParams(const ParameterList* list) {
    auto params = makeRef<VorbisEncoderParams>();
    read(list, KST_PARAM_ENCODER_VORBIS_QUALITY, params->quality);
    return params;
}

RefPtr<CodecParams> buildWmaEncoderParams(const ParameterList* list) {
    auto params = makeRef<WMAEncoderParams>();
    read(list, KST_PARAM_ENCODER_WMA_QUALITY, params->quality);
    return params;
}

RefPtr<CodecParams> buildVideoDecoderParams(const ParameterList* list) {
    if (!list) return nullptr;
    auto params = makeRef<VideoDecoderParams>();
    applyVideoDecoderParams(*params, list);
    return params;
}

RefPtr<CodecParams> buildH264DecoderParams(const ParameterList* list) {
    if (!list) return nullptr;
    auto params = makeRef<H264DecoderParams>();
    read(list, KST_PARAM_DECODER_H264_MAX_DEC_FRAME_BUFFERING, params->maxDecFrameBuffering);
    applyVideoDecoderParams(*params, list);
    return params;
}

RefPtr<CodecParams> buildH264EncoderParams(const ParameterList* list) {
    if (!list) return nullptr;
    auto params = makeRef<H264EncoderParams>();
    read(list, KST_PARAM_ENCODER_H264_PROFILE_IDC, params->profile);
    read(list, KST_PARAM_ENCODER_H264_LEVEL_IDC, params->level);
    read(list, KST_PARAM_ENCODER_H264_ENTROPY_CODING_MODE, params->entropyCodingMode);
    read(list, KST_PARAM_ENCODER_H264_NUM_B_FRAMES, params->numBFrames);
    read(list, KST_PARAM_ENCODER_H264_TREAT_B_FRAMES_AS_REFERENCE, params->treatBFramesAsReference);
    read(list, KST_PARAM_ENCODER_H264_NUM_REF_FRAMES, params->numRefFrames);
    read(list, KST_PARAM_ENCODER_H264_NUM_SLICES, params->numSlices);
    read(list, KST_PARAM_ENCODER_H264_DEBLOCKING_FILTER_IDC, params->deblockingFilterIdc);
    read(list, KST_PARAM_ENCODER_H264_DEBLOCKING_FILTER_ALPHA, params->deblockingFilterAlpha);
    read(list, KST_PARAM_ENCODER_H264_DEBLOCKING_FILTER_BETA, params->deblockingFilterBeta);
    read(list, KST_PARAM_ENCODER_H264_TRANSFORM8X8, params->transform8x8);
    read(list, KST_PARAM_ENCODER_H264_DIRECT_PRED_MODE, params->directPredMode);
    read(list, KST_PARAM_ENCODER_H264_QUALITY_SPEED, params->qualitySpeed);
    read(list, KST_PARAM_ENCODER_H264_ME_RANGE_SEARCH_X, params->meRangeSearchX);
    read(list, KST_PARAM_ENCODER_H264_ME_RANGE_SEARCH_Y, params->meRangeSearchY);
    read(list, KST_PARAM_ENCODER_H264_ME_SPLIT_MODE, params->meSplitMode);
    read(list, KST_PARAM_ENCODER_H264_ME_METHOD, params->meMethod);
    read(list, KST_PARAM_ENCODER_H264_PIC_CODING_TYPE, params->picCodingType);
    read(list, KST_PARAM_ENCODER_H264_RATE_CONTROL_METHOD, params->rateControlMethod);
    read(list, KST_PARAM_ENCODER_H264_RATE_CONTROL_QUANT_I, params->rateControlQuantI);
    read(list, KST_PARAM_ENCODER_H264_RATE_CONTROL_QUANT_P, params->rateControlQuantP);
    read(list, KST_PARAM_ENCODER_H264_RATE_CONTROL_QUANT_B, params->rateControlQuantB);
    read(list, KST_PARAM_ENCODER_H264_KEY_FRAME_INTERVAL, params->keyFrameInterval);
    read(list, KST_PARAM_ENCODER_H264_KEY_FRAME_IDR_INTERVAL, params->keyFrameIdrInterval);
    read(list, KST_PARAM_ENCODER_H264_ACCESS_UNIT_DELIMITERS, params->accessUnitDelimiters);
    read(list, KST_PARAM_ENCODER_H264_FIXED_FRAMERATE, params->fixedFramerate);
    read(list, KST_PARAM_HARDWARE_ENCODER_DEVICE, params->hardwareDevice);
    return params;
}

RefPtr<CodecParams> buildH265EncoderParams(const ParameterList* list) {
    if (!list) return nullptr;
    auto params = makeRef<H265EncoderParams>();
    read(list, KST_PARAM_ENCODER_H265_PROFILE_IDC, params->profile);
    read(list, KST_PARAM_ENCODER_H265_LEVEL_IDC, params->level);
    read(list, KST_PARAM_ENCODER_H265_TIER, params->tier);
    read(list, KST_PARAM_ENCODER_H265_GOP_LENGTH, params->gopLength);
    read(list, KST_PARAM_HARDWARE_ENCODER_DEVICE, params->hardwareDevice);
    return params;
}

RefPtr<CodecParams> buildMpeg2EncoderParams(const ParameterList* list) {
    if (!list) return nullptr;
    auto params = makeRef<Mpeg2EncoderParams>();
    read(list, KST_PARAM_ENCODER_MPEG2VIDEO_GOPSIZE, params->gopSize);
    read(list, KST_PARAM_ENCODER_MPEG2VIDEO_IPDISTANCE, params->ipDistance);
    read(list, KST_PARAM_ENCODER_MPEG2VIDEO_VBV_BUFFER_SIZE, params->vbvBufferSize);
    return params;
}

RefPtr<CodecParams> buildVp8EncoderParams(const ParameterList* list) {
    auto params = makeRef<VP8EncoderParams>();
    read(list, KST_PARAM_ENCODER_VP8_KEY_FRAME_MAX_DISTANCE, params->keyFrameMaxDistance);
    read(list, KST_PARAM_ENCODER_VP8_KEY_FRAME_MIN_DISTANCE, params->keyFrameMinDistance);
    return params;
}

RefPtr<FrameRateParams> buildFrameRateParams(const ParameterList* list) {
    auto params = makeRef<FrameRateParams>();
    read(list, KST_PARAM_VIDEO_FRAME_RATE_FILTER_REAL_TIME, params->realTime);
    return params;
}

RefPtr<DeinterlaceParams> buildDeinterlaceParams(const ParameterList* list) {
    auto params = makeRef<DeinterlaceParams>();
    params->method = KST_DEINTERLACING_BLEND;
    read(list, KST_PARAM_DEINTERLACING_METHOD, params->method);
    read(list, KST_PARAM_DEINTERLACING_THRESHOLD, params->threshold);
    return params;
}

RefPtr<ResizeParams> buildResizeParams(const ParameterList* list) {
    auto params = makeRef<ResizeParams>();
    params->interpolationMethod = KST_INTERPOLATION_CUBIC;
    read(list, KST_PARAM_RESIZE_INTERPOLATION_METHOD, params->interpolationMethod);
    read(list, KST_PARAM_CROP_LEFT, params->cropLeft);
    read(list, KST_PARAM_CROP_RIGHT, params->cropRight);
    read(list, KST_PARAM_CROP_TOP, params->cropTop);
    read(list, KST_PARAM_CROP_BOTTOM, params->cropBottom);
    read(list, KST_PARAM_PAD_LEFT, params->padLeft);
    read(list, KST_PARAM_PAD_RIGHT, params->padRight);
    read(list, KST_PARAM_PAD_TOP, params->padTop);
    read(list, KST_PARAM_PAD_BOTTOM, params->padBottom);
    read(list, KST_PARAM_PAD_COLOR, params->padColor);
    return params;
}

RefPtr<VideoOverlayParams> buildVideoOverlayParams(const ParameterList* list) {
    auto params = makeRef<VideoOverlayParams>();
    params->backgroundAlpha = 1.0;
    params->foregroundAlpha = 1.0;
    read(list, KST_PARAM_OVERLAY_MODE, params->mode);
    read(list, KST_PARAM_OVERLAY_LOCATION_X, params->locationX);
    read(list, KST_PARAM_OVERLAY_LOCATION_Y, params->locationY);
    read(list, KST_PARAM_OVERLAY_BACKGROUND_ALPHA, params->backgroundAlpha);
    read(list, KST_PARAM_OVERLAY_FOREGROUND_ALPHA, params->foregroundAlpha);
    read(list, KST_PARAM_OVERLAY_FOREGROUND_BUFFER, params->foregroundBuffer);
    read(list, KST_PARAM_OVERLAY_FOREGROUND_BUFFER_FORMAT, params->foregroundBufferFormat);
    return params;
}

RefPtr<MuxerParams> buildMp4MuxerParams(const ParameterList* list) {
    if (!list) return nullptr;
    auto params = makeRef<Mp4MuxerParams>();
    read(list, KST_PARAM_MUXER_MP4_FAST_START, params->fastStart);
    read(list, KST_PARAM_MUXER_MP4_FAST_START_USE_TEMP_FILE, params->useTempFile);
    read(list, KST_PARAM_MUXER_MP4_FAST_START_TEMP_FILE_DIRECTORY, params->tempFileDirectory);
    return params;
}

RefPtr<MpegTsFilterParams> buildMpegTsFilterParams(const ParameterList* list) {
    auto params = makeRef<MpegTsFilterParams>();
    params->programs = readRepeatedIntParameter(list, KST_PARAM_DEMUXER_MPEG_PROGRAM_NUMBER);
    params->pids = readRepeatedIntParameter(list, KST_PARAM_DEMUXER_MPEG_PACKET_ID);
    return params;
}

}  // namespace dazud::kestrune
