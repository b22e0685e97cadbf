// The sound of every file of the corpus that has any, coded again through one preset of each output family, held to
// ffmpeg's decode of the source: as long, but for a frame of the output's codec and the delay that its encoder adds,
// and without a stretch of silence or a cut that ffmpeg's decode lacks.
//
// One case per folder of the manifest. CI codes each file through one family, in turn by the file's place in the
// manifest, so that every family meets a share of the corpus; with KESTRUNE_SOUND_FAMILIES=all (scripts/sound-corpus)
// every file goes through every family, and with the name of one family, through that one. Of a file that the manifest
// marks as damaged only what ffmpeg decodes before its first error is intact, and only that is compared. A file whose
// sound the library refuses at open is listed and passed over: the corpus test judges refusals. Of the readings of the
// source (ffmpeg's, and the reference decoder's beside a conformance stream), ours is held to the one nearest to it;
// the files known to differ are listed with the cause.
//
// Each file's sound is also coded by a job that the continue callback stops at its first call and at 0.01 s, into WAV
// and, in turn, one of AAC, MP3, WMA and Ogg Vorbis (every one with KESTRUNE_SOUND_FAMILIES=all): it gives sound of
// the source, or fails for want of a sample and leaves no file.
#include <kestrune/presets.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include "support/corpus.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

/// An output family: a preset, and what its encoder may add to the length. `frame` and `delay` are in samples at the
/// output's rate.
struct Family {
    const char* name;
    const char* preset;
    const char* file;
    int frame;
    int delay;
};

// An elementary stream signals no encoder's delay (docs/formats.md): the 481 samples of MPEG audio's polyphase filter
// bank, to which layer III adds twice the 576 of its hybrid one; and layer III flushes its filter banks at the end,
// which may take a frame more. MP4's edit list skips AAC's priming. Vorbis's blocks are timed from their first sample.
constexpr Family kFamilies[] = {
    {"aac-mp4", KST_PRESET_MP4_AAC_GOOD_QUALITY, "sound.mp4", 1024, 0},
    {"mp2-dvd", KST_PRESET_MP2_DVD, "sound.mp2", 1152, 481},
    {"vorbis-webm", KST_PRESET_WEBM_VP8_VORBIS, "sound.webm", 2048, 0},
    {"mp3", KST_PRESET_MP3_44100HZ_128KBPS, "sound.mp3", 2 * 1152, 481 + 2 * 576},
    {"wav", KST_PRESET_WAV_AUDIOCD, "sound.wav", 1, 0},
};

/// The samples of one frame of the source's codec, as ffprobe names it, at its own rate: ffmpeg's decoder may begin or
/// end a frame away from ours. 0 for PCM; a frame of the usual size for a codec not named.
int SourceFrame(const referee::Record& stream) {
    const std::string codec = stream.contains("codec_name") ? stream.at("codec_name") : "";
    const std::string profile = stream.contains("profile") ? stream.at("profile") : "";
    if (codec.starts_with("pcm_")) return 0;
    if (codec == "aac") return profile.starts_with("HE") ? 2048 : 1024;
    if (codec == "mp1") return 384;
    if (codec == "mp2" || codec == "mp3") return 1152;
    if (codec == "ac3" || codec == "eac3") return 1536;
    if (codec == "vorbis") return 2048;
    if (codec.starts_with("wma")) return 2048;
    return 1024;
}
constexpr int kFamilyCount = static_cast<int>(std::size(kFamilies));

// Both decodes are compared as ffmpeg gives them in one channel at this rate, in blocks of 5 ms.
constexpr int kRate = 16000;
constexpr int kBlock = kRate / 200;
constexpr double kBlockSeconds = 1.0 / 200;
constexpr auto kDecodeOptions = "-ac 1 -ar 16000";
// The source's low-frequency channel counts too: a downmix may keep it, and ffmpeg's leaves it out by default.
constexpr auto kSourceDecodeOptions = "-lfe_mix_level 1 -ac 1 -ar 16000";
// Of 16-bit samples, the RMS of a block: below kSilent it is silence (about -70 dBFS), above kSounding it holds sound
// (about -50 dBFS) that a stretch of silence would lose.
constexpr double kSilent = 10;
constexpr double kSounding = 100;
// A stretch of silence shorter than this may be the encoder's own at a quiet moment.
constexpr int kLongestSilentBlocks = 4;
// The time line is judged in windows of 1 s, each of which must keep the lag of the whole to within 10 ms.
constexpr int kWindowBlocks = 200;
constexpr int kLagTolerance = 2;
constexpr int kLocalSearch = 40;

/// A file whose sound is known to come out unlike ffmpeg's decode through some families: for a fault not yet mended,
/// by a rule of the library (a refusal or G.711's first silence that docs/formats.md gives, a gap in the source's
/// times that the encoders keep as silence), or where ffmpeg is not the referee to trust. Each must still come out so
/// through those families, or its row goes.
struct Known {
    const char* file;
    const char* families;  // The names of the families, or "" for all.
    const char* cause;
};

constexpr Known kKnown[] = {
    {"ac3/count-english.ac3", "",
     "AC-3 at half the sample rate (bsid 9): the decoder refuses the reduced rates as invalid, which ends the job"},
    {"mp4/packed_maindata_mp3.mp4", "aac-mp4 mp2-dvd vorbis-webm mp3 wav",
     "MP3 whose samples each hold a frame packed to its own main data (main_data_begin 0), not the length that its "
     "bit rate gives: ffmpeg's decode errs on 127 of the 288 and gives 18 ms more than the frames hold, 25 ms of it "
     "before 3.6 s, so that its lag moves; the last frame, shorter than its bit rate's length, ends the stream "
     "unread"},
    {"mpegaudio/l1-fl2.mp1", "wav", "a conformance stream that ffmpeg does not decode as the reference decoder does"},
    {"mpegaudio/l2-fl11.mp2", "vorbis-webm mp3",
     "a conformance stream whose first frame ffmpeg's decode leaves out, where the reference decoder keeps it"},
    {"mpegaudio/l3-he_mode.mp3", "aac-mp4 mp2-dvd wav",
     "a conformance stream that ffmpeg does not decode as the reference decoder does"},
    {"mpegaudio/l3-hecommon.mp3", "vorbis-webm",
     "a frame of reserved emphasis, which our decoder and the reference decoder pass over: the stream's times hold "
     "it, as a copy keeps it (ffmpeg's too), so the encoders keep its time as silence, as for any frame passed over, "
     "where WAV and the reference decoder close up and ffmpeg decodes it"},
    {"speech/8kulaw.wav", "wav",
     "G.711 decoding puts 30 samples of silence first (docs/formats.md): 3.75 ms longer than ffmpeg's decode"},
    {"speech/test12.wav", "wav",
     "G.711 decoding puts 30 samples of silence first (docs/formats.md): 3.75 ms longer than ffmpeg's decode"},
};

const Known* KnownFor(const corpus::Entry& entry, const Family& family) {
    for (const Known& known : kKnown) {
        if (entry.name != known.file) continue;
        std::istringstream names(known.families);
        const bool all = std::string_view(known.families).empty();
        if (all || std::ranges::find(std::istream_iterator<std::string>(names), std::istream_iterator<std::string>(),
                                     std::string(family.name)) != std::istream_iterator<std::string>())
            return &known;
    }
    return nullptr;
}

/// The families that the environment asks for, for the file at `index` in the manifest.
std::vector<const Family*> FamiliesFor(size_t index) {
    const char* asked = std::getenv("KESTRUNE_SOUND_FAMILIES");
    std::vector<const Family*> families;
    for (const Family& family : kFamilies) {
        if (asked && (std::string_view(asked) == "all" || std::string_view(asked) == family.name))
            families.push_back(&family);
    }
    if (!asked) families.push_back(&kFamilies[(index + 1) % kFamilyCount]);
    return families;
}

/// Whether a file was damaged on purpose, as the corpus test reads the manifest.
bool Damaged(const corpus::Entry& entry) {
    return entry.name.starts_with("damaged/") ||
           entry.notes.find("malformed, truncated or crash-provoking") != std::string::npos;
}

/// ffprobe's first audio stream of the file; none if it has none, or ffmpeg cannot read it.
std::optional<referee::Record> FirstSound(const corpus::Entry& entry) {
    if (entry.notes.find("ffmpeg cannot decode") != std::string::npos) return std::nullopt;
    try {
        for (const referee::Record& stream : referee::Probe(entry.path, "-show_streams")) {
            if (stream.contains("codec_type") && stream.at("codec_type") == "audio") return stream;
        }
    } catch (const std::exception&) {
        // There is nothing to compare with.
    }
    return std::nullopt;
}

/// ffmpeg's decode of the source's first audio stream, in one of its readings; of a damaged file only what comes before
/// its first error.
std::vector<int16_t> RefereeSound(const Path& file, bool damaged, const std::string& inputOptions = "") {
    if (!damaged) return referee::DecodeAudio(file, kSourceDecodeOptions, inputOptions);
    const ProcessResult result = Run("ffmpeg -nostdin -v error -xerror -threads 1 " + inputOptions + " -i " +
                                     Quote(file) + " -map 0:a:0 " + kSourceDecodeOptions + " -f s16le -");
    return AsSamples<int16_t>(ByteSpan(reinterpret_cast<const uint8_t*>(result.output.data()), result.output.size()));
}

/// ffmpeg's decode of the source, as it plays it or as the source holds it.
struct Reading {
    const char* name;
    std::vector<int16_t> sound;
};

/// What the stream or its container says to trim, and the library keeps (docs/formats.md), ffmpeg trims: AAC's
/// priming ("priming samples stay", also where only iTunes' tag gives it), the gapless information of an MPEG audio
/// "Xing" or "Info" frame ("unread"), and the samples after an MP4 edit list's segment that ends before the media
/// ("delivered all the same"). Beside its decode as it plays the source come those that trim none of these, where
/// they differ, and the output of the standard's reference decoder for a conformance stream that has one beside it,
/// where ffmpeg's decode is a frame or more away from it; ours is held to the one nearest to it in length.
std::vector<Reading> RefereeReadings(const corpus::Entry& entry, bool damaged, const referee::Record& sound) {
    std::vector<Reading> readings;
    readings.push_back({"as played", RefereeSound(entry.path, damaged)});
    const Path reference = Path(entry.path).replace_extension(".ref.pcm");
    if (std::filesystem::exists(reference) && sound.contains("sample_rate") && sound.contains("channels")) {
        readings.push_back({"of the reference decoder", referee::DecodeAudio(reference, kSourceDecodeOptions,
                                                                             "-f s16le -ar " + sound.at("sample_rate") +
                                                                                 " -ac " + sound.at("channels"))});
    }
    const std::string extension = entry.path.extension().string();
    const bool mp4 = std::set<std::string>{".mp4", ".m4a", ".m4v", ".mov", ".3gp", ".3g2"}.contains(extension);
    const struct {
        const char* name;
        const char* options;
        bool mp4;
    } kUntrimmed[] = {
        {"untrimmed", "-flags2 +skip_manual", false},
        {"untrimmed, past the edit list", "-ignore_editlist 1 -flags2 +skip_manual", true},
    };
    for (const auto& untrimmed : kUntrimmed) {
        if (untrimmed.mp4 && !mp4) continue;
        std::vector<int16_t> sound = RefereeSound(entry.path, damaged, untrimmed.options);
        const bool differs = std::ranges::none_of(readings, [&](const Reading& reading) {
            return std::abs(std::ssize(reading.sound) - std::ssize(sound)) < kBlock;
        });
        if (differs) readings.push_back({untrimmed.name, std::move(sound)});
    }
    return readings;
}

std::vector<double> Envelope(std::span<const int16_t> samples) {
    std::vector<double> levels(samples.size() / kBlock);
    for (size_t i = 0; i < levels.size(); ++i) {
        double sum = 0;
        for (const int16_t sample : samples.subspan(i * kBlock, kBlock)) sum += static_cast<double>(sample) * sample;
        levels[i] = std::sqrt(sum / kBlock);
    }
    return levels;
}

/// How unlike the two envelopes are over blocks [from, to) of `theirs`, with ours `lag` blocks later; infinite
/// without overlap.
double Cost(const std::vector<double>& ours, const std::vector<double>& theirs, int lag, int from, int to) {
    double sum = 0;
    int count = 0;
    for (int i = std::max(from, -lag); i < to && i + lag < std::ssize(ours); ++i) {
        sum += std::abs(std::log1p(ours[i + lag]) - std::log1p(theirs[i]));
        ++count;
    }
    return count > (to - from) / 2 ? sum / count : INFINITY;
}

/// The lag in blocks, within `range` of `around`, at which ours best follows theirs over [from, to); of those that
/// follow it about as well, as the periods of a repeated sound do, the nearest to `around`. None where no lag stands
/// out: a steady sound, or silence, fits every lag alike.
std::optional<int> BestLag(const std::vector<double>& ours, const std::vector<double>& theirs, int around, int range,
                           int from, int to) {
    std::vector<double> costs;
    for (int lag = around - range; lag <= around + range; ++lag) costs.push_back(Cost(ours, theirs, lag, from, to));
    const auto best = std::ranges::min_element(costs, [&](double a, double b) { return a < b; });
    if (!std::isfinite(*best)) return std::nullopt;
    std::vector<double> sorted = costs;
    std::ranges::sort(sorted);
    const double median = sorted[sorted.size() / 2];
    // In log1p of the RMS: below a twentieth the lags differ in the envelope's noise alone.
    constexpr double kDistinct = 0.05;
    if (!(*best < 0.5 * median) || median < kDistinct) return std::nullopt;
    constexpr double kAboutAsWell = 1.2;
    int chosen = around - range + static_cast<int>(best - costs.begin());
    for (int lag = around - range; lag <= around + range; ++lag) {
        const bool asWell = costs[lag - around + range] <= kAboutAsWell * *best;
        if (asWell && std::abs(lag - around) < std::abs(chosen - around)) chosen = lag;
    }
    return chosen;
}

// Waveforms are compared below 2 kHz, where every output family keeps them: as sums of kLowBandStep samples.
constexpr int kLowBandStep = 4;

std::vector<double> LowBand(std::span<const int16_t> samples) {
    std::vector<double> sums(samples.size() / kLowBandStep);
    for (size_t i = 0; i < sums.size(); ++i) {
        for (const int16_t sample : samples.subspan(i * kLowBandStep, kLowBandStep)) sums[i] += sample;
    }
    return sums;
}

/// Whether ours, about `lag` blocks later (within `slack`), follows theirs sample by sample over blocks [from, to):
/// where an envelope seems to move, the waveforms tell, since they agree only where nothing was cut or put in.
bool FollowsTheWaveform(const std::vector<double>& ours, const std::vector<double>& theirs, int lag, int slack,
                        int from, int to) {
    // Of the normalised cross-correlation: well above what a cut within the window leaves.
    constexpr double kAgreement = 0.9;
    constexpr int kPerBlock = kBlock / kLowBandStep;
    for (int shift = (lag - slack) * kPerBlock; shift <= (lag + slack) * kPerBlock; ++shift) {
        double product = 0;
        double ourEnergy = 0;
        double theirEnergy = 0;
        for (int i = std::max(from * kPerBlock, -shift);
             i < to * kPerBlock && i + shift < std::ssize(ours) && i < std::ssize(theirs); ++i) {
            product += ours[i + shift] * theirs[i];
            ourEnergy += ours[i + shift] * ours[i + shift];
            theirEnergy += theirs[i] * theirs[i];
        }
        if (ourEnergy > 0 && theirEnergy > 0 && product / std::sqrt(ourEnergy * theirEnergy) >= kAgreement) return true;
    }
    return false;
}

/// What is wrong with our sound, judged against ffmpeg's decode of the source; empty if nothing is.
std::string Judge(std::span<const int16_t> ours, std::span<const int16_t> theirs, const Family& family, int outputRate,
                  double sourceFrame, bool damaged, std::string& figures) {
    std::ostringstream faults;
    const double allowed = static_cast<double>(family.frame + family.delay) / outputRate + sourceFrame + 2.0 / kRate;
    const double ourSeconds = static_cast<double>(ours.size()) / kRate;
    const double theirSeconds = static_cast<double>(theirs.size()) / kRate;
    // What a damaged file holds after its first error may or may not be kept.
    if (damaged ? ourSeconds < theirSeconds - allowed : std::abs(ourSeconds - theirSeconds) > allowed) {
        faults << "lasts " << ourSeconds << " s where ffmpeg's decode lasts " << theirSeconds << " s (allowed "
               << allowed << " s); ";
    }

    const std::vector<double> ourLevels = Envelope(ours);
    const std::vector<double> theirLevels = Envelope(theirs);
    const std::vector<double> ourLow = LowBand(ours);
    const std::vector<double> theirLow = LowBand(theirs);
    const int expected = static_cast<int>(std::lround(family.delay / static_cast<double>(outputRate) / kBlockSeconds));
    const int span = static_cast<int>(std::ceil(allowed / kBlockSeconds)) + kLagTolerance;
    const int blocks = static_cast<int>(theirLevels.size());
    const int lag = BestLag(ourLevels, theirLevels, expected, span, 0, blocks).value_or(expected);
    std::ostringstream shown;
    shown << "ours " << ourSeconds << " s, ffmpeg's " << theirSeconds << " s, ours later by " << lag * kBlockSeconds
          << " s";
    figures = shown.str();

    // Each window keeps to the lag of the whole: a cut, or sound put in, moves the rest.
    for (int from = 0; from + kWindowBlocks <= blocks; from += kWindowBlocks) {
        const std::optional<int> local = BestLag(ourLevels, theirLevels, lag, kLocalSearch, from, from + kWindowBlocks);
        if (local && std::abs(*local - lag) > kLagTolerance &&
            !FollowsTheWaveform(ourLow, theirLow, lag, kLagTolerance + 1, from, from + kWindowBlocks)) {
            faults << "at " << from * kBlockSeconds << " s the sound is " << (*local - lag) * kBlockSeconds * 1000
                   << " ms later than over the whole; ";
            break;
        }
    }
    // Silence where ffmpeg's decode has sound, away from the ends that the encoder's frame and delay may touch.
    int silent = 0;
    const int margin = span;
    for (int i = margin; i + margin < blocks && i + lag < std::ssize(ourLevels); ++i) {
        const bool lost = i + lag >= 0 && ourLevels[i + lag] < kSilent && theirLevels[i] > kSounding;
        silent = lost ? silent + 1 : 0;
        if (silent == kLongestSilentBlocks) {
            faults << "silence at " << (i - silent + 1) * kBlockSeconds << " s where ffmpeg's decode has sound; ";
            break;
        }
    }
    return faults.str();
}

/// A socket of the preset, with its audio pins alone.
Socket SoundOnly(const Family& family) {
    const Socket socket = Socket::Preset(family.preset, family.file);
    KstMediaPinList* pins = MediaSocket_pins(socket.Get());
    for (int32_t i = MediaPinList_count(pins) - 1; i >= 0; --i) {
        if (StreamInfo_mediaType(MediaPin_streamInfo(MediaPinList_at(pins, i))) != KST_MEDIA_TYPE_AUDIO) {
            EXPECT_TRUE(MediaPinList_remove(pins, i));
        }
    }
    return socket;
}

/// Codes the file's sound through the family; empty if all is well, else the faults. Sets `refused` where the library
/// refuses the file at open.
std::string Check(const corpus::Entry& entry, const Family& family, const std::vector<Reading>& readings, bool damaged,
                  double sourceFrame, std::optional<Error>& refused, std::string& figures) {
    const Socket output = SoundOnly(family);
    Job job(Socket::File(entry.path), output);
    if (!job.Open()) {
        refused = job.LastError();
        return "";
    }
    if (!Transcoder_run(job.Get())) {
        const Error error = job.LastError();
        Transcoder_close(job.Get());
        if (damaged) return "";
        std::ostringstream fault;
        fault << "the job fails: " << error;
        return fault.str();
    }
    Transcoder_close(job.Get());
    // A source shorter than the encoder's frame and delay leaves nothing to compare: a file of one frame, which ffmpeg
    // does not read back.
    const double shortest = static_cast<double>(family.frame + family.delay) / kRate;
    if (static_cast<double>(readings.front().sound.size()) / kRate < shortest) return "";
    const Path file = output.FilePath();
    const auto streams = referee::Probe(file, "-show_streams");
    if (streams.empty() || !streams[0].contains("sample_rate")) return "ffprobe finds no sound in the output";
    const std::vector<int16_t> ours = referee::DecodeAudio(file, kDecodeOptions);
    const Reading& nearest = *std::ranges::min_element(
        readings, {}, [&](const Reading& reading) { return std::abs(std::ssize(reading.sound) - std::ssize(ours)); });
    const std::string faults =
        Judge(ours, nearest.sound, family, std::stoi(streams[0].at("sample_rate")), sourceFrame, damaged, figures);
    if (&nearest != &readings.front()) figures += std::string(", against ffmpeg's decode ") + nearest.name;
    return faults;
}

// A job stopped at once goes through every family whose encoder ends a stream with frames of its own, and through WAV,
// which has none and so measures how much of the source the stop takes: WMA and Ogg Vorbis beside those above. MPEG
// audio layer III ends the delay of its encoder's filter banks; WMA, whose encoder libavcodec is, a frame.
constexpr Family kStopFamilies[] = {
    kFamilies[4],
    kFamilies[0],
    kFamilies[3],
    {"wma", KST_PRESET_WMA_CBR_64KBPS, "sound.wma", 2048, 2048},
    {"vorbis-ogg", KST_PRESET_OGG_VORBIS_Q4, "sound.ogg", 2048, 0},
};

/// The families that a job stopped at once goes through for the file at `index` in the manifest: WAV, and in turn one
/// of the others; with KESTRUNE_SOUND_FAMILIES=all every one, and with the name of one, that one beside WAV.
std::vector<const Family*> StopFamiliesFor(size_t index) {
    const char* asked = std::getenv("KESTRUNE_SOUND_FAMILIES");
    constexpr size_t kCoders = std::size(kStopFamilies) - 1;
    std::vector<const Family*> families = {&kStopFamilies[0]};
    for (size_t i = 1; i <= kCoders; ++i) {
        const Family& family = kStopFamilies[i];
        const bool wanted = asked ? std::string_view(asked) == "all" || std::string_view(asked) == family.name
                                  : i == 1 + index % kCoders;
        if (wanted) families.push_back(&family);
    }
    return families;
}

/// The RMS of each block of `block` samples; of fewer samples than a block, the RMS of those.
std::vector<double> LevelsOf(std::span<const int16_t> samples, size_t block) {
    if (!samples.empty() && samples.size() < block) block = samples.size();
    std::vector<double> levels(block > 0 ? samples.size() / block : 0);
    for (size_t i = 0; i < levels.size(); ++i) {
        double sum = 0;
        for (const int16_t sample : samples.subspan(i * block, block)) sum += static_cast<double>(sample) * sample;
        levels[i] = std::sqrt(sum / static_cast<double>(block));
    }
    return levels;
}

/// ffmpeg's decode of the first second of the source as it plays it, and where the stream or the container says to
/// trim what the library keeps (AAC's priming, an MP4 edit list: docs/formats.md), as it holds it; and the output of
/// the standard's reference decoder beside a conformance stream, which keeps the delay of its filter bank.
std::vector<Reading> StartReadings(const corpus::Entry& entry, bool damaged, const referee::Record& sound) {
    std::vector<Reading> readings;
    readings.push_back({"as played", RefereeSound(entry.path, damaged, "-t 1")});
    const Path reference = Path(entry.path).replace_extension(".ref.pcm");
    if (std::filesystem::exists(reference) && sound.contains("sample_rate") && sound.contains("channels")) {
        readings.push_back(
            {"of the reference decoder",
             referee::DecodeAudio(reference, kSourceDecodeOptions,
                                  "-t 1 -f s16le -ar " + sound.at("sample_rate") + " -ac " + sound.at("channels"))});
    }
    readings.push_back({"untrimmed", RefereeSound(entry.path, damaged, "-t 1 -flags2 +skip_manual")});
    const std::string extension = entry.path.extension().string();
    if (std::set<std::string>{".mp4", ".m4a", ".m4v", ".mov", ".3gp", ".3g2"}.contains(extension)) {
        readings.push_back({"untrimmed, past the edit list",
                            RefereeSound(entry.path, damaged, "-t 1 -ignore_editlist 1 -flags2 +skip_manual")});
    }
    return readings;
}

/// The length of the ID3v2 tag that leads `bytes`, with its header (ID3v2.4.0, 3.1); 0 without one.
size_t Id3v2Bytes(ByteSpan bytes) {
    constexpr size_t kHeader = 10;
    if (bytes.size() < kHeader || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') return 0;
    const size_t size = size_t{bytes[6] & 0x7Fu} << 21 | size_t{bytes[7] & 0x7Fu} << 14 |
                        size_t{bytes[8] & 0x7Fu} << 7 | (bytes[9] & 0x7Fu);
    return std::min(bytes.size(), kHeader + size + ((bytes[5] & 0x10) ? kHeader : 0));
}

/// A stopped job's sound, in one channel at the output's own rate, and that rate.
struct StoppedSound {
    std::vector<int16_t> samples;
    int rate = 0;
    double Seconds() const { return rate > 0 ? static_cast<double>(samples.size()) / rate : 0; }
};

/// ffmpeg's decode of the output, or none where ffprobe finds no sound in it. ffmpeg and mpg123 take an MPEG audio file
/// of one frame, which no next header confirms, for no stream: the frame is decoded with a copy of itself behind it, of
/// which the first half is kept (bytes in front of the frame decode to nothing). Of an Ogg Vorbis stream that ends on
/// the page where its sound begins, ffmpeg counts the first audio packet's block as sound and trims as much from the
/// end (Vorbis I, A.2), where oggdec and GStreamer give every sample.
std::optional<StoppedSound> DecodeStopped(const Path& file) {
    const auto probe = [](const Path& path) {
        try {
            return referee::Probe(path, "-show_streams");
        } catch (const std::exception&) {
            return std::vector<referee::Record>();
        }
    };
    bool twice = false;
    Path decoded = file;
    if (file.extension() == ".mp3" && probe(file).empty()) {
        Bytes bytes = ReadFile(file);
        // From the first frame's sync word (ISO/IEC 11172-3, 2.4.2.3), after the tag and any bytes before it.
        size_t sync = Id3v2Bytes(bytes);
        while (sync + 1 < bytes.size() && !(bytes[sync] == 0xFF && (bytes[sync + 1] & 0xE0) == 0xE0)) ++sync;
        const Bytes frames(bytes.begin() + static_cast<ptrdiff_t>(sync), bytes.end());
        bytes.insert(bytes.end(), frames.begin(), frames.end());
        decoded = TempFile("twice.mp3", bytes);
        twice = true;
    }
    const auto streams = probe(decoded);
    if (streams.empty() || !streams[0].contains("sample_rate")) return std::nullopt;
    StoppedSound sound{referee::DecodeAudio(decoded, "-ac 1"), std::stoi(streams[0].at("sample_rate"))};
    if (twice) sound.samples.resize(sound.samples.size() / 2);
    if (sound.samples.empty() && file.extension() == ".ogg") {
        const Path wav = TempPath("oggdec.wav");
        Run("oggdec -Q -o " + Quote(wav) + " " + Quote(file));
        sound.samples = referee::DecodeAudio(wav, "-ac 1");
    }
    return sound;
}

/// What is wrong with the sound of a stopped job's output: no sample, or only silence where the stop took no sample of
/// the source, or where every reading of the source sounds in as much of it as the stop took (`taken` seconds, as WAV
/// measures it; negative if unknown) and the output holds beyond its encoder's delay.
std::string JudgeStopped(const StoppedSound& ours, const std::vector<Reading>& readings, const Family& family,
                         double taken) {
    if (ours.samples.empty()) return "the job succeeds with no sample";
    const std::vector<double> ourLevels = LevelsOf(ours.samples, static_cast<size_t>(ours.rate / 200));
    if (std::ranges::any_of(ourLevels, [](double level) { return level >= kSilent; })) return "";
    std::ostringstream fault;
    fault << "the job succeeds with " << ours.Seconds() << " s of silence";
    if (taken == 0) return fault.str() + ", where the stop took no sample of the source";
    double held = ours.Seconds() - static_cast<double>(family.delay) / ours.rate;
    if (taken >= 0) held = std::min(held, taken);
    const size_t count = std::max<size_t>(1, static_cast<size_t>(std::lround(std::max(held, 0.0) * kRate)));
    const bool sounds = std::ranges::all_of(readings, [&](const Reading& reading) {
        const auto start = std::span(reading.sound).first(std::min(count, reading.sound.size()));
        return std::ranges::any_of(LevelsOf(start, kBlock), [](double level) { return level > kSounding; });
    });
    return sounds ? fault.str() + " where the source sounds" : "";
}

/// The outcome of the job, not stopped.
Error WholeJobError(const corpus::Entry& entry, const Family& family) {
    Job job(Socket::File(entry.path), SoundOnly(family));
    const bool ran = job.Open() && Transcoder_run(job.Get());
    const Error error = ran ? Error{} : job.LastError();
    Transcoder_close(job.Get());
    return error;
}

/// Of a file whose sound is coded, the job stopped by the continue callback at its first call and at 0.01 s, through
/// the family: it succeeds with sound of the source, or fails because no stream gave a sample to write and leaves no
/// file, as any codec's does when the stop comes before a frame that it can decode. Empty if both do, else what went
/// wrong; `outcomes` tells what came of each, and `taken` gives, and for WAV takes, the seconds of each stop's sound.
std::string CheckStops(const corpus::Entry& entry, const Family& family, const std::vector<Reading>& readings,
                       bool damaged, std::array<double, 2>& taken, std::string& outcomes) {
    std::ostringstream faults;
    std::ostringstream told;
    const bool measures = std::string_view(family.name) == "wav";
    constexpr std::array<double, 2> kStops = {-1.0, 0.01};
    for (size_t i = 0; i < kStops.size(); ++i) {
        const char* when = kStops[i] < 0 ? "stopped at the first call" : "stopped at 0.01 s";
        const Socket output = SoundOnly(family);
        Job job(Socket::File(entry.path), output);
        // What the family refuses at open is no stop's.
        if (!job.Open()) return "";
        // Its first call in the run, where the open of a large file may have asked it before.
        double stopAt = kStops[i];
        Transcoder_setContinueCallback(
            job.Get(), [](double time, void* at) -> KstBool { return time < *static_cast<double*>(at); }, &stopAt);
        const bool ran = Transcoder_run(job.Get());
        const Error error = job.LastError();
        Transcoder_close(job.Get());
        const Path file = output.FilePath();
        if (measures) taken[i] = 0;
        if (!ran) {
            const bool noSample = error == Error::Codec(KST_CODEC_ERROR_NO_OUTPUT);
            told << (noSample ? "no sample" : "fails") << " ";
            if (noSample && std::filesystem::exists(file)) {
                faults << when << ", the job fails for want of a sample but leaves its file; ";
            } else if (!noSample && !damaged && !(WholeJobError(entry, family) == error)) {
                faults << when << ", the job fails: " << error << "; ";
            }
            continue;
        }
        const std::optional<StoppedSound> ours = DecodeStopped(file);
        if (!ours) {
            faults << when << ", the job succeeds, and ffprobe finds no sound in its output; ";
            continue;
        }
        told << ours->Seconds() << " s ";
        if (measures) taken[i] = ours->Seconds();
        if (const std::string fault = JudgeStopped(*ours, readings, family, measures ? -1 : taken[i]); !fault.empty())
            faults << when << ", " << fault << "; ";
    }
    outcomes = told.str();
    return faults.str();
}

/// The folders of the manifest, such as "aac/"; one that says there is no corpus if there is none.
std::vector<std::string> Folders() {
    std::set<std::string> folders;
    for (const corpus::Entry& entry : corpus::Entries()) {
        if (const size_t slash = entry.name.find('/'); slash != std::string::npos)
            folders.insert(entry.name.substr(0, slash + 1));
    }
    if (folders.empty()) return {"no_corpus"};
    return {folders.begin(), folders.end()};
}

/// The position of each file among those of the whole manifest, in its order, that a rotation counts.
size_t RotationIndex(const corpus::Entry& entry) {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const corpus::Entry& each : corpus::Entries()) all.push_back(each.name);
        return all;
    }();
    return static_cast<size_t>(std::ranges::find(names, entry.name) - names.begin());
}

class SoundCorpus : public testing::TestWithParam<std::string> {};

TEST_P(SoundCorpus, EveryFilesSoundCodedAgainKeepsFfmpegsTimeLine) {
    SKIP_WITHOUT_CORPUS();
    const std::vector<corpus::Entry> entries = corpus::Entries(GetParam());
    if (entries.empty()) GTEST_SKIP() << "the corpus lists no file in " << GetParam();
    for (const corpus::Entry& entry : entries) {
        const std::optional<referee::Record> sound = FirstSound(entry);
        if (!sound) continue;
        const bool damaged = Damaged(entry);
        const double rate = sound->contains("sample_rate") ? std::stod(sound->at("sample_rate")) : 0;
        const double sourceFrame = rate > 0 ? SourceFrame(*sound) / rate : 0;
        std::vector<Reading> readings;
        try {
            readings = RefereeReadings(entry, damaged, *sound);
        } catch (const std::exception& error) {
            std::cout << "[sound] " << entry.name << "\tffmpeg does not decode it: " << error.what() << "\n";
            continue;
        }
        for (const Family* family : FamiliesFor(RotationIndex(entry))) {
            std::optional<Error> refused;
            std::string faults;
            std::string figures;
            try {
                faults = Check(entry, *family, readings, damaged, sourceFrame, refused, figures);
            } catch (const std::exception& error) {
                faults = std::string("referee: ") + error.what();
            }
            std::cout << "[sound] " << entry.name << "\t" << family->name << "\t";
            if (refused) {
                std::cout << "refused at open: " << *refused << "\n";
                continue;
            }
            std::cout << (faults.empty() ? "right" : faults) << "\t" << figures;
            if (const Known* known = KnownFor(entry, *family)) {
                std::cout << "\tknown: " << known->cause << "\n";
                EXPECT_NE(faults, "") << entry.name << " through " << family->preset << " is now right: drop its row";
                continue;
            }
            std::cout << "\n";
            EXPECT_EQ(faults, "") << entry.name << " through " << family->preset;
        }
    }
}

TEST_P(SoundCorpus, EveryFilesSoundStoppedAtOnceGivesItsSoundOrNoFile) {
    SKIP_WITHOUT_CORPUS();
    const std::vector<corpus::Entry> entries = corpus::Entries(GetParam());
    if (entries.empty()) GTEST_SKIP() << "the corpus lists no file in " << GetParam();
    for (const corpus::Entry& entry : entries) {
        const std::optional<referee::Record> sound = FirstSound(entry);
        if (!sound) continue;
        const bool damaged = Damaged(entry);
        std::vector<Reading> readings;
        try {
            readings = StartReadings(entry, damaged, *sound);
        } catch (const std::exception& error) {
            std::cout << "[stops] " << entry.name << "\tffmpeg does not decode it: " << error.what() << "\n";
            continue;
        }
        if (damaged && readings.front().sound.empty()) {
            std::cout << "[stops] " << entry.name << "\tnothing of it is intact\n";
            continue;
        }
        std::array<double, 2> taken = {-1, -1};
        for (const Family* family : StopFamiliesFor(RotationIndex(entry))) {
            std::string faults;
            std::string outcomes;
            try {
                faults = CheckStops(entry, *family, readings, damaged, taken, outcomes);
            } catch (const std::exception& error) {
                faults = std::string("referee: ") + error.what();
            }
            std::cout << "[stops] " << entry.name << "\t" << family->name << "\t" << (faults.empty() ? "right" : faults)
                      << "\t" << outcomes << "\n";
            EXPECT_EQ(faults, "") << entry.name << " through " << family->preset;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, SoundCorpus, testing::ValuesIn(Folders()),
                         [](const auto& info) { return corpus::TestName(info.param); });

}  // namespace
}  // namespace test
