// Which graphics devices of the machine can encode, and with what.
#pragma once

#include <kestrune/cxx/reference.h>
#include <kestrune/hardware.h>

#include <string>
#include <vector>

namespace dazud::codecs {

enum class HwVendor : int32_t {
    All = KST_HW_VENDOR_ALL,
    Intel = KST_HW_VENDOR_INTEL,
    Nvidia = KST_HW_VENDOR_NVIDIA,
    Amd = KST_HW_VENDOR_AMD,
};

enum class HwCodecType : int32_t { H264 = KST_HW_CODEC_H264, HEVC = KST_HW_CODEC_HEVC };

enum class HwEngine : int32_t {
    IntelQsv = KST_HW_ENGINE_INTEL_QSV,
    NvidiaNvenc = KST_HW_ENGINE_NVIDIA_NVENC,
    AmdVce = KST_HW_ENGINE_AMD_VCE,
};

enum class HwApi : int32_t {
    IntelMediaSdk = KST_HW_API_INTEL_MEDIA_SDK,
    NvidiaNvenc = KST_HW_API_NVIDIA_NVENC,
    AmdOpenVideo = KST_HW_API_AMD_OPENVIDEO,
    MediaFoundation = KST_HW_API_MEDIA_FOUNDATION,
};

template <class Item>
class HwList {
public:
    int32_t count() const { return static_cast<int32_t>(items.size()); }
    /// Null for an index out of range.
    Item* at(int32_t index) { return index >= 0 && index < count() ? &items[index] : nullptr; }

    std::vector<Item> items;
};

class HwCodec {
public:
    const char16_t* name;
    HwCodecType codecType;
    HwEngine engine;
    HwApi api;
};

class HwCodecList : public HwList<HwCodec> {};

class HwDevice {
public:
    std::u16string name;
    HwVendor vendor;
    int64_t ID;  ///< An index among the vendor's devices.
    HwCodecList codecs;
};

class HwDeviceList : public HwList<HwDevice> {};

/// Owns the devices that its last `refresh` found.
class Hardware final : public ReferenceImp<> {
public:
    /// Replaces the list. What cannot be probed is left out without a report.
    void refresh(HwVendor vendor);
    HwDeviceList* devices() { return &devices_; }

    /// True when the list has a device of this ID that encodes `type` through `api`.
    bool hasHardwareCodec(HwCodecType type, HwApi api, int64_t deviceId) const;

private:
    HwDeviceList devices_;
};

inline RefPtr<Hardware> createHardware() {
    return makeRef<Hardware>();
}

}  // namespace dazud::codecs
