/*
 * Exercises the reading, building, documenting and checking of named transcoder parameters, and
 * the choice of a hardware encoder. Most tests fill a `ParameterList`, hand it to one reader,
 * builder, check or chooser, and compare the outcome; where a check refuses, `Refusal` turns the
 * thrown `Failure` into its hint so that the wording can be compared whole. The table test instead
 * parses the Markdown documentation into `DocumentedRow`s and brings both them and the table's
 * rows into lists of closed intervals. The order of entries in a list matters throughout, because
 * for an ordinary name the last entry is the one read.
 */
#include <gmock/gmock.h>

#include <cctype>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include "api/component_errors.h"
#include "codecs/params/audio_params.h"
#include "codecs/params/video_params.h"
#include "support/files.h"
#include "transcoder/hardware_choice.h"
#include "transcoder/parameters/named_parameters.h"
#include "transcoder/parameters/parameter_builders.h"
#include "transcoder/parameters/parameter_limits.h"
#include "transcoder/parameters/parameter_table.h"

namespace dazud::kestrune {
namespace {

using namespace codecs;

// The two readers part ways on the same text: the integer reader stops at the first character that
// cannot continue a whole number, so "1e2" is 1, while the real reader takes the exponent and
// gives 100. Integers out of range stop at the 32-bit limits, and text without a number, "nan"
// included, reads as 0.
TEST(NamedParameters, ReadTextsAsNumbers) {
    const struct {
        const char16_t* text;
        int32_t integer;
        double real;
    } cases[] = {
        {u" -12px", -12, -12},
        {u"+2.9", 2, 2.9},
        {u"1e2", 1, 100},
        {u"99999999999", INT32_MAX, 99999999999},
        {u"-99999999999", INT32_MIN, -99999999999},
        {u"many", 0, 0},
        {u"nan", 0, 0},
        {u" ", 0, 0},
    };
    for (const auto& c : cases) {
        const auto list = makeRef<ParameterList>();
        list->addString("N", c.text);
        EXPECT_EQ(readIntParameter(list.get(), "N"), c.integer);
        EXPECT_EQ(readDoubleParameter(list.get(), "N"), c.real);
    }
}

TEST(NamedParameters, ReachTheSettingsByTheirOwnRules) {
    // The low 32 bits of this value are all zero, so narrowing it to 32 bits gives 0. A flag that
    // was narrowed before being tested would come out false, and the device number `kBit32 + 1`
    // would shrink to 1.
    constexpr int64_t kBit32 = int64_t{1} << 32;
    const auto list = makeRef<ParameterList>();
    // The null goes in first, so every lookup below has to cope with a list that was handed one.
    list->add(nullptr);
    list->addInt(KST_PARAM_ENCODER_H264_NUM_B_FRAMES, kBit32 + 1);
    list->addInt(KST_PARAM_ENCODER_H264_NUM_B_FRAMES, 5);
    list->addInt(KST_PARAM_ENCODER_H264_FIXED_FRAMERATE, kBit32);
    // A float entry does not reach this integer setting: the builder yields 3 below, not 4.
    list->addFloat(KST_PARAM_ENCODER_H264_NUM_REF_FRAMES, 4.0);
    list->addInt(KST_PARAM_HARDWARE_ENCODER_DEVICE, kBit32 + 1);
    list->addInt(KST_PARAM_ENCODER_MPEGAUDIO_FORCE_V1, kBit32);
    list->addInt(KST_PARAM_OVERLAY_FOREGROUND_ALPHA, 0);
    list->addString(KST_PARAM_DECODER_CONFIG, u"text");
    // Packet identifiers gather from every entry of the name, in list order, but only from
    // integers: 256 and 257 arrive and the string "300" between them is passed over.
    list->addInt(KST_PARAM_DEMUXER_MPEG_PACKET_ID, 256);
    list->addString(KST_PARAM_DEMUXER_MPEG_PACKET_ID, u"300");
    list->addInt(KST_PARAM_DEMUXER_MPEG_PACKET_ID, 257);

    const auto built = buildH264EncoderParams(list.get());
    const auto& h264 = dynamic_cast<H264EncoderParams&>(*built);
    // The later of the two entries wins. The earlier one would have given 1 if narrowed, so 5 can
    // only come from the second.
    EXPECT_EQ(h264.numBFrames, 5);
    EXPECT_TRUE(h264.fixedFramerate);
    EXPECT_EQ(h264.numRefFrames, 3);
    EXPECT_EQ(h264.hardwareDevice, kBit32 + 1);
    EXPECT_TRUE(dynamic_cast<MpegAudioEncoderParams&>(*buildMpegAudioEncoderParams(list.get())).forceMpeg1);
    EXPECT_EQ(buildVideoOverlayParams(list.get())->foregroundAlpha, 0.0);
    // A string is not a decoder configuration, and the builder then returns nothing rather than an
    // object without one.
    EXPECT_FALSE(buildAudioDecoderParams(list.get()));
    EXPECT_THAT(buildMpegTsFilterParams(list.get())->pids, testing::ElementsAre(256, 257));

    // Without a list the H.264 builder returns nothing, whereas the deinterlace and resize
    // builders still return an object holding their default method, so callers of those two may
    // dereference the result at once.
    EXPECT_FALSE(buildH264EncoderParams(nullptr));
    EXPECT_EQ(buildDeinterlaceParams(nullptr)->method, KST_DEINTERLACING_BLEND);
    EXPECT_EQ(buildResizeParams(nullptr)->interpolationMethod, KST_INTERPOLATION_CUBIC);
}

// The hint with which `list` is refused, or nothing.
std::optional<std::string> Refusal(void (*check)(const ParameterList*), const ParameterList& list) {
    try {
        check(&list);
        // An empty result means that the check accepted the list.
        return std::nullopt;
    } catch (const Failure& failure) {
        // A nonfatal expectation, since the fatal kind cannot be used in a function that returns a
        // value; the hint is still returned for the caller to compare. Exceptions other than
        // `Failure` pass through to the test.
        EXPECT_TRUE(failure.error().is(CodecError::InvalidParameter));
        return toUtf8(failure.error().hint());
    }
}

// What one row of docs/parameters.md says of the parameters that it names.
struct DocumentedRow {
    // One row may name several parameters that share a description, and each is checked against
    // the table separately.
    std::vector<std::string> names;
    ParameterKind kind = ParameterKind::Integer;
    ParameterPlace place = ParameterPlace::Pin;
    /// The values taken, as closed intervals; empty for a kind without a range.
    std::vector<std::pair<double, double>> values;
};

// How a cell of the documentation opens for each kind; any other opening is an integer's.
constexpr std::pair<std::string_view, ParameterKind> kOpenings[] = {
    {"Media buffer", ParameterKind::Buffer}, {"Video description", ParameterKind::Description},
    {"A string", ParameterKind::Text},       {"Non-zero", ParameterKind::Flag},
    {"A number", ParameterKind::Real},       {"Integer parameter only", ParameterKind::RepeatedInteger},
};

ParameterKind DocumentedKind(std::string_view cell) {
    for (const auto& [opening, kind] : kOpenings) {
        if (cell.starts_with(opening)) return kind;
    }
    return ParameterKind::Integer;
}

// The same openings are searched backwards here. A kind missing from `kOpenings` reads as an
// integer in both directions, so a new `ParameterKind` needs its opening there or the comparison
// of kinds cannot tell it from an integer.
std::string_view KindText(ParameterKind kind) {
    for (const auto& [opening, each] : kOpenings) {
        if (each == kind) return opening;
    }
    return "an integer";
}

// A decimal or 0x number that starts at `at` and is not part of a word such as "div2" or "0xRRGGBB"; it moves `at`
// past it.
std::optional<double> NumberAt(std::string_view cell, size_t& at) {
    const auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; };
    // Looking back keeps a scan from starting inside a number: the "5" of "2.5" follows a point,
    // and the "1" of "-1" follows its sign, which would otherwise be lost.
    if (at > 0 && (isWord(cell[at - 1]) || cell[at - 1] == '-')) return std::nullopt;
    // The hexadecimal form has to come first, because the decimal one would match just the "0" of
    // "0x1F". For "0xRRGGBB" only that "0" matches, and the check of the next character then turns
    // it down.
    static const std::regex kNumber(R"(^-?(0x[0-9A-F]+|[0-9]+(\.[0-9]+)?))");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(cell.begin() + at, cell.end(), match, kNumber)) return std::nullopt;
    const size_t end = at + match.length(0);
    const auto isDigit = [&](size_t i) { return i < cell.size() && std::isdigit(static_cast<unsigned char>(cell[i])); };
    // A point is let through here because it may end a sentence, as in "0 to 16."; the next line
    // refuses it when a digit follows, as after the "1.2" of "1.2.3".
    if (end < cell.size() && cell[end] != '.' && isWord(cell[end])) return std::nullopt;
    if (end < cell.size() && cell[end] == '.' && isDigit(end + 1)) return std::nullopt;
    const std::string text(match[0]);
    // `at` moves only once a number is certain, so a failed call leaves the caller's position as
    // it was.
    at = end;
    // The prefix is looked for in the first group, which excludes the sign, while the conversion
    // takes the whole text: "-0x10" gives -16.
    if (match[1].str().starts_with("0x")) return static_cast<double>(std::stoll(text, nullptr, 16));
    return std::stod(text);
}

// The first statement of values in a cell: "a 32-bit integer", "a 64-bit integer", "at least N", or a list such as
// "-1 to 16", "0, 3 or 5" or "0, 10 to 13, 50 or 51".
std::vector<std::pair<double, double>> DocumentedValues(std::string_view cell) {
    // Also the upper end of "at least N", so "at least 1" becomes the interval from 1 to
    // 2147483647.
    constexpr double kInt32High = std::numeric_limits<int32_t>::max();
    // The largest 64-bit integer has no exact double and rounds up to 2 to the power 63;
    // `TableValues` also gives its bounds as doubles, so the two sides are compared in the same
    // form.
    const std::pair<std::string_view, std::pair<double, double>> kPhrases[] = {
        {"a 32-bit integer", {std::numeric_limits<int32_t>::min(), kInt32High}},
        {"a 64-bit integer",
         {static_cast<double>(std::numeric_limits<int64_t>::min()),
          static_cast<double>(std::numeric_limits<int64_t>::max())}},
    };
    // The phrases begin before their numbers, so the scan meets them first. Otherwise "a 32-bit
    // integer" would be read as the single value 32, since a hyphen does not make a number part of
    // a word.
    for (size_t at = 0; at < cell.size(); ++at) {
        for (const auto& [phrase, values] : kPhrases) {
            if (cell.substr(at).starts_with(phrase)) return {values};
        }
        if (cell.substr(at).starts_with("at least ")) {
            size_t from = at + 9;
            if (const auto least = NumberAt(cell, from)) return {{*least, kInt32High}};
        }
        // The probe works on a copy because `NumberAt` moves its position, and the loop below has
        // to start on the first number itself.
        size_t from = at;
        if (!NumberAt(cell, from)) continue;
        // Each item from `at`: a number, or two with " to " between them, and then ", " or " or " before the next.
        std::vector<std::pair<double, double>> values;
        // For "0, 10 to 13, 50 or 51" the passes yield 0 to 0, 10 to 13, 50 to 50 and 51 to 51.
        for (bool more = true; more;) {
            // This is never empty: either the probe above or the separator check of the previous
            // pass has already found a number at this position.
            const double low = *NumberAt(cell, at);
            double high = low;
            size_t to = at + 4;
            if (cell.substr(at).starts_with(" to ")) {
                // `at` steps over " to " only when a number follows, so in "0 to the width" the
                // item stays a plain 0.
                if (const auto number = NumberAt(cell, to)) high = *number, at = to;
            }
            values.emplace_back(low, high);
            more = false;
            // A separator continues the list only if a number comes directly after it, which ends
            // the list at a comma that opens a clause. It also ends at ", or", so the
            // documentation has to write "0, 3 or 5" without a comma before "or".
            for (const std::string_view separator : {", ", " or "}) {
                size_t next = at + separator.size();
                if (cell.substr(at).starts_with(separator) && NumberAt(cell, next)) {
                    at += separator.size();
                    more = true;
                    break;
                }
            }
        }
        return values;
    }
    // A cell without any statement of values. For an integer or real row this cannot equal what
    // `TableValues` gives, so a missing range shows up as a failure.
    return {};
}

std::vector<DocumentedRow> DocumentedRows() {
    // If the document cannot be opened, the loop reads no line and the result is empty; the table
    // test then fails on its undocumented names and on its count.
    std::ifstream document(test::SourceDir() / "docs" / "parameters.md");
    // Only lines whose first column consists of backquoted names joined by ", " match, which
    // leaves out headings, prose, and the header and rule of each table.
    const std::regex row(R"(^\| (`[A-Z0-9_]+`(?:, `[A-Z0-9_]+`)*) \| (.*) \|$)");
    const std::regex name(R"(`([A-Z0-9_]+)`)");
    std::vector<DocumentedRow> rows;
    ParameterPlace place = ParameterPlace::Pin;
    for (std::string line; std::getline(document, line);) {
        // The place holds for all rows until the next second-level heading. Deeper headings start
        // with "###" and leave it alone.
        if (line.starts_with("## ")) place = line == "## Containers" ? ParameterPlace::Socket : ParameterPlace::Pin;
        std::smatch match;
        if (!std::regex_match(line, match, row)) continue;
        DocumentedRow documented;
        // The iterator below keeps positions within this string, so it has to be a named copy that
        // outlives the loop and not a temporary.
        const std::string names = match[1];
        for (std::sregex_iterator it(names.begin(), names.end(), name), end; it != end; ++it) {
            documented.names.push_back((*it)[1]);
        }
        const std::string cell = match[2];
        documented.kind = DocumentedKind(cell);
        documented.place = place;
        if (documented.kind == ParameterKind::Integer || documented.kind == ParameterKind::Real ||
            documented.kind == ParameterKind::RepeatedInteger) {
            documented.values = DocumentedValues(cell);
        }
        rows.push_back(std::move(documented));
    }
    return rows;
}

// Integer intervals sorted, with those that touch made one: "0 or 1" is "0 to 1".
std::vector<std::pair<double, double>> Joined(std::vector<std::pair<double, double>> values) {
    // Once sorted by lower end, an interval can only touch or overlap the last one joined, so a
    // single comparison is enough.
    std::ranges::sort(values);
    std::vector<std::pair<double, double>> joined;
    for (const auto& [low, high] : values) {
        // The 1 joins neighbouring integers: 0 to 0 and 1 to 1 become 0 to 1. Real ranges must not
        // pass through here, as 0 to 1 and 1.5 to 2 would lose the gap between them.
        if (!joined.empty() && low <= joined.back().second + 1) {
            // The larger end is kept because an interval may lie inside the one before: 0 to 10
            // followed by 2 to 3 stays 0 to 10.
            joined.back().second = std::max(joined.back().second, high);
        } else {
            joined.emplace_back(low, high);
        }
    }
    return joined;
}

// The values of a row of the table, in the form of `DocumentedValues`.
std::vector<std::pair<double, double>> TableValues(const ParameterRow& row) {
    if (row.kind == ParameterKind::Real) return {{row.low, row.high}};
    if (row.kind != ParameterKind::Integer && row.kind != ParameterKind::RepeatedInteger) return {};
    // Choices, where a row has them, take the place of its low and high bounds.
    if (row.choices.empty()) return {{row.low, row.high}};
    std::vector<std::pair<double, double>> values;
    for (const int64_t choice : row.choices) values.emplace_back(choice, choice);
    return Joined(values);
}

TEST(ParameterTable, IsWhatTheDocumentationSays) {
    std::map<std::string, const ParameterRow*> table;
    // A failed `emplace` reveals a name listed twice. The map holds pointers to the rows, so
    // `parameterTable()` must refer to rows that outlive this loop.
    for (const ParameterRow& row : parameterTable()) EXPECT_TRUE(table.emplace(row.name, &row).second) << row.name;

    std::set<std::string> documented;
    for (const DocumentedRow& row : DocumentedRows()) {
        for (const std::string& name : row.names) {
            EXPECT_TRUE(documented.insert(name).second) << name << " is documented twice";
            const auto found = table.find(name);
            if (found == table.end()) {
                ADD_FAILURE() << name << " is documented but not in the table";
                continue;
            }
            const ParameterRow& own = *found->second;
            // Kinds are compared as text so that a failure prints readable words.
            EXPECT_EQ(KindText(row.kind), KindText(own.kind)) << name;
            // The documentation is split only into sockets and the rest, so any other place in the
            // table counts as not being on a socket.
            EXPECT_EQ(row.place == ParameterPlace::Socket, own.place == ParameterPlace::Socket)
                << name << " on a socket";
            EXPECT_EQ(own.kind == ParameterKind::Real ? row.values : Joined(row.values), TableValues(own)) << name;
        }
    }
    for (const auto& [name, row] : table) EXPECT_TRUE(documented.contains(name)) << name << " is not documented";
    // A floor on the count, since a table and a document that had both lost rows would still agree
    // with each other.
    EXPECT_GT(documented.size(), 60U);
}

TEST(ParameterLimits, LookAtTheEntryThatIsReadAndNameWhatTheyRefuse) {
    // Applies the adders from left to right to one list, so the order of the arguments is the
    // order of the entries and the last argument for a name is the one read.
    const auto pin = [](auto&&... adds) {
        auto list = makeRef<ParameterList>();
        (adds(*list), ...);
        return list;
    };
    // The inner lambda copies its captures because it runs inside `pin`, after this call has
    // returned.
    const auto add = [](const char* name, int64_t value) {
        return [=](ParameterList& list) { list.addInt(name, value); };
    };
    const auto text = [](const char* name, const char16_t* value) {
        return [=](ParameterList& list) { list.addString(name, value); };
    };

    EXPECT_EQ(Refusal(requireValidPinParameters,
                      *pin(add(KST_PARAM_ENCODER_H264_NUM_B_FRAMES, 17), add(KST_PARAM_ENCODER_H264_NUM_B_FRAMES, 2))),
              std::nullopt);
    // The order is now reversed, so the bad entry is the one read. The check is stricter than
    // `readIntParameter`, which would cut a fraction off: it refuses "2.5" instead of taking 2.
    EXPECT_EQ(Refusal(requireValidPinParameters, *pin(add(KST_PARAM_ENCODER_H264_NUM_B_FRAMES, 2),
                                                      text(KST_PARAM_ENCODER_H264_NUM_B_FRAMES, u"2.5"))),
              "ENCODER_H264_NUM_B_FRAMES is the string \"2.5\"; it takes an integer from 0 to 16.");
    EXPECT_EQ(Refusal(requireValidPinParameters, *pin(text(KST_PARAM_ENCODER_H264_NUM_B_FRAMES, u" +16 "))),
              std::nullopt);
    for (const char16_t* twoSigns : {u"+-5", u"++5", u"-+5", u"+ 5"}) {
        EXPECT_EQ(
            Refusal(requireValidPinParameters, *pin(text(KST_PARAM_ENCODER_H264_DEBLOCKING_FILTER_ALPHA, twoSigns))),
            "ENCODER_H264_DEBLOCKING_FILTER_ALPHA is the string \"" + toUtf8(twoSigns) +
                "\"; it takes an integer from -6 to 6.");
    }
    EXPECT_EQ(Refusal(requireValidPinParameters, *pin(text(KST_PARAM_ENCODER_VORBIS_QUALITY, u"+-0.5"))),
              "ENCODER_VORBIS_QUALITY is the string \"+-0.5\"; it takes a number from -0.1 to 1.");
    EXPECT_EQ(Refusal(requireValidPinParameters, *pin(add(KST_PARAM_ENCODER_H264_PROFILE_IDC, 66),
                                                      add(KST_PARAM_ENCODER_H264_PIC_CODING_TYPE, 1))),
              "ENCODER_H264_PIC_CODING_TYPE asks for field coding, which the Baseline profile lacks, but "
              "ENCODER_H264_PROFILE_IDC is 66.");
    // The profile is not in the list, so the check falls back on 77 and the hint says "by
    // default"; a profile that was set is reported without those words.
    EXPECT_EQ(Refusal(requireValidPinParameters, *pin(add(KST_PARAM_ENCODER_H264_TRANSFORM8X8, 1))),
              "ENCODER_H264_TRANSFORM8X8 asks for the 8x8 transform, which needs the High profile, but "
              "ENCODER_H264_PROFILE_IDC is 77 by default.");
    EXPECT_EQ(Refusal(requireValidPinParameters, *pin(add(KST_PARAM_ENCODER_VP8_KEY_FRAME_MIN_DISTANCE, 300),
                                                      add(KST_PARAM_ENCODER_VP8_KEY_FRAME_MAX_DISTANCE, 30))),
              "ENCODER_VP8_KEY_FRAME_MIN_DISTANCE is 300, but it must be 0 or equal to "
              "ENCODER_VP8_KEY_FRAME_MAX_DISTANCE, which is 30.");
    // A socket's names are not looked at on a pin, nor a pin's on a socket.
    EXPECT_EQ(Refusal(requireValidPinParameters, *pin(add(KST_PARAM_DEMUXER_MPEG_PACKET_ID, -1))), std::nullopt);
    EXPECT_EQ(Refusal(requireValidSocketParameters, *pin(add(KST_PARAM_ENCODER_H264_NUM_B_FRAMES, -1))), std::nullopt);

    // Every entry of a repeatable name counts, and only integers do.
    EXPECT_EQ(Refusal(requireValidSocketParameters,
                      *pin(add(KST_PARAM_DEMUXER_MPEG_PACKET_ID, 9000), add(KST_PARAM_DEMUXER_MPEG_PACKET_ID, 256))),
              "DEMUXER_MPEG_PACKET_ID is 9000; it takes an integer from 0 to 8191.");
    // A string is refused even though its number is in range, in keeping with
    // `buildMpegTsFilterParams`, which takes only integers for this name.
    EXPECT_EQ(Refusal(requireValidSocketParameters, *pin(text(KST_PARAM_DEMUXER_MPEG_PACKET_ID, u"256"))),
              "DEMUXER_MPEG_PACKET_ID is the string \"256\"; it takes an integer from 0 to 8191.");
    EXPECT_EQ(Refusal(requireValidSocketParameters, *pin(add(KST_PARAM_MUXER_MP4_FAST_START, int64_t{1} << 40))),
              std::nullopt);
}

// A preset's entries give way to the application's where the two conflict; the application's own conflicts stay.
TEST(ParameterLimits, SettleAPresetsEntriesAgainstTheApplicationsOwn) {
    struct Entry {
        const char* name;
        int64_t value;
        bool preset;
    };
    const auto settled = [](std::initializer_list<Entry> entries) {
        const auto list = makeRef<ParameterList>();
        for (const Entry& entry : entries) {
            list->addInt(entry.name, entry.value);
            // The mark has to be set before the next entry is added, because `lastByName` finds
            // the newest entry and a later one of the same name may be the application's.
            if (entry.preset) list->lastByName(entry.name)->markAsPresetEntry();
        }
        return settlePinParameters(list.get());
    };
    const auto value = [](const RefPtr<ParameterList>& list, const char* name) {
        return readInt64Parameter(list.get(), name);
    };
    constexpr bool kPreset = true;
    constexpr bool kOwn = false;

    const auto main = settled({{KST_PARAM_ENCODER_H264_PROFILE_IDC, kH264High, kPreset},
                               {KST_PARAM_ENCODER_H264_TRANSFORM8X8, 1, kPreset},
                               {KST_PARAM_ENCODER_H264_NUM_B_FRAMES, 2, kPreset},
                               {KST_PARAM_ENCODER_H264_ENTROPY_CODING_MODE, 1, kPreset},
                               {KST_PARAM_ENCODER_H264_PROFILE_IDC, kH264Baseline, kOwn}});
    EXPECT_EQ(value(main, KST_PARAM_ENCODER_H264_PROFILE_IDC), kH264Baseline);
    // The application's Baseline outranks the preset's High, and the three preset settings that do
    // not fit Baseline drop to 0. The settled list then passes the pin check, which would have
    // refused the transform beforehand.
    EXPECT_EQ(value(main, KST_PARAM_ENCODER_H264_TRANSFORM8X8), 0);
    EXPECT_EQ(value(main, KST_PARAM_ENCODER_H264_NUM_B_FRAMES), 0);
    EXPECT_EQ(value(main, KST_PARAM_ENCODER_H264_ENTROPY_CODING_MODE), 0);
    EXPECT_EQ(Refusal(requireValidPinParameters, *main), std::nullopt);

    // The preset's profile rises to the least that the application's settings need.
    const auto raised = settled({{KST_PARAM_ENCODER_H264_PROFILE_IDC, kH264Baseline, kPreset},
                                 {KST_PARAM_ENCODER_H264_NUM_B_FRAMES, 0, kPreset},
                                 {KST_PARAM_ENCODER_H264_NUM_B_FRAMES, 3, kOwn},
                                 {KST_PARAM_ENCODER_H264_TRANSFORM8X8, 1, kOwn}});
    // Three B-frames alone rule out Baseline, but the 8x8 transform needs High, so the more
    // demanding of the two settings decides.
    EXPECT_EQ(value(raised, KST_PARAM_ENCODER_H264_PROFILE_IDC), kH264High);
    EXPECT_EQ(value(raised, KST_PARAM_ENCODER_H264_NUM_B_FRAMES), 3);

    const auto vp8 = settled({{KST_PARAM_ENCODER_VP8_KEY_FRAME_MAX_DISTANCE, 120, kPreset},
                              {KST_PARAM_ENCODER_VP8_KEY_FRAME_MIN_DISTANCE, 120, kPreset},
                              {KST_PARAM_ENCODER_VP8_KEY_FRAME_MAX_DISTANCE, 60, kOwn}});
    // The preset's minimum follows the application's maximum from 120 to 60, since the two must be
    // equal unless the minimum is 0. The next case runs the other way: a minimum of 30 pulls the
    // preset's maximum down.
    EXPECT_EQ(value(vp8, KST_PARAM_ENCODER_VP8_KEY_FRAME_MIN_DISTANCE), 60);
    const auto least = settled({{KST_PARAM_ENCODER_VP8_KEY_FRAME_MAX_DISTANCE, 120, kPreset},
                                {KST_PARAM_ENCODER_VP8_KEY_FRAME_MIN_DISTANCE, 30, kOwn}});
    EXPECT_EQ(value(least, KST_PARAM_ENCODER_VP8_KEY_FRAME_MAX_DISTANCE), 30);

    // Where both are the application's, nothing gives way, and the refusal names the two.
    const auto own = settled({{KST_PARAM_ENCODER_H264_TRANSFORM8X8, 1, kPreset},
                              {KST_PARAM_ENCODER_H264_PROFILE_IDC, kH264Main, kOwn},
                              {KST_PARAM_ENCODER_H264_TRANSFORM8X8, 1, kOwn}});
    EXPECT_EQ(Refusal(requireValidPinParameters, *own),
              "ENCODER_H264_TRANSFORM8X8 asks for the 8x8 transform, which needs the High profile, but "
              "ENCODER_H264_PROFILE_IDC is 77.");

    // A list without a preset's entries is read as it is, and a changed entry is the application's.
    const auto plain = makeRef<ParameterList>();
    plain->addInt(KST_PARAM_ENCODER_H264_TRANSFORM8X8, 1);
    // The very same object comes back, not an equal copy.
    EXPECT_EQ(settlePinParameters(plain.get()).get(), plain.get());
    plain->lastByName(KST_PARAM_ENCODER_H264_TRANSFORM8X8)->markAsPresetEntry();
    // Setting the value clears the mark even though 1 replaces 1.
    dynamic_cast<IntParameter&>(*plain->lastByName(KST_PARAM_ENCODER_H264_TRANSFORM8X8)).setValue(1);
    EXPECT_FALSE(plain->lastByName(KST_PARAM_ENCODER_H264_TRANSFORM8X8)->isPresetEntry());
}

using enum EncoderEngine;
using Engines = std::set<EncoderEngine>;

EncoderEngine Choose(int32_t encoder, int32_t api, const Engines& enabled, const Engines& present) {
    const auto list = makeRef<ParameterList>();
    list->addInt(KST_PARAM_HARDWARE_ENCODER, encoder);
    list->addInt(KST_PARAM_HARDWARE_ENCODER_API, api);
    // The first predicate tells which engines the configuration enables, the second which ones are
    // present; swapping them would still compile.
    return chooseHardwareEncoder({[&](EncoderEngine engine) { return enabled.contains(engine); },
                                  [&](EncoderEngine engine) { return present.contains(engine); }},
                                 list.get());
}

TEST(HardwareChoice, TakesWhatIsAskedForOrElseWhatIsThere) {
    const Engines all = {QuickSync, Nvenc, AmdMft, AmdOpenVideo};
    EXPECT_EQ(Choose(KST_HARDWARE_ENCODER_OFF, 0, all, all), Software);
    // An unknown vendor number falls back to software instead of raising an error.
    EXPECT_EQ(Choose(7, 0, all, all), Software);
    EXPECT_EQ(Choose(KST_HARDWARE_ENCODER_AUTO, 0, all, all), QuickSync);
    EXPECT_EQ(Choose(KST_HARDWARE_ENCODER_AUTO, 0, all, {Nvenc, AmdMft}), Nvenc);
    // The automatic choice needs an engine that is both enabled and present. No engine is in both
    // sets here, so software is left.
    EXPECT_EQ(Choose(KST_HARDWARE_ENCODER_AUTO, 0, {QuickSync, Nvenc}, {AmdMft}), Software);
    // A vendor asked for by name is returned even when its engine is neither enabled nor present;
    // the automatic choice would not do this.
    EXPECT_EQ(Choose(KST_HARDWARE_ENCODER_INTEL, 0, {}, {Nvenc}), QuickSync);
    EXPECT_EQ(Choose(KST_HARDWARE_ENCODER_AMD, 0, {}, {}), AmdMft);
    // With no interface named, AMD normally means `AmdMft`, but an enabled `AmdOpenVideo` is taken
    // when the former is disabled.
    EXPECT_EQ(Choose(KST_HARDWARE_ENCODER_AMD, 0, {AmdOpenVideo}, all), AmdOpenVideo);
    EXPECT_EQ(Choose(KST_HARDWARE_ENCODER_AMD, KST_HARDWARE_ENCODER_API_AMD_OPENVIDEO, all, {}), AmdOpenVideo);
    // An unknown interface number gives software and does not fall back to the vendor's other
    // engines.
    EXPECT_EQ(Choose(KST_HARDWARE_ENCODER_AMD, 4, all, all), Software);
}

TEST(HardwareChoice, RefusesAVendorThatIsPresentButDisabled) {
    try {
        // Only presence differs from the earlier AMD case with nothing enabled, which returned
        // `AmdMft`: an engine that is there but disabled turns the same request into an error.
        Choose(KST_HARDWARE_ENCODER_AMD, 0, {}, {AmdOpenVideo});
        FAIL();
    } catch (const Failure& failure) {
        EXPECT_TRUE(failure.error().is(TranscoderError::NoCodec));
        EXPECT_EQ(toUtf8(failure.error().hint()),
                  "AMD VCE is present but it is disabled in the library configuration.");
    }
}

}  // namespace
}  // namespace dazud::kestrune
