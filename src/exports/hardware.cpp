/*
 * Lets C code walk from the hardware object to its devices and on to each device's codecs, by
 * count and index. Methods go through `call`, plain fields are read after a null test, and either
 * way a null handle answers 0 or null.
 */
#include <kestrune/hardware.h>

#include "exports/call.h"
#include "hardware/discovery/hardware.h"

using namespace dazud::codecs;
using namespace dazud::exports;

KstHardware* kst_create_hardware() {
    return guarded(createHardware);
}

void Hardware_refresh(KstHardware* hardware, int32_t vendor) {
    // The number is converted as it stands; whether it names a vendor is not checked here.
    call(hardware, &Hardware::refresh, HwVendor{vendor});
}

KstHwDeviceList* Hardware_devices(KstHardware* hardware) {
    return call(hardware, &Hardware::devices);
}

int32_t HwDeviceList_count(const KstHwDeviceList* list) {
    return call(list, &HwDeviceList::count);
}

KstHwDevice* HwDeviceList_at(KstHwDeviceList* list, int32_t index) {
    return call(list, &HwDeviceList::at, index);
}

const KstChar16* HwDevice_name(const KstHwDevice* device) {
    // Points into the device's own string, so it must not be used after the device is gone.
    return device ? device->name.c_str() : nullptr;
}

int32_t HwDevice_vendor(const KstHwDevice* device) {
    return device ? toC(device->vendor) : 0;
}

int64_t HwDevice_ID(const KstHwDevice* device) {
    return device ? device->ID : 0;
}

KstHwCodecList* HwDevice_codecs(KstHwDevice* device) {
    // The list is a part of the device, not a new object: no reference is added here.
    return device ? &device->codecs : nullptr;
}

int32_t HwCodecList_count(const KstHwCodecList* list) {
    return call(list, &HwCodecList::count);
}

KstHwCodec* HwCodecList_at(KstHwCodecList* list, int32_t index) {
    return call(list, &HwCodecList::at, index);
}

const KstChar16* HwCodec_name(const KstHwCodec* codec) {
    return codec ? codec->name : nullptr;
}

int32_t HwCodec_codecType(const KstHwCodec* codec) {
    return codec ? toC(codec->codecType) : 0;
}

int32_t HwCodec_engine(const KstHwCodec* codec) {
    return codec ? toC(codec->engine) : 0;
}

int32_t HwCodec_api(const KstHwCodec* codec) {
    return codec ? toC(codec->api) : 0;
}
