/*
 * Rebuilds the list of encoding devices by asking the services of AMD, Intel and NVIDIA in that
 * order, and answers codec queries from that list alone. A vendor whose service is absent adds
 * nothing, and a `DeviceError` during a probe becomes a missing entry, so one vendor's failure
 * does not hide another's devices. The list is a snapshot that stays as it is until the next
 * `refresh`.
 */
#include "hardware/discovery/hardware.h"

#include <algorithm>

#include "hardware/amd_openvideo/vce_devices.h"
#include "hardware/nvenc/cuda_device.h"
#include "platform/gpu/media_foundation.h"
#include "platform/gpu/quick_sync.h"

namespace dazud::codecs {
namespace {

using enum HwCodecType;
using Devices = std::vector<HwDevice>;

constexpr HwCodec kQsvH264 = {u"QSV H.264 Encoder", H264, HwEngine::IntelQsv, HwApi::IntelMediaSdk};
constexpr HwCodec kNvencH264 = {u"NVENC H.264 Encoder", H264, HwEngine::NvidiaNvenc, HwApi::NvidiaNvenc};
constexpr HwCodec kNvencHevc = {u"NVENC HEVC Encoder", HEVC, HwEngine::NvidiaNvenc, HwApi::NvidiaNvenc};
// The two VCE entries share name and engine; only the API tells them apart.
constexpr HwCodec kVceOpenVideo = {u"VCE H.264 Encoder", H264, HwEngine::AmdVce, HwApi::AmdOpenVideo};
constexpr HwCodec kVceTransform = {u"VCE H.264 Encoder", H264, HwEngine::AmdVce, HwApi::MediaFoundation};

// False when a device failed `probe`.
bool tryProbe(auto probe) {
    try {
        probe();
        return true;
    } catch (const DeviceError&) {
        return false;
    }
}

bool hasAmdTransform(gpu::MediaFoundation& service) {
    // Locals are destroyed in reverse order, so what `Startup` put into `use` is released before
    // `thread` is.
    const auto thread = service.EnterThread();
    std::unique_ptr<gpu::Object> use;
    service.Startup(use);  // Listing may work even if this does not.
    std::vector<gpu::mf::EncoderClass> classes;
    return service.ListHardwareEncoders(classes) >= 0 && std::ranges::count(classes, gpu::mf::EncoderClass::Amd) != 0;
}

void probeAmd(const gpu::Services& services, Devices& devices) {
    size_t openVideoCount = 0;
    // When this throws, the assignment never happens and the count stays 0, so the transform alone
    // can still yield a device.
    tryProbe([&] { openVideoCount = findVceDevices(services).size(); });
    const bool hasTransform = services.mediaFoundation && hasAmdTransform(*services.mediaFoundation);

    // The listing of transforms tells that an AMD encoder exists but not on which GPU, so it is
    // credited to ID 0. Two OpenVideo devices and a transform give ID 0 with both codecs and ID 1
    // with OpenVideo only; no OpenVideo device and a transform give ID 0 with the transform only.
    for (size_t id = 0; id < std::max<size_t>(openVideoCount, hasTransform ? 1 : 0); ++id) {
        HwDevice device{u"AMD GPU", HwVendor::Amd, static_cast<int64_t>(id)};
        if (id < openVideoCount) device.codecs.items.push_back(kVceOpenVideo);
        if (id == 0 && hasTransform) device.codecs.items.push_back(kVceTransform);
        devices.push_back(std::move(device));
    }
}

// The encoder cannot choose among Intel devices, so they all have ID 0.
void probeIntel(const gpu::Services& services, Devices& devices) {
    if (!services.quickSync) return;
    for (const int32_t implementation : gpu::qsv::kAdapterImplementations) {
        std::unique_ptr<gpu::qsv::Session> session;
        // Opening a session is the whole test. The session ends with its iteration, before the
        // next implementation is tried.
        if (services.quickSync->OpenSession(implementation, session) != 0) continue;
        devices.push_back({u"Intel GPU", HwVendor::Intel, 0});
        devices.back().codecs.items.push_back(kQsvH264);
    }
}

void probeNvidiaDevice(const gpu::Services& services, int ordinal, Devices& devices) {
    // Declared before `session`, so that the session, which was opened on this context, is
    // destroyed first.
    const CudaDevice cuda = openCudaDevice(*services.cuda, ordinal);
    std::unique_ptr<gpu::nvenc::Session> session;
    std::vector<gpu::nvenc::Codec> offered;
    if (services.nvenc->OpenSession(cuda.context.get(), session) != 0) return;
    if (session->ListCodecs(offered) != 0 || offered.empty()) return;

    std::string name;
    // A missing name is no reason to drop a device that can encode.
    if (services.cuda->GetName(cuda.handle, name) != 0) name = "Nvidia GPU";
    HwDevice device{fromUtf8(name), HwVendor::Nvidia, ordinal};
    if (std::ranges::count(offered, gpu::nvenc::Codec::H264) != 0) device.codecs.items.push_back(kNvencH264);
    if (std::ranges::count(offered, gpu::nvenc::Codec::Hevc) != 0) device.codecs.items.push_back(kNvencHevc);
    devices.push_back(std::move(device));
}

void probeNvidia(const gpu::Services& services, Devices& devices) {
    int count = 0;
    // The services are tested first because the probe dereferences `cuda`. When CUDA does not
    // start, no NVIDIA device is listed.
    if (!services.cuda || !services.nvenc || !tryProbe([&] { count = startCuda(*services.cuda); })) return;
    for (int ordinal = 0; ordinal < count; ++ordinal) {
        // Each device has its own `tryProbe`, so a failure leaves the later ones their turn. The
        // ordinal stays the ID: if device 0 fails and device 1 passes, the list starts with ID 1.
        tryProbe([&] { probeNvidiaDevice(services, ordinal, devices); });
    }
}

}  // namespace

void Hardware::refresh(HwVendor vendor) {
    const gpu::Services services = gpu::InstalledServices();
    const bool all = vendor == HwVendor::All;
    // The whole list goes, even when one vendor is asked for. Pointers obtained earlier from `at`
    // become invalid here.
    devices_.items.clear();
    if (all || vendor == HwVendor::Amd) probeAmd(services, devices_.items);
    if (all || vendor == HwVendor::Intel) probeIntel(services, devices_.items);
    if (all || vendor == HwVendor::Nvidia) probeNvidia(services, devices_.items);
}

bool Hardware::hasHardwareCodec(HwCodecType type, HwApi api, int64_t deviceId) const {
    const auto fits = [&](const HwCodec& codec) { return codec.codecType == type && codec.api == api; };
    return std::ranges::any_of(devices_.items, [&](const HwDevice& device) {
        // IDs repeat between vendors and among Intel devices, so the search goes on past a device
        // whose ID matches but whose codecs do not.
        return device.ID == deviceId && std::ranges::any_of(device.codecs.items, fits);
    });
}

}  // namespace dazud::codecs
