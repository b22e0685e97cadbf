/*
 * Looks up the container of an output in a constant table of the codecs it carries, and words a
 * refusal when the stream's codec is not among them. The first row that fits the container and its
 * form decides, so the order of the rows is part of the rule. A container without a row is not
 * refused here, nor is a stream that is neither sound nor video. No state is kept between calls.
 */
#include "transcoder/graph/carriage.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "api/stream_text.h"
#include "codecs/media/stream_classes.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

// A row with a form of its own must stand before the row of the same container that takes any
// form, or it would never be reached. AAC into MPEG_TS shows the difference: with the form
// MPEG_TS_BDAV the first of the two rows refuses it, with any other form the second accepts it.
struct Carriage {
    StreamType container;
    StreamSubType form;  ///< Unknown for any.
    // Stands in the middle of a sentence, so it brings its own article where it needs one.
    const char* name;
    std::initializer_list<StreamType> codecs;
    const char* preset;  ///< One that makes such a file from any source; null if none does.
};

// The bare streams are written as they come, so each takes its own codec only.
const Carriage kCarriages[] = {
    {StreamType::WAVE,
     StreamSubType::Unknown,
     "WAV",
     {StreamType::LPCM, StreamType::ALAW_PCM, StreamType::MULAW_PCM, StreamType::G726_ADPCM},
     "wav.audiocd"},
    {StreamType::OGG, StreamSubType::Unknown, "Ogg", {StreamType::Vorbis}, "ogg.vorbis.q4"},
    {StreamType::WebM, StreamSubType::Unknown, "WebM", {StreamType::VP8, StreamType::Vorbis}, "webm.vp8.vorbis"},
    {StreamType::MP4,
     StreamSubType::Unknown,
     "MP4",
     {StreamType::H264, StreamType::HEVC, StreamType::MPEG1_Video, StreamType::MPEG2_Video, StreamType::MPEG4_Video,
      StreamType::MJPEG, StreamType::AAC, StreamType::MPEG_Audio},
     "mp4.h264.aac"},
    {StreamType::MPEG_PS,
     StreamSubType::Unknown,
     "a program stream",
     {StreamType::MPEG1_Video, StreamType::MPEG2_Video, StreamType::MPEG_Audio, StreamType::AC3, StreamType::LPCM},
     "dvd.pal.4x3.mp2"},
    {StreamType::MPEG_TS,
     StreamSubType::MPEG_TS_BDAV,
     "a transport stream of 192-byte packets",
     {StreamType::MPEG2_Video, StreamType::H264, StreamType::AC3, StreamType::LPCM},
     "bdav-h264-1280x720-50p-pcm"},
    {StreamType::MPEG_TS,
     StreamSubType::Unknown,
     "a transport stream",
     {StreamType::MPEG1_Video, StreamType::MPEG2_Video, StreamType::MPEG4_Video, StreamType::H264,
      StreamType::MPEG_Audio, StreamType::AAC, StreamType::AC3, StreamType::LPCM},
     "hdv.m2t.720p.25p"},
    {StreamType::MPEG_Audio, StreamSubType::Unknown, "MPEG audio", {StreamType::MPEG_Audio}, "mp3.44100hz.128kbps"},
    {StreamType::AAC, StreamSubType::Unknown, "ADTS", {StreamType::AAC}, "aac"},
    {StreamType::LPCM, StreamSubType::Unknown, "raw PCM", {StreamType::LPCM}, nullptr},
    {StreamType::UncompressedVideo, StreamSubType::Unknown, "raw video", {StreamType::UncompressedVideo}, nullptr},
    {StreamType::MPEG1_Video,
     StreamSubType::Unknown,
     "MPEG-1 video",
     {StreamType::MPEG1_Video, StreamType::MPEG2_Video},
     nullptr},
    {StreamType::MPEG2_Video,
     StreamSubType::Unknown,
     "MPEG-2 video",
     {StreamType::MPEG1_Video, StreamType::MPEG2_Video},
     nullptr},
    {StreamType::H264, StreamSubType::Unknown, "H.264", {StreamType::H264}, nullptr},
    // Only the WMA encoder's sound: the writer's profile is made of its formats.
    {StreamType::ASF,
     StreamSubType::Unknown,
     "ASF",
     {StreamType::WMA, StreamType::WMA_Professional, StreamType::WMA_Lossless},
     "wma.cbr.64kbps"},
};

std::string listOf(std::initializer_list<StreamType> codecs) {
    std::string list;
    for (const StreamType codec : codecs) {
        // The last codec is known by its value, not its place, so a row must not name it twice.
        // Three codecs read "A, B and C"; a single one gets no separator.
        if (!list.empty()) list += codec == *std::prev(codecs.end()) ? " and " : ", ";
        list += streamTypeName(codec);
    }
    return list;
}

}  // namespace

std::optional<std::string> carriageRefusal(StreamType container, StreamSubType form, const StreamInfo& stream,
                                           const NullableString& fileName) {
    if (!asAudio(&stream) && !asVideo(&stream)) return std::nullopt;
    const auto found = std::ranges::find_if(kCarriages, [&](const Carriage& carriage) {
        return carriage.container == container && (carriage.form == StreamSubType::Unknown || carriage.form == form);
    });
    // The test for the end comes first, since there is no row to read the codecs from when none
    // was found.
    if (found == std::end(kCarriages) || std::ranges::count(found->codecs, stream.streamType()) != 0) {
        return std::nullopt;
    }

    std::string hint = streamTypeText(stream.streamType()) + " cannot be written into " + found->name;
    if (!fileName.isNullOrEmpty()) hint += std::string(" (\"") + fileName.utf8() + "\")";
    hint += std::string(", which carries only ") + listOf(found->codecs) + ".";
    // A null preset must not reach the string, which cannot be built from a null pointer; the hint
    // then ends with the codecs.
    if (found->preset) hint += std::string(" The preset \"") + found->preset + "\" makes " + found->name + " from it.";
    return hint;
}

}  // namespace dazud::kestrune
