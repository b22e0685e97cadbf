// Simulated devices through the C interface: discovery, the choice of an encoder, its parameters and its pictures.
#include <gmock/gmock.h>

#include "foundation/text.h"
#include "hardware/simulation/machine.h"
#include "support/compare.h"
#include "support/referee.h"
#include "system/support/job.h"

namespace test::simulation {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;

// Neither side is a multiple of 16, so the encoders have to pad the picture to 80 by 48, a grid of
// 5 by 3 macroblocks.
constexpr int kWidth = 70;
constexpr int kHeight = 38;
constexpr int kFrames = 20;

// Gives each test its own machine and the pins, sockets and encodings to drive it with. Tests
// change the machine's fields, run the library and then read what the machine received.
class Simulated : public testing::Test {
protected:
    // The configuration calls take no handle, so what one test enables or disables would otherwise
    // carry over to the next.
    ~Simulated() override { kst_hwconfig_reset_default(); }

    // Input and the comparison of decoded pictures both use this file, so they refer to the same
    // frames.
    static Path Pictures() { return referee::Fixture("odd.yuv", referee::VideoSource(kWidth, kHeight, kFrames)); }

    static Socket Input(const Pin& pin = Yuv(kWidth, kHeight)) {
        return Socket::File(Pictures()).Type(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Add(pin);
    }

    // With `api` left at 0 the pin names only the vendor. Intel and Nvidia are requested in this
    // way, while the two AMD pins also name the interface.
    static Pin On(int32_t encoder, int32_t api = 0, int32_t type = KST_STREAM_TYPE_H264) {
        return Video(type).Param(KST_PARAM_HARDWARE_ENCODER, encoder).Param(KST_PARAM_HARDWARE_ENCODER_API, api);
    }
    static Pin Intel() { return On(KST_HARDWARE_ENCODER_INTEL); }
    static Pin Nvidia() { return On(KST_HARDWARE_ENCODER_NVIDIA); }
    static Pin AmdOpenVideo() { return On(KST_HARDWARE_ENCODER_AMD, KST_HARDWARE_ENCODER_API_AMD_OPENVIDEO); }
    static Pin AmdMft() { return On(KST_HARDWARE_ENCODER_AMD, KST_HARDWARE_ENCODER_API_AMD_MFT); }

    // Both AMD back ends are off by default, so a test that wants them must call this first.
    static void EnableAmd() {
        kst_hwconfig_set_amd_mft(1);
        kst_hwconfig_set_amd_openvideo(1);
    }

    static Socket Mp4(const Pin& pin) { return Socket::NewFile("out.mp4").Type(KST_STREAM_TYPE_MP4).Add(pin); }
    // Pulls the coded stream without a container or an output file, for tests that look only at
    // what the machine received.
    static void Encode(const Pin& pin) { PullAll(Input(), pin); }

    // Encodes with `values` for the H.264 parameters of these names.
    static void Encode(const Pin& pin, std::initializer_list<std::pair<std::string, int>> values) {
        // Harmless for Intel and Nvidia pins, because they name their vendor and no automatic
        // choice takes place.
        EnableAmd();
        // Builds full names, such as ENCODER_H264_LEVEL_IDC from LEVEL_IDC. The result of Param is
        // dropped, so the values have to reach the pin itself, although it is passed as const.
        for (const auto& [name, value] : values) pin.Param(("ENCODER_H264_" + name).c_str(), value);
        Encode(pin);
    }

    // Each device as "name vendor ID" and "type/engine/api" for each of its codecs.
    static std::vector<std::string> Discover(int32_t vendor) {
        const auto hardware = Adopt(kst_create_hardware());
        // Refreshing twice shows that the second refresh replaces the list. If it added to it,
        // asking for an unknown vendor would still return the devices of the first.
        Hardware_refresh(hardware.get(), KST_HW_VENDOR_ALL);
        Hardware_refresh(hardware.get(), vendor);
        std::vector<std::string> found;
        // The list is walked until an index past its end gives null.
        for (int i = 0; KstHwDevice* device = HwDeviceList_at(Hardware_devices(hardware.get()), i); ++i) {
            std::ostringstream line;
            line << dazud::toUtf8(HwDevice_name(device)) << ' ' << HwDevice_vendor(device) << ' '
                 << HwDevice_ID(device);
            for (int k = 0; k < HwCodecList_count(HwDevice_codecs(device)); ++k) {
                const KstHwCodec* codec = HwCodecList_at(HwDevice_codecs(device), k);
                line << ' ' << HwCodec_codecType(codec) << '/' << HwCodec_engine(codec) << '/' << HwCodec_api(codec);
            }
            found.push_back(line.str());
        }
        return found;
    }

    // The back end that the automatic choice runs, told by a call that only it makes.
    std::string Chosen() {
        // The counts add up over the life of the machine, and a test calls this several times, so
        // only the difference tells which back end ran now. The copies are not const because a
        // name that was not called yet is looked up with [], which adds a zero.
        auto before = machine.Calls();
        Encode(On(KST_HARDWARE_ENCODER_AUTO));
        auto after = machine.Calls();
        for (const char* call : {"EncodeFrame", "EncodePicture", "ProcessInput", "OVEncodeTask"}) {
            if (after[call] != before[call]) return call;
        }
        // None of the four counts moved, so no simulated device encoded the pictures.
        return "software";
    }

    // Its constructor makes it the current machine and its destructor checks for leaks, so every
    // test of this fixture also checks that all objects were given back.
    Machine machine;
};

TEST_F(Simulated, DiscoveryListsWhatCanEncode) {
    machine.intelDevices = 2;
    // "Old" has compute capability 2.1 and is left out, while "Plain" with 3.0 is listed. The IDs
    // still follow the position among all GPUs, so "New" is 1 and "Plain" is 2.
    machine.nvidiaGpus = {{"Old", {2, 1}}, {"New"}, {"Plain", {3, 0}, {nvenc::Codec::H264}}};
    // The last number of an AMD codec is the interface: 3 is OpenVideo and 5 is the transform. The
    // transform is listed for device 0 alone. Both Intel devices appear with ID 0.
    EXPECT_THAT(Discover(KST_HW_VENDOR_ALL),
                ElementsAre("AMD GPU 3 0 1/3/3 1/3/5", "AMD GPU 3 1 1/3/3", "Intel GPU 1 0 1/1/1",
                            "Intel GPU 1 0 1/1/1", "New 2 1 1/2/2 2/2/2", "Plain 2 2 1/2/2"));
    // No vendor has this number, so the list must be empty even though the refresh before it found
    // devices.
    EXPECT_THAT(Discover(7), ElementsAre());

    machine.openVideoDevices = 3;  // One more than OpenCL knows.
    // When the two counts disagree, OpenVideo disappears for all devices and not just for the
    // surplus one. The transform does not depend on OpenCL and stays.
    EXPECT_THAT(Discover(KST_HW_VENDOR_AMD), ElementsAre("AMD GPU 3 0 1/3/5"));
    machine.hasAmdTransform = false;
    EXPECT_THAT(Discover(KST_HW_VENDOR_AMD), ElementsAre());
}

// Takes away one candidate after another, which reveals the order: Quick Sync, NVENC, AMD's
// transform, OpenVideo. The steps build on each other and cannot be reordered.
TEST_F(Simulated, TheAutomaticChoiceTakesTheFirstThatIsEnabledAndPresent) {
    EXPECT_EQ(Chosen(), "EncodeFrame");
    kst_hwconfig_set_intel_media(0);
    EXPECT_EQ(Chosen(), "EncodePicture");
    machine.nvidiaGpus = {{"Old", {2, 1}}, {}};  // Only device 0 counts.
    // Both AMD back ends are installed at this point, but they are off by default, so software is
    // all that is left.
    EXPECT_EQ(Chosen(), "software");
    EnableAmd();
    EXPECT_EQ(Chosen(), "ProcessInput");
    // The transform is preferred as long as it is present, and OpenVideo takes over only when it
    // is gone.
    machine.hasAmdTransform = false;
    EXPECT_EQ(Chosen(), "OVEncodeTask");
}

TEST_F(Simulated, AVendorThatIsPresentButDisabledIsRefused) {
    // Only Intel and NVENC need switching off, since AMD's back ends start disabled.
    kst_hwconfig_set_intel_media(0);
    kst_hwconfig_set_nvenc(0);
    // The name in the message follows the request: a pin for AMD without an interface gives plain
    // "AMD VCE", and the others add the interface.
    const std::pair<Pin, std::string> cases[] = {{Intel(), "Intel Quick Sync Video"},
                                                 {Nvidia(), "nVidia NVENC"},
                                                 {On(KST_HARDWARE_ENCODER_AMD), "AMD VCE"},
                                                 {AmdMft(), "AMD VCE/MFT"},
                                                 {AmdOpenVideo(), "AMD VCE/OpenVideo"}};
    for (const auto& [pin, name] : cases) {
        // An explicit request must fail with an error and not fall back to software, unlike the
        // automatic choice.
        const Error error = ErrorOf(Input(), Mp4(pin));
        EXPECT_EQ(error, Error::Transcoder(KST_TRANSCODER_ERROR_NO_CODEC));
        EXPECT_EQ(error.hint, name + " is present but it is disabled in the library configuration.");
    }
}

// Comparing bytes is possible because the simulated engine codes without loss. A wrong pitch, a
// swapped plane, or a lost or reordered picture would all show up as a difference.
TEST_F(Simulated, EveryBackEndDeliversEveryPictureUnchanged) {
    EnableAmd();
    for (const bool d3d11 : {false, true}) {
        machine.encodesFromD3D11 = d3d11;
        for (const Pin& pin : {Intel(), Nvidia(), AmdOpenVideo(), AmdMft()}) {
            const Path coded = Convert(Input(), Mp4(pin));
            // The last argument is the size of one NV12 or I420 picture, 70 * 38 * 3 / 2 = 3990
            // bytes.
            EXPECT_TRUE(SameBytes(referee::DecodeVideo(coded), ReadFile(Pictures()), kWidth * kHeight * 3 / 2));
        }
        // Quick Sync should get its pictures in video memory exactly when the machine can encode
        // from Direct3D 11.
        EXPECT_EQ(machine.qsvParams.inVideoMemory, d3d11);
    }
}

// The simulated engine produces H.264 only, so the HEVC access units come from a prepared clip and
// are replayed one for each input picture.
TEST_F(Simulated, HevcReachesAnMp4) {
    // Without B pictures the packets are in display order, so the n-th unit belongs to the n-th
    // input picture.
    const Path clip = referee::Fixture("replay.hevc", referee::VideoSource(kWidth, kHeight, kFrames) +
                                                          " -c:v libx265 -x265-params bframes=0:log-level=0");
    const Bytes stream = ReadFile(clip);
    for (const auto& packet : referee::Probe(clip, "-show_packets")) {
        // Position and size are byte offsets into the raw stream, so each slice is one complete
        // access unit.
        const auto start = stream.begin() + std::stol(packet.at("pos"));
        machine.replay.emplace_back(start, start + std::stol(packet.at("size")));
    }
    const Pin pin = On(KST_HARDWARE_ENCODER_AUTO, 0, KST_STREAM_TYPE_HEVC).Param(KST_PARAM_ENCODER_H265_TIER, 1);
    const Path coded = Convert(Input(), Mp4(pin.Param(KST_PARAM_ENCODER_H265_GOP_LENGTH, 50)));
    // Compared with the decoded clip and not with the source pictures, because x265 codes with
    // loss here.
    EXPECT_TRUE(SameBytes(referee::DecodeVideo(coded), referee::DecodeVideo(clip)));

    const nvenc::Config& got = machine.nvencConfig;
    // That this configuration is filled at all shows that the automatic choice went to NVENC for
    // HEVC. The tier and the GOP length are the values set on the pin.
    EXPECT_THAT(std::tie(got.profile, got.tier, got.gopLength, got.rateNumerator),
                FieldsAre(nvenc::Profile::HevcMain, 1, 50, 25));
}

TEST_F(Simulated, QuickSyncReceivesItsParameters) {
    using enum qsv::Switch;
    // A reference, so after each Encode it shows the parameters of the latest session.
    const qsv::Params& got = machine.qsvParams;
    machine.intelDevices = 3;
    // The bitrate is passed on in units of 1000 with the rest cut off: 4'000'999 becomes 4000.
    Encode(Intel().Bitrate(4'000'999), {{"PROFILE_IDC", 100},
                                        {"LEVEL_IDC", 41},
                                        {"NUM_REF_FRAMES", 4},
                                        {"NUM_SLICES", 2},
                                        {"KEY_FRAME_IDR_INTERVAL", 3},
                                        {"KEY_FRAME_INTERVAL", 30},
                                        {"NUM_B_FRAMES", 2},
                                        {"TREAT_B_FRAMES_AS_REFERENCE", 1},
                                        {"QUALITY_SPEED", 6},
                                        {"DEBLOCKING_FILTER_IDC", 2},
                                        {"ACCESS_UNIT_DELIMITERS", 1}});
    EXPECT_EQ(machine.device, 2u);
    // The size appears twice: 80 by 48 is padded to whole macroblocks, and 70 by 38 is the visible
    // part.
    EXPECT_THAT(
        got,
        FieldsAre(true, FieldsAre(80, 48, 70, 38, qsv::PictureStructure::Progressive, 25, 1, testing::_, testing::_),
                  qsv::TargetUsage::BestQuality, 100, 41, 4, 2, 2, 30, 3, qsv::RateControl::Vbr, 4000,
                  ElementsAre(0, 0, 0), testing::Optional(FieldsAre(Off, On, Off)),
                  testing::Optional(FieldsAre(qsv::BReferences::Pyramid, Off, On, 2))));

    machine.qsvVersion = {1, 5};
    // Profile 66 is Baseline, which has neither B pictures nor CABAC, so the reference distance
    // becomes 1 and CAVLC is switched on. Only the quantizer for P is given, and the other two
    // keep 20.
    Encode(Intel(), {{"PROFILE_IDC", 66}, {"RATE_CONTROL_METHOD", 3}, {"RATE_CONTROL_QUANT_P", 31}});
    EXPECT_THAT(std::tie(got.gopReferenceDistance, got.options->cavlc, got.targetUsage, got.qp),
                FieldsAre(1, On, qsv::TargetUsage::BestSpeed, ElementsAre(20, 31, 20)));
    // The second block of options was sent to version 1.9 above and must be left out for 1.5.
    EXPECT_FALSE(got.options2);

    // This comes to 65536 units of 1000, one more than 16 bits can hold. It must be refused and
    // not wrap around to 0.
    EXPECT_EQ(ErrorOf(Input(), Mp4(Intel().Bitrate(65'536'000))), Error::Codec(KST_CODEC_ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ErrorOf(Input(), Mp4(Intel().Param(KST_PARAM_ENCODER_H264_RATE_CONTROL_METHOD, 1))).hint,
              "Unsupported rate control method: 1");
}

TEST_F(Simulated, NvencReceivesItsParameters) {
    using namespace nvenc;
    const Config& got = machine.nvencConfig;
    // Adds a second GPU with default values, so that device 1 exists.
    machine.nvidiaGpus.resize(2);
    Encode(Nvidia()
               .Bitrate(900'000)
               .Set(StreamInfo_setBitrateMode, KST_BITRATE_MODE_CBR)
               .Param(KST_PARAM_HARDWARE_ENCODER_DEVICE, 1),
           {{"PROFILE_IDC", 100},
            {"LEVEL_IDC", 41},
            {"NUM_SLICES", 2},
            {"ENTROPY_CODING_MODE", 0},
            {"NUM_B_FRAMES", 3},
            {"TRANSFORM8X8", 1},
            {"DEBLOCKING_FILTER_IDC", 1},
            {"ACCESS_UNIT_DELIMITERS", 1}});
    EXPECT_EQ(machine.device, 1u);
    EXPECT_EQ(machine.Calls()["CreateInputBuffer"], 7);
    // Three B pictures between reference pictures make an interval of 4. No key frame interval was
    // given, so the GOP length is the default of 90.
    EXPECT_THAT(std::tie(got.profile, got.level, got.gopLength, got.frameIntervalP, got.rateNumerator, got.rateControl,
                         got.bitrate),
                FieldsAre(Profile::H264High, 41, 90, 4, 25, RateControl::Cbr, 900'000));
    EXPECT_THAT(got.h264, FieldsAre(EntropyCoding::Cavlc, AdaptiveTransform::Enabled, 1, 3, true, 2));

    Encode(Nvidia(), {{"PROFILE_IDC", 66},
                      {"FIXED_FRAMERATE", 0},
                      {"KEY_FRAME_INTERVAL", 120},
                      {"RATE_CONTROL_METHOD", 3},
                      {"RATE_CONTROL_QUANT_I", 17}});
    // Baseline turns B pictures off, which makes the interval 1. Without a fixed frame rate the
    // encoder is told 30 and not the 25 of the input.
    EXPECT_THAT(std::tie(got.frameIntervalP, got.h264.entropyCoding, got.rateNumerator, got.gopLength, got.rateControl,
                         got.qpI),
                FieldsAre(1, EntropyCoding::Automatic, 30, 120, RateControl::ConstantQp, 17));

    // Only devices 0 and 1 exist, and the message must name the number that was asked for.
    EXPECT_EQ(ErrorOf(Input(), Mp4(Nvidia().Param(KST_PARAM_HARDWARE_ENCODER_DEVICE, 3))).hint, "Invalid Device Id:3");
}

TEST_F(Simulated, OpenVideoReceivesItsParameters) {
    const ov::Config& got = machine.openVideoConfig;
    Encode(AmdOpenVideo()
               .Bitrate(900'000)
               .Set(StreamInfo_setBitrateMode, KST_BITRATE_MODE_CBR)
               .Param(KST_PARAM_HARDWARE_ENCODER_DEVICE, 1),
           {{"LEVEL_IDC", 41},
            {"NUM_SLICES", 4},
            {"DEBLOCKING_FILTER_BETA", 1},
            {"DEBLOCKING_FILTER_ALPHA", -2},
            {"KEY_FRAME_INTERVAL", 30},
            {"KEY_FRAME_IDR_INTERVAL", 2},
            {"ME_RANGE_SEARCH_X", 24}});
    EXPECT_THAT(std::tie(machine.device, got.profile, got.level, got.motion.searchRangeX), FieldsAre(1, 77, 41, 24));
    // The filter offsets are doubled, so 1 becomes 2 and -2 becomes -4. An IDR interval of 2 key
    // frames of 30 pictures gives 60. The 15 macroblocks in 4 slices give 3 to each, and the
    // padding of 10 columns and 10 rows is expressed as 5 and 5.
    EXPECT_THAT(got.picture, FieldsAre(true, false, 2, -4, 30, 60, 3, 4, 5, 5, true));
    EXPECT_THAT(got.rate, FieldsAre(ov::RateMethod::Cbr, 900'000, 450'000, 25, 1, 22, 22));

    Encode(AmdOpenVideo(), {{"PROFILE_IDC", 66},
                            {"DEBLOCKING_FILTER_IDC", 2},
                            {"DEBLOCKING_FILTER_BETA", 1},
                            {"FIXED_FRAMERATE", 0},
                            {"RATE_CONTROL_METHOD", 3},
                            {"RATE_CONTROL_QUANT_I", 30}});
    // With this filter mode the offsets are 0 although a beta was given. One slice takes all 15
    // macroblocks, and both intervals fall back to 90.
    EXPECT_THAT(got.picture, FieldsAre(false, true, 0, 0, 90, 90, 15, 1, 5, 5, false));
    EXPECT_THAT(std::tie(got.rate.method, got.rate.rateNumerator, got.rate.qpI),
                FieldsAre(ov::RateMethod::ConstantQp, 30, 30));

    // The machine has two OpenVideo devices, so 2 is the first index that does not exist.
    EXPECT_EQ(ErrorOf(Input(), Mp4(AmdOpenVideo().Param(KST_PARAM_HARDWARE_ENCODER_DEVICE, 2))).hint,
              "The specified AMD VCE is not found:2");
}

TEST_F(Simulated, TheTransformReceivesItsParameters) {
    using enum mf::Property;
    using Properties = decltype(machine.properties);
    // Four B pictures are more than the transform accepts, so the library has to settle for the 3
    // expected below.
    Encode(AmdMft()
               .Bitrate(900'000)
               .Set(StreamInfo_setBitrateMode, KST_BITRATE_MODE_VBR)
               .Param(KST_PARAM_HARDWARE_ENCODER_DEVICE, 1),
           {{"PROFILE_IDC", 257}, {"NUM_B_FRAMES", 4}, {"NUM_REF_FRAMES", 1}, {"QUALITY_SPEED", 1}});
    EXPECT_EQ(machine.device, 2u);  // The second of AMD's.
    // The whole map is compared, so a property that is set without being expected fails the test
    // just like a missing one.
    const Properties expected = {{GopSize, 90},
                                 {LowLatency, 0},
                                 {Cabac, 1},
                                 {RateControlMode, 1},
                                 {MaxBitrate, 900'000},
                                 {MeanBitrate, 900'000},
                                 {QualityVersusSpeed, 16},
                                 {TemporalLayers, 3},
                                 {BPictures, 3}};
    EXPECT_EQ(machine.properties, expected);

    // Of the three adapters two are AMD's, so index 2 finds none, and the error reaches the caller
    // as an HRESULT with its text.
    EXPECT_EQ(ErrorOf(Input(), Mp4(AmdMft().Param(KST_PARAM_HARDWARE_ENCODER_DEVICE, 2))).hint,
              "HRESULT: 0x80004005: Unknown Windows/COM error");
}

}  // namespace
}  // namespace test::simulation
