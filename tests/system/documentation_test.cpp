// The references of docs/ against the library and its headers, so that neither drifts from the other.
#include <gmock/gmock.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

std::string ReadText(const Path& path) {
    const Bytes bytes = ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

/// The quoted values of the macros of a public header whose names start with `prefix`.
std::vector<std::string> MacroValues(const std::string& header, const std::string& prefix) {
    const std::string text = ReadText(SourceDir() / "include/kestrune" / header);
    const std::regex macro("#define " + prefix + "\\w+ \"([^\"]+)\"");
    std::vector<std::string> values;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), macro); it != std::sregex_iterator(); ++it) {
        values.push_back((*it)[1]);
    }
    return values;
}

std::string Number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

const char* Codec(int32_t type) {
    static const std::map<int32_t, const char*> kNames = {{KST_STREAM_TYPE_H264, "H.264"},
                                                          {KST_STREAM_TYPE_MPEG4_VIDEO, "MPEG-4"},
                                                          {KST_STREAM_TYPE_MPEG2_VIDEO, "MPEG-2"},
                                                          {KST_STREAM_TYPE_MPEG1_VIDEO, "MPEG-1"},
                                                          {KST_STREAM_TYPE_VP8, "VP8"},
                                                          {KST_STREAM_TYPE_AAC, "AAC"},
                                                          {KST_STREAM_TYPE_MPEG_AUDIO, "MPEG audio"},
                                                          {KST_STREAM_TYPE_WMA, "WMA"},
                                                          {KST_STREAM_TYPE_WMA_PROFESSIONAL, "WMA Professional"},
                                                          {KST_STREAM_TYPE_WMA_LOSSLESS, "WMA Lossless"},
                                                          {KST_STREAM_TYPE_VORBIS, "Vorbis"},
                                                          {KST_STREAM_TYPE_LPCM, "PCM"},
                                                          {KST_STREAM_TYPE_MP4, "MP4"},
                                                          {KST_STREAM_TYPE_ASF, "ASF"},
                                                          {KST_STREAM_TYPE_OGG, "Ogg"},
                                                          {KST_STREAM_TYPE_WAVE, "WAV"},
                                                          {KST_STREAM_TYPE_MPEG_TS, "transport stream"},
                                                          {KST_STREAM_TYPE_MPEG_PS, "program stream"},
                                                          {KST_STREAM_TYPE_WEBM, "WebM"}};
    const auto found = kNames.find(type);
    return found == kNames.end() ? "?" : found->second;
}

std::string VideoCell(const KstVideoStreamInfo* video) {
    std::string cell = Codec(StreamInfo_streamType(video));
    const int32_t width = VideoStreamInfo_frameWidth(video);
    if (width > 0) cell += ", " + std::to_string(width) + "x" + std::to_string(VideoStreamInfo_frameHeight(video));
    const bool interlaced = VideoStreamInfo_scanType(video) > KST_SCAN_TYPE_PROGRESSIVE;
    if (VideoStreamInfo_frameRate(video) > 0) {
        cell += ", " + Number(VideoStreamInfo_frameRate(video)) + (interlaced ? "i" : "p");
    } else if (interlaced) {
        cell += ", interlaced";
    }
    if (StreamInfo_bitrate(video) > 0) cell += ", " + std::to_string(StreamInfo_bitrate(video) / 1000) + " kbit/s";
    return cell;
}

std::string AudioCell(const KstAudioStreamInfo* audio) {
    std::string cell = Codec(StreamInfo_streamType(audio));
    if (AudioStreamInfo_sampleRate(audio) > 0)
        cell += ", " + Number(AudioStreamInfo_sampleRate(audio) / 1000.0) + " kHz";
    const int32_t channels = AudioStreamInfo_channels(audio);
    if (channels == 1) cell += ", mono";
    if (channels == 2) cell += ", stereo";
    if (channels > 2) cell += ", " + std::to_string(channels) + " channels";
    if (StreamInfo_bitrate(audio) > 0) cell += ", " + std::to_string(StreamInfo_bitrate(audio) / 1000) + " kbit/s";
    return cell;
}

/// The row that docs/presets.md should have for a preset, from the socket that the library makes of it.
std::string PresetRow(const std::string& name) {
    const Handle<KstMediaSocket> socket = Adopt(kst_create_media_socket_from_preset(name.c_str()));
    if (!socket) return "no socket";
    std::string video = "—";
    std::string audio = "—";
    const KstMediaPinList* pins = MediaSocket_pins(socket.get());
    for (int32_t index = 0; index < MediaPinList_count(pins); ++index) {
        const KstStreamInfo* stream = MediaPin_streamInfo(MediaPinList_at(pins, index));
        if (StreamInfo_mediaType(stream) == KST_MEDIA_TYPE_VIDEO) video = VideoCell(stream);
        if (StreamInfo_mediaType(stream) == KST_MEDIA_TYPE_AUDIO) audio = AudioCell(stream);
    }
    const int32_t container = MediaSocket_streamType(socket.get());
    const std::string shown = container == KST_STREAM_TYPE_AAC ? "ADTS" : Codec(container);
    return "| `" + name + "` | " + shown + " | " + video + " | " + audio + " |";
}

TEST(Documentation, ListsEveryPresetAsTheLibraryMakesIt) {
    ASSERT_TRUE(kst_initialize());
    std::istringstream page(ReadText(SourceDir() / "docs/presets.md"));
    std::set<std::string> rows;
    for (std::string line; std::getline(page, line);) rows.insert(line);
    const std::vector<std::string> names = MacroValues("presets.h", "KST_PRESET_");
    EXPECT_EQ(names.size(), 116U);
    for (const std::string& name : names) {
        const std::string row = PresetRow(name);
        EXPECT_TRUE(rows.contains(row)) << "docs/presets.md lacks " << row;
    }
    kst_shutdown();
}

TEST(Documentation, ExplainsEveryNamedParameter) {
    const std::string page = ReadText(SourceDir() / "docs/parameters.md");
    const std::vector<std::string> names = MacroValues("named_parameters.h", "KST_PARAM_");
    EXPECT_GT(names.size(), 60U);
    for (const std::string& name : names) EXPECT_THAT(page, testing::HasSubstr("`" + name + "`"));
}

}  // namespace
}  // namespace test
