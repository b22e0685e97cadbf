#include "core/containers/avi/stream_description.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bitstream/byte_reader.h"
#include "core/containers/base/coded_size.h"

namespace qre::avi {
namespace {

// Lists of four-character codes, each followed by a space.
constexpr std::string_view kMpeg4Codes =
    "3IV2 BLZ0 DCOD DIGI DIV1 DIV3 DIV4 DIV5 DIVX DM4V DMK2 DX50 DXGM DYM4 DreX EM4A EPHV FFDS FMP4 FVFW "
    "G264 GEOV GEOX GLV4 GMP4 HDX4 M4CC M4S2 M4T3 MNM4 MP4S MP4V MVXM PLV1 PM4V QMP4 RMP4 SEDG SIPP SM4V "
    "SMP4 SN40 ULDX UMP4 VIDM VSPX WAWV WV1F XVID XVIX ZMP4 div3 div4 div5 divx dx50 mp4v xvid ";
constexpr std::string_view kH264Codes =
    "avc1 DAVC GAVC H264 h264 ILV4 ilv4 INMC Q264 SMV2 tshd UMSV V264 VSSH vssh X264 x264 ";

struct VideoCodec {
    TrackType type;
    std::string_view codes;
};
constexpr VideoCodec kVideoCodecs[] = {
    {TrackType::Mpeg4Video, kMpeg4Codes},
    {TrackType::DvHd, "DVH1 dvh1 DVHD DVHP dvhd dvhp "},
    {TrackType::Dv50, "DV50 dv50 "},
    {TrackType::DvSd, "DVSD DSVD DVSL VIDV SLDV dvsd dsvd dvsl vidv sldv "},
    {TrackType::Wmv, "WMV3 "},
    {TrackType::H263, "H263 I263 M263 h263 i263 m263 VIVO vivo "},
    {TrackType::H261, "H261 h261 "},
    {TrackType::Mjpeg, "MJPG mjpg MJPX mjpx dmb1 "},
    {TrackType::H264, kH264Codes},
    {TrackType::Uncompressed, "DIB  "},
};

TrackType TrackTypeOfCode(uint32_t code) {
    // The number 4, which some writers give for MPEG-4.
    if (code == FourCc("\x04\0\0\0")) return TrackType::Mpeg4Video;
    for (const VideoCodec& codec : kVideoCodecs) {
        for (size_t at = 0; at < codec.codes.size(); at += 5) {
            if (LoadBigEndian<uint32_t>(reinterpret_cast<const uint8_t*>(&codec.codes[at])) == code) return codec.type;
        }
    }
    return TrackType::Unknown;
}

// By wFormatTag.
AudioStreamType AudioTypeOf(uint16_t formatTag, int sampleRate) {
    switch (formatTag) {
        case 0x0001:
        case 0x0003: return AudioStreamType::Pcm;  // WAVE_FORMAT_PCM, _IEEE_FLOAT
        case 0x0006: return AudioStreamType::ALaw;
        case 0x0007: return AudioStreamType::MuLaw;
        case 0x0055: return sampleRate < 32000 ? AudioStreamType::Mpeg2Layer3 : AudioStreamType::Mpeg1Layer3;
        case 0x2000: return AudioStreamType::Ac3;
        case 0x00FF:
        case 0x1600:
        case 0x1602:
        case 0x4143:
        case 0x5473:
        case 0x706D:
        case 0xA106: return AudioStreamType::Aac;
        default: return AudioStreamType::Unknown;
    }
}

// Microsoft's registered format tags (RFC 2361, Appendix A) of codecs that AVI files carry and the library does not
// read.
constexpr std::pair<uint16_t, const char*> kUnreadFormats[] = {
    {0x0002, "Microsoft ADPCM"},  {0x0011, "IMA ADPCM"}, {0x0022, "TrueSpeech"}, {0x0031, "GSM 6.10"}, {0x0161, "WMA"},
    {0x0162, "WMA Professional"}, {0x2001, "DTS"},
};

std::string Hex(uint32_t value, int digits) {
    std::string text(digits, '0');
    for (int at = digits - 1; at >= 0; --at, value >>= 4) text[at] = "0123456789ABCDEF"[value & 15];
    return "0x" + text;
}

// "TrueSpeech (format tag 0x0022)", or the tag alone.
std::string UnreadAudioName(uint16_t formatTag) {
    const std::string tag = "format tag " + Hex(formatTag, 4);
    for (const auto& [code, name] : kUnreadFormats) {
        if (code == formatTag) return std::string(name) + " (" + tag + ")";
    }
    return tag;
}

// The compression code as four characters, as a bitmap header names a coding that is not read.
std::string UnreadVideoName(uint32_t compression) {
    std::string name = "compression \"";
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto letter = static_cast<char>(compression >> shift & 0xFF);
        name += letter >= 0x20 && letter < 0x7F ? letter : '?';
    }
    return name + "\"";
}

constexpr uint16_t kExtensibleTag = 0xFFFE;

// WAVEFORMATEXTENSIBLE, after WAVEFORMATEX: cbSize of at least 22, wValidBitsPerSample, dwChannelMask and the
// SubFormat GUID, which for a coding that has a format tag is that tag followed by the same twelve bytes.
struct Extension {
    uint16_t tag = 0;
    uint32_t channelMask = 0;
};

std::optional<Extension> ReadExtension(ByteReader& format) {
    constexpr uint16_t kExtensionSize = 22;
    constexpr std::array<uint8_t, 12> kSubFormatTail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                        0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    if (format.ReadLe16() < kExtensionSize) return std::nullopt;
    format.Skip(2);  // wValidBitsPerSample
    Extension extension;
    extension.channelMask = format.ReadLe32();
    const uint32_t subFormat = format.ReadLe32();
    const auto tail = format.ReadBytes(kSubFormatTail.size());
    if (format.Overrun() || subFormat > 0xFFFF || !std::ranges::equal(tail, kSubFormatTail)) return std::nullopt;
    extension.tag = static_cast<uint16_t>(subFormat);
    return extension;
}

// From WAVEFORMATEX, or WAVEFORMATEXTENSIBLE, whose subformat is read as its tag would be and whose speakers are
// taken where they are as many as the channels.
void DescribeAudio(const Stream& stream, TrackInfo& description) {
    AudioStreamInfo& audio = *description.audio;
    ByteReader format(stream.format);
    uint16_t formatTag = format.ReadLe16();
    audio.channels = format.ReadLe16();
    audio.sampleFrequency = ClampToInt(format.ReadLe32());
    audio.bitrate = ClampToInt(uint64_t{8} * format.ReadLe32());
    format.Skip(2);  // nBlockAlign
    audio.bitsPerSample = format.ReadLe16();
    if (audio.bitsPerSample == 0) audio.bitsPerSample = 16;
    audio.channelMask = TrackChannelMask(audio.channels);
    const std::optional<Extension> extension =
        formatTag == kExtensibleTag ? ReadExtension(format) : std::optional<Extension>();
    if (extension) {
        formatTag = extension->tag;
        if (extension->channelMask != 0 && std::popcount(extension->channelMask) == audio.channels) {
            audio.channelMask = extension->channelMask;
        }
    }
    audio.streamType = AudioTypeOf(formatTag, audio.sampleFrequency);
    audio.isFloat = formatTag == 0x0003;
    const bool g711 = audio.streamType == AudioStreamType::ALaw || audio.streamType == AudioStreamType::MuLaw;
    description.type = g711 ? TrackType::Speech : TrackTypeOf(audio.streamType);
    if (description.type != TrackType::Unknown) return;
    description.unreadCoding = UnreadAudioName(formatTag);
    if (extension) description.unreadCoding += " in WAVE_FORMAT_EXTENSIBLE";
}

// From BITMAPINFOHEADER, in which a negative height means rows from the top down.
void DescribeVideo(const Stream& stream, TrackInfo& description) {
    VideoStreamInfo& video = *description.video;
    ByteReader format(stream.format);
    format.Skip(4);  // biSize
    video.width = ClampToInt(format.ReadLe32());
    video.height = ClampToInt(std::abs(int64_t{static_cast<int32_t>(format.ReadLe32())}));
    format.Skip(4);  // biPlanes, biBitCount
    const uint32_t compression = format.ReadBe32();

    // The compression code says what the data is; some writers put another program's code in the handler.
    description.type = TrackTypeOfCode(compression);
    if (description.type == TrackType::Unknown) description.type = TrackTypeOfCode(stream.handler);
    const bool planar = compression == FourCc("IYUV");
    if (description.type == TrackType::Unknown && planar) description.type = TrackType::Uncompressed;
    if (description.type == TrackType::H264) video.streamSubType = VideoStreamSubType::AnnexB;
    if (description.type == TrackType::Uncompressed) {
        video.streamSubType = static_cast<VideoStreamSubType>(SwapBytes(compression));
        // A description cannot say that a bitmap's rows are padded and run from the bottom up.
        video.colorFormat = planar ? ColorFormat::YUV420 : ColorFormat::None;
    }
    if (description.type == TrackType::Unknown) description.unreadCoding = UnreadVideoName(compression);
}

// From the video source pack in DVINFO (IEC 61834-4, SMPTE 370M).
Status DescribeInterleavedDv(const Headers& headers, const Stream& stream, TrackInfo& description) {
    description.type = TrackTypeOfCode(stream.handler);
    const TrackType type = description.type;
    if (type != TrackType::DvSd && type != TrackType::Dv50 && type != TrackType::DvHd) return Status::Failed;

    ByteReader format(stream.format);
    format.Skip(16);
    const uint32_t sourcePack = format.ReadLe32();
    const uint32_t signalType = sourcePack >> 16 & 0x1F;
    const bool fiftyFields = (sourcePack >> 21 & 1) != 0;

    VideoStreamInfo& video = *description.video;
    const auto setFormat = [&video](int width, int height, double frameRate) {
        video.width = width;
        video.height = height;
        video.frameRate = frameRate;
    };
    switch (signalType) {
        case 0:
        case 1:
        case 4: setFormat(720, fiftyFields ? 576 : 480, fiftyFields ? 25 : 29.97); break;
        case 20: setFormat(1920, 1080, fiftyFields ? 25 : 29.97); break;
        case 24: setFormat(1280, 720, 59.94); break;
        default:
            video.width = stream.frameWidth > 0 ? stream.frameWidth : ClampToInt(headers.width);
            video.height = stream.frameHeight > 0 ? stream.frameHeight : ClampToInt(headers.height);
    }
    return Status::Ok;
}

// The stream's bytes over its duration; 0 without either.
int MeasuredBitrate(const StreamIndex& index) {
    if (!(index.duration > 0) || index.bytes == 0) return 0;
    return ClampToInt(static_cast<uint64_t>(std::llround(8.0 * static_cast<double>(index.bytes) / index.duration)));
}

}  // namespace

Status DescribeStream(const Headers& headers, const Stream& stream, StreamIndex& index, TrackInfo& description) {
    if (!stream.IsMedia()) return Status::Ok;
    if (stream.format.empty()) return Status::Failed;
    if (stream.IsAudio()) {
        description.audio.emplace().duration = index.duration;
        DescribeAudio(stream, description);
        // A writer may leave nAvgBytesPerSec 0, as some do for MP3.
        if (description.audio->bitrate == 0) description.audio->bitrate = MeasuredBitrate(index);
        return Status::Ok;
    }

    VideoStreamInfo& video = description.video.emplace();
    video.frameRate = static_cast<double>(stream.rate) / stream.scale;
    video.duration = index.duration;
    // The main header's dwMaxBytesPerSec is the whole file's peak, not this stream's rate: the stream's own bytes over
    // its duration are, where it has both.
    video.bitrate = MeasuredBitrate(index);
    if (video.bitrate == 0) video.bitrate = ClampToInt(uint64_t{8} * headers.maxBytesPerSecond);
    if (stream.IsVideo()) {
        DescribeVideo(stream, description);
        // The container's pixel, where it gives one, holds over the stream's (see `AVISplitter::TakeCodedSize`).
        SetPixelAspect(description.type, stream.pixelAspect, video);
    } else {
        if (const Status status = DescribeInterleavedDv(headers, stream, description); Failed(status)) return status;
        if (const IndexEntry* last = index.index.GetLastEntry()) video.duration = last->Time();
    }
    video.streamType = VideoStreamTypeOf(description.type);
    return Status::Ok;
}

}  // namespace qre::avi
