// The MPEG-1/2, MPEG-4 and H.263 encoders at the rates of their presets and at low rates asked of a pin, judged by
// ffmpeg's decode: no picture is much worse than its neighbours unless the decoder's buffer could hold no more of it,
// and every picture shows its own source picture, not one before it.
#include <kestrune/components.h>
#include <kestrune/presets.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "support/compare.h"
#include "support/corpus.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

constexpr double k2997 = 30000.0 / 1001;

struct Output {
    const char* name;
    const char* preset = nullptr;  ///< Else a pin of `type`.
    const char* extension = "mpg";
    int width = 640;
    int height = 272;
    double rate = 25;
    int ratioX = 0;  ///< The display ratio of the source, as the preset shows it; 0 for square samples.
    int ratioY = 0;
    int32_t type = 0;
    int32_t bitRate = 0;
    int32_t mode = KST_BITRATE_MODE_UNKNOWN;
    int64_t vbvBufferSize = 0;  ///< Of an MPEG-2 pin, in units of 16 kbit.
    /// Whether the stream has a buffer of constant rate that ffprobe reports, by which a picture can be excused.
    bool constantBuffer = false;
};

// Every MPEG-1/2 and MPEG-4 preset (there are none of H.263), and pins at the lowest rates that their formats are used
// at: MPEG-1 a little below a Video CD's rate, MPEG-2 with MPEG-1's constrained buffer of 20 units.
const Output kOutputs[] = {
    {"vcd_pal", KST_PRESET_VCD_PAL, "mpg", 352, 288, 25, 4, 3, 0, 0, 0, 0, true},
    {"vcd_ntsc", KST_PRESET_VCD_NTSC, "mpg", 352, 240, k2997, 4, 3, 0, 0, 0, 0, true},
    {"dvd_pal_4x3", KST_PRESET_DVD_PAL_4X3_MP2, "mpg", 720, 576, 25, 4, 3, 0, 0, 0, 0, true},
    {"dvd_pal_16x9", KST_PRESET_DVD_PAL_16X9_MP2, "mpg", 720, 576, 25, 16, 9, 0, 0, 0, 0, true},
    {"dvd_ntsc_4x3_pcm", KST_PRESET_DVD_NTSC_4X3_PCM, "mpg", 720, 480, k2997, 4, 3, 0, 0, 0, 0, true},
    {"dvd_ntsc_4x3_mp2", KST_PRESET_DVD_NTSC_4X3_MP2, "mpg", 720, 480, k2997, 4, 3, 0, 0, 0, 0, true},
    {"dvd_ntsc_16x9_pcm", KST_PRESET_DVD_NTSC_16X9_PCM, "mpg", 720, 480, k2997, 16, 9, 0, 0, 0, 0, true},
    {"dvd_ntsc_16x9_mp2", KST_PRESET_DVD_NTSC_16X9_MP2, "mpg", 720, 480, k2997, 16, 9, 0, 0, 0, 0, true},
    {"hdv_1080i_30", KST_PRESET_HDV_M2T_1080I_30P, "m2t", 1440, 1080, k2997, 16, 9, 0, 0, 0, 0, true},
    {"hdv_1080i_25", KST_PRESET_HDV_M2T_1080I_25P, "m2t", 1440, 1080, 25, 16, 9, 0, 0, 0, 0, true},
    {"hdv_1080p_30", KST_PRESET_HDV_M2T_1080P_30P, "m2t", 1440, 1080, k2997, 16, 9, 0, 0, 0, 0, true},
    {"hdv_1080p_25", KST_PRESET_HDV_M2T_1080P_25P, "m2t", 1440, 1080, 25, 16, 9, 0, 0, 0, 0, true},
    {"hdv_1080p_24", KST_PRESET_HDV_M2T_1080P_24P, "m2t", 1440, 1080, 24000.0 / 1001, 16, 9, 0, 0, 0, 0, true},
    {"hdv_720p_60", KST_PRESET_HDV_M2T_720P_60P, "m2t", 1280, 720, 60000.0 / 1001, 16, 9, 0, 0, 0, 0, true},
    {"hdv_720p_50", KST_PRESET_HDV_M2T_720P_50P, "m2t", 1280, 720, 50, 16, 9, 0, 0, 0, 0, true},
    {"hdv_720p_30", KST_PRESET_HDV_M2T_720P_30P, "m2t", 1280, 720, k2997, 16, 9, 0, 0, 0, 0, true},
    {"hdv_720p_25", KST_PRESET_HDV_M2T_720P_25P, "m2t", 1280, 720, 25, 16, 9, 0, 0, 0, 0, true},
    {"hdv_720p_24", KST_PRESET_HDV_M2T_720P_24P, "m2t", 1280, 720, 24000.0 / 1001, 16, 9, 0, 0, 0, 0, true},
    {"appletv_mpeg4", KST_PRESET_APPLETV_MPEG4_480P, "mp4", 640, 480, 24},
    {"ipad_mpeg4", KST_PRESET_IPAD_MP4_MPEG4_480P, "mp4", 640, 480, 30},
    {"iphone_mpeg4", KST_PRESET_IPHONE_MP4_MPEG4_480P, "mp4", 640, 480, 25},
    {"ipod_mpeg4", KST_PRESET_IPOD_MP4_MPEG4_240P, "mp4", 320, 240, 25},
    {"mpeg1_1000k_cbr", nullptr, "m1v", 640, 272, 25, 0, 0, KST_STREAM_TYPE_MPEG1_VIDEO, 1'000'000,
     KST_BITRATE_MODE_CBR, 0, true},
    {"mpeg1_700k_cbr", nullptr, "m1v", 640, 272, 25, 0, 0, KST_STREAM_TYPE_MPEG1_VIDEO, 700'000, KST_BITRATE_MODE_CBR,
     0, true},
    {"mpeg1_1000k_vbr", nullptr, "m1v", 640, 272, 25, 0, 0, KST_STREAM_TYPE_MPEG1_VIDEO, 1'000'000,
     KST_BITRATE_MODE_VBR},
    {"mpeg2_1000k_cbr", nullptr, "m2v", 640, 272, 25, 0, 0, KST_STREAM_TYPE_MPEG2_VIDEO, 1'000'000,
     KST_BITRATE_MODE_CBR, 20, true},
    {"mpeg2_1000k_vbr", nullptr, "m2v", 640, 272, 25, 0, 0, KST_STREAM_TYPE_MPEG2_VIDEO, 1'000'000,
     KST_BITRATE_MODE_VBR, 20},
    {"mpeg4_300k", nullptr, "m4v", 640, 272, 25, 0, 0, KST_STREAM_TYPE_MPEG4_VIDEO, 300'000},
    {"h263_128k", nullptr, "h263", 176, 144, 25, 0, 0, KST_STREAM_TYPE_H263, 128'000},
};

void PrintTo(const Output& output, std::ostream* out) {
    *out << output.name;
}

std::string RateArgument(double rate) {
    if (rate == k2997) return "30000/1001";
    if (rate == 24000.0 / 1001) return "24000/1001";
    if (rate == 60000.0 / 1001) return "60000/1001";
    std::ostringstream text;
    text << rate;
    return text.str();
}

// For a file name.
std::string RateName(double rate) {
    std::string name = RateArgument(rate);
    std::ranges::replace(name, '/', '_');
    return name;
}

std::string SizeOf(const Output& output) {
    return std::to_string(output.width) + "x" + std::to_string(output.height);
}

size_t FrameSize(const Output& output) {
    return static_cast<size_t>(output.width) * output.height * 3 / 2;
}

// The source at the output's own size and rate, so that picture k of the output is picture k of the source.
Socket SourceSocket(const Path& clip, const Output& output) {
    Pin pin = Yuv(output.width, output.height, output.rate);
    // The interlaced presets take interlaced sources alone.
    if (output.preset && std::string(output.preset).find("1080i") != std::string::npos)
        pin = pin.Scan(KST_SCAN_TYPE_TOP_FIELD_FIRST);
    if (output.ratioX != 0) pin = pin.DisplayRatio(output.ratioX, output.ratioY);
    return Socket::File(clip).Add(pin);
}

Socket OutputSocket(const Output& output, const std::string& stem) {
    const std::string name = stem + "." + output.extension;
    if (output.preset) {
        const Socket preset = Socket::Preset(output.preset, "unused." + std::string(output.extension));
        for (int32_t i = 0; i < preset.PinCount(); ++i) {
            const Pin pin = preset.PinAt(i);
            if (StreamInfo_mediaType(pin.Info()) == KST_MEDIA_TYPE_VIDEO) return Socket::NewFile(name).Add(pin);
        }
        ADD_FAILURE() << output.preset << " has no video pin";
    }
    Pin pin = Video(output.type).Bitrate(output.bitRate);
    if (output.mode != KST_BITRATE_MODE_UNKNOWN) pin = pin.Set(StreamInfo_setBitrateMode, output.mode);
    if (output.vbvBufferSize != 0) pin = pin.Param(KST_PARAM_ENCODER_MPEG2VIDEO_VBV_BUFFER_SIZE, output.vbvBufferSize);
    const Socket socket = Socket::NewFile(name).Add(pin);
    // No extension names an H.263 stream.
    return output.type == KST_STREAM_TYPE_H263 ? socket.Type(KST_STREAM_TYPE_H263) : socket;
}

Bytes Decoded(const Path& file) {
    return referee::DecodeVideo(file, "-fps_mode passthrough -pix_fmt yuv420p");
}

std::vector<double> FramePsnrs(const Bytes& decoded, const Bytes& source, size_t frameSize) {
    std::vector<double> psnrs;
    const size_t frames = std::min(decoded.size(), source.size()) / frameSize;
    for (size_t k = 0; k < frames; ++k) {
        psnrs.push_back(Psnr(ByteSpan(decoded).subspan(k * frameSize, frameSize),
                             ByteSpan(source).subspan(k * frameSize, frameSize)));
    }
    return psnrs;
}

// What the video's first sequence header and picture header say of the decoder's buffer (ISO/IEC 13818-2, 6.2.2.1,
// 6.2.2.3 and 6.2.3), in bits and bits a second.
struct BufferHeaders {
    double bitRate = 0;
    double bufferBits = 0;
    double firstFullness = 0;  ///< When the first picture is removed, from its vbv_delay.
};

BufferHeaders ReadBufferHeaders(const Path& file) {
    const Bytes stream = referee::Ffmpeg("-i " + Quote(file) + " -map 0:v:0 -c copy -f rawvideo -");
    const auto find = [&](uint8_t code) {
        for (size_t i = 0; i + 12 <= stream.size(); ++i) {
            if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] == code) return i + 4;
        }
        ADD_FAILURE() << "no start code " << int(code) << " in " << file;
        return size_t{0};
    };
    const size_t sequence = find(0xB3);
    const uint8_t* h = stream.data() + sequence;
    int64_t rate = int64_t{h[4]} << 10 | h[5] << 2 | h[6] >> 6;
    int64_t buffer = (h[6] & 0x1F) << 5 | h[7] >> 3;
    // A sequence extension (6.2.2.3) after the header and its matrices carries the high bits.
    const bool intraMatrix = (h[7] & 2) != 0;
    const bool nonIntraMatrix = (h[intraMatrix ? 7 + 64 : 7] & 1) != 0;
    const size_t at = sequence + 8 + 64 * (intraMatrix + nonIntraMatrix);
    const size_t extension = at + 4;
    if (stream[at] == 0 && stream[at + 1] == 0 && stream[at + 2] == 1 && stream[at + 3] == 0xB5 &&
        stream[extension] >> 4 == 1) {
        const uint8_t* e = stream.data() + extension;
        rate |= int64_t((e[2] & 0x1F) << 7 | e[3] >> 1) << 18;
        buffer |= int64_t{e[4]} << 10;
    }
    const uint8_t* picture = stream.data() + find(0x00);
    const int delay = (picture[1] & 7) << 13 | picture[2] << 5 | picture[3] >> 3;
    BufferHeaders headers{400.0 * static_cast<double>(rate), 16384.0 * static_cast<double>(buffer), 0};
    headers.firstFullness = headers.bitRate * delay / 90000;
    return headers;
}

// The decoder's buffer (Annex C) at a constant rate, from the headers, in the order of decoding. A picture could hold
// no more where it, or a picture after it before the buffer is full again, left little in the buffer.
struct BufferModel {
    std::vector<double> slack;   ///< Of each picture, in presentation order: the bits that it might have added.
    std::vector<int64_t> sizes;  ///< In presentation order, in bytes.
    int underflows = 0;          ///< Pictures not whole in the buffer when they are due.

    static BufferModel Of(const Path& file, double frameRate) {
        const BufferHeaders headers = ReadBufferHeaders(file);
        const double arrival = headers.bitRate / frameRate;
        const auto packets = referee::Probe(file, "-select_streams v -show_packets");
        BufferModel model;
        std::vector<double> afterRemoval;
        double fullness = headers.firstFullness;
        for (const referee::Record& packet : packets) {
            fullness -= 8 * std::stod(packet.at("size"));
            afterRemoval.push_back(fullness);
            // vbv_delay counts whole ticks of 90 kHz.
            model.underflows += fullness < -headers.bitRate / 90000;
            fullness = std::min(fullness + arrival, headers.bufferBits);
        }
        // The least that is left from each picture on, up to a buffer that fills, which a larger picture before would
        // not change.
        std::vector<double> slack(afterRemoval.size());
        double least = headers.bufferBits;
        for (size_t i = afterRemoval.size(); i-- > 0;) {
            const bool fills = afterRemoval[i] + arrival >= headers.bufferBits;
            least = fills ? afterRemoval[i] : std::min(least, afterRemoval[i]);
            slack[i] = least;
        }
        const auto time = [&](size_t i) {
            const std::string& value = packets[i].at("pts_time");
            return value == "N/A" ? 0.0 : std::stod(value);
        };
        std::vector<size_t> order(packets.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::ranges::stable_sort(order, [&](size_t a, size_t b) { return time(a) < time(b); });
        for (const size_t i : order) {
            model.slack.push_back(slack[i]);
            model.sizes.push_back(std::stoll(packets[i].at("size")));
        }
        return model;
    }
};

// The pictures of `seconds` at the output's rate, as many of them as 128 MiB of source holds.
int FramesOf(const Output& output, double seconds) {
    constexpr size_t kMostBytes = size_t{128} << 20;
    return static_cast<int>(std::min<double>(seconds * output.rate, kMostBytes / FrameSize(output)));
}

// Camera video of the corpus at the output's size, 10 s at its rate where it fits: a street with a tree, played
// forward then back, then a flower moving in the wind. No picture comes twice in a row (neither at the turn nor to
// make up a rate), since a repeat is coded far better than the pictures beside it.
Path CameraClip(const Output& output) {
    const std::string size = SizeOf(output);
    const std::string frames = std::to_string(FramesOf(output, 10));
    const std::string scale = "scale=" + size + ",setsar=1,format=yuv420p,settb=1/25,setpts=N";
    return referee::Fixture(
        "camera-" + size + "-" + frames + ".yuv",
        "-i " + Quote(corpus::File("sources/street_1080p.h264")) + " -i " +
            Quote(corpus::File("sources/cactus_flower_720p30.h264")) + " -filter_complex '[0:v]" + scale +
            ",split[a][b];[b]reverse,trim=start_frame=1,setpts=N[r];[a][r]concat[street];[1:v]" + scale +
            "[flower];[street][flower]concat' -fps_mode passthrough -frames:v " + frames + " -pix_fmt yuv420p");
}

class SteadyPictures : public testing::TestWithParam<Output> {};

// A picture more than 10 dB below its neighbours is one that the rate control spoilt, unless the buffer held too
// little for more of it: a quarter of the mean size of the pictures beside it. Its neighbours' level is the mean of
// the two beside it or, where a run of pictures is spoilt, the median of the nine around it. A constant rate never
// lets the buffer run dry.
TEST_P(SteadyPictures, NoPictureFallsFarBelowItsNeighbours) {
    SKIP_WITHOUT_CORPUS_FILES("sources/street_1080p.h264", "sources/cactus_flower_720p30.h264");
    const Output& output = GetParam();
    const Path clip = CameraClip(output);
    const Path file = Convert(SourceSocket(clip, output), OutputSocket(output, "camera"));
    const Bytes source = ReadFile(clip);
    const std::vector<double> psnrs = FramePsnrs(Decoded(file), source, FrameSize(output));
    ASSERT_EQ(psnrs.size(), source.size() / FrameSize(output));
    ASSERT_GE(psnrs.size(), 9u);

    const BufferModel buffer = output.constantBuffer ? BufferModel::Of(file, output.rate) : BufferModel{};
    if (output.constantBuffer) {
        ASSERT_EQ(buffer.sizes.size(), psnrs.size());
        EXPECT_EQ(buffer.underflows, 0);
    }
    const auto level = [&](size_t k) {
        const size_t first = std::clamp<size_t>(k, 4, psnrs.size() - 5) - 4;
        std::vector<double> around(psnrs.begin() + first, psnrs.begin() + first + 9);
        std::ranges::nth_element(around, around.begin() + 4);
        return std::max((psnrs[k - 1] + psnrs[k + 1]) / 2, around[4]);
    };
    int spoilt = 0;
    std::string described;
    for (size_t k = 1; k + 1 < psnrs.size(); ++k) {
        if (psnrs[k] >= level(k) - 10) continue;
        if (output.constantBuffer) {
            const double beside = 8.0 * static_cast<double>(buffer.sizes[k - 1] + buffer.sizes[k + 1]) / 2;
            if (buffer.slack[k] < beside / 4) continue;
        }
        std::ostringstream text;
        text << " picture " << k << " at " << psnrs[k] << " dB, its neighbours at " << level(k);
        if (output.constantBuffer) text << ", " << buffer.sizes[k] << " bytes, " << buffer.slack[k] / 8 << " spare";
        if (++spoilt <= 5) described += text.str() + ";";
    }
    EXPECT_EQ(spoilt, 0) << described;
}

// A box in the middle changes its grey every picture, and one picture a second is white: each box must be its own
// picture's, block by block, also where the prediction from the picture before is of no use to it.
TEST_P(SteadyPictures, EveryPictureShowsItsOwnSourcePicture) {
    const Output& output = GetParam();
    const std::string size = SizeOf(output);
    const std::string frames = std::to_string(FramesOf(output, 6));
    const Path clip = referee::Fixture(
        "box-" + size + "-" + RateName(output.rate) + "-" + frames + ".yuv",
        "-f lavfi -i 'color=gray:s=" + size + ":r=" + RateArgument(output.rate) +
            ",format=gray,geq=lum=if(eq(mod(N\\,25)\\,24)\\,235\\,if(between(X\\,W/4\\,3*W/4-1)*between(Y\\,H/"
            "4\\,3*H/4-1)\\,16+mod(N*53\\,220)\\,128))' -frames:v " +
            frames + " -pix_fmt yuv420p");
    const Path file = Convert(SourceSocket(clip, output), OutputSocket(output, "box"));
    const Bytes source = ReadFile(clip);
    const Bytes decoded = Decoded(file);
    ASSERT_EQ(decoded.size(), source.size());

    const int w = output.width;
    const auto mean = [&](const Bytes& pictures, size_t k, int x, int y) {
        int sum = 0;
        for (int j = 0; j < 8; ++j) {
            for (int i = 0; i < 8; ++i) sum += pictures[k * FrameSize(output) + (y + j) * size_t(w) + x + i];
        }
        return sum / 64;
    };
    int wrong = 0;
    std::string described;
    for (size_t k = 0; k < source.size() / FrameSize(output); ++k) {
        int wrongBlocks = 0;
        int worst = 0;
        for (int y = 0; y + 8 <= output.height; y += 8) {
            for (int x = 0; x + 8 <= w; x += 8) {
                const int difference = std::abs(mean(decoded, k, x, y) - mean(source, k, x, y));
                worst = std::max(worst, difference);
                wrongBlocks += difference > 24;
            }
        }
        if (wrongBlocks == 0) continue;
        if (++wrong <= 5)
            described += " picture " + std::to_string(k) + ": " + std::to_string(wrongBlocks) + " blocks, by up to " +
                         std::to_string(worst) + ";";
    }
    EXPECT_EQ(wrong, 0) << described;
}

// Stripes of black and white, 4 samples wide, standing still, through MPEG-1 at the rates that leave it a fine
// quantiser: their intra levels pass MPEG-1's 255, and a picture whose levels are cut loses its edges (18.8 dB where a
// quantiser that holds them gives 46.9). From the second second on, every picture keeps them.
TEST(SharpStillPictures, KeepTheirEdgesInMpeg1) {
    for (const std::string name : {"vcd_pal", "vcd_ntsc", "mpeg1_1000k_cbr", "mpeg1_1000k_vbr"}) {
        const Output& output = *std::ranges::find(kOutputs, name, &Output::name);
        const std::string size = SizeOf(output);
        const Path clip =
            referee::Fixture("stripes-" + size + "-" + RateName(output.rate) + ".yuv",
                             "-f lavfi -i 'color=black:s=" + size + ":r=" + RateArgument(output.rate) +
                                 ",format=gray,geq=lum=255*mod(floor(X/4)\\,2)' -frames:v 75 -pix_fmt yuv420p");
        const Path file = Convert(SourceSocket(clip, output), OutputSocket(output, "stripes"));
        const std::vector<double> psnrs = FramePsnrs(Decoded(file), ReadFile(clip), FrameSize(output));
        ASSERT_EQ(psnrs.size(), 75u) << name;
        const auto first = psnrs.begin() + static_cast<ptrdiff_t>(std::ceil(output.rate));
        EXPECT_GT(*std::min_element(first, psnrs.end()), 40) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(All, SteadyPictures, testing::ValuesIn(kOutputs),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace test
