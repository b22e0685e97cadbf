/*
 * Fills the encoder's settings from a text file read strictly in order, mostly one value a line.
 * ReadParamFile takes the main settings first, then any sprite lines and trajectories that end the
 * file, and opens the quantiser matrix files last. Finally it derives the general stream
 * description from the core settings. Since values are known by position alone, a missing or extra
 * line shifts everything after it.
 */
#include "core/mpeg4/encoder/mpeg4_encoder_params.h"

#include <algorithm>

#include "core/base/os/vm_file.h"
#include "platform/text.h"

namespace qre {
namespace {

constexpr size_t kLongestLine = 511;

// Gives an empty line at the end of the file, so ReadValues leaves the remaining settings
// unchanged when a file is short.
std::u16string ReadLine(vm_file& file) {
    return vm_file_gets(kLongestLine, file, TextEncoding::Ansi).value_or(u"");
}

// One value a line. A line that does not scan leaves its value as it is.
template <class... Values>
void ReadValues(vm_file& file, Values&... values) {
    (static_cast<void>(vm_string_sscanf(ReadLine(file), values)), ...);
}

// False if a file is named but cannot be opened.
bool ReadMatrix(const std::string& fileName, std::vector<uint8_t>& matrix, int& quantType) {
    matrix.clear();
    if (fileName.empty() || fileName.starts_with('-')) return true;
    auto file = vm_file_open(platform::Utf8ToUtf16(fileName), "rt");
    if (!file) return false;

    // Naming a matrix file that opens switches to quantiser type 1, whatever the parameter file
    // said.
    quantType = 1;
    // The list ends at the first line that does not scan or lies outside 1 to 255, or after 64
    // values. Lines of 8, 17 and 0 give a matrix of two values.
    for (int value = 0;
         matrix.size() < 64 && vm_string_sscanf(ReadLine(*file), value) == 1 && value >= 1 && value <= 255;) {
        matrix.push_back(static_cast<uint8_t>(value));
    }
    // A single value counts as no matrix, which selects the default.
    if (matrix.size() < 2) matrix.clear();
    return true;
}

// The trajectories of a static sprite, one value a line, as far as the file goes.
void ReadTrajectories(vm_file& file, MPEG4EncoderParams& params) {
    const MPEG4CoreParams& core = params.core;
    const auto points = static_cast<size_t>(core.no_of_sprite_warping_points);
    // With two points and a brightness change, each picture takes five lines: du and dv of the
    // first point, du and dv of the second, then the brightness.
    const size_t count = 2 * points + (core.sprite_brightness_change != 0 ? 1 : 0);
    std::vector<int32_t> values(count);
    for (int frame = 0; frame < core.framesToEncode; ++frame) {
        for (int32_t& value : values) {
            const auto line = vm_file_gets(kLongestLine, file, TextEncoding::Ansi);
            // Values are stored only once a picture is complete, so a file ending midway adds
            // nothing for that picture and the three lists stay in step.
            if (!line) return;
            // The buffer is reused, so without this a line that does not scan would repeat the
            // previous picture's value.
            value = 0;
            static_cast<void>(vm_string_sscanf(*line, value));
        }
        for (size_t i = 0; i < points; ++i) {
            params.spriteDu.push_back(values[2 * i]);
            params.spriteDv.push_back(values[2 * i + 1]);
        }
        params.spriteBrightness.push_back(count > 2 * points ? values.back() : 0);
    }
}

}  // namespace

Status MPEG4EncoderParams::ReadParamFile(std::u16string_view fileName) {
    auto file = vm_file_open(fileName, "rt");
    if (!file) return Status::Failed;

    ReadLine(*file);  // Two lines of comment.
    ReadLine(*file);
    std::string intraFile;
    std::string nonIntraFile;
    ReadValues(*file, core.width, core.height, core.framesToEncode, core.timeResolution, core.frameTicks);
    ReadValues(*file, core.quant_type, core.quantI, core.quantP, core.quantB, intraFile, nonIntraFile);
    ReadValues(*file, core.short_video_header, core.intraPeriod, core.bFrames);
    for (int& range : core.searchRange) ReadValues(*file, range);
    ReadValues(*file, core.meAlgorithm, core.mvPrecision, core.fourMv, core.obmc_disable, core.roundingAlternation);
    ReadValues(*file, core.reconstructAlways, core.rateControl, core.bitRate, core.intraRefreshPercent);
    ReadValues(*file, core.govEnable, core.repeatHeaders, core.resyncEnable, core.videoPacketLength);
    ReadValues(*file, core.data_partitioned, core.reversible_vlc, core.interlaced, core.top_field_first);
    ReadValues(*file, core.alternate_vertical_scan_flag, core.interlacedMeMode, core.sprite_enable);
    // These lines exist only when sprites are enabled, and the next block's only for a static
    // sprite.
    if (core.sprite_enable != 0) ReadValues(*file, core.no_of_sprite_warping_points, core.sprite_warping_accuracy);
    if (core.sprite_enable == 1) {
        ReadValues(*file, core.sprite_brightness_change);
        vm_string_sscanf(ReadLine(*file), core.sprite_left_coordinate, core.sprite_top_coordinate);
        vm_string_sscanf(ReadLine(*file), core.sprite_width, core.sprite_height);
        // Must come before ReadTrajectories, which turns the count into an unsigned size.
        if (core.no_of_sprite_warping_points < 0 || core.no_of_sprite_warping_points > 3)
            core.no_of_sprite_warping_points = 0;
        core.framesToEncode = std::max(core.framesToEncode, 1);
    }
    // Emptied even without a sprite, so that reading a second file does not keep or extend old
    // trajectories.
    spriteDu.clear();
    spriteDv.clear();
    spriteBrightness.clear();
    if (core.sprite_enable == 1 && core.no_of_sprite_warping_points > 0) ReadTrajectories(*file, *this);
    // By now the other settings have been replaced, so a failure here leaves them changed.
    if (!ReadMatrix(intraFile, core.intraMatrix, core.quant_type)) return Status::Failed;
    if (!ReadMatrix(nonIntraFile, core.nonIntraMatrix, core.quant_type)) return Status::Failed;

    // ApplyStreamInfo later lets a nonzero size here replace core.width and core.height, so a
    // static sprite's size becomes the picture size.
    info.width = core.sprite_enable == 1 ? core.sprite_width : core.width;
    info.height = core.sprite_enable == 1 ? core.sprite_height : core.height;
    info.frameRate = core.frameTicks > 0 ? static_cast<double>(core.timeResolution) / core.frameTicks : 0;
    // Zero makes ApplyStreamInfo leave the bit rate and rate control alone.
    info.bitrate = core.rateControl > 0 ? core.bitRate : 0;
    core.edgeFill = 0;
    return Status::Ok;
}

}  // namespace qre
