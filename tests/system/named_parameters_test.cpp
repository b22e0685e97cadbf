// Named parameters through the C interface: a setting that the application adds to a preset's pin replaces the
// preset's own, and each value takes effect as documented, judged by ffmpeg, or is refused at open, naming it.
#include <gmock/gmock.h>
#include <kestrune/presets.h>

#include <algorithm>
#include <array>
#include <functional>
#include <numeric>
#include <optional>
#include <string>

#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

using testing::HasSubstr;
using testing::Not;

// Two seconds at 25 frames a second, of picture and of stereo sound.
Path Clip() {
    // The H.264 source has no B pictures of its own, so any that a check finds in an output came
    // from the encoder under test. Fifty pictures leave room for at least two key pictures at the
    // intervals the preset rows set, the longest of which is 20.
    return referee::Fixture("parameters.mp4", referee::VideoSource(480, 270, 50) + referee::AudioSource(48000, 2, 2) +
                                                  "-c:v libx264 -bf 0 -g 25 -c:a aac -b:a 128k");
}

// The element's values come as one string in stream order, separated by spaces, which Values()
// splits again. A comparison with "77" therefore holds where the element occurs once; for an
// element repeated by slice or unit, use HasSubstr or Values().
std::string Element(const Path& file, const std::string& name) {
    return referee::TraceHeaders(file)[name];
}

// The distances from each I picture to the next, in pictures.
std::vector<int> KeyDistances(const Path& file) {
    const std::string types = referee::PictureTypes(file);
    std::vector<int> distances;
    // `next` starts out unset; the body assigns it before the loop's step copies it to `last`.
    for (size_t last = types.find('I'), next; last != std::string::npos; last = next) {
        next = types.find('I', last + 1);
        if (next != std::string::npos) distances.push_back(static_cast<int>(next - last));
    }
    return distances;
}

// Key pictures `distance` apart, at least two of them.
auto KeysEvery(int distance) {
    // Each() holds for an empty vector, so without the IsEmpty() part a stream with one key
    // picture would pass for any distance.
    return testing::AllOf(testing::Not(testing::IsEmpty()), testing::Each(distance));
}

// This is the mean rate of the whole file: 25,000 bytes lasting one second give 200 kbit/s.
// Selecting the audio stream does not narrow the format's size, so container overhead and any
// other stream count too; use it on files that hold sound alone.
double AudioKbps(const Path& file) {
    const auto streams = referee::Probe(file, "-select_streams a:0 -show_entries format=duration,size");
    const auto& format = streams.at(0);
    return std::stod(format.at("size")) * 8 / std::stod(format.at("duration")) / 1000;
}

// A value of a named parameter: an integer, a float where `real` says so, or a string where there is `text`.
struct Value {
    // Taken when `real` is false and `text` is empty. Shown() and Add() test `real` first, then
    // `text`, then fall back to this.
    int64_t integer = 0;
    double number = 0;
    bool real = false;
    // An empty text counts as no text, so Text(u"") would be passed on as the integer 0.
    std::u16string text{};

    // A double can convert to int64_t on its way in and lose its fraction, so a fractional value
    // has to be written with Real().
    Value(int64_t value) : integer(value) {}  // NOLINT: a row reads best with bare integers.
};

// The flag matters even for a whole number: Real(66.0) goes through FloatParam, and the row for
// the H.264 profile expects it to be refused where the integer 66 is taken.
Value Real(double number) {
    Value value(0);
    value.number = number;
    value.real = true;
    return value;
}

// For settings given as strings, such as u" 3 ", which the row for B pictures expects to be read
// as 3, while u"3 pictures" is to be refused.
Value Text(std::u16string text) {
    Value value(0);
    value.text = std::move(text);
    return value;
}

// Used in failure messages. Reals show six decimals, -0.11 as -0.110000, and text is narrowed unit
// by unit from UTF-16, which is right for ASCII, all that the rows use.
std::string Shown(const Value& value) {
    if (value.real) return std::to_string(value.number);
    if (!value.text.empty()) return "\"" + std::string(value.text.begin(), value.text.end()) + "\"";
    return std::to_string(value.integer);
}

// The setter is chosen by the kind of the value, so the library sees the type that the row wrote
// and can refuse a wrong one. The pin is a const reference and yet changed: callers pass what
// PinAt() returns and count on the setting reaching that socket's pin.
void Add(const Pin& pin, const char* name, const Value& value) {
    if (value.real) {
        pin.FloatParam(name, value.number);
    } else if (!value.text.empty()) {
        pin.TextParam(name, value.text);
    } else {
        pin.Param(name, value.integer);
    }
}

using Settings = std::vector<std::pair<const char*, Value>>;

// One run of a preset: the settings are added to one of its pins, a clip is converted, and `check`
// gets the path of the file written.
struct PresetSetting {
    const char* preset;
    const char* extension;
    // Index of the pin that takes the settings, as PinAt() counts them.
    int pin;
    Settings settings;
    // Makes its own expectations on the output; it returns nothing, so a failure shows through the
    // test framework alone.
    std::function<void(const Path&)> check;
};

// GoogleTest finds this by argument-dependent lookup and prints the row as its preset and
// settings; without it a failing row would appear as raw bytes.
void PrintTo(const PresetSetting& setting, std::ostream* stream) {
    *stream << setting.preset;
    for (const auto& [name, value] : setting.settings) *stream << " " << name << " " << Shown(value);
}

// The checks read what was coded, from headers, picture types or the rate, so a setting that is
// accepted at open but has no effect fails here. Where a row expects more than the value it sets,
// the extra expectation is on an entry that has to follow it, such as the profile.
const PresetSetting kPresetSettings[] = {
    {KST_PRESET_GENERIC_MP4_H264_480P,
     "mp4",
     0,
     {{KST_PARAM_ENCODER_H264_PROFILE_IDC, {77}}},
     [](const Path& out) { EXPECT_EQ(Element(out, "profile_idc"), "77"); }},
    {KST_PRESET_GENERIC_MP4_H264_480P,
     "mp4",
     0,
     {{KST_PARAM_ENCODER_H264_NUM_REF_FRAMES, {1}}},
     [](const Path& out) { EXPECT_EQ(Element(out, "max_num_ref_frames"), "1"); }},
    {KST_PRESET_WIFI_H264_640X480_30P_800K_AAC_96K,
     "ts",
     0,
     {{KST_PARAM_ENCODER_H264_NUM_B_FRAMES, {0}}},
     [](const Path& out) { EXPECT_THAT(referee::PictureTypes(out), testing::Not(HasSubstr("B"))); }},
    {KST_PRESET_WIFI_H264_640X480_30P_800K_AAC_96K,
     "ts",
     0,
     {{KST_PARAM_ENCODER_H264_ACCESS_UNIT_DELIMITERS, {0}}},
     [](const Path& out) { EXPECT_THAT(Element(out, "nal_unit_type"), testing::Not(HasSubstr("9"))); }},
    {KST_PRESET_GENERIC_MP4_H264_240P,
     "mp4",
     0,
     {{KST_PARAM_ENCODER_H264_KEY_FRAME_INTERVAL, {10}}},
     [](const Path& out) { EXPECT_THAT(KeyDistances(out), KeysEvery(10)); }},
    {KST_PRESET_IPOD_MP4_H264_240P,
     "mp4",
     0,
     {{KST_PARAM_ENCODER_H264_KEY_FRAME_INTERVAL, {10}}},
     [](const Path& out) { EXPECT_THAT(KeyDistances(out), KeysEvery(10)); }},
    {KST_PRESET_KINDLEFIRE_MP4_H264_576P,
     "mp4",
     0,
     {{KST_PARAM_ENCODER_H264_PROFILE_IDC, {100}}},
     [](const Path& out) { EXPECT_EQ(Element(out, "profile_idc"), "100"); }},
    {KST_PRESET_WIFI_H264_640X480_30P_600K_AAC_96K,
     "ts",
     0,
     {{KST_PARAM_ENCODER_H264_KEY_FRAME_INTERVAL, {10}}},
     [](const Path& out) { EXPECT_THAT(KeyDistances(out), KeysEvery(10)); }},
    {KST_PRESET_DVD_PAL_4X3_MP2,
     "mpg",
     0,
     {{KST_PARAM_ENCODER_MPEG2VIDEO_GOPSIZE, {6}}},
     [](const Path& out) { EXPECT_THAT(KeyDistances(out), KeysEvery(6)); }},
    {KST_PRESET_OGG_VORBIS_Q4,
     "ogg",
     0,
     {{KST_PARAM_ENCODER_VORBIS_QUALITY, Real(0.9)}},
     [](const Path& out) { EXPECT_GT(AudioKbps(out), 200); }},
    // libvpx takes a least distance only when it is 0 or the greatest: the preset's keeps it fixed.
    {KST_PRESET_WEBM_VP8_SD_480P_1200K_VORBIS_128K,
     "webm",
     0,
     {{KST_PARAM_ENCODER_VP8_KEY_FRAME_MAX_DISTANCE, {20}}, {KST_PARAM_ENCODER_VP8_KEY_FRAME_MIN_DISTANCE, {20}}},
     [](const Path& out) { EXPECT_THAT(KeyDistances(out), KeysEvery(20)); }},
    {KST_PRESET_GENERIC_MP4_H264_480P,
     "mp4",
     0,
     {{KST_PARAM_ENCODER_H264_PROFILE_IDC, {77}}, {KST_PARAM_ENCODER_H264_ENTROPY_CODING_MODE, {1}}},
     [](const Path& out) { EXPECT_EQ(Element(out, "entropy_coding_mode_flag"), "1"); }},
    // The application's entries win: the preset's that conflict with them give way.
    {KST_PRESET_APPLETV3G_MP4_H264_1080P,
     "mp4",
     0,
     {{KST_PARAM_ENCODER_H264_PROFILE_IDC, {77}}},
     [](const Path& out) {
         EXPECT_EQ(Element(out, "profile_idc"), "77");
         // The 8x8 transform belongs to the High profile (100), so asking for Main (77) has to
         // take it out of the stream as well.
         EXPECT_EQ(Element(out, "transform_8x8_mode_flag"), "");
     }},
    {KST_PRESET_IPHONE4_MP4_H264_720P,
     "mp4",
     0,
     {{KST_PARAM_ENCODER_H264_PROFILE_IDC, {66}}},
     [](const Path& out) {
         EXPECT_EQ(Element(out, "profile_idc"), "66");
         // Baseline (66) has no B pictures, so the request for the profile must also switch them
         // off.
         EXPECT_THAT(referee::PictureTypes(out), Not(HasSubstr("B")));
     }},
    {KST_PRESET_IPHONE4_MP4_H264_720P,
     "mp4",
     0,
     {{KST_PARAM_ENCODER_H264_TRANSFORM8X8, {1}}},
     [](const Path& out) {
         // The row sets the transform alone. It needs the High profile, so the profile has to rise
         // to 100 with it.
         EXPECT_EQ(Element(out, "profile_idc"), "100");
         EXPECT_EQ(Element(out, "transform_8x8_mode_flag"), "1");
     }},
    {KST_PRESET_IPOD_MP4_H264_240P,
     "mp4",
     0,
     {{KST_PARAM_ENCODER_H264_NUM_B_FRAMES, {2}}},
     [](const Path& out) {
         // B pictures are not part of Baseline; asking for two in a row has to bring the profile
         // to Main (77).
         EXPECT_EQ(Element(out, "profile_idc"), "77");
         EXPECT_THAT(referee::PictureTypes(out), HasSubstr("BB"));
     }},
    {KST_PRESET_IPOD_MP4_H264_240P,
     "mp4",
     0,
     {{KST_PARAM_ENCODER_H264_PIC_CODING_TYPE, {1}}},
     [](const Path& out) {
         // Field coding is missing from Baseline too, so the profile has to move to Main (77) here
         // as well.
         EXPECT_EQ(Element(out, "profile_idc"), "77");
         // The flag is repeated in the slice headers, hence a search for one slice coded as a
         // field and not a comparison of the whole string.
         EXPECT_THAT(Element(out, "field_pic_flag"), HasSubstr("1"));
     }},
    {KST_PRESET_WEBM_VP8_3G_240P_350K_VORBIS_64K,
     "webm",
     0,
     {{KST_PARAM_ENCODER_VP8_KEY_FRAME_MAX_DISTANCE, {10}}},
     [](const Path& out) { EXPECT_THAT(KeyDistances(out), KeysEvery(10)); }},
    {KST_PRESET_WEBM_VP8_3G_240P_350K_VORBIS_64K,
     "webm",
     0,
     {{KST_PARAM_ENCODER_VP8_KEY_FRAME_MIN_DISTANCE, {15}}},
     [](const Path& out) { EXPECT_THAT(KeyDistances(out), KeysEvery(15)); }},
};

// Carries the row and nothing else. Its instances run as All/PresetSettings, so the plain
// TEST(PresetSettings, ...) further down forms a suite of its own and takes no row.
class PresetSettings : public testing::TestWithParam<PresetSetting> {};

// The instances are named by their index in the table, so a row put in the middle renumbers those
// after it; a filter by number then selects another row.
INSTANTIATE_TEST_SUITE_P(All, PresetSettings, testing::ValuesIn(kPresetSettings));

TEST_P(PresetSettings, AnAddedSettingReplacesThePresetsOwn) {
    const PresetSetting& setting = GetParam();
    const Socket output = Socket::Preset(setting.preset, std::string("out.") + setting.extension);
    // The settings must be on the pin before Convert() opens the job, since that is when they are
    // merged with the preset's own entries.
    for (const auto& [name, value] : setting.settings) Add(output.PinAt(setting.pin), name, value);
    setting.check(Convert(Socket::File(Clip()), output));
}

// Only what the application sets itself is refused, and named.
TEST(PresetSettings, ARefusalNamesOnlyTheApplicationsOwnEntries) {
    // Each case sets two entries that cannot hold together: Main with the 8x8 transform, Baseline
    // with B pictures, and for VP8 a least key distance of 30 with a greatest of 60, where the
    // least has to be 0 or equal to the greatest. Neither entry can give way, because both are the
    // application's.
    const struct {
        const char* preset;
        const char* extension;
        Settings settings;
        // Parameters that the hint must mention.
        std::vector<std::string> named;
    } cases[] = {
        {KST_PRESET_APPLETV3G_MP4_H264_1080P,
         "mp4",
         {{KST_PARAM_ENCODER_H264_PROFILE_IDC, {77}}, {KST_PARAM_ENCODER_H264_TRANSFORM8X8, {1}}},
         {KST_PARAM_ENCODER_H264_PROFILE_IDC, KST_PARAM_ENCODER_H264_TRANSFORM8X8}},
        {KST_PRESET_IPHONE4_MP4_H264_720P,
         "mp4",
         {{KST_PARAM_ENCODER_H264_PROFILE_IDC, {66}}, {KST_PARAM_ENCODER_H264_NUM_B_FRAMES, {1}}},
         {KST_PARAM_ENCODER_H264_PROFILE_IDC, KST_PARAM_ENCODER_H264_NUM_B_FRAMES}},
        {KST_PRESET_WEBM_VP8_3G_240P_350K_VORBIS_64K,
         "webm",
         {{KST_PARAM_ENCODER_VP8_KEY_FRAME_MAX_DISTANCE, {60}}, {KST_PARAM_ENCODER_VP8_KEY_FRAME_MIN_DISTANCE, {30}}},
         {KST_PARAM_ENCODER_VP8_KEY_FRAME_MAX_DISTANCE, KST_PARAM_ENCODER_VP8_KEY_FRAME_MIN_DISTANCE}},
    };
    for (const auto& [preset, extension, settings, named] : cases) {
        const Socket output = Socket::Preset(preset, std::string("out.") + extension);
        for (const auto& [name, value] : settings) Add(output.PinAt(0), name, value);
        const Error error = ErrorOf(Socket::File(Clip()), output);
        EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_INVALID_PARAMETER)) << preset << ": " << error;
        for (const std::string& name : named) EXPECT_THAT(error.hint, HasSubstr(name)) << preset;
        // Further names that the hint must not mention, as the application did not set them in
        // that case. A name that the case itself lists is skipped, since it is expected above.
        for (const char* other : {KST_PARAM_ENCODER_H264_ENTROPY_CODING_MODE, KST_PARAM_ENCODER_H264_NUM_B_FRAMES,
                                  KST_PARAM_ENCODER_H264_TRANSFORM8X8, KST_PARAM_ENCODER_VP8_KEY_FRAME_MIN_DISTANCE}) {
            if (std::ranges::find(named, other) == named.end()) {
                EXPECT_THAT(error.hint, Not(HasSubstr(other))) << preset;
            }
        }
    }
}

// Segmenters cut at fixed times: with B pictures on, the run of B pictures before a key picture is shortened so that
// the key picture keeps its place.
TEST(KeyFrameInterval, PlacesEachKeyPictureAtItsIntervalWithBPictures) {
    // Raw pictures carry no header, so the size given to Yuv() below has to match the 176 by 144
    // used here. A hundred pictures hold three whole intervals of 30.
    const Path clip = referee::Fixture("parameters-long.yuv", referee::VideoSource(176, 144, 100));
    // None of the intervals is a multiple of the run of B pictures plus one, so an unbroken
    // pattern would step over the key picture's place: with runs of 3 the pictures between them
    // fall at 4, 8 and 12, not at 10, and with runs of 16 at 17 and 34, not at 30.
    for (const auto& [interval, bFrames] : {std::pair{10, 3}, {25, 3}, {30, 16}}) {
        const Pin output = Video(KST_STREAM_TYPE_H264)
                               .Param(KST_PARAM_ENCODER_H264_KEY_FRAME_INTERVAL, interval)
                               .Param(KST_PARAM_ENCODER_H264_NUM_B_FRAMES, bFrames);
        const Path out = Convert(Socket::File(clip).Add(Yuv(176, 144)), Socket::NewFile("out.h264").Add(output));
        const std::string types = referee::PictureTypes(out);
        EXPECT_THAT(types, HasSubstr("BB")) << interval;
        EXPECT_THAT(KeyDistances(out), KeysEvery(interval)) << types;
        EXPECT_EQ(types.find('I'), 0u);
    }
}

// Sets a channel count on the preset's second pin, the sound, without naming any speakers. The
// clip is stereo, so a count of 1 also calls for a mix.
TEST(PresetPins, TakeTheUsualSpeakersOfAChannelCountSetOnThem) {
    for (const int channels : {1, 2}) {
        const Socket output = Socket::Preset(KST_PRESET_GENERIC_MP4_H264_480P, "out.mp4");
        output.PinAt(1).Channels(channels);
        const auto streams = referee::Probe(Convert(Socket::File(Clip()), output), "-select_streams a -show_streams");
        EXPECT_EQ(streams.at(0).at("channels"), std::to_string(channels));
    }
}

// Declared ahead because the tests of output pins come before the table's own helpers, where it is
// defined.
Path Pictures();

// A file of the pin's type.
std::string FileFor(const Pin& pin) {
    // The stream type is read back from the pin, so a case names its type once. A type without a
    // label here gets an H.264 name, so a new kind of output in the cases below needs its own
    // label.
    switch (StreamInfo_streamType(pin.Info())) {
        case KST_STREAM_TYPE_MPEG4_VIDEO: return "out.m4v";
        case KST_STREAM_TYPE_MPEG1_VIDEO: return "out.m1v";
        case KST_STREAM_TYPE_VP8: return "out.webm";
        default: return "out.h264";
    }
}

TEST(OutputPins, RefuseFieldsOutsideWhatTheyTakeNamingThem) {
    // The crop and pad cases sit exactly on the limit: 100 + 76 columns cut the whole width of
    // 176, and 144 rows of padding fill the whole height of 144, so no picture is left. For these
    // the prefix of the parameter's name is enough in the hint.
    const struct {
        Pin output;
        const char* named;
    } cases[] = {
        {Video(KST_STREAM_TYPE_H264).DisplayRatio(-4, 3), "display ratio width"},
        {Video(KST_STREAM_TYPE_H264).DisplayRatio(4, -3), "display ratio height"},
        {Video(KST_STREAM_TYPE_H264).Scan(7), "scan type"},
        {Video(KST_STREAM_TYPE_H264).Param(KST_PARAM_CROP_LEFT, 100).Param(KST_PARAM_CROP_RIGHT, 76), "CROP_"},
        {Video(KST_STREAM_TYPE_H264).Size(176, 144).Param(KST_PARAM_PAD_TOP, 144), "PAD_"},
        {Video(KST_STREAM_TYPE_H264)
             .Param(KST_PARAM_ENCODER_H264_PROFILE_IDC, 66)
             .Param(KST_PARAM_ENCODER_H264_PIC_CODING_TYPE, 1),
         "field coding, which the Baseline profile lacks"},
        {Video(KST_STREAM_TYPE_H264).Set(StreamInfo_setBitrateMode, 7),
         "bit-rate mode of an output pin must be from 0 to 3"},
        // Each of these encoders codes 4:2:0 alone.
        {Video(KST_STREAM_TYPE_MPEG4_VIDEO).Color(KST_COLOR_FORMAT_YUV422), "is YUV422, but its encoder codes 4:2:0"},
        {Video(KST_STREAM_TYPE_MPEG1_VIDEO).Color(KST_COLOR_FORMAT_YUY2), "is YUY2, but its encoder codes 4:2:0"},
        {Video(KST_STREAM_TYPE_VP8).Color(KST_COLOR_FORMAT_YUV444), "is YUV444, but its encoder codes 4:2:0"},
    };
    for (const auto& [output, named] : cases) {
        const Error error =
            ErrorOf(Socket::File(Pictures()).Add(Yuv(176, 144)), Socket::NewFile(FileFor(output)).Add(output));
        EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_INVALID_PARAMETER)) << named << ": " << error;
        EXPECT_THAT(error.hint, HasSubstr(named)) << error;
    }
}

// A constant rate asked for is held by libvpx's constant-rate control, far above what the pictures need too.
TEST(Vp8Rates, AConstantRateAskedForMoreGivesNoLess) {
    const Path clip = referee::Fixture("parameters-vp8.yuv", referee::VideoSource(640, 360, 500));
    // Size over duration of the whole WebM file, so the container's small overhead counts as part
    // of the rate.
    const auto kbps = [&](int bitsPerSecond) {
        const Pin output =
            Video(KST_STREAM_TYPE_VP8).Bitrate(bitsPerSecond).Set(StreamInfo_setBitrateMode, KST_BITRATE_MODE_CBR);
        const Path out = Convert(Socket::File(clip).Add(Yuv(640, 360)), Socket::NewFile("out.webm").Add(output));
        const auto format = referee::Probe(out, "-show_entries format=duration,size").at(0);
        return std::stod(format.at("size")) * 8 / std::stod(format.at("duration")) / 1000;
    };
    const double low = kbps(2'000'000);
    // The lowest target must really be met, within 15 percent; the higher ones are measured
    // against it and would prove little if it were missed.
    EXPECT_NEAR(low, 2000, 300);
    // The larger targets need not be reached here. What is ruled out is a rate that drops when
    // more is asked for.
    EXPECT_GE(kbps(10'000'000), low);
    EXPECT_GE(kbps(40'000'000), low);
}

// libvpx's variable-rate control falls to a fraction of the rate from a target of 8,948 kbit/s on, the more so the
// longer the stream: ten seconds of small pictures show it, from one side of that target to the other.
TEST(Vp8Rates, AVariableRateAskedForMoreGivesNoLess) {
    const Path clip = referee::Fixture("parameters-vp8-small.yuv", referee::VideoSource(176, 144, 250));
    // File sizes can stand for rates here because the runs code the same 250 pictures and so last
    // equally long.
    const auto bytes = [&](int bitsPerSecond) {
        const Pin output =
            Video(KST_STREAM_TYPE_VP8).Bitrate(bitsPerSecond).Set(StreamInfo_setBitrateMode, KST_BITRATE_MODE_VBR);
        return std::filesystem::file_size(
            Convert(Socket::File(clip).Add(Yuv(176, 144)), Socket::NewFile("out.webm").Add(output)));
    };
    // The reference lies 1 kbit/s under the target at which the fall begins; the next line asks
    // for that very target.
    const auto below = bytes(8'947'000);
    EXPECT_GE(bytes(8'948'000), below);
    EXPECT_GE(bytes(40'000'000), below);
}

// The outputs that the rows below set parameters on, each fed from a clip of its own kind.
enum class Output { H264, Mpeg2, Mpeg1, Vp8, Aac, Mp3, Mp2, Mp2Half, Vorbis, Resized, Deinterlaced, DoubleRate, Mp4 };

// ThreeIdrPeriods() spells out a stream of exactly this many pictures, 3 periods of 10, and must
// change with it. The frame-rate row derives its 59 to 60 pictures from it.
constexpr int kFrames = 30;

Path Pictures() {
    return referee::Fixture("parameters.yuv", referee::VideoSource(176, 144, kFrames));
}

// Two channels of unrelated noise, which no encoder codes for free.
Path Noise() {
    // The two channels draw on separate generators, random(0) and random(1), so neither can be
    // predicted from the other.
    return referee::Fixture("parameters-noise.wav",
                            "-f lavfi -i \"aevalsrc='0.3*(random(0)-0.5)|0.3*(random(1)-0.5)':s=48000:d=1\"");
}

// The setting under test goes on the output, so the input depends on the kind of output alone. Raw
// pictures need a pin that states their size.
Socket InputOf(Output output) {
    switch (output) {
        case Output::Aac:
        case Output::Mp3:
        case Output::Mp2:
        case Output::Mp2Half:
        case Output::Vorbis: return Socket::File(Noise());
        case Output::Deinterlaced:
            // The pictures are declared interlaced, top field first, while the matching output
            // asks for progressive ones; that difference gives the deinterlacing parameters
            // something to act on.
            return Socket::File(Pictures()).Add(Yuv(176, 144).Scan(KST_SCAN_TYPE_TOP_FIELD_FIRST));
        default: return Socket::File(Pictures()).Add(Yuv(176, 144));
    }
}

// Builds a new socket and pin on every call, so a value set for one run, legal or not, cannot leak
// into the next.
Socket OutputOf(Output output, const Settings& settings) {
    // The lambda is called on the spot, so that the switch can return the file name and the pin
    // together.
    const auto [name, pin] = [output]() -> std::pair<const char*, Pin> {
        switch (output) {
            case Output::H264: return {"out.h264", Video(KST_STREAM_TYPE_H264)};
            case Output::Mpeg2: return {"out.m2v", Video(KST_STREAM_TYPE_MPEG2_VIDEO)};
            // Not a constrained stream: its rate is above 1,856,000 bit/s. A variable one, whose pictures have no
            // vbv_delay to bound the buffer.
            case Output::Mpeg1:
                return {"out.m1v", Video(KST_STREAM_TYPE_MPEG1_VIDEO)
                                       .Bitrate(4'000'000)
                                       .Set(StreamInfo_setBitrateMode, KST_BITRATE_MODE_VBR)};
            case Output::Vp8: return {"out.webm", Video(KST_STREAM_TYPE_VP8)};
            case Output::Aac: return {"out.aac", Audio(KST_STREAM_TYPE_AAC)};
            case Output::Mp3:
                return {
                    "out.mp3",
                    Audio(KST_STREAM_TYPE_MPEG_AUDIO).SubType(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER3).Bitrate(128'000)};
            case Output::Mp2:
                return {
                    "out.mp2",
                    Audio(KST_STREAM_TYPE_MPEG_AUDIO).SubType(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER2).Bitrate(128'000)};
            case Output::Mp2Half:
                // 24 kHz is a sampling rate of MPEG-2 layer II. The row that forces version 1
                // expects the output at 48 kHz, twice this.
                return {"out.mp2", Audio(KST_STREAM_TYPE_MPEG_AUDIO)
                                       .SubType(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER2)
                                       .SampleRate(24000)
                                       .Bitrate(64'000)};
            case Output::Vorbis: return {"out.ogg", Audio(KST_STREAM_TYPE_VORBIS)};
            // The size equals the input's, so cropping or padding makes the resizer work: with 16
            // columns cut, the remaining 160 have to fill 176. TopRows() also relies on the width
            // of 176.
            case Output::Resized: return {"out.h264", Video(KST_STREAM_TYPE_H264).Size(176, 144)};
            case Output::Deinterlaced: return {"out.h264", Video(KST_STREAM_TYPE_H264).Scan(KST_SCAN_TYPE_PROGRESSIVE)};
            case Output::DoubleRate: return {"out.h264", Video(KST_STREAM_TYPE_H264).FrameRate(50)};
            case Output::Mp4: return {"out.mp4", Video(KST_STREAM_TYPE_H264)};
        }
        // Reached for a value outside the enumerators; without it, control would run off the end
        // of a lambda that must return a pair.
        throw std::invalid_argument("no such output");
    }();
    for (const auto& [setting, value] : settings) Add(pin, setting, value);
    return Socket::NewFile(name).Add(pin);
}

using Check = std::function<void(const Path&)>;

// One entry for each occurrence in the stream, so that rows can count slices or check every value,
// where Element() gives a single string.
std::vector<std::string> Values(const Path& file, const std::string& element) {
    return Split(referee::TraceHeaders(file)[element], ' ');
}

// vbv_buffer_size of each sequence header of MPEG-1 video, which ffmpeg does not trace (ISO/IEC 11172-2, 2.4.2.3): it
// follows 12 + 12 + 4 + 4 + 18 bits and a marker bit.
std::vector<int> Mpeg1VbvBufferSizes(const Path& file) {
    // With the 32 bits of the start code, the field begins after 83 bits, three bits into byte 10.
    // Its ten bits are thus the low five of byte 10 and the high five of byte 11: for 700 these
    // are 21 and 28, and 21 * 32 + 28 = 700.
    const Bytes bytes = ReadFile(file);
    constexpr std::array<uint8_t, 4> kSequenceHeader = {0x00, 0x00, 0x01, 0xB3};
    std::vector<int> sizes;
    // The step of one byte after a match keeps the next search from finding the same header again.
    for (auto at = bytes.begin();
         (at = std::search(at, bytes.end(), kSequenceHeader.begin(), kSequenceHeader.end())) != bytes.end(); ++at) {
        // Byte 11 is read below, so a header cut off by the end of the file is not examined.
        if (bytes.end() - at < 12) break;
        sizes.push_back((at[10] & 0x1F) << 5 | at[11] >> 3);
    }
    // The callers match with Each(), which would accept an empty list.
    EXPECT_FALSE(sizes.empty());
    return sizes;
}

// At a constant rate the buffer holds no more than arrives in the longest vbv_delay, 0xFFFE ticks of 90 kHz: what
// is asked beyond it is lowered to it.
Check Mpeg1VbvBufferSizesAtConstantRate(int asked) {
    return [asked](const Path& file) {
        const Bytes bytes = ReadFile(file);
        // Unlike Mpeg1VbvBufferSizes(), this reads at fixed offsets and so needs the sequence
        // header at the very start of the file, which is how an elementary stream begins.
        ASSERT_GE(bytes.size(), 12u);
        // bit_rate has 18 bits from byte 8 on, after 64 bits of start code, sizes, aspect and
        // picture rate, and counts units of 400 bit/s.
        const double rate = (bytes[8] << 10 | bytes[9] << 2 | bytes[10] >> 6) * 400.0;
        // vbv_buffer_size counts units of 16,384 bits. At 1,150,000 bit/s, 0xFFFE ticks last about
        // 0.728 s and bring some 837,000 bits, which is 51 whole units.
        const int longestWait = static_cast<int>(rate * 0xFFFE / 90000 / 16384);
        // Makes sure that the limit bites: if the rate allowed all that was asked, the next line
        // would not show any lowering.
        EXPECT_LT(longestWait, asked);
        EXPECT_THAT(Mpeg1VbvBufferSizes(file), testing::Each(std::min(asked, longestWait)));
    };
}

// Each slice's quantiser, H.264 7.4.3: 26 + pic_init_qp_minus26 + slice_qp_delta.
std::vector<int> SliceQps(const Path& file) {
    // The first picture parameter set's value is applied to every slice, which holds as long as
    // the stream's sets agree on it. An initial value of 0 and a delta of 25 give 51, the largest
    // quantiser.
    const int init = 26 + std::stoi(Values(file, "pic_init_qp_minus26").at(0));
    std::vector<int> qps;
    for (const std::string& delta : Values(file, "slice_qp_delta")) qps.push_back(init + std::stoi(delta));
    return qps;
}

// The element and the matcher are captured by value because the returned check is stored in the
// table of rows and runs long after this call has ended. The helpers below do the same.
Check Elements(const std::string& element, const testing::Matcher<std::string>& values) {
    return [=](const Path& out) { EXPECT_THAT(referee::TraceHeaders(out)[element], values) << element; };
}

// For settings whose effect cannot be read off the stream, such as those of the motion search: it
// shows that the value is taken and that ffmpeg decodes the result without a complaint, no more.
Check Clean() {
    return [](const Path& out) { EXPECT_EQ(referee::Complaints(out), ""); };
}

Check Types(const testing::Matcher<std::string>& types) {
    return [=](const Path& out) { EXPECT_THAT(referee::PictureTypes(out), types); };
}

Check Keys(const testing::Matcher<std::vector<int>>& distances) {
    return [=](const Path& out) { EXPECT_THAT(KeyDistances(out), distances); };
}

Check Kbps(const testing::Matcher<double>& rate) {
    return [=](const Path& out) { EXPECT_THAT(AudioKbps(out), rate); };
}

// The mean of the luma of the top rows of the first picture.
Check TopRows(int rows, const testing::Matcher<double>& mean) {
    // The first picture is decoded to one byte of luma a pixel, so 14 rows are the first 14 * 176
    // = 2,464 bytes; this holds for outputs 176 wide. The rows' limits of 20 and 230 suit both
    // ranges of luma, with black at 16 or 0 and white at 235 or 255.
    return [=](const Path& out) {
        const Bytes luma = referee::Ffmpeg("-i " + Quote(out) + " -frames:v 1 -pix_fmt gray -f rawvideo -");
        const auto top = ByteSpan(luma).first(static_cast<size_t>(rows) * 176);
        EXPECT_THAT(std::accumulate(top.begin(), top.end(), 0.0) / static_cast<double>(top.size()), mean);
    };
}

// The modes of the MPEG audio frames, ISO/IEC 11172-3, 2.4.1.3: 0 stereo, 1 joint stereo, 2 dual channel, 3 single.
std::string AudioModes(const Path& file) {
    // ffprobe gives the position of each frame, so a tag in front and frames of varying length do
    // no harm. The mode is the top two bits of a header's fourth byte, written here as a digit:
    // 0x40 gives "1".
    const Bytes bytes = ReadFile(file);
    const auto frames = referee::Probe(file, "-select_streams a:0 -show_entries packet=pos");
    std::string modes;
    for (const auto& frame : frames) {
        const auto position = std::stoul(frame.at("pos"));
        // Guards the read of the fourth byte against a position too close to the end of the file.
        if (position + 3 < bytes.size()) modes += static_cast<char>('0' + (bytes[position + 3] >> 6));
    }
    return modes;
}

Check Modes(const testing::Matcher<std::string>& modes) {
    return [=](const Path& out) { EXPECT_THAT(AudioModes(out), modes); };
}

// The rate is compared as text, since that is how ffprobe's fields arrive.
Check SampleRate(const std::string& hertz) {
    return [=](const Path& out) {
        EXPECT_EQ(referee::Probe(out, "-select_streams a:0 -show_streams").at(0).at("sample_rate"), hertz);
    };
}

// Every second key picture an IDR picture, the first among them.
Check IdrEverySecondKey() {
    return [](const Path& out) {
        const auto types = Values(out, "nal_unit_type");
        // Counts NAL units of type 5, which equals the number of IDR pictures only with one slice
        // a picture; the row that uses this check sets that through kConstantQp.
        const auto idr = std::ranges::count(types, "5");
        const auto keys = std::ranges::count(referee::PictureTypes(out), 'I');
        // Three key pictures are the fewest that show the pattern in full: IDR, plain, IDR.
        EXPECT_GT(keys, 2);
        // Rounded up because the first one is an IDR picture: 3 or 4 key pictures hold 2, and 5
        // hold 3.
        EXPECT_EQ(idr, (keys + 1) / 2);
    };
}

// Slices in each picture.
Check SlicesEach(size_t count) {
    // Each slice header has one first_mb_in_slice, so its occurrences count the slices: three a
    // picture make 90 for 30 pictures. The total is compared, not the split between pictures.
    return [=](const Path& out) {
        EXPECT_EQ(Values(out, "first_mb_in_slice").size(), count * referee::PictureTypes(out).size());
    };
}

// A preset of an encoder, with the pin that it codes, and the stream copied out of what it writes.
struct PresetOutput {
    const char* preset;
    const char* extension;
    int pin;
    const char* stream;      ///< ffmpeg's stream specifier.
    const char* elementary;  ///< The name of the stream copied out.
};

// An output without a preset here gives no value, and the test then leaves out the run on a
// preset.
std::optional<PresetOutput> PresetOf(Output output) {
    switch (output) {
        // Main with B pictures, CABAC, three reference frames and access unit delimiters, at its level.
        case Output::H264:
            return PresetOutput{KST_PRESET_WIFI_H264_640X480_30P_800K_AAC_96K, "ts", 0, "v:0", "out.h264"};
        case Output::Mpeg2: return PresetOutput{KST_PRESET_DVD_PAL_4X3_MP2, "mpg", 0, "v:0", "out.m2v"};
        case Output::Mpeg1: return PresetOutput{KST_PRESET_VCD_PAL, "mpg", 0, "v:0", "out.m1v"};
        // It fixes the distance of its key frames at 120.
        case Output::Vp8:
            return PresetOutput{KST_PRESET_WEBM_VP8_3G_240P_350K_VORBIS_64K, "webm", 0, "v:0", "out.webm"};
        case Output::Aac: return PresetOutput{KST_PRESET_AAC, "aac", 0, "a:0", "out.aac"};
        case Output::Mp3: return PresetOutput{KST_PRESET_MP3_44100HZ_128KBPS, "mp3", 0, "a:0", "out.mp3"};
        case Output::Mp2: return PresetOutput{KST_PRESET_MP2_DVD, "mp2", 0, "a:0", "out.mp2"};
        default: return std::nullopt;
    }
}

// What `settings` added to the preset's pin give, the coded stream alone.
Path OnPreset(const PresetOutput& preset, const Settings& settings) {
    // The settings go on top of the preset's entries, and the file is written in the preset's own
    // container.
    const Socket output = Socket::Preset(preset.preset, std::string("out.") + preset.extension);
    for (const auto& [name, value] : settings) Add(output.PinAt(preset.pin), name, value);
    const Path written = Convert(Socket::File(Clip()), output);
    const Path stream = TempPath(preset.elementary);
    // The stream is copied, not coded again, so its headers are those the encoder wrote. Taking it
    // out of the container lets the checks written for bare streams serve here too, among them the
    // one that reads from the file's first byte.
    referee::Ffmpeg("-i " + Quote(written) + " -map 0:" + preset.stream + " -c copy " + Quote(stream));
    return stream;
}

// One parameter on one output: `legal` must be taken and pass `check`, and every value of
// `illegal` must be refused with the parameter's name in the hint. A parameter may have several
// rows, as vbv_buffer_size and the Vorbis quality do.
struct Row {
    const char* name;
    Output output;
    Value legal;
    Check check;
    // Tried one at a time on the plain output, not on the preset.
    std::vector<Value> illegal;
    // These go with the illegal values as well, so they must be valid by themselves, or the
    // refusal could be about them.
    Settings with{};      ///< Other settings of the same pin, in every run.
    // Needed where the preset's other entries change the result: one reference frame gives 1 on
    // the plain output, but the preset's B pictures raise it to 2. An empty function means that
    // `check` serves for both.
    Check onPreset = {};  ///< In place of `check` on the stream that the encoder's preset writes.
};

void PrintTo(const Row& row, std::ostream* stream) {
    *stream << row.name << " " << Shown(row.legal);
}

using testing::AllOf;
using testing::Each;
using testing::Ge;
using testing::Gt;
using testing::Le;
using testing::Lt;
using testing::Not;

// Added to a legal value it makes one whose low 32 bits are legal: 2^32 + 66 would pass for
// profile 66 if it were cut to 32 bits on the way, so it has to be refused.
constexpr int64_t k2To32 = int64_t{1} << 32;

// Thirty pictures with a key picture every five and an IDR picture every second key picture: three IDR periods, each
// an SPS, a PPS, an IDR picture and nine others.
std::string ThreeIdrPeriods() {
    // A period is 12 NAL units for 10 pictures. Its second key picture is not an IDR picture, so
    // it is among the nine units of type 1. The comparison is exact and relies on one slice a
    // picture and on no access unit delimiters.
    std::string period = "7 8 5";
    for (int i = 0; i < 9; ++i) period += " 1";
    return period + " " + period + " " + period;
}

// With one slice a picture, SliceQps() has one entry for each picture, so at(0) is the first
// picture and at(1) the second, and NAL units can be counted as pictures. It is defined before
// kRows, whose initialisation copies it.
const Settings kConstantQp{{KST_PARAM_ENCODER_H264_RATE_CONTROL_METHOD, 0}, {KST_PARAM_ENCODER_H264_NUM_SLICES, 1}};

// The first list is taken by value and extended, so the table's own settings stay as they are.
// Those of `more` are set last.
Settings With(Settings settings, const Settings& more) {
    settings.insert(settings.end(), more.begin(), more.end());
    return settings;
}

// The wrong values are chosen by how they could slip through: just outside the range, a real or a
// word where an integer belongs, and numbers that are legal once cut to 32 bits. A legal value
// should leave a trace that the encoder's default would not, or the check proves only that it is
// accepted.
const Row kRows[] = {
    // H.264.
    {KST_PARAM_ENCODER_H264_PROFILE_IDC,
     Output::H264,
     66,
     Elements("profile_idc", "66"),
     // Extended, High 4:4:4 Predictive and 257 only for AMD's encoder.
     {55, Real(66.0), Text(u"abc"), k2To32 + 66, 88, 244, 257}},
    {KST_PARAM_ENCODER_H264_LEVEL_IDC, Output::H264, 41, Elements("level_idc", "41"), {99, 52, -1}},
    {KST_PARAM_ENCODER_H264_ENTROPY_CODING_MODE, Output::H264, 0, Elements("entropy_coding_mode_flag", "0"), {2}},
    {KST_PARAM_ENCODER_H264_NUM_B_FRAMES,
     Output::H264,
     Text(u" 3 "),
     Types(HasSubstr("BBB")),
     {17, -1, -3, k2To32 + 2, Text(u"3 pictures")}},
    {KST_PARAM_ENCODER_H264_TREAT_B_FRAMES_AS_REFERENCE,
     Output::H264,
     1,
     [](const Path& out) {
         // Of each run of three B pictures one is a reference: fewer slices than B pictures are not, of one slice a
         // picture and nothing but slices and parameter sets.
         const auto idc = Values(out, "nal_ref_idc");
         // If no B picture were a reference, every B slice would have nal_ref_idc 0 and the counts
         // would be equal; with one reference in each BBB, two of three are left. Access unit
         // delimiters have nal_ref_idc 0 too and would spoil the count, so the row switches them
         // off.
         EXPECT_LT(std::ranges::count(idc, "0"), std::ranges::count(referee::PictureTypes(out), 'B'));
     },
     {Text(u"yes"), Real(1)},
     {{KST_PARAM_ENCODER_H264_NUM_B_FRAMES, 3},
      {KST_PARAM_ENCODER_H264_NUM_SLICES, 1},
      {KST_PARAM_ENCODER_H264_ACCESS_UNIT_DELIMITERS, 0}}},
    // B pictures, as the preset's, refer to a picture on each side.
    {KST_PARAM_ENCODER_H264_NUM_REF_FRAMES,
     Output::H264,
     1,
     Elements("max_num_ref_frames", "1"),
     {17, 0},
     {},
     Elements("max_num_ref_frames", "2")},
    {KST_PARAM_ENCODER_H264_NUM_SLICES, Output::H264, 3, SlicesEach(3), {-2}},
    {KST_PARAM_ENCODER_H264_DEBLOCKING_FILTER_IDC,
     Output::H264,
     1,
     Elements("disable_deblocking_filter_idc", Not(HasSubstr("0"))),
     {3, -1}},
    {KST_PARAM_ENCODER_H264_DEBLOCKING_FILTER_ALPHA,
     Output::H264,
     -6,
     [](const Path& out) { EXPECT_THAT(Values(out, "slice_alpha_c0_offset_div2"), Each("-6")); },
     {-7, -8, 7, 12, Text(u"+-5"), Text(u"- 5")}},
    {KST_PARAM_ENCODER_H264_DEBLOCKING_FILTER_BETA,
     Output::H264,
     6,
     [](const Path& out) { EXPECT_THAT(Values(out, "slice_beta_offset_div2"), Each("6")); },
     {-7, 7, 8}},
    {KST_PARAM_ENCODER_H264_TRANSFORM8X8,
     Output::H264,
     1,
     Elements("transform_8x8_mode_flag", "1"),
     {Text(u"yes")},
     {{KST_PARAM_ENCODER_H264_PROFILE_IDC, 100}}},
    {KST_PARAM_ENCODER_H264_DIRECT_PRED_MODE,
     Output::H264,
     1,
     Elements("direct_spatial_mv_pred_flag", HasSubstr("1")),
     {3, -1},
     {{KST_PARAM_ENCODER_H264_NUM_B_FRAMES, 2}}},
    {KST_PARAM_ENCODER_H264_QUALITY_SPEED, Output::H264, 6, Clean(), {7, -1}},
    {KST_PARAM_ENCODER_H264_ME_RANGE_SEARCH_X, Output::H264, 32, Clean(), {-1, 4097}},
    {KST_PARAM_ENCODER_H264_ME_RANGE_SEARCH_Y, Output::H264, 0, Clean(), {-1}},
    {KST_PARAM_ENCODER_H264_ME_SPLIT_MODE, Output::H264, 3, Clean(), {4}},
    {KST_PARAM_ENCODER_H264_ME_METHOD, Output::H264, 31, Clean(), {32}},
    {KST_PARAM_ENCODER_H264_PIC_CODING_TYPE, Output::H264, 1, Elements("field_pic_flag", HasSubstr("1")), {2}},
    {KST_PARAM_ENCODER_H264_RATE_CONTROL_METHOD,
     Output::H264,
     3,
     [](const Path& out) { EXPECT_THAT(SliceQps(out), Each(20)); },
     {6, -1}},
    {KST_PARAM_ENCODER_H264_RATE_CONTROL_QUANT_I,
     Output::H264,
     51,
     [](const Path& out) { EXPECT_EQ(SliceQps(out).at(0), 51); },
     {52, 53, 60, 100, -5},
     kConstantQp},
    {KST_PARAM_ENCODER_H264_RATE_CONTROL_QUANT_P,
     Output::H264,
     0,
     [](const Path& out) { EXPECT_EQ(SliceQps(out).at(1), 0); },
     {60, -1},
     kConstantQp},
    {KST_PARAM_ENCODER_H264_RATE_CONTROL_QUANT_B,
     Output::H264,
     40,
     [](const Path& out) { EXPECT_THAT(SliceQps(out), testing::Contains(40)); },
     {52},
     With(kConstantQp, {{KST_PARAM_ENCODER_H264_NUM_B_FRAMES, 2}})},
    {KST_PARAM_ENCODER_H264_KEY_FRAME_INTERVAL, Output::H264, 5, Keys(KeysEvery(5)), {0, -5}},
    {KST_PARAM_ENCODER_H264_KEY_FRAME_IDR_INTERVAL,
     Output::H264,
     2,
     Elements("nal_unit_type", ThreeIdrPeriods()),
     {-1},
     With(kConstantQp, {{KST_PARAM_ENCODER_H264_KEY_FRAME_INTERVAL, 5}}),
     IdrEverySecondKey()},
    {KST_PARAM_ENCODER_H264_ACCESS_UNIT_DELIMITERS,
     Output::H264,
     1,
     Elements("nal_unit_type", HasSubstr("9")),
     {Text(u"on"), Real(1)}},
    {KST_PARAM_ENCODER_H264_FIXED_FRAMERATE,
     Output::H264,
     0,
     [](const Path& out) {
         auto headers = referee::TraceHeaders(out);
         // fixed_frame_rate_flag is written only when timing information is present, so its 0 has
         // a meaning only together with this 1.
         EXPECT_EQ(headers["timing_info_present_flag"], "1");
         EXPECT_EQ(headers["fixed_frame_rate_flag"], "0");
     },
     {Text(u"no")}},
    {KST_PARAM_HARDWARE_ENCODER, Output::H264, KST_HARDWARE_ENCODER_OFF, Clean(), {5, -1}},
    // MPEG-2 video.
    {KST_PARAM_ENCODER_MPEG2VIDEO_GOPSIZE, Output::Mpeg2, 6, Keys(KeysEvery(6)), {0, 133}},
    {KST_PARAM_ENCODER_MPEG2VIDEO_IPDISTANCE,
     Output::Mpeg2,
     2,
     Types(AllOf(HasSubstr("PBP"), Not(HasSubstr("BB")))),
     {0, -2}},
    {KST_PARAM_ENCODER_MPEG2VIDEO_VBV_BUFFER_SIZE,
     Output::Mpeg2,
     112,
     [](const Path& out) { EXPECT_THAT(Values(out, "vbv_buffer_size_value"), Each("112")); },
     {-1, 1 << 18}},
    // MPEG-1 video that is not a constrained stream has the whole 10 bits of vbv_buffer_size (ISO/IEC 11172-2,
    // 2.4.3.2).
    {KST_PARAM_ENCODER_MPEG2VIDEO_VBV_BUFFER_SIZE,
     Output::Mpeg1,
     700,
     [](const Path& out) { EXPECT_THAT(Mpeg1VbvBufferSizes(out), Each(700)); },
     {-1, 1 << 18},
     {},
     Mpeg1VbvBufferSizesAtConstantRate(700)},
    {KST_PARAM_ENCODER_MPEG2VIDEO_VBV_BUFFER_SIZE,
     Output::Mpeg1,
     262'143,
     [](const Path& out) { EXPECT_THAT(Mpeg1VbvBufferSizes(out), Each(1023)); },
     {Text(u"1023.0")},
     {},
     Mpeg1VbvBufferSizesAtConstantRate(1023)},
    // VP8.
    {KST_PARAM_ENCODER_VP8_KEY_FRAME_MAX_DISTANCE,
     Output::Vp8,
     10,
     Keys(AllOf(Not(testing::IsEmpty()), Each(Le(10)))),
     {-1}},
    {KST_PARAM_ENCODER_VP8_KEY_FRAME_MIN_DISTANCE,
     Output::Vp8,
     10,
     Keys(KeysEvery(10)),
     {-5, 5, 20},
     {{KST_PARAM_ENCODER_VP8_KEY_FRAME_MAX_DISTANCE, 10}}},
    // Sound.
    {KST_PARAM_ENCODER_AAC_STEREOMODE, Output::Aac, KST_STEREO_MODE_MID_SIDE, Clean(), {1, 7, 9}},
    // Layer II has no mid and side (ISO/IEC 11172-3, 2.4.2.3).
    {KST_PARAM_ENCODER_MPEGAUDIO_STEREOMODE,
     Output::Mp2,
     KST_STEREO_MODE_JOINT,
     Modes(HasSubstr("1")),
     {1, KST_STEREO_MODE_MID_SIDE, 7, 9}},
    {KST_PARAM_ENCODER_MPEGAUDIO_STEREOMODE, Output::Mp3, KST_STEREO_MODE_MID_SIDE, Modes(Each('1')), {0}},
    {KST_PARAM_ENCODER_MPEGAUDIO_FORCE_V1, Output::Mp2Half, 1, SampleRate("48000"), {Text(u"yes"), Real(1)}},
    {KST_PARAM_ENCODER_VORBIS_QUALITY,
     Output::Vorbis,
     Real(1.0),
     Kbps(Gt(300)),
     {Real(-0.5), Real(1.5), Text(u"high")}},
    {KST_PARAM_ENCODER_VORBIS_QUALITY, Output::Vorbis, Real(-0.1), Kbps(Lt(300)), {2, Real(-0.11)}},
    // Filters.
    {KST_PARAM_DEINTERLACING_METHOD, Output::Deinterlaced, KST_DEINTERLACING_MEDIAN, Clean(), {0, 9}},
    {KST_PARAM_DEINTERLACING_THRESHOLD,
     Output::Deinterlaced,
     10,
     Clean(),
     {-10, 256},
     {{KST_PARAM_DEINTERLACING_METHOD, KST_DEINTERLACING_MEDIAN_THRESHOLD}}},
    {KST_PARAM_VIDEO_FRAME_RATE_FILTER,
     Output::DoubleRate,
     KST_FRAME_RATE_FILTER_ON,
     [](const Path& out) {
         // Doubling 30 pictures gives 60; one fewer is accepted, as a picture between two
         // neighbours has no second neighbour after the last one.
         EXPECT_THAT(referee::PictureTypes(out).size(), AllOf(Ge(2 * kFrames - 1), Le(2 * kFrames)));
     },
     {7, -1}},
    {KST_PARAM_RESIZE_INTERPOLATION_METHOD, Output::Resized, KST_INTERPOLATION_LANCZOS, Clean(), {3, 99, 0}},
    {KST_PARAM_CROP_LEFT, Output::Resized, 16, Clean(), {-2, 65'536}},
    {KST_PARAM_PAD_TOP, Output::Resized, 16, TopRows(14, Lt(20)), {-1}},
    {KST_PARAM_PAD_COLOR, Output::Resized, 0xFFFFFF, TopRows(14, Gt(230)), {-1, 0x1000000}, {{KST_PARAM_PAD_TOP, 16}}},
};

class NamedParameters : public testing::TestWithParam<Row> {};

// As with the presets, the instances are numbered by their place in the table, and PrintTo() adds
// the parameter and its legal value.
INSTANTIATE_TEST_SUITE_P(All, NamedParameters, testing::ValuesIn(kRows));

TEST_P(NamedParameters, TakeAValueAsDocumentedAndRefuseOneOutsideNamingIt) {
    const Row& row = GetParam();
    // The parameter under test is added after the row's other settings, and the conversion must
    // succeed before the check sees the file.
    Check(row.check)(Convert(InputOf(row.output), OutputOf(row.output, With(row.with, {{row.name, row.legal}}))));
    for (const Value& value : row.illegal) {
        // Input and output are built anew for each wrong value, and the row's other settings stay
        // in place, so the one difference from the legal run is the value.
        const Error error = ErrorOf(InputOf(row.output), OutputOf(row.output, With(row.with, {{row.name, value}})));
        EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_INVALID_PARAMETER)) << Shown(value) << ": " << error;
        // The error code alone would also fit a complaint about another setting; the name in the
        // hint ties the refusal to this parameter.
        EXPECT_THAT(error.hint, HasSubstr(row.name)) << Shown(value);
    }
    // Added to a preset of the encoder, whose own entries give way where they conflict.
    if (const auto preset = PresetOf(row.output)) {
        SCOPED_TRACE(preset->preset);
        // Only the legal value is tried on the preset. The preset's conflicting entries have to
        // give way without an error, as they are not the application's.
        Check(row.onPreset ? row.onPreset : row.check)(OnPreset(*preset, With(row.with, {{row.name, row.legal}})));
    }
}

}  // namespace
}  // namespace test
