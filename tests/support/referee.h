// ffmpeg and ffprobe as independent referees, run as programs. If one is missing or fails, the test fails.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"

namespace test::referee {

/// Runs ffmpeg quietly on one thread and returns what it wrote to standard output.
Bytes Ffmpeg(const std::string& arguments);

/// The file that ffmpeg writes from `arguments` (all but the output's name), made once and then kept in the build
/// folder. `name`'s extension chooses the format. Tests must not change the file.
Path Fixture(std::string_view name, const std::string& arguments);

/// A copy of the fixture `file` in which the first chunk or box named `from` is named `to`, such as "vprp" and "JUNK",
/// as a writer that leaves it out would write the file; kept beside it. Throws if `file` holds no `from`.
Path Renamed(const Path& file, std::string_view from, std::string_view to);

/// Input arguments for a moving test picture (4:2:0) and for a different tone, with a little noise, in each channel.
std::string VideoSource(int width = 176, int height = 144, int frames = 10, const std::string& rate = "25");
std::string AudioSource(int sampleRate = 44100, int channels = 2, double seconds = 1.0);
/// Input arguments for a pure tone at 0.4 of full scale in each channel of `layout`, ffmpeg's name of its channels
/// such as "5.1": `hertz[i]` in channel i, in WAVE order.
std::string Tones(std::span<const int> hertz, const std::string& layout, int sampleRate = 48000, double seconds = 1.0);

/// Every picture of the first video stream, as stored: planes back to back, in the stream's own pixel format unless
/// `outputOptions` names another.
Bytes DecodeVideo(const Path& file, const std::string& outputOptions = "", const std::string& inputOptions = "");

/// The first audio stream as interleaved 16-bit samples.
std::vector<int16_t> DecodeAudio(const Path& file, const std::string& outputOptions = "",
                                 const std::string& inputOptions = "");

/// What ffmpeg has to say, at its warning level, while decoding the whole file: empty for a sound one. Warnings that
/// ffmpeg gives sound files of every writer, such as a duration estimated from the bit rate, are not heard.
/// `outputOptions` go to ffmpeg's output.
std::string Complaints(const Path& file, const std::string& outputOptions = "");
/// The same with every error detection of the decoders on, each finding fatal.
std::string StrictComplaints(const Path& file);

/// One section of ffprobe's output: `record.at("codec_name")`. Tags are named "TAG:title".
using Record = std::map<std::string, std::string>;

/// The sections that ffprobe prints for `arguments`, such as "-show_packets -select_streams v".
std::vector<Record> Probe(const Path& file, const std::string& arguments = "-show_streams");

/// The values of each syntax element that ffmpeg's trace of the first video stream's headers shows (H.264, MPEG-2), in
/// stream order and separated by blanks: `TraceHeaders(file)["slice_qp_delta"]`. The packets' values count; an element
/// that only the extradata holds, as the parameter sets of MP4, has the extradata's.
std::map<std::string, std::string> TraceHeaders(const Path& file);

/// The types of the first video stream's pictures in presentation order, one letter each ("IPBB...").
std::string PictureTypes(const Path& file);

/// The bytes that ffprobe dumps for `arguments`, such as "-select_streams a:0 -show_entries stream=extradata", one
/// dump after the other; none if ffprobe fails.
Bytes Dumped(const Path& file, const std::string& arguments);

}  // namespace test::referee
