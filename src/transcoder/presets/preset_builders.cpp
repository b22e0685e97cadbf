/*
 * Builds the output sockets of the presets: a container type with one pin per stream, each pin
 * with a stream description and, where needed, encoder parameters. A builder fills an
 * `AudioFormat` or `VideoFormat`, `makeAudioPin` or `makeVideoPin` turns it into a pin,
 * `withParams` adds integers to the pin's list, and `makeSocket` gathers the pins. Each call makes
 * new objects and no state is shared. The parameters go by the same names and limits as the rows
 * of the parameter table, so a value added here must fit its row and not conflict with the others
 * in its pin.
 */
#include "transcoder/presets/preset_builders.h"

#include <kestrune/named_parameters.h>

#include "codecs/params/video_params.h"
#include "core/syntax/channel_layout.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

// Formats give rates in kilobits and stream descriptions take bits. The product is 32 bits wide,
// so a rate must stay below 2,147,484 kilobits.
constexpr int32_t kBitsPerKilobit = 1000;
constexpr int32_t kCdRate = 44100;
constexpr int32_t kDvdRate = 48000;
// The two values that the table takes for the entropy coding mode. A Baseline pin must use this
// one, since the table refuses CABAC there.
constexpr int32_t kCavlc = 0;
constexpr int32_t kCabac = 1;

// Several builders fill this by position, and four of the members are plain `int32_t`. Swapping
// two of those would still compile and would put, say, a rate into the channel count.
struct AudioFormat {
    StreamType type;
    StreamSubType subType = StreamSubType::Unknown;
    int32_t sampleRate = 0;
    // Stereo unless told otherwise. A pin that leaves the count open has to say 0.
    int32_t channels = 2;
    // A 0 here goes into the description as a bitrate of 0, which the builders use where they
    // state no rate.
    int32_t kbps = 0;
    BitrateMode mode = BitrateMode::Unknown;
    int32_t bitsPerSample = 0;
};

// Designated initializers must follow the order of declaration, so moving a member breaks the
// builders at compile time. `type` has no default of its own and is given by each builder.
struct VideoFormat {
    StreamType type;
    StreamSubType subType = StreamSubType::Unknown;
    int32_t width = 0;
    int32_t height = 0;
    DisplayRatio ratio{};
    double frameRate = 0;
    int32_t kbps = 0;
    BitrateMode mode = BitrateMode::Unknown;
    ScanType scanType = ScanType::Unknown;
    ColorFormat colorFormat = ColorFormat::Unknown;
};

// The last step for audio and video alike. It works for any format with `type`, `subType`, `kbps`
// and `mode`, which is why both structs use the same names for them.
template <class Format>
RefPtr<MediaPin> makePin(StreamInfo& info, const Format& format) {
    info.setStreamType(format.type);
    info.setStreamSubType(format.subType);
    // 192 kilobits become 192,000 bits a second.
    info.setBitrate(format.kbps * kBitsPerKilobit);
    info.setBitrateMode(format.mode);
    auto pin = makeRef<MediaPin>();
    // The callers have set everything else before this, so the pin is given a complete
    // description.
    pin->setStreamInfo(&info);
    return pin;
}

RefPtr<MediaPin> makeAudioPin(const AudioFormat& format) {
    const auto info = createAudioStreamInfo();
    info->setSampleRate(format.sampleRate);
    info->setChannels(format.channels);
    // Derived from the count, so the two cannot disagree. A count of 0 goes through the same call.
    info->setChannelLayout(static_cast<int32_t>(qre::DefaultChannelLayout(format.channels)));
    info->setBitsPerSample(format.bitsPerSample);
    // Uncompressed audio has a fixed size per frame, one sample of each channel: 2 channels of 16
    // bits give 2 * 16 / 8 = 4 bytes. Multiplying first keeps the division exact. Compressed
    // formats leave the value unset.
    if (format.type == StreamType::LPCM) info->setBytesPerFrame(format.channels * format.bitsPerSample / 8);
    return makePin(*info, format);
}

// Every member is passed on, zeros and `Unknown` included, so what a builder leaves out arrives as
// the default of `VideoFormat`.
RefPtr<MediaPin> makeVideoPin(const VideoFormat& format) {
    const auto info = createVideoStreamInfo();
    info->setFrameWidth(format.width);
    info->setFrameHeight(format.height);
    info->setDisplayRatioWidth(format.ratio.width);
    info->setDisplayRatioHeight(format.ratio.height);
    info->setFrameRate(format.frameRate);
    info->setScanType(format.scanType);
    info->setColorFormat(format.colorFormat);
    return makePin(*info, format);
}

// Changes the pin it is given and returns that same pin, so a caller may chain on the result or
// ignore it. Values are integers; a parameter that needs a fraction goes through `addFloat`
// instead. A name that is added twice has its last entry read, so parameters added later prevail.
RefPtr<MediaPin> withParams(RefPtr<MediaPin> pin, std::initializer_list<std::pair<const char*, int32_t>> params) {
    for (const auto& [name, value] : params) pin->params()->addInt(name, value);
    return pin;
}

// The pins go in as listed, and the builders list video before audio. The subtype is needed where
// the container type alone does not tell the variant, as for Video CD and BDAV.
RefPtr<MediaSocket> makeSocket(StreamType type, std::initializer_list<RefPtr<MediaPin>> pins,
                               StreamSubType subType = StreamSubType::Unknown) {
    auto socket = makeRef<MediaSocket>();
    socket->setStreamType(type);
    socket->setStreamSubType(subType);
    for (const auto& pin : pins) socket->pins()->add(pin.get());
    return socket;
}

// 16-bit stereo, which makes a frame of 4 bytes. The bitrate is left at 0, though the rate follows
// from the other values.
RefPtr<MediaPin> makeLpcmPin(int32_t sampleRate, BitrateMode mode = BitrateMode::Unknown) {
    return makeAudioPin({.type = StreamType::LPCM, .sampleRate = sampleRate, .mode = mode, .bitsPerSample = 16});
}

RefPtr<MediaPin> makeMp2Pin(int32_t sampleRate, int32_t kbps, BitrateMode mode = BitrateMode::Unknown,
                            int32_t bitsPerSample = 0) {
    return makeAudioPin(
        {StreamType::MPEG_Audio, StreamSubType::MPEG_Audio_Layer2, sampleRate, 2, kbps, mode, bitsPerSample});
}

// The framing has to suit the container: `AAC_MP4` in MP4 files, and `AAC_ADTS`, where each frame
// has a header of its own, in transport streams and plain AAC files.
RefPtr<MediaPin> makeAacPin(StreamSubType framing, int32_t sampleRate, int32_t kbps, int32_t channels = 2) {
    return makeAudioPin({StreamType::AAC, framing, sampleRate, channels, kbps});
}

RefPtr<MediaPin> makeDeviceVideoPin(StreamType type, const DevicePreset& preset) {
    // H.264 gets the form that MP4 stores, since these pins go into `makeDeviceSocket`; MPEG-4
    // video needs no subtype. The display ratio stays at its default because `DevicePreset` is not
    // asked for one.
    return makeVideoPin({.type = type,
                         .subType = type == StreamType::H264 ? StreamSubType::AVC1 : StreamSubType::Unknown,
                         .width = preset.width,
                         .height = preset.height,
                         .frameRate = preset.frameRate,
                         .kbps = preset.videoKbps,
                         .scanType = ScanType::Progressive});
}

// The sound is fixed at 48000 Hz, whatever the preset; the preset gives its bitrate.
RefPtr<MediaSocket> makeDeviceSocket(const RefPtr<MediaPin>& video, const DevicePreset& preset, int32_t channels = 2) {
    return makeSocket(StreamType::MP4,
                      {video, makeAacPin(StreamSubType::AAC_MP4, kDvdRate, preset.audioKbps, channels)});
}

// The pins of an MP4 file that say nothing but their codecs.
RefPtr<MediaPin> makeBareH264Pin() {
    return makeVideoPin({StreamType::H264, StreamSubType::AVC1});
}

RefPtr<MediaPin> makeBareAacPin() {
    // The channel count must be named here, since leaving it out would ask for stereo.
    return makeAudioPin({.type = StreamType::AAC, .subType = StreamSubType::AAC_MP4, .channels = 0});
}

// CAVLC, no B frames and no 8x8 transform are what the table's conflicts demand of Baseline.
// Changing one of these to nonzero without raising the profile makes the pin contradict itself.
// The level is not set, so the encoder's default holds.
RefPtr<MediaPin> withBaselineParams(RefPtr<MediaPin> pin, int32_t keyFrameInterval) {
    return withParams(std::move(pin), {{KST_PARAM_ENCODER_H264_PROFILE_IDC, kH264Baseline},
                                       {KST_PARAM_ENCODER_H264_ENTROPY_CODING_MODE, kCavlc},
                                       {KST_PARAM_ENCODER_H264_NUM_B_FRAMES, 0},
                                       {KST_PARAM_ENCODER_H264_NUM_REF_FRAMES, 1},
                                       {KST_PARAM_ENCODER_H264_TRANSFORM8X8, 0},
                                       {KST_PARAM_ENCODER_H264_KEY_FRAME_INTERVAL, keyFrameInterval},
                                       {KST_PARAM_ENCODER_H264_KEY_FRAME_IDR_INTERVAL, 1}});
}

// Shared by the MP4 and transport stream builders, which differ in framing. The 8x8 transform is
// left to them, as they treat it differently.
RefPtr<MediaPin> makeH264Pin(const H264AacPreset& preset, StreamSubType framing) {
    const auto pin = makeVideoPin({.type = StreamType::H264,
                                   .subType = framing,
                                   .width = preset.width,
                                   .height = preset.height,
                                   .ratio = preset.displayRatio,
                                   .frameRate = preset.frameRate,
                                   .kbps = preset.videoKbps,
                                   .scanType = ScanType::Progressive});
    // B frames follow the profile, 0 for Baseline and 2 otherwise, but the entropy coding mode is
    // taken from the preset as it is: a Baseline preset must bring 0. A key frame interval of 90
    // is 3 seconds at 30 frames a second.
    return withParams(pin, {{KST_PARAM_ENCODER_H264_PROFILE_IDC, preset.profile},
                            {KST_PARAM_ENCODER_H264_ENTROPY_CODING_MODE, preset.entropyCodingMode},
                            {KST_PARAM_ENCODER_H264_LEVEL_IDC, preset.level},
                            {KST_PARAM_ENCODER_H264_NUM_B_FRAMES, preset.profile == kH264Baseline ? 0 : 2},
                            {KST_PARAM_ENCODER_H264_NUM_REF_FRAMES, preset.referenceFrames},
                            {KST_PARAM_ENCODER_H264_KEY_FRAME_INTERVAL, 90},
                            {KST_PARAM_ENCODER_H264_KEY_FRAME_IDR_INTERVAL, 1},
                            {KST_PARAM_ENCODER_H264_FIXED_FRAMERATE, 1}});
}

// Constant-rate 4:2:0 MPEG-2 video of the size, shape and rates that `format` gives.
RefPtr<MediaPin> makeMpeg2Pin(VideoFormat format) {
    // `format` is a copy, so these changes stay here. A mode or color format that the caller set
    // is overwritten.
    format.mode = BitrateMode::CBR;
    format.colorFormat = ColorFormat::YUV420;
    return makeVideoPin(format);
}

RefPtr<MediaSocket> makeHdvSocket(int32_t width, int32_t height, int32_t kbps, ScanType scanType, double frameRate) {
    // The shape is 16:9 for both sizes. 1440x1080 stored pixels are 4:3 by count, so each is shown
    // 4/3 as wide as it is high and the picture fills 1920x1080; the pixels of 1280x720 are
    // square.
    const auto video = makeMpeg2Pin({.type = StreamType::MPEG2_Video,
                                     .width = width,
                                     .height = height,
                                     .ratio = {16, 9},
                                     .frameRate = frameRate,
                                     .kbps = kbps,
                                     .scanType = scanType});
    return makeSocket(StreamType::MPEG_TS, {video, makeMp2Pin(kDvdRate, 384, BitrateMode::CBR, /*bitsPerSample=*/16)});
}

}  // namespace

RefPtr<MediaSocket> buildAacSocket() {
    // The sample rate of 0 leaves the rate open, so this preset fixes only the bitrate and the
    // stereo sound.
    return makeSocket(StreamType::AAC, {makeAacPin(StreamSubType::AAC_ADTS, /*sampleRate=*/0, 128)});
}

RefPtr<MediaSocket> buildMp4AacSocket(int32_t kbps) {
    // Goes past `makeAacPin` because that helper has no way to ask for a constant rate.
    return makeSocket(StreamType::MP4,
                      {makeAudioPin({StreamType::AAC, StreamSubType::AAC_MP4, kCdRate, 2, kbps, BitrateMode::CBR})});
}

RefPtr<MediaSocket> buildMp3Socket(int32_t kbps, int32_t channels) {
    // Layer 3 is told apart from the Layer 2 sockets by the subtype alone; the stream type is the
    // same.
    return makeSocket(
        StreamType::MPEG_Audio,
        {makeAudioPin({StreamType::MPEG_Audio, StreamSubType::MPEG_Audio_Layer3, kCdRate, channels, kbps})});
}

RefPtr<MediaSocket> buildMp2DvdSocket() {
    return makeSocket(StreamType::MPEG_Audio, {makeMp2Pin(kDvdRate, 192)});
}

RefPtr<MediaSocket> buildWmaCbrSocket(int32_t kbps) {
    const auto pin =
        makeAudioPin({.type = StreamType::WMA, .sampleRate = kCdRate, .kbps = kbps, .mode = BitrateMode::CBR});
    return makeSocket(StreamType::ASF, {pin});
}

RefPtr<MediaSocket> buildWmaProSocket(int32_t quality) {
    // Variable rate is steered by quality, so no bitrate is given. The table takes a quality from
    // 0 to 100.
    const auto pin = makeAudioPin(
        {.type = StreamType::WMA_Professional, .sampleRate = kCdRate, .mode = BitrateMode::VBR, .bitsPerSample = 16});
    return makeSocket(StreamType::ASF, {withParams(pin, {{KST_PARAM_ENCODER_WMA_QUALITY, quality}})});
}

RefPtr<MediaSocket> buildWmaLosslessSocket() {
    return makeSocket(StreamType::ASF, {makeAudioPin({.type = StreamType::WMA_Lossless, .sampleRate = kCdRate})});
}

RefPtr<MediaSocket> buildOggVorbisSocket(double quality) {
    // No sample rate, channel count or bitrate is stated. The quality is the one setting, a
    // fraction from -0.1 to 1.0 by the table, which is why it is added as a float and not through
    // `withParams`.
    const auto pin = makeAudioPin({.type = StreamType::Vorbis, .channels = 0});
    pin->params()->addFloat(KST_PARAM_ENCODER_VORBIS_QUALITY, quality);
    return makeSocket(StreamType::OGG, {pin});
}

RefPtr<MediaSocket> buildWavAudioCdSocket() {
    // 44100 frames of 4 bytes make 176,400 bytes of sound a second.
    return makeSocket(StreamType::WAVE, {makeLpcmPin(kCdRate)});
}

RefPtr<MediaSocket> buildH264DeviceSocket(const DevicePreset& preset) {
    return makeDeviceSocket(makeDeviceVideoPin(StreamType::H264, preset), preset);
}

RefPtr<MediaSocket> buildMpeg4DeviceSocket(const DevicePreset& preset) {
    return makeDeviceSocket(makeDeviceVideoPin(StreamType::MPEG4_Video, preset), preset);
}

RefPtr<MediaSocket> buildAppleTvMpeg4Socket(const DevicePreset& preset) {
    // Passes 0 channels where the other device sockets ask for stereo, so the count is left open.
    return makeDeviceSocket(makeDeviceVideoPin(StreamType::MPEG4_Video, preset), preset, /*channels=*/0);
}

RefPtr<MediaSocket> buildIpodH264Socket(const DevicePreset& preset) {
    const auto video = withBaselineParams(makeDeviceVideoPin(StreamType::H264, preset), /*keyFrameInterval=*/25);
    // The delimiters are added to the Baseline parameters already in the pin; neither set names a
    // parameter of the other.
    return makeDeviceSocket(withParams(video, {{KST_PARAM_ENCODER_H264_ACCESS_UNIT_DELIMITERS, 1}}), preset);
}

RefPtr<MediaSocket> buildAndroidSocket(const DevicePreset& preset) {
    // Differs from the iPod socket in the key frame interval, 30 frames instead of 25, and in
    // leaving the access unit delimiters at their default.
    const auto video = withBaselineParams(makeDeviceVideoPin(StreamType::H264, preset), /*keyFrameInterval=*/30);
    return makeDeviceSocket(video, preset);
}

RefPtr<MediaSocket> buildMp4H264AacSocket() {
    // Size, rates and parameters are all left open; the pins fix the codecs and their MP4 framing.
    return makeSocket(StreamType::MP4, {makeBareH264Pin(), makeBareAacPin()});
}

RefPtr<MediaSocket> buildFastMp4H264AacSocket() {
    // Baseline codes frames only, so an interlaced source is deinterlaced rather than refused.
    const auto video = withBaselineParams(
        makeVideoPin({.type = StreamType::H264, .subType = StreamSubType::AVC1, .scanType = ScanType::Progressive}),
        /*keyFrameInterval=*/15);
    // The returned pin can be dropped because `video` refers to the same object. No bitrate is set
    // for this pin; the quantizers are given instead, 26 out of the table's 0 to 51.
    withParams(video, {{KST_PARAM_ENCODER_H264_QUALITY_SPEED, 0},
                       {KST_PARAM_ENCODER_H264_RATE_CONTROL_METHOD, 3},
                       {KST_PARAM_ENCODER_H264_RATE_CONTROL_QUANT_I, 26},
                       {KST_PARAM_ENCODER_H264_RATE_CONTROL_QUANT_P, 26},
                       {KST_PARAM_ENCODER_H264_DEBLOCKING_FILTER_IDC, 2},
                       {KST_PARAM_ENCODER_H264_ME_SPLIT_MODE, 0},
                       {KST_PARAM_ENCODER_H264_ME_METHOD, 8}});
    return makeSocket(StreamType::MP4, {video, makeBareAacPin()});
}

RefPtr<MediaSocket> buildMp4H264Socket(const H264AacPreset& preset) {
    const auto video = makeH264Pin(preset, StreamSubType::AVC1);
    // Written for every profile, so an explicit 0 goes with Baseline and Main, which the table
    // does not allow to have the transform. With 1 the profile has to be High.
    video->params()->addInt(KST_PARAM_ENCODER_H264_TRANSFORM8X8, preset.profile == kH264High ? 1 : 0);
    return makeSocket(StreamType::MP4,
                      {video, makeAacPin(StreamSubType::AAC_MP4, preset.sampleRate, preset.audioKbps)});
}

RefPtr<MediaSocket> buildTsH264Socket(const H264AacPreset& preset) {
    // Transport streams carry H.264 with start codes, the Annex B form, where MP4 stores lengths.
    const auto video = makeH264Pin(preset, StreamSubType::AVC_Annex_B);
    // The MPEG-2 systems standard asks for a delimiter at the start of each H.264 access unit in a
    // transport stream.
    video->params()->addInt(KST_PARAM_ENCODER_H264_ACCESS_UNIT_DELIMITERS, 1);
    // For the other profiles nothing is added, so the encoder's own default applies, unlike in the
    // MP4 builder.
    if (preset.profile == kH264High) video->params()->addInt(KST_PARAM_ENCODER_H264_TRANSFORM8X8, 1);
    return makeSocket(StreamType::MPEG_TS,
                      {video, makeAacPin(StreamSubType::AAC_ADTS, preset.sampleRate, preset.audioKbps)});
}

RefPtr<MediaSocket> buildWebmSocket(const WebmPreset& preset) {
    const auto video = makeVideoPin({.type = StreamType::VP8,
                                     .width = preset.width,
                                     .height = preset.height,
                                     .frameRate = preset.frameRate,
                                     .kbps = preset.videoKbps,
                                     .scanType = ScanType::Progressive});
    // A negative distance leaves both parameters out, and 0 is passed on as a real value. Both get
    // the same number because the table refuses a least distance that is neither 0 nor the
    // greatest: 60 gives 60 and 60, which passes.
    if (preset.keyFrameDistance >= 0) {
        withParams(video, {{KST_PARAM_ENCODER_VP8_KEY_FRAME_MAX_DISTANCE, preset.keyFrameDistance},
                           {KST_PARAM_ENCODER_VP8_KEY_FRAME_MIN_DISTANCE, preset.keyFrameDistance}});
    }
    // An average bitrate is asked for only when the preset has one. With 0 the mode stays
    // `Unknown`, so the description does not claim a mode for a rate that it lacks.
    const auto audio = makeAudioPin({.type = StreamType::Vorbis,
                                     .sampleRate = preset.sampleRate,
                                     .kbps = preset.audioKbps,
                                     .mode = preset.audioKbps > 0 ? BitrateMode::ABR : BitrateMode::Unknown});
    return makeSocket(StreamType::WebM, {video, audio});
}

RefPtr<MediaSocket> buildDvdSocket(TvSystem system, DisplayRatio ratio, StreamType audioType) {
    // Any system other than NTSC gets the 576-line, 25-frame values.
    const bool ntsc = system == TvSystem::Ntsc;
    // The shape comes from the caller because the stored size does not tell it: 720 pixels a line
    // serve both 4:3 and 16:9.
    const auto video = makeMpeg2Pin({.type = StreamType::MPEG2_Video,
                                     .width = 720,
                                     .height = ntsc ? 480 : 576,
                                     .ratio = ratio,
                                     .frameRate = ntsc ? kNtscRate : 25,
                                     .kbps = 6000,
                                     .scanType = ScanType::Progressive});
    // Both group sizes last about 0.6 seconds: 15 frames at 25 a second, or 18 at the NTSC rate of
    // nearly 30. The frame-rate filter is switched on by name, so the value must stay within that
    // row's range.
    withParams(video, {{KST_PARAM_ENCODER_MPEG2VIDEO_GOPSIZE, ntsc ? 18 : 15},
                       {KST_PARAM_VIDEO_FRAME_RATE_FILTER, KST_FRAME_RATE_FILTER_ON}});
    // Every audio type other than LPCM gives Layer 2 at 192 kilobits; another type is not refused
    // here.
    const auto audio = audioType == StreamType::LPCM ? makeLpcmPin(kDvdRate, BitrateMode::CBR)
                                                     : withParams(makeMp2Pin(kDvdRate, 192, BitrateMode::CBR),
                                                                  {{KST_PARAM_ENCODER_MPEGAUDIO_FORCE_V1, 1}});
    return makeSocket(StreamType::MPEG_PS, {video, audio});
}

RefPtr<MediaSocket> buildVcdSocket(TvSystem system) {
    const bool ntsc = system == TvSystem::Ntsc;
    const auto video = makeVideoPin({.type = StreamType::MPEG1_Video,
                                     .width = 352,
                                     .height = ntsc ? 240 : 288,
                                     .ratio = {4, 3},
                                     .frameRate = ntsc ? kNtscRate : 25,
                                     .kbps = 1100,
                                     .scanType = ScanType::Progressive});
    // The subtype marks this as an MPEG-1 system stream; the DVD socket has the same stream type
    // and leaves the subtype out. The sound runs at 44100 Hz, not at the 48000 Hz of DVD.
    return makeSocket(StreamType::MPEG_PS, {video, makeMp2Pin(kCdRate, 192)}, StreamSubType::MPEG1_System);
}

RefPtr<MediaSocket> buildBdavSocket(const BdavPreset& preset) {
    const auto video = makeVideoPin({.type = StreamType::H264,
                                     .subType = StreamSubType::AVC_Annex_B,
                                     .width = preset.width,
                                     .height = preset.height,
                                     .ratio = {16, 9},
                                     .frameRate = preset.frameRate,
                                     .kbps = preset.videoKbps,
                                     .mode = BitrateMode::VBR,
                                     .scanType = preset.scanType});
    // CABAC, B frames and field coding need more than Baseline, and the 8x8 transform needs High,
    // so the profile cannot be lowered without changing these too. The picture coding type is 0
    // for progressive video and 1 for every other scan type, `Unknown` included.
    withParams(video, {{KST_PARAM_ENCODER_H264_PROFILE_IDC, kH264High},
                       {KST_PARAM_ENCODER_H264_ENTROPY_CODING_MODE, kCabac},
                       {KST_PARAM_ENCODER_H264_NUM_B_FRAMES, 3},
                       {KST_PARAM_ENCODER_H264_NUM_REF_FRAMES, 2},
                       {KST_PARAM_ENCODER_H264_TRANSFORM8X8, 1},
                       {KST_PARAM_ENCODER_H264_KEY_FRAME_INTERVAL, 20},
                       {KST_PARAM_ENCODER_H264_KEY_FRAME_IDR_INTERVAL, 1},
                       {KST_PARAM_ENCODER_H264_LEVEL_IDC, 41},
                       {KST_PARAM_ENCODER_H264_PIC_CODING_TYPE, preset.scanType == ScanType::Progressive ? 0 : 1},
                       {KST_PARAM_ENCODER_H264_NUM_SLICES, 4},
                       {KST_PARAM_ENCODER_H264_ACCESS_UNIT_DELIMITERS, 1},
                       {KST_PARAM_ENCODER_H264_FIXED_FRAMERATE, 1}});
    // The sound is 16-bit stereo LPCM at 48000 Hz, whatever the preset says of the video.
    return makeSocket(StreamType::MPEG_TS, {video, makeLpcmPin(kDvdRate)}, StreamSubType::MPEG_TS_BDAV);
}

RefPtr<MediaSocket> buildHdv1080Socket(ScanType scanType, double frameRate) {
    // Width, height and kilobits are three integers in a row, so their order matters. 25000
    // kilobits become 25,000,000 bits a second.
    return makeHdvSocket(1440, 1080, 25000, scanType, frameRate);
}

RefPtr<MediaSocket> buildHdv720pSocket(double frameRate) {
    // The scan type is fixed, so unlike the 1080-line socket the caller chooses the frame rate
    // alone.
    return makeHdvSocket(1280, 720, 18300, ScanType::Progressive, frameRate);
}

}  // namespace dazud::kestrune
