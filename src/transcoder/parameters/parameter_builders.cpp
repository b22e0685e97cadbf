/*
 * Creates the settings objects for codecs, filters and containers and has readParameterFields copy
 * the listed values into them. Builders based on `filled` give an object even without a list,
 * while those based on `filledIfListed` then give null. Where a builder sets a value of its own,
 * it does so before the fill, so that a listed value overrides it.
 */
#include "transcoder/parameters/parameter_builders.h"

#include "codecs/params/audio_params.h"
#include "codecs/params/video_params.h"
#include "transcoder/parameters/parameter_table.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

// `settings` with every field that the list names filled from it.
template <class Settings>
RefPtr<Settings> filled(RefPtr<Settings> settings, const ParameterList* list) {
    // `list` may be null here, since the builders that use `filled` do not test it. The object
    // passed in is changed and handed back, not copied.
    readParameterFields(*settings, list);
    return settings;
}

template <class Settings>
RefPtr<Settings> filled(const ParameterList* list) {
    return filled(makeRef<Settings>(), list);
}

// Null without a list, so that the component keeps its own defaults.
template <class Settings>
RefPtr<Settings> filledIfListed(const ParameterList* list) {
    // Only the pointer is tested: an empty list still gives an object, with its default values.
    return list ? filled<Settings>(list) : nullptr;
}

}  // namespace

RefPtr<CodecParams> buildAudioDecoderParams(const ParameterList* list) {
    auto params = filled<AudioDecoderParams>(list);
    // Without a decoder configuration the whole object is dropped, along with any other field that
    // the list filled.
    return params->decoderConfig ? params : nullptr;
}

RefPtr<CodecParams> buildAacEncoderParams(const ParameterList* list) {
    return filled<AacEncoderParams>(list);
}

RefPtr<CodecParams> buildMpegAudioEncoderParams(const ParameterList* list) {
    return filled<MpegAudioEncoderParams>(list);
}

RefPtr<CodecParams> buildVorbisEncoderParams(const ParameterList* list) {
    return filled<VorbisEncoderParams>(list);
}

RefPtr<CodecParams> buildWmaEncoderParams(const ParameterList* list) {
    return filled<WMAEncoderParams>(list);
}

RefPtr<CodecParams> buildVideoDecoderParams(const ParameterList* list) {
    return filledIfListed<VideoDecoderParams>(list);
}

RefPtr<CodecParams> buildH264DecoderParams(const ParameterList* list) {
    return filledIfListed<H264DecoderParams>(list);
}

RefPtr<CodecParams> buildH264EncoderParams(const ParameterList* list) {
    return filledIfListed<H264EncoderParams>(list);
}

RefPtr<CodecParams> buildH265EncoderParams(const ParameterList* list) {
    return filledIfListed<H265EncoderParams>(list);
}

RefPtr<CodecParams> buildMpeg2EncoderParams(const ParameterList* list) {
    return filledIfListed<Mpeg2EncoderParams>(list);
}

RefPtr<CodecParams> buildVp8EncoderParams(const ParameterList* list) {
    // Unlike the H.264, H.265 and MPEG-2 encoder builders, this one gives an object even without a
    // list.
    return filled<VP8EncoderParams>(list);
}

RefPtr<FrameRateParams> buildFrameRateParams(const ParameterList* list) {
    return filled<FrameRateParams>(list);
}

RefPtr<DeinterlaceParams> buildDeinterlaceParams(const ParameterList* list) {
    auto params = makeRef<DeinterlaceParams>();
    // Set before the fill, so blending holds only where the list names no method. After the fill
    // it would overwrite the caller's choice.
    params->method = KST_DEINTERLACING_BLEND;
    return filled(std::move(params), list);
}

RefPtr<ResizeParams> buildResizeParams(const ParameterList* list) {
    auto params = makeRef<ResizeParams>();
    // Also a starting value: a list without an interpolation method gets cubic.
    params->interpolationMethod = KST_INTERPOLATION_CUBIC;
    return filled(std::move(params), list);
}

RefPtr<VideoOverlayParams> buildVideoOverlayParams(const ParameterList* list) {
    auto params = makeRef<VideoOverlayParams>();
    // Both pictures start opaque. If the list fills only foregroundAlpha, with 0.5,
    // backgroundAlpha remains 1.0.
    params->backgroundAlpha = 1.0;
    params->foregroundAlpha = 1.0;
    return filled(std::move(params), list);
}

RefPtr<MuxerParams> buildMp4MuxerParams(const ParameterList* list) {
    // Null without a list, whereas buildMpegTsFilterParams below always gives an object.
    return filledIfListed<Mp4MuxerParams>(list);
}

RefPtr<MpegTsFilterParams> buildMpegTsFilterParams(const ParameterList* list) {
    return filled<MpegTsFilterParams>(list);
}

}  // namespace dazud::kestrune
