// Each failure names its own cause and the component that found it, not a symptom further down the job.
#include <bit>
#include <cerrno>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "support/corpus.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

const Error kInvalidStream = Error::Codec(KST_CODEC_ERROR_INVALID_STREAM);

Pin MpegAudio(int32_t layer, int32_t bitrate) {
    return Audio(KST_STREAM_TYPE_MPEG_AUDIO).SubType(layer).Bitrate(bitrate);
}

/// What `MediaInfo` reports when it cannot describe `socket`'s input.
Error ProbeError(const Socket& socket) {
    const auto info = Adopt(kst_create_media_info());
    KstMediaSocket* input = MediaSocketList_at(MediaInfo_inputs(info.get()), 0);
    EXPECT_TRUE(MediaSocket_setFile(input, MediaSocket_file(socket.Get())));
    EXPECT_TRUE(MediaSocket_setStreamType(input, MediaSocket_streamType(socket.Get())));
    if (MediaInfo_open(info.get())) return {};
    return Error::Of(MediaInfo_error(info.get()));
}

TEST(ErrorCauses, AnEmptyInputIsAnInvalidStreamOfItsDemultiplexer) {
    const struct {
        const char* name;
        int32_t type;  // Beside the name's extension, for the types that have none.
    } cases[] = {
        {"empty.h264"},
        {"empty.m2v"},
        {"empty.aac"},
        {"empty.ac3"},
        {"empty.dts"},
        {"empty.mp3"},
        {"empty.ts"},
        {"empty.mpg"},
        {"empty.avi"},
        {"empty.wav"},
        {"empty.mp4"},
        {"empty.m4a"},
        {"empty.ogg"},
        {"empty.webm"},
        {"empty.wmv"},
        {"empty.vc1", KST_STREAM_TYPE_VC1},
        {"empty.m4v", KST_STREAM_TYPE_MPEG4_VIDEO},
        {"empty.263", KST_STREAM_TYPE_H263},
        {"empty.261", KST_STREAM_TYPE_H261},
        {"empty.ps", KST_STREAM_TYPE_MPEG_PS},
        {"empty.pes", KST_STREAM_TYPE_MPEG_PES},
    };
    for (const auto& c : cases) {
        Socket input = Socket::File(TempFile(c.name, {}));
        if (c.type != 0) input.Type(c.type);
        const Error probed = ProbeError(input);
        EXPECT_EQ(probed, kInvalidStream) << c.name;
        EXPECT_EQ(probed.hint, "The input is empty.") << c.name;
        EXPECT_NE(probed.block, "") << c.name;

        const Error job = ErrorOf(input, Socket::NewFile("out.wav").Add(Audio()));
        EXPECT_EQ(job, kInvalidStream) << c.name;
        EXPECT_EQ(job.hint, "The input is empty.") << c.name;
    }

    // An application's stream may give 0 for a size that it does not know; its bytes are read all the same.
    struct SizeUnknown : AppStream {
        using AppStream::AppStream;
        int64_t size() override { return 0; }
    };
    for (const auto& [type, file] : {std::pair{KST_STREAM_TYPE_WAVE, "tone.wav"},
                                     {KST_STREAM_TYPE_MPEG_TS, "tone.ts"},
                                     {KST_STREAM_TYPE_MPEG_AUDIO, "tone.mp3"},
                                     {KST_STREAM_TYPE_OGG, "tone.ogg"}}) {
        SizeUnknown stream(ReadFile(referee::Fixture(file, "-f lavfi -i sine=d=0.5")));
        const Error error = ErrorOf(Socket::Stream(type, stream), Socket::NewFile("out.wav").Add(Audio()));
        EXPECT_NE(error.hint, "The input is empty.") << file;
    }
}

// Whatever its name says: a folder's extension, or its lack of one, names no file to read.
TEST(ErrorCauses, AFolderIsNotAFile) {
    const Error expected{KST_FACILITY_C_RUNTIME, EISDIR};
    const Path tone = referee::Fixture("tone.wav", "-f lavfi -i sine=d=0.1");
    for (const char* name : {"folder.mp4", "folder", "folder.xyz"}) {
        const Path folder = TempPath(name);
        std::filesystem::create_directory(folder);
        for (const bool typed : {false, true}) {
            Socket input = Socket::File(folder);
            if (typed) input.Type(KST_STREAM_TYPE_MP4);
            const Error probed = ProbeError(input);
            EXPECT_EQ(probed, expected) << name << ": " << probed;
            EXPECT_EQ(probed.message, "Is a directory") << name;
            EXPECT_NE(probed.hint.find(name), std::string::npos) << name << ": " << probed;

            const Error job = ErrorOf(input, Socket::NewFile("out.wav").Add(Audio()));
            EXPECT_EQ(job, expected) << name << ": " << job;
            EXPECT_NE(job.hint.find(name), std::string::npos) << name << ": " << job;
        }
    }
    for (const char* name : {"folder.wav", "outfolder"}) {
        const Path outputFolder = TempPath(name);
        std::filesystem::create_directory(outputFolder);
        const Error job = ErrorOf(Socket::File(tone), Socket::File(outputFolder).Add(Audio()));
        EXPECT_EQ(job, expected) << name << ": " << job;
    }
}

// A file that is not there is missing, whether or not its name has an extension that the library knows.
TEST(ErrorCauses, AMissingFileIsMissingWhateverItsName) {
    const Error expected{KST_FACILITY_SYSTEM, KST_SYSTEM_ERROR_FILE_NOT_FOUND};
    for (const char* name : {"missing.ts", "missing", "missing.xyz"}) {
        const Path missing = TempPath(name);
        const Error probed = ProbeError(Socket::File(missing));
        EXPECT_EQ(probed, expected) << name << ": " << probed;
        EXPECT_NE(probed.hint.find(name), std::string::npos) << name << ": " << probed;
        const Error job = ErrorOf(Socket::File(missing), Socket::NewFile("out.wav").Add(Audio()));
        EXPECT_EQ(job, expected) << name << ": " << job;
    }
}

// The sequence parameter set of a small stream, rewritten with one field changed. H.264 7.3.2.1.1.
class SpsEditor {
public:
    explicit SpsEditor(ByteSpan stream) : stream_(stream.begin(), stream.end()) {
        begin_ = FindUnit(7);
        end_ = NextStartCode(begin_);
        for (size_t i = begin_ + 1; i < end_; ++i) {
            // Drops emulation_prevention_three_byte.
            if (i >= begin_ + 3 && stream_[i] == 3 && stream_[i - 1] == 0 && stream_[i - 2] == 0) continue;
            for (int bit = 7; bit >= 0; --bit) bits_.push_back((stream_[i] >> bit) & 1);
        }
        ReadFields();
    }

    /// The stream with the ue(v) field `name` set to `value`.
    Bytes With(const std::string& name, uint32_t value) const {
        const auto [first, last] = fields_.at(name);
        std::vector<uint8_t> bits(bits_.begin(), bits_.begin() + static_cast<ptrdiff_t>(first));
        const int length = std::bit_width(value + 1);
        for (int bit = 2 * length - 2; bit >= 0; --bit) bits.push_back(bit < length ? ((value + 1) >> bit) & 1 : 0);
        bits.insert(bits.end(), bits_.begin() + static_cast<ptrdiff_t>(last), bits_.end());
        // The old trailing bits go; rbsp_trailing_bits() follow the last 1, which is the stop bit.
        while (!bits.empty() && bits.back() == 0) bits.pop_back();
        while (bits.size() % 8 != 0) bits.push_back(0);

        Bytes unit{stream_[begin_]};
        int zeros = 0;
        for (size_t i = 0; i < bits.size(); i += 8) {
            uint8_t byte = 0;
            for (size_t bit = 0; bit < 8; ++bit) byte = static_cast<uint8_t>(byte << 1 | bits[i + bit]);
            if (zeros >= 2 && byte <= 3) {
                unit.push_back(3);
                zeros = 0;
            }
            unit.push_back(byte);
            zeros = byte == 0 ? zeros + 1 : 0;
        }
        Bytes edited(stream_.begin(), stream_.begin() + static_cast<ptrdiff_t>(begin_));
        edited.insert(edited.end(), unit.begin(), unit.end());
        edited.insert(edited.end(), stream_.begin() + static_cast<ptrdiff_t>(end_), stream_.end());
        return edited;
    }

private:
    size_t NextStartCode(size_t from) const {
        for (size_t i = from; i + 3 <= stream_.size(); ++i) {
            if (stream_[i] == 0 && stream_[i + 1] == 0 && stream_[i + 2] == 1) return i;
        }
        return stream_.size();
    }

    size_t FindUnit(int type) const {
        for (size_t i = NextStartCode(0); i < stream_.size(); i = NextStartCode(i + 3)) {
            if (i + 3 < stream_.size() && (stream_[i + 3] & 0x1F) == type) return i + 3;
        }
        throw std::runtime_error("no such NAL unit");
    }

    uint32_t Bits(int count) {
        uint32_t value = 0;
        while (count-- > 0) value = value << 1 | bits_.at(position_++);
        return value;
    }

    uint32_t Ue(const std::string& name = "") {
        const size_t first = position_;
        int zeros = 0;
        while (bits_.at(position_) == 0) ++zeros, ++position_;
        const uint32_t value = Bits(zeros + 1) - 1;
        if (!name.empty()) fields_[name] = {first, position_};
        return value;
    }

    void ReadFields() {
        const uint32_t profile = Bits(8);
        Bits(16);
        Ue();
        if (profile == 100) {
            if (Ue() == 3) Bits(1);
            Ue("bit_depth_luma_minus8");
            Ue();
            Bits(1);
            if (Bits(1) != 0) throw std::runtime_error("scaling matrices are not expected");
        }
        Ue();
        if (Ue() == 0) Ue();
        Ue("max_num_ref_frames");
        Bits(1);
        Ue("pic_width_in_mbs_minus1");
    }

    Bytes stream_;
    size_t begin_ = 0;
    size_t end_ = 0;
    std::vector<uint8_t> bits_;
    size_t position_ = 0;
    std::map<std::string, std::pair<size_t, size_t>> fields_;
};

TEST(ErrorCauses, AnH264HeaderThatTheDecoderRefusesIsItsError) {
    const Path source =
        referee::Fixture("small_high.h264", referee::VideoSource(64, 64, 5) + " -c:v libx264 -profile:v high -bf 0");
    const SpsEditor editor(ReadFile(source));
    // Each is outside what the standard allows: 14 bits a sample at most, 16 reference frames, and a picture of
    // 139,264 macroblocks at level 6.2 (so at most sqrt(8 * 139264) = 1055 macroblocks wide).
    const struct {
        const char* name;
        const char* field;
        uint32_t value;
    } cases[] = {
        {"18 bits a sample", "bit_depth_luma_minus8", 10},
        {"1000 reference frames", "max_num_ref_frames", 1000},
        {"2000 macroblocks wide", "pic_width_in_mbs_minus1", 1999},
    };
    for (const auto& c : cases) {
        const Path file = TempFile(std::string(c.field) + ".h264", editor.With(c.field, c.value));
        for (const Pin& target : {Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO), Yuv(32, 32, 30)}) {
            const Error error = ErrorOf(Socket::File(file), Socket::NewFile("out.yuv").Add(target));
            EXPECT_EQ(error, kInvalidStream) << c.name;
            EXPECT_EQ(error.block, "h264-dec") << c.name;
        }
    }
    // The editor itself changes nothing else: the same value gives the same pictures.
    EXPECT_EQ(DecodeVideo(TempFile("same.h264", editor.With("bit_depth_luma_minus8", 0))), DecodeVideo(source));
}

TEST(ErrorCauses, AnEncoderNamesThePictureSizeThatItRefuses) {
    const Error invalid = Error::Codec(KST_CODEC_ERROR_INVALID_PARAMETER);
    const struct {
        int32_t type;
        int32_t width;
        int32_t height;
        const char* block;
    } cases[] = {
        {KST_STREAM_TYPE_VC1, 65, 49, "vc1-enc"},
        {KST_STREAM_TYPE_VC1, 8194, 16, "vc1-enc"},
        {KST_STREAM_TYPE_MPEG4_VIDEO, 65, 49, "mpeg4visual-enc"},
        {KST_STREAM_TYPE_MPEG4_VIDEO, 9000, 16, "mpeg4visual-enc"},
        {KST_STREAM_TYPE_H264, 65, 49, "h264-enc"},
        {KST_STREAM_TYPE_H263, 66, 50, "h263-enc"},
        {KST_STREAM_TYPE_H263, 354, 290, "h263-enc"},
        {KST_STREAM_TYPE_H263, 2, 2, "h263-enc"},
        {KST_STREAM_TYPE_H261, 64, 48, "h261-enc"},
        {KST_STREAM_TYPE_MPEG2_VIDEO, 4096, 4096, "mpeg2video-enc"},
        {KST_STREAM_TYPE_MPEG2_VIDEO, 4096, 2304, "mpeg2video-enc"},
        {KST_STREAM_TYPE_MPEG1_VIDEO, 4096, 2304, "mpeg2video-enc"},
    };
    for (const auto& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        const Error error = ErrorOf(Socket::Bare().Add(Yuv(c.width, c.height)), Socket::Bare().Add(Video(c.type)));
        EXPECT_EQ(error, invalid) << c.block << " " << size;
        EXPECT_EQ(error.block, c.block) << size;
        EXPECT_NE(error.hint.find(size), std::string::npos) << c.block << ": " << error.hint;
    }
    // Sizes that they take, so that the job goes on to wait for pictures.
    for (const int32_t type : {KST_STREAM_TYPE_VC1, KST_STREAM_TYPE_MPEG4_VIDEO}) {
        EXPECT_EQ(ErrorOf(Socket::Bare().Add(Yuv(66, 50)), Socket::Bare().Add(Video(type))),
                  Error::Transcoder(KST_TRANSCODER_ERROR_INPUT_NEEDED));
    }
}

// An MPEG-2 stream whose sequence headers and extensions claim 16383x16383, as the 14 bits of each side allow.
Bytes ClaimingMpeg2(const Path& source) {
    Bytes file = ReadFile(source);
    for (size_t at = 0; at + 8 < file.size(); ++at) {
        if (file[at] != 0 || file[at + 1] != 0 || file[at + 2] != 1) continue;
        if (file[at + 3] == 0xB3) {
            std::fill_n(file.begin() + static_cast<ptrdiff_t>(at) + 4, 3, 0xFF);
        } else if (file[at + 3] == 0xB5 && file[at + 4] >> 4 == 1) {  // horizontal and vertical_size_extension
            file[at + 5] |= 0x01;
            file[at + 6] |= 0xE0;
        }
    }
    return file;
}

// The corpus's main-profile stream with the size in its RCV header changed.
Bytes ClaimingVc1(uint32_t side) {
    Bytes file = ReadFile(corpus::File("vc1/SMM0005.rcv"));
    for (const size_t at : {13, 17}) {  // HEIGHT and WIDTH, after NUMFRAMES, the signature and a STRUCT_C of 5 bytes
        for (int byte = 0; byte < 4; ++byte) file[at + byte] = static_cast<uint8_t>(side >> (8 * byte));
    }
    return file;
}

int32_t ProbedWidth(const Socket& input) {
    const auto info = Adopt(kst_create_media_info());
    KstMediaSocket* probed = MediaSocketList_at(MediaInfo_inputs(info.get()), 0);
    MediaSocket_setFile(probed, MediaSocket_file(input.Get()));
    MediaSocket_setStreamType(probed, MediaSocket_streamType(input.Get()));
    if (!MediaInfo_open(info.get())) return 0;
    const Socket found(Adopt(kst_create_media_socket_from_media_info(info.get())));
    return VideoStreamInfo_frameWidth(found.PinAt(0).Info());
}

// A picture larger than its decoder takes is refused before anything is decoded, since a few kilobytes that claim
// it would otherwise cost gigabytes; the description tells the size that the decoder sees.
TEST(ErrorCauses, APictureLargerThanItsDecoderTakesIsRefusedWithItsSize) {
    const Path mpeg2 =
        TempFile("claiming.m2v",
                 ClaimingMpeg2(referee::Fixture("small.m2v", referee::VideoSource(176, 144, 25) + " -c:v mpeg2video")));
    const Socket input = Socket::File(mpeg2);
    EXPECT_EQ(ProbedWidth(input), 16383);
    const Error error = ErrorOf(input, Socket::Preset("generic.mp4.h264.240p", "out.mp4"));
    EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_UNSUPPORTED));
    EXPECT_EQ(error.block, "mpeg2video-dec");
    EXPECT_EQ(error.hint,
              RefusalHint(mpeg2, "The pictures are 16383x16383, larger than mpeg2-dec decodes: at most 8192x8192."));

    SKIP_WITHOUT_CORPUS_FILES("vc1/SMM0005.rcv");
    // The reader refuses what the decoder would, and says so to the description and to the job.
    const Path claiming = TempFile("claiming.rcv", ClaimingVc1(65535));
    const Socket vc1 = Socket::File(claiming).Type(KST_STREAM_TYPE_VC1);
    const std::string refusal =
        RefusalHint(claiming, "The pictures are 65535x65535, larger than VC-1 is read: at most 8192x8192.");
    EXPECT_EQ(ProbeError(vc1).hint, refusal);
    const Error vc1Error = ErrorOf(vc1, Socket::Preset("generic.mp4.h264.240p", "vc1.mp4"));
    EXPECT_EQ(vc1Error, Error::Codec(KST_CODEC_ERROR_UNSUPPORTED));
    EXPECT_EQ(vc1Error.hint, refusal);
    EXPECT_EQ(ProbedWidth(Socket::File(TempFile("largest.rcv", ClaimingVc1(8192))).Type(KST_STREAM_TYPE_VC1)), 8192);
}

// Of two inputs, the one whose stream its decoder refuses is named, once, whether the job or a probe finds it.
TEST(ErrorCauses, ARefusalNamesTheInputFileThatCausedIt) {
    const Path tone = referee::Fixture("tone.wav", "-f lavfi -i sine=d=0.1");
    const Path mpeg2 =
        TempFile("claiming.m2v",
                 ClaimingMpeg2(referee::Fixture("small.m2v", referee::VideoSource(176, 144, 25) + " -c:v mpeg2video")));
    const std::string cause = "The pictures are 16383x16383, larger than mpeg2-dec decodes: at most 8192x8192.";
    Job job({Socket::File(tone), Socket::File(mpeg2)},
            {Socket::NewFile("tone.wav").Add(Audio()), Socket::Preset("generic.mp4.h264.240p", "video.mp4")});
    ASSERT_FALSE(job.Open());
    EXPECT_EQ(job.LastError().hint, RefusalHint(mpeg2, cause));

    // The probe of a file that a demultiplexer refuses, and the job that probes it.
    const Path empty = TempFile("cut.mp4", Bytes{0, 0, 0, 8, 'f', 'r', 'e', 'e'});
    const Error probed = ProbeError(Socket::File(empty));
    EXPECT_EQ(probed, kInvalidStream);
    EXPECT_TRUE(probed.hint.starts_with(RefusalHint(empty, "No movie box"))) << probed;
    EXPECT_EQ(ErrorOf(Socket::File(empty), Socket::NewFile("out.wav").Add(Audio())).hint, probed.hint);
}

// Each refusal names what it was given, and the hint goes on to say what the encoder takes.
TEST(ErrorCauses, AnEncoderNamesTheSoundThatItRefuses) {
    const struct {
        int32_t rate;
        int32_t channels;
        Pin output;
        const char* named;  ///< The refused value, as the hint names it.
        const char* taken;  ///< A value that the encoder takes.
    } cases[] = {
        {64000, 2, MpegAudio(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER3, 128000), "64000 Hz", "48000"},
        {88200, 2, MpegAudio(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER3, 128000), "88200 Hz", "48000"},
        {96000, 2, MpegAudio(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER2, 128000), "96000 Hz", "48000"},
        {192000, 2, MpegAudio(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER3, 128000), "192000 Hz", "48000"},
        {7350, 1, MpegAudio(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER2, 64000), "7350 Hz", "8000"},
        {7350, 2, Audio(KST_STREAM_TYPE_AAC).Bitrate(64000), "7350 Hz", "8000"},
        {192000, 2, Audio(KST_STREAM_TYPE_AAC).Bitrate(128000), "192000 Hz", "96000"},
        {48000, 2, MpegAudio(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER3, 100000), "100 kbit/s", "96, 112"},
        {48000, 2, MpegAudio(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER3, 8000), "8 kbit/s", "32, 40"},
        {48000, 1, MpegAudio(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER2, 320000), "320 kbit/s", "192"},
        // ISO/IEC 11172-3, 2.4.2.3: these four rates are for one channel alone.
        {48000, 2, MpegAudio(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER2, 32000), "32 kbit/s for 2", "It takes 64, 96"},
        {48000, 2, MpegAudio(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER2, 48000), "48 kbit/s for 2", "It takes 64, 96"},
        {44100, 2, MpegAudio(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER2, 56000), "56 kbit/s for 2", "It takes 64, 96"},
        {32000, 2, MpegAudio(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER2, 80000), "80 kbit/s for 2", "It takes 64, 96"},
        {48000, 6, MpegAudio(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER2, 80000), "80 kbit/s for 6", "It takes 64, 96"},
        {48000, 8, MpegAudio(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER2, 384000), "8 channels", "1 to 6"},
        {48000, 8, MpegAudio(KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER3, 384000), "8 channels", "1 or 2"},
        {44100, 2, Audio(KST_STREAM_TYPE_MULAW_PCM), "44100 Hz", "8000 Hz"},
    };
    for (const auto& c : cases) {
        const Error error = ErrorOf(Socket::Bare().Add(Pcm(c.rate, c.channels)), Socket::Bare().Add(c.output));
        SCOPED_TRACE(std::string(c.named) + ": " + error.hint);
        EXPECT_EQ(error.facility, KST_FACILITY_CODEC);
        EXPECT_NE(error.hint.find(c.named), std::string::npos);
        EXPECT_NE(error.hint.find(c.taken), std::string::npos);
    }
}

TEST(ErrorCauses, AResizeThatKeepsNothingOfThePictureSaysSo) {
    const Path clip = referee::Fixture("source.yuv", referee::VideoSource(352, 288, 2));
    for (const int32_t type : {KST_STREAM_TYPE_MPEG1_VIDEO, KST_STREAM_TYPE_MPEG2_VIDEO, KST_STREAM_TYPE_VP8}) {
        const Error error = ErrorOf(
            Socket::File(clip).Add(Yuv(352, 288)),
            Socket::NewFile(type == KST_STREAM_TYPE_VP8 ? "narrow.webm" : "narrow.mpg").Add(Video(type).Size(1, 288)));
        EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_INVALID_PARAMETER)) << type;
        EXPECT_NE(error.hint.find("352x288 picture"), std::string::npos) << error.hint;
        EXPECT_NE(error.hint.find("1x288 output"), std::string::npos) << error.hint;
    }
}

}  // namespace
}  // namespace test
