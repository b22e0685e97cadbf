// The references of docs/ against the library and its headers, so that neither drifts from the other.
#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <ranges>
#include <regex>
#include <set>
#include <sstream>

#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

std::string ReadText(const Path& path) {
    const Bytes bytes = ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

/// The quoted values of the macros of a public header whose names start with `prefix`.
std::vector<std::string> MacroValues(const std::string& header, const std::string& prefix) {
    // Finds lines of the form `#define KST_PARAM_X "a.b"` and takes `a.b` from them. The prefix
    // goes into the pattern as it is, so it must hold no regex characters. A macro with other
    // spacing, an empty string or a value that is not a string is passed over in silence, which is
    // why the callers also check how many names came back.
    const std::string text = ReadText(SourceDir() / "include/kestrune" / header);
    const std::regex macro("#define " + prefix + "\\w+ \"([^\"]+)\"");
    std::vector<std::string> values;
    // The iterator points into `text`, which therefore has to stay a named variable for the whole
    // loop. Values come out in the header's order, with duplicates kept.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), macro); it != std::sregex_iterator(); ++it) {
        values.push_back((*it)[1]);
    }
    return values;
}

// A stream prints at most six significant digits and no trailing zeros: 25.0 becomes "25" and
// 30000/1001 becomes "29.97". std::to_string would give "25.000000", which no cell would match.
std::string Number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// Serves for streams and containers alike. A type missing from the map becomes "?", which ends up
// in the expected row and so shows in the failure message.
const char* Codec(int32_t type) {
    static const std::map<int32_t, const char*> kNames = {{KST_STREAM_TYPE_H264, "H.264"},
                                                          {KST_STREAM_TYPE_MPEG4_VIDEO, "MPEG-4"},
                                                          {KST_STREAM_TYPE_MPEG2_VIDEO, "MPEG-2"},
                                                          {KST_STREAM_TYPE_MPEG1_VIDEO, "MPEG-1"},
                                                          {KST_STREAM_TYPE_VP8, "VP8"},
                                                          {KST_STREAM_TYPE_AAC, "AAC"},
                                                          {KST_STREAM_TYPE_MPEG_AUDIO, "MPEG audio"},
                                                          {KST_STREAM_TYPE_WMA, "WMA"},
                                                          {KST_STREAM_TYPE_WMA_PROFESSIONAL, "WMA Professional"},
                                                          {KST_STREAM_TYPE_WMA_LOSSLESS, "WMA Lossless"},
                                                          {KST_STREAM_TYPE_VORBIS, "Vorbis"},
                                                          {KST_STREAM_TYPE_LPCM, "PCM"},
                                                          {KST_STREAM_TYPE_MP4, "MP4"},
                                                          {KST_STREAM_TYPE_ASF, "ASF"},
                                                          {KST_STREAM_TYPE_OGG, "Ogg"},
                                                          {KST_STREAM_TYPE_WAVE, "WAV"},
                                                          {KST_STREAM_TYPE_MPEG_TS, "transport stream"},
                                                          {KST_STREAM_TYPE_MPEG_PS, "program stream"},
                                                          {KST_STREAM_TYPE_WEBM, "WebM"}};
    const auto found = kNames.find(type);
    return found == kNames.end() ? "?" : found->second;
}

// Builds a cell such as "H.264, 1280x720, 25p, 2000 kbit/s". A property that is zero is left out
// together with its comma, so the page must leave it out too.
std::string VideoCell(const KstVideoStreamInfo* video) {
    std::string cell = Codec(StreamInfo_streamType(video));
    const int32_t width = VideoStreamInfo_frameWidth(video);
    if (width > 0) cell += ", " + std::to_string(width) + "x" + std::to_string(VideoStreamInfo_frameHeight(video));
    // Relies on the order of the scan type constants: whatever comes after progressive counts as
    // interlaced, and whatever comes before it does not.
    const bool interlaced = VideoStreamInfo_scanType(video) > KST_SCAN_TYPE_PROGRESSIVE;
    if (VideoStreamInfo_frameRate(video) > 0) {
        cell += ", " + Number(VideoStreamInfo_frameRate(video)) + (interlaced ? "i" : "p");
    } else if (interlaced) {
        cell += ", interlaced";
    }
    // Integer division, so the page gives whole kilobits: 1500000 becomes "1500" and 64500 becomes
    // "64".
    if (StreamInfo_bitrate(video) > 0) cell += ", " + std::to_string(StreamInfo_bitrate(video) / 1000) + " kbit/s";
    return cell;
}

std::string AudioCell(const KstAudioStreamInfo* audio) {
    std::string cell = Codec(StreamInfo_streamType(audio));
    // Divides by a double, unlike the bitrate below, because sampling rates have a fraction to
    // keep: 44100 gives "44.1".
    if (AudioStreamInfo_sampleRate(audio) > 0)
        cell += ", " + Number(AudioStreamInfo_sampleRate(audio) / 1000.0) + " kHz";
    // Zero channels match none of the three cases and add nothing; 6 adds "6 channels".
    const int32_t channels = AudioStreamInfo_channels(audio);
    if (channels == 1) cell += ", mono";
    if (channels == 2) cell += ", stereo";
    if (channels > 2) cell += ", " + std::to_string(channels) + " channels";
    if (StreamInfo_bitrate(audio) > 0) cell += ", " + std::to_string(StreamInfo_bitrate(audio) / 1000) + " kbit/s";
    return cell;
}

/// The row that docs/presets.md should have for a preset, from the socket that the library makes of it.
std::string PresetRow(const std::string& name) {
    const Handle<KstMediaSocket> socket = Adopt(kst_create_media_socket_from_preset(name.c_str()));
    // The text matches no row, so an unknown preset fails the caller's check with a readable
    // message.
    if (!socket) return "no socket";
    std::string video = "—";
    std::string audio = "—";
    const KstMediaPinList* pins = MediaSocket_pins(socket.get());
    // A cell keeps its dash when the preset has no pin of that kind. With several pins of one
    // kind, the last one fills the cell.
    for (int32_t index = 0; index < MediaPinList_count(pins); ++index) {
        const KstStreamInfo* stream = MediaPin_streamInfo(MediaPinList_at(pins, index));
        if (StreamInfo_mediaType(stream) == KST_MEDIA_TYPE_VIDEO) video = VideoCell(stream);
        if (StreamInfo_mediaType(stream) == KST_MEDIA_TYPE_AUDIO) audio = AudioCell(stream);
    }
    const int32_t container = MediaSocket_streamType(socket.get());
    // The same constant names a codec in the audio cell and a container here, so only the
    // container is renamed.
    const std::string shown = container == KST_STREAM_TYPE_AAC ? "ADTS" : Codec(container);
    return "| `" + name + "` | " + shown + " | " + video + " | " + audio + " |";
}

TEST(Documentation, ListsEveryPresetAsTheLibraryMakesIt) {
    ASSERT_TRUE(kst_initialize());
    std::istringstream page(ReadText(SourceDir() / "docs/presets.md"));
    // Whole lines are compared, so spacing and punctuation must agree exactly, while the order of
    // the rows on the page is free. The check runs from the header to the page, not back.
    std::set<std::string> rows;
    for (std::string line; std::getline(page, line);) rows.insert(line);
    const std::vector<std::string> names = MacroValues("presets.h", "KST_PRESET_");
    // Has to be changed whenever a preset macro is added or removed. It also keeps the loop below
    // from passing with nothing to check if the pattern stops matching.
    EXPECT_EQ(names.size(), 116U);
    for (const std::string& name : names) {
        const std::string row = PresetRow(name);
        // An EXPECT, so that one run reports all the differing rows and still reaches
        // kst_shutdown.
        EXPECT_TRUE(rows.contains(row)) << "docs/presets.md lacks " << row;
    }
    kst_shutdown();
}

// A name against a family of docs/presets.md, such as `dvd.*.16x9.*`, ignoring case as the lookup does.
bool MatchesFamily(std::string_view name, std::string_view pattern) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Both ends are anchored: a pattern that is used up matches only if the name is used up as
    // well.
    if (pattern.empty()) return name.empty();
    if (pattern[0] == '*') {
        // The star tries each length, from nothing to the whole rest of the name, and crosses
        // dots. For "ab" against "*b", skipping 0 compares 'a' with 'b' and fails, and skipping 1
        // matches. The `<=` is what lets a final star take everything that is left.
        for (size_t skipped = 0; skipped <= name.size(); ++skipped) {
            if (MatchesFamily(name.substr(skipped), pattern.substr(1))) return true;
        }
        return false;
    }
    // The test for an empty name must come first, since the name may run out before the pattern
    // does.
    return !name.empty() && lower(name[0]) == lower(pattern[0]) && MatchesFamily(name.substr(1), pattern.substr(1));
}

struct ShapeRow {
    std::vector<std::string> families;
    std::string behaviour;  ///< The first word of the second cell: "Squeezes", "Letterboxes" or "Neither".
};

// Reads from the heading to the end of the page, not to the next heading, so a later table of the
// same form would add rows too. The rows keep the page's order, on which the choice of a family
// depends.
std::vector<ShapeRow> ShapeRows() {
    const std::string page = ReadText(SourceDir() / "docs/presets.md");
    const size_t section = page.find("## Pictures of another shape");
    std::vector<ShapeRow> rows;
    // Without the heading, substr would throw; the empty result lets the test report the cause
    // instead.
    if (section == std::string::npos) return rows;
    std::istringstream lines(page.substr(section));
    // Meant for rows of two cells: the first group is greedy, so a third cell would push the
    // earlier ones into it. A separator such as `|---|---|` fails for want of the space after the
    // bar.
    const std::regex row(R"(^\| (.*) \| (\S+) .*\|$)");
    const std::regex family("`([^`]+)`");
    for (std::string line; std::getline(lines, line);) {
        std::smatch cells;
        if (!std::regex_match(line, cells, row) || cells[1] == "Family") continue;
        // The word is cut at the first space and may carry punctuation, so "Squeezes," becomes
        // "Squeezes".
        std::string behaviour = cells[2];
        while (!behaviour.empty() && std::ispunct(static_cast<unsigned char>(behaviour.back()))) behaviour.pop_back();
        ShapeRow shape{.behaviour = behaviour};
        // A named copy, because the iterators below point into it and a temporary would be gone by
        // then.
        const std::string first = cells[1];
        for (auto it = std::sregex_iterator(first.begin(), first.end(), family); it != std::sregex_iterator(); ++it)
            shape.families.push_back((*it)[1]);
        rows.push_back(shape);
    }
    return rows;
}

// The output's display aspect ratio, and whether a bar of black lies along its top or its left edge.
struct Shown {
    // The stored frame size, before the shape of the pixels is applied; `aspect` includes that
    // shape.
    int width = 0;
    int height = 0;
    double aspect = 0;
    bool bars = false;
};

Shown ShownOf(const Path& file) {
    const referee::Record video = referee::Probe(file, "-show_streams -select_streams v").at(0);
    Shown shown{std::stoi(video.at("width")), std::stoi(video.at("height"))};
    // Pixels count as square when the ratio is absent, has no colon or starts with 0, as in "0:1".
    double pixel = 1;
    const std::string sample = video.contains("sample_aspect_ratio") ? video.at("sample_aspect_ratio") : "N/A";
    if (const size_t colon = sample.find(':'); colon != std::string::npos && sample.substr(0, colon) != "0")
        pixel = std::stod(sample.substr(0, colon)) / std::stod(sample.substr(colon + 1));
    // The multiplication by a double comes first, which avoids an integer division. A 720x576
    // frame with pixels of 64:45 gives 1.422 * 720 / 576 = 1.778, or 16:9.
    shown.aspect = pixel * shown.width / shown.height;
    // Takes a strip two pixels thick along the top, then along the left, and averages it to a
    // single grey byte. Bars around a centred picture come in pairs, so one edge of each pair is
    // enough.
    for (const char* edge : {"crop=iw:2:0:0", "crop=2:ih:0:0"}) {
        const Bytes level = referee::Ffmpeg("-i " + Quote(file) + " -frames:v 1 -vf " + edge +
                                            ",scale=1:1:flags=area,format=gray -f rawvideo -");
        // White stays far above 64 and black far below it, which leaves room for coding losses.
        // The size is tested first because the output may be empty.
        shown.bars = shown.bars || (level.size() == 1 && level[0] < 64);
    }
    return shown;
}

// Each family's row is held against what one of its presets makes of a white 16:9 and a white 4:3 source.
TEST(Documentation, SaysForEveryFamilyWhetherAnotherShapeIsLetterboxedOrSqueezed) {
    const std::vector<ShapeRow> rows = ShapeRows();
    ASSERT_FALSE(rows.empty()) << "docs/presets.md has no section \"Pictures of another shape\"";
    std::map<size_t, std::string> tried;  // A preset of each row.
    for (const std::string& name : MacroValues("presets.h", "KST_PRESET_")) {
        // Only the pins are looked at here; nothing is written under this name.
        const Socket preset = Socket::Preset(name.c_str(), "unused");
        const bool video = std::ranges::any_of(std::views::iota(0, preset.PinCount()), [&](int32_t index) {
            return StreamInfo_mediaType(preset.PinAt(index).Info()) == KST_MEDIA_TYPE_VIDEO;
        });
        // A preset with sound alone has no picture shape and needs no family.
        if (!video) continue;
        // The first matching row wins, so a narrow family has to stand above a wider one that also
        // covers its names.
        const auto row = std::ranges::find_if(rows, [&](const ShapeRow& shape) {
            return std::ranges::any_of(shape.families, [&](const std::string& f) { return MatchesFamily(name, f); });
        });
        ASSERT_NE(row, rows.end()) << name << " is in no family of docs/presets.md";
        // emplace keeps the first preset for a row and ignores later ones, so each row costs two
        // conversions however many presets it covers.
        tried.emplace(row - rows.begin(), name);
    }

    // Ratios of 1.778 and 1.333, so a preset with a fixed shape can fit at most one of them.
    const struct {
        int width, height;
    } sources[] = {{640, 360}, {480, 360}};
    for (const auto& [index, name] : tried) {
        const std::string& behaviour = rows[index].behaviour;
        SCOPED_TRACE(name + ": " + behaviour);
        // Collected over both sources, because the one that already has the preset's shape gets no
        // bars: a 16:9 preset fills its frame from 640x360 and shows bars only for 480x360.
        bool anyBars = false;
        double firstAspect = 0;
        for (const auto& source : sources) {
            const std::string size = std::to_string(source.width) + "x" + std::to_string(source.height);
            // The picture is white throughout, so a dark edge in the output can only be a bar that
            // was added.
            const Path clip =
                referee::Fixture("white-" + size + ".mp4",
                                 "-f lavfi -i color=c=white:s=" + size + ":r=25:d=0.2 -c:v libx264 -pix_fmt yuv420p");
            const Shown shown = ShownOf(Convert(Socket::File(clip), Socket::Preset(name.c_str(), "out")));
            const double sourceAspect = static_cast<double>(source.width) / source.height;
            anyBars = anyBars || shown.bars;
            if (behaviour == "Letterboxes") {
                // Zero means not yet set. The first source sets the ratio and the second must come
                // out with the same one, whatever its own shape.
                if (firstAspect == 0) firstAspect = shown.aspect;
                EXPECT_NEAR(shown.aspect, firstAspect, 0.02) << size << ": the preset's own ratio";
            } else {
                EXPECT_FALSE(shown.bars) << size;
                // A squeezed picture may have another frame size, but its pixel shape must make up
                // for it, so the displayed ratio stays that of the source. The tolerance takes up
                // the rounding of sizes and ratios.
                EXPECT_NEAR(shown.aspect, sourceAspect, 0.02) << size;
            }
            if (behaviour == "Neither") {
                EXPECT_EQ(shown.width, source.width);
                EXPECT_EQ(shown.height, source.height);
            }
        }
        if (behaviour == "Letterboxes") {
            EXPECT_TRUE(anyBars);
        } else {
            // Any other word was judged by the rules for "Squeezes" above, so it has to be refused
            // here.
            EXPECT_THAT(behaviour, testing::AnyOf("Squeezes", "Neither"));
        }
    }
}

TEST(Documentation, ExplainsEveryNamedParameter) {
    const std::string page = ReadText(SourceDir() / "docs/parameters.md");
    const std::vector<std::string> names = MacroValues("named_parameters.h", "KST_PARAM_");
    // Guards against a pattern that finds few names or none, with which the loop would prove
    // little.
    EXPECT_GT(names.size(), 60U);
    // The backticks on both sides keep a name from being found merely as part of a longer one.
    for (const std::string& name : names) EXPECT_THAT(page, testing::HasSubstr("`" + name + "`"));
}

/// The anchors of a page's headings, as a Markdown renderer makes them: lower case, punctuation dropped, spaces made
/// hyphens, and a number added to a repeated one.
std::set<std::string> Anchors(const std::string& page) {
    std::set<std::string> anchors;
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with('#')) continue;
        const std::string title = line.substr(line.find_first_not_of('#'));
        std::string anchor;
        // "## Raw PCM, A-law" becomes "raw-pcm-a-law": the space after the marks is dropped
        // because the anchor is still empty, the comma vanishes and later spaces turn into
        // hyphens.
        for (const char c : title) {
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') {
                anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            } else if (c == ' ' && !anchor.empty()) {
                anchor += '-';
            }
        }
        std::string unique = anchor;
        // A second "Notes" becomes "notes-1" and a third "notes-2", since each candidate is tried
        // against all anchors so far.
        for (int repeat = 1; anchors.contains(unique); ++repeat) unique = anchor + "-" + std::to_string(repeat);
        anchors.insert(unique);
    }
    return anchors;
}

// The rows of raw streams say what is written: A-law and mu-law are read bare, and written only into WAV.
TEST(Documentation, SaysThatBareALawAndMuLawAreNotWritten) {
    const std::string row = "| yes | but A-law and mu-law |";
    EXPECT_THAT(ReadText(SourceDir() / "README.md"), testing::HasSubstr("raw-pcm-a-law-mu-law-and-raw-video) " + row));
    EXPECT_THAT(ReadText(SourceDir() / "docs/formats.md"),
                testing::HasSubstr("(#raw-pcm-a-law-mu-law-and-raw-video) " + row));
    const Path speech = referee::Fixture("doc_speech.wav", referee::AudioSource(8000, 1, 0.5));
    for (const int32_t type : {KST_STREAM_TYPE_ALAW_PCM, KST_STREAM_TYPE_MULAW_PCM}) {
        // Both halves of the claim are tested with the same type: refused as a bare stream here,
        // then written into WAV below and decoded to make sure that it holds sound.
        const Error error = ErrorOf(Socket::File(speech), Socket::NewFile("bare.pcm").Add(Audio(type)));
        EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_UNSUPPORTED)) << type;
        EXPECT_THAT(error.hint, testing::HasSubstr("carries only LPCM")) << type;
        EXPECT_FALSE(
            referee::DecodeAudio(Convert(Socket::File(speech), Socket::NewFile("g711.wav").Add(Audio(type)))).empty())
            << type;
    }
}

// Each row of the README's tables of formats is a sentence or two, with its first cell linking to the section of
// docs/formats.md that gives the rest; no cell of that page's own tables grows into a section of its own.
TEST(Documentation, KeepsTheFormatRowsShortAndLinkedToTheirSections) {
    const std::string formats = ReadText(SourceDir() / "docs/formats.md");
    const std::set<std::string> anchors = Anchors(formats);
    const std::string readme = ReadText(SourceDir() / "README.md");
    // The line breaks on both sides make this match the whole heading, not a longer one that
    // starts alike.
    const size_t start = readme.find("\n## Formats\n");
    ASSERT_NE(start, std::string::npos);
    // Searching from start + 1 steps past this heading's own line break. If no section follows,
    // the length is huge and substr stops at the end of the text.
    const size_t end = readme.find("\n## ", start + 1);
    std::istringstream lines(readme.substr(start, end - start));
    // Captures the link text, the anchor and the last cell; the cells between are skipped.
    const std::regex row(R"(^\| \[([^\]]+)\]\(docs/formats\.md#([^)]+)\) \|.*\| ([^|]*) \|$)");
    int rows = 0;
    for (std::string line; std::getline(lines, line);) {
        // Column headings are known by their first word, so a table with a new first heading must
        // be added here. Separators starting with "|-" fail the first test.
        if (!line.starts_with("| ") || line.starts_with("| Container ") || line.starts_with("| Video ") ||
            line.starts_with("| Audio ")) {
            continue;
        }
        std::smatch cells;
        // Stops the test, because the cells read below exist only after a match.
        ASSERT_TRUE(std::regex_match(line, cells, row)) << "README row without a link to its section: " << line;
        EXPECT_TRUE(anchors.contains(cells[2])) << cells[1] << ": docs/formats.md has no section #" << cells[2];
        EXPECT_LE(cells[3].length(), 500U)
            << cells[1] << " has a limits cell of " << cells[3].length() << " characters";
        ++rows;
    }
    // Keeps the test from passing on a section whose tables have been emptied or moved.
    EXPECT_GE(rows, 25);

    std::istringstream page(formats);
    for (std::string line; std::getline(page, line);) {
        if (!line.starts_with('|')) continue;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '|');) {
            EXPECT_LE(cell.size(), 500U) << "docs/formats.md has a table cell of " << cell.size() << " characters";
        }
    }

    // Links from any page into a section of docs/formats.md name one that is there.
    std::vector<Path> pages = {SourceDir() / "README.md", SourceDir() / "CONTRIBUTING.md"};
    // Looks at docs/ itself, not at directories below it.
    for (const auto& entry : std::filesystem::directory_iterator(SourceDir() / "docs")) {
        if (entry.path().extension() == ".md") pages.push_back(entry.path());
    }
    // Fits links written from the root and from docs/, as the path before the file name is left
    // open. The closing parenthesis makes sure that the whole anchor is captured.
    const std::regex link(R"(formats\.md#([A-Za-z0-9_-]+)\))");
    for (const Path& path : pages) {
        const std::string text = ReadText(path);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator(); ++it) {
            EXPECT_TRUE(anchors.contains((*it)[1])) << path << " links to #" << (*it)[1] << ", not in docs/formats.md";
        }
    }
}

}  // namespace
}  // namespace test
