// The shipped library on a machine without a graphics device. tests/hardware has simulated ones.
#include "support/compare.h"
#include "support/referee.h"
#include "system/support/job.h"

namespace test {
namespace {

class WithoutDevices : public testing::Test {
protected:
    void SetUp() override {
        if (std::filesystem::exists("/dev/dri")) GTEST_SKIP() << "This machine has a graphics device.";
    }

    static Socket Input() {
        const Path pictures = referee::Fixture("small.yuv", referee::VideoSource(64, 48, 3));
        return Socket::File(pictures).Type(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Add(Yuv(64, 48));
    }

    static Socket Output(int32_t type, int32_t encoder, int32_t api = KST_HARDWARE_ENCODER_API_ANY) {
        const Pin pin = Video(type).Param(KST_PARAM_HARDWARE_ENCODER, encoder);
        return Socket::NewFile("coded").Type(type).Add(pin.Param(KST_PARAM_HARDWARE_ENCODER_API, api));
    }
};

TEST_F(WithoutDevices, DiscoveryFindsNothingAndPrintsNothing) {
    const auto hardware = Adopt(kst_create_hardware());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Hardware_refresh(hardware.get(), KST_HW_VENDOR_ALL);
    EXPECT_EQ(testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr(), "");

    KstHwDeviceList* devices = Hardware_devices(hardware.get());
    ASSERT_NE(devices, nullptr);
    EXPECT_EQ(HwDeviceList_count(devices), 0);
    EXPECT_EQ(HwDeviceList_at(devices, 0), nullptr);
}

TEST_F(WithoutDevices, TheAutomaticChoiceIsTheSoftwareEncoder) {
    EXPECT_TRUE(SameBytes(ReadFile(Convert(Input(), Output(KST_STREAM_TYPE_H264, KST_HARDWARE_ENCODER_AUTO))),
                          ReadFile(Convert(Input(), Output(KST_STREAM_TYPE_H264, KST_HARDWARE_ENCODER_OFF)))));
    EXPECT_EQ(ErrorOf(Input(), Output(KST_STREAM_TYPE_HEVC, KST_HARDWARE_ENCODER_AUTO)),
              Error::Transcoder(KST_TRANSCODER_ERROR_NO_CODEC));
}

}  // namespace
}  // namespace test
