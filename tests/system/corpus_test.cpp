// Every file of the corpus through MediaInfo and a short transcode, held against ffprobe and ffmpeg's own decode.
//
// One case per folder of the manifest. Each file is probed, then its first video stream is decoded to 4:2:0 pictures
// and its first audio stream to 16-bit samples, through the transcoder, for its first pictures and seconds. A file is
// right when what MediaInfo says agrees with ffprobe and what the transcoder delivers resembles ffmpeg's decode; it may
// instead be refused with the error that a rule below names, or differ in the aspects that a rule names and why. The
// rules judge a file by what it shows (its manifest line, its headers, what ffprobe finds), so that the test runs on
// any corpus. Damaged files need only end without a crash, hang or leak.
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
#include <string_view>

#include "support/compare.h"
#include "support/corpus.h"
#include "support/corpus_files.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

constexpr int kPictureCount = 8;  // Decoded from each video stream.
constexpr double kSeconds = 2.0;  // Decoded from each audio stream.
// Of 16-bit samples: within it, sound counts as ffmpeg's whatever its SNR, as in a quiet passage.
constexpr double kMaxRmsError = 1;

/// How a file is expected to end.
enum class Expect {
    Right,
    Refused,       ///< With the error that the reason names, and no other fault.
    Differs,       ///< Unlike ffmpeg's in some aspects, as the library's design says it must be; right in the others.
    KnownFailure,  ///< Wrong, for a fault not yet mended; the reason gives the cause or quotes the finding.
};

/// What the comparison with ffprobe and ffmpeg looks at, one bit each.
enum Aspect : unsigned {
    kStreams = 1,      ///< How many audio and video streams MediaInfo lists.
    kDescription = 2,  ///< The container, and each stream's codec, picture size, or rate and channels.
    kLength = 4,       ///< Each stream's duration.
    kPictures = 8,     ///< The pictures decoded from the first video stream.
    kSound = 16,       ///< The samples decoded from the first audio stream.
    /// Their first frame of the codec alone, where the rest agrees with ffmpeg's: the two decodes begin at different
    /// frames of the stream, and the first frame that both give lacks, in one of them, the overlap of the frame before.
    kSoundStart = 32,
};

/// An expectation: for `Expect::Differs` the aspects in which the file may differ, for `Expect::Refused` the error,
/// and a text that the refusal's block or hint holds.
struct Verdict {
    Expect expect = Expect::Right;
    unsigned differs = 0;
    Error refusal{};
    const char* says = "";
};

/// Sound that may differ throughout may differ at its start.
constexpr Verdict Differs(unsigned aspects) {
    return {Expect::Differs, (aspects & kSound) != 0 ? aspects | kSoundStart : aspects};
}
constexpr Verdict KnownFailure() {
    return {Expect::KnownFailure};
}
Verdict Refused(const Error& error, const char* says) {
    return {Expect::Refused, 0, error, says};
}

/// Whether `actual` is the refusal that `expected` names.
bool SameCause(const Error& actual, const Verdict& expected) {
    return actual == expected.refusal && (actual.block.find(expected.says) != std::string::npos ||
                                          actual.hint.find(expected.says) != std::string::npos);
}

/// A corpus file, with what its manifest line, its headers and ffprobe show of it, read when first asked for.
class Facts {
public:
    explicit Facts(const corpus::Entry& entry) : entry(entry), extension(entry.path.extension().string()) {
        codecs_ = corpus::Listed(entry.codecs);
        dimensions_ = corpus::Listed(entry.dimensions);
    }

    const corpus::Entry& entry;
    const std::string extension;

    bool In(std::initializer_list<const char*> extensions) const {
        return std::ranges::any_of(extensions, [&](const char* listed) { return extension == listed; });
    }
    bool Mp4() const { return In({".mp4", ".m4a", ".m4v", ".mov", ".mpeg4", ".3gp", ".3g2"}); }
    bool Asf() const { return In({".asf", ".wmv", ".wma"}); }
    bool ProgramOrTransport() const { return In({".mpg", ".mpeg", ".vob", ".ts", ".m2ts", ".mts"}); }
    bool Transport() const { return In({".ts", ".m2ts", ".mts"}); }
    bool NotesSay(std::string_view text) const { return entry.notes.find(text) != std::string::npos; }

    /// The manifest's "codec/profile" of each stream, and its "size or rate/channels".
    const std::vector<std::string>& Codecs() const { return codecs_; }
    std::string Dimensions(size_t stream) const { return stream < dimensions_.size() ? dimensions_[stream] : ""; }
    static std::string CodecOf(const std::string& stream) { return stream.substr(0, stream.find('/')); }
    bool Lists(std::string_view codec) const {
        return std::ranges::any_of(codecs_, [&](const std::string& stream) { return CodecOf(stream) == codec; });
    }
    bool ListsProfile(std::string_view codecAndProfile) const {
        return std::ranges::any_of(codecs_, [&](const std::string& stream) { return stream == codecAndProfile; });
    }
    bool ListsProfileStart(std::string_view start) const {
        return std::ranges::any_of(codecs_, [&](const std::string& stream) { return stream.starts_with(start); });
    }

    /// ffprobe's audio and video streams; none if ffprobe cannot read the file.
    const std::vector<referee::Record>& Streams() const {
        if (!streams_) streams_ = Probe(entry.path, "-show_streams");
        return *streams_;
    }
    const corpus::WaveHeader& Wave() const {
        if (!wave_) wave_ = corpus::ReadWaveHeader(entry.path);
        return *wave_;
    }

    /// ffprobe's audio and video streams of `file`; none if ffprobe cannot read it.
    static std::vector<referee::Record> Probe(const Path& file, const std::string& arguments) {
        try {
            std::vector<referee::Record> streams;
            for (auto& stream : referee::Probe(file, arguments)) {
                const auto type = stream.find("codec_type");
                // A programme's section holds its streams again; cover pictures are not streams.
                const bool cover =
                    stream.contains("DISPOSITION:attached_pic") && stream.at("DISPOSITION:attached_pic") == "1";
                if (type != stream.end() && (type->second == "audio" || type->second == "video") &&
                    !stream.contains("program_id") && !cover) {
                    streams.push_back(std::move(stream));
                }
            }
            return streams;
        } catch (const std::runtime_error&) {
            return {};
        }
    }

private:
    std::vector<std::string> codecs_;
    std::vector<std::string> dimensions_;
    mutable std::optional<std::vector<referee::Record>> streams_;
    mutable std::optional<corpus::WaveHeader> wave_;
};

std::string Field(const referee::Record& record, const std::string& key) {
    const auto found = record.find(key);
    return found == record.end() ? "" : found->second;
}

/// The channels of the first audio stream's MPEG-4 AudioSpecificConfig: those of its channel configuration, or of
/// its program config element; 0 if it has none or does not say.
int ConfiguredChannels(const Path& file) {
    return corpus::AacConfigChannels(referee::Dumped(file, "-select_streams a:0 -show_entries stream=extradata"));
}

/// Whether the first packet of the first audio stream is shorter than the MPEG audio frame that its header describes.
bool MpegAudioPacketShort(const Path& file) {
    const Bytes packet = referee::Dumped(file, "-select_streams a:0 -show_entries packet=data -read_intervals %+#1");
    return packet.size() < corpus::MpegAudioFrameLength(packet);
}

/// Whether the file comes with the output of a standard's reference decoder, which outranks ffmpeg's.
bool HasConformanceOutput(const Path& file) {
    return std::filesystem::exists(Path(file).replace_extension(".ref.pcm"));
}

/// Whether an MPEG audio file's first two frame headers differ in a field that ffmpeg's reader holds the same from
/// frame to frame (all but the protection, bit rate, padding, private and mode extension bits), so that it passes over
/// the first frame as junk.
bool MpegAudioFirstHeaderDiffers(const Path& file) {
    const Bytes head = corpus::Head(file, 1 << 13);
    const size_t length = corpus::MpegAudioFrameLength(head);
    if (length == 0 || head.size() < length + 4) return false;
    const auto header = [&](size_t at) {
        return uint32_t{head[at]} << 24 | uint32_t{head[at + 1]} << 16 | uint32_t{head[at + 2]} << 8 | head[at + 3];
    };
    constexpr uint32_t kHeldFields = 0xFFFE0CCF;
    return ((header(0) ^ header(length)) & kHeldFields) != 0;
}

/// Whether an edit list ("elst", ISO/IEC 14496-12, 8.6.6) in the first megabyte has entries after its first segment
/// that shows media (leading empty edits aside).
bool EditsAfterFirstSegment(const Path& file) {
    const Bytes head = corpus::Head(file, 1 << 20);
    const auto word = [&](size_t at, size_t size) {
        uint64_t value = 0;
        for (size_t i = 0; i < size; ++i) value = value << 8 | head[at + i];
        return value;
    };
    constexpr std::string_view kList = "elst";
    for (auto found = std::ranges::search(head, kList); !found.empty();
         found = std::ranges::search(found.end(), head.end(), kList.begin(), kList.end())) {
        const size_t body = static_cast<size_t>(found.end() - head.begin());
        if (body + 8 > head.size()) break;
        const bool longTimes = head[body] == 1;
        const uint64_t count = word(body + 4, 4);
        const size_t entrySize = longTimes ? 20 : 12;
        for (uint64_t entry = 0; entry < count && body + 8 + (entry + 1) * entrySize <= head.size(); ++entry) {
            const size_t at = body + 8 + entry * entrySize + (longTimes ? 8 : 4);
            const bool empty = longTimes ? word(at, 8) == UINT64_MAX : word(at, 4) == UINT32_MAX;
            if (!empty) {
                if (entry + 1 < count) return true;
                break;
            }
        }
    }
    return false;
}

/// Whether a reader gives a stream type to the codec that ffprobe names, as docs/formats.md says for MP4 and WAVE; for
/// AVI's video, by the families of codes that the reader knows.
bool Mp4Reads(const std::string& codec) {
    static const std::set<std::string> kCodecs = {"h264",  "mpeg1video", "mpeg2video", "mpeg4", "h263",
                                                  "mjpeg", "aac",        "mp4als",     "mp1",   "mp2",
                                                  "mp3",   "amr_nb",     "amr_wb"};
    return codec.starts_with("pcm_") || kCodecs.contains(codec);
}
bool AviReads(const std::string& codec) {
    static const std::set<std::string> kCodecs = {"mpeg4",   "h264",     "h263", "h261", "mjpeg", "wmv3",
                                                  "dvvideo", "rawvideo", "mp3",  "ac3",  "aac"};
    return codec.starts_with("pcm_") || kCodecs.contains(codec);
}
bool WaveReads(const std::string& codec) {
    return codec.starts_with("pcm_") || codec.starts_with("adpcm_g726");
}

/// How a file is expected to end, and why, when that is not `Expect::Right`.
struct Rule {
    Verdict verdict;
    const char* reason;
    bool (*applies)(const Facts&);
};

// What the library's design makes of files that show these properties, judged in order: the first that holds gives a
// file's expectation; where that says the file differs, each later one that says so too adds the aspects in which it
// does. A file that none holds must be right. A file that ffmpeg cannot decode either (its manifest line has no codec)
// may be refused whatever the rules say.
const Rule kRules[] = {
    {Differs(kDescription | kSound),
     "ER AAC LD and ELD are not among the decoded object types, so the decoder refuses them; the MP4 reader takes rate "
     "and channels from a configuration only of a type it reads, so MediaInfo gives the sample entry's 2 channels",
     [](const Facts& file) { return file.ListsProfile("aac/LD") || file.ListsProfile("aac/ELD"); }},
    {Differs(kStreams),
     "DTS in a transport stream, under stream type 6 without an AC-3 or teletext descriptor or under 0x82, has no "
     "track, as the stream types say",
     [](const Facts& file) { return file.Transport() && file.Lists("dts"); }},
    {Differs(kDescription | kSound),
     "no DTS decoder, so the job has no codec; the DTS reader counts the core's channels (AMODE and LFE), and not "
     "those that an extension adds",
     [](const Facts& file) { return file.Lists("dts"); }},
    {Refused(Error::Transcoder(KST_TRANSCODER_ERROR_NO_CODEC), ""),
     "AMR: the library has no AMR decoder, so the job has no codec",
     [](const Facts& file) { return file.Lists("amr_nb") || file.Lists("amr_wb"); }},
    {Differs(kStreams), "WMA Voice (format tag 0x000A) is listed as a stream that is not read, and so not decoded",
     [](const Facts& file) { return file.Lists("wmavoice"); }},
    {Differs(kDescription | kPictures),
     "a video codec other than Windows Media in ASF: the Windows Media decoder refuses it, and ASF reports every video "
     "codec as WMV",
     [](const Facts& file) {
         return file.Asf() && std::ranges::any_of(file.Streams(), [](const referee::Record& stream) {
                    const std::string codec = Field(stream, "codec_name");
                    return Field(stream, "codec_type") == "video" && !codec.starts_with("wmv") && codec != "vc1";
                });
     }},
    {Differs(kDescription), "ASF reports VC-1 Advanced (WVC1) as WMV",
     [](const Facts& file) { return file.Asf() && file.ListsProfile("vc1/Advanced"); }},
    {Differs(kLength),
     "cut short, with pictures: ffprobe estimates each stream's duration from the bit rate, where the library gives "
     "the time that the stream's packets span, as far as ffmpeg decodes (sound alone is held to ffmpeg's decode)",
     [](const Facts& file) {
         return file.Asf() && corpus::AsfCutShort(file.entry.path) &&
                std::ranges::any_of(file.Streams(), [](const referee::Record& stream) {
                    return Field(stream, "codec_type") == "video";
                });
     }},
    {Differs(kPictures),
     "frames left out by the encoder (ffprobe finds no constant rate): the Windows Media decoder repeats a picture "
     "whose time span covers several frame periods, ffmpeg gives it once; the pictures themselves are ffmpeg's",
     [](const Facts& file) {
         return file.Asf() && std::ranges::any_of(file.Streams(), [](const referee::Record& stream) {
                    return Field(stream, "codec_name").starts_with("wmv") && Field(stream, "avg_frame_rate") == "0/0";
                });
     }},
    {Refused(Error::Codec(KST_CODEC_ERROR_UNSUPPORTED), "h264-dec"), "4:4:4 H.264: the decoder takes 4:2:0 only",
     [](const Facts& file) { return file.ListsProfileStart("h264/High 4:4:4"); }},
    {Refused(Error::Codec(KST_CODEC_ERROR_INVALID_STREAM), "mp4-demuxer"),
     "an MPEG-4 elementary stream named .m4v, which means MP4",
     [](const Facts& file) { return file.extension == ".m4v" && !corpus::ReadMp4Layout(file.entry.path).boxes; }},
    {Refused(Error::Codec(KST_CODEC_ERROR_INVALID_STREAM), "mpeg-audio-demuxer"),
     "free-format MPEG audio has no frame length",
     [](const Facts& file) {
         return file.In({".mp1", ".mp2", ".mp3", ".mpa"}) && corpus::MpegAudioBitrateIndex(file.entry.path) == 0;
     }},
    {Refused(Error::Codec(KST_CODEC_ERROR_INVALID_STREAM), "wav-demuxer"), "RF64, not RIFF WAVE",
     [](const Facts& file) { return file.Wave().form == "RF64"; }},
    {Refused(Error::Codec(KST_CODEC_ERROR_INVALID_STREAM), "wav-demuxer"), "RIFX, not RIFF WAVE",
     [](const Facts& file) { return file.Wave().form == "RIFX"; }},
    {Differs(kStreams | kDescription | kSound),
     "a codec that WAVE does not read (it reads PCM, float, G.711 and G.726) under a format tag other than PCM's: the "
     "stream is listed as not read, and so not decoded",
     [](const Facts& file) {
         return file.extension == ".wav" && file.Wave().formatTag != 1 &&
                std::ranges::any_of(file.Streams(), [](const referee::Record& stream) {
                    return !WaveReads(Field(stream, "codec_name"));
                });
     }},
    // A data chunk of size 0 is read to the end of the file, as one whose size is unknown.
    {Refused(Error::Codec(KST_CODEC_ERROR_INVALID_STREAM), "holds no samples"),
     "a data chunk of size 0 that the file ends with: it holds no samples",
     [](const Facts& file) {
         if (file.extension != ".wav" || corpus::QuirkOf(file.Wave()) != corpus::WaveQuirk::EmptyData) return false;
         const Bytes head = corpus::Head(file.entry.path, 1 << 16);
         constexpr std::string_view kData = "data";
         const auto data = std::ranges::search(head, kData);
         return !data.empty() &&
                std::filesystem::file_size(file.entry.path) <= static_cast<uint64_t>(data.begin() - head.begin()) + 8;
     }},
    {Refused(Error::Codec(KST_CODEC_ERROR_UNSUPPORTED), "lpcm"),
     "64-bit float PCM: the PCM converter takes up to 32 bits",
     [](const Facts& file) {
         return file.extension == ".wav" && corpus::QuirkOf(file.Wave()) == corpus::WaveQuirk::Float64;
     }},
    {Refused(Error::Codec(KST_CODEC_ERROR_UNSUPPORTED), "pcm-dec"),
     "G.711 at another rate than 8000 Hz or in stereo: the speech codecs take 8000 Hz mono only",
     [](const Facts& file) {
         return file.extension == ".wav" && corpus::QuirkOf(file.Wave()) == corpus::WaveQuirk::G711NotSpeechRate;
     }},
    {Differs(kSound),
     "fewer bits than their containers hold (24 in 4 bytes): PCM goes by bytes per frame, so the samples are read as "
     "wider ones; ffmpeg reads them otherwise",
     [](const Facts& file) {
         return file.extension == ".wav" && corpus::QuirkOf(file.Wave()) == corpus::WaveQuirk::WideContainer;
     }},
    {Differs(kDescription | kSound), "another codec inside format tag 1: WAVE reports it as the PCM it claims to be",
     [](const Facts& file) {
         return file.extension == ".wav" && file.Wave().formatTag == 1 && !file.Codecs().empty() &&
                !file.Codecs()[0].starts_with("pcm_");
     }},
    {Differs(kDescription | kSound),
     "HE-AAC in ADTS: parametric stereo stays off for ADTS, and ADTS gives the core's rate",
     [](const Facts& file) { return file.extension == ".aac" && file.ListsProfileStart("aac/HE-AAC"); }},
    {Differs(kDescription | kSound),
     "HE-AAC v2 (so named, or a one-channel configuration that ffprobe hears as two): parametric stereo is off unless "
     "the PS mode parameter turns it on, so the output is mono",
     [](const Facts& file) {
         if (file.ListsProfile("aac/HE-AACv2")) return true;
         return !file.Codecs().empty() && file.Codecs()[0] == "aac/HE-AAC" && file.Dimensions(0).ends_with("/2") &&
                ConfiguredChannels(file.entry.path) == 1;
     }},
    {Differs(kSound), "AAC SSR is decoded with the SSR filter bank; ffmpeg, which has none, decodes it as LC",
     [](const Facts& file) { return file.ListsProfile("aac/SSR"); }},
    {Differs(kStreams), "a track without samples is not listed",
     [](const Facts& file) {
         if (!file.Mp4()) return false;
         const auto counted = Facts::Probe(file.entry.path, "-count_packets -show_streams");
         return std::ranges::any_of(counted, [](const auto& stream) {
             // ffprobe counts no packets of a track without samples: "0", or "N/A" when it has no sample table.
             const std::string packets = Field(stream, "nb_read_packets");
             return packets == "0" || packets == "N/A";
         });
     }},
    {Differs(kSound),
     "the AAC encoder's priming, which only an \"iTunSMPB\" tag gives, stays, as docs/formats.md says: the sound is "
     "late by it (2112 or 2624 samples, twice that of HE-AAC) against ffmpeg's, which leaves it out",
     [](const Facts& file) {
         if (!file.Mp4() || !file.Lists("aac")) return false;
         const Bytes head = corpus::Head(file.entry.path, 1 << 20);
         constexpr std::string_view kTag = "iTunSMPB";
         if (std::ranges::search(head, kTag).empty()) return false;
         const auto unedited = Facts::Probe(file.entry.path, "-ignore_editlist 1 -show_streams");
         return std::ranges::any_of(unedited, [](const referee::Record& stream) {
             return Field(stream, "codec_type") == "audio" && std::atof(Field(stream, "start_time").c_str()) > 0;
         });
     }},
    {Differs(kStreams), "a compressed movie box (cmov) is not read, so no track is found",
     [](const Facts& file) { return file.Mp4() && corpus::ReadMp4Layout(file.entry.path).compressedMovie; }},
    {Differs(kStreams),
     "a codec that MP4 does not read, or a sample entry that the reader does not know of one that it reads (\"avc3\", "
     "\"xdv1\", QuickTime's \"jpeg\" and \"AVDJ\"): the track is listed as not read, and so not decoded",
     [](const Facts& file) {
         static const std::set<std::string> kUnknownEntries = {"avc3", "xdv1", "jpeg", "AVDJ"};
         return file.Mp4() && std::ranges::any_of(file.Streams(), [](const referee::Record& stream) {
                    return !Mp4Reads(Field(stream, "codec_name")) ||
                           kUnknownEntries.contains(Field(stream, "codec_tag_string"));
                });
     }},
    {Differs(kLength),
     "of an edit list of several segments, only the start of the first is followed: a stream lasts its track's time, "
     "not the time that the edits show",
     [](const Facts& file) {
         if (!file.Mp4() || !EditsAfterFirstSegment(file.entry.path)) return false;
         const auto edited = file.Streams();
         const auto whole = Facts::Probe(file.entry.path, "-ignore_editlist 1 -show_streams");
         for (size_t i = 0; i < std::min(edited.size(), whole.size()); ++i) {
             const double a = std::atof(Field(edited[i], "duration").c_str());
             const double b = std::atof(Field(whole[i], "duration").c_str());
             if (std::abs(a - b) > std::max(0.2, 0.05 * a)) return true;
         }
         return false;
     }},
    {Differs(kDescription | kPictures),
     "the picture size changes: the stream is described by its first picture's size, where ffprobe may give the "
     "container's; the transcoder scales every picture to the first size, and an MP4 track's first sample "
     "description serves all its pictures; ffmpeg does neither",
     [](const Facts& file) { return file.NotesSay("picture size changes"); }},
    // AVI takes a video codec from the bitmap's compression code, and from the stream header's handler where that
    // code is unknown.
    {Differs(kStreams),
     "codecs that AVI does not read, and no other (its audio: PCM, G.711, MP3, AC-3 and AAC): the streams are listed "
     "as not read, and so none is decoded; beside a stream that is read, one not read is judged by its refusal",
     [](const Facts& file) {
         return file.extension == ".avi" && std::ranges::none_of(file.Streams(), [](const referee::Record& stream) {
                    return AviReads(Field(stream, "codec_name"));
                });
     }},
    {Refused(Error::Codec(KST_CODEC_ERROR_INVALID_STREAM), "ac3-dec"),
     "AC-3 at half the sample rate or lower (bsid 9 or 10): the decoder takes the A/52 syntax, bsid 0 to 8, only",
     [](const Facts& file) {
         for (size_t i = 0; i < file.Codecs().size(); ++i) {
             const std::string rate = file.Dimensions(i).substr(0, file.Dimensions(i).find(' '));
             if (file.Codecs()[i] == "ac3" && (rate == "24000" || rate == "22050" || rate == "16000" ||
                                               rate == "12000" || rate == "11025" || rate == "8000"))
                 return true;
         }
         return false;
     }},
    {Differs(kStreams | kDescription | kSound),
     "the programme map changes: without change detection, which the demultiplexer leaves off, the first map that "
     "lists streams holds for the whole file, so the later map's streams are not listed; the first's sound is one PES "
     "packet that the end of the file cuts inside its second AC-3 frame, which ffmpeg decodes in part and this library "
     "leaves out",
     [](const Facts& file) { return file.NotesSay("the PMT changes"); }},
    {Differs(kStreams), "AAC in LATM (stream type 0x11) is not read, so it has no track, and no stream is listed",
     [](const Facts& file) { return file.Lists("aac_latm"); }},
    {Differs(kStreams),
     "DVD LPCM in an MPEG-1 system stream: there private stream 1 keeps the stream id 0xBD, which names no track, so "
     "no stream is listed",
     [](const Facts& file) { return file.Lists("pcm_dvd") && file.NotesSay("MPEG-1 packs"); }},
    {Refused(Error::Codec(KST_CODEC_ERROR_INVALID_STREAM), "mpeg4visual-dec"),
     "reduced-resolution VOPs (Advanced Real Time Simple): the MPEG-4 decoder refuses them; ffmpeg drops them too",
     [](const Facts& file) { return file.ListsProfile("mpeg4/Advanced Real Time Simple Profile"); }},
    {Differs(kSound),
     "the last frame is cut short by the end of the file, or by the ID3v1 tag after it: the reader does not deliver "
     "it, ffmpeg decodes what is there, and of fewer than ten frames that is more than the tenth that the comparison "
     "leaves",
     [](const Facts& file) {
         const corpus::AudioFrames frames = corpus::WalkAudioFrames(file.entry.path);
         return frames.cutShort && frames.whole < 9;
     }},
    {Differs(kSound),
     "MP3 samples shorter than their headers' bit rate makes their frames: the decoder takes the samples as one stream "
     "and cuts frames at the headers' length, as the standard defines it; ffmpeg decodes sample by sample",
     [](const Facts& file) { return file.Mp4() && file.Lists("mp3") && MpegAudioPacketShort(file.entry.path); }},
    {Differs(kSoundStart),
     "the first frame's header differs from the second's in a field that ffmpeg's reader holds the same (such as the "
     "channel mode), so ffmpeg passes over the first frame as junk, which the library decodes, as the conformance "
     "outputs do for such streams: ffmpeg's first frame lacks the overlap of that one, and from there on the two "
     "agree a frame apart",
     [](const Facts& file) {
         return file.In({".mp1", ".mp2", ".mp3"}) && !HasConformanceOutput(file.entry.path) &&
                MpegAudioFirstHeaderDiffers(file.entry.path);
     }},
    {Refused(Error::Codec(KST_CODEC_ERROR_FAILED), "image-dec"),
     "a JPEG of more than 8 bits: the image decoder takes 8 bits",
     [](const Facts& file) {
         return file.In({".jpg", ".jpeg"}) &&
                corpus::ReadJpegFrame(corpus::Head(file.entry.path, 1 << 20)).precision > 8;
     }},
};

/// Files whose result turns on a quirk of their content that neither their headers nor their manifest line shows,
/// and so are named.
struct Quirk {
    const char* file;
    Verdict verdict;
    const char* reason;
};

const Quirk kQuirks[] = {
    {"mpeg2/fixture.m1v", Refused(Error::Codec(KST_CODEC_ERROR_INVALID_STREAM), "mpeg2-video-demuxer"),
     "its sequence header gives frame_rate_code 9, which ISO/IEC 11172-2 reserves (ffmpeg takes it as 15 frames a "
     "second, an extension of one encoder): the elementary reader refuses the stream as invalid"},
    {"h264/xavc_422_10bit_fields.h264", Differs(kPictures),
     "cut at the end inside a lone top field: the decoder fills the missing field with grey and puts the frame out, "
     "as H.264 outputs an unpaired field, a seventh picture where ffmpeg drops it"},
    {"mjpeg/mjpeg_field_order.avi", Differs(kStreams | kPictures),
     "the pictures keep the full range that JPEG codes, where ffmpeg scales them to studio range for yuv420p (24 dB); "
     "its AC-3 stream has no chunk, so it is not listed, as an empty stream is not; ffmpeg finds no packet in it "
     "either"},
    {"mpegaudio/l3-he_mode.mp3", Differs(kSound),
     "the mode changes from mono to stereo and back: the conformance output keeps each frame's channels, while the "
     "library, as ffmpeg does, mixes every frame to the first frame's one channel"},
    {"mpegps/roundup997.mpg", Differs(kSoundStart),
     "the audio starts mid-frame: ffmpeg drops the first whole frame after the partial one (\"Header missing\"), which "
     "the library decodes; from there on the two agree"},
    {"mpegts/mp3ac325-4864-small.ts", Differs(kSound),
     "its AC-3, under stream type 4 and again as private data with an AC-3 descriptor, is read as AC-3; the last frame "
     "is cut short by the end of the capture: the reader does not deliver it, ffmpeg decodes what is there"},
    {"mpegts/sample_ac3.ts", Differs(kSound),
     "the last AC-3 frame is cut short by the end of the stream: the reader does not deliver it, ffmpeg decodes what "
     "is there"},
    {"vc1/timecode-long-with-audio.wmv", Differs(kLength),
     "the header's play duration, 30.0 s, holds for every stream of a whole ASF file (ASF 3.2), the sound's too, whose "
     "packets end at 19.7 s"},
    {"wav/short2.wav", Differs(kLength),
     "its fact chunk counts 309888 samples, 7.03 s, which the reader takes for its length; ffprobe reckons 11.8 s "
     "from the data chunk's size and the byte rate"},
    {"mpegts/h264_intra_first-small.ts", Differs(kPictures | kSound),
     "the first PES packet of each MPEG audio stream comes before the programme map, and a stream's packets before its "
     "map are passed over: 37 frames where ffmpeg, which keeps them and decodes the cut last frame, gives 43; the "
     "video starts without a key picture, and the decoder gives three pictures before the first that ffmpeg gives, "
     "from which on the two are the same"},
    {"mpegts/test.ts", Differs(kSoundStart),
     "its first PES packet of AAC holds a raw data block without the ADTS header that stream type 0x0F asks for: the "
     "reader passes over it to the first header, as GStreamer does, while ffmpeg decodes it and then drops its 1024 "
     "samples as the priming of the encoder that its fill element names (libfaac 1.28); both begin at the second "
     "packet, ffmpeg's first frame with the overlap of the block before, and from there on the two agree"},
};

/// Extensions that have no stream type, and so give codec error 5 at once.
bool UnlistedExtension(const Path& file) {
    static const std::set<std::string> kUnlisted = {".adif", ".eac3", ".flac", ".h261", ".h263", ".id3", ".ismv",
                                                    ".ivf",  ".loas", ".mka",  ".rcv",  ".vc1",  ".w16"};
    return kUnlisted.contains(file.extension().string());
}

/// The expectation for a file, and its reason; none if it must be right. The first quirk or rule that holds gives
/// it; if that says the file differs, so may it in the aspects of every later one that says so.
std::optional<std::pair<Verdict, std::string>> ExpectationFor(const Facts& file) {
    std::optional<std::pair<Verdict, std::string>> found;
    const auto add = [&](const Verdict& verdict, const char* reason) {
        if (!found) {
            found = std::pair(verdict, std::string(reason));
        } else if (found->first.expect == Expect::Differs && verdict.expect == Expect::Differs) {
            found->first.differs |= verdict.differs;
            found->second += std::string("; ") + reason;
        }
    };
    for (const Quirk& quirk : kQuirks) {
        if (file.entry.name == quirk.file) add(quirk.verdict, quirk.reason);
    }
    for (const Rule& rule : kRules) {
        if (found && found->first.expect != Expect::Differs) break;
        if (rule.verdict.expect == Expect::Differs || !found) {
            if (rule.applies(file)) add(rule.verdict, rule.reason);
        }
    }
    return found;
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
    // DVD LPCM is delivered unpacked, as plain LPCM, and so described.
    if (type == KST_STREAM_TYPE_LPCM)
        return codec.starts_with("pcm_s") || codec.starts_with("pcm_u") || codec.starts_with("pcm_f") ||
               codec == "pcm_dvd";
    if (type == KST_STREAM_TYPE_G726_ADPCM && codec.starts_with("adpcm_g726")) return true;
    return codec.starts_with(name);
}

struct Fault {
    Aspect aspect;
    std::string text;
};

struct Outcome {
    std::vector<Fault> faults;  ///< Wrong results; none if right or refused.
    std::optional<Error> refusal;
    Aspect refused = kStreams;     ///< Where the refusal came.
    std::optional<double> psnr;    ///< Of the worst picture against ffmpeg's.
    std::optional<double> snr;     ///< Of the sound against ffmpeg's.
    std::optional<ptrdiff_t> lag;  ///< Of the sound behind ffmpeg's, in frames of samples.

    void Add(Aspect aspect, const std::string& text) { faults.push_back({aspect, text}); }
    /// Keeps the first refusal; a later one is a fault of its own aspect.
    void Refuse(Aspect aspect, const Error& error) {
        if (refusal) return Add(aspect, "refused too: " + ToText(error));
        refusal = error;
        refused = aspect;
    }
    /// Whether a fault or the refusal lies among `aspects`.
    bool Within(unsigned aspects) const {
        return (refusal && (refused & aspects) != 0) ||
               std::ranges::any_of(faults, [&](const Fault& fault) { return (fault.aspect & aspects) != 0; });
    }
    /// The faults in aspects not among `excused`, and a refusal in one of them.
    std::string Outside(unsigned excused) const {
        std::ostringstream text;
        if (refusal && (refused & excused) == 0) text << "refused: " << *refusal;
        for (const Fault& fault : faults) {
            if ((fault.aspect & excused) == 0) text << (text.tellp() > 0 ? "; " : "") << fault.text;
        }
        return text.str();
    }
    std::string Summary() const {
        std::ostringstream text;
        if (refusal) text << "refused: " << *refusal;
        for (const Fault& fault : faults) text << (text.tellp() > 0 ? "; " : "") << fault.text;
        if (text.tellp() == 0) text << "right";
        if (psnr) text << " (pictures " << *psnr << " dB)";
        if (snr) text << " (sound " << *snr << " dB at a lag of " << lag.value_or(0) << ")";
        return text.str();
    }

private:
    static std::string ToText(const Error& error) {
        std::ostringstream text;
        text << error;
        return text.str();
    }
};

bool IsRead(const Pin& pin) {
    const char* unread = StreamInfo_unreadFormat(pin.Info());
    return unread && *unread == '\0';
}

/// The pins of one media type in what MediaInfo found; with `readOnly`, of the streams that are read.
std::vector<Pin> PinsOf(const Socket& socket, int32_t mediaType, bool readOnly = false) {
    std::vector<Pin> pins;
    for (int32_t i = 0; i < socket.PinCount(); ++i) {
        const Pin pin = socket.PinAt(i);
        if (StreamInfo_mediaType(pin.Info()) == mediaType && (!readOnly || IsRead(pin))) pins.push_back(pin);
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

/// How long ffmpeg decodes audio stream `index` of the file to last.
double DecodedSeconds(const Path& file, size_t index, int rate) {
    if (rate <= 0) return 0;
    const Bytes mono =
        referee::Ffmpeg("-i " + Quote(file) + " -map 0:a:" + std::to_string(index) + " -ac 1 -f s16le -");
    return static_cast<double>(mono.size() / 2) / rate;
}

/// How long the file itself shows a stream to last, whatever its headers claim: from the stream's start to the end of
/// its last packet, as ffprobe reads them; 0 if they have no times.
double PacketSpan(const Path& file, const referee::Record& stream) {
    double first = HUGE_VAL;
    double end = 0;
    const std::string select = "-select_streams " + Field(stream, "index");
    for (const auto& packet : referee::Probe(file, select + " -show_entries packet=pts_time,duration_time")) {
        if (!packet.contains("pts_time") || packet.at("pts_time") == "N/A") continue;
        const double time = ToDouble(packet, "pts_time");
        first = std::min(first, time);
        end = std::max(end, time + ToDouble(packet, "duration_time"));
    }
    if (stream.contains("start_time") && stream.at("start_time") != "N/A") first = ToDouble(stream, "start_time");
    return end > first ? end - first : 0;
}

/// The pictures that ffmpeg decodes from a video stream, at its average frame rate; 0 if it gives no rate.
double DecodedPictureSeconds(const Path& file, const referee::Record& stream) {
    const auto counted = referee::Probe(file, "-count_frames -select_streams " + Field(stream, "index") +
                                                  " -show_entries stream=nb_read_frames,avg_frame_rate");
    if (counted.empty()) return 0;
    const std::string rate = Field(counted[0], "avg_frame_rate");
    const size_t slash = rate.find('/');
    const double frames = ToDouble(counted[0], "nb_read_frames");
    const double perSecond =
        slash == std::string::npos ? 0 : std::atof(rate.c_str()) / std::max(1.0, std::atof(rate.c_str() + slash + 1));
    return perSecond > 0 ? frames / perSecond : 0;
}

void CheckInfo(const corpus::Entry& entry, const Socket& info, const std::vector<referee::Record>& streams,
               const referee::Record& format, Outcome& outcome) {
    const auto fault = [&](Aspect aspect, const std::string& text) { outcome.Add(aspect, text); };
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
        fault(kDescription, "container " + std::to_string(MediaSocket_streamType(info.Get())) + " where ffprobe sees " +
                                container->first);
    }
    const bool clockSpan = MediaSocket_streamType(info.Get()) == KST_STREAM_TYPE_MPEG_PS ||
                           MediaSocket_streamType(info.Get()) == KST_STREAM_TYPE_MPEG_TS;
    for (const auto& [kind, mediaType] : {std::pair{"video", KST_MEDIA_TYPE_VIDEO}, {"audio", KST_MEDIA_TYPE_AUDIO}}) {
        const auto expected = RefereeStreams(streams, kind);
        const auto pins = PinsOf(info, mediaType);
        if (pins.size() != expected.size()) {
            fault(kStreams, std::to_string(pins.size()) + " " + kind + " streams where ffprobe sees " +
                                std::to_string(expected.size()));
            continue;
        }
        for (size_t i = 0; i < pins.size(); ++i) {
            const KstStreamInfo* pin = pins[i].Info();
            const auto& stream = expected[i];
            const std::string where = std::string(kind) + " " + std::to_string(i) + ": ";
            // A stream that is not read is listed as what it is, and an output of its kind that has no other stream
            // to take is refused, naming it.
            if (!IsRead(pins[i])) {
                if (!PinsOf(info, mediaType, true).empty()) continue;
                Bytes out;
                const Pin output = mediaType == KST_MEDIA_TYPE_VIDEO
                                       ? Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(KST_COLOR_FORMAT_YUV420)
                                       : Audio(KST_STREAM_TYPE_LPCM);
                const std::optional<Error> error = Transcode(entry.path, output, 1, out);
                const std::string named = std::string(StreamInfo_unreadFormat(pin)) + ", which is not read.";
                if (!error || *error != Error::Codec(KST_CODEC_ERROR_UNSUPPORTED) ||
                    error->hint.find(named) == std::string::npos) {
                    fault(kStreams, where + "not read, but not refused as such");
                }
                continue;
            }
            if (!SameCodec(StreamInfo_streamType(pin), stream.at("codec_name"))) {
                fault(kDescription, where + StreamTypeName(StreamInfo_streamType(pin)) + " where ffprobe sees " +
                                        stream.at("codec_name"));
            }
            if (mediaType == KST_MEDIA_TYPE_VIDEO) {
                const int width = VideoStreamInfo_frameWidth(pin);
                const int height = VideoStreamInfo_frameHeight(pin);
                if (width != ToInt(stream, "width") || height != ToInt(stream, "height")) {
                    fault(kDescription, where + std::to_string(width) + "x" + std::to_string(height) +
                                            " where ffprobe sees " + std::to_string(ToInt(stream, "width")) + "x" +
                                            std::to_string(ToInt(stream, "height")));
                }
            } else {
                const int rate = AudioStreamInfo_sampleRate(pin);
                const int channels = AudioStreamInfo_channels(pin);
                if (rate != ToInt(stream, "sample_rate") || channels != ToInt(stream, "channels")) {
                    fault(kDescription, where + std::to_string(rate) + " Hz/" + std::to_string(channels) +
                                            " where ffprobe sees " + std::to_string(ToInt(stream, "sample_rate")) +
                                            " Hz/" + std::to_string(ToInt(stream, "channels")));
                }
            }
            // A program or transport stream gives every stream the span of its clock references, which ffprobe
            // does not report: it measures each stream by its own time stamps.
            if (clockSpan) continue;
            const auto agree = [](double value, double expected) {
                return std::abs(value - expected) <= std::max(0.2, 0.05 * expected);
            };
            const double duration = StreamInfo_duration(pin);
            // What ffprobe says, the stream's duration or else the container's, is a header's claim or an estimate
            // from the bit rate, which a cut file contradicts: there a stream lasts as long as its packets span, or as
            // ffmpeg decodes it if that is longer (packets may have no durations or, packed, no times, and a decoder
            // that fails cuts the decode short).
            const double claimed = ToDouble(stream, "duration") > 0    ? ToDouble(stream, "duration")
                                   : mediaType == KST_MEDIA_TYPE_AUDIO ? 0
                                                                       : ToDouble(format, "duration");
            // A sound stream that gives no duration of its own lasts as long as ffmpeg decodes it, not the container.
            const bool audio = mediaType == KST_MEDIA_TYPE_AUDIO;
            double held = claimed > 0 ? PacketSpan(entry.path, stream) : 0;
            if ((claimed > 0 && !agree(claimed, held)) || (claimed <= 0 && audio)) {
                held = std::max(held, audio ? DecodedSeconds(entry.path, i, ToInt(stream, "sample_rate"))
                                            : DecodedPictureSeconds(entry.path, stream));
            }
            const double expectedDuration = claimed > 0 && (held <= 0 || agree(claimed, held)) ? claimed : held;
            // The manifest's count of decoded samples is exact.
            const bool firstAudio = mediaType == KST_MEDIA_TYPE_AUDIO && i == 0 &&
                                    RefereeStreams(streams, "video").empty() && entry.frames > 0;
            const double decodedDuration = firstAudio ? double(entry.frames) / ToInt(stream, "sample_rate") : 0;
            const auto near = [&](double expected) { return agree(duration, expected); };
            if (expectedDuration > 0 && !near(expectedDuration) && !(decodedDuration > 0 && near(decodedDuration))) {
                fault(kLength, where + "lasts " + std::to_string(duration) + " s where ffmpeg finds " +
                                   std::to_string(expectedDuration) + " (ffprobe says " + std::to_string(claimed) +
                                   ")");
            }
        }
    }
}

/// The least PSNR of a picture against ffmpeg's, from what the decoders reach on the corpus, 0 where the pictures must
/// be ffmpeg's own: a fault gives less. `pixelFormat` is ffprobe's, of the stream.
double MinPsnr(int32_t streamType, const std::string& pixelFormat) {
    // JPEG's full range is kept where ffmpeg narrows it to studio range: 31 dB and more, but for a quirk named below.
    if (pixelFormat.starts_with("yuvj")) return 30;
    // Other depths and samplings are converted to 8-bit 4:2:0 otherwise than by ffmpeg: 44 dB and more.
    if (pixelFormat != "yuv420p") return 40;
    switch (streamType) {
        case KST_STREAM_TYPE_H264:
        case KST_STREAM_TYPE_VP8:
        case KST_STREAM_TYPE_VC1:
        case KST_STREAM_TYPE_WMV: return 0;
        // Inverse DCTs within the accuracy of IEEE 1180, which differ in the last bit: 54 dB and more.
        case KST_STREAM_TYPE_MPEG4_VIDEO:
        case KST_STREAM_TYPE_H263: return 50;
        // MPEG-1 and MPEG-2 video, whose errors of the inverse DCT add up over longer groups of pictures: 43 dB and
        // more.
        default: return 40;
    }
}

void CheckVideo(const Path& file, const Pin& info, const std::string& pixelFormat, bool compare, Outcome& outcome) {
    const size_t width = VideoStreamInfo_frameWidth(info.Info());
    const size_t height = VideoStreamInfo_frameHeight(info.Info());
    const size_t frameSize = width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2);
    if (frameSize == 0) return outcome.Add(kDescription, "video without a size");
    Bytes ours;
    if (auto error = Transcode(file, Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(KST_COLOR_FORMAT_YUV420),
                               frameSize * kPictureCount, ours)) {
        return outcome.Refuse(kPictures, *error);
    }
    if (!compare) return;
    // Pictures are delivered as stored: a rotation in the container's display matrix is metadata.
    // Without "unaligned", ffmpeg does not apply a left crop that is not a multiple of its alignment.
    const Bytes expected = referee::Ffmpeg("-flags unaligned -noautorotate -i " + Quote(file) +
                                           " -map 0:v:0 -fps_mode passthrough -frames:v " +
                                           std::to_string(kPictureCount) + " -pix_fmt yuv420p -f rawvideo -");
    const size_t count = std::min(ours.size() / frameSize, size_t{kPictureCount});
    if (ours.empty() || ours.size() % frameSize != 0) {
        return outcome.Add(kPictures, "video: " + std::to_string(ours.size()) + " bytes, not whole pictures of " +
                                          std::to_string(frameSize));
    }
    if (count != std::min(expected.size() / frameSize, size_t{kPictureCount})) {
        return outcome.Add(kPictures, "video: " + std::to_string(count) + " pictures where ffmpeg gives " +
                                          std::to_string(expected.size() / frameSize));
    }
    const ByteSpan compared = ByteSpan(ours).first(count * frameSize);
    const ByteSpan reference = ByteSpan(expected).first(count * frameSize);
    const double psnr = WorstFramePsnr(compared, reference, frameSize);
    outcome.psnr = psnr;
    const double least = MinPsnr(StreamInfo_streamType(info.Info()), pixelFormat);
    if (least == 0) {
        if (const auto same = SameBytes(compared, reference, frameSize); !same) {
            outcome.Add(kPictures, std::string("video: not ffmpeg's pictures: ") + same.message());
        }
    } else if (psnr < least) {
        outcome.Add(kPictures, "video: a picture at " + std::to_string(psnr) + " dB");
    }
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

/// Whether the AAC of the first audio stream substitutes noise for a band (ISO/IEC 14496-3, 4.6.13) in many frames of
/// the seconds compared: two right decoders draw different noise, so such sound is held to ffmpeg's length and its
/// bands to ffmpeg's energy, not compared sample by sample. ffmpeg copies the stream out into ADTS, whatever holds it.
/// Only the first channel of each frame is read, which undercounts: in aac/adts_CBR88_8s.aac it substitutes noise in
/// 56% of the frames compared, ffmpeg's encoder with -aac_pns 1 on noise in all, other encoders' AAC in the corpus in
/// none.
bool NoiseSubstituted(const Path& file, const referee::Record& stream) {
    if (Field(stream, "codec_name") != "aac") return false;
    try {
        const Bytes adts = referee::Ffmpeg("-i " + Quote(file) + " -map 0:a:0 -c:a copy -t " +
                                           std::to_string(kSeconds + 0.5) + " -f adts -");
        return corpus::AdtsNoiseShare(adts) >= 0.25;
    } catch (const std::exception&) {
        return false;  // ffmpeg writes no ADTS of it, as of AAC in LATM.
    }
}

/// The samples of one frame of the codec that ffprobe names: the most by which two right decoders' starts differ. PCM
/// has none. `profile` is ffprobe's; HE-AAC doubles the core's 1024 samples.
int CodecFrame(const std::string& codec, const std::string& profile) {
    // G.711's concealment (ITU-T G.711 Appendix I) works in frames of 10 ms, and its output lags by 3.75 ms.
    if (codec == "pcm_alaw" || codec == "pcm_mulaw") return 80;
    if (codec.starts_with("pcm_") || codec.starts_with("adpcm_g726")) return 0;
    if (codec == "aac") return profile.starts_with("HE") ? 2048 : 1024;
    if (codec == "mp1") return 384;
    if (codec == "ac3" || codec == "eac3") return 1536;
    if (codec == "dts") return 512;
    if (codec.starts_with("wmav")) return 2048;
    if (codec == "vorbis" || codec == "wmapro" || codec == "wmalossless") return 4096;
    return 1152;
}

/// The least SNR against ffmpeg's samples, as the decoders' own tests reach it against ffmpeg's: AAC and MPEG audio
/// within one step (70 dB and more), AC-3 65 dB; PCM is the same but for rounding.
double MinSnr(const std::string& codec) {
    if (codec == "aac" || codec == "mp1" || codec == "mp2" || codec == "mp3") return 70;
    if (codec == "ac3" || codec == "eac3") return 65;
    if (codec.starts_with("pcm_")) return 90;
    return 60;
}

/// AC-3 leaves the value of a coefficient without bits to the decoder's own noise (ATSC A/52, 7.3.4, dither), which no
/// two decoders draw alike: two right decoders are as close as the file's noise lets them be, as close as ffmpeg is to
/// itself when it draws other noise (`-cons_noisegen 1`). Ours is held to that less 1 dB, and to 65 dB at most. So
/// measured: ffmpeg against itself 23.8 dB in ac3/stereo_44k.ac3, 24.0 in the Sony M2TS, 50.4 in dvd_still_frame.vob;
/// ours against ffmpeg 25.2, 25.2 and 51.7, and against liba52 through GStreamer 25.1, 25.2 and 51.6. Where ours and
/// ffmpeg's differ, ffmpeg's two decodes differ as well: in no coefficient that has bits.
double LeastAc3Snr(const Path& file, const std::string& options) {
    const std::vector<int16_t> usual = referee::DecodeAudio(file, options);
    const std::vector<int16_t> otherNoise = referee::DecodeAudio(file, options, "-cons_noisegen 1");
    const size_t length = std::min(otherNoise.size(), usual.size());
    const double itself = Snr(std::span(otherNoise).first(length), std::span(usual).first(length));
    return std::min(MinSnr("ac3"), itself - 1);
}

/// Bare AC-3 files in which ffmpeg 5.1 misplaces a block where the centre alone switches to short blocks (A/52,
/// 7.9.4.2): in ac3/millers_crossing_4.0.ac3, frame 39 block 6, ffmpeg gives the centre's samples to the right channel
/// and leaves the centre near silent, where liba52 gives them to the centre, as ours does. Over the file ffmpeg is 34.0
/// dB from liba52 and ours 40.8 (ours 34.3 from ffmpeg, the rest of the difference dither), so such a file's sound is
/// held to liba52's decode through GStreamer, with its dynamic range compression on, as ffmpeg's and ours are by
/// default.
const std::set<std::string> kShortBlocksMisplacedByFfmpeg = {"ac3/millers_crossing_4.0.ac3"};

std::vector<int16_t> Liba52Decode(const Path& file) {
    const std::string output = RunOrThrow("gst-launch-1.0 -q filesrc location=" + Quote(file) +
                                          " ! ac3parse ! a52dec drc=true ! audioconvert dithering=none "
                                          "noise-shaping=none ! audio/x-raw,format=S16LE ! fdsink fd=1")
                                   .output;
    return AsSamples<int16_t>(ByteSpan(reinterpret_cast<const uint8_t*>(output.data()), output.size()));
}

/// The level of each band of each channel of `ours` against `theirs`, where theirs is within 60 dB of its loudest: a
/// text for the first band that is more than 1 dB off, empty if none is.
std::string BandsOff(std::span<const int16_t> ours, std::span<const int16_t> theirs, int channels) {
    constexpr double kBand = 1.0 / 64;
    for (int channel = 0; channel < channels; ++channel) {
        std::vector<double> levels;
        for (double from = 0; from < 0.5 - kBand / 2; from += kBand) {
            levels.push_back(BandLevel(theirs, channels, channel, from, from + kBand));
        }
        const double loudest = std::ranges::max(levels);
        for (size_t band = 0; band < levels.size(); ++band) {
            if (levels[band] < loudest - 60) continue;
            const double from = static_cast<double>(band) * kBand;
            const double level = BandLevel(ours, channels, channel, from, from + kBand);
            if (std::abs(level - levels[band]) > 1) {
                return "channel " + std::to_string(channel) + " at " + std::to_string(from) +
                       " of the rate: " + std::to_string(level) + " dB where ffmpeg gives " +
                       std::to_string(levels[band]);
            }
        }
    }
    return "";
}

/// How near two decodes come at the lag within one frame of the codec where they come nearest.
struct Agreement {
    ptrdiff_t lag = 0;  ///< Of ours behind ffmpeg's, in frames of samples.
    double snr = 0;
    double rmsError = 0;

    std::string Text() const {
        return std::to_string(snr) + " dB against ffmpeg at a lag of " + std::to_string(lag) +
               " frames, an RMS error of " + std::to_string(rmsError);
    }
};

/// `frame` counts samples of all channels.
Agreement Agree(std::span<const int16_t> ours, std::span<const int16_t> theirs, int channels, size_t frame) {
    const ptrdiff_t lag = BestLag(ours, theirs, channels, static_cast<int>(frame / channels));
    return {lag / channels, Snr(ours, theirs, lag), RmsError(ours, theirs, lag)};
}

struct SoundCheck {
    const referee::Record* stream = nullptr;  ///< ffprobe's first audio stream; none where nothing is compared.
    bool noiseSubstituted = false;
    bool shortBlocksMisplaced = false;  ///< held to liba52's decode
};

void CheckAudio(const Path& file, const Pin& info, const SoundCheck& check, Outcome& outcome) {
    const int channels = AudioStreamInfo_channels(info.Info());
    const int rate = AudioStreamInfo_sampleRate(info.Info());
    if (channels <= 0 || rate <= 0) return outcome.Add(kDescription, "audio without rate or channels");
    const size_t wanted = static_cast<size_t>(kSeconds * rate) * channels;
    Bytes bytes;
    if (auto error = Transcode(file, Audio(KST_STREAM_TYPE_LPCM).Bits(16), wanted * 2, bytes)) {
        return outcome.Refuse(kSound, *error);
    }
    if (!check.stream) return;
    const std::string codec = Field(*check.stream, "codec_name");
    const auto ours = AsSamples<int16_t>(bytes);
    // The MPEG audio conformance streams come with the reference decoder's output, which outranks ffmpeg's.
    const Path reference = Path(file).replace_extension(".ref.pcm");
    const bool conformance = std::filesystem::exists(reference);
    const std::string duration = "-t " + std::to_string(kSeconds + 0.5);
    auto expected = conformance                  ? AsSamples<int16_t>(ReadFile(reference))
                    : check.shortBlocksMisplaced ? Liba52Decode(file)
                                                 : referee::DecodeAudio(file, duration);
    expected.resize(std::min(expected.size(), static_cast<size_t>((kSeconds + 0.5) * rate) * channels));
    if (ours.empty()) return outcome.Add(kSound, "audio: no samples");
    const size_t length = std::min(ours.size(), wanted);
    const size_t expectedLength = std::min(expected.size(), wanted);
    const size_t frame = static_cast<size_t>(CodecFrame(codec, Field(*check.stream, "profile"))) * channels;
    if (check.noiseSubstituted) {
        if (length + frame < expectedLength || length > expectedLength + frame) {
            return outcome.Add(kSound, "audio: " + std::to_string(length) + " samples where ffmpeg gives " +
                                           std::to_string(expectedLength));
        }
        const std::string off =
            BandsOff(std::span(ours).first(length), std::span(expected).first(expectedLength), channels);
        if (!off.empty()) outcome.Add(kSound, "audio: noise of another energy, " + off);
        return;
    }
    if (!conformance && length < expectedLength * 9 / 10) {
        return outcome.Add(kSound, "audio: " + std::to_string(ours.size()) + " samples where ffmpeg gives " +
                                       std::to_string(expected.size()));
    }
    const std::span<const int16_t> head = std::span(ours).first(length);
    const std::span<const int16_t> theirs = expected;
    const Agreement whole = Agree(head, theirs, channels, frame);
    outcome.snr = whole.snr;
    outcome.lag = whole.lag;
    const double least = codec == "ac3" ? LeastAc3Snr(file, duration) : MinSnr(codec);
    const auto close = [&](const Agreement& agreement) {
        return agreement.snr >= least || agreement.rmsError <= kMaxRmsError;
    };
    if (close(whole)) return;
    if (frame > 0 && head.size() > frame && theirs.size() > frame) {
        const Agreement later = Agree(head.subspan(frame), theirs.subspan(frame), channels, frame);
        if (close(later)) {
            return outcome.Add(kSoundStart, "audio: " + whole.Text() + "; after the first frame " + later.Text());
        }
    }
    outcome.Add(kSound, "audio: " + whole.Text());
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
        return outcome.Refuse(kPictures, *error);
    }
    if (ours.size() < size || Md5(ByteSpan(ours).first(size)) != match[2].str()) {
        outcome.Add(kPictures, "video: the first " + match[1].str() + " pictures differ from the origin's");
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
        outcome.Refuse(kStreams, Error::Of(MediaInfo_error(media.get())));
        return outcome;
    }
    const Socket info(socketHandle);
    const std::vector<Pin> video = PinsOf(info, KST_MEDIA_TYPE_VIDEO, true);
    const std::vector<Pin> audio = PinsOf(info, KST_MEDIA_TYPE_AUDIO, true);
    if (damaged || !RefereeDecodes(entry)) {
        // Only that nothing breaks, and whether the streams are refused: there is nothing to compare with.
        Outcome decoded;
        if (!damaged && !video.empty()) CheckReferencePictures(entry, video[0], outcome);
        if (!video.empty()) CheckVideo(entry.path, video[0], "", false, decoded);
        if (!audio.empty()) CheckAudio(entry.path, audio[0], {}, decoded);
        if (decoded.refusal && !outcome.refusal) outcome.Refuse(decoded.refused, *decoded.refusal);
        return outcome;
    }
    const std::vector<referee::Record> streams = referee::Probe(entry.path, "-show_streams");
    CheckInfo(entry, info, streams, referee::Probe(entry.path, "-show_format").at(0), outcome);
    const std::vector<referee::Record> videoStreams = RefereeStreams(streams, "video");
    if (video.empty() && audio.empty()) outcome.Add(kStreams, "no streams");
    if (!video.empty()) {
        CheckVideo(entry.path, video[0], videoStreams.empty() ? "" : Field(videoStreams[0], "pix_fmt"), true, outcome);
    }
    if (!audio.empty()) {
        const std::vector<referee::Record> audioStreams = RefereeStreams(streams, "audio");
        if (audioStreams.empty()) return outcome;
        CheckAudio(entry.path, audio[0],
                   {&audioStreams[0], NoiseSubstituted(entry.path, audioStreams[0]),
                    kShortBlocksMisplacedByFfmpeg.contains(entry.name)},
                   outcome);
    }
    return outcome;
}

/// The folders of the corpus's manifest, such as "aac/"; one that says there is no corpus if there is none.
std::vector<std::string> Folders() {
    std::set<std::string> folders;
    for (const corpus::Entry& entry : corpus::Entries()) {
        if (const size_t slash = entry.name.find('/'); slash != std::string::npos) {
            folders.insert(entry.name.substr(0, slash + 1));
        }
    }
    if (folders.empty()) return {"no_corpus"};
    return {folders.begin(), folders.end()};
}

/// Whether a file was damaged on purpose: it lies in "damaged/", or its manifest line says that it is one of its
/// origin's malformed, truncated or crash-provoking inputs.
bool Damaged(const corpus::Entry& entry) {
    return entry.name.starts_with("damaged/") ||
           entry.notes.find("malformed, truncated or crash-provoking") != std::string::npos;
}

/// Holds a file to what the rules above expect of it.
void Judge(const corpus::Entry& entry) {
    const bool damaged = Damaged(entry);
    Outcome outcome;
    try {
        outcome = Check(entry, damaged);
    } catch (const std::exception& error) {
        outcome.Add(kStreams, std::string("referee: ") + error.what());
    }
    std::cout << "[corpus] " << entry.name << "\t" << outcome.Summary() << "\n";
    if (UnlistedExtension(entry.path)) {
        // Input sockets and MediaInfo take a file's type from its extension alone.
        EXPECT_EQ(outcome.refusal, Error::Codec(KST_CODEC_ERROR_UNSUPPORTED)) << entry.name;
        return;
    }
    if (damaged) {
        EXPECT_TRUE(outcome.faults.empty()) << entry.name << ": " << outcome.Summary();
        return;
    }
    const auto expectation = ExpectationFor(Facts(entry));
    const Verdict verdict = expectation ? expectation->first : Verdict{};
    const std::string reason = expectation ? expectation->second : "";
    switch (verdict.expect) {
        case Expect::KnownFailure:
            EXPECT_TRUE(!outcome.faults.empty() || outcome.refusal) << entry.name << " is now right: drop its row";
            break;
        case Expect::Differs:
            // What the difference does not touch still holds, and what it touches differs.
            EXPECT_EQ(outcome.Outside(verdict.differs), "") << entry.name << ", which differs as " << reason;
            EXPECT_TRUE(outcome.Within(verdict.differs))
                << entry.name << " is right where it is said to differ as " << reason;
            break;
        case Expect::Refused:
            EXPECT_TRUE(outcome.refusal && SameCause(*outcome.refusal, verdict))
                << entry.name << " is not refused as " << reason << ": " << outcome.Summary();
            EXPECT_TRUE(outcome.faults.empty()) << entry.name << ": " << outcome.Summary();
            break;
        case Expect::Right:
            EXPECT_TRUE(outcome.faults.empty()) << entry.name << ": " << outcome.Summary();
            if (outcome.refusal && RefereeDecodes(entry)) ADD_FAILURE() << entry.name << " " << outcome.Summary();
            break;
    }
}

class Corpus : public testing::TestWithParam<std::string> {};

TEST_P(Corpus, EveryFileIsRightOrRefusedForAReason) {
    SKIP_WITHOUT_CORPUS();
    const std::vector<corpus::Entry> entries = corpus::Entries(GetParam());
    if (entries.empty()) GTEST_SKIP() << "the corpus lists no file in " << GetParam();
    for (const corpus::Entry& entry : entries) Judge(entry);
}

INSTANTIATE_TEST_SUITE_P(Folders, Corpus, testing::ValuesIn(Folders()),
                         [](const auto& info) { return corpus::TestName(info.param); });

/// An entry for a file that no manifest lists, with its streams' codecs, sizes and rates as ffprobe gives them, in the
/// manifest's form.
corpus::Entry Unlisted(const std::string& name, const Path& file) {
    corpus::Entry entry{.name = "unlisted/" + name, .path = file};
    for (const referee::Record& stream : Facts::Probe(file, "-show_streams")) {
        const std::string profile = Field(stream, "profile");
        const std::string dimensions =
            Field(stream, "codec_type") == "video"
                ? Field(stream, "width") + "x" + Field(stream, "height") + " " + Field(stream, "pix_fmt")
                : Field(stream, "sample_rate") + " Hz/" + Field(stream, "channels");
        const std::string separator = entry.codecs.empty() ? "" : " + ";
        entry.codecs += separator + Field(stream, "codec_name") + (profile.empty() ? "" : "/" + profile);
        entry.dimensions += separator + dimensions;
    }
    return entry;
}

/// `file` cut a tenth of the way into its first packet, of any stream, that begins `seconds` or more after the first.
Path CutInsidePacket(const Path& file, const std::string& name, double seconds) {
    const auto packets = referee::Probe(file, "-show_entries packet=pts_time,pos,size");
    const auto first =
        std::ranges::find_if(packets, [](const auto& packet) { return ToDouble(packet, "pts_time") >= 0; });
    const auto cut = std::ranges::find_if(packets, [&](const referee::Record& packet) {
        return ToDouble(packet, "pts_time") >= ToDouble(*first, "pts_time") + seconds;
    });
    if (cut == packets.end())
        throw std::runtime_error("no packet " + std::to_string(seconds) + " s into " + file.string());
    const Bytes whole = ReadFile(file);
    const size_t end = std::stoul(cut->at("pos")) + std::stoul(cut->at("size")) / 10;
    return TempFile(name, ByteSpan(whole).first(std::min(end, whole.size())));
}

// Files that no manifest lists, made as other people's files come, judged by the same rules from what they show: AAC
// whose frames substitute noise for bands, a WebM cut after 5 s of the minute that its segment states, and where there
// is a corpus, WMA Lossless cut inside a packet, of which ffprobe estimates 0.47 s from the header's bit rate where
// ffmpeg decodes 2.8 s, and whose format's average byte rate is six times that of its packets.
TEST(Corpus, FilesThatNoManifestListsAreJudgedByTheSameRules) {
    Judge(Unlisted("noise.aac", referee::Fixture("noise.aac",
                                                 "-f lavfi -i anoisesrc=d=4:c=pink:r=44100:a=0.3:seed=2 -ac 2 "
                                                 "-c:a aac -b:a 64k -aac_pns 1")));
    const Path minute =
        referee::Fixture("minute.webm", referee::VideoSource(176, 144, 25 * 60) + referee::AudioSource(44100, 2, 60) +
                                            "-c:v libvpx -b:v 100k -c:a libvorbis");
    Judge(Unlisted("cut.webm", CutInsidePacket(minute, "cut.webm", 5)));
    if (corpus::Missing({"asf/lossless.wma"}).empty()) {
        Judge(Unlisted("cut.wma", CutInsidePacket(corpus::File("asf/lossless.wma"), "cut.wma", 2.5)));
    }
}

}  // namespace
}  // namespace test
