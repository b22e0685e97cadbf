// Every file of the corpus copied whole, its first picture stream and its first sound stream as they are, into a
// container that takes them, and held to ffmpeg's own copy of it into the same container: decoded at -v warning, ours
// may complain of nothing that ffmpeg's copy does not, and must give at least as many pictures and frames of sound.
// Where ffmpeg cannot copy it into that container, ours is held to the file itself.
//
// One case per folder of the manifest. Each file goes into one of the containers that take its streams, in turn from
// one file to the next; with KESTRUNE_EVERY_CONTAINER set, into each of them.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <ranges>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

struct Container {
    const char* extension;
    std::set<std::string> video;  ///< ffprobe's codec names of the pictures that it takes.
    std::set<std::string> audio;  ///< And of the sound.
    bool bare = false;            ///< An elementary stream, which a copy may keep byte for byte.
};

// What the library writes of what it reads, by ffprobe's names.
const Container kContainers[] = {
    {".mp4", {"h264", "mpeg4", "mpeg1video", "mpeg2video", "mjpeg"}, {"aac", "mp3", "mp2"}},
    {".ts", {"h264", "mpeg4", "mpeg1video", "mpeg2video"}, {"aac", "mp3", "mp2", "ac3"}},
    {".mpg", {"mpeg1video", "mpeg2video"}, {"mp2", "mp3", "ac3"}},
    {".webm", {"vp8"}, {"vorbis"}},
    {".ogg", {}, {"vorbis"}},
    {".wav", {}, {"pcm_u8", "pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le", "pcm_alaw", "pcm_mulaw"}},
    {".mp3", {}, {"mp3"}, true},
    {".mp2", {}, {"mp2"}, true},
    {".aac", {}, {"aac"}, true},
    {".h264", {"h264"}, {}, true},
    {".m2v", {"mpeg1video", "mpeg2video"}, {}, true},
};

/// The codec of the first stream of a kind; empty without one, or where ffprobe cannot read the file, which ffmpeg
/// then cannot copy either.
std::string CodecOf(const Path& file, const char* kind) {
    try {
        const auto streams = referee::Probe(file, std::string("-select_streams ") + kind + ":0 -show_streams");
        return streams.empty() || !streams.front().contains("codec_name") ? "" : streams.front().at("codec_name");
    } catch (const std::exception&) {
        return "";
    }
}

/// Copies that differ from ffmpeg's for a reason, by the file and the container ("mp4/a.mp4.ts"), or by the file alone
/// for every container, with the reason. Where a row no longer differs, the test says so.
const std::map<std::string, std::string> kDiffering = {
    // Of an edit list only the first segment is followed.
    {"mp4/mov-2elist-elist1-ends-bframe.mp4", "a second edit"},
    {"mp4/mov-3elist.mp4", "a second edit"},
    // Packed B-VOPs stay in decoding order.
    {"mpeg4/packed_bframes.avi.ts", "packed B-VOPs"},
    // AC-3 in a WAV file of format tag 1 is read as the PCM that the tag says; ffmpeg reads 16-bit PCM in a transport
    // stream only in 192-byte packets.
    {"ac3/diatonis_invisible_order_anfos_ac3-small.wav.ts", "PCM in 188-byte packets"},
    // The silent Xing frame is passed over, as ffmpeg passes over those that it knows.
    {"tags/ID3v2.2_UTF16.mp3", "a Xing frame that ffmpeg keeps"},
    // Pictures that follow the first key picture and are shown before it (an open group's, or of a lower order count)
    // begin the presentation: ffmpeg's reader finds no key frame before the edit's start, and decodes them all.
    {"h264/CVWP2_TOSHIBA_E.h264.mp4", "pictures shown before the first key picture"},
    {"h264/CVWP3_TOSHIBA_E.h264.mp4", "pictures shown before the first key picture"},
    {"h264/xavc_422_10bit_fields.h264.mp4", "pictures shown before the first key picture"},
    {"mpegps/roundup997.mpg.mp4", "pictures shown before the first key picture"},
    {"mpegts/h264_intra_first-small.ts.mp4", "pictures shown before the first key picture"},
    // A bare MPEG audio stream of a few frames, whose probe ffmpeg is as unsure of as of the source's; ffmpeg's copy
    // gains an ID3v2 tag and a Xing frame.
    {"tags/id3v1v2-combined.mp3.mp3", "a short bare stream"},
    {"tags/id3v22-test.mp3.mp3", "a short bare stream"},
    // The Info frame is kept with the encoder's delay and padding, which leave nothing of the two frames, as of the
    // source; ffmpeg's copy loses them.
    {"tags/itunes10.mp3.mp3", "gapless lengths that leave no sound"},
    // A frame whose sync word two packets share: ffmpeg gives the second packet's time to the frame before it too.
    {"ac3/stereo_44k.ac3.mpg", "a sync word split between two packets"},
    // The last granule position ends the stream a block before its last packet's samples do, and the copy decodes to
    // the source's samples; ffmpeg's copy moves that end a block later, and decodes to a frame more.
    {"ogg/multipage-setup.ogg.ogg", "an end that ffmpeg's copy moves a block later"},
    // The zero bytes in front of the first start code, which stuff the stream (ISO/IEC 13818-2, 5.2.3), are left out.
    {"mpeg2/sony-ct3.m2v.m2v", "zero bytes before the first start code"},
};

/// The containers that take both of the file's first streams, each of them or neither.
std::vector<const Container*> ContainersFor(const std::string& video, const std::string& audio) {
    std::vector<const Container*> found;
    if (video.empty() && audio.empty()) return found;
    for (const Container& container : kContainers) {
        if ((video.empty() || container.video.contains(video)) && (audio.empty() || container.audio.contains(audio)))
            found.push_back(&container);
    }
    return found;
}

/// What ffmpeg says when it decodes the file, a line each, without the file's name, and the addresses and numbers that
/// differ between two copies of one stream. Its null output keeps the times of the file: in the time base of the frame
/// rate that ffmpeg guesses, which differs between two copies of a variable rate, frames a little closer than it
/// collide, and ffmpeg says so of one copy and not of the other.
std::set<std::string> ComplaintLines(const Path& file) {
    static const std::regex kAddress(" @ 0x[0-9a-f]+");
    static const std::regex kNumber("[0-9]+");
    std::set<std::string> lines;
    for (std::string line : Split(referee::Complaints(file, "-enc_time_base -1"), '\n')) {
        if (line.empty() || line.find("Last message repeated") != std::string::npos) continue;
        if (const size_t name = line.find(file.string()); name != std::string::npos) {
            line.replace(name, file.string().size(), "FILE");
        }
        lines.insert(std::regex_replace(std::regex_replace(line, kAddress, ""), kNumber, "#"));
    }
    return lines;
}

/// How many frames ffmpeg decodes of the file's first stream of a kind.
long DecodedFrames(const Path& file, const char* kind) {
    const auto streams = referee::Probe(
        file, std::string("-select_streams ") + kind + ":0 -count_frames -show_entries stream=nb_read_frames");
    if (streams.empty() || !streams.front().contains("nb_read_frames")) return 0;
    const std::string& count = streams.front().at("nb_read_frames");
    return count == "N/A" ? 0 : std::stol(count);
}

/// The length in bytes that an MPEG audio frame header (ISO/IEC 11172-3, 2.4.2.3; ISO/IEC 13818-3, 2.4.2.3) or an
/// AC-3 sync frame's (ATSC A/52, 5.4.1.2 and table 5.18) gives its frame; 0 where it gives none, as in the free format.
long FrameLength(std::span<const uint8_t, 6> header) {
    if (header[0] == 0x0B && header[1] == 0x77) {
        constexpr int kBitRates[] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                     192, 224, 256, 320, 384, 448, 512, 576, 640};
        const int rateCode = header[4] >> 6;
        const int sizeCode = header[4] & 0x3F;
        if (rateCode == 3 || sizeCode >= 38) return 0;
        const int rate = kBitRates[sizeCode / 2];
        const long words = rateCode == 0   ? 2L * rate
                           : rateCode == 2 ? 3L * rate
                                           : rate * 96000L / 44100 + (sizeCode & 1);
        return 2 * words;
    }
    if (header[0] != 0xFF || (header[1] & 0xE0) != 0xE0) return 0;
    const int version = (header[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int layer = 4 - ((header[1] >> 1) & 3);
    const int rateIndex = header[2] >> 4;
    const int frequencyIndex = (header[2] >> 2) & 3;
    const int padding = (header[2] >> 1) & 1;
    if (version == 1 || layer == 4 || rateIndex == 0 || rateIndex == 15 || frequencyIndex == 3) return 0;
    constexpr int kRates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 layers II and III
    };
    const bool first = version == 3;
    const long bitRate = 1000L * kRates[first ? layer - 1 : layer == 1 ? 3 : 4][rateIndex];
    const long frequency = std::array{44100L, 48000L, 32000L}[frequencyIndex] >> (first ? 0 : version == 2 ? 1 : 2);
    if (layer == 1) return (12 * bitRate / frequency + padding) * 4;
    return (layer == 3 && !first ? 72 : 144) * bitRate / frequency + padding;
}

/// Whether the end of the file cuts short the last frame of its first sound stream, of MPEG audio or AC-3: the last
/// packet holds fewer bytes than its header gives the frame. Where ffprobe gives no position for it (a packet that its
/// parser cut), it is shorter than every other in a stream of frames of one size but for a padding byte.
bool LastFrameCutShort(const Path& file) {
    const std::string codec = CodecOf(file, "a");
    if (codec != "ac3" && codec != "mp2" && codec != "mp3") return false;
    const auto packets = referee::Probe(file, "-select_streams a:0 -show_packets -show_entries packet=pos,size");
    if (packets.size() < 2) return false;
    const long lastSize = std::stol(packets.back().at("size"));
    if (packets.back().contains("pos") && packets.back().at("pos") != "N/A") {
        std::ifstream stream(file, std::ios::binary);
        std::array<uint8_t, 6> header{};
        stream.seekg(std::stoll(packets.back().at("pos")));
        if (stream.read(reinterpret_cast<char*>(header.data()), header.size())) return lastSize < FrameLength(header);
    }
    const auto sizes =
        std::views::take(packets, packets.size() - 1) |
        std::views::transform([](const referee::Record& packet) { return std::stol(packet.at("size")); });
    const auto [smallest, largest] = std::ranges::minmax(sizes);
    return largest - smallest <= 1 && lastSize < smallest;
}

/// Whether `copy` is `source` less a last frame of sound that the end of the source cuts short, which copies leave out:
/// the bytes after it begin an ADTS frame (ISO/IEC 13818-7, 6.2: aac_frame_length) or an MPEG audio frame that is
/// longer than they are.
bool LacksOnlyACutLastFrame(const Bytes& copy, const Bytes& source) {
    if (copy.size() + 7 > source.size() || !std::equal(copy.begin(), copy.end(), source.begin())) return false;
    const std::span<const uint8_t> rest = std::span(source).subspan(copy.size());
    long length = 0;
    if (rest[0] == 0xFF && (rest[1] & 0xF6) == 0xF0) {
        length = ((rest[3] & 3L) << 11) | (rest[4] << 3) | (rest[5] >> 5);
    } else {
        length = FrameLength(rest.first<6>());
    }
    return length > static_cast<long>(rest.size());
}

/// How a copy went: what is wrong with ours beside ffmpeg's own, or why it cannot be judged.
struct Verdict {
    std::string faults;    ///< Empty if none.
    std::string unjudged;  ///< Why there is nothing to hold ours to, if so.
};

/// Our copy of `source` into `container` held to ffmpeg's own: of the first picture stream and the first sound stream,
/// where `video` and `audio` say that it has them.
Verdict JudgeCopy(const Path& source, const Container& container, bool video, bool audio) {
    // Where ffmpeg cannot copy the file into the container (a bare stream without times into a transport stream, say),
    // ours is held to the file itself.
    Path theirs = TempPath(std::string("ffmpeg-copy") + container.extension);
    const std::string maps = std::string(video ? "-map 0:V:0 " : "") + (audio ? "-map 0:a:0 " : "");
    if (Run("ffmpeg -nostdin -v error -y -i " + Quote(source) + " " + maps + "-c copy " + Quote(theirs)).exitCode != 0)
        theirs = source;
    std::map<std::string, long> theirFrames;
    try {
        for (const char* kind : {"V", "a"}) theirFrames[kind] = DecodedFrames(theirs, kind);
    } catch (const std::exception&) {
        return {"", "ffprobe cannot read ffmpeg's copy"};  // Nor then a player.
    }
    if (theirs == source && (!video || theirFrames["V"] == 0) && (!audio || theirFrames["a"] == 0))
        return {"", "ffmpeg can neither copy it nor decode it"};
    const Socket output = Socket::NewFile(std::string("copy") + container.extension);
    if (video) output.Add(Video());
    if (audio) output.Add(Audio());
    // A refusal is judged by the corpus test, against the documented limits.
    const Error refused = ErrorOf(Socket::File(source), output);
    if (refused.facility != KST_FACILITY_NONE) return {"", "refused: " + refused.message + " " + refused.hint};
    const Path ours = output.FilePath();

    std::string faults;
    // A bare stream that ffmpeg copies byte for byte is copied so by ours too: with no byte added or left out, as a
    // parser that takes bytes after an end-of-stream unit for damage needs it.
    if (container.bare && theirs != source) {
        const Bytes original = ReadFile(source);
        const Bytes copy = ReadFile(ours);
        if (ReadFile(theirs) == original && copy != original && !LacksOnlyACutLastFrame(copy, original))
            faults += "is not the source byte for byte, as ffmpeg's copy is; ";
    }
    const std::set<std::string> theirComplaints = ComplaintLines(theirs);
    for (const std::string& line : ComplaintLines(ours)) {
        if (!theirComplaints.contains(line)) faults += "complains \"" + line + "\"; ";
    }
    for (const char* kind : {"V", "a"}) {
        if (std::string_view(kind) == "V" ? !video : !audio) continue;
        const long ourFrames = DecodedFrames(ours, kind);
        // A last frame of sound that the end of the file cuts short is left out, and ffmpeg copies it.
        if (std::string_view(kind) == "a" && ourFrames + 1 == theirFrames[kind] && LastFrameCutShort(source)) continue;
        if (ourFrames < theirFrames[kind]) {
            faults += std::string(kind) + ":0 decodes to " + std::to_string(ourFrames) + " frames, ffmpeg's copy to " +
                      std::to_string(theirFrames[kind]) + "; ";
        }
    }
    return {faults, ""};
}

/// The folders of the manifest, such as "aac/"; one that says there is no corpus if there is none.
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

class CorpusCopies : public testing::TestWithParam<std::string> {};

TEST_P(CorpusCopies, PlayAsFfmpegsOwnCopies) {
    SKIP_WITHOUT_CORPUS();
    const bool everyContainer = std::getenv("KESTRUNE_EVERY_CONTAINER") != nullptr;
    size_t turn = 0;
    for (const corpus::Entry& entry : corpus::Entries(GetParam())) {
        // Pictures that are not cover art: ffmpeg copies an ID3 tag's picture as a stream of video.
        const std::string video = CodecOf(entry.path, "V");
        const std::string audio = CodecOf(entry.path, "a");
        const std::vector<const Container*> containers = ContainersFor(video, audio);
        if (containers.empty()) continue;
        std::vector<const Container*> chosen = containers;
        if (!everyContainer) chosen = {containers[turn++ % containers.size()]};
        for (const Container* container : chosen) {
            Verdict verdict;
            try {
                verdict = JudgeCopy(entry.path, *container, !video.empty(), !audio.empty());
            } catch (const std::exception& error) {
                verdict.faults = std::string("referee: ") + error.what();
            }
            const std::string name = entry.name + container->extension;
            const std::string& faults = verdict.faults;
            auto differing = kDiffering.find(name);
            if (differing == kDiffering.end()) differing = kDiffering.find(entry.name);
            const bool listed = differing != kDiffering.end();
            std::cout << "[copy] " << name << "\t";
            if (!faults.empty()) {
                std::cout << (listed ? "differs by " + differing->second + ": " : "") << faults << "\n";
            } else {
                std::cout << (verdict.unjudged.empty() ? "ok" : "unjudged: " + verdict.unjudged) << "\n";
            }
            if (listed) {
                EXPECT_TRUE(!faults.empty() || !verdict.unjudged.empty())
                    << name << " is now as ffmpeg's copy, though it differs by " << differing->second;
                continue;
            }
            EXPECT_EQ(faults, "") << name;
        }
    }
}

/// How long the file lasts, as ffprobe and as the library read it, whichever is shorter; 0 where ffprobe cannot say.
double DurationOf(const Path& file) {
    const auto format = referee::Probe(file, "-show_format");
    if (format.empty() || !format.front().contains("duration") || format.front().at("duration") == "N/A") return 0;
    double duration = std::stod(format.front().at("duration"));
    try {
        const Socket socket = Probe(file);
        const KstMediaPinList* pins = MediaSocket_pins(socket.Get());
        for (int32_t i = 0; i < MediaPinList_count(pins); ++i) {
            const double own = StreamInfo_duration(MediaPin_streamInfo(MediaPinList_at(pins, i)));
            if (own > 0) duration = std::min(duration, own);
        }
    } catch (const std::exception&) {
        return 0;
    }
    return std::max(duration, 0.0);
}

/// The times of the pictures that ffmpeg's decoder shows, in order.
std::vector<double> ShownTimes(const Path& file) {
    std::vector<double> times;
    for (const auto& frame : referee::Probe(file, "-select_streams V:0 -show_frames -show_entries frame=pts_time")) {
        if (frame.contains("pts_time") && frame.at("pts_time") != "N/A")
            times.push_back(std::stod(frame.at("pts_time")));
    }
    std::ranges::sort(times);
    return times;
}

/// How many of the source's pictures, shown from its first to where the copy's last is shown, the copy lacks.
long MissingPictures(const std::vector<double>& source, const std::vector<double>& copy) {
    if (source.empty() || copy.empty()) return static_cast<long>(source.size());
    const double last = copy.back() - copy.front() + source.front() + 1e-3;
    const auto shown = std::ranges::count_if(source, [&](double time) { return time <= last; });
    return static_cast<long>(shown) - static_cast<long>(copy.size());
}

/// Seconds of the first sound stream, as ffmpeg decodes it at 8 kHz in one channel.
double DecodedSeconds(const Path& file) {
    return static_cast<double>(referee::DecodeAudio(file, "-ac 1 -ar 8000").size()) / 8000;
}

std::atomic<double> stopAt{0};

// The start and stop rows: of each file with pictures and sound, the sound alone copied from the middle into every
// container that takes it, held to ffmpeg's own `-ss` copy: as long, but for a second, since a copy of ours begins
// with the sound of the key picture at or before the position; and of each file whose pictures
// have B pictures, a copy of both stopped by the continue callback in the middle, held to ffmpeg's own `-t -c copy`:
// as many pictures but for a B group, and none of the source's missing before the last.
TEST_P(CorpusCopies, FromTheMiddleAndStoppedThereAsFfmpegsOwn) {
    SKIP_WITHOUT_CORPUS();
    for (const corpus::Entry& entry : corpus::Entries(GetParam())) {
        const std::string video = CodecOf(entry.path, "V");
        const std::string audio = CodecOf(entry.path, "a");
        if (video.empty() || audio.empty()) continue;
        const double middle = DurationOf(entry.path) / 2;
        if (middle <= 0.1) continue;
        try {
            for (const Container* container : ContainersFor("", audio)) {
                const std::string name = entry.name + " sound from the middle" + container->extension;
                const Path theirs = TempPath(std::string("ffmpeg-from") + container->extension);
                if (test::Run("ffmpeg -nostdin -v error -y -ss " + std::to_string(middle) + " -i " + Quote(entry.path) +
                              " -map 0:a:0 -c copy " + Quote(theirs))
                        .exitCode != 0) {
                    std::cout << "[copy] " << name << "\tunjudged: ffmpeg cannot copy it\n";
                    continue;
                }
                const Socket output = Socket::NewFile(std::string("from") + container->extension).Add(Audio());
                const Error refused = ErrorOf(Socket::File(entry.path).StartAt(middle), output);
                if (refused.facility != KST_FACILITY_NONE) {
                    std::cout << "[copy] " << name << "\tunjudged: refused: " << refused.message << "\n";
                    continue;
                }
                // In seconds of sound decoded, since PCM comes in pieces of any length. ffmpeg's copy of the sound of
                // an AVI file from a position may hold it all: no more than the source holds from the position on.
                const double ours = DecodedSeconds(output.FilePath());
                const double their = std::min(DecodedSeconds(theirs), DecodedSeconds(entry.path) - middle);
                const bool held = ours > 0 && ours + 1.0 >= their;
                std::cout << "[copy] " << name << "\t" << (held ? "ok" : "less sound") << "\n";
                EXPECT_TRUE(held) << name << ": " << ours << " s, ffmpeg's copy " << their << " s";
            }

            const auto streams = referee::Probe(entry.path, "-select_streams V:0 -show_streams");
            if (streams.empty() || streams.front().at("has_b_frames") == "0") continue;
            const std::vector<const Container*> containers = ContainersFor(video, audio);
            if (containers.empty()) continue;
            const Container& container = *containers.front();
            const std::string name = entry.name + " stopped in the middle" + container.extension;
            const Path theirs = TempPath(std::string("ffmpeg-stopped") + container.extension);
            if (test::Run("ffmpeg -nostdin -v error -y -i " + Quote(entry.path) + " -t " + std::to_string(middle) +
                          " -map 0:V:0 -map 0:a:0 -c copy " + Quote(theirs))
                    .exitCode != 0) {
                std::cout << "[copy] " << name << "\tunjudged: ffmpeg cannot copy it\n";
                continue;
            }
            const Socket output =
                Socket::NewFile(std::string("stopped") + container.extension).Add(Video()).Add(Audio());
            Job job(Socket::File(entry.path), output);
            stopAt = middle;
            Transcoder_setContinueCallback(
                job.Get(), [](double time, void*) -> KstBool { return time < stopAt; }, nullptr);
            if (!job.Run()) {
                std::cout << "[copy] " << name << "\tunjudged: refused: " << job.LastError().message << "\n";
                continue;
            }
            const std::vector<double> ours = ShownTimes(output.FilePath());
            std::vector<double> their;
            try {
                their = ShownTimes(theirs);
            } catch (const std::exception&) {
                std::cout << "[copy] " << name << "\tunjudged: ffprobe cannot read ffmpeg's copy\n";
                continue;
            }
            std::string faults;
            if (const long missing = MissingPictures(ShownTimes(entry.path), ours); missing > 0) {
                faults = std::to_string(missing) + " of the source's pictures missing before the last; ";
            }
            if (ours.size() + 17 < their.size()) {
                faults += std::to_string(ours.size()) + " pictures, ffmpeg's copy " + std::to_string(their.size());
            }
            // Pictures that ffmpeg shows before the first key picture, and a copy leaves out, are counted as missing.
            const bool listed = entry.name == "mpegts/h264_intra_first-small.ts";
            std::cout << "[copy] " << name << "\t" << (faults.empty() ? "ok" : (listed ? "differs: " : "") + faults)
                      << "\n";
            if (!listed) {
                EXPECT_EQ(faults, "") << name;
            }
        } catch (const std::exception& error) {
            ADD_FAILURE() << entry.name << ": referee: " << error.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, CorpusCopies, testing::ValuesIn(Folders()),
                         [](const auto& info) { return corpus::TestName(info.param); });

}  // namespace
}  // namespace test
