// Pictures as players show them: interlaced sources keep or lose their fields as the output asks, and MP4's track
// header gives the size at which the picture is shown. ffmpeg judges each output as a player would.
#include <gmock/gmock.h>
#include <kestrune/presets.h>

#include <fstream>
#include <ranges>
#include <regex>

#include "support/compare.h"
#include "support/corpus.h"
#include "support/damage.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

using testing::AllOf;
using testing::HasSubstr;

// 1080i from x264, coded with adaptive frame and field macroblocks, fields of a 50p source woven two by two.
Path InterlacedH264(const std::string& fieldOrder) {
    const std::string weave = fieldOrder == "tff" ? "interleave_top" : "interleave_bottom";
    return referee::Fixture(fieldOrder + "-1080i.h264",
                            "-f lavfi -i testsrc2=size=1920x1080:rate=50,tinterlace=" + weave +
                                ",setfield=" + fieldOrder +
                                ",format=yuv420p -frames:v 6 -c:v libx264 -preset ultrafast -flags "
                                "+ildct+ilme -x264-params " +
                                fieldOrder + "=1 -f h264");
}

// The same as MPEG-2 video in a transport stream.
Path InterlacedMpeg2(const std::string& fieldOrder) {
    const std::string weave = fieldOrder == "tff" ? "interleave_top" : "interleave_bottom";
    return referee::Fixture(fieldOrder + "-1080i.ts", "-f lavfi -i testsrc2=size=1920x1080:rate=50,tinterlace=" +
                                                          weave + ",setfield=" + fieldOrder +
                                                          ",format=yuv420p -frames:v 6 -c:v mpeg2video -flags "
                                                          "+ildct+ilme -top " +
                                                          (fieldOrder == "tff" ? "1" : "0") + " -q:v 4");
}

int32_t ScanTypeOf(const Path& file) {
    const Socket found = Probe(file);
    for (int32_t index = 0; index < found.PinCount(); ++index) {
        KstStreamInfo* info = found.PinAt(index).Info();
        if (StreamInfo_mediaType(info) == KST_MEDIA_TYPE_VIDEO) {
            return VideoStreamInfo_scanType(reinterpret_cast<KstVideoStreamInfo*>(info));
        }
    }
    return -1;
}

// What ffmpeg's interlace detector makes of the pictures, over all of them.
struct FieldCounts {
    int topFirst = 0;
    int bottomFirst = 0;
    int progressive = 0;
};

FieldCounts DetectFields(const Path& file) {
    const ProcessResult result =
        Run("ffmpeg -nostdin -hide_banner -i " + Quote(file) + " -map 0:v:0 -vf idet -f null -");
    std::smatch match;
    const std::regex line(R"(Multi frame detection: TFF: *(\d+) BFF: *(\d+) Progressive: *(\d+))");
    if (!std::regex_search(result.errors, match, line)) throw std::runtime_error("idet said nothing: " + result.errors);
    return {std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3])};
}

TEST(FieldOrder, AdaptiveFrameFieldH264IsDescribedAsInterlaced) {
    EXPECT_EQ(ScanTypeOf(InterlacedH264("tff")), KST_SCAN_TYPE_TOP_FIELD_FIRST);
    EXPECT_EQ(ScanTypeOf(InterlacedH264("bff")), KST_SCAN_TYPE_BOTTOM_FIELD_FIRST);
    // In MP4 the order comes from the first sample, since the configuration record alone cannot tell.
    for (const std::string order : {"tff", "bff"}) {
        const Path mp4 = referee::Fixture(order + "-1080i.mp4", "-i " + Quote(InterlacedH264(order)) + " -c copy");
        EXPECT_EQ(ScanTypeOf(mp4), order == "tff" ? KST_SCAN_TYPE_TOP_FIELD_FIRST : KST_SCAN_TYPE_BOTTOM_FIELD_FIRST);
    }
}

TEST(FieldOrder, AdaptiveFrameFieldConformanceStreamsAreDescribedAsInterlaced) {
    SKIP_WITHOUT_CORPUS_FILES("h264/HCAMFF1_HHI.h264", "h264/interlaced_crop.h264", "h264/HCAFF1_HHI.h264");
    for (const char* name : {"h264/HCAMFF1_HHI.h264", "h264/interlaced_crop.h264", "h264/HCAFF1_HHI.h264"}) {
        EXPECT_EQ(ScanTypeOf(corpus::File(name)), KST_SCAN_TYPE_TOP_FIELD_FIRST) << name;
    }
}

TEST(FieldOrder, InterlacedH264IsDeinterlacedForAProgressiveOutputAndKeptForAnInterlacedOne) {
    const Path source = InterlacedH264("tff");
    const FieldCounts before = DetectFields(source);
    ASSERT_GT(before.topFirst, before.progressive) << "the fixture is not interlaced";

    const Path progressive =
        Convert(Socket::File(source), Socket::Preset(KST_PRESET_KINDLEFIREHD8_9_MP4_H264_1080P, "kindle.mp4"));
    const FieldCounts deinterlaced = DetectFields(progressive);
    EXPECT_GT(deinterlaced.progressive, deinterlaced.topFirst + deinterlaced.bottomFirst);

    const Path interlaced =
        Convert(Socket::File(source), Socket::Preset(KST_PRESET_BDAV_H264_1920X1080_50I_PCM, "bdav.m2ts"));
    const FieldCounts kept = DetectFields(interlaced);
    EXPECT_GT(kept.topFirst, kept.progressive + kept.bottomFirst);
}

TEST(FieldOrder, AdaptiveFrameFieldConformanceStreamBecomesProgressive) {
    SKIP_WITHOUT_CORPUS_FILES("h264/HCAMFF1_HHI.h264");
    const Path output = Convert(Socket::File(corpus::File("h264/HCAMFF1_HHI.h264")),
                                Socket::Preset(KST_PRESET_GENERIC_MP4_H264_480P, "generic.mp4"));
    const FieldCounts counts = DetectFields(output);
    EXPECT_GT(counts.progressive, counts.topFirst + counts.bottomFirst);
}

TEST(FieldOrder, BottomFirstIntoATopFirstPresetIsRefusedWithTheOrders) {
    const Path source = InterlacedMpeg2("bff");
    ASSERT_EQ(ScanTypeOf(source), KST_SCAN_TYPE_BOTTOM_FIELD_FIRST);
    for (const char* preset : {KST_PRESET_HDV_M2T_1080I_25P, KST_PRESET_BDAV_H264_1920X1080_50I_PCM}) {
        const Error error = ErrorOf(Socket::File(source), Socket::Preset(preset, "top-first.ts"));
        EXPECT_EQ(error, Error::Transcoder(KST_TRANSCODER_ERROR_UNSUPPORTED_INTERLACED_CONVERSION)) << preset;
        EXPECT_THAT(error.hint, AllOf(HasSubstr("source is bottom field first"), HasSubstr("output top field first"),
                                      HasSubstr("not converted")))
            << preset;
    }
}

// The width and height of the first video track's header (ISO/IEC 14496-12, 8.3.2), in whole pixels.
std::pair<double, double> TrackHeaderSize(const Path& file) {
    const Bytes bytes = ReadFile(file);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (size_t at = text.find("tkhd"); at != std::string_view::npos; at = text.find("tkhd", at + 1)) {
        const size_t box = at - 4;
        const uint8_t version = bytes.at(at + 4);
        const size_t width = box + (version == 1 ? 96 : 84);
        auto fixed = [&](size_t offset) {
            const uint32_t value = uint32_t{bytes.at(offset)} << 24 | uint32_t{bytes.at(offset + 1)} << 16 |
                                   uint32_t{bytes.at(offset + 2)} << 8 | bytes.at(offset + 3);
            return value / 65536.0;
        };
        if (fixed(width) > 0) return {fixed(width), fixed(width + 4)};
    }
    throw std::runtime_error("no video track header");
}

// The width at which ffmpeg shows the first video stream: the coded width stretched by the pixel aspect ratio.
double DisplayWidth(const Path& file) {
    const referee::Record stream = referee::Probe(file, "-show_streams -select_streams v:0").at(0);
    const double width = std::stod(stream.at("width"));
    const std::string ratio = stream.count("sample_aspect_ratio") ? stream.at("sample_aspect_ratio") : "1:1";
    const size_t colon = ratio.find(':');
    if (colon == std::string::npos || ratio == "0:1" || ratio == "N/A") return width;
    return width * std::stod(ratio.substr(0, colon)) / std::stod(ratio.substr(colon + 1));
}

TEST(TrackHeader, GivesTheDisplayWidthAndTheCodedHeight) {
    const Path cif = referee::Fixture("cif.mp4", referee::VideoSource(352, 288, 5) + "-c:v libx264 -preset ultrafast");
    const Path wide = referee::Fixture(
        "pal-wide.mp4", referee::VideoSource(720, 576, 5) + "-vf setsar=64/45 -c:v libx264 -preset ultrafast");
    const Path ipad = Convert(Socket::File(cif), Socket::Preset(KST_PRESET_IPAD_MP4_H264_720P, "ipad.mp4"));
    const Path copied = Convert(Socket::File(wide), Socket::NewFile("copied.mp4").Add(Video(KST_STREAM_TYPE_H264)));
    const Path hd = referee::Fixture("360p.mp4", referee::VideoSource(640, 360, 5) + "-c:v libx264 -preset ultrafast");
    const Path ipod = Convert(Socket::File(hd), Socket::Preset(KST_PRESET_IPOD_MP4_MPEG4_240P, "ipod.mp4"));

    struct Case {
        Path file;
        double width;
        double height;
    };
    for (const Case& expected : {Case{ipad, 880, 720}, Case{copied, 1024, 576}, Case{ipod, 427, 240}}) {
        const auto [width, height] = TrackHeaderSize(expected.file);
        EXPECT_NEAR(width, expected.width, 1) << expected.file;
        EXPECT_NEAR(width, DisplayWidth(expected.file), 1) << expected.file;
        EXPECT_EQ(height, expected.height) << expected.file;
    }
}

// ffprobe's pixel aspect ratio of the first video stream; 1 where it gives none.
double PixelAspect(const Path& file) {
    const referee::Record stream = referee::Probe(file, "-show_streams -select_streams v:0").at(0);
    const std::string ratio = stream.count("sample_aspect_ratio") ? stream.at("sample_aspect_ratio") : "1:1";
    const size_t colon = ratio.find(':');
    if (colon == std::string::npos || ratio == "0:1" || ratio == "N/A") return 1;
    return std::stod(ratio.substr(0, colon)) / std::stod(ratio.substr(colon + 1));
}

// The shape in which ffmpeg shows the first video stream: of the whole picture, or of what lies inside its black bars.
double ShownShape(const Path& file, bool insideBars) {
    const referee::Record stream = referee::Probe(file, "-show_streams -select_streams v:0").at(0);
    double width = std::stod(stream.at("width"));
    double height = std::stod(stream.at("height"));
    if (insideBars) {
        const ProcessResult result = Run("ffmpeg -nostdin -hide_banner -i " + Quote(file) +
                                         " -vf cropdetect=limit=24:round=2:reset=0 -f null - 2>&1");
        std::smatch match;
        const std::regex crop(R"(crop=(\d+):(\d+):)");
        for (auto at = std::sregex_iterator(result.output.begin(), result.output.end(), crop);
             at != std::sregex_iterator(); ++at) {
            width = std::stod((*at)[1]);
            height = std::stod((*at)[2]);
        }
    }
    return width * PixelAspect(file) / height;
}

// The pixel that the container or, where it says none, the stream gives reaches the output: a preset that boxes the
// picture boxes it in its own shape, and one that keeps the picture's size gives its pixel that shape. Pictures of
// white, so that the bars alone are black.
TEST(PixelAspect, OfTheContainerOrElseOfTheStreamShapesThePresetsPicture) {
    const std::string white = "-f lavfi -i color=c=white:rate=25:duration=0.4:size=";
    const Path wide = referee::Fixture("white-wide-mpeg4.avi", white + "352x288 -c:v mpeg4 -aspect 16:9");
    const Path qcif = referee::Fixture("white-qcif.avi", white + "176x144 -c:v h263");
    const Path qcifStream =
        referee::Fixture("white-qcif-stream.avi",
                         "-i " + Quote(referee::Fixture("white-qcif.h263", white + "176x144 -c:v h263")) + " -c copy");
    const Path wideStream = referee::Fixture("white-wide-h263p.avi", white + "320x240 -c:v h263p -aspect 16:9");
    const Path quarter = referee::Fixture(
        "white-qcif-pasp.3gp",
        "-i " + Quote(referee::Fixture("white-qcif.m4v", white + "176x144 -c:v mpeg4")) + " -c copy -aspect 4:3");
    const Path sources[] = {
        wide,                                          // the video properties and the layer: 16:9
        referee::Renamed(wide, "vprp", "JUNK"),        // the layer alone
        qcif,                                          // the video properties: square pixels
        referee::Renamed(qcifStream, "vprp", "JUNK"),  // the picture header's source format alone: 12:11
        referee::Renamed(wideStream, "vprp", "JUNK"),  // PLUSPTYPE's extended pixel, 4:3
        quarter,                                       // the sample entry's "pasp"
        referee::Renamed(quarter, "pasp", "free"),     // the track header's size alone
    };
    for (const Path& source : sources) {
        const double shape = ShownShape(source, false);
        for (const char* preset : {KST_PRESET_GENERIC_MP4_H264_WIDE_480P, KST_PRESET_IPOD_MP4_H264_240P}) {
            SCOPED_TRACE(source.filename().string() + " into " + preset);
            const Path output = Convert(Socket::File(source), Socket::Preset(preset, "shaped.mp4"));
            EXPECT_NEAR(ShownShape(output, true), shape, 0.02 * shape);
        }
    }
}

// The columns and lines of the white picture in the first picture of `file`, of `width` by `height`, between its bars.
std::pair<int, int> WhiteExtent(const Path& file, int width, int height) {
    const Bytes grey = referee::DecodeVideo(file, "-frames:v 1 -pix_fmt gray");
    int left = width, right = -1, top = height, bottom = -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (grey.at(size_t(y) * width + x) < 128) continue;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    return {std::max(0, right - left + 1), std::max(0, bottom - top + 1)};
}

// The display ratio that the probe gives the first video stream, as a number; 0 where it gives none.
double ProbedDisplayRatio(const Path& file) {
    const Socket found = Probe(file);
    for (int32_t index = 0; index < found.PinCount(); ++index) {
        auto* video = reinterpret_cast<KstVideoStreamInfo*>(found.PinAt(index).Info());
        if (StreamInfo_mediaType(found.PinAt(index).Info()) != KST_MEDIA_TYPE_VIDEO) continue;
        const int32_t height = VideoStreamInfo_displayRatioHeight(video);
        return height > 0 ? static_cast<double>(VideoStreamInfo_displayRatioWidth(video)) / height : 0;
    }
    return 0;
}

// The container's terms of a picture's shape at their extremes: a track header's size where "pasp" is renamed, the
// terms of "pasp", and the ratio and sizes of AVI's video properties. Each is probed as ffprobe probes it (which passes
// over a track header's size of 32768 or more, reading it as signed), and the wide preset shows the picture in that
// shape.
TEST(PixelAspect, ExtremeTermsOfTheContainerAreTakenAsFfprobeTakesThem) {
    const std::string white = "-f lavfi -i color=c=white:rate=25:duration=0.2:size=176x144 -c:v mpeg4 -aspect 16:9";
    const Path mp4 = referee::Fixture("white-wide.3gp", white);
    const Path avi = referee::Fixture("white-wide.avi", white);
    const Bytes mp4Bytes = ReadFile(mp4);
    const Bytes aviBytes = ReadFile(avi);
    const Bytes trackHeader = ReadFile(referee::Renamed(mp4, "pasp", "free"));
    const size_t tkhd = FindBox(trackHeader, "moov/trak/tkhd").value();
    const size_t tkhdEnd = tkhd + (size_t{trackHeader[tkhd + 2]} << 8 | trackHeader[tkhd + 3]);
    const size_t pasp = FindBox(mp4Bytes, "moov/trak/mdia/minf/stbl/stsd/mp4v/pasp").value();
    const size_t vprp = FindChunk(aviBytes, "hdrl/strl/vprp").value();
    constexpr uint32_t kOne = 0x10000;  // 1.0 in 16.16
    struct Variant {
        std::string name;
        Bytes bytes;
    };
    std::vector<Variant> variants;
    const auto sized = [&](uint32_t width, uint32_t height) {
        return Damage(Damage(trackHeader, tkhdEnd - 8, Be32(width)), tkhdEnd - 4, Be32(height));
    };
    const uint32_t width = trackHeader[tkhdEnd - 8] << 8 | trackHeader[tkhdEnd - 7];
    for (const uint32_t term : {0u, kOne, 0xFFFF0000u, 0xFFFFFFFFu}) {
        variants.push_back({"track header width " + std::to_string(term), sized(term, 144 * kOne)});
        variants.push_back({"track header height " + std::to_string(term), sized(width * kOne, term)});
        variants.push_back({"track header " + std::to_string(term) + " by 1.0", sized(term, kOne)});
    }
    variants.push_back({"track header 10:1", sized(1760 * kOne, 144 * kOne)});
    variants.push_back({"track header 100:1", sized(17600 * kOne, 144 * kOne)});
    variants.push_back({"track header 32767 by 144", sized(32767 * kOne, 144 * kOne)});
    for (const uint32_t term : {0u, 1u, 65535u, 0xFFFFFFFFu}) {
        variants.push_back({"pasp " + std::to_string(term) + ":1", Damage(mp4Bytes, pasp + 8, Be32(term))});
        variants.push_back({"pasp 1:" + std::to_string(term), Damage(mp4Bytes, pasp + 12, Be32(term))});
        variants.push_back({"vprp width " + std::to_string(term), Damage(aviBytes, vprp + 8 + 24, Le32(term))});
        variants.push_back({"vprp height " + std::to_string(term), Damage(aviBytes, vprp + 8 + 28, Le32(term))});
    }
    for (const uint32_t term : {0u, 1u, 65535u}) {
        variants.push_back(
            {"vprp " + std::to_string(term) + ":9", Damage(aviBytes, vprp + 8 + 20, Le32(term << 16 | 9))});
        variants.push_back({"vprp 16:" + std::to_string(term), Damage(aviBytes, vprp + 8 + 20, Le32(16 << 16 | term))});
    }
    constexpr double kLargestTerm = 4096;  // of a display ratio
    for (const Variant& variant : variants) {
        SCOPED_TRACE(variant.name);
        const bool riff = variant.name.starts_with("vprp");
        const Path source = TempFile(riff ? "extreme.avi" : "extreme.3gp", variant.bytes);
        const double shape = ShownShape(source, false);
        const double said = std::clamp(shape, 1 / kLargestTerm, kLargestTerm);
        EXPECT_NEAR(ProbedDisplayRatio(source), said, 0.01 * said);

        // In the 854x480 output the white picture spans the lines, or the columns, that its shape gives; where that
        // is less than one, the preset is refused.
        const Socket preset = Socket::Preset(KST_PRESET_GENERIC_MP4_H264_WIDE_480P, "extreme.mp4");
        const bool wider = said > 854.0 / 480;
        const double span = wider ? 854 / said : 480 * said;
        const Error error = ErrorOf(Socket::File(source), preset);
        if (span < 1) {
            EXPECT_THAT(error.hint, HasSubstr("fills no line of a 854x480 output")) << error;
            continue;
        }
        ASSERT_EQ(error, Error{}) << error;
        const auto [columns, lines] = WhiteExtent(preset.FilePath(), 854, 480);
        EXPECT_NEAR(wider ? lines : columns, span, 2) << columns << "x" << lines;
        EXPECT_EQ(wider ? columns : lines, wider ? 854 : 480) << columns << "x" << lines;
    }
}

// ffprobe's rotation of the first video stream's display matrix, in degrees; 0 without one.
int RotationOf(const Path& file) {
    const ProcessResult result =
        Run("ffprobe -v error -select_streams v:0 -show_entries stream_side_data=rotation "
            "-of default=nw=1:nk=1 " +
            Quote(file));
    return result.output.empty() ? 0 : std::stoi(result.output);
}

// The size at which ffmpeg shows the first picture, turned as the file asks unless `turned` is false.
std::pair<int, int> ShownSize(const Path& file, bool turned = true) {
    const ProcessResult result =
        Run(std::string("ffmpeg -nostdin -hide_banner ") + (turned ? "" : "-noautorotate ") + "-i " + Quote(file) +
            " -frames:v 1 -vf \"scale=iw*sar:ih,showinfo\" -f null - 2>&1");
    std::smatch match;
    const std::regex size(R"( s:(\d+)x(\d+) )");
    if (!std::regex_search(result.output, match, size)) throw std::runtime_error("no picture: " + result.output);
    return {std::stoi(match[1]), std::stoi(match[2])};
}

// A copy and an encode of `source` keep its rotation: upright as the source is, and turned a quarter, the picture that
// the preset made, on its side.
void ExpectTheRotationKept(const Path& source, const char* preset, const std::string& name) {
    ASSERT_NE(RotationOf(source), 0) << source;
    const Path copied =
        Convert(Socket::File(source), Socket::NewFile(name + "-copied.mp4").Add(Video(KST_STREAM_TYPE_H264)));
    const Path encoded = Convert(Socket::File(source), Socket::Preset(preset, name + "-encoded.mp4"));
    for (const Path& output : {copied, encoded}) {
        EXPECT_EQ(RotationOf(output), RotationOf(source)) << output;
        const auto [sourceWidth, sourceHeight] = ShownSize(source);
        const auto [width, height] = ShownSize(output);
        const auto [codedWidth, codedHeight] = ShownSize(output, false);
        EXPECT_EQ(width < height, sourceWidth < sourceHeight) << output;
        EXPECT_NEAR(width, codedHeight, 2) << output;  // ffmpeg rounds the stretched side before or after turning
        EXPECT_NEAR(height, codedWidth, 2) << output;
    }
}

TEST(Rotation, IsKeptWhenCopiedAndWhenEncoded) {
    const Path plain =
        referee::Fixture("360p.mp4", referee::VideoSource(640, 360, 5) + "-c:v libx264 -preset ultrafast");
    const Path turned = referee::Fixture("turned.mp4", "-i " + Quote(plain) + " -c copy -metadata:s:v:0 rotate=90");
    ExpectTheRotationKept(turned, KST_PRESET_GENERIC_MP4_H264_480P, "turned");
}

TEST(Rotation, OfAPhoneRecordingIsKeptWhenCopiedAndWhenEncoded) {
    SKIP_WITHOUT_CORPUS_FILES("mp4/with-gps.mov");
    ExpectTheRotationKept(corpus::File("mp4/with-gps.mov"), KST_PRESET_IPAD_MP4_H264_720P, "with-gps");
}

// Still colour bars, converted from RGB with `matrix` and tagged with it.
struct Bars {
    const char* name;
    int width;
    int height;
    const char* matrix;     ///< As scale's out_color_matrix.
    const char* tags;       ///< ffmpeg's -colorspace, -color_primaries and -color_trc.
    const char* range;      ///< "tv" or "pc".
    const char* sar = "1";  ///< The pixel's shape, so that the picture fills the output.
    const char* codec = "-c:v libx264 -preset ultrafast -qp 0";
    const char* extension = "mp4";
};

Path MakeBars(const Bars& bars) {
    const std::string size = std::to_string(bars.width) + "x" + std::to_string(bars.height);
    return referee::Fixture(std::string(bars.name) + "." + bars.extension,
                            "-f lavfi -i smptehdbars=size=" + size +
                                ":rate=25 -frames:v 5 -vf scale=out_color_matrix=" + bars.matrix +
                                ":out_range=" + bars.range + ",format=yuv420p,setsar=" + bars.sar + " " + bars.tags +
                                " -color_range " + bars.range + " " + bars.codec);
}

// ffmpeg's RGB of the first picture, as its tags say, at `width` x `height`.
Bytes ShownColours(const Path& file, int width, int height) {
    return referee::Ffmpeg("-i " + Quote(file) + " -frames:v 1 -vf scale=" + std::to_string(width) + ":" +
                           std::to_string(height) + ",format=rgb24 -f rawvideo -");
}

double MeanDifference(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size() || a.empty()) return 255;
    double sum = 0;
    for (size_t index = 0; index < a.size(); ++index) sum += std::abs(int{a[index]} - int{b[index]});
    return sum / a.size();
}

TEST(Colours, EncodersKeepTheSourcesDescription) {
    constexpr const char* k709 = "-colorspace bt709 -color_primaries bt709 -color_trc bt709";
    constexpr const char* k601 = "-colorspace smpte170m -color_primaries smpte170m -color_trc smpte170m";
    constexpr const char* k625 = "-colorspace bt470bg -color_primaries bt470bg -color_trc gamma28";
    struct Case {
        Bars bars;
        const char* preset;
        const char* extension;
        // MPEG-2 video cannot say that its samples are full range, and nothing squeezes them into studio range, so a
        // player stretches them once more: the documents say so, and only the description is compared.
        bool rangeLost = false;
    };
    const Case kCases[] = {
        {{"bars-709", 1280, 720, "bt709", k709, "tv"}, KST_PRESET_HDV_M2T_720P_25P, "m2t"},
        {{"bars-709", 1280, 720, "bt709", k709, "tv"}, KST_PRESET_GENERIC_MP4_H264_720P, "mp4"},
        {{"bars-601-hd", 1280, 720, "bt601", k601, "tv"}, KST_PRESET_GENERIC_MP4_H264_720P, "mp4"},
        {{"bars-601-mpeg2", 1280, 720, "bt601", k601, "tv", "1", "-c:v mpeg2video -q:v 1", "ts"},
         KST_PRESET_GENERIC_MP4_H264_720P,
         "mp4"},
        {{"bars-601", 720, 480, "bt601", k601, "tv", "8/9"}, KST_PRESET_DVD_NTSC_4X3_MP2, "mpg"},
        {{"bars-full", 640, 480, "bt601", k601, "pc"}, KST_PRESET_GENERIC_MP4_H264_480P, "mp4"},
        {{"bars-full", 640, 480, "bt601", k601, "pc"}, KST_PRESET_MP4_H264_AAC, "mp4"},
        {{"bars-full-625", 720, 576, "bt601", k625, "pc", "16/15"}, KST_PRESET_DVD_PAL_4X3_MP2, "mpg", true},
    };
    for (const Case& row : kCases) {
        SCOPED_TRACE(std::string(row.bars.name) + " through " + row.preset);
        const Path source = MakeBars(row.bars);
        const Path output =
            Convert(Socket::File(source), Socket::Preset(row.preset, std::string(row.bars.name) + "." + row.extension));
        const referee::Record theirs = referee::Probe(source, "-show_streams -select_streams v:0").at(0);
        const referee::Record ours = referee::Probe(output, "-show_streams -select_streams v:0").at(0);
        EXPECT_EQ(ours.at("color_space"), theirs.at("color_space"));
        EXPECT_EQ(ours.at("color_primaries"), theirs.at("color_primaries"));
        if (row.rangeLost) continue;
        const Bytes expected = ShownColours(source, row.bars.width, row.bars.height);
        EXPECT_LE(MeanDifference(ShownColours(output, row.bars.width, row.bars.height), expected), 4);
    }
}

// The names of presets.h.
std::vector<std::string> PresetNames() {
    std::ifstream header(SourceDir() / "include/kestrune/presets.h");
    const std::string text{std::istreambuf_iterator<char>(header), {}};
    const std::regex macro("#define KST_PRESET_\\w+ \"([^\"]+)\"");
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), macro); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
    return names;
}

// Where a bar or padding lies in the first picture of `output`, and what its luma and chroma are there.
struct Edge {
    int luma = -1;
    int chroma = -1;
    bool fullRange = false;
};

Edge EdgeOf(const Path& output, bool atTheSides) {
    const referee::Record video = referee::Probe(output, "-show_streams -select_streams v:0").at(0);
    const int width = std::stoi(video.at("width"));
    const int height = std::stoi(video.at("height"));
    // As decoded, so that no conversion moves the samples; every output here is 4:2:0.
    const Bytes picture = referee::Ffmpeg("-i " + Quote(output) + " -frames:v 1 -f rawvideo -");
    if (picture.size() != size_t{1} * width * height * 3 / 2) return {};
    const int x = atTheSides ? 4 : width / 2;
    const int y = atTheSides ? height / 2 : 4;
    return {picture[size_t{1} * y * width + x], picture[size_t{1} * width * height + (y / 2) * (width / 2) + x / 2],
            video.at("color_range") == "pc"};
}

// Bars and padding take the colour asked in the output's own range: black is luma 0 in an output that says that it is
// full range, as ffmpeg's pad and x264 give it, and 16 in one of studio range; white 255 or 235. Every preset that
// letterboxes a full-range source, and padding asked of a pin.
TEST(Colours, BarsAndPaddingAreTheColourAskedInTheOutputsOwnRange) {
    const auto grey = [](const char* size) {
        return referee::Fixture(
            std::string("grey-full-") + size + ".avi",
            std::string("-f lavfi -i color=gray:s=") + size + ":r=25:d=0.12 -c:v mjpeg -pix_fmt yuvj420p -q:v 2");
    };
    const Path square = grey("640x480");
    const Path wide = grey("640x360");
    int boxed = 0;
    int boxedInFullRange = 0;
    for (const std::string& name : PresetNames()) {
        const Socket preset = Socket::Preset(name.c_str(), "unused");
        // Interlaced presets take interlaced sources alone; the progressive ones of their families stand for them.
        const bool progressiveVideo = std::ranges::any_of(std::views::iota(0, preset.PinCount()), [&](int32_t index) {
            const auto* info = preset.PinAt(index).Info();
            return StreamInfo_mediaType(info) == KST_MEDIA_TYPE_VIDEO &&
                   VideoStreamInfo_scanType(info) < KST_SCAN_TYPE_TOP_FIELD_FIRST;
        });
        if (!progressiveVideo) continue;
        SCOPED_TRACE(name);
        // A 4:3 source gets bars at the sides of a wide frame, a 16:9 one above and below in any other.
        for (const bool atTheSides : {true, false}) {
            const Socket output = Socket::Preset(name.c_str(), atTheSides ? "boxed-4x3" : "boxed-16x9");
            const Edge edge = EdgeOf(Convert(Socket::File(atTheSides ? square : wide), output), atTheSides);
            ASSERT_GE(edge.luma, 0) << "a picture of 4:2:0";
            // The grey picture reaches the edge where the preset squeezes or keeps the source's shape.
            if (std::abs(edge.luma - (edge.fullRange ? 128 : 126)) <= 4) continue;
            ++boxed;
            boxedInFullRange += edge.fullRange ? 1 : 0;
            EXPECT_NEAR(edge.luma, edge.fullRange ? 0 : 16, 2) << (atTheSides ? "at the sides" : "above");
            EXPECT_NEAR(edge.chroma, 128, 2);
            break;
        }
    }
    EXPECT_GT(boxedInFullRange, 20) << boxed << " boxed";
    EXPECT_GT(boxed, boxedInFullRange);

    const struct {
        int32_t type;
        const char* extension;
        bool fullRange;
    } pins[] = {
        {KST_STREAM_TYPE_H264, "mp4", true},
        {KST_STREAM_TYPE_MPEG4_VIDEO, "m4v", true},
        {KST_STREAM_TYPE_MPEG2_VIDEO, "ts", false},
    };
    for (const auto& pin : pins) {
        for (const int64_t color : {0x000000, 0xFFFFFF}) {
            SCOPED_TRACE(std::string(pin.extension) + " padded with " + std::to_string(color));
            const Socket output = Socket::NewFile(std::string("padded.") + pin.extension)
                                      .Add(Video(pin.type)
                                               .Size(704, 480)
                                               .Param(KST_PARAM_PAD_LEFT, 32)
                                               .Param(KST_PARAM_PAD_RIGHT, 32)
                                               .Param(KST_PARAM_PAD_COLOR, color));
            const Edge edge = EdgeOf(Convert(Socket::File(square), output), true);
            EXPECT_EQ(edge.fullRange, pin.fullRange);
            const int black = pin.fullRange ? 0 : 16;
            const int white = pin.fullRange ? 255 : 235;
            EXPECT_NEAR(edge.luma, color == 0 ? black : white, 2);
            EXPECT_NEAR(edge.chroma, 128, 2);
        }
    }
}

// Motion JPEG codes its samples over the whole range (ITU-T T.871), as ffmpeg's yuvj formats hold them, in every
// chroma format; an output that says it is full range keeps them there.
TEST(Colours, MotionJpegKeepsItsFullRangeInEveryChromaFormat) {
    for (const std::string format : {"yuvj420p", "yuvj422p", "yuvj444p"}) {
        const Path source = referee::Fixture(
            "bars-" + format + ".avi",
            "-f lavfi -i smptehdbars=size=320x240:rate=25 -frames:v 5 -pix_fmt " + format + " -c:v mjpeg -q:v 2");
        const Bytes expected = ShownColours(source, 320, 240);
        for (const char* preset : {KST_PRESET_MP4_H264_AAC, KST_PRESET_IPOD_MP4_MPEG4_240P}) {
            SCOPED_TRACE(format + " through " + preset);
            const Path output = Convert(Socket::File(source), Socket::Preset(preset, "bars-" + format + ".mp4"));
            EXPECT_EQ(referee::Probe(output, "-show_streams -select_streams v:0").at(0).at("color_range"), "pc");
            EXPECT_LE(MeanDifference(ShownColours(output, 320, 240), expected), 4);
        }
    }
}

// ISO/IEC 14496-2 6.3.2 video_range and H.264 E.2.1 video_full_range_flag live in the stream, not the container: a
// full-range stream decodes to the same samples, as ffmpeg decodes them, whether it comes bare, in AVI, in MP4 or in a
// transport stream. A raw output keeps the samples as the decoder gives them.
TEST(Colours, FullRangeStreamsDecodeAlikeFromEveryContainer) {
    SKIP_WITHOUT_CORPUS();
    struct Case {
        const char* name;
        const char* bare;  ///< ffmpeg's name of the bare stream's format.
        int pictures;      ///< Taken from the start, to keep large streams quick.
    };
    constexpr Case kCases[] = {
        {"mpeg4/quicktime_320x240.m4v", "m4v", 0}, {"mpeg4/sample.3gp", "m4v", 0},
        {"mp4/sample_mpeg4.mp4", "m4v", 0},        {"mp4/multiTrack.3gp", "m4v", 0},
        {"mp4/compressed_header.mov", "m4v", 0},   {"sources/street_1080p.h264", "h264", 12},
    };
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        if (!corpus::Missing({row.name}).empty()) continue;
        const Path source = corpus::File(row.name);
        ASSERT_EQ(referee::Probe(source, "-show_streams -select_streams v:0").at(0).at("color_range"), "pc");
        const std::string cut = row.pictures > 0 ? " -frames:v " + std::to_string(row.pictures) : "";
        const std::string stem = corpus::TestName(row.name);
        Path mp4;
        for (const std::string& form :
             {std::string(row.bare), std::string("avi"), std::string("mp4"), std::string("mpegts")}) {
            SCOPED_TRACE(form);
            const Path copy = TempPath(stem + "." + (form == "mpegts" ? std::string("ts") : form));
            // A bare or transported MPEG-4 stream carries its headers in its first picture, where MP4 keeps them apart.
            // The transport stream is copied from the MP4 copy, whose samples have the times that it needs.
            const bool transported = form == "mpegts";
            const bool inBand = form == "m4v" || (transported && std::string_view(row.bare) == "m4v");
            const std::string from =
                transported ? Quote(mp4) + " -map 0:v:0 -c copy" : Quote(source) + " -map 0:v:0 -c copy" + cut;
            referee::Ffmpeg("-i " + from + (inBand ? " -bsf:v dump_extra" : "") + " -f " + form + " " + Quote(copy));
            if (form == "mp4") mp4 = copy;
            const Bytes expected = referee::DecodeVideo(copy);
            Socket input = Socket::File(copy);
            if (form == "m4v") input.Type(KST_STREAM_TYPE_MPEG4_VIDEO);
            const Path decoded = Convert(
                input, Socket::NewFile(stem + "-" + form + ".yuv").Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO)));
            const Bytes actual = ReadFile(decoded);
            ASSERT_EQ(actual.size(), expected.size());
            EXPECT_GE(Psnr(actual, expected), 50);
        }
    }
}

// A raw output that asks no colour format gets the planes that the decoder gives, Y, U and V, whatever container
// described the stream: one whose description said no layout was written as YV12.
TEST(Colours, ARawOutputWithoutAColourFormatKeepsTheDecodersPlanes) {
    struct Case {
        const char* name;
        const char* coding;
        int32_t type;  ///< Of a bare stream, which its extension does not name.
    };
    constexpr Case kCases[] = {
        {"planes.h263", "-c:v h263", KST_STREAM_TYPE_H263},
        {"planes.h261", "-c:v h261", KST_STREAM_TYPE_H261},
        {"planes.m4v", "-c:v mpeg4 -f m4v", KST_STREAM_TYPE_MPEG4_VIDEO},
        {"planes-mpeg4.avi", "-c:v mpeg4", 0},
        {"planes-h264.avi", "-c:v libx264", 0},
    };
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        const Path clip = referee::Fixture(row.name, referee::VideoSource(176, 144, 5) + row.coding);
        Socket input = Socket::File(clip);
        if (row.type != 0) input.Type(row.type);
        const Path decoded = Convert(
            input, Socket::NewFile(std::string(row.name) + ".yuv").Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO)));
        const Bytes expected = referee::DecodeVideo(clip, "-pix_fmt yuv420p");
        const Bytes actual = ReadFile(decoded);
        ASSERT_EQ(actual.size(), expected.size());
        EXPECT_GE(Psnr(actual, expected), 50);
    }
}

// A colour format that a raw output can ask, and the pixel format in which ffmpeg writes it. YV12 and YVU9 are its
// planar formats with V before U; Y41P is packed from its 4:1:1 planes, as BT.829 packs them.
struct RawFormat {
    int32_t format;
    const char* name;
    const char* referee;  ///< Null where ffmpeg has none.
};
constexpr RawFormat kRawFormats[] = {
    {KST_COLOR_FORMAT_YV12, "YV12", "yuv420p"},      {KST_COLOR_FORMAT_NV12, "NV12", "nv12"},
    {KST_COLOR_FORMAT_YUY2, "YUY2", "yuyv422"},      {KST_COLOR_FORMAT_UYVY, "UYVY", "uyvy422"},
    {KST_COLOR_FORMAT_YUV411, "YUV411", "yuv411p"},  {KST_COLOR_FORMAT_YUV420, "YUV420", "yuv420p"},
    {KST_COLOR_FORMAT_YUV422, "YUV422", "yuv422p"},  {KST_COLOR_FORMAT_YUV444, "YUV444", "yuv444p"},
    {KST_COLOR_FORMAT_Y411, "Y411", nullptr},        {KST_COLOR_FORMAT_Y41P, "Y41P", "yuv411p"},
    {KST_COLOR_FORMAT_BGR32, "BGR32", "bgr0"},       {KST_COLOR_FORMAT_BGR24, "BGR24", "bgr24"},
    {KST_COLOR_FORMAT_BGR565, "BGR565", "rgb565le"}, {KST_COLOR_FORMAT_BGR555, "BGR555", "rgb555le"},
    {KST_COLOR_FORMAT_BGR444, "BGR444", "rgb444le"}, {KST_COLOR_FORMAT_GRAY, "GRAY", "yuv444p"},
    {KST_COLOR_FORMAT_YUV420A, "YUV420A", nullptr},  {KST_COLOR_FORMAT_YUV422A, "YUV422A", nullptr},
    {KST_COLOR_FORMAT_YUV444A, "YUV444A", nullptr},  {KST_COLOR_FORMAT_YVU9, "YVU9", "yuv410p"},
    {KST_COLOR_FORMAT_BGRA32, "BGRA32", "bgra"},
};

// ffmpeg's scaler as the converter works: a subsampled chroma sample is sited with the first luma sample that it
// covers and stands for all that it covers, but one made from BGR is the mean of the pixels that it covers; sums are
// rounded, not dithered; YCbCr keeps the source's range.
std::string Scale(bool fullRange, bool fromBgr) {
    const std::string sampling = fromBgr ? "area+accurate_rnd"
                                         : "neighbor+full_chroma_int+full_chroma_inp+accurate_rnd:out_h_chr_pos=0:"
                                           "out_v_chr_pos=0";
    return "scale=flags=" + sampling + ":out_range=" + (fullRange ? "pc" : "tv");
}

// The layout through which the documentation says that a conversion passes: YUV420 from YUV422, which is read as
// 4:2:0 into any other layout, where there is no direct way (YUY2 and BGR into 4:1:1) and from BGRA32 into BGR32;
// 4:2:2 from
// YUV444 into BGR, whose chroma is halved in width. Null for a direct conversion.
const char* Between(std::string_view decoded, std::string_view target) {
    const bool bgr = target.starts_with("BGR");
    if (decoded == "YUV422" && target != "YUV422" && target != "GRAY") return "yuv420p";
    const bool quarterWidth = target == "YUV411" || target == "Y41P";
    if ((decoded == "YUY2" || decoded.starts_with("BGR")) && quarterWidth) return "yuv420p";
    if (decoded == "BGRA32" && target == "BGR32") return "yuv420p";
    return decoded == "YUV444" && bgr ? "yuv422p" : nullptr;
}

std::string SampleRepeating(bool fullRange, std::string_view decoded = "", std::string_view target = "") {
    const bool fromBgr = decoded.starts_with("BGR");
    const char* between = Between(decoded, target);
    const std::string first = between ? Scale(fullRange, fromBgr) + ",format=" + between + "," : "";
    return "-vf " + first + Scale(fullRange, fromBgr && !between) + " -sws_dither none";
}

// ffmpeg's pictures in `target`'s pixel format laid out as `target` is. Its gray would be the luma of full-range
// pictures, where GRAY is the luma plane.
Bytes Laid(Bytes pictures, const RawFormat& target, int width, int height) {
    const size_t luma = size_t(width) * height;
    if (target.format == KST_COLOR_FORMAT_GRAY) {
        Bytes planes;
        for (size_t at = 0; at + 3 * luma <= pictures.size(); at += 3 * luma)
            planes.insert(planes.end(), pictures.begin() + at, pictures.begin() + at + luma);
        return planes;
    }
    const bool swapped = target.format == KST_COLOR_FORMAT_YV12 || target.format == KST_COLOR_FORMAT_YVU9;
    if (swapped || target.format == KST_COLOR_FORMAT_Y41P) {
        const size_t chroma = target.format == KST_COLOR_FORMAT_YVU9 ? luma / 16 : luma / 4;
        Bytes laid;
        for (size_t at = 0; at + luma + 2 * chroma <= pictures.size(); at += luma + 2 * chroma) {
            const uint8_t* y = &pictures[at];
            const uint8_t* u = y + luma;
            const uint8_t* v = u + chroma;
            if (swapped) {
                laid.insert(laid.end(), y, u);
                laid.insert(laid.end(), v, v + chroma);
                laid.insert(laid.end(), u, v);
                continue;
            }
            for (size_t row = 0; row < size_t(height); ++row) {
                for (size_t x = 0; x < size_t(width); x += 8) {
                    const size_t c = (row * width + x) / 4;
                    const uint8_t* l = y + row * width + x;
                    laid.insert(laid.end(),
                                {u[c], l[0], v[c], l[1], u[c + 1], l[2], v[c + 1], l[3], l[4], l[5], l[6], l[7]});
                }
            }
        }
        pictures = std::move(laid);
    }
    return pictures;
}

const RawFormat& RawFormatNamed(std::string_view name) {
    return *std::ranges::find(kRawFormats, name, &RawFormat::name);
}

// ffmpeg's conversion of `pictures`, raw ones of the colour format `decoded`, into `target`.
Bytes RefereeConversion(const Path& pictures, std::string_view decoded, bool fullRange, const RawFormat& target) {
    const std::string input = std::string("-f rawvideo -pix_fmt ") + RawFormatNamed(decoded).referee +
                              " -color_range " + (fullRange ? "pc" : "tv") + " -s 64x48 -i " + Quote(pictures);
    const Bytes converted = referee::Ffmpeg(input + " " + SampleRepeating(fullRange, decoded, target.name) +
                                            " -pix_fmt " + target.referee + " -f rawvideo -");
    return Laid(converted, target, 64, 48);
}

// The largest difference between two pictures in the units of their samples: the channels of packed 16-bit BGR apart,
// and without the padding byte of BGR32.
int SampleDifference(const Bytes& actual, const Bytes& expected, int32_t format) {
    if (actual.size() != expected.size()) return 256;
    int largest = 0;
    const auto widths = [&]() -> std::array<int, 3> {
        if (format == KST_COLOR_FORMAT_BGR565) return {5, 6, 5};
        if (format == KST_COLOR_FORMAT_BGR555) return {5, 5, 5};
        if (format == KST_COLOR_FORMAT_BGR444) return {4, 4, 4};
        return {0, 0, 0};
    }();
    if (widths[0] > 0) {
        for (size_t at = 0; at + 1 < actual.size(); at += 2) {
            int a = actual[at] | actual[at + 1] << 8;
            int e = expected[at] | expected[at + 1] << 8;
            for (const int bits : widths) {
                largest = std::max(largest, std::abs((a & ((1 << bits) - 1)) - (e & ((1 << bits) - 1))));
                a >>= bits;
                e >>= bits;
            }
        }
        return largest;
    }
    for (size_t at = 0; at < actual.size(); ++at) {
        if (format == KST_COLOR_FORMAT_BGR32 && at % 4 == 3) continue;
        largest = std::max(largest, std::abs(actual[at] - expected[at]));
    }
    return largest;
}

// Sources of every chroma format that the decoders give, into every colour format that a raw output can ask. The
// decoder's own pictures are as ffmpeg decodes them, and each conversion of them is as ffmpeg converts them; where the
// documentation says that there is no conversion (into 4:4:4, Y411, YVU9 and the formats with alpha) the output is
// refused at open, naming the format in which the decoder gives its pictures.
TEST(Colours, EveryDecodedChromaFormatIsWrittenInEveryRawColourFormat) {
    // Blurred, so that a chroma sample that ffmpeg's scaler and the converter take from neighbouring sites, where
    // they filter it differently, differs by little.
    const std::string smooth = "-f lavfi -i testsrc2=size=64x48:rate=25,trim=end_frame=3,gblur=sigma=6 ";
    const struct {
        const char* name;
        const char* coding;
        const char* decoded;  ///< The colour format of the decoder's pictures.
    } sources[] = {
        {"mjpeg-420.avi", "-c:v mjpeg -pix_fmt yuvj420p", "YUV420"},
        {"mjpeg-422.avi", "-c:v mjpeg -pix_fmt yuvj422p", "YUY2"},
        {"mjpeg-444.avi", "-c:v mjpeg -pix_fmt yuvj444p", "YUV444"},
        {"mpeg2-420.mpg", "-c:v mpeg2video -pix_fmt yuv420p", "YUV420"},
        {"mpeg2-422.mpg", "-c:v mpeg2video -pix_fmt yuv422p", "YUV422"},
        {"h264-420.mp4", "-c:v libx264 -pix_fmt yuv420p", "YUV420"},
        {"h264-422.mp4", "-c:v libx264 -pix_fmt yuv422p", "YUV422"},
        {"h264-grey.mp4", "-c:v libx264 -pix_fmt gray", "YUV420"},
        {"still-rgb.png", "-frames:v 1 -pix_fmt rgb24", "BGR24"},
        {"still-rgba.png", "-frames:v 1 -pix_fmt rgba", "BGRA32"},
        {"still-grey.png", "-frames:v 1 -pix_fmt gray", "BGR24"},
    };
    // H.264's 4:4:4, which its decoder does not decode, is refused with the decoder's cause, into 4:4:4 as into 4:2:0.
    // (ffmpeg writes no 4:4:4 MPEG-2.)
    const Path full = referee::Fixture("chroma-h264-444.mp4", smooth + "-c:v libx264 -pix_fmt yuv444p");
    for (const int32_t format : {KST_COLOR_FORMAT_YUV444, KST_COLOR_FORMAT_YUV420}) {
        const Error error =
            ErrorOf(Socket::File(full),
                    Socket::NewFile("chroma-444.yuv").Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(format)));
        EXPECT_THAT(error.hint, HasSubstr("codes 4:4:4 chroma")) << format << ": " << error;
    }
    for (const auto& source : sources) {
        SCOPED_TRACE(source.name);
        const Path clip = referee::Fixture(std::string("chroma-") + source.name, smooth + source.coding);
        const RawFormat& decoded = RawFormatNamed(source.decoded);
        // Pictures that a decoder gives as YCbCr keep their range; those that it gives as BGR have none.
        const bool fullRange =
            !std::string_view(source.decoded).starts_with("BGR") &&
            referee::Probe(clip, "-show_streams -select_streams v:0").at(0).at("color_range") == "pc";
        const Path own = Convert(
            Socket::File(clip),
            Socket::NewFile("chroma-decoded.yuv").Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(decoded.format)));
        const std::string range = std::string(SampleRepeating(fullRange)) + " -pix_fmt " + decoded.referee;
        const Bytes ownPictures = ReadFile(own);
        const Bytes decodedByReferee = referee::DecodeVideo(clip, range);
        ASSERT_EQ(ownPictures.size(), decodedByReferee.size());
        EXPECT_LE(SampleDifference(ownPictures, decodedByReferee, decoded.format), 2);
        for (const RawFormat& target : kRawFormats) {
            if (target.format == decoded.format) continue;
            SCOPED_TRACE(std::string(source.name) + " into " + target.name);
            const Socket output = Socket::NewFile(std::string("chroma-") + target.name + ".yuv")
                                      .Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(target.format));
            const bool unreached = target.referee == nullptr || target.format == KST_COLOR_FORMAT_YUV444 ||
                                   target.format == KST_COLOR_FORMAT_YVU9;
            Job job(Socket::File(clip), output);
            if (unreached) {
                EXPECT_FALSE(job.Open());
                EXPECT_THAT(job.LastError().hint, HasSubstr(std::string("Pictures of colour format ") + source.decoded +
                                                            " are not converted into " + target.name + "."))
                    << job.LastError();
                EXPECT_FALSE(std::filesystem::exists(output.FilePath()));
                continue;
            }
            ASSERT_TRUE(job.Run()) << job.LastError();
            const Bytes actual = ReadFile(output.FilePath());
            const Bytes expected = RefereeConversion(own, source.decoded, fullRange, target);
            ASSERT_EQ(actual.size(), expected.size());
            EXPECT_LE(SampleDifference(actual, expected, target.format), 2);
        }
    }
}

// A BGRA32 output keeps the alpha of pictures that have it and makes the others opaque, as ffmpeg's bgra does.
TEST(Colours, BgraOutputsKeepTheSourcesAlphaOrAreOpaque) {
    constexpr int kWidth = 64, kHeight = 48;
    const RawFormat bgra = kRawFormats[KST_COLOR_FORMAT_BGRA32 - 1];
    const struct {
        int32_t format;
        const char* referee;
        const char* filters;
    } sources[] = {
        {KST_COLOR_FORMAT_YUV420, "yuv420p", "format=yuv420p"},
        {KST_COLOR_FORMAT_BGR24, "bgr24", "format=bgr24"},
        {KST_COLOR_FORMAT_YUV420A, "yuva420p", "format=yuva420p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='4*X'"},
        {KST_COLOR_FORMAT_YUV420A, "yuva420p", "format=yuva420p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a=255"},
        {KST_COLOR_FORMAT_YUV422A, "yuva422p", "format=yuva422p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='5*Y'"},
    };
    // Only the alpha of 4:2:2 is held here: its colours pass through 4:2:0.
    for (const auto& source : sources) {
        SCOPED_TRACE(source.filters);
        const Path raw =
            referee::Fixture(std::string("alpha-") + source.referee + ".yuv",
                             referee::VideoSource(kWidth, kHeight, 2) + "-vf \"" + source.filters + "\" -f rawvideo");
        const Path written = Convert(
            Socket::File(raw).Type(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Add(Yuv(kWidth, kHeight).Color(source.format)),
            Socket::NewFile("alpha.yuv").Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(KST_COLOR_FORMAT_BGRA32)));
        const Bytes expected =
            referee::Ffmpeg("-f rawvideo -pix_fmt " + std::string(source.referee) + " -s 64x48 -i " + Quote(raw) + " " +
                            SampleRepeating(false) + " -pix_fmt bgra -f rawvideo -");
        const Bytes actual = ReadFile(written);
        ASSERT_EQ(actual.size(), expected.size());
        if (source.format != KST_COLOR_FORMAT_YUV422A) {
            EXPECT_LE(SampleDifference(actual, expected, bgra.format), 2);
        }
        for (size_t at = 3; at < actual.size(); at += 4) ASSERT_EQ(actual[at], expected[at]) << at;
    }
}

TEST(Colours, MpegVideoWithoutADescriptionIsDescribedByItsSize) {
    const Path hd =
        referee::Fixture("untagged-720p.mp4", referee::VideoSource(1280, 720, 3) + "-c:v libx264 -preset ultrafast");
    const Path sd = referee::Fixture(
        "untagged-480p.mp4", referee::VideoSource(720, 480, 3, "30000/1001") + "-c:v libx264 -preset ultrafast");
    const Path hdOutput = Convert(Socket::File(hd), Socket::Preset(KST_PRESET_HDV_M2T_720P_25P, "untagged.m2t"));
    const Path sdOutput = Convert(Socket::File(sd), Socket::Preset(KST_PRESET_DVD_NTSC_4X3_MP2, "untagged.mpg"));
    const referee::Record hdStream = referee::Probe(hdOutput, "-show_streams -select_streams v:0").at(0);
    const referee::Record sdStream = referee::Probe(sdOutput, "-show_streams -select_streams v:0").at(0);
    EXPECT_EQ(hdStream.at("color_space"), "bt709");
    EXPECT_EQ(hdStream.at("color_primaries"), "bt709");
    EXPECT_EQ(sdStream.at("color_space"), "smpte170m");
    EXPECT_EQ(sdStream.at("color_primaries"), "smpte170m");
}

}  // namespace
}  // namespace test
