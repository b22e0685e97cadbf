/* Which graphics devices of the machine can encode, and with what. Lists, devices and codecs are not counted: they
   belong to the `Hardware` object, and end with it or with its next refresh. */
#pragma once

#include <kestrune/types.h>

KST_DECLARE_HANDLE(dazud::codecs, Hardware);
KST_DECLARE_HANDLE(dazud::codecs, HwDeviceList);
KST_DECLARE_HANDLE(dazud::codecs, HwDevice);
KST_DECLARE_HANDLE(dazud::codecs, HwCodecList);
KST_DECLARE_HANDLE(dazud::codecs, HwCodec);

/** Who made a device. These are not the numbers of `KstHardwareEncoder`. */
enum KstHwVendor {
    KST_HW_VENDOR_ALL = 0, /**< For `Hardware_refresh` only. */
    KST_HW_VENDOR_INTEL = 1,
    KST_HW_VENDOR_NVIDIA = 2,
    KST_HW_VENDOR_AMD = 3
};

/** What a codec encodes. */
enum KstHwCodecType { KST_HW_CODEC_H264 = 1, KST_HW_CODEC_HEVC = 2 };

/** The circuit that does it. */
enum KstHwEngine { KST_HW_ENGINE_INTEL_QSV = 1, KST_HW_ENGINE_NVIDIA_NVENC = 2, KST_HW_ENGINE_AMD_VCE = 3 };

/** The interface through which it is reached. */
enum KstHwApi {
    KST_HW_API_INTEL_MEDIA_SDK = 1,
    KST_HW_API_NVIDIA_NVENC = 2,
    KST_HW_API_AMD_OPENVIDEO = 3,
    KST_HW_API_MEDIA_FOUNDATION = 5
};

/* ---- Hardware ---- */

/** A new object, which lists no device until it is refreshed. */
KST_API KstHardware* kst_create_hardware(void);

/** Replaces the list by the devices of a `KstHwVendor`; for all of them, in the order AMD, Intel, NVIDIA. */
KST_API void Hardware_refresh(KstHardware* hardware, int32_t vendor);

/** The devices found. */
KST_API KstHwDeviceList* Hardware_devices(KstHardware* hardware);

/* ---- HwDevice ---- */

/** The number of devices, and one of them; null for an index out of range. */
KST_API int32_t HwDeviceList_count(const KstHwDeviceList* list);
KST_API KstHwDevice* HwDeviceList_at(KstHwDeviceList* list, int32_t index);

/** A name for people. */
KST_API const KstChar16* HwDevice_name(const KstHwDevice* device);

/** A `KstHwVendor`. */
KST_API int32_t HwDevice_vendor(const KstHwDevice* device);

/** The value of `KST_PARAM_HARDWARE_ENCODER_DEVICE` that selects it; 0 for every Intel device. */
KST_API int64_t HwDevice_ID(const KstHwDevice* device);

/** Its encoders; there may be none. */
KST_API KstHwCodecList* HwDevice_codecs(KstHwDevice* device);

/* ---- HwCodec ---- */

/** The number of codecs, and one of them; null for an index out of range. */
KST_API int32_t HwCodecList_count(const KstHwCodecList* list);
KST_API KstHwCodec* HwCodecList_at(KstHwCodecList* list, int32_t index);

/** A name for people. */
KST_API const KstChar16* HwCodec_name(const KstHwCodec* codec);

/** A `KstHwCodecType`, a `KstHwEngine` and a `KstHwApi`. */
KST_API int32_t HwCodec_codecType(const KstHwCodec* codec);
KST_API int32_t HwCodec_engine(const KstHwCodec* codec);
KST_API int32_t HwCodec_api(const KstHwCodec* codec);
