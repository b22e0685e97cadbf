/*
 * Produces H.264 streams from synthetic scenes and checks them by decoding. Encode parses its
 * settings, paints and codes the frames, and files source and reconstruction under the display
 * number, while the stream itself grows in coding order. The two Expect functions decode such
 * streams, one with ffmpeg and the other with the project's decoder, and compare the output byte
 * for byte with the encoder's reconstructions, not with the sources. The scenes depend on nothing
 * but their arguments, so that a run can be repeated exactly.
 */
#include "encoding.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "core/h264dec/h264_video_decoder.h"
#include "core/h264enc/control/check_params.h"
#include "core/h264enc/core_encoder.h"
#include "support/compare.h"

namespace qre::h264::enc::testing {
namespace {

// The unsigned factors make the arithmetic wrap instead of overflow, also for negative
// coordinates.
uint32_t Hash(int a, int b, int c) {
    uint32_t value = a * 0x9E3779B1U + b * 0x85EBCA77U + c * 0xC2B2AE3DU;
    value = (value ^ value >> 15) * 0x2C1B3C6DU;
    return value ^ value >> 13;
}

// From 0 to 255: random values on a grid, blended in between.
double Texture(double x, double y, double cell, int seed) {
    // The offset keeps the coordinates positive, so that the casts below round down. With a cell
    // of 13, x = -6.5 gives u = 999.5, column 999 and a share of 0.5; without the offset the cast
    // would give column 0 and a share of -0.5.
    const double u = x / cell + 1000;
    const double v = y / cell + 1000;
    const int column = static_cast<int>(u);
    const int row = static_cast<int>(v);
    // The parameters are doubles, so that b - a can be negative although Hash returns unsigned
    // values.
    const auto blend = [](double a, double b, double share) { return a + (b - a) * share; };
    const auto across = [&](int r) {
        return blend(Hash(column, r, seed) % 256, Hash(column + 1, r, seed) % 256, u - column);
    };
    return blend(across(row), across(row + 1), v - row);
}

// Layers a picture from regions, where a later one covers those before it. The background moves
// left and down and the object right and up, both by fractions of a sample, so that motion vectors
// need subsample precision. The time may lie between two frames, as InterlacedScene uses it.
int SceneAt(double time, int plane, int x, int y, int depth) {
    // From time 9 on the textures have other seeds, which together with the inversion at the end
    // makes a scene cut. An odd row of frame 8 in InterlacedScene has the time 8.9 and so still
    // belongs to the old scene.
    const int seed = plane + (time >= 9 ? 10 : 0);
    // Chroma positions are doubled to luma units, so that the regions and their motion line up
    // between the planes of a 4:2:0 picture.
    const int scale = plane == 0 ? 1 : 2;
    const double u = x * scale;
    const double v = y * scale;
    const double objectX = u - 3.25 * time;
    const double objectY = v + 1.5 * time;
    double value = 0.8 * Texture(u + 2.75 * time, v - 1.25 * time, 13, seed) +
                   0.2 * Texture(u + 2.75 * time, v - 1.25 * time, 3, seed);
    if (v < 20 && u > 50) value = Texture(u, v, 40, seed);  // Still.
    if (objectX > 5 && objectX < 34 && objectY > 30 && objectY < 59) value = Texture(objectX, objectY, 4, 99);
    // The cast gives both fields of a frame the same seed: 4 and 4.9 both become 4.
    if (u > 70 && u < 90 && v > 36 && v < 60) value = Texture(u, v, 9, static_cast<int>(time));  // New in each frame.
    if (time >= 9) value = 255 - 0.6 * value;
    // Scaling before the cast lets deeper samples use their low bits: 100.3 becomes 100 at 8 bits
    // and 401 at 10.
    return static_cast<int>(value * (1 << (depth - 8)));
}

// Goes row by row, so that whatever separates the rows in memory stays out of the comparison.
Bytes BytesOf(const VideoData& picture) {
    Bytes bytes;
    for (const PlaneInfo& plane : picture.Planes()) {
        for (int y = 0; y < plane.height; ++y) bytes.insert(bytes.end(), plane.Row(y), plane.Row(y) + plane.RowBytes());
    }
    return bytes;
}

// In the layout of `like`.
template <class Sample>
Bytes ReconstructionOf(const H264EncoderFrame& coded, const VideoData& like, bool asFields) {
    // The cast is unchecked: Sample has to be the type that the encoder made its frames with,
    // which Encode chooses by the bit depth.
    const auto& frame = static_cast<const FrameWithPlanes<Sample>&>(coded);
    Bytes bytes;
    for (int index = 0; const PlaneInfo& plane : like.Planes()) {
        for (int y = 0; y < plane.height; ++y) {
            // Field pictures are woven back into a frame: row 5 is row 2 of field 1. For a whole
            // frame the shift by asFields is 0 and the row stays as it is.
            const PictureView<Sample>& view = frame.Reconstruction(asFields ? y % 2 : kWholeFrame).View();
            const Sample* row = index == 0 ? view.luma + (y >> asFields) * view.stride
                                           : view.chroma[index - 1] + (y >> asFields) * view.chromaStride;
            bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(row),
                         reinterpret_cast<const uint8_t*>(row + plane.width));
        }
        ++index;
    }
    return bytes;
}

void ExpectSamePictures(const Encoded& encoded, test::ByteSpan decoded) {
    SCOPED_TRACE(encoded.settings);
    const size_t frameSize = encoded.frames[0].source.size();
    // Has to come first, since the loop cuts one span of frameSize from the output for each frame.
    // It also catches missing or surplus pictures, including those whose content is not compared.
    ASSERT_EQ(decoded.size(), frameSize * encoded.frames.size());
    for (size_t index = 0; index < encoded.frames.size(); ++index) {
        const EncodedFrame& frame = encoded.frames[index];
        // With the deblocking filter on (1 turns it off), only reference frames are compared.
        if (!frame.isReference && encoded.params.deblocking_filter_idc != 1) continue;
        ASSERT_TRUE(test::SameBytes(frame.reconstruction, decoded.subspan(index * frameSize, frameSize)))
            << "frame " << index << " of " << encoded.codingOrder.substr(0, 100);
    }
}

}  // namespace

// Both maps point into p, so that a setting writes its field directly. A name in neither map, and
// not handled by the branches below, makes at() throw, so a misspelt setting cannot pass
// unnoticed.
H264EncoderParams ParamsOf(const std::string& settings) {
    H264EncoderParams p;
    const std::map<std::string, int*> numbers = {{"cabac", &p.entropy_coding_mode},
                                                 {"init", &p.cabac_init_idc},
                                                 {"b", &p.num_b_frames},
                                                 {"bref", &p.treat_b_frames_as_reference},
                                                 {"backward", &p.num_backward_refs},
                                                 {"direct", &p.direct_pred_mode},
                                                 {"inference", &p.direct_8x8_inference},
                                                 {"refs", &p.num_ref_frames},
                                                 {"split", &p.me_split_mode},
                                                 {"effort", &p.quality_speed},
                                                 {"me", &p.me_method},
                                                 {"range", &p.me_range_search_x},
                                                 {"slices", &p.num_slices},
                                                 {"threads", &p.numThreads},
                                                 {"deblock", &p.deblocking_filter_idc},
                                                 {"alpha", &p.deblocking_filter_alpha},
                                                 {"beta", &p.deblocking_filter_beta},
                                                 {"fields", &p.pic_coding_type},
                                                 {"chroma", &p.chroma_format_idc},
                                                 {"implicit", &p.implicit_weighted_bipred},
                                                 {"trellis", &p.mb_coding_option},
                                                 {"profile", &p.profile_idc},
                                                 {"level", &p.level_idc},
                                                 {"key", &p.key_frame_controls.interval},
                                                 {"idr", &p.key_frame_idr_interval},
                                                 {"rc", &p.rate_controls.method},
                                                 {"bitrate", &p.info.bitrate},
                                                 {"qpi", &p.rate_controls.quant_i},
                                                 {"width", &p.info.width},
                                                 {"height", &p.info.height},
                                                 {"aux", &p.aux_format_idc}};
    const std::map<std::string, bool*> switches = {{"t8", &p.transform_8x8},
                                                   {"matrices", &p.use_scaling_matrices},
                                                   {"lossless", &p.qpprime_y_zero_transform_bypass_flag},
                                                   {"aud", &p.access_unit_delimiters},
                                                   {"keep", &p.keep_pattern_at_key_frame}};
    // The defaults come first, so that a setting given by the caller overwrites them.
    for (const std::string& setting : test::Split("width=104 height=88 qp=26 slices=1 " + settings, ' ')) {
        const std::string name = setting.substr(0, setting.find('='));
        // A bare name counts as 1: "tff" has no '=', so name and setting are equal, while "b=2"
        // yields 2.
        const int value = name == setting ? 1 : std::stoi(setting.substr(name.size() + 1));
        if (name == "qp") {
            // Replaces the whole structure, so rc and qpi take effect only after qp in the
            // settings.
            p.rate_controls = {0, value, value, value};
        } else if (name == "depth") {
            p.bit_depth_luma = p.bit_depth_chroma = value;
        } else if (name == "tff" || name == "bff") {
            p.info.interlaceType = name == "tff" ? InterlaceType::TopFieldFirst : InterlaceType::BottomFieldFirst;
        } else if (switches.contains(name)) {
            *switches.at(name) = true;
        } else {
            *numbers.at(name == "mbaff" ? "fields" : name) = value;
        }
    }
    return p;
}

int MovingScene(int index, int plane, int x, int y, int depth) {
    return SceneAt(index, plane, x, y, depth);
}

int InterlacedScene(int index, int plane, int x, int y, int depth) {
    // Blocks of 16x32 luma samples, the size of a macroblock pair, are chosen anew every second
    // frame. In a chosen block the odd rows are 0.9 of a frame later, so frame 3 shows times 3 and
    // 3.9 there, which favours field coding; the others favour frame coding.
    const bool isCombed = Hash(x >> (plane == 0 ? 4 : 3), y >> (plane == 0 ? 5 : 4), index / 2) % 2 == 0;
    return SceneAt(index + (isCombed ? 0.9 * (y % 2) : 0), plane, x, y, depth);
}

// Hard to compress by design of its content: two macroblock rows of noise, and below them a
// chessboard of macroblocks at the extreme values, which swaps its colours with each frame.
int NoiseScene(int index, int plane, int x, int y, int depth) {
    const int macroblockSize = plane == 0 ? 16 : 8;
    const int largest = (1 << depth) - 1;
    // 3 * index + plane gives each of up to three planes its own seed in each frame: frame 1 has 3
    // to 5, frame 2 starts at 6. The mask keeps the noise within the bit depth.
    if (y < 2 * macroblockSize) return static_cast<int>(Hash(x, y, 3 * index + plane) & largest);
    return (x / macroblockSize + y / macroblockSize + index) % 2 * largest;
}

void Paint(const Scene& scene, int index, const H264EncoderParams& params, VideoData& picture) {
    // Indexed by chroma_format_idc, which has to be 0 to 2. Encode calls CheckParams before it
    // paints, and that refuses 3.
    const ColorFormat format =
        std::array{ColorFormat::GRAY, ColorFormat::YUV420, ColorFormat::YUV422}[params.chroma_format_idc];
    if (Failed(picture.Init(params.info.width, params.info.height, format, params.bit_depth_luma)) ||
        Failed(picture.AllocImage())) {
        throw std::runtime_error("no picture");
    }
    for (int number = 0; const PlaneInfo& plane : picture.Planes()) {
        for (int y = 0; y < plane.height; ++y) {
            for (int x = 0; x < plane.width; ++x) {
                const int value = scene(index, number, x, y, params.bit_depth_luma);
                // Copies the low one or two bytes of the int, which relies on a little-endian
                // machine.
                std::memcpy(plane.Row(y) + x * plane.sampleSize, &value, plane.sampleSize);
            }
        }
        ++number;
    }
}

Encoded Encode(const std::string& settings, const Scene& scene, int frameCount, const EncodeOptions& options) {
    H264EncoderParams params = ParamsOf(settings);
    // CheckParams also normalises the parameters in place, so the encoder and the result below get
    // the adjusted values.
    if (Failed(CheckParams(params))) throw std::runtime_error("parameters refused");
    // ParamsOf stores a bare "mbaff" as a pic_coding_type of 1, and the check sees that value. The
    // 2 has to be set before the encoder and the result copy params.
    if (settings.find("mbaff") != std::string::npos) params.pic_coding_type = 2;
    H264CoreEncoder encoder(params);
    Encoded encoded = {settings, params};
    encoded.frames.resize(frameCount);
    VideoData picture;
    MediaData output(options.bufferSize);
    // Runs past the last source frame: from there on a null picture drains the frames still held
    // back, until EndOfStream ends the loop.
    for (int index = 0;; ++index) {
        if (index < frameCount) {
            Paint(scene, index, params, picture);
            const char requested = index < std::ssize(options.requestedTypes) ? options.requestedTypes[index] : '.';
            // I, P and B become 1, 2 and 3. For any other character find returns npos, which wraps
            // to 0 when 1 is added and so requests no type.
            picture.frameType = static_cast<FrameType>(std::string("IPB").find(requested) + 1);
            encoded.frames[index].source = BytesOf(picture);
        }
        output.Reset();
        const Status status = encoder.EncodeFrame(index < frameCount ? &picture : nullptr, output);
        if (status == Status::EndOfStream) return encoded;
        if (Failed(status)) throw std::runtime_error("status " + std::to_string(static_cast<int>(status)));
        // The encoder may take a picture without coding one yet, as with B frames that wait for a
        // later reference.
        if (output.GetDataSize() == 0) continue;

        // This is the frame just coded, not necessarily the one just passed in: with two B frames,
        // display number 1 comes out after 3. Hence the lookup by displayNumber.
        const H264EncoderFrame& coded = *encoder.CurrentFrame();
        const auto reconstruct = params.bit_depth_luma == 8 ? ReconstructionOf<uint8_t> : ReconstructionOf<uint16_t>;
        EncodedFrame& frame = encoded.frames.at(coded.displayNumber);
        // The braces build a new value before the assignment, so frame.source is kept. While
        // draining, picture is still the last one painted and serves only for its layout.
        frame = {output.frameType, coded.isReference, output.GetDataSize(), frame.source,
                 reconstruct(coded, picture, params.pic_coding_type == 1)};
        encoded.stream.insert(encoded.stream.end(), output.Data().begin(), output.Data().end());
        encoded.codingOrder += encoded.codingOrder.empty() ? "" : " ";
        // Gives strings such as "D0 P3 b1 b2": D for an IDR picture, a capital for other reference
        // frames by type, and b for those that nothing refers to.
        encoded.codingOrder += (coded.isIdr         ? 'D'
                                : coded.isReference ? " IPB"[static_cast<int>(coded.type)]
                                                    : 'b') +
                               std::to_string(coded.displayNumber);
    }
}

void ExpectRefereeAgrees(const std::vector<Encoded>& streams) {
    // One run serves all, since starting ffmpeg takes longer than such a decode. Strictness makes it hold back as many
    // frames as the level allows, instead of guessing.
    std::string inputs;
    std::string outputs;
    std::vector<test::Path> files;
    for (const Encoded& encoded : streams) {
        inputs += " -threads 1 -strict strict -err_detect explode -f h264 -i " +
                  test::Quote(test::TempFile("coded.h264", encoded.stream));
        // The number of files so far is the index of this stream's input, so it has to be read
        // before the path is added below. Monochrome sources have one plane, hence only luma is
        // written for them.
        outputs += " -map " + std::to_string(files.size()) +
                   (encoded.params.chroma_format_idc == 0 ? " -vf extractplanes=y" : "");
        outputs +=
            " -threads 1 -fps_mode drop -f rawvideo " + test::Quote(files.emplace_back(test::TempPath("decoded.yuv")));
    }
    // At this log level ffmpeg prints nothing but errors, so an empty text means that it decoded
    // without complaint.
    EXPECT_EQ(test::Run("ffmpeg -nostdin -v error -filter_threads 1" + inputs + outputs).errors, "");
    for (size_t i = 0; i < streams.size(); ++i) ExpectSamePictures(streams[i], test::ReadFile(files[i]));
}

// Here ffmpeg only looks for errors and throws its pictures away; the comparison is with the
// output of the project's decoder.
void ExpectOwnDecoderAgrees(const std::vector<Encoded>& streams) {
    std::string inputs;
    for (const Encoded& encoded : streams) {
        inputs += " -threads 1 -strict strict -err_detect explode -f h264 -i " +
                  test::Quote(test::TempFile("coded.h264", encoded.stream)) + " -map " +
                  std::to_string(&encoded - streams.data()) + " -fps_mode drop -f null -";
    }
    EXPECT_EQ(test::Run("ffmpeg -nostdin -v error" + inputs).errors, "");

    for (const Encoded& encoded : streams) {
        // Declared ahead of the decoder, which gets a pointer to it through params, and therefore
        // destroyed after it.
        DataPointersCopy pointers;
        H264VideoDecoderParams params;
        params.postProcessing = &pointers;
        params.numThreads = 1;
        H264VideoDecoder decoder;
        ASSERT_EQ(decoder.Init(&params), Status::Ok);
        Bytes decoded;
        const auto step = [&](MediaData* input) {
            // Lives for one step, so its rows are copied out before the lambda returns.
            VideoData picture;
            const Status status = decoder.GetFrame(input, &picture);
            if (status != Status::Ok) return status;
            for (const PlaneInfo& plane : picture.Planes()) {
                for (int y = 0; y < plane.height; ++y)
                    decoded.insert(decoded.end(), plane.Row(y), plane.Row(y) + plane.RowBytes());
            }
            return status;
        };
        MediaData input(test::ByteSpan(encoded.stream));
        while (input.GetDataSize() > 0) {
            const Status status = step(&input);
            // NotEnoughData is no failure here: the decoder may need more input before it can give
            // a picture.
            ASSERT_TRUE(!Failed(status) || status == Status::NotEnoughData) << encoded.settings;
        }
        Status status = Status::Ok;
        while (status == Status::Ok) status = step(nullptr);
        // Draining has to end because no pictures are left; a different status would mean that
        // decoding broke off.
        ASSERT_EQ(status, Status::NotEnoughData) << encoded.settings;
        ExpectSamePictures(encoded, decoded);
    }
}

}  // namespace qre::h264::enc::testing
