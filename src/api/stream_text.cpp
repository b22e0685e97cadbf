/*
 * Turns stream descriptions and their enumeration values into plain text for messages. A group of
 * switches maps each value to a string literal and yields the empty text for a value it has no
 * case for. The two text builders on top of them handle stream types: one falls back to the
 * number, the other joins several types into a phrase. The one-line description writes the part
 * common to every stream, then hands the same output stream to a video or an audio helper, which
 * append their fields in a fixed order. Nothing is kept between calls.
 */
#include "api/stream_text.h"

#include <algorithm>
#include <locale>
#include <sstream>
#include <vector>

namespace dazud::kestrune {

using namespace codecs;

namespace {

// Takes the base description, so the video and audio helpers share it and word the bitrate alike.
// It starts with a comma because it continues a line already begun.
void describeBitrate(std::ostream& text, const StreamInfo& info) {
    text << ", bitrate bps: " << info.bitrate() << ", bitrate mode: " << bitrateModeName(info.bitrateMode());
}

// Appends to an open line: each field brings its own leading separator, and the closing brace is
// left to `describeStreamInfo`. A field added here needs the same ", name: " form.
void describeVideo(std::ostream& text, const VideoStreamInfo& video) {
    text << ", frame size: " << video.frameWidth() << 'x' << video.frameHeight();
    text << ", display ratio: " << video.displayRatioWidth() << ':' << video.displayRatioHeight();
    text << ", frame rate: " << video.frameRate() << ", color format: " << colorFormatName(video.colorFormat());
    describeBitrate(text, video);
    text << ", scan type: " << scanTypeName(video.scanType());
    if (video.frameBottomUp()) text << ", botom up";
}

void describeAudio(std::ostream& text, const AudioStreamInfo& audio) {
    text << ", sample rate: " << audio.sampleRate() << ", channels: " << audio.channels();
    text << ", bits per sample: " << audio.bitsPerSample() << ", bytes per frame: " << audio.bytesPerFrame();
    describeBitrate(text, audio);
    text << ", channel layout: " << audio.channelLayout();
    // The flags are written for LPCM alone, the stream type whose sample coding and byte order
    // they tell.
    if (audio.streamType() == StreamType::LPCM) text << ", pcm flags: " << audio.pcmFlags();
}

}  // namespace

const char* mediaTypeName(MediaType type) {
    using enum MediaType;
    switch (type) {
        case Unknown: return "Unknown";
        case Audio: return "Audio";
        case Video: return "Video";
        default: return "";
    }
}

// The literals live as long as the program, so callers neither copy nor free them. Several differ
// from their enumerators, such as "AVC/H.264" for H264 and "WMA Lossless" with a space, so the
// text cannot be matched against enumerator names.
const char* streamTypeName(StreamType type) {
    using enum StreamType;
    switch (type) {
        case Unknown: return "Unknown";
        case LPCM: return "LPCM";
        case ALAW_PCM: return "ALAW_PCM";
        case MULAW_PCM: return "MULAW_PCM";
        case VIDEO_DVD_PCM: return "VIDEO_DVD_PCM";
        case AC3: return "AC3";
        case DTS: return "DTS";
        case MPEG_Audio: return "MPEG_Audio";
        case Vorbis: return "Vorbis";
        case AAC: return "AAC";
        case AMRNB: return "AMRNB";
        case AMRWB: return "AMRWB";
        case G726_ADPCM: return "G726_ADPCM";
        case WMA: return "WMA";
        case WMA_Professional: return "WMA Professional";
        case WMA_Lossless: return "WMA Lossless";
        case UncompressedVideo: return "UncompressedVideo";
        case MPEG1_Video: return "MPEG1_Video";
        case MPEG2_Video: return "MPEG2_Video";
        case MPEG4_Video: return "MPEG4_Video";
        case H261: return "H.261";
        case H263: return "H.263";
        case H264: return "AVC/H.264";
        case WMV: return "WMV";
        case MJPEG: return "MJPEG";
        case VC1: return "VC1";
        case AVS: return "AVS";
        case VP8: return "VP8";
        case Theora: return "Theora";
        case HEVC: return "HEVC/H.265";
        case AVI: return "AVI";
        case MP4: return "MP4";
        case ASF: return "ASF";
        case MPEG_PS: return "MPEG_PS";
        case MPEG_TS: return "MPEG_TS";
        case MPEG_PES: return "MPEG_PES";
        case WAVE: return "WAVE";
        case FLV: return "FLV";
        case OGG: return "OGG";
        case WebM: return "WebM";
        case BMP: return "BMP";
        case PNG: return "PNG";
        case JPEG: return "JPEG";
        case TIFF: return "TIFF";
        case GIF: return "GIF";
        case Teletext: return "Teletext";
        case MPEG_PSI_PACKETS: return "MPEG_PSI_PACKETS";
        case MPEG_TS_PACKETS: return "MPEG_TS_PACKETS";
        // The result must stay a non-null empty text: `streamTypeText` reads its first character
        // to learn whether the type has a name.
        default: return "";
    }
}

// Tries the name first. `Unknown` has one, so it comes out as "Unknown" and not as a number.
std::string streamTypeText(StreamType type) {
    if (const char* name = streamTypeName(type); *name != '\0') return name;
    const auto number = static_cast<int32_t>(type);
    // Negative numbers leave here in decimal, because `std::hex` would write the two's complement
    // bits: -1 would read 0xffffffff.
    if (number < 0) return std::to_string(number);
    std::ostringstream text;
    text << "0x" << std::hex << number;
    return text.str();
}

// Works in two passes, since the word before the last name depends on how many distinct types
// remain. AAC, AC3, AAC, VP8 becomes "AAC, AC3 and VP8". An empty span gives an empty text.
std::string streamTypeList(std::span<const StreamType> types) {
    std::vector<StreamType> named;
    for (const StreamType type : types) {
        // Compares values, not names, and keeps the first occurrence, so the order of the input
        // survives. The search is linear, which suits short lists.
        if (std::ranges::count(named, type) == 0) named.push_back(type);
    }
    std::string list;
    for (size_t index = 0; index < named.size(); ++index) {
        // Before the last of three names, index is 2 and 2 + 1 equals the size, which gives " and
        // "; before the second it gives ", ". A single name gets no separator.
        if (index > 0) list += index + 1 == named.size() ? " and " : ", ";
        list += streamTypeText(named[index]);
    }
    return list;
}

const char* streamSubTypeName(StreamSubType subType) {
    using enum StreamSubType;
    switch (subType) {
        case Unknown: return "Unknown";
        case AAC_ADTS: return "AAC_ADTS";
        case AAC_ADIF: return "AAC_ADIF";
        case AAC_MP4: return "AAC_MP4";
        case AVC1: return "AVC1";
        case MPEG_TS_BDAV: return "MPEG_TS_BDAV";
        case MPEG_Audio_Layer1: return "MPEG_Audio_Layer1";
        case MPEG_Audio_Layer2: return "MPEG_Audio_Layer2";
        case MPEG_Audio_Layer3: return "MPEG_Audio_Layer3";
        case AVC_Annex_B: return "AVC_Annex_B";
        default: return "";
    }
}

// Has no case for an unknown scan, so a value other than these three leaves the field empty after
// its label.
const char* scanTypeName(ScanType type) {
    using enum ScanType;
    switch (type) {
        case Progressive: return "Progressive";
        case TopFieldFirst: return "TopFieldFirst";
        case BottomFieldFirst: return "BottomFieldFirst";
        default: return "";
    }
}

const char* bitrateModeName(BitrateMode mode) {
    using enum BitrateMode;
    switch (mode) {
        case Unknown: return "Unknown";
        case CBR: return "CBR";
        case VBR: return "VBR";
        case ABR: return "ABR";
        default: return "";
    }
}

const char* colorFormatName(ColorFormat format) {
    using enum ColorFormat;
    switch (format) {
        case Unknown: return "Unknown";
        case YV12: return "YV12";
        case NV12: return "NV12";
        case YUY2: return "YUY2";
        case UYVY: return "UYVY";
        case YUV411: return "YUV411";
        case YUV420: return "YUV420";
        case YUV422: return "YUV422";
        case YUV444: return "YUV444";
        case Y411: return "Y411";
        case Y41P: return "Y41P";
        case BGR32: return "BGR32";
        case BGR24: return "BGR24";
        case BGR565: return "BGR565";
        case BGR555: return "BGR555";
        case BGR444: return "BGR444";
        case GRAY: return "GRAY";
        case YUV420A: return "YUV420A";
        case YUV422A: return "YUV422A";
        case YUV444A: return "YUV444A";
        case YVU9: return "YVU9";
        case BGRA32: return "BGRA32";
        default: return "";
    }
}

// Writes the common fields first, then the details of the kind of stream found. If it is neither
// video nor audio, the line ends after the subtype.
std::string describeStreamInfo(const StreamInfo& info) {
    std::ostringstream text;
    // Must precede the first number. Under a global locale that groups digits, a sample rate could
    // otherwise read "44,100", and the comma would look like a field separator.
    text.imbue(std::locale::classic());
    text << "stream { " << mediaTypeName(info.mediaType()) << ", type: " << streamTypeName(info.streamType());
    text << ", subtype: " << streamSubTypeName(info.streamSubType());
    if (const auto* video = asVideo(&info)) describeVideo(text, *video);
    if (const auto* audio = asAudio(&info)) describeAudio(text, *audio);
    text << " };";
    return text.str();
}

}  // namespace dazud::kestrune
