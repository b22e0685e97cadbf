// The shipped library on a machine without a graphics device. tests/hardware has simulated ones.
#include "support/compare.h"
#include "support/referee.h"
#include "system/support/job.h"

namespace test {
namespace {

// Fixture for the tests that need a host with no graphics device. Its helpers build a fresh socket
// on each call, so one test can run several conversions that differ only in the encoder settings.
class WithoutDevices : public testing::Test {
protected:
    // A skip raised here keeps the test body from running, so on a host with /dev/dri these tests
    // count as skipped, not failed.
    void SetUp() override {
        if (std::filesystem::exists("/dev/dri")) GTEST_SKIP() << "This machine has a graphics device.";
    }

    // Raw pictures carry no header, so the stream type is set on the socket and the 64x48 size
    // comes from the pin.
    static Socket Input() {
        const Path pictures = referee::Fixture("small.yuv", referee::VideoSource(64, 48, 3));
        return Socket::File(pictures).Type(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Add(Yuv(64, 48));
    }

    // The name "coded" has no extension to tell the format, so the type is set on the socket as
    // well as on the pin.
    static Socket Output(int32_t type, int32_t encoder, int32_t api = KST_HARDWARE_ENCODER_API_ANY) {
        const Pin pin = Video(type).Param(KST_PARAM_HARDWARE_ENCODER, encoder);
        return Socket::NewFile("coded").Type(type).Add(pin.Param(KST_PARAM_HARDWARE_ENCODER_API, api));
    }
};

TEST_F(WithoutDevices, DiscoveryFindsNothingAndPrintsNothing) {
    const auto hardware = Adopt(kst_create_hardware());
    // Capture starts after the object is created, so only output from the refresh is judged.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Hardware_refresh(hardware.get(), KST_HW_VENDOR_ALL);
    EXPECT_EQ(testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr(), "");

    KstHwDeviceList* devices = Hardware_devices(hardware.get());
    // No devices means an empty list, not a null one; the assertion stops the test before the list
    // is used.
    ASSERT_NE(devices, nullptr);
    EXPECT_EQ(HwDeviceList_count(devices), 0);
    EXPECT_EQ(HwDeviceList_at(devices, 0), nullptr);
}

TEST_F(WithoutDevices, TheAutomaticChoiceIsTheSoftwareEncoder) {
    // Equal bytes show that the automatic choice coded just as with hardware encoding turned off.
    EXPECT_TRUE(SameBytes(ReadFile(Convert(Input(), Output(KST_STREAM_TYPE_H264, KST_HARDWARE_ENCODER_AUTO))),
                          ReadFile(Convert(Input(), Output(KST_STREAM_TYPE_H264, KST_HARDWARE_ENCODER_OFF)))));
    // HEVC has no such fallback here: the automatic choice ends in a transcoder error, while an
    // encoder asked for by name gives a codec error.
    EXPECT_EQ(ErrorOf(Input(), Output(KST_STREAM_TYPE_HEVC, KST_HARDWARE_ENCODER_AUTO)),
              Error::Transcoder(KST_TRANSCODER_ERROR_NO_CODEC));
}

TEST_F(WithoutDevices, AnEncoderAskedForByNameFailsToOpen) {
    struct Case {
        int32_t type, encoder, api;
        KstCodecError code;
        const char* block;
        // Only the start of the hint is compared, so the Intel row, which ends in "mfxStatus=-",
        // accepts whichever negative status follows.
        const char* hint;
    };
    // The two AMD rows differ in the API alone, which decides the block, the code and the hint;
    // the two NVIDIA rows differ in the stream type, which changes only the block.
    constexpr Case kCases[] = {
        {KST_STREAM_TYPE_H264, KST_HARDWARE_ENCODER_AMD, KST_HARDWARE_ENCODER_API_ANY,
         KST_CODEC_ERROR_MISSING_DEPENDENCY, "h264-enc-vce-mft",
         "AMD's Media Foundation encoder needs Media Foundation, a service of Windows that this platform lacks"},
        {KST_STREAM_TYPE_H264, KST_HARDWARE_ENCODER_AMD, KST_HARDWARE_ENCODER_API_AMD_OPENVIDEO,
         KST_CODEC_ERROR_AMD_VCE_NOT_FOUND, "h264-enc-vce-ov",
         "AMD VCE through OpenVideo is not available: the library has no binding to OpenCL"},
        {KST_STREAM_TYPE_H264, KST_HARDWARE_ENCODER_INTEL, 0, KST_CODEC_ERROR_QUICK_SYNC_NOT_FOUND, "h264-enc-qsv",
         "libvpl found no Intel Quick Sync Video runtime that opens a device: MFXInit(impl=4, ver=1.3) returned "
         "mfxStatus=-"},
        {KST_STREAM_TYPE_H264, KST_HARDWARE_ENCODER_NVIDIA, 0, KST_CODEC_ERROR_NVENC_NOT_FOUND, "h264-enc-nv",
         "NVIDIA NVENC is not available: the library has no binding to NVIDIA's CUDA driver"},
        {KST_STREAM_TYPE_HEVC, KST_HARDWARE_ENCODER_NVIDIA, 0, KST_CODEC_ERROR_NVENC_NOT_FOUND, "h265-enc-nv",
         "NVIDIA NVENC is not available: the library has no binding to NVIDIA's CUDA driver"},
    };
    for (const Case& each : kCases) {
        const Error error = ErrorOf(Input(), Output(each.type, each.encoder, each.api));
        EXPECT_EQ(error, Error::Codec(each.code));
        EXPECT_EQ(error.block, each.block);
        EXPECT_TRUE(error.hint.starts_with(each.hint)) << error;
    }
}

}  // namespace
}  // namespace test
