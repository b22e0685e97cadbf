#include "support/av_sync.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace test::sync {
namespace {

constexpr double kBeepSeconds = 0.1;
constexpr double kBeepFrequency = 1000;
constexpr double kBeepAmplitude = 0.7;
// What ffmpeg decodes the sound to for the search.
constexpr int kAnalysisRate = 48000;
// A sample this loud belongs to a beep; a beep starts after this much quiet.
constexpr int kLoud = 32767 * 15 / 100;
constexpr double kQuietBeforeBeep = 0.3;
// The mean luma, in 8 bits, above which a picture is a flash.
constexpr double kWhite = 128;
constexpr double kPairingWindow = 0.5;

const std::string kFfmpeg = "ffmpeg -nostdin -hide_banner -nostats -filter_threads 1 -threads 1 ";

double FrameRate(const std::string& rate) {
    const size_t slash = rate.find('/');
    const double numerator = std::strtod(rate.substr(0, slash).c_str(), nullptr);
    const double denominator = slash == std::string::npos ? 1 : std::strtod(rate.substr(slash + 1).c_str(), nullptr);
    if (!(numerator > 0 && denominator > 0)) throw std::invalid_argument("no frame rate: " + rate);
    return numerator / denominator;
}

// The value that follows `key` on `line`, if it is there.
std::optional<double> ValueAfter(const std::string& line, std::string_view key) {
    const size_t at = line.find(key);
    if (at == std::string::npos) return std::nullopt;
    const char* start = line.c_str() + at + key.size();
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    return end == start ? std::nullopt : std::optional(value);
}

std::string InputOf(const Path& file, bool ownTimes) {
    return (ownTimes ? "-copyts -i " : "-i ") + Quote(file);
}

// ffmpeg's arguments that show each picture's time and brightness on its log.
const std::string kFlashSearch = " -map 0:v:0 -vf scale=8:8,format=gray,showinfo -f null /dev/null";

// The sound is resampled and, by its time stamps, padded or cut so that its first sample lies at time 0, as a player
// that follows the stamps would place it.
const std::string kBeepSearch = " -map 0:a:0 -af aresample=" + std::to_string(kAnalysisRate) +
                                ":async=1:first_pts=0,aformat=sample_fmts=s16:channel_layouts=mono -f s16le -";

std::vector<double> FindFlashes(const std::string& log) {
    std::vector<double> flashes;
    std::optional<bool> lastWasWhite;
    for (const std::string& line : Split(log, '\n')) {
        if (line.find("Parsed_showinfo") == std::string::npos) continue;
        const auto time = ValueAfter(line, " pts_time:");
        const auto mean = ValueAfter(line, " mean:[");
        if (!time || !mean) continue;
        const bool white = *mean > kWhite;
        if (white && lastWasWhite == false) flashes.push_back(*time);
        lastWasWhite = white;
    }
    return flashes;
}

std::vector<double> FindBeeps(const std::string& output) {
    const std::vector<int16_t> samples =
        AsSamples<int16_t>(ByteSpan(reinterpret_cast<const uint8_t*>(output.data()), output.size()));
    std::vector<double> beeps;
    const auto quietNeeded = static_cast<size_t>(kQuietBeforeBeep * kAnalysisRate);
    size_t quiet = 0;
    for (size_t index = 0; index < samples.size(); ++index) {
        if (std::abs(samples[index]) <= kLoud) {
            ++quiet;
            continue;
        }
        if (quiet >= quietNeeded) beeps.push_back(static_cast<double>(index) / kAnalysisRate);
        quiet = 0;
    }
    return beeps;
}

}  // namespace

std::string FlashAndBeepSource(const ClipOptions& options) {
    const double rate = FrameRate(options.rate);
    const long frames = std::lround(2 * rate);
    const double period = static_cast<double>(frames) / rate;
    std::ostringstream arguments;
    arguments.precision(12);
    arguments << "-f lavfi -i 'color=c=black:s=" << options.width << "x" << options.height << ":r=" << options.rate
              << ":d=" << options.seconds << ",drawbox=c=white:t=fill:enable=eq(mod(n\\," << frames
              << ")\\,0),format=yuv420p' -f lavfi -i 'aevalsrc=if(lt(mod(t\\," << period << ")\\," << kBeepSeconds
              << ")\\," << kBeepAmplitude << "*sin(2*PI*" << kBeepFrequency << "*t)\\,0):s=" << options.sampleRate
              << ":d=" << options.seconds << "' ";
    return arguments.str();
}

double Presentation::Earliest() const {
    return offsets.empty() ? 0 : *std::ranges::min_element(offsets);
}

double Presentation::Latest() const {
    return offsets.empty() ? 0 : *std::ranges::max_element(offsets);
}

std::string Presentation::Describe() const {
    std::ostringstream text;
    text << "flashes at";
    for (const double time : flashes) text << " " << time;
    text << "; beeps at";
    for (const double time : beeps) text << " " << time;
    text << "; beep after flash by";
    for (const double offset : offsets) text << " " << offset;
    return text.str();
}

std::vector<double> PresentBeeps(const Path& file, bool ownTimes) {
    return FindBeeps(RunOrThrow(kFfmpeg + "-v error " + InputOf(file, ownTimes) + kBeepSearch).output);
}

// Both streams are decoded in one run, as a player plays them: ffmpeg starts the time line of a program or transport
// stream of which only the sound is read at the sound's own first time.
Presentation Present(const Path& file, bool ownTimes) {
    const ProcessResult result = RunOrThrow(kFfmpeg + InputOf(file, ownTimes) + kFlashSearch + kBeepSearch);
    Presentation presentation{.flashes = FindFlashes(result.errors), .beeps = FindBeeps(result.output)};
    for (const double flash : presentation.flashes) {
        const auto nearest =
            std::ranges::min_element(presentation.beeps, {}, [flash](double beep) { return std::abs(beep - flash); });
        if (nearest != presentation.beeps.end() && std::abs(*nearest - flash) < kPairingWindow) {
            presentation.offsets.push_back(*nearest - flash);
        }
    }
    return presentation;
}

}  // namespace test::sync
