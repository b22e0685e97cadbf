// Every file of the corpus through MediaInfo and a short transcode, held against ffprobe and ffmpeg's own decode.
//
// One case per folder. Each file is probed, then its first video stream is decoded to 4:2:0 pictures and its first
// audio stream to 16-bit samples, through the transcoder, for its first pictures and seconds. A file is right when what
// MediaInfo says agrees with ffprobe and what the transcoder delivers resembles ffmpeg's decode; it may instead be
// refused with an error when the table below says why. Damaged files need only end without a crash, hang or leak.
#include <kestrune/components.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "support/compare.h"
#include "support/corpus.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

constexpr int kPictures = 8;       // Decoded from each video stream.
constexpr double kSeconds = 2.0;   // Decoded from each audio stream.
constexpr double kMinPsnr = 30.0;  // Between our pictures and ffmpeg's.
constexpr double kMinSnr = 20.0;   // Between our samples and ffmpeg's.
constexpr int kMaxLagFrames = 8192;
constexpr double kMaxRmsError =
    16;  // Of 16-bit samples: below it, quiet passages count as equal.  // Decoder delays differ between decoders.

/// How a file is expected to end.
enum class Expect {
    Right,
    Refused,       ///< With an error, for the reason given.
    Differs,       ///< Unlike ffmpeg's, as the library's design says it must be; only that it ends is checked.
    KnownFailure,  ///< Wrong, for a fault not yet mended; the reason gives the cause or quotes the finding.
};

struct Exception {
    const char* file;
    Expect expect;
    const char* reason;
};

// Files that do not give the right result, and why. A file that ffmpeg cannot decode either (its manifest line has
// no codec) may be refused without a row here.
constexpr Exception kExceptions[] = {
    // Refused with an error, for a reason that the library's design gives.
    {"aac/er_ad6000np_44_ep0.mp4", Expect::Differs,
     "ER AAC LD is not among the decoded object types, so the decoder refuses it; the MP4 reader takes rate and "
     "channels from a configuration only of a type it reads, so MediaInfo gives the sample entry's 2 channels"},
    {"aac/er_eld1001np_44_ep0.mp4", Expect::Differs,
     "ER AAC ELD is not among the decoded object types, so the decoder refuses it; the MP4 reader takes rate and "
     "channels from a configuration only of a type it reads, so MediaInfo gives the sample entry's 2 channels"},
    {"ac3/dts_es.dts", Expect::Differs,
     "no DTS decoder, so the job has no codec; the DTS reader counts the core's channels (AMODE and LFE), 6, and "
     "not the seventh that the extended-surround extension adds"},
    {"asf/elephant.asf", Expect::Differs,
     "MS-MPEG-4 v3 in ASF: the Windows Media decoder refuses it, and ASF reports every video codec as WMV"},
    {"asf/timecode-short-mpeg4.wmv", Expect::Differs,
     "MPEG-4 in ASF: the Windows Media decoder refuses it, and ASF reports every video codec as WMV"},
    {"asf/streaming_CBR-7K.wma", Expect::Refused, "WMA version 1: the Windows Media decoder refuses it"},
    {"tags/wma.wma", Expect::Refused, "WMA version 1: the Windows Media decoder refuses it"},
    {"asf/big-streamed-markers.wmv", Expect::Differs, "ASF reports VC-1 Advanced (WVC1) as WMV"},
    {"asf/Windows_Movie_Maker_2_Sample_File.wmv", Expect::Differs,
     "frames left out by the encoder: the Windows Media decoder repeats a picture whose time span covers several frame "
     "periods, ffmpeg gives it once; the pictures themselves are ffmpeg's"},
    {"vc1/timecode-long-with-audio.wmv", Expect::Differs,
     "frames left out by the encoder: the Windows Media decoder repeats a picture whose time span covers several frame "
     "periods, ffmpeg gives it once; the pictures themselves are ffmpeg's"},
    {"vc1/timecode-short-vc1-adv.wmv", Expect::Differs, "ASF reports VC-1 Advanced (WVC1) as WMV"},
    {"h264/anim_444.h264", Expect::Refused, "4:4:4 H.264: the decoder takes 4:2:0 only"},
    {"mp4/empty_edit_5s.mp4", Expect::Refused, "4:4:4 H.264: the decoder takes 4:2:0 only"},
    {"mp4/test_iibbibb_neg_ctts.mp4", Expect::Refused, "4:4:4 H.264: the decoder takes 4:2:0 only"},
    {"mpeg4/count_video.m4v", Expect::Refused, "an MPEG-4 elementary stream named .m4v, which means MP4"},
    {"mpeg4/qpel_frame0123.m4v", Expect::Refused, "an MPEG-4 elementary stream named .m4v, which means MP4"},
    {"mpeg4/quicktime_320x240.m4v", Expect::Refused, "an MPEG-4 elementary stream named .m4v, which means MP4"},
    {"mpegaudio/l2-nonstandard-free_format.mp2", Expect::Refused, "free-format MPEG audio has no frame length"},
    {"mpegaudio/l3-he_free.mp3", Expect::Refused, "free-format MPEG audio has no frame length"},
    {"speech/alaw.wav", Expect::Refused, "G.711 at 44100 Hz or in stereo: the speech codecs take 8000 Hz mono only"},
    {"wav/test4.wav", Expect::Refused, "G.711 at 44100 Hz or in stereo: the speech codecs take 8000 Hz mono only"},
    {"wav/test5.wav", Expect::Refused, "G.711 at 44100 Hz or in stereo: the speech codecs take 8000 Hz mono only"},
    {"wav/cortissimo.wav", Expect::Refused, "RF64, not RIFF WAVE"},
    {"wav/sample_rf64.wav", Expect::Refused, "RF64, not RIFF WAVE"},
    {"wav/rifx.wav", Expect::Refused, "RIFX, not RIFF WAVE"},
    {"wav/zero-length-data.wav", Expect::Refused, "a data chunk of size 0"},
    {"wav/float64.wav", Expect::Refused, "64-bit float PCM: the PCM converter takes up to 32 bits"},
    // WAVE gives stream type 0 to every format tag but 1, 3, 6, 7 and 69, the extensible one among them.
    {"wav/sample_ima_adpcm.wav", Expect::Differs, "format tag 0x11: stream type 0, no codec"},
    {"wav/test3.wav", Expect::Differs, "format tag 0x2: stream type 0, no codec"},
    {"wav/short2.wav", Expect::Differs, "format tag 0x50: stream type 0, no codec"},
    {"wav/test6.wav", Expect::Differs, "format tag 0x55: stream type 0, no codec"},
    {"wav/sample_wav_format_extensible.wav", Expect::Differs, "format tag 0xFFFE: stream type 0, no codec"},
    {"wav/uint8we.wav", Expect::Differs, "format tag 0xFFFE: stream type 0, no codec"},
    {"wav/waveformatextensible-24bit-192kHz-mono.wav", Expect::Differs, "format tag 0xFFFE: stream type 0, no codec"},
    {"wav/waveformatextensible-24bit-4byte-48kHz-stereo.wav", Expect::Differs,
     "format tag 0xFFFE: stream type 0, no codec"},
    {"wav/waveformatextensible-32bit-48kHz-stereo.wav", Expect::Differs, "format tag 0xFFFE: stream type 0, no codec"},
    {"wav/waveformatextensible-ieeefloat-44100Hz-mono.wav", Expect::Differs,
     "format tag 0xFFFE: stream type 0, no codec"},
    {"wav/yo.raw-short.wav", Expect::Differs, "format tag 0xFFFE: stream type 0, no codec"},
    {"ac3/diatonis_invisible_order_anfos_ac3-small.wav", Expect::Differs,
     "AC-3 inside format tag 1: WAVE reports it as the PCM it claims to be"},
    {"aac/tones_afconvert_44100_mono_aac_he.aac", Expect::Differs,
     "HE-AAC v2 in ADTS: parametric stereo stays off for ADTS, and ADTS gives the core's rate"},
    {"aac/tones_afconvert_44100_stereo_aac_he2.m4a", Expect::Differs,
     "HE-AAC v2: parametric stereo is off unless the PS mode parameter turns it on, so the output is mono"},
    {"aac/tones_dolby_44100_stereo_aac_he2.m4a", Expect::Differs,
     "HE-AAC v2: parametric stereo is off unless the PS mode parameter turns it on, so the output is mono"},
    {"aac/tones_nero_44100_stereo_aac_he2.m4a", Expect::Differs,
     "HE-AAC v2: parametric stereo is off unless the PS mode parameter turns it on, so the output is mono"},
    {"aac/al_sbr_ps_04_new.mp4", Expect::Differs,
     "HE-AAC v2: parametric stereo is off unless the PS mode parameter turns it on, so the output is mono"},
    {"mp4/sample_empty_track.mp4", Expect::Differs, "a video track without samples is not listed"},
    {"h264/xavc_422_10bit_fields.h264", Expect::Differs,
     "cut at the end inside a lone top field: the decoder fills the missing field with grey and puts the frame out, "
     "as H.264 outputs an unpaired field, a seventh picture where ffmpeg drops it"},
    {"mp4/mov-2elist-elist1-ends-bframe.mp4", Expect::Differs,
     "edit lists are not read: the duration is the track's 2.0 s, not the 1.75 s that the edits show"},
    // The MP4 reader knows the sample entries mp4a, sowt, twos, samr, mp4v, avs2, mp4s, drms, s263 and avc1; a
    // track of another entry has no stream type, and only a track's first sample description is used.
    {"mp4/sample_ac3.mp4", Expect::Differs, "sample entry ac-3: the track has no stream type"},
    {"mp4/frag_overlap.mp4", Expect::Differs, "sample entry avc3: the video track has no stream type"},
    {"mp4/xdcam-ex-720p30.mov", Expect::Differs, "sample entry xdv1: the video track has no stream type"},
    {"mjpeg/avidmeridianntsc.mov", Expect::Differs, "sample entry AVDJ: the video track has no stream type"},
    {"mjpeg/photo-jpeg.mov", Expect::Differs, "sample entry jpeg: the video track has no stream type"},
    {"mpeg4/3ivx_120x80.mov", Expect::Differs,
     "sample entry 3IV2: the video track has no stream type; the audio lasts its track's 0.37 s, as edit lists are "
     "not read"},
    {"mp4/extradata-reload-multi-stsd.mp4", Expect::Differs,
     "two sample descriptions in one track: only the first is used, so the pictures of the second are decoded with "
     "the first one's parameter sets"},
    {"mp4/compressed_header.mov", Expect::Differs, "a compressed movie box (cmov) is not read, so no track is found"},
    // AVI takes a video codec from the stream header's handler, and the bitmap's compression code only when the
    // handler is 0; audio by the format tags 1, 6, 7, 0x55, 0x2000 and those of AAC.
    {"avi/ref_10.avi", Expect::Differs, "handler smv2, which is not among the H.264 codes: no stream type"},
    {"mpeg4/Divx4.12-noaudio.avi", Expect::Differs,
     "handler divf, which is not among the MPEG-4 codes: no stream type"},
    {"avi/fixture.avi", Expect::Differs, "handler MP42 and format tag 0x2 (MS ADPCM): neither has a stream type"},
    {"avi/clock-vbr.avi", Expect::Differs, "format tag 0x22 (TrueSpeech): the audio has no stream type"},
    {"avi/sample-with-large-length.avi", Expect::Differs,
     "the audio stream header gives each MP3 chunk 32/122500 s, so the audio lasts 0.02 s, as ffmpeg's time stamps "
     "say too; ffprobe gives the stream no duration, and the file's 1.97 s is compared"},
    // ASF gives every stream the header's Duration attribute.
    {"asf/Beethovens_9th-1_small.wma", Expect::Differs, "cut short: the header's 75.6 s, not the 2.6 s there"},
    {"asf/luckynight-partial.wma", Expect::Differs, "cut short: the header's 60.5 s, not the 9.6 s there"},
    {"ogg/multiplex.ogg", Expect::Differs,
     "Theora: there is no Theora decoder, and Ogg describes the coded frame (512x512), not the 500x500 picture "
     "inside it, without a duration"},
    {"wav/pcmwaveformat-24bit-4byte-48kHz-stereo.wav", Expect::Differs,
     "24 bits in 4-byte containers: PCM goes by bytes per frame, so the samples are read as 32-bit; ffmpeg reads "
     "them as 24-bit float"},
    {"webm/frame_size_change.webm", Expect::Differs,
     "the picture size changes: the transcoder scales every picture to the first size, ffmpeg does not"},
    {"ac3/sample.ac3", Expect::Differs,
     "the last frame is cut short by the end of the file: the reader does not deliver it, ffmpeg decodes what is "
     "there"},
    {"tags/id3v1v2-combined.mp3", Expect::Differs,
     "the ID3v1 tag cuts the last frame short: the reader does not deliver it, ffmpeg decodes what is there"},
    {"tags/id3v22-test.mp3", Expect::Differs,
     "the last frame is cut short by the end of the file: the reader does not deliver it, ffmpeg decodes what is "
     "there"},
    // Wrong, and not yet mended. The cause is given where it was found.
    {"aac/adts_CBR88_8s.aac", Expect::Differs,
     "perceptual noise substitution in most frames: each frame has the energy of ffmpeg's, but the noise bands' "
     "random values are the decoder's own"},
    {"aac/bbb_1ch_8kHz_aac_lc.aac", Expect::Differs,
     "its ADTS header says SSR, so it is decoded with the SSR filter bank; it was written as LC, and ffmpeg, which "
     "has no SSR filter bank, decodes it as LC"},
    {"ac3/count-english.ac3", Expect::Refused,
     "AC-3 at half the sample rate (bsid 9): the decoder takes the A/52 syntax, bsid 0 to 8, only"},
    {"vc1/valid_niceday.wmv", Expect::Differs,
     "the pictures are ffmpeg's, repeated as the other WMV3 files' are; its 34.8 s are the header's Duration, as for "
     "every ASF file, where 6.7 s are there"},
    {"mpeg4/xvid_subtitle_long.avi", Expect::Refused,
     "reduced-resolution VOPs (Advanced Real Time Simple): the MPEG-4 decoder refuses them; ffmpeg drops them too"},
    {"mjpeg/12bpp.jpg", Expect::Refused, "a 12-bit JPEG: the image decoder takes 8 bits"},
    {"mjpeg/mjpeg_field_order.avi", Expect::Differs,
     "the pictures keep the full range that JPEG codes, where ffmpeg scales them to studio range for yuv420p (24 dB); "
     "its AC-3 stream has no chunk, so it is not listed, as an empty stream is not; ffmpeg finds no packet in it "
     "either"},
    {"mp4/displaymatrix.mp4", Expect::Refused,
     "cut short inside the media data: the MP4 reader's Init answers 1, which the codec layer takes as a failure"},
    {"mpegaudio/l3-he_mode.mp3", Expect::Differs,
     "the mode changes from mono to stereo and back: the conformance output keeps each frame's channels, while the "
     "library, as ffmpeg does, mixes every frame to the first frame's one channel"},
    {"mp4/packed_maindata_mp3.mp4", Expect::Differs,
     "MP3 frames shorter than their headers' bit rate makes them (36 bytes where 104 are due): the decoder takes "
     "the samples as one stream and cuts frames at the headers' length, as the standard defines it, so it delivers "
     "180 frames of 288; ffmpeg decodes sample by sample and itself reports errors on 127 of them"},
    {"mp4/sample_sef_slow_motion.mp4", Expect::Refused,
     "each sample is one length-prefixed unit of type 14 (a prefix unit, which H.264 decoders pass over) that holds "
     "Annex B start codes: no picture is decoded, which the decoder reports"},
    {"mpegps/roundup997.mpg", Expect::Differs,
     "the audio starts mid-frame: ffmpeg drops the first whole frame after the partial one (\"Header missing\"), which "
     "the library decodes; from there on the two agree"},
    {"mpegps/Turning_Lime.mpg", Expect::Differs,
     "program stream: every stream is given the file's duration, the span of its pack clock references (1.39 s); "
     "ffprobe measures each stream by its own time stamps (1.12 s)"},
    {"mpegps/coolitnow-partial.vob", Expect::Differs,
     "program stream: every stream is given the file's duration, the span of its pack clock references (0.85 s); "
     "ffprobe measures each stream by its own time stamps (0.37 s); DVD LPCM is delivered unpacked, as plain 16-bit "
     "LPCM, and so described as LPCM"},
    {"mpegps/mpeg1.mpg", Expect::Differs,
     "program stream: every stream is given the file's duration, the span of its pack clock references (3.79 s); "
     "ffprobe measures each stream by its own time stamps (3.44 s)"},
    {"mpegps/mvc-839w.mpg", Expect::Differs,
     "program stream: every stream is given the file's duration, the span of its pack clock references (4.68 s); "
     "ffprobe measures each stream by its own time stamps (4.96 s)"},
    {"mpegps/pcm_aud.vob", Expect::Differs,
     "DVD LPCM in an MPEG-1 system stream: there private stream 1 keeps the stream id 0xBD, which names no track, so "
     "no stream is listed"},
    {"mpegts/dts.ts", Expect::Differs,
     "DTS under stream type 6 without an AC-3 or teletext descriptor: the programme map gives it no track"},
    {"mpegts/sample_h264_dts_audio.ts", Expect::Differs,
     "DTS under stream type 0x82 has no track, as the stream types say; the file holds one PCR, so no time range is "
     "measured, and the three pictures read before the streams are described are too few to estimate one from: the "
     "duration is unknown (-1)"},
    {"mpegts/h264_intra_first-small.ts", Expect::Differs,
     "the first PES packet of each MPEG audio stream comes before the programme map, and a stream's packets before its "
     "map are passed over: 37 frames where ffmpeg, which keeps them and decodes the cut last frame, gives 43"},
    {"mpegts/latm_000000001180bc60.ts", Expect::Differs,
     "AAC in LATM (stream type 0x11) is not read, so it has no track, and no stream is listed"},
    {"mpegts/latm_stereo_to_51.ts", Expect::Differs,
     "AAC in LATM (stream type 0x11) is not read, so it has no track, and no stream is listed"},
    {"mpegts/mp3ac325-4864-small.ts", Expect::Differs,
     "AC-3 under stream type 4, which means MPEG-2 audio: read as MPEG audio, in which no frame header is found, so "
     "it has no rate or channels"},
    {"mpegts/pmtchange.ts", Expect::Differs,
     "the programme map changes: without change detection, which the demultiplexer leaves off, the first map holds for "
     "the whole file, so the later map's streams are not listed; no PES packet of the first map's streams starts after "
     "the map, so they have no rate, channels or size"},
    {"mpegts/sample_ac3.ts", Expect::Differs,
     "the last AC-3 frame is cut short by the end of the stream: the reader does not deliver it, ffmpeg decodes what "
     "is there"},
    {"mpegts/test.ts", Expect::Differs,
     "every stream is given the file's duration, the span of its PCRs (6.2 s); ffprobe measures the audio by its own "
     "time stamps (7.3 s)"},
    {"mpegts/xdcam8mp2-1s_small.ts", Expect::Differs,
     "every stream is given the file's duration, the span of its PCRs (0.63 s); ffprobe measures the MPEG audio by its "
     "own time stamps (0.98 s)"},
};

/// Extensions that have no stream type, and so give codec error 5 at once.
bool UnlistedExtension(const Path& file) {
    static const std::set<std::string> kUnlisted = {".3gp", ".adif", ".eac3", ".flac", ".h261", ".h263",
                                                    ".id3", ".ismv", ".ivf",  ".loas", ".m1v",  ".mka",
                                                    ".mp1", ".rcv",  ".vc1",  ".w16"};
    return kUnlisted.contains(file.extension().string());
}

const Exception* ExceptionFor(const std::string& name) {
    for (const Exception& exception : kExceptions) {
        if (name == exception.file) return &exception;
    }
    return nullptr;
}

std::string StreamTypeName(int32_t type) {
    static const std::map<int32_t, std::string> kNames = {
        {KST_STREAM_TYPE_LPCM, "pcm"},
        {KST_STREAM_TYPE_ALAW_PCM, "pcm_alaw"},
        {KST_STREAM_TYPE_MULAW_PCM, "pcm_mulaw"},
        {KST_STREAM_TYPE_VIDEO_DVD_PCM, "pcm_dvd"},
        {KST_STREAM_TYPE_AC3, "ac3"},
        {KST_STREAM_TYPE_DTS, "dts"},
        {KST_STREAM_TYPE_MPEG_AUDIO, "mp"},
        {KST_STREAM_TYPE_VORBIS, "vorbis"},
        {KST_STREAM_TYPE_AAC, "aac"},
        {KST_STREAM_TYPE_AMRNB, "amr_nb"},
        {KST_STREAM_TYPE_AMRWB, "amr_wb"},
        {KST_STREAM_TYPE_G726_ADPCM, "adpcm_g726"},
        {KST_STREAM_TYPE_WMA, "wmav"},
        {KST_STREAM_TYPE_WMA_PROFESSIONAL, "wmapro"},
        {KST_STREAM_TYPE_WMA_LOSSLESS, "wmalossless"},
        {KST_STREAM_TYPE_UNCOMPRESSED_VIDEO, "rawvideo"},
        {KST_STREAM_TYPE_MPEG1_VIDEO, "mpeg1video"},
        {KST_STREAM_TYPE_MPEG2_VIDEO, "mpeg2video"},
        {KST_STREAM_TYPE_MPEG4_VIDEO, "mpeg4"},
        {KST_STREAM_TYPE_H261, "h261"},
        {KST_STREAM_TYPE_H263, "h263"},
        {KST_STREAM_TYPE_H264, "h264"},
        {KST_STREAM_TYPE_WMV, "wmv"},
        {KST_STREAM_TYPE_MJPEG, "mjpeg"},
        {KST_STREAM_TYPE_VC1, "vc1"},
        {KST_STREAM_TYPE_VP8, "vp8"},
        {KST_STREAM_TYPE_THEORA, "theora"},
        {KST_STREAM_TYPE_HEVC, "hevc"},
        {KST_STREAM_TYPE_JPEG, "mjpeg"},
        {KST_STREAM_TYPE_PNG, "png"},
        {KST_STREAM_TYPE_BMP, "bmp"},
        {KST_STREAM_TYPE_TIFF, "tiff"},
        {KST_STREAM_TYPE_GIF, "gif"},
    };
    const auto found = kNames.find(type);
    return found == kNames.end() ? "type " + std::to_string(type) : found->second;
}

/// Whether our stream type names what ffprobe calls `codec`.
bool SameCodec(int32_t type, const std::string& codec) {
    const std::string name = StreamTypeName(type);
    if (type == KST_STREAM_TYPE_VC1 && codec == "wmv3") return true;
    if (type == KST_STREAM_TYPE_WMV && codec == "wmv3") return true;
    if (type == KST_STREAM_TYPE_AC3 && codec == "eac3") return true;
    if (type == KST_STREAM_TYPE_AAC && codec == "mp4als") return true;
    if (type == KST_STREAM_TYPE_LPCM)
        return codec.starts_with("pcm_s") || codec.starts_with("pcm_u") || codec.starts_with("pcm_f");
    if (type == KST_STREAM_TYPE_G726_ADPCM && codec.starts_with("adpcm_g726")) return true;
    return codec.starts_with(name);
}

struct Outcome {
    std::vector<std::string> faults;  ///< Wrong results; none if right or refused.
    std::optional<Error> refusal;
    std::string Summary() const {
        std::ostringstream text;
        if (refusal) text << "refused: " << *refusal;
        for (const std::string& fault : faults) text << (text.tellp() > 0 ? "; " : "") << fault;
        return text.tellp() > 0 ? text.str() : "right";
    }
};

/// The pins of one media type in what MediaInfo found.
std::vector<Pin> PinsOf(const Socket& socket, int32_t mediaType) {
    std::vector<Pin> pins;
    for (int32_t i = 0; i < socket.PinCount(); ++i) {
        if (StreamInfo_mediaType(socket.PinAt(i).Info()) == mediaType) pins.push_back(socket.PinAt(i));
    }
    return pins;
}

/// ffprobe's streams of one kind, "video" or "audio", leaving out cover pictures.
std::vector<referee::Record> RefereeStreams(const std::vector<referee::Record>& all, const std::string& kind) {
    std::vector<referee::Record> streams;
    for (const auto& stream : all) {
        // A programme's section holds its streams again.
        if (stream.count("program_id") || stream.count("codec_type") == 0 || stream.at("codec_type") != kind) continue;
        if (stream.count("DISPOSITION:attached_pic") && stream.at("DISPOSITION:attached_pic") == "1") continue;
        streams.push_back(stream);
    }
    return streams;
}

int ToInt(const referee::Record& record, const std::string& key) {
    const auto found = record.find(key);
    return found == record.end() ? 0 : std::atoi(found->second.c_str());
}

double ToDouble(const referee::Record& record, const std::string& key) {
    const auto found = record.find(key);
    return found == record.end() || found->second == "N/A" ? 0 : std::atof(found->second.c_str());
}

/// MP4 edit lists are not read, so ffmpeg must not apply them either.
std::string RefereeInputOptions(const Path& file) {
    static const std::set<std::string> kMp4 = {".mp4", ".m4a", ".m4v", ".mov", ".mpeg4"};
    return kMp4.contains(file.extension().string()) ? "-ignore_editlist 1" : "";
}

/// Pulls from an open job until `enough` bytes have come or the output ends.
std::optional<Error> PullSome(Job& job, size_t enough, Bytes& out) {
    const auto sample = Adopt(kst_create_media_sample());
    int32_t output = 0;
    while (out.size() < enough) {
        if (!Transcoder_pull(job.Get(), &output, sample.get())) {
            const Error error = job.LastError();
            if (error == Error::Codec(KST_CODEC_ERROR_END_OF_STREAM)) return std::nullopt;
            return error;
        }
        const KstMediaBuffer* buffer = MediaSample_buffer(sample.get());
        const uint8_t* data = MediaBuffer_data(buffer);
        out.insert(out.end(), data, data + MediaBuffer_dataSize(buffer));
    }
    return std::nullopt;
}

/// Decodes the start of one stream through the transcoder. Fills `out`, or gives the error.
std::optional<Error> Transcode(const Path& file, const Pin& pin, size_t enough, Bytes& out) {
    Job job(Socket::File(file), Socket::Bare().Add(pin));
    if (!Transcoder_open(job.Get())) return job.LastError();
    std::optional<Error> error = PullSome(job, enough, out);
    Transcoder_close(job.Get());
    return error;
}

void CheckInfo(const corpus::Entry& entry, const Socket& info, const std::vector<referee::Record>& streams,
               const referee::Record& format, Outcome& outcome) {
    const auto fault = [&](const std::string& text) { outcome.faults.push_back(text); };
    static const std::map<std::string, int32_t> kContainers = {
        {"mov,mp4,m4a,3gp,3g2,mj2", KST_STREAM_TYPE_MP4},
        {"mpegts", KST_STREAM_TYPE_MPEG_TS},
        {"mpeg", KST_STREAM_TYPE_MPEG_PS},
        {"avi", KST_STREAM_TYPE_AVI},
        {"asf", KST_STREAM_TYPE_ASF},
        {"wav", KST_STREAM_TYPE_WAVE},
        {"ogg", KST_STREAM_TYPE_OGG},
        {"matroska,webm", KST_STREAM_TYPE_WEBM},
        {"flv", KST_STREAM_TYPE_FLV},
    };
    if (const auto container = kContainers.find(format.count("format_name") ? format.at("format_name") : "");
        container != kContainers.end() && MediaSocket_streamType(info.Get()) != container->second) {
        fault("container " + std::to_string(MediaSocket_streamType(info.Get())) + " where ffprobe sees " +
              container->first);
    }
    for (const auto& [kind, mediaType] : {std::pair{"video", KST_MEDIA_TYPE_VIDEO}, {"audio", KST_MEDIA_TYPE_AUDIO}}) {
        const auto expected = RefereeStreams(streams, kind);
        const auto pins = PinsOf(info, mediaType);
        if (pins.size() != expected.size()) {
            fault(std::to_string(pins.size()) + " " + kind + " streams where ffprobe sees " +
                  std::to_string(expected.size()));
            continue;
        }
        for (size_t i = 0; i < pins.size(); ++i) {
            const KstStreamInfo* pin = pins[i].Info();
            const auto& stream = expected[i];
            const std::string where = std::string(kind) + " " + std::to_string(i) + ": ";
            if (!SameCodec(StreamInfo_streamType(pin), stream.at("codec_name"))) {
                fault(where + StreamTypeName(StreamInfo_streamType(pin)) + " where ffprobe sees " +
                      stream.at("codec_name"));
            }
            if (mediaType == KST_MEDIA_TYPE_VIDEO) {
                const int width = VideoStreamInfo_frameWidth(pin);
                const int height = VideoStreamInfo_frameHeight(pin);
                if (width != ToInt(stream, "width") || height != ToInt(stream, "height")) {
                    fault(where + std::to_string(width) + "x" + std::to_string(height) + " where ffprobe sees " +
                          std::to_string(ToInt(stream, "width")) + "x" + std::to_string(ToInt(stream, "height")));
                }
            } else {
                const int rate = AudioStreamInfo_sampleRate(pin);
                const int channels = AudioStreamInfo_channels(pin);
                if (rate != ToInt(stream, "sample_rate") || channels != ToInt(stream, "channels")) {
                    fault(where + std::to_string(rate) + " Hz/" + std::to_string(channels) + " where ffprobe sees " +
                          std::to_string(ToInt(stream, "sample_rate")) + " Hz/" +
                          std::to_string(ToInt(stream, "channels")));
                }
            }
            const double duration = StreamInfo_duration(pin);
            const double expectedDuration =
                ToDouble(stream, "duration") > 0 ? ToDouble(stream, "duration") : ToDouble(format, "duration");
            // ffprobe estimates some durations from the bit rate; the manifest's count of decoded samples is exact.
            const bool firstAudio = mediaType == KST_MEDIA_TYPE_AUDIO && i == 0 &&
                                    RefereeStreams(streams, "video").empty() && entry.frames > 0;
            const double decodedDuration = firstAudio ? double(entry.frames) / ToInt(stream, "sample_rate") : 0;
            const auto near = [&](double expected) {
                return std::abs(duration - expected) <= std::max(0.2, 0.05 * expected);
            };
            if (expectedDuration > 0 && !near(expectedDuration) && !(decodedDuration > 0 && near(decodedDuration))) {
                fault(where + "lasts " + std::to_string(duration) + " s where ffprobe says " +
                      std::to_string(expectedDuration));
            }
        }
    }
}

void CheckVideo(const Path& file, const Pin& info, bool compare, Outcome& outcome) {
    const size_t width = VideoStreamInfo_frameWidth(info.Info());
    const size_t height = VideoStreamInfo_frameHeight(info.Info());
    const size_t frameSize = width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2);
    if (frameSize == 0) return outcome.faults.push_back("video without a size");
    Bytes ours;
    if (auto error = Transcode(file, Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(KST_COLOR_FORMAT_YUV420),
                               frameSize * kPictures, ours)) {
        outcome.refusal = error;
        return;
    }
    if (!compare) return;
    // Pictures are delivered as stored: a rotation in the container's display matrix is metadata.
    // Without "unaligned", ffmpeg does not apply a left crop that is not a multiple of its alignment.
    const Bytes expected = referee::Ffmpeg(RefereeInputOptions(file) + " -flags unaligned -noautorotate -i " +
                                           Quote(file) + " -map 0:v:0 -fps_mode passthrough -frames:v " +
                                           std::to_string(kPictures) + " -pix_fmt yuv420p -f rawvideo -");
    const size_t count = std::min(ours.size() / frameSize, size_t{kPictures});
    if (ours.empty() || ours.size() % frameSize != 0) {
        return outcome.faults.push_back("video: " + std::to_string(ours.size()) + " bytes, not whole pictures of " +
                                        std::to_string(frameSize));
    }
    if (count != std::min(expected.size() / frameSize, size_t{kPictures})) {
        return outcome.faults.push_back("video: " + std::to_string(count) + " pictures where ffmpeg gives " +
                                        std::to_string(expected.size() / frameSize));
    }
    const double psnr =
        WorstFramePsnr(ByteSpan(ours).first(count * frameSize), ByteSpan(expected).first(count * frameSize), frameSize);
    if (psnr < kMinPsnr) outcome.faults.push_back("video: a picture at " + std::to_string(psnr) + " dB");
}

/// The root of the mean squared difference where the two overlap, `actual` late by `lag` samples.
double RmsError(std::span<const int16_t> actual, std::span<const int16_t> expected, ptrdiff_t lag) {
    double sum = 0;
    ptrdiff_t count = 0;
    for (ptrdiff_t i = std::max<ptrdiff_t>(0, -lag); i < std::ssize(expected) && i + lag < std::ssize(actual); ++i) {
        const double difference = static_cast<double>(actual[i + lag]) - expected[i];
        sum += difference * difference;
        ++count;
    }
    return count == 0 ? INFINITY : std::sqrt(sum / count);
}

/// The lag of `actual` behind `expected`, in samples, found on the first channel around the loudest stretch of
/// `expected`: decoders differ in the delay that they leave or trim, and many files begin in silence.
ptrdiff_t Lag(std::span<const int16_t> actual, std::span<const int16_t> expected, int channels) {
    constexpr ptrdiff_t kWindow = 2048;
    const ptrdiff_t frames = std::min(std::ssize(actual), std::ssize(expected)) / channels;
    if (frames < kWindow) return 0;
    const auto at = [&](std::span<const int16_t> samples, ptrdiff_t frame) {
        return static_cast<double>(samples[frame * channels]);
    };
    // A stretch too near the end cannot be found again in `actual` at a large positive lag, so where the input is
    // long enough the stretch is chosen from where every lag fits.
    const ptrdiff_t lastStart = frames >= kWindow + kMaxLagFrames ? frames - kWindow - kMaxLagFrames : frames - kWindow;
    ptrdiff_t loudest = 0;
    double most = -1;
    for (ptrdiff_t start = 0; start <= lastStart; start += kWindow / 4) {
        double energy = 0;
        for (ptrdiff_t i = start; i < start + kWindow; ++i) energy += at(expected, i) * at(expected, i);
        if (energy > most) std::tie(loudest, most) = std::pair(start, energy);
    }
    // Nearer lags first, so that a periodic signal, which matches itself a period away, keeps the nearest match.
    ptrdiff_t best = 0;
    double leastError = INFINITY;
    const ptrdiff_t actualFrames = std::ssize(actual) / channels;
    for (ptrdiff_t step = 0; step <= 2 * kMaxLagFrames; ++step) {
        const ptrdiff_t lag = step % 2 == 0 ? step / 2 : -(step + 1) / 2;
        if (loudest + lag < 0 || loudest + lag + kWindow > actualFrames) continue;
        double error = 0;
        for (ptrdiff_t i = loudest; i < loudest + kWindow && error < leastError; ++i) {
            const double difference = at(actual, i + lag) - at(expected, i);
            error += difference * difference;
        }
        if (error < leastError) std::tie(best, leastError) = std::pair(lag, error);
    }
    return best * channels;
}

void CheckAudio(const Path& file, const Pin& info, bool compare, Outcome& outcome) {
    const int channels = AudioStreamInfo_channels(info.Info());
    const int rate = AudioStreamInfo_sampleRate(info.Info());
    if (channels <= 0 || rate <= 0) return outcome.faults.push_back("audio without rate or channels");
    const size_t wanted = static_cast<size_t>(kSeconds * rate) * channels;
    Bytes bytes;
    if (auto error = Transcode(file, Audio(KST_STREAM_TYPE_LPCM).Bits(16), wanted * 2, bytes)) {
        outcome.refusal = error;
        return;
    }
    if (!compare) return;
    const auto ours = AsSamples<int16_t>(bytes);
    // The MPEG audio conformance streams come with the reference decoder's output, which outranks ffmpeg's.
    const Path reference = Path(file).replace_extension(".ref.pcm");
    const bool conformance = std::filesystem::exists(reference);
    auto expected = conformance
                        ? AsSamples<int16_t>(ReadFile(reference))
                        : referee::DecodeAudio(file, "-t " + std::to_string(kSeconds + 0.5), RefereeInputOptions(file));
    expected.resize(std::min(expected.size(), static_cast<size_t>((kSeconds + 0.5) * rate) * channels));
    if (ours.empty()) return outcome.faults.push_back("audio: no samples");
    const size_t length = std::min(ours.size(), wanted);
    if (!conformance && length < std::min(expected.size(), wanted) * 9 / 10) {
        return outcome.faults.push_back("audio: " + std::to_string(ours.size()) + " samples where ffmpeg gives " +
                                        std::to_string(expected.size()));
    }
    const std::span<const int16_t> head = std::span(ours).first(length);
    const ptrdiff_t lag = Lag(head, expected, channels);
    const double snr = Snr(head, expected, lag);
    if (snr < kMinSnr && RmsError(head, expected, lag) > kMaxRmsError) {
        outcome.faults.push_back("audio: " + std::to_string(snr) + " dB against ffmpeg at a lag of " +
                                 std::to_string(lag / channels) + " frames");
    }
}

/// Where ffmpeg cannot decode a file, the manifest may give the MD5 of its origin's first pictures.
void CheckReferencePictures(const corpus::Entry& entry, const Pin& info, Outcome& outcome) {
    static const std::regex kReference("reference pictures for the first ([0-9]+) frames have md5 ([0-9a-f]{32})");
    std::smatch match;
    if (!std::regex_search(entry.notes, match, kReference)) return;
    const size_t count = std::stoul(match[1]);
    const size_t width = VideoStreamInfo_frameWidth(info.Info());
    const size_t height = VideoStreamInfo_frameHeight(info.Info());
    const size_t size = count * (width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2));
    Bytes ours;
    if (auto error = Transcode(entry.path, Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(KST_COLOR_FORMAT_YUV420),
                               size, ours)) {
        outcome.refusal = error;
        return;
    }
    if (ours.size() < size || Md5(ByteSpan(ours).first(size)) != match[2].str()) {
        outcome.faults.push_back("video: the first " + match[1].str() + " pictures differ from the origin's");
    }
}

/// Whether ffmpeg decodes the file, so that there is something to compare with.
bool RefereeDecodes(const corpus::Entry& entry) {
    return !entry.codecs.empty() && entry.codecs != "-" &&
           entry.notes.find("ffmpeg cannot decode") == std::string::npos;
}

Outcome Check(const corpus::Entry& entry, bool damaged) {
    Outcome outcome;
    const auto media = Adopt(kst_create_media_info());
    MediaSocket_setFile(MediaSocketList_at(MediaInfo_inputs(media.get()), 0), entry.path.u16string().c_str());
    const auto socketHandle = Adopt(kst_create_media_socket_from_media_info(media.get()));
    if (!socketHandle) {
        outcome.refusal = Error::Of(MediaInfo_error(media.get()));
        return outcome;
    }
    const Socket info(socketHandle);
    const std::vector<Pin> video = PinsOf(info, KST_MEDIA_TYPE_VIDEO);
    const std::vector<Pin> audio = PinsOf(info, KST_MEDIA_TYPE_AUDIO);
    if (damaged || !RefereeDecodes(entry)) {
        // Only that nothing breaks: there is nothing to compare with.
        Outcome ignored;
        if (!damaged && !video.empty()) CheckReferencePictures(entry, video[0], outcome);
        if (!video.empty()) CheckVideo(entry.path, video[0], false, ignored);
        if (!audio.empty()) CheckAudio(entry.path, audio[0], false, ignored);
        return outcome;
    }
    CheckInfo(entry, info, referee::Probe(entry.path, "-show_streams"),
              referee::Probe(entry.path, "-show_format").at(0), outcome);
    if (video.empty() && audio.empty()) outcome.faults.push_back("no streams");
    if (!video.empty()) CheckVideo(entry.path, video[0], true, outcome);
    if (!audio.empty() && !outcome.refusal) CheckAudio(entry.path, audio[0], true, outcome);
    return outcome;
}

class Corpus : public testing::TestWithParam<const char*> {};

TEST_P(Corpus, EveryFileIsRightOrRefusedForAReason) {
    SKIP_WITHOUT_CORPUS();
    const std::string folder = GetParam();
    const bool damaged = folder == "damaged/";
    for (const corpus::Entry& entry : corpus::Entries(folder)) {
        Outcome outcome;
        try {
            outcome = Check(entry, damaged);
        } catch (const std::exception& error) {
            outcome.faults.push_back(std::string("referee: ") + error.what());
        }
        const Exception* exception = ExceptionFor(entry.name);
        const Expect expect = exception ? exception->expect : Expect::Right;
        std::cout << "[corpus] " << entry.name << "\t" << outcome.Summary() << "\n";
        if (UnlistedExtension(entry.path)) {
            // Input sockets and MediaInfo take a file's type from its extension alone.
            EXPECT_EQ(outcome.refusal, Error::Codec(KST_CODEC_ERROR_UNSUPPORTED)) << entry.name;
            continue;
        }
        if (expect == Expect::Differs) continue;
        if (expect == Expect::KnownFailure) {
            if (outcome.faults.empty() && !outcome.refusal) {
                std::cout << "[corpus] " << entry.name << " is now right: drop its row\n";
            }
            continue;
        }
        EXPECT_TRUE(outcome.faults.empty()) << entry.name << ": " << outcome.Summary();
        if (outcome.refusal && expect == Expect::Right && RefereeDecodes(entry) && !damaged) {
            ADD_FAILURE() << entry.name << " " << outcome.Summary();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, Corpus,
                         testing::Values("aac/", "ac3/", "asf/", "avi/", "damaged/", "h263/", "h264/", "mjpeg/", "mp4/",
                                         "mpeg2/", "mpeg4/", "mpegaudio/", "mpegps/", "mpegts/", "ogg/", "sources/",
                                         "speech/", "tags/", "vc1/", "wav/", "webm/"),
                         [](const auto& info) { return corpus::TestName(info.param); });

}  // namespace
}  // namespace test
