// Named parameters through the C interface: a setting that the application adds to a preset's pin replaces the
// preset's own, and each value takes effect as documented, judged by ffmpeg, or is refused at open, naming it.
#include <gmock/gmock.h>
#include <kestrune/presets.h>

#include <functional>
#include <string>

#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

using testing::HasSubstr;

// Two seconds at 25 frames a second, of picture and of stereo sound.
Path Clip() {
    return referee::Fixture("parameters.mp4", referee::VideoSource(480, 270, 50) + referee::AudioSource(48000, 2, 2) +
                                                  "-c:v libx264 -bf 0 -g 25 -c:a aac -b:a 128k");
}

std::string Element(const Path& file, const std::string& name) {
    return referee::TraceHeaders(file)[name];
}

// The distances from each I picture to the next, in pictures.
std::vector<int> KeyDistances(const Path& file) {
    const std::string types = referee::PictureTypes(file);
    std::vector<int> distances;
    for (size_t last = types.find('I'), next; last != std::string::npos; last = next) {
        next = types.find('I', last + 1);
        if (next != std::string::npos) distances.push_back(static_cast<int>(next - last));
    }
    return distances;
}

// Key pictures `distance` apart, at least two of them.
auto KeysEvery(int distance) {
    return testing::AllOf(testing::Not(testing::IsEmpty()), testing::Each(distance));
}

double AudioKbps(const Path& file) {
    const auto streams = referee::Probe(file, "-select_streams a:0 -show_entries format=duration,size");
    const auto& format = streams.at(0);
    return std::stod(format.at("size")) * 8 / std::stod(format.at("duration")) / 1000;
}

// A value of a named parameter: an integer, or a float where `real` says so.
struct Value {
    double number;
    bool real = false;
};

Value Real(double number) {
    return {number, true};
}

void Add(const Pin& pin, const char* name, Value value) {
    if (value.real) {
        pin.FloatParam(name, value.number);
    } else {
        pin.Param(name, static_cast<int64_t>(value.number));
    }
}

struct PresetSetting {
    const char* preset;
    const char* extension;
    int pin;
    std::vector<std::pair<const char*, Value>> settings;
    std::function<void(const Path&)> check;
};

void PrintTo(const PresetSetting& setting, std::ostream* stream) {
    *stream << setting.preset;
    for (const auto& [name, value] : setting.settings) *stream << " " << name << " " << value.number;
}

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
};

class PresetSettings : public testing::TestWithParam<PresetSetting> {};

INSTANTIATE_TEST_SUITE_P(All, PresetSettings, testing::ValuesIn(kPresetSettings));

TEST_P(PresetSettings, AnAddedSettingReplacesThePresetsOwn) {
    const PresetSetting& setting = GetParam();
    const Socket output = Socket::Preset(setting.preset, std::string("out.") + setting.extension);
    for (const auto& [name, value] : setting.settings) Add(output.PinAt(setting.pin), name, value);
    setting.check(Convert(Socket::File(Clip()), output));
}

}  // namespace
}  // namespace test
