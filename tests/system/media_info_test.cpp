// What MediaInfo says of each stream, held against ffprobe: on files that ffmpeg makes in every container and
// elementary form that the library reads, and on the corpus.
//
// One comparison for every file: the audio and video streams and their kinds, and of each its codec, picture size, the
// shape in which the picture is shown (within 0.2%) and frame rate or sample rate and channels, its duration within 2%
// (and at least one picture period at 25 Hz, so that a short clip may end a frame apart) and its bit rate within 10%.
// ffprobe's figure is compared only where it gives one. Where the two differ for a reason, the difference is listed
// below with that reason; a listed difference of a made file that no longer shows is a failure too, so that the list
// stays true.
#include <kestrune/kestrune.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/corpus.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

/// A file that ffmpeg makes: `name`'s extension chooses the container. Where `renamed` names a chunk or box and a new
/// name for it, such as "vprp JUNK", the first of that name is renamed, as a writer that leaves it out would write it.
struct Made {
    const char* name;
    std::string arguments;
    std::string_view renamed = "";
};

Path MadeFile(const Made& made) {
    const Path file = referee::Fixture(made.name, made.arguments);
    return made.renamed.empty() ? file : referee::Renamed(file, made.renamed.substr(0, 4), made.renamed.substr(5));
}

std::vector<Made> MadeFiles() {
    const std::string av = referee::VideoSource(320, 240, 75) + referee::AudioSource(48000, 2, 3.0);
    const std::string video = referee::VideoSource(320, 240, 75);
    const std::string ntsc = referee::VideoSource(352, 240, 90, "30000/1001");
    const std::string audio = referee::AudioSource(44100, 2, 3.0);
    const std::string mono = referee::AudioSource(8000, 1, 3.0);
    // Pixels that are not square, as the stream and the container say them, together and apart.
    const std::string wide = referee::VideoSource(352, 288, 25) + "-c:v mpeg4 -b:v 500k -aspect 16:9";
    const std::string h263 =
        "-i " + referee::Fixture("qcif.h263", referee::VideoSource(176, 144, 25) + "-c:v h263 -b:v 200k").string() +
        " -c copy";
    const std::string h263Plus = referee::VideoSource(320, 240, 25) + "-c:v h263p -b:v 300k -aspect 16:9";
    const std::string h264Wide =
        "-i " +
        referee::Fixture("h264_wide.mp4",
                         referee::VideoSource(320, 240, 25) + "-vf setsar=4/3 -c:v libx264 -preset veryfast -b:v 300k")
            .string() +
        " -c copy";
    const std::string mpeg4 =
        "-i " + referee::Fixture("qcif.m4v", referee::VideoSource(176, 144, 25) + "-c:v mpeg4 -b:v 200k").string() +
        " -c copy -aspect 4:3";
    return {
        {"mpeg4_wide.avi", wide},
        {"mpeg4_wide_vol.avi", wide, "vprp JUNK"},
        {"h263_qcif.avi", h263},
        {"h263_qcif_stream.avi", h263, "vprp JUNK"},
        {"h263p_wide.avi", h263Plus},
        {"h263p_wide_stream.avi", h263Plus, "vprp JUNK"},
        {"h263p_wide.3gp", "-i " + referee::Fixture("h263p_wide.avi", h263Plus).string() + " -c copy"},
        // H.264 whose sequence parameter set gives the pixel: as ffmpeg copies an MP4's stream into AVI ("avc1", the
        // "avcC" record and NAL units behind lengths), and as a byte stream ("H264").
        {"h264_avc1.avi", h264Wide},
        {"h264_avc1_stream.avi", h264Wide, "vprp JUNK"},
        {"h264_wide.avi", h264Wide + " -bsf:v h264_mp4toannexb -vtag H264"},
        {"h264_wide_stream.avi", h264Wide + " -bsf:v h264_mp4toannexb -vtag H264", "vprp JUNK"},
        {"mpeg4_pasp.3gp", mpeg4},
        {"mpeg4_track_header.3gp", mpeg4, "pasp free"},
        {"h264_aac.mp4", av + "-c:v libx264 -preset veryfast -b:v 400k -c:a aac -b:a 128k"},
        {"mpeg4_aac.mov", av + "-c:v mpeg4 -b:v 500k -c:a aac -b:a 96k"},
        {"h263_aac.3gp", referee::VideoSource(176, 144, 75, "15") + referee::AudioSource(16000, 1, 5.0) +
                             "-c:v h263 -b:v 100k -c:a aac -b:a 32k"},
        {"mpeg4_mp3.avi", av + "-c:v mpeg4 -b:v 500k -c:a libmp3lame -b:a 128k"},
        {"mjpeg_pcm.avi", video + referee::AudioSource(22050, 1, 3.0) + "-c:v mjpeg -q:v 5 -c:a pcm_s16le"},
        {"mpeg2_mp2.ts", av + "-c:v mpeg2video -b:v 1M -c:a mp2 -b:a 192k"},
        {"h264_aac.ts", ntsc + audio + "-c:v libx264 -preset veryfast -b:v 400k -c:a aac -b:a 128k"},
        {"h264_ac3.m2ts", av + "-c:v libx264 -preset veryfast -b:v 400k -c:a ac3 -b:a 192k -mpegts_m2ts_mode 1"},
        {"mpeg2_mp2.vob", referee::VideoSource(720, 576, 150) + referee::AudioSource(48000, 2, 3.0) +
                              "-c:v mpeg2video -b:v 2M -c:a mp2 -b:a 192k -f vob"},
        {"mpeg1_mp2.mpg", ntsc + audio + "-c:v mpeg1video -b:v 800k -c:a mp2 -b:a 128k"},
        {"pcm.wav", audio + "-c:a pcm_s16le"},
        {"alaw.wav", mono + "-c:a pcm_alaw"},
        {"vorbis.ogg", audio + "-c:a libvorbis -b:a 96k"},
        {"vp8_vorbis.webm", av + "-c:v libvpx -b:v 300k -c:a libvorbis -b:a 96k"},
        // Each stream lasts its own time, which ffmpeg tags: 3 s of video, 2 s of sound.
        {"vp8_short_vorbis.webm",
         video + referee::AudioSource(48000, 2, 2.0) + "-c:v libvpx -b:v 300k -c:a libvorbis -b:a 96k"},
        // The edit list leaves out the encoder's priming of 1024 samples, 0.128 s at 8 kHz.
        {"aac_8k.m4a", mono + "-c:a aac -b:a 24k"},
        // The movie box holds the first fragment's samples, of a second of silence, whose bit rate its sample entries
        // state; fragments of noise follow.
        {"h264_aac_fragments.mp4",
         video + "-f lavfi -i \"aevalsrc='if(lt(t,1),0,0.5*(random(0)-0.5))':s=48000:d=3\" " +
             "-c:v libx264 -preset veryfast -b:v 400k -g 25 -c:a aac -b:a 128k -movflags frag_keyframe"},
        {"wmv2_wma2.wmv", av + "-c:v wmv2 -b:v 500k -c:a wmav2 -b:a 128k"},
        {"wma2.wma", audio + "-c:a wmav2 -b:a 96k"},
        {"h264.h264", video + "-c:v libx264 -preset veryfast -b:v 400k"},
        {"mpeg2.m2v", video + "-c:v mpeg2video -b:v 1M"},
        {"mpeg1.m1v", ntsc + "-c:v mpeg1video -b:v 800k"},
        {"mp3.mp3", audio + "-c:a libmp3lame -b:a 128k"},
        {"mp2.mp2", referee::AudioSource(48000, 1, 3.0) + "-c:a mp2 -b:a 96k"},
        {"aac.aac", audio + "-c:a aac -b:a 128k"},
        {"ac3.ac3", referee::AudioSource(48000, 2, 3.0) + "-c:a ac3 -b:a 192k"},
    };
}

/// A known difference between MediaInfo and ffprobe: in `field` ("streams", "codec", "size", "aspect", "frame rate",
/// "audio", "duration", "bit rate") of the streams of `kind` ("video", "audio"; empty for both) of the files whose
/// names hold `file`, such as ".h264" or a corpus name.
struct Documented {
    const char* file;
    const char* kind;
    const char* field;
    const char* reason;
};

// Where ffprobe estimates, guesses or misreads, and where the library describes a file otherwise by design.
const Documented kDifferences[] = {
    // ffprobe's estimates.
    {"mpeg1.m1v", "video", "duration",
     "ffmpeg's MPEG-1 video gives the bit rate 0x3FFFF (variable), from which ffprobe estimates the duration; the "
     "library counts 90 pictures at 29.97 a second"},
    {"144x112-nosound.m1v", "video", "duration", "as above: 0x3FFFF, and 85 pictures at 30 a second"},
    {"mpeg2/10092091_c.m1v", "video", "duration",
     "ffprobe estimates from the stated bit rate, 102400 bytes at 454.8 kbit/s; ffprobe -count_frames and mediainfo "
     "find 44 pictures at 25 a second, 1.76 s, as here"},
    {"mpegaudio/M2L3_bitrate_", "audio", "",
     "VBR without a Xing header: ffprobe estimates the duration from the "
     "first frame's bit rate, and the bit rate from that; ffmpeg decodes "
     "17.1 s and 11.4 s, as here"},
    {"mpegaudio/l3-he_", "audio", "", "as above: ffmpeg decodes 5.4 s and 3.6 s"},
    {"mpegaudio/mp2enc-vbr5.mp2", "audio", "duration", "as above: ffmpeg decodes 5.01 s"},
    {"tags/apev2-lyricsv2.mp3", "audio", "duration",
     "as above, over an APE tag of 300 KB that ffprobe takes for audio: ffmpeg decodes 1.93 s"},
    {"tags/rare_frames.mp3", "audio", "", "as above, over the tag's picture: ffmpeg decodes 0.44 s"},
    {"aac/adts_CBR88_8s.aac", "audio", "duration",
     "ADTS: ffprobe estimates from the first frames' bit rate; ffmpeg decodes 7.70 s, as here"},
    {"aac/ct_faac-adts.aac", "audio", "", "as above: ffmpeg decodes 19.99 s"},
    {"mpegts/Sony_ILCE-7M3_A7M3.m2ts", "video", "duration",
     "ffprobe -count_frames finds 13 pictures at 25 a second, 0.52 s, as here; its stream duration is 0.1 s short"},
    {"mp4/sample_fragmented_seekable.mp4", "video", "duration",
     "ffprobe -count_frames finds 30 pictures at 29.97 a second, 1.001 s, as here; its stream duration is longer"},
    {"mpeg2_mp2.ts", "audio", "duration",
     "ffprobe ends sound in a transport or program stream one frame after its last PTS, leaving out the other frames "
     "that the last PES packet carries: of its 2.904 s ffmpeg decodes 3.0 s, and mediainfo gives 3000 ms, as here"},
    {"h264_aac.ts", "audio", "duration", "as above: ffmpeg decodes 3.042 s of 2.972 s"},
    {"mpegps/11750350_c.mpg", "audio", "duration", "as above: ffmpeg decodes 4.68 s of 4.356 s"},
    {"mpegps/Turning_Lime.mpg", "audio", "duration", "as above: ffmpeg decodes 1.019 s of 0.914 s"},
    {"mpegps/mvc-839w.mpg", "audio", "duration", "as above: ffmpeg decodes 5.04 s of 4.716 s"},
    {"mpegps/sample_ac3.mpg", "audio", "duration",
     "as above: its one PES packet holds three AC-3 frames, which ffmpeg decodes, 0.104 s for 0.035 s"},
    {"mpegps/sample_h262_mpeg_audio.mpg", "audio", "duration", "as above: ffmpeg decodes 0.104 s of 0.026 s"},
    {"mpegts/h264_intra_first-small.ts", "audio", "duration",
     "as above, to the last whole frame: ffmpeg decodes 1.032 s and 1.056 s of 0.984 s each, with a frame that the end "
     "of the file cuts, which the library leaves out"},
    {"mpegps/roundup997.mpg", "video", "duration",
     "ffprobe counts from its start_time, the I picture's PTS of 2.5015 s, past the two B pictures shown before it "
     "(2.4348 and 2.4681 s), which ffmpeg decodes too; the B picture to be shown at 2.5682 s is cut from the file, "
     "before the P picture shown last at 2.6016 s: 0.200 s from the first picture to the end of the last, as "
     "mediainfo gives"},
    // ffprobe's guesses at a rate that the file does not code.
    {".h264", "video", "frame rate",
     "an H.264 stream without timing in its SPS codes no rate: the library takes 15 a second, as docs/formats.md "
     "says; ffprobe assumes 25 or averages its own guesses of the pictures' times"},
    {".jpg", "video", "frame rate", "a still picture has no rate; ffprobe's image reader assumes 25"},
    {"webm/RRSF49-short.webm", "video", "frame rate", "ffprobe gives its time base, 1000, as the average rate"},
    {"webm/fixture-null.webm", "video", "frame rate",
     "the pictures' times vary (36 pictures over 4.2 s): the library averages the first two seconds (11.4), ffprobe "
     "guesses 30"},
    // Shapes that ffprobe gives otherwise.
    {"mp4/displaymatrix.mp4", "video", "aspect",
     "ffprobe takes a pixel of 1:2 from the movie header's matrix, which doubles the height of the movie after the "
     "track's quarter turn; the track header, the sample entry and the stream give none, and mediainfo shows 2:3, as "
     "here"},
    {"mpeg2/10092091_c.m1v", "video", "aspect",
     "MPEG-1 pel aspect code 8: the library's table, as mediainfo's, gives 0.9375, where ffprobe's gives 0.9157"},
    {"mpegps/10509096_c.mpg", "video", "aspect", "as above"},
    {"mpeg2/mpeg1.m1v", "video", "aspect",
     "MPEG-1 pel aspect code 12: the library's table, as mediainfo's, gives 1.125, where ffprobe's gives 1.0950"},
    {"mpegps/mpeg1.mpg", "video", "aspect", "as above"},
    {"mpeg2/fixture.m1v.", "", "",
     "copies of a sequence header with the reserved frame_rate_code 9: the elementary reader refuses it as invalid, "
     "and the systems readers, which cannot read the header, describe no picture (the corpus test judges it)"},
    // Nominal rates that the file states and ffprobe does not take.
    {"mpeg1_mp2.mpg", "video", "bit rate",
     "the sequence header's bit_rate 0x3FFFF means variable (ISO/IEC 11172-2, 2.4.3.2), which the library gives as "
     "0, unknown, where ffprobe gives 0x3FFFF times 400 bits a second"},
    {"mpeg1.m1v", "video", "bit rate", "as above"},
    {"144x112-nosound.m1v", "video", "bit rate", "as above"},
    {"mpegps/11750350_c.mpg", "video", "bit rate", "as above"},
    {"mpegps/mvc-839w.mpg", "video", "bit rate", "as above"},
    {"mp4/", "", "bit rate",
     "the sample entry's avgBitrate (esds, btrt) is given as the writer states it; ffprobe measures the bytes"},
    {"mpeg4/sample.3gp", "video", "bit rate", "as above"},
    {"mpeg4/videoTest.3gp", "video", "bit rate", "as above"},
    {".m4a", "audio", "bit rate", "as above"},
    {"sources/motorway_540p25.mp4", "audio", "bit rate", "as above: 256 kbit/s stated, 2.25 kbit/s of silence"},
    {"vc1/timecode-short-vc1-", "video", "bit rate",
     "ASF's video bit rate is estimated from the first samples' bytes and times; ffprobe gives the stream's nominal "
     "1 Mbit/s"},
    {"asf/big-streamed-markers.wmv", "video", "bit rate", "as above"},
    {"asf/Beethovens_9th-1_small.wma", "audio", "duration",
     "a cut ASF file: ffprobe estimates the duration from the bit rate, the library gives the time that the stream's "
     "packets span (1.99 s), as far as ffmpeg's decode lasts (1.96 s)"},
    {"vc1/valid_niceday.wmv", "", "duration",
     "a cut ASF file, spliced 5.7 s in: ffprobe estimates 6.712 s from the bit rate; the library gives the time that "
     "each stream's packets span (34.80 and 34.86 s), as far as ffmpeg decodes (34.86 s)"},
    {"asf/broadcast_flag.wma", "audio", "duration",
     "a broadcast ASF file states no duration: ffprobe estimates it from the bit rate, the library gives the time "
     "that the stream's packets span, 11.95 s, which ffmpeg's decode lasts"},
    {"avi/ref_10.avi", "video", "bit rate",
     "bytes over the stream's 25 pictures, 1.04 s; ffprobe divides by the time from its first chunk that holds data "
     "to its last, 1.00 s"},
    {"ogg/multiplex.ogg", "video", "",
     "Theora: Ogg describes the coded frame, not the picture inside it, without a duration"},
    // What the library reads otherwise, as docs/formats.md says.
    {"avi/ref_10.avi", "video", "duration",
     "ffprobe gives the stream header's 30 frames, 1.25 s, where 5 empty chunks come before the first picture: the "
     "file holds 25, which ffmpeg decodes, 1.04 s, as here"},
    {"mp4/fragmented.mp4", "audio", "duration",
     "cut short: ffprobe gives the 87.2 s that its fragment's runs claim, where the file holds 0.17 s of them (ffmpeg "
     "reads 8 packets and decodes 7168 samples, 0.149 s, as here)"},
    {"mp4/displaymatrix.mp4", "video", "duration",
     "cut short inside its media data: ffprobe gives the 23.6 s that the sample table claims, where the file holds "
     "1.09 s of its pictures (ffmpeg decodes 1.16 s, the last of them from the bytes of a sample cut short)"},
    {"mp4/sample_fragmented.mp4", "", "duration",
     "ffprobe gives the media headers' 2^32 - 1 ticks, a length not known; the fragments hold 1 s of pictures and of "
     "sound, as here"},
    {"mp4/mov-2elist-elist1-ends-bframe.mp4", "video", "duration",
     "only the start of an edit list is followed: the stream lasts its track's time"},
    {"wav/short2.wav", "audio", "duration",
     "the fact chunk counts 7.03 s of samples, which the reader takes; ffprobe reckons from the data chunk's size"},
    {".wav", "audio", "streams", "a codec that WAVE does not read gets no stream type"},
    {"ac3/diatonis_invisible_order_anfos_ac3-small.wav", "audio", "",
     "AC-3 inside format tag 1: WAVE reports the PCM that the header claims"},
    {"aac/als_", "audio", "codec", "MPEG-4 ALS is an AAC object type to the library"},
    {"_he2.m4a", "audio", "audio",
     "HE-AAC v2: parametric stereo is off unless asked for, so the stream is described as mono"},
    {"aac/al_sbr_ps_04_new.mp4", "audio", "audio", "as above"},
    {"aac/3GP_AAC+_8kbps_16khz_mono.3gp", "audio", "audio", "as above"},
    {"aac/tones_afconvert_44100_mono_aac_he.aac", "audio", "audio",
     "HE-AAC in ADTS: ADTS gives the core's rate, and parametric stereo stays off"},
    {"aac/er_", "audio", "audio",
     "ER AAC LD, ELD and the like are not read, so the sample entry's 2 channels are given"},
    {"ac3/dts_es.dts", "audio", "audio", "the DTS reader counts the core's channels, not those of an extension"},
    {"asf/", "video", "codec", "ASF reports every video codec as WMV"},
    {"vc1/timecode-short-vc1-adv.wmv", "video", "codec", "as above"},
    {".wma", "audio", "codec", "WMA Voice is a codec of its own to the library"},
    {"webm/frame_size_change.webm", "video", "size", "the picture size changes: the first picture's is given"},
    // Streams that are not listed, as docs/formats.md says.
    {"mjpeg/avidmeridianntsc.mov", "", "streams", "a sample entry that the MP4 reader does not know"},
    {"mjpeg/photo-jpeg.mov", "", "streams", "as above"},
    {"mp4/xdcam-ex-720p30.mov", "", "streams", "as above"},
    {"mpeg4/3ivx_120x80.mov", "", "streams", "as above"},
    {"mp4/compressed_header.mov", "", "streams", "a compressed movie box (cmov) is not read"},
    {"mp4/frag_overlap.mp4", "", "streams", "a track without samples is not listed"},
    {"mp4/sample_empty_track.mp4", "", "streams", "as above"},
    {"mp4/sample_ac3.mp4", "", "streams", "AC-3 in MP4 is not read"},
    {"avi/", "", "streams", "a codec that AVI does not read, or a stream without chunks"},
    {"mjpeg_field_order.avi", "", "streams", "its AC-3 stream has no chunk"},
    {"mpegps/pcm_aud.vob", "", "streams", "DVD LPCM in an MPEG-1 system stream names no track"},
    {"mpegts/dts.ts", "", "streams", "DTS in a transport stream has no track"},
    {"mpegts/sample_h264_dts_audio.ts", "", "streams", "as above"},
    {"mpegts/latm_", "", "streams", "AAC in LATM is not read"},
    {"mpegts/pmtchange.ts", "", "streams", "the first programme map that lists streams holds for the whole file"},
};

struct Difference {
    std::string kind;
    std::string field;
    std::string text;
};

std::string Field(const referee::Record& record, const std::string& key) {
    const auto found = record.find(key);
    return found == record.end() || found->second == "N/A" ? "" : found->second;
}

double Number(const referee::Record& record, const std::string& key) {
    return std::atof(Field(record, key).c_str());
}

/// ffprobe's "num/den", or "num:den" of an aspect, as a number; 0 if it gives none.
double Ratio(const std::string& text) {
    const size_t slash = text.find_first_of("/:");
    if (slash == std::string::npos) return std::atof(text.c_str());
    const double denominator = std::atof(text.c_str() + slash + 1);
    return denominator == 0 ? 0 : std::atof(text.c_str()) / denominator;
}

/// "HH:MM:SS.fraction", as Matroska's muxer tags a stream's duration, in seconds; 0 if none.
double Clock(const std::string& text) {
    int hours = 0;
    int minutes = 0;
    double seconds = 0;
    return std::sscanf(text.c_str(), "%d:%d:%lf", &hours, &minutes, &seconds) == 3
               ? hours * 3600.0 + minutes * 60.0 + seconds
               : 0;
}

/// The names by which ffprobe knows the codec of a stream type.
bool SameCodec(int32_t type, const std::string& codec) {
    switch (type) {
        case KST_STREAM_TYPE_LPCM:
            return codec.starts_with("pcm_s") || codec.starts_with("pcm_u") || codec.starts_with("pcm_f") ||
                   codec == "pcm_dvd";
        case KST_STREAM_TYPE_ALAW_PCM: return codec == "pcm_alaw";
        case KST_STREAM_TYPE_MULAW_PCM: return codec == "pcm_mulaw";
        case KST_STREAM_TYPE_AC3: return codec == "ac3" || codec == "eac3";
        case KST_STREAM_TYPE_DTS: return codec == "dts";
        case KST_STREAM_TYPE_MPEG_AUDIO: return codec == "mp1" || codec == "mp2" || codec == "mp3";
        case KST_STREAM_TYPE_VORBIS: return codec == "vorbis";
        case KST_STREAM_TYPE_AAC: return codec == "aac";
        case KST_STREAM_TYPE_AMRNB: return codec == "amr_nb";
        case KST_STREAM_TYPE_AMRWB: return codec == "amr_wb";
        case KST_STREAM_TYPE_G726_ADPCM: return codec.starts_with("adpcm_g726");
        case KST_STREAM_TYPE_WMA: return codec == "wmav1" || codec == "wmav2";
        case KST_STREAM_TYPE_WMA_PROFESSIONAL: return codec == "wmapro";
        case KST_STREAM_TYPE_WMA_LOSSLESS: return codec == "wmalossless";
        case KST_STREAM_TYPE_UNCOMPRESSED_VIDEO: return codec == "rawvideo";
        case KST_STREAM_TYPE_MPEG1_VIDEO: return codec == "mpeg1video";
        case KST_STREAM_TYPE_MPEG2_VIDEO: return codec == "mpeg2video";
        case KST_STREAM_TYPE_MPEG4_VIDEO: return codec == "mpeg4";
        case KST_STREAM_TYPE_H261: return codec == "h261";
        case KST_STREAM_TYPE_H263: return codec == "h263" || codec == "h263p";
        case KST_STREAM_TYPE_H264: return codec == "h264";
        case KST_STREAM_TYPE_WMV: return codec.starts_with("wmv");
        case KST_STREAM_TYPE_VC1: return codec == "vc1" || codec == "wmv3";
        case KST_STREAM_TYPE_MJPEG:
        case KST_STREAM_TYPE_JPEG: return codec == "mjpeg";
        case KST_STREAM_TYPE_VP8: return codec == "vp8";
        case KST_STREAM_TYPE_THEORA: return codec == "theora";
        case KST_STREAM_TYPE_HEVC: return codec == "hevc";
        default: return false;
    }
}

/// ffprobe's duration of `stream`: its own, Matroska's tag, or, for a file of one stream, the file's.
double RefereeDuration(const referee::Record& stream, const referee::Record& format, size_t streams) {
    if (const double own = Number(stream, "duration"); own > 0) return own;
    if (const double tagged = Clock(Field(stream, "TAG:DURATION")); tagged > 0) return tagged;
    return streams == 1 ? Number(format, "duration") : 0;
}

/// ffprobe's bit rate of `stream`: its own or Matroska's tag; 0 if it gives none.
double RefereeBitrate(const referee::Record& stream) {
    if (const double own = Number(stream, "bit_rate"); own > 0) return own;
    return Number(stream, "TAG:BPS");
}

/// Every way in which MediaInfo's account of `file` differs from ffprobe's. `type` names the elementary stream that an
/// extension does not.
std::vector<Difference> Compare(const Path& file, int32_t type = KST_STREAM_TYPE_UNKNOWN) {
    std::vector<Difference> differences;
    const auto differ = [&](const std::string& kind, const std::string& field, const std::string& text) {
        differences.push_back({kind, field, text});
    };
    const auto info = Adopt(kst_create_media_info());
    KstMediaSocket* input = MediaSocketList_at(MediaInfo_inputs(info.get()), 0);
    MediaSocket_setFile(input, file.u16string().c_str());
    if (type != KST_STREAM_TYPE_UNKNOWN) MediaSocket_setStreamType(input, type);
    if (!MediaInfo_open(info.get())) {
        differ("", "opens", "refused: " + Error::Of(MediaInfo_error(info.get())).message);
        return differences;
    }
    const KstMediaSocket* found = MediaSocketList_at(MediaInfo_outputs(info.get()), 0);
    const KstMediaPinList* pins = MediaSocket_pins(found);

    std::vector<referee::Record> streams;
    for (auto& stream : referee::Probe(file, "-show_streams")) {
        // A programme's section holds its streams again; cover pictures are not streams.
        const std::string type = Field(stream, "codec_type");
        if ((type == "audio" || type == "video") && !stream.contains("program_id") &&
            Field(stream, "DISPOSITION:attached_pic") != "1") {
            streams.push_back(std::move(stream));
        }
    }
    const referee::Record format = referee::Probe(file, "-show_format").at(0);

    for (const auto& [kind, mediaType] : {std::pair{"video", KST_MEDIA_TYPE_VIDEO}, {"audio", KST_MEDIA_TYPE_AUDIO}}) {
        std::vector<const KstStreamInfo*> ours;
        for (int32_t i = 0; i < MediaPinList_count(pins); ++i) {
            const KstStreamInfo* pin = MediaPin_streamInfo(MediaPinList_at(pins, i));
            if (StreamInfo_mediaType(pin) == mediaType) ours.push_back(pin);
        }
        std::vector<const referee::Record*> theirs;
        for (const auto& stream : streams) {
            if (Field(stream, "codec_type") == kind) theirs.push_back(&stream);
        }
        if (ours.size() != theirs.size()) {
            differ(kind, "streams",
                   std::to_string(ours.size()) + " where ffprobe sees " + std::to_string(theirs.size()));
            continue;
        }
        for (size_t i = 0; i < ours.size(); ++i) {
            const KstStreamInfo* pin = ours[i];
            const referee::Record& stream = *theirs[i];
            const std::string where = std::string(kind) + " " + std::to_string(i) + ": ";
            std::ostringstream text;
            // A stream that the library does not read is listed as such, without a description.
            if (StreamInfo_streamType(pin) == KST_STREAM_TYPE_UNKNOWN) {
                differ(kind, "streams", where + "not read, where ffprobe sees " + Field(stream, "codec_name"));
                continue;
            }
            if (!SameCodec(StreamInfo_streamType(pin), Field(stream, "codec_name"))) {
                differ(kind, "codec",
                       where + "type " + std::to_string(StreamInfo_streamType(pin)) + " where ffprobe sees " +
                           Field(stream, "codec_name"));
            }
            if (mediaType == KST_MEDIA_TYPE_VIDEO) {
                const int width = VideoStreamInfo_frameWidth(pin);
                const int height = VideoStreamInfo_frameHeight(pin);
                if (Number(stream, "width") > 0 &&
                    (width != Number(stream, "width") || height != Number(stream, "height"))) {
                    differ(kind, "size",
                           where + std::to_string(width) + "x" + std::to_string(height) + " where ffprobe sees " +
                               Field(stream, "width") + "x" + Field(stream, "height"));
                }
                // The shape of the picture as shown: of ffprobe's pixel, where it gives one, else of the picture.
                const double pixel = Ratio(Field(stream, "sample_aspect_ratio"));
                const double shown = pixel > 0 ? Ratio(Field(stream, "display_aspect_ratio"))
                                               : Number(stream, "width") / std::max(1.0, Number(stream, "height"));
                const int displayWidth = VideoStreamInfo_displayRatioWidth(pin);
                const int displayHeight = VideoStreamInfo_displayRatioHeight(pin);
                const double ours = displayWidth > 0 && displayHeight > 0 ? double(displayWidth) / displayHeight
                                                                          : double(width) / std::max(1, height);
                if (shown > 0 && std::abs(ours - shown) > 0.002 * shown) {
                    differ(kind, "aspect",
                           where + "shown " + std::to_string(displayWidth) + ":" + std::to_string(displayHeight) +
                               " where ffprobe sees " + Field(stream, "display_aspect_ratio") + " (pixel " +
                               Field(stream, "sample_aspect_ratio") + ")");
                }
                // Its r_frame_rate is a guess at a time base where the stream's times vary, and so not compared.
                const double rate = Ratio(Field(stream, "avg_frame_rate"));
                if (rate > 0 && std::abs(VideoStreamInfo_frameRate(pin) - rate) > 0.005 * rate) {
                    text << where << VideoStreamInfo_frameRate(pin) << " pictures a second where ffprobe sees " << rate;
                    differ(kind, "frame rate", text.str());
                    text.str("");
                }
            } else {
                const int rate = AudioStreamInfo_sampleRate(pin);
                const int channels = AudioStreamInfo_channels(pin);
                if (rate != Number(stream, "sample_rate") || channels != Number(stream, "channels")) {
                    differ(kind, "audio",
                           where + std::to_string(rate) + " Hz/" + std::to_string(channels) + " where ffprobe sees " +
                               Field(stream, "sample_rate") + " Hz/" + Field(stream, "channels"));
                }
            }
            const double duration = RefereeDuration(stream, format, streams.size());
            if (duration > 0 && std::abs(StreamInfo_duration(pin) - duration) > std::max(0.02 * duration, 0.04)) {
                text << where << "lasts " << StreamInfo_duration(pin) << " s where ffprobe says " << duration;
                differ(kind, "duration", text.str());
                text.str("");
            }
            const double bitrate = RefereeBitrate(stream);
            if (bitrate > 0 && std::abs(StreamInfo_bitrate(pin) - bitrate) > 0.1 * bitrate) {
                text << where << StreamInfo_bitrate(pin) << " bits a second where ffprobe says " << bitrate;
                differ(kind, "bit rate", text.str());
            }
        }
    }
    MediaInfo_close(info.get());
    return differences;
}

/// The row of `list` that names `difference` in `name`; null if none does.
template <size_t N>
const Documented* Listed(const Documented (&list)[N], const std::string& name, const Difference& difference) {
    for (const Documented& row : list) {
        if (name.find(row.file) != std::string::npos && (*row.field == 0 || difference.field == row.field) &&
            (*row.kind == 0 || difference.kind == row.kind)) {
            return &row;
        }
    }
    return nullptr;
}

/// Fails for each difference of `name` that no row lists; gives the rows of `kDifferences` that it matched.
std::set<const Documented*> Judge(const std::string& name, const std::vector<Difference>& differences) {
    std::set<const Documented*> used;
    for (const Difference& difference : differences) {
        const Documented* listed = Listed(kDifferences, name, difference);
        std::cout << "[media-info] " << name << "\t" << difference.text << (listed ? " (listed)" : "") << "\n";
        if (listed) {
            used.insert(listed);
        } else {
            ADD_FAILURE() << name << ": " << difference.text;
        }
    }
    return used;
}

TEST(MediaInfo, DescribesMadeFilesAsFfprobeDoes) {
    std::set<const Documented*> used;
    for (const Made& made : MadeFiles()) {
        SCOPED_TRACE(made.name);
        used.merge(Judge(made.name, Compare(MadeFile(made))));
    }
    // A row of a made file that no longer differs is dropped.
    for (const Documented& listed : kDifferences) {
        const bool made = std::ranges::any_of(
            MadeFiles(), [&](const Made& file) { return std::string_view(file.name) == listed.file; });
        if (made && !used.contains(&listed))
            ADD_FAILURE() << "no longer differs: " << listed.file << " " << listed.field;
    }
}

TEST(MediaInfo, DescribesTheCorpusAsFfprobeDoes) {
    SKIP_WITHOUT_CORPUS();
    for (const corpus::Entry& entry : corpus::Entries()) {
        // Damaged files, and those that ffmpeg cannot read, leave nothing to compare with.
        if (entry.name.starts_with("damaged/") || entry.codecs.empty() || entry.codecs == "-" ||
            entry.notes.find("malformed, truncated or crash-provoking") != std::string::npos ||
            entry.notes.find("ffmpeg cannot decode") != std::string::npos) {
            continue;
        }
        SCOPED_TRACE(entry.name);
        std::vector<Difference> differences;
        try {
            differences = Compare(entry.path);
        } catch (const std::runtime_error& error) {
            std::cout << "[media-info] " << entry.name << "\tffprobe cannot read it\n";
            continue;
        }
        // Which files are refused, and why, is the corpus test's to judge.
        if (differences.size() == 1 && differences[0].field == "opens") continue;
        Judge(entry.name, differences);
    }
}

// The first video stream of every file of the corpus in MPEG-4 Visual, H.263, H.264 and MPEG-1/2 video, copied by
// ffmpeg into each container that takes it and bare (with the configuration of its container before each key frame),
// is shown in the shape that ffprobe gives: the container's where ffmpeg writes one, else the stream's.
TEST(MediaInfo, ShowsTheCorpussVideoInEveryContainerAsFfprobeDoes) {
    SKIP_WITHOUT_CORPUS();
    struct Target {
        const char* extension;
        const char* options;
        int32_t type = KST_STREAM_TYPE_UNKNOWN;
    };
    const std::map<std::string, std::vector<Target>> kTargets = {
        {"mpeg4",
         {{".avi", ""}, {".mp4", ""}, {".ts", ""}, {".m4v", "-bsf:v dump_extra -f m4v", KST_STREAM_TYPE_MPEG4_VIDEO}}},
        {"h263", {{".avi", ""}, {".3gp", ""}, {".h263", "-bsf:v dump_extra -f h263", KST_STREAM_TYPE_H263}}},
        {"h264", {{".avi", ""}, {".mp4", ""}, {".ts", ""}, {".h264", ""}}},
        {"mpeg1video", {{".mp4", ""}, {".ts", ""}, {".mpg", ""}, {".m2v", ""}}},
        {"mpeg2video", {{".mp4", ""}, {".ts", ""}, {".mpg", ""}, {".m2v", ""}}},
    };
    size_t compared = 0;
    for (const corpus::Entry& entry : corpus::Entries()) {
        const auto targets = kTargets.find(entry.codecs.substr(0, entry.codecs.find_first_of("/ ")));
        if (entry.name.starts_with("damaged/") || targets == kTargets.end()) continue;
        for (const Target& target : targets->second) {
            const std::string name = entry.name + target.extension;
            SCOPED_TRACE(name);
            Path copy;
            try {
                copy = referee::Fixture(
                    corpus::TestName(entry.name) + target.extension,
                    "-fflags +genpts -i " + Quote(entry.path) + " -map 0:v:0 -c copy -t 2 " + target.options);
            } catch (const std::runtime_error&) {
                std::cout << "[media-info] " << name << "\tffmpeg cannot copy it\n";
                continue;
            }
            std::vector<Difference> differences;
            try {
                differences = Compare(copy, target.type);
            } catch (const std::runtime_error&) {
                std::cout << "[media-info] " << name << "\tffprobe cannot read it\n";
                continue;
            }
            std::vector<Difference> shapes;
            for (Difference& difference : differences) {
                if (difference.field == "aspect" || difference.field == "opens")
                    shapes.push_back(std::move(difference));
            }
            Judge(name, shapes);
            ++compared;
        }
    }
    EXPECT_GT(compared, 0u);
}

}  // namespace
}  // namespace test
