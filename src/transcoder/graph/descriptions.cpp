#include "transcoder/graph/descriptions.h"

#include <bit>
#include <cmath>

#include "api/component_errors.h"
#include "codecs/media/stream_classes.h"
#include "core/containers/mpeg2/mux/linear_pcm.h"
#include "core/syntax/aac/speaker_layout.h"
#include "core/syntax/channel_layout.h"
#include "core/syntax/speaker_sets.h"
#include "formats/vorbis/vorbis_stream.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

constexpr int32_t kDecodedBits = 16;
constexpr int32_t kG711Bits = 8;
constexpr double kDefaultFrameRate = 30.0;

// `own`, unless that is 0.
template <class Value>
Value orElse(Value own, Value inherited) {
    return own != Value{} ? own : inherited;
}

int64_t bytesForBits(int32_t bits) {
    return (int64_t{bits} + 7) / 8;
}

int64_t bytesPerSampleOf(const AudioStreamInfo& audio) {
    return audio.channels() > 0 ? bytesPerFrameOf(audio) / audio.channels() : bytesForBits(audio.bitsPerSample());
}

void setBytesPerSample(AudioStreamInfo& audio, int64_t bytes) {
    audio.setBytesPerFrame(static_cast<int32_t>(bytes * audio.channels()));
}

void setDecodedPcmFormat(AudioStreamInfo& audio) {
    audio.setBitsPerSample(kDecodedBits);
    audio.setPcmFlags(0);
    setBytesPerSample(audio, kDecodedBits / 8);
}

// A size of frame that does not suit the bits and channels is left over from another description. The one padding
// that exists is of 17 to 24 bits to four bytes.
void refreshBytesPerFrame(AudioStreamInfo& audio) {
    const int64_t needed = bytesForBits(audio.bitsPerSample());
    const bool padded = needed == 3 && audio.bytesPerFrame() == int64_t{4} * audio.channels();
    if (!padded) setBytesPerSample(audio, needed);
}

void inheritPcmFormat(AudioStreamInfo& target, const AudioStreamInfo& source) {
    if (target.bitsPerSample() != 0) return refreshBytesPerFrame(target);

    const int32_t ownFlags = target.pcmFlags();
    if (source.streamType() == StreamType::LPCM) {
        target.setBitsPerSample(source.bitsPerSample());
        target.setPcmFlags(source.pcmFlags());
        setBytesPerSample(target, bytesPerSampleOf(source));
    } else {
        setDecodedPcmFormat(target);
    }
    target.setPcmFlags(orElse(ownFlags, target.pcmFlags()));
}

void inheritBitrate(StreamInfo& target, const StreamInfo& source) {
    target.setBitrate(orElse(target.bitrate(), source.bitrate()));
    target.setBitrateMode(orElse(target.bitrateMode(), source.bitrateMode()));
}

// A target that leaves its channels open takes the source's speakers with their count.
void inheritAudio(AudioStreamInfo& target, const AudioStreamInfo& source) {
    target.setSampleRate(orElse(target.sampleRate(), source.sampleRate()));
    // As does one that asks for the source's count alone: a count is no reason to move a channel to another speaker.
    const bool sourceCount = target.channels() == 0 || target.channels() == source.channels();
    if (sourceCount && target.channelLayout() == 0) target.setChannelLayout(source.channelLayout());
    // A count set on a pin whose speakers are of another count (a preset's stereo pin asked for one channel) takes
    // the usual speakers of that count.
    const auto speakers = std::popcount(static_cast<uint32_t>(target.channelLayout()));
    if (target.channels() > 0 && speakers != 0 && speakers != target.channels()) target.setChannelLayout(0);
    target.setChannels(orElse(target.channels(), source.channels()));
    applyDefaultChannelLayout(target);
    if (target.streamType() == source.streamType()) inheritBitrate(target, source);
    if (target.streamType() == StreamType::LPCM) inheritPcmFormat(target, source);
}

// H.264 (E.2.1 video_full_range_flag) and MPEG-4 Visual (6.3.2 video_range) signal the range; JPEG is always full
// range. MPEG-1 and MPEG-2 video, H.261, H.263, VC-1 and VP8 have no such field, and are read as studio range.
bool signalsFullRange(StreamType type) {
    switch (type) {
        case StreamType::UncompressedVideo:
        case StreamType::H264:
        case StreamType::HEVC:
        case StreamType::MPEG4_Video:
        case StreamType::MJPEG: return true;
        default: return false;
    }
}

void inheritVideo(VideoStreamInfo& target, const VideoStreamInfo& source) {
    inheritBitrate(target, source);
    if (target.colorFormat() == ColorFormat::Unknown) copyColorFormat(target, source);
    target.setDisplayRatioWidth(orElse(target.displayRatioWidth(), source.displayRatioWidth()));
    target.setDisplayRatioHeight(orElse(target.displayRatioHeight(), source.displayRatioHeight()));
    target.setFrameWidth(orElse(target.frameWidth(), source.frameWidth()));
    target.setFrameHeight(orElse(target.frameHeight(), source.frameHeight()));
    target.setFrameRate(orElse(target.frameRate(), source.frameRate()));
    target.setScanType(orElse(target.scanType(), source.scanType()));
    if (!target.colourDescribed() && source.colourDescribed()) {
        target.setColourDescribed(true);
        target.setColourPrimaries(source.colourPrimaries());
        target.setTransferCharacteristics(source.transferCharacteristics());
        target.setMatrixCoefficients(source.matrixCoefficients());
    }
    // Where the output cannot say that its samples are full range, they are brought into studio range, as its
    // decoders read them.
    target.setFullRange(target.fullRange() || (source.fullRange() && signalsFullRange(target.streamType())));
    // The picture is shown turned as the source asks; where the output cannot say so, it is shown as coded.
    if (target.displayMatrix() == std::array<int32_t, 4>{}) target.setDisplayMatrix(source.displayMatrix());
}

bool namesLayer(StreamSubType subType) {
    return subType >= StreamSubType::MPEG_Audio_Layer1 && subType <= StreamSubType::MPEG_Audio_Layer3;
}

bool audioInfosEqual(const AudioStreamInfo& a, const AudioStreamInfo& b) {
    if (a.sampleRate() != b.sampleRate() || a.channels() != b.channels()) return false;
    if (a.streamType() == StreamType::LPCM) {
        // The same channels on other speakers are mixed onto those.
        const bool sameSpeakers =
            a.channelLayout() == b.channelLayout() || a.channelLayout() == 0 || b.channelLayout() == 0;
        return sameSpeakers && a.bitsPerSample() == b.bitsPerSample() && a.pcmFlags() == b.pcmFlags() &&
               bytesPerSampleOf(a) == bytesPerSampleOf(b);
    }
    const bool layersNamed = namesLayer(a.streamSubType()) && namesLayer(b.streamSubType());
    return a.bitrate() == b.bitrate() && (!layersNamed || a.streamSubType() == b.streamSubType());
}

bool videoInfosEqual(const VideoStreamInfo& a, const VideoStreamInfo& b) {
    if (!frameRatesEqual(a, b) || !frameSizesEqual(a, b) || !displayRatiosEqual(a, b)) return false;
    if (a.scanType() != b.scanType()) return false;
    if (a.streamType() == StreamType::UncompressedVideo) return colorFormatsEqual(a, b) && a.stride() == b.stride();
    return a.bitrate() == b.bitrate() && a.bitrateMode() == b.bitrateMode();
}

// What fixes the speakers of an output's channels. WMA's are mono or the stereo pair.
enum class SpeakerCarrier { Any, Aac, Vorbis, MpegAudio, Wma, DvdPcm, BluRayPcm };

SpeakerCarrier speakerCarrierOf(const StreamInfo& target, const StreamInfo& source, StreamType container,
                                StreamSubType form) {
    const StreamType type = target.streamType();
    // A copy keeps the speakers that its stream says.
    if (type == source.streamType() && type != StreamType::LPCM) return SpeakerCarrier::Any;
    if (type == StreamType::AAC) return SpeakerCarrier::Aac;
    if (type == StreamType::Vorbis) return SpeakerCarrier::Vorbis;
    if (type == StreamType::MPEG_Audio) return SpeakerCarrier::MpegAudio;
    if (type == StreamType::WMA) return SpeakerCarrier::Wma;
    if (type != StreamType::LPCM) return SpeakerCarrier::Any;
    if (container == StreamType::MPEG_TS && form == StreamSubType::MPEG_TS_BDAV) return SpeakerCarrier::BluRayPcm;
    // DVD's LPCM header gives only a count, which its readers take as the usual speakers of that count.
    if (container == StreamType::MPEG_PS || container == StreamType::MPEG_TS) return SpeakerCarrier::DvdPcm;
    return SpeakerCarrier::Any;
}

constexpr int kMostCarriedChannels = 8;

// ISO/IEC 11172-3, 2.4.2.3: one channel is single channel mode, two are left and right. ISO/IEC 13818-3, 0.2.3.2:
// the multichannel extension of layer II adds to the front pair a centre, one or two surround channels and an LFE;
// the layouts of 1 to 6 channels where a count alone is asked.
constexpr uint32_t kMpegLayouts[] = {0x004, 0x003, 0x007, 0x107, 0x037, 0x03F};

constexpr uint32_t monoOrStereo(int channels) {
    return channels >= 1 && channels <= 2 ? kMpegLayouts[channels - 1] : 0;
}

// The extension has a centre or a surround channel: an LFE beside the front pair alone has none to travel with.
bool carriesInMultichannel(uint32_t layout) {
    using namespace qre::speaker;
    const uint32_t surround = layout & ~(kFrontPair | kFrontCentre | kLowFrequency);
    const bool front = (layout & kFrontPair) == kFrontPair;
    const bool extended = (layout & kFrontCentre) != 0 || surround != 0;
    return front && extended &&
           (surround == 0 || surround == kBackCentre || surround == kBackPair || surround == kSidePair);
}

// The output's own layout of that many channels; 0 for a count that it has none of.
uint32_t ownLayout(SpeakerCarrier carrier, int channels) {
    switch (carrier) {
        case SpeakerCarrier::Aac:
            return qre::aac::SpeakerMask(
                qre::aac::BuildLayoutFromConfig(qre::aac::ConfigurationOfChannelCount(channels)));
        case SpeakerCarrier::Vorbis: return vorbisChannelLayout(channels);
        case SpeakerCarrier::MpegAudio: return channels >= 1 && channels <= 6 ? kMpegLayouts[channels - 1] : 0;
        case SpeakerCarrier::Wma: return monoOrStereo(channels);
        case SpeakerCarrier::DvdPcm: return qre::DefaultChannelLayout(channels);
        case SpeakerCarrier::BluRayPcm: return qre::mpeg2systems::BluRayPcmSpeakers(channels);
        case SpeakerCarrier::Any: break;
    }
    return 0;
}

bool carries(SpeakerCarrier carrier, int channels, uint32_t layout) {
    switch (carrier) {
        case SpeakerCarrier::Aac: {
            const int configuration = qre::aac::ConfigurationOfChannelCount(channels);
            return configuration != 0 && qre::aac::ConfigurationOfSpeakers(layout) == configuration;
        }
        case SpeakerCarrier::BluRayPcm: return qre::mpeg2systems::BluRayPcmCarries(channels, layout);
        case SpeakerCarrier::MpegAudio:
            return channels <= 2 ? layout == monoOrStereo(channels) : carriesInMultichannel(layout);
        case SpeakerCarrier::Wma:
        case SpeakerCarrier::Vorbis:
        case SpeakerCarrier::DvdPcm: return layout == ownLayout(carrier, channels);
        case SpeakerCarrier::Any: break;
    }
    return true;
}

// `layout` with its surround pair moved between the back and the side speakers; itself if it has both or neither.
uint32_t withOtherSurrounds(uint32_t layout) {
    using namespace qre::speaker;
    const bool backs = (layout & kBackPair) == kBackPair;
    const bool sides = (layout & kSidePair) == kSidePair;
    if (backs == sides) return layout;
    return (layout & ~(kBackPair | kSidePair)) | (backs ? kSidePair : kBackPair);
}

// The output's own layout of `channels`, or the same with the other surround pair where the output carries that too
// and it has more of the speakers of `layout`, so that fewer of them are mixed.
uint32_t closestOwnLayout(SpeakerCarrier carrier, int channels, uint32_t layout) {
    const uint32_t own = ownLayout(carrier, channels);
    const uint32_t other = withOtherSurrounds(own);
    const bool closer = std::popcount(other & layout) > std::popcount(own & layout);
    return closer && carries(carrier, channels, other) ? other : own;
}

uint32_t smallestLayoutHolding(SpeakerCarrier carrier, uint32_t layout) {
    if (carrier == SpeakerCarrier::Aac) return qre::aac::SmallestConfigurationHolding(layout);
    if (carrier == SpeakerCarrier::Vorbis) return smallestVorbisLayoutHolding(layout);
    for (int channels = std::popcount(layout); channels <= kMostCarriedChannels; ++channels) {
        if (carries(carrier, channels, layout)) return layout;
        const uint32_t own = ownLayout(carrier, channels);
        if (own != 0 && qre::HoldsSpeakers(own, layout)) return own;
        // The same with the other surround pair, where the output carries that too: one side speaker goes into a
        // layout of sides.
        const uint32_t other = withOtherSurrounds(own);
        if (other != own && carries(carrier, channels, other) && qre::HoldsSpeakers(other, layout)) return other;
    }
    return 0;
}

// The PCM of discs says no more than its count of channels (DVD) or a channel_assignment (Blu-ray), which their
// readers take as their own speakers: a layout asked that it does not carry is mixed into the closest of those, as
// the encoders refuse one.
void fitAskedSpeakersToDisc(AudioStreamInfo& audio, const StreamInfo& source, StreamType container,
                            StreamSubType form) {
    const SpeakerCarrier carrier = speakerCarrierOf(audio, source, container, form);
    if (carrier != SpeakerCarrier::DvdPcm && carrier != SpeakerCarrier::BluRayPcm) return;
    const int channels = audio.channels();
    const auto layout = static_cast<uint32_t>(audio.channelLayout());
    if (carries(carrier, channels, layout)) return;
    const uint32_t fitted = closestOwnLayout(carrier, channels, layout);
    if (fitted == 0 || std::popcount(fitted) != channels) return;
    audio.setChannelLayout(static_cast<int32_t>(fitted));
}

}  // namespace

RefPtr<StreamInfo> describeSource(const StreamInfo& pinInfo) {
    auto source = pinInfo.clone();
    if (auto* audio = asAudio(source.get())) {
        applyDefaultChannelLayout(*audio);
        const StreamType type = audio->streamType();
        if (type == StreamType::ALAW_PCM || type == StreamType::MULAW_PCM) {
            audio->setBitsPerSample(kG711Bits);
            setBytesPerSample(*audio, kG711Bits / 8);
        } else if (type != StreamType::LPCM && type != StreamType::G726_ADPCM) {
            audio->setBitsPerSample(kDecodedBits);
        }
    }
    if (auto* video = asVideo(source.get())) {
        video->setFrameRate(orElse(video->frameRate(), kDefaultFrameRate));
        // JPEG codes samples in full range (JFIF, ITU-T T.871), whatever the container says.
        if (video->streamType() == StreamType::MJPEG) video->setFullRange(true);
    }
    return source;
}

RefPtr<StreamInfo> describeTarget(const StreamInfo* pinInfo, const StreamInfo& source) {
    if (!pinInfo) return source.clone();
    if (pinInfo->mediaType() != source.mediaType()) {
        throw Failure({CodecError::InvalidParameter, "Connected pins must have the same media type."});
    }
    auto target = pinInfo->clone();
    target->setStreamType(orElse(target->streamType(), source.streamType()));
    // What the source's container says of the track stays true of it when it is coded again.
    target->setLanguage(orElse(target->language(), source.language()));
    target->setTrackChoice(orElse(target->trackChoice(), source.trackChoice()));
    if (auto* audio = asAudio(target.get())) inheritAudio(*audio, *asAudio(&source));
    if (auto* video = asVideo(target.get())) inheritVideo(*video, *asVideo(&source));
    return target;
}

void fitSpeakersToOutput(StreamInfo& target, const StreamInfo& source, const StreamInfo* pinInfo,
                         bool sourceSpeakersNamed, StreamType container, StreamSubType form) {
    auto* audio = asAudio(&target);
    const auto* pin = asAudio(pinInfo);
    if (!audio) return;
    if (pin && pin->channelLayout() != 0) return fitAskedSpeakersToDisc(*audio, source, container, form);
    const bool countOpen = !pin || pin->channels() == 0;
    // Channels that only their count describes are coded by their count.
    if (!sourceSpeakersNamed && (countOpen || audio->channels() == asAudio(&source)->channels())) return;
    const SpeakerCarrier carrier = speakerCarrierOf(target, source, container, form);
    const int channels = audio->channels();
    const auto layout = static_cast<uint32_t>(audio->channelLayout());
    if (carrier == SpeakerCarrier::Any || layout == 0 || carries(carrier, channels, layout)) return;
    // One or two channels of other speakers (a centre and an LFE) are mixed into mono or the stereo pair, which is all
    // that these write of so few.
    const bool fewMixed = (carrier == SpeakerCarrier::MpegAudio || carrier == SpeakerCarrier::Wma) && channels <= 2;
    uint32_t fitted = countOpen && !fewMixed ? smallestLayoutHolding(carrier, layout) : 0;
    // The PCM of DVD and Blu-ray has no layout holding every speaker of some (a back centre beside an LFE, in
    // Blu-ray): those are mixed into its own layout of their count. The encoders refuse them, naming their speakers.
    const bool mixes = carrier == SpeakerCarrier::DvdPcm || carrier == SpeakerCarrier::BluRayPcm;
    if (fitted == 0 && (!countOpen || mixes || fewMixed)) fitted = closestOwnLayout(carrier, channels, layout);
    if (fitted == 0) return;
    audio->setChannelLayout(static_cast<int32_t>(fitted));
    audio->setChannels(std::popcount(fitted));
    if (audio->streamType() == StreamType::LPCM) refreshBytesPerFrame(*audio);
}

RefPtr<StreamInfo> describeUncompressed(const StreamInfo& coded) {
    auto raw = coded.clone();
    raw->setStreamSubType(StreamSubType::Unknown);
    if (auto* audio = asAudio(raw.get())) {
        audio->setStreamType(StreamType::LPCM);
        setDecodedPcmFormat(*audio);
    }
    if (auto* video = asVideo(raw.get())) {
        video->setStreamType(StreamType::UncompressedVideo);
        video->setColorFormat(ColorFormat::YUV420);
        video->setFrameBottomUp(false);
        video->setStride(0);
    }
    return raw;
}

namespace {

// The layout in which the decoder of `coded` delivers its pictures, from the chroma format that the stream's headers
// give: H.264 and MPEG-2 keep their planes (a monochrome H.264 stream comes with grey chroma; a 4:4:4 stream that a
// decoder does not decode is refused by it, with its cause), the JPEG decoder packs 4:2:2 as YUY2 and turns what is
// not YCbCr 4:2:0, 4:2:2 or 4:4:4 into BGR, and a still image is decoded into the format that its probe found. What
// the headers do not give is taken as 4:2:0, which the decoder corrects, if need be, with its first picture.
ColorFormat decodedColorFormat(const VideoStreamInfo& coded) {
    const ColorFormat given = coded.colorFormat();
    const bool subsampled = given == ColorFormat::YUV422 || given == ColorFormat::YUV444;
    switch (coded.streamType()) {
        case StreamType::H264:
        case StreamType::MPEG2_Video: return subsampled ? given : ColorFormat::YUV420;
        case StreamType::MJPEG:
            if (given == ColorFormat::YUV422) return ColorFormat::YUY2;
            if (given == ColorFormat::GRAY) return ColorFormat::BGR24;
            return given == ColorFormat::YUV444 ? given : ColorFormat::YUV420;
        default: break;
    }
    if (isImageStreamType(coded.streamType()) && given != ColorFormat::Unknown) return given;
    return ColorFormat::YUV420;
}

}  // namespace

RefPtr<StreamInfo> describeDecoded(const StreamInfo& coded) {
    auto raw = describeUncompressed(coded);
    if (auto* video = asVideo(raw.get())) video->setColorFormat(decodedColorFormat(*asVideo(&coded)));
    return raw;
}

void planDownmixedChannels(AudioStreamInfo& decoded, const AudioStreamInfo& target) {
    if (target.channels() < 1 || target.channels() > 2) return;
    // A target that keeps the stream's own speakers (an LFE beside a centre) takes them as the stream has them.
    if (target.channelLayout() != 0 && target.channelLayout() == decoded.channelLayout()) return;
    decoded.setChannels(target.channels());
    decoded.setChannelLayout(static_cast<int32_t>(qre::DefaultChannelLayout(target.channels())));
    refreshBytesPerFrame(decoded);
}

void applyDefaultChannelLayout(AudioStreamInfo& audio) {
    const auto usual = static_cast<int32_t>(qre::DefaultChannelLayout(audio.channels()));
    audio.setChannelLayout(orElse(audio.channelLayout(), usual));
}

int64_t bytesPerFrameOf(const AudioStreamInfo& audio) {
    return orElse<int64_t>(audio.bytesPerFrame(), bytesForBits(audio.bitsPerSample()) * audio.channels());
}

bool streamInfosEqual(const StreamInfo& a, const StreamInfo& b) {
    if (a.mediaType() != b.mediaType() || a.streamType() != b.streamType()) return false;
    switch (a.mediaType()) {
        case MediaType::Audio: return audioInfosEqual(*asAudio(&a), *asAudio(&b));
        case MediaType::Video: return videoInfosEqual(*asVideo(&a), *asVideo(&b));
        default: return a.mediaType() != MediaType::Unknown;
    }
}

bool frameRatesEqual(const VideoStreamInfo& a, const VideoStreamInfo& b) {
    return std::abs(a.frameRate() - b.frameRate()) < kRatioTolerance;
}

bool frameSizesEqual(const VideoStreamInfo& a, const VideoStreamInfo& b) {
    return a.frameWidth() == b.frameWidth() && a.frameHeight() == b.frameHeight();
}

bool displayRatiosEqual(const VideoStreamInfo& a, const VideoStreamInfo& b) {
    return a.displayRatioWidth() == b.displayRatioWidth() && a.displayRatioHeight() == b.displayRatioHeight();
}

bool colorFormatsEqual(const VideoStreamInfo& a, const VideoStreamInfo& b) {
    if (a.colorFormat() != b.colorFormat()) return false;
    return !isRgbColorFormat(a.colorFormat()) || a.frameBottomUp() == b.frameBottomUp();
}

void copyGeometry(VideoStreamInfo& to, const VideoStreamInfo& from) {
    to.setFrameWidth(from.frameWidth());
    to.setFrameHeight(from.frameHeight());
    to.setDisplayRatioWidth(from.displayRatioWidth());
    to.setDisplayRatioHeight(from.displayRatioHeight());
}

void copyColorFormat(VideoStreamInfo& to, const VideoStreamInfo& from) {
    to.setColorFormat(from.colorFormat());
    to.setFrameBottomUp(isRgbColorFormat(from.colorFormat()) && from.frameBottomUp());
}

}  // namespace dazud::kestrune
