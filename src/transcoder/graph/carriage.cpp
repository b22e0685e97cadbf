#include "transcoder/graph/carriage.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "api/stream_text.h"
#include "codecs/media/stream_classes.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

struct Carriage {
    StreamType container;
    const char* name;
    std::initializer_list<StreamType> codecs;
    const char* preset;  ///< One that makes such a file from any source; null if none does.
};

// The bare streams are written as they come, so each takes its own codec only.
const Carriage kCarriages[] = {
    {StreamType::WAVE,
     "WAV",
     {StreamType::LPCM, StreamType::ALAW_PCM, StreamType::MULAW_PCM, StreamType::G726_ADPCM},
     "wav.audiocd"},
    {StreamType::OGG, "Ogg", {StreamType::Vorbis}, "ogg.vorbis.q4"},
    {StreamType::WebM, "WebM", {StreamType::VP8, StreamType::Vorbis}, "webm.vp8.vorbis"},
    {StreamType::MP4,
     "MP4",
     {StreamType::H264, StreamType::HEVC, StreamType::MPEG1_Video, StreamType::MPEG2_Video, StreamType::MPEG4_Video,
      StreamType::MJPEG, StreamType::AAC, StreamType::MPEG_Audio},
     "mp4.h264.aac"},
    {StreamType::MPEG_Audio, "MPEG audio", {StreamType::MPEG_Audio}, "mp3.44100hz.128kbps"},
    {StreamType::AAC, "ADTS", {StreamType::AAC}, "aac"},
    {StreamType::LPCM, "raw PCM", {StreamType::LPCM}, nullptr},
    {StreamType::UncompressedVideo, "raw video", {StreamType::UncompressedVideo}, nullptr},
    {StreamType::MPEG1_Video, "MPEG-1 video", {StreamType::MPEG1_Video, StreamType::MPEG2_Video}, nullptr},
    {StreamType::MPEG2_Video, "MPEG-2 video", {StreamType::MPEG1_Video, StreamType::MPEG2_Video}, nullptr},
    {StreamType::H264, "H.264", {StreamType::H264}, nullptr},
};

std::string listOf(std::initializer_list<StreamType> codecs) {
    std::string list;
    for (const StreamType codec : codecs) {
        if (!list.empty()) list += codec == *std::prev(codecs.end()) ? " and " : ", ";
        list += streamTypeName(codec);
    }
    return list;
}

}  // namespace

std::optional<std::string> carriageRefusal(StreamType container, const StreamInfo& stream,
                                           const NullableString& fileName) {
    if (!asAudio(&stream) && !asVideo(&stream)) return std::nullopt;
    const auto found = std::ranges::find(kCarriages, container, &Carriage::container);
    if (found == std::end(kCarriages) || std::ranges::count(found->codecs, stream.streamType()) != 0) {
        return std::nullopt;
    }

    std::string hint = std::string(streamTypeName(stream.streamType())) + " cannot be written into " + found->name;
    if (!fileName.isNullOrEmpty()) hint += std::string(" (\"") + fileName.utf8() + "\")";
    hint += std::string(", which carries only ") + listOf(found->codecs) + ".";
    if (found->preset) hint += std::string(" The preset \"") + found->preset + "\" makes " + found->name + " from it.";
    return hint;
}

}  // namespace dazud::kestrune
