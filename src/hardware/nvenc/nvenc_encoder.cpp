/*
 * Encodes H.264 and HEVC through NVENC, with a ring of buffers between the caller and the device.
 * The constructor turns the job into settings, opens the device and the session on it, and
 * allocates the ring. After that, encode fills the next free slot and submits it, while takeOldest
 * waits for the slot submitted first and copies its bitstream out. Output therefore starts to
 * appear once the ring is full, and drain fetches the rest. A session that has begun to drain
 * accepts no more input.
 */
#include <algorithm>

#include "hardware/device_wait.h"
#include "hardware/encoders.h"
#include "hardware/graphics_device.h"
#include "hardware/nvenc/cuda_device.h"
#include "hardware/nvenc/nvenc_settings.h"

namespace dazud::codecs {
namespace {

namespace nv = gpu::nvenc;

// 2 << 20 is 2,097,152 bytes, or 2 MiB, for each slot of the ring.
constexpr uint32_t kBitstreamBufferSize = 2 << 20;
constexpr size_t kSpareBuffers = 3;  // Beyond one for each picture from an anchor to the next.
constexpr std::chrono::milliseconds kEndOfStreamWait(500);

void checkEncoding(nv::Status status) {
    checkStep(status, "NVENC error:");
}

std::shared_ptr<gpu::Object> createCudaDevice(uint32_t index) {
    gpu::Cuda* cuda = gpu::InstalledServices().cuda;
    if (!cuda) {
        throw DeviceError(CodecError::NvencNotFound,
                          "NVIDIA NVENC is not available: the library has no binding to NVIDIA's CUDA driver on this "
                          "platform, so it looked for none.");
    }
    const auto count = static_cast<uint32_t>(startCuda(*cuda));
    // With two devices, 0 and 1 pass. A count of 0 skips this test and leaves the error to
    // openCudaDevice.
    if (count != 0 && index >= count) throw DeviceError(CodecError::NvencNotFound, "Invalid Device Id", index);
    return openCudaDevice(*cuda, index).context;
}

std::shared_ptr<gpu::Object> createDirect3DDevice(gpu::GraphicsApi api, const std::string& name, uint32_t index) {
    const DeviceAttempt attempt = createGraphicsDevice(api, {index});
    if (attempt.device) return attempt.device;

    using enum DeviceAttempt::Stage;
    const bool isD3D9 = api == gpu::GraphicsApi::D3D9;
    // The stage at which the attempt ended picks the error, so that a missing library, a bad index
    // and a failed device creation can be told apart.
    switch (attempt.failedAt) {
        case Libraries: throw DeviceError(CodecError::MissingDependency, findMissingLibrary(api));
        case Adapters:
            throw DeviceError(CodecError::Failed, isD3D9 ? "Direct3DCreate9 error" : "CreateDXGIFactory1 error");
        case Choice: throw DeviceError(CodecError::Failed, name + ": Invalid Device Id", index);
        default:
            throw DeviceError(CodecError::Failed, name + (isD3D9 ? ": " : "") + "CreateDevice error", attempt.result);
    }
}

// Null for an unknown type, which the driver then refuses.
std::shared_ptr<gpu::Object> createDevice(NvDeviceType type, uint32_t index) {
    switch (type) {
        // The cast from a plain number in chooseDevice can yield a value outside the enumeration,
        // so the switch may match no case.
        case NvDeviceType::CUDA: return createCudaDevice(index);
        case NvDeviceType::DX9: return createDirect3DDevice(gpu::GraphicsApi::D3D9, "D3D9", index);
        case NvDeviceType::DX10: return createDirect3DDevice(gpu::GraphicsApi::D3D10, "D3D10", index);
        case NvDeviceType::DX11: return createDirect3DDevice(gpu::GraphicsApi::D3D11, "D3D11", index);
    }
    return nullptr;
}

PictureType toPictureType(nv::PictureType type) {
    switch (type) {
        case nv::PictureType::I:
        case nv::PictureType::Idr: return PictureType::I;
        case nv::PictureType::P: return PictureType::P;
        case nv::PictureType::B:
        case nv::PictureType::BI: return PictureType::B;
        default: return PictureType::None;
    }
}

// Keeps a ring of pictures in flight, so that the device works while the next one is copied.
class NvencSession final : public EncodeSession {
public:
    explicit NvencSession(const EncodeJob& job) : frame_(job.frame), settings_(makeNvEncoderSettings(job)) {
        // The order is fixed: the session needs the device, the codec is looked up before
        // Initialize relies on it, and buffers are created on an initialised session.
        device_ = createDevice(settings_.deviceType, settings_.deviceIndex);
        gpu::Nvenc* nvenc = gpu::InstalledServices().nvenc;
        // Without an NVENC binding the status is kLibraryMissing, so both cases end in the same
        // error.
        checkStep(nvenc ? nvenc->OpenSession(device_.get(), session_) : nv::kLibraryMissing, "Failed to load NVENC",
                  CodecError::NvencNotFound);
        checkStep(checkCodec(), "Missing NVENC codec", CodecError::NvencNotFound);
        checkStep(session_->Initialize(settings_.config), "Failed to configure NVENC", CodecError::InitFailed);
        allocateRing();
    }

    bool encode(const MediaSample& input, MediaSample& output) override {
        if (draining_) throw DeviceError(CodecError::InvalidOperation, "Input after the end of the stream");
        // A full ring has no free slot, so this waits for the oldest picture. Otherwise output
        // stays untouched, and the input is taken in both cases.
        if (pending_ == ring_.size()) takeOldest(output);

        // The free slot follows the pending ones, wrapping at the end: in a ring of 6 with oldest_
        // 4 and pending_ 3, slots 4, 5 and 0 are in use and (4 + 3) % 6 picks 1.
        nv::IoBuffer& slot = ring_[(oldest_ + pending_) % ring_.size()];
        gpu::Mapping mapping;
        checkEncoding(slot.input->Lock(mapping));
        frame_.copyToNv12(input.bytes().data(), mapping);
        checkEncoding(slot.input->Unlock());

        const uint64_t timeStamp = toTimeStamp(input.startTime(), kHundredNanosecondTicks);
        const nv::Status status = session_->EncodePicture(slot, timeStamp, settings_.config.structure);
        // kNeedMoreInput is no failure: the driver holds the picture back until a later one
        // arrives, as it does with B frames. The slot still counts as pending.
        if (status != nv::kNeedMoreInput) checkEncoding(status);
        ++pending_;  // Not before: the event of a picture that was refused never comes.
        return true;
    }

    bool drain(MediaSample& output) override {
        // The end is signalled once, however often drain is called. It also releases pictures that
        // were held back for more input, without which the waits below could time out.
        if (!draining_) checkEncoding(session_->EndStream(*streamEnded_));
        draining_ = true;
        while (pending_ > 0) {
            takeOldest(output);
            // A picture that yielded no bytes is passed over, because true promises the caller an
            // output.
            if (!isEmpty(&output)) return true;
        }
        // The wait is bounded and its result ignored: the pictures have been fetched by now, so a
        // late event costs at most this delay.
        streamEnded_->Wait(kEndOfStreamWait);
        return false;
    }

private:
    nv::Status checkCodec() {
        std::vector<nv::Codec> offered;
        if (const nv::Status status = session_->ListCodecs(offered); status != 0) return status;
        // A codec that the device does not list is reported like a driver error; 0 is success.
        return std::ranges::count(offered, settings_.config.codec) != 0 ? 0 : nv::kInvalidParameter;
    }

    void allocateRing() {
        const auto check = [](nv::Status status) { checkStep(status, "Failed to allocate io buffers"); };
        // Two B frames give a frameIntervalP of 3 and so 6 slots. With fewer slots than
        // frameIntervalP, encode would wait for a picture that the driver holds until the next
        // anchor, which could not be submitted.
        ring_.resize(settings_.config.frameIntervalP + kSpareBuffers);
        for (nv::IoBuffer& slot : ring_) {
            check(session_->CreateInputBuffer(settings_.config.width, settings_.config.height, slot.input));
            check(session_->CreateBitstreamBuffer(kBitstreamBufferSize, slot.bitstream));
            check(session_->RegisterEvent(slot.done));
        }
        check(session_->RegisterEvent(streamEnded_));
    }

    void takeOldest(MediaSample& output) {
        nv::IoBuffer& slot = ring_[oldest_];
        // The slot leaves the ring before the wait, so after a throw the next call goes on with
        // the following picture. The reference stays usable, since only a later encode fills the
        // slot again.
        oldest_ = (oldest_ + 1) % ring_.size();
        --pending_;
        if (!slot.done->Wait(kDevicePatience)) {
            throw DeviceError(CodecError::Failed, "nvEncEncodePicture: the picture was not done after " +
                                                      std::to_string(kDevicePatience.count()) + " ms");
        }

        nv::AccessUnit unit;
        // The bytes are copied while the buffer is locked, and Unlock comes before the throw, so
        // that running out of memory does not leave it locked.
        checkEncoding(slot.bitstream->Lock(unit));
        const bool copied = output.buffer()->append(unit.bytes);
        slot.bitstream->Unlock();
        if (!copied) throw DeviceError(CodecError::OutOfMemory);

        output.setFlags(unit.type == nv::PictureType::Idr ? kSampleKeyFrame : 0);
        output.setPictureType(toPictureType(unit.type));
        // Type and time come from the access unit rather than from the input last submitted, which
        // is a later picture.
        output.setStartTime(fromTimeStamp(unit.timeStamp, kHundredNanosecondTicks));
        // Without a start time the sum would be a meaningless time. With one, a start of 400,000
        // and a duration of 333,333 ticks end at 733,333.
        if (unit.duration != 0 && unit.timeStamp != gpu::kNoTimeStamp) {
            output.setEndTime(fromTimeStamp(unit.timeStamp + unit.duration, kHundredNanosecondTicks));
        }
    }

    FrameLayout frame_;
    NvEncoderSettings settings_;
    // Each of the next four needs those above it.
    std::shared_ptr<gpu::Object> device_;
    std::unique_ptr<nv::Session> session_;
    std::unique_ptr<nv::CompletionEvent> streamEnded_;
    std::vector<nv::IoBuffer> ring_;
    size_t oldest_ = 0;
    // The pictures in flight are the pending_ slots from oldest_ on, and pending_ never exceeds
    // the size of the ring.
    size_t pending_ = 0;
    bool draining_ = false;
};

void checkInput(const VideoStreamInfo& input) {
    if (input.colorFormat() == ColorFormat::YUV420) return;
    throw DeviceError(CodecError::Unsupported, "Unsupported color format. YUV420 is the supported input color format.");
}

// Both kinds share one session class; the codec follows from the output's stream type in
// makeNvEncoderSettings.
constexpr EncoderKind kH264 = {"h264-enc-nv", StreamType::H264, checkInput, startSession<NvencSession>};
constexpr EncoderKind kHevc = {"h265-enc-nv", StreamType::HEVC, checkInput, startSession<NvencSession>};

}  // namespace

RefPtr<Codec> createNvH264Encoder() {
    return createHardwareEncoder(kH264);
}

RefPtr<Codec> createNvHevcEncoder() {
    return createHardwareEncoder(kHevc);
}

}  // namespace dazud::codecs
