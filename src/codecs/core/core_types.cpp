/*
 * Translates type codes and stream descriptions between the core and the codec layer, in both
 * directions. Three constant tables pair the codes; `fromCore` and `toCore` search them from the
 * top, and the public functions first bring a type into the form in which the rows are written or
 * settle the cases that a table cannot express. The description converters copy the plain fields
 * and use these lookups for the type. Nothing here keeps state.
 */
#include "codecs/core/core_types.h"

#include <utility>

#include "codecs/rational.h"

namespace dazud::codecs {
namespace {

using CoreAudio = qre::AudioStreamType;
using CoreVideo = qre::VideoStreamType;
using CoreSystem = qre::SystemStreamType;
using SubType = StreamSubType;

// The limit given to the ratio helpers, for display ratios from the core and for pixel ratios to
// it.
constexpr int32_t kLargestAspectTerm = 4096;

/// Of two rows with the same `type`, the first is the one that leads to the core.
template <class CoreCode>
struct Row {
    // Each core code stands in one row of its table, so the way from the core is unambiguous.
    CoreCode core;
    // Compared as a whole: a key with an extra subtype or version misses a row that was written
    // without one.
    FullStreamType type;
};

// Order matters where types repeat: `Lpcm` stands before `Pcm`, so LPCM leads to `Lpcm`, while
// both codes are read as LPCM. `Aac` is paired with ADTS; `audioTypeToCore` adds the cases that
// have no row.
constexpr Row<CoreAudio> kAudioTypes[] = {
    {CoreAudio::Unknown, {StreamType::Unknown}},
    {CoreAudio::Lpcm, {StreamType::LPCM}},
    {CoreAudio::Pcm, {StreamType::LPCM}},
    {CoreAudio::Ac3, {StreamType::AC3}},
    {CoreAudio::ALaw, {StreamType::ALAW_PCM}},
    {CoreAudio::MuLaw, {StreamType::MULAW_PCM}},
    {CoreAudio::Dts, {StreamType::DTS}},
    {CoreAudio::MpegLayer1, {StreamType::MPEG_Audio, SubType::MPEG_Audio_Layer1}},
    {CoreAudio::MpegLayer2, {StreamType::MPEG_Audio, SubType::MPEG_Audio_Layer2}},
    {CoreAudio::MpegLayer3, {StreamType::MPEG_Audio, SubType::MPEG_Audio_Layer3}},
    {CoreAudio::Mpeg1Audio, {StreamType::MPEG_Audio, SubType::None, 1}},
    {CoreAudio::Mpeg1Layer1, {StreamType::MPEG_Audio, SubType::MPEG_Audio_Layer1, 1}},
    {CoreAudio::Mpeg1Layer2, {StreamType::MPEG_Audio, SubType::MPEG_Audio_Layer2, 1}},
    {CoreAudio::Mpeg1Layer3, {StreamType::MPEG_Audio, SubType::MPEG_Audio_Layer3, 1}},
    {CoreAudio::Mpeg2Audio, {StreamType::MPEG_Audio, SubType::None, 2}},
    {CoreAudio::Mpeg2Layer1, {StreamType::MPEG_Audio, SubType::MPEG_Audio_Layer1, 2}},
    {CoreAudio::Mpeg2Layer2, {StreamType::MPEG_Audio, SubType::MPEG_Audio_Layer2, 2}},
    {CoreAudio::Mpeg2Layer3, {StreamType::MPEG_Audio, SubType::MPEG_Audio_Layer3, 2}},
    {CoreAudio::Vorbis, {StreamType::Vorbis}},
    {CoreAudio::Aac, {StreamType::AAC, SubType::AAC_ADTS}},
    {CoreAudio::AacMp4, {StreamType::AAC, SubType::AAC_MP4}},
    {CoreAudio::AmrNarrowBand, {StreamType::AMRNB}},
    {CoreAudio::AmrWideBand, {StreamType::AMRWB}},
};

// `Uncompressed` must stay ahead of `Yv12`, because both have the same type. H.264 has one row
// without a subtype; its two packagings are handled in the functions below.
constexpr Row<CoreVideo> kVideoTypes[] = {
    {CoreVideo::Unknown, {StreamType::Unknown}},
    {CoreVideo::Uncompressed, {StreamType::UncompressedVideo}},
    {CoreVideo::Yv12, {StreamType::UncompressedVideo}},
    {CoreVideo::Mpeg1, {StreamType::MPEG1_Video}},
    {CoreVideo::Mpeg2, {StreamType::MPEG2_Video}},
    {CoreVideo::Mpeg4, {StreamType::MPEG4_Video}},
    {CoreVideo::H261, {StreamType::H261}},
    {CoreVideo::H263, {StreamType::H263}},
    {CoreVideo::H264, {StreamType::H264}},
    {CoreVideo::Wmv, {StreamType::WMV}},
    {CoreVideo::Mjpeg, {StreamType::MJPEG}},
    {CoreVideo::Vc1, {StreamType::VC1}},
    {CoreVideo::Avs, {StreamType::AVS}},
    {CoreVideo::Hevc, {StreamType::HEVC}},
};

// Holds elementary streams too, as a raw H.264 or ADTS file is its own container. The two `Tts`
// codes share a type. Program and transport streams use their rows only on the way from the core,
// since `containerTypeToCore` decides them itself.
constexpr Row<CoreSystem> kContainerTypes[] = {
    {CoreSystem::Unknown, {StreamType::Unknown}},
    {CoreSystem::Avi, {StreamType::AVI}},
    {CoreSystem::Mp4, {StreamType::MP4}},
    {CoreSystem::Asf, {StreamType::ASF}},
    {CoreSystem::MpegAudio, {StreamType::MPEG_Audio}},
    {CoreSystem::Mpeg1Audio, {StreamType::MPEG_Audio, SubType::None, 1}},
    {CoreSystem::Mpeg2Audio, {StreamType::MPEG_Audio, SubType::None, 2}},
    {CoreSystem::MpegPes, {StreamType::MPEG_PES}},
    {CoreSystem::Mpeg1Pes, {StreamType::MPEG_PES, SubType::None, 1}},
    {CoreSystem::Mpeg2Pes, {StreamType::MPEG_PES, SubType::None, 2}},
    {CoreSystem::MpegProgram, {StreamType::MPEG_PS}},
    {CoreSystem::Mpeg1System, {StreamType::MPEG_PS, SubType::MPEG1_System, 1}},
    {CoreSystem::Mpeg2Program, {StreamType::MPEG_PS, SubType::MPEG2_System, 2}},
    {CoreSystem::MpegTransport, {StreamType::MPEG_TS}},
    {CoreSystem::Mpeg2Transport, {StreamType::MPEG_TS, SubType::MPEG2_System, 2}},
    {CoreSystem::Mpeg2TransportTts, {StreamType::MPEG_TS, SubType::MPEG_TS_BDAV, 2}},
    {CoreSystem::Mpeg2TransportTts0, {StreamType::MPEG_TS, SubType::MPEG_TS_BDAV, 2}},
    {CoreSystem::Mpeg1Video, {StreamType::MPEG1_Video}},
    {CoreSystem::Mpeg2Video, {StreamType::MPEG2_Video}},
    {CoreSystem::Mpeg4Video, {StreamType::MPEG4_Video}},
    {CoreSystem::H261, {StreamType::H261}},
    {CoreSystem::H263, {StreamType::H263}},
    {CoreSystem::H264, {StreamType::H264}},
    {CoreSystem::Hevc, {StreamType::HEVC}},
    {CoreSystem::Adif, {StreamType::AAC, SubType::AAC_ADIF}},
    {CoreSystem::Adts, {StreamType::AAC, SubType::AAC_ADTS}},
    {CoreSystem::Vc1, {StreamType::VC1}},
    {CoreSystem::Wave, {StreamType::WAVE}},
    {CoreSystem::Avs, {StreamType::AVS}},
    {CoreSystem::Flv, {StreamType::FLV}},
};

// Nothing means that the code has no row. That differs from the core's `Unknown`, which has one
// and yields `StreamType::Unknown`.
template <class CoreCode, size_t kRows>
std::optional<FullStreamType> fromCore(const Row<CoreCode> (&table)[kRows], CoreCode core) {
    for (const auto& row : table) {
        if (row.core == core) return row.type;
    }
    return std::nullopt;
}

// An exact match is needed, so callers strip or fill in the subtype and version first.
template <class CoreCode, size_t kRows>
std::optional<CoreCode> toCore(const Row<CoreCode> (&table)[kRows], FullStreamType type) {
    for (const auto& row : table) {
        if (row.type == type) return row.core;
    }
    return std::nullopt;
}

ScanType scanTypeFromCore(qre::InterlaceType type) {
    switch (type) {
        case qre::InterlaceType::TopFieldFirst: return ScanType::TopFieldFirst;
        case qre::InterlaceType::BottomFieldFirst: return ScanType::BottomFieldFirst;
        // Any other interlace type counts as progressive too, so this direction can lose detail.
        default: return ScanType::Progressive;
    }
}

qre::InterlaceType scanTypeToCore(ScanType type) {
    switch (type) {
        case ScanType::TopFieldFirst: return qre::InterlaceType::TopFieldFirst;
        case ScanType::BottomFieldFirst: return qre::InterlaceType::BottomFieldFirst;
        default: return qre::InterlaceType::Progressive;
    }
}

qre::ColourDescription colourToCore(const VideoStreamInfo& info) {
    qre::ColourDescription colour{.fullRange = info.fullRange()};
    // Undescribed colour leaves the three codes at the core's defaults, whatever numbers `info`
    // holds. The range is passed on in either case.
    if (info.colourDescribed()) {
        colour.colourPrimaries = info.colourPrimaries();
        colour.transferCharacteristics = info.transferCharacteristics();
        colour.matrixCoefficients = info.matrixCoefficients();
    }
    return colour;
}

bool setIdentity(StreamInfo& info, std::optional<FullStreamType> type, uint32_t id) {
    // On false the type and the ID stay as they were. The converters set their other fields
    // beforehand, so a stream of unknown coding still carries its rates and sizes.
    if (!type) return false;
    info.setStreamType(type->type);
    info.setStreamSubType(type->subType);
    info.setID(static_cast<int32_t>(id));
    return true;
}

}  // namespace

std::optional<FullStreamType> audioTypeFromCore(CoreAudio type) {
    return fromCore(kAudioTypes, type);
}

std::optional<CoreAudio> audioTypeToCore(FullStreamType type) {
    // The rows write a missing subtype as `None`, so `Unknown` has to become that before the
    // search.
    const SubType subType = type.subType == SubType::Unknown ? SubType::None : type.subType;
    switch (type.type) {
        case StreamType::MPEG_Audio:
            // A missing version is taken as 1: MPEG audio with subtype `Unknown` and version 0 is
            // looked up as `None` with version 1 and gives `Mpeg1Audio`.
            return toCore(kAudioTypes, {type.type, subType, type.mpegVersion == 0 ? 1 : type.mpegVersion});
        case StreamType::AAC:
            // These two subtypes have no audio row, yet the core takes them under the same code as
            // ADTS.
            if (subType == SubType::None || subType == SubType::AAC_ADIF) return CoreAudio::Aac;
            return toCore(kAudioTypes, {type.type, subType});
        // The subtype is left out of the key, because the remaining rows have none and a stray one
        // would prevent the match.
        default: return toCore(kAudioTypes, {type.type});
    }
}

std::optional<FullStreamType> videoTypeFromCore(CoreVideoType type) {
    // Packaging lies in a second core code that the table doesn't hold. Any other H.264 subtype
    // falls through to the plain row.
    if (type.type == CoreVideo::H264) {
        if (type.subType == qre::VideoStreamSubType::Avc1) return {{StreamType::H264, SubType::AVC1}};
        if (type.subType == qre::VideoStreamSubType::AnnexB) return {{StreamType::H264, SubType::AVC_Annex_B}};
    }
    return fromCore(kVideoTypes, type.type);
}

std::optional<CoreVideoType> videoTypeToCore(FullStreamType type) {
    if (type.type == StreamType::H264) {
        if (type.subType == SubType::AVC1) return {{CoreVideo::H264, qre::VideoStreamSubType::Avc1}};
        if (type.subType == SubType::AVC_Annex_B) return {{CoreVideo::H264, qre::VideoStreamSubType::AnnexB}};
    }
    // The subtype is dropped from both the key and the result, so H.264 of another packaging is
    // passed with the core's default subtype.
    const auto core = toCore(kVideoTypes, {type.type});
    return core ? std::optional(CoreVideoType{*core}) : std::nullopt;
}

std::optional<FullStreamType> containerTypeFromCore(CoreSystem type) {
    return fromCore(kContainerTypes, type);
}

CoreSystem containerTypeToCore(FullStreamType type) {
    // Starts with the bare type; the switch adds just those parts by which the rows of that type
    // differ.
    FullStreamType key{type.type};
    switch (type.type) {
        case StreamType::MPEG_PS:
            // A program stream counts as MPEG-2 unless its subtype says MPEG-1, so a bare
            // `MPEG_PS` gives `Mpeg2Program` and not `MpegProgram`.
            return type.subType == SubType::MPEG1_System ? CoreSystem::Mpeg1System : CoreSystem::Mpeg2Program;
        case StreamType::MPEG_TS: {
            // Time-stamped packets are possible with version 2 or none given. The BDAV subtype
            // with version 1 gives the plain transport stream.
            const bool stamped =
                type.subType == SubType::MPEG_TS_BDAV && (type.mpegVersion == 0 || type.mpegVersion == 2);
            return stamped ? CoreSystem::Mpeg2TransportTts : CoreSystem::Mpeg2Transport;
        }
        case StreamType::MPEG_Audio:
        case StreamType::MPEG_PES:
            // Other versions are left out, so PES with version 0 finds the row without a version,
            // `MpegPes`.
            if (type.mpegVersion == 1 || type.mpegVersion == 2) key.mpegVersion = type.mpegVersion;
            break;
        // Only ADIF and ADTS have rows here. AAC without a subtype, or in its MP4 form, ends as
        // `Unknown`.
        case StreamType::AAC: key.subType = type.subType; break;
        default: break;
    }
    return toCore(kContainerTypes, key).value_or(CoreSystem::Unknown);
}

qre::PictureStructure pictureStructureOf(ScanType type) {
    switch (type) {
        case ScanType::TopFieldFirst: return qre::PictureStructure::TopFieldFirst;
        case ScanType::BottomFieldFirst: return qre::PictureStructure::BottomFieldFirst;
        default: return qre::PictureStructure::Frame;
    }
}

bool audioInfoFromCore(const qre::AudioStreamInfo& core, AudioStreamInfo& info) {
    info.setChannels(core.channels);
    info.setChannelLayout(static_cast<int32_t>(core.channelMask));
    info.setSampleRate(core.sampleFrequency);
    info.setBitrate(core.bitrate);
    info.setBitsPerSample(core.bitsPerSample);
    info.setDuration(core.duration);
    info.setEncoderDelay(core.encoderDelay);
    // Must come before the PCM part, which asks `info` for the stream type set here.
    if (!setIdentity(info, audioTypeFromCore(core.streamType), core.streamId)) return false;

    if (info.streamType() == StreamType::LPCM) {
        // 16 bits and 2 channels give 4 bytes. The product is formed in 64 bits, and one that does
        // not fit the field becomes 0.
        const int64_t bytesPerFrame = int64_t{core.bitsPerSample / 8} * core.channels;
        info.setBytesPerFrame(std::in_range<int32_t>(bytesPerFrame) ? static_cast<int32_t>(bytesPerFrame) : 0);
        if (core.bitsPerSample == 8) info.setPcmFlags(kPcmUnsigned);
        if (core.isFloat) info.setPcmFlags(kPcmFloat);
    }
    return true;
}

bool videoInfoFromCore(const qre::VideoStreamInfo& core, VideoStreamInfo& info) {
    // The core's ratio is that of a pixel, so it is multiplied by the frame size to get the
    // display's: 16:15 at 720 by 576 is 11520:8640, or 4:3. The 64-bit factors keep the products
    // from overflowing. `describeVideo` replaces the result for MPEG-1 and MPEG-2.
    const Rational display = reduceRational(int64_t{core.aspectRatioX} * core.width,
                                            int64_t{core.aspectRatioY} * core.height, kLargestAspectTerm);
    info.setFrameWidth(core.width);
    info.setFrameHeight(core.height);
    info.setColorFormat(colorFormatFromCore(core.colorFormat));
    info.setBitrate(core.bitrate);
    info.setDisplayRatioWidth(display.num);
    info.setDisplayRatioHeight(display.den);
    info.setFrameRate(core.frameRate);
    info.setDuration(core.duration);
    info.setScanType(scanTypeFromCore(core.interlaceType));
    // Kept apart from the codes, because `colourToCore` relies on it to tell whether they mean
    // anything.
    info.setColourDescribed(core.colour.Described());
    info.setColourPrimaries(core.colour.colourPrimaries);
    info.setTransferCharacteristics(core.colour.transferCharacteristics);
    info.setMatrixCoefficients(core.colour.matrixCoefficients);
    info.setFullRange(core.colour.fullRange);
    // The codec layer writes "no transformation" as four zeros, the core as its identity matrix.
    // `videoInfoToCore` turns it back, so both places must change together.
    info.setDisplayMatrix(core.displayMatrix == qre::kIdentityDisplay ? std::array<int32_t, 4>{} : core.displayMatrix);
    // Comes last, so false still leaves a description with every other field filled.
    return setIdentity(info, videoTypeFromCore({core.streamType, core.streamSubType}), core.streamId);
}

qre::AudioStreamInfo audioInfoToCore(const AudioStreamInfo& info) {
    // A type that the core lacks becomes `Unknown` instead of failing here. The MPEG version is
    // not passed to the lookup.
    return {
        .channels = info.channels(),
        .sampleFrequency = info.sampleRate(),
        .bitrate = info.bitrate(),
        .bitsPerSample = info.bitsPerSample(),
        .duration = info.duration(),
        .streamType = audioTypeToCore({info.streamType(), info.streamSubType()}).value_or(CoreAudio::Unknown),
        .channelMask = static_cast<uint32_t>(info.channelLayout()),
        .encoderDelay = info.encoderDelay(),
    };
}

qre::VideoStreamInfo videoInfoToCore(const VideoStreamInfo& info) {
    // A ratio with a zero term can't be turned into a pixel's shape, so such a stream is given
    // square pixels, 1:1.
    const bool hasRatio = info.displayRatioWidth() != 0 && info.displayRatioHeight() != 0;
    // The way back from display to pixel: 4:3 at 720 by 576 corresponds to 16:15.
    const Rational pixel = hasRatio ? pixelAspectRatio(info, kLargestAspectTerm) : Rational{1, 1};
    const CoreVideoType type = videoTypeToCore({info.streamType(), info.streamSubType()}).value_or(CoreVideoType{});
    return {
        .width = info.frameWidth(),
        .height = info.frameHeight(),
        .colorFormat = colorFormatToCore(info.colorFormat()),
        .bitrate = info.bitrate(),
        .aspectRatioX = pixel.num,
        .aspectRatioY = pixel.den,
        .frameRate = info.frameRate(),
        .duration = info.duration(),
        .interlaceType = scanTypeToCore(info.scanType()),
        .streamType = type.type,
        .streamSubType = type.subType,
        .colour = colourToCore(info),
        .displayMatrix =
            info.displayMatrix() == std::array<int32_t, 4>{} ? qre::kIdentityDisplay : info.displayMatrix(),
    };
}

}  // namespace dazud::codecs
