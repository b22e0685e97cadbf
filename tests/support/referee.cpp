#include "support/referee.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string_view>

namespace test::referee {
namespace {

const std::string kFfmpeg = "ffmpeg -nostdin -v error -y -filter_threads 1 -threads 1 ";

}  // namespace

Bytes Ffmpeg(const std::string& arguments) {
    const std::string output = RunOrThrow(kFfmpeg + arguments).output;
    return {output.begin(), output.end()};
}

Path Fixture(std::string_view name, const std::string& arguments) {
    const std::string fileName = std::to_string(std::hash<std::string>()(arguments)) + "-" + std::string(name);
    Path path = FixtureDir() / fileName;
    std::error_code ignored;
    if (is_regular_file(path) && file_size(path, ignored) > 0 && !ignored) return path;
    remove(path, ignored);  // An empty one, as a full disk leaves, is never given out.

    // Another test may be making the same file: it appears whole or not at all.
    const Path partial = FixtureDir() / ("partial-" + std::to_string(gettid()) + "-" + fileName);
    try {
        Ffmpeg(arguments + " -threads 1 " + Quote(partial));
    } catch (...) {
        remove(partial, ignored);
        throw;
    }
    if (!is_regular_file(partial) || file_size(partial, ignored) == 0) {
        remove(partial, ignored);
        throw std::runtime_error("ffmpeg wrote no fixture " + std::string(name) + " from: " + arguments);
    }
    // The first file made under the name is the one given out, and it never changes: ffmpeg writes some fields at
    // random (an Ogg stream's serial number), so a later one would differ from what a test running beside it has read.
    std::error_code linked;
    create_hard_link(partial, path, linked);
    if (linked && linked != std::errc::file_exists) {
        rename(partial, path);
        return path;
    }
    remove(partial, ignored);
    return path;
}

Path Renamed(const Path& file, std::string_view from, std::string_view to) {
    if (from.size() != 4 || to.size() != 4) throw std::invalid_argument("a chunk's name has four characters");
    Bytes bytes = ReadFile(file);
    const auto found = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    if (found == bytes.end()) throw std::runtime_error(file.string() + " holds no " + std::string(from));
    std::copy(to.begin(), to.end(), found);
    const Path renamed =
        FixtureDir() / (std::string(to) + "-for-" + std::string(from) + "-" + file.filename().string());
    const Path partial = FixtureDir() / ("partial-" + std::to_string(gettid()) + "-" + renamed.filename().string());
    WriteFile(partial, bytes);
    std::filesystem::rename(partial, renamed);
    return renamed;
}

std::string VideoSource(int width, int height, int frames, const std::string& rate) {
    return "-f lavfi -i testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=" + rate +
           ",trim=end_frame=" + std::to_string(frames) + ",format=yuv420p ";
}

std::string AudioSource(int sampleRate, int channels, double seconds) {
    std::string signals;
    for (int channel = 0; channel < channels; ++channel) {
        if (channel > 0) signals += "|";
        signals += "0.4*sin(2*PI*" + std::to_string(330 + 170 * channel) + "*t)+0.02*(random(0)-0.5)";
    }
    return "-f lavfi -i 'aevalsrc=" + signals + ":s=" + std::to_string(sampleRate) + ":d=" + std::to_string(seconds) +
           "' ";
}

std::string Tones(std::span<const int> hertz, const std::string& layout, int sampleRate, double seconds) {
    std::string signals;
    for (const int tone : hertz) {
        signals += (signals.empty() ? "" : "|") + std::string("0.4*sin(2*PI*") + std::to_string(tone) + "*t)";
    }
    return "-f lavfi -i 'aevalsrc=" + signals + ":c=" + layout + ":s=" + std::to_string(sampleRate) +
           ":d=" + std::to_string(seconds) + "' ";
}

Bytes DecodeVideo(const Path& file, const std::string& outputOptions, const std::string& inputOptions) {
    return Ffmpeg("-flags unaligned -noautorotate " + inputOptions + " -i " + Quote(file) +
                  " -map 0:v:0 -fps_mode passthrough -autoscale 0 " + outputOptions + " -f rawvideo -");
}

std::vector<int16_t> DecodeAudio(const Path& file, const std::string& outputOptions, const std::string& inputOptions) {
    return AsSamples<int16_t>(
        Ffmpeg(inputOptions + " -i " + Quote(file) + " -map 0:a:0 " + outputOptions + " -f s16le -"));
}

// What ffmpeg warns of in sound files, whoever wrote them: a bare stream or a header without a duration, a WAV file
// without a channel mask, a bare VC-1 stream whose sequence header its probe has not yet reached (its reading of other
// encoders' bare VC-1 warns alike; its parser, which has no picture size yet, then refuses whatever sample aspect the
// header states, and the same stream in Matroska or ASF draws no warning), a transport stream of constant rate whose
// last picture begins further from its end than ffmpeg looks (its own files of 60 Mbit/s warn alike).
constexpr std::string_view kQuirks[] = {
    "Estimating duration from bitrate, this may be inaccurate",
    "Guessed Channel Layout for Input Stream",
    "Failed to open codec in avformat_find_stream_info",
    "no PTS found at end of file, duration not set",
};

std::string Complaints(const Path& file, const std::string& outputOptions) {
    const ProcessResult result =
        Run(kFfmpeg + "-v warning -i " + Quote(file) + " -map '0:v?' -map '0:a?' " + outputOptions + " -f null -");
    std::string heard;
    for (const std::string& line : Split(result.errors, '\n')) {
        const auto quirk = [&](std::string_view text) { return line.find(text) != std::string::npos; };
        const bool parserAspect = line.starts_with("[NULL @") && quirk("ignoring invalid SAR: ");
        if (!parserAspect && !std::ranges::any_of(kQuirks, quirk)) heard += line + "\n";
    }
    return result.exitCode != 0 && heard.empty() ? "ffmpeg failed" : heard;
}

std::string StrictComplaints(const Path& file) {
    const ProcessResult result =
        Run(kFfmpeg + "-err_detect explode -i " + Quote(file) + " -map '0:v?' -map '0:a?' -f null -");
    return result.exitCode != 0 && result.errors.empty() ? "ffmpeg failed" : result.errors;
}

std::vector<Record> Probe(const Path& file, const std::string& arguments) {
    std::vector<Record> records;
    int depth = 0;  // Nested sections, such as side data, join the record that encloses them.
    for (const std::string& line :
         Split(RunOrThrow("ffprobe -v error " + arguments + " " + Quote(file)).output, '\n')) {
        const size_t equals = line.find('=');
        if (line.starts_with("[/")) {
            --depth;
        } else if (line.starts_with('[')) {
            if (depth++ == 0) records.emplace_back();
        } else if (equals != std::string::npos && !records.empty()) {
            records.back().emplace(line.substr(0, equals), line.substr(equals + 1));
        }
    }
    return records;
}

std::map<std::string, std::string> TraceHeaders(const Path& file) {
    const std::string trace =
        RunOrThrow("ffmpeg -nostdin -i " + Quote(file) + " -map 0:v:0 -c copy -bsf:v trace_headers -f null -").errors;
    const auto elements = [](const std::string& text) {
        const std::regex element(R"(\] \d+ +(\w+) +[01]+ = (-?\d+))");
        std::map<std::string, std::string> values;
        for (const std::string& line : Split(text, '\n')) {
            std::smatch match;
            if (!std::regex_search(line, match, element)) continue;
            std::string& list = values[match[1]];
            list += (list.empty() ? "" : " ") + match[2].str();
        }
        return values;
    };
    // The extradata repeats the parameter sets of a stream that carries them, and is where MP4 alone has them.
    const size_t packets = std::min(trace.find("Packet:"), trace.size());
    auto values = elements(trace.substr(packets));
    values.merge(elements(trace.substr(0, packets)));
    return values;
}

std::string PictureTypes(const Path& file) {
    std::string types;
    for (const Record& frame : Probe(file, "-select_streams v:0 -show_entries frame=pict_type")) {
        const auto found = frame.find("pict_type");
        types += found != frame.end() && !found->second.empty() ? found->second.front() : '?';
    }
    return types;
}

Bytes Dumped(const Path& file, const std::string& arguments) {
    Bytes bytes;
    for (const std::string& line :
         Split(Run("ffprobe -v error -show_data " + arguments + " " + Quote(file)).output, '\n')) {
        // "00000000: 1400 0604 0000  ....": the hexadecimal groups lie between the colon and two spaces.
        const size_t colon = line.find(": ");
        if (colon != 8 || line.find_first_not_of("0123456789abcdef") != colon) continue;
        const std::string groups = line.substr(colon + 2, line.find("  ", colon + 2) - colon - 2);
        for (size_t at = 0; at + 1 < groups.size(); ++at) {
            if (std::isxdigit(static_cast<unsigned char>(groups[at])) &&
                std::isxdigit(static_cast<unsigned char>(groups[at + 1]))) {
                bytes.push_back(static_cast<uint8_t>(std::stoi(groups.substr(at, 2), nullptr, 16)));
                ++at;
            }
        }
    }
    return bytes;
}

}  // namespace test::referee
