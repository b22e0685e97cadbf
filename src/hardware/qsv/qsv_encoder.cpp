/*
 * Encodes video frames on Intel hardware through a Quick Sync session. The constructor opens the
 * session, checks the parameters, allocates surfaces, initialises and then learns the output size.
 * Each frame is copied as NV12 into a surface that the driver has released, submitted, and waited
 * for if an access unit has started. Surfaces are Direct3D 11 textures when there is an allocator,
 * otherwise they lie in memory that the session object owns. Draining submits no surface until the
 * driver has nothing left.
 */
#include <algorithm>
#include <chrono>

#include "hardware/device_wait.h"
#include "hardware/encoders.h"
#include "hardware/qsv/qsv_params.h"
#include "hardware/qsv/surface_allocator.h"

namespace dazud::codecs {
namespace {

using namespace gpu::qsv;
using namespace std::chrono_literals;

// Time stamps count in 90 kHz ticks, so a decode time stamp of 3600 becomes 0.04.
constexpr double kTicksPerSecond = 90'000;

// A warning passes.
void check(Status status, CodecError code, const char* call) {
    if (status < 0) throw DeviceError(code, std::string(call) + " mfxStatus=" + std::to_string(status));
}

[[noreturn]] void failWith(const char* text, Status status) {
    throw DeviceError(CodecError::Failed, text + std::to_string(status));
}

PictureType toPictureType(uint32_t frameType) {
    if (frameType & kFrameP) return PictureType::P;
    if (frameType & kFrameB) return PictureType::B;
    return frameType & (kFrameI | kFrameIdr) ? PictureType::I : PictureType::None;
}

class QsvSession final : public EncodeSession {
public:
    explicit QsvSession(EncodeJob& job) : frame_(job.frame) {
        openSession();
        // openSession must come first, because it fills in version_, which limits the parameters,
        // and allocator_, which decides where the surfaces lie.
        Params params = makeQsvParams(job, version_);
        params.inVideoMemory = allocator_ != nullptr;
        check(session_->Query(params), CodecError::Unsupported, "MFXVideoENCODE_Query()");
        allocateSurfaces();
        check(session_->Init(), CodecError::Unsupported, "MFXVideoENCODE_Init()");

        int32_t kilobytes = 0;
        check(session_->QueryBufferSize(kilobytes), CodecError::Unsupported, "MFXVideoENCODE_GetVideoParam()");
        // Handed back to the caller through the job: 500 kilobytes become 500000 bytes.
        job.outputBufferSize = kilobytes * 1000;
    }

    // Returns true even when the driver only took the frame in; the output is then left as it was,
    // and the access unit comes with a later call.
    bool encode(const MediaSample& input, MediaSample& output) override {
        // A locked surface is still in use by the driver, and new pixels would spoil a picture
        // that it has yet to encode or refer to.
        const auto surface = std::ranges::find_if(surfaces_, [&](auto& each) { return !session_->IsLocked(each); });
        if (surface == surfaces_.end()) throw DeviceError(CodecError::Failed, "No free encoder surface");
        copyInputToSurface(input, *surface);
        if (submit(&*surface, *output.buffer())) collect(output);
        return true;
    }

    bool drain(MediaSample& output) override {
        // A null surface tells the driver that no input follows. kMoreData then means that nothing
        // is left, which ends the draining.
        if (!submit(nullptr, *output.buffer())) return false;
        collect(output);
        return true;
    }

private:
    void openSession() {
        const bool viaD3D11 = isD3D11Usable();
        int32_t implementation = viaD3D11 ? kAnyHardware | kViaD3D11 : kAnyHardware;
        gpu::QuickSync* quickSync = gpu::InstalledServices().quickSync;
        if (!quickSync) {
            throw DeviceError(CodecError::QuickSyncNotFound,
                              "Intel Quick Sync Video is not available: the library was built without libvpl, through "
                              "which it finds Intel's runtime.");
        }
        const std::string failure =
            "libvpl found no Intel Quick Sync Video runtime that opens a device: MFXInit(impl=" +
            std::to_string(implementation) + ", ver=1.3) returned";
        check(quickSync->OpenSession(implementation, session_), CodecError::QuickSyncNotFound, failure.c_str());

        if (viaD3D11) {
            allocator_ = createHWDevice(*session_);
            check(allocator_ ? 0 : kDeviceFailed, CodecError::Failed, "CreateHWDevice()");
            check(session_->SetDevice(allocator_->device()), CodecError::Failed, "SetHandle()");
            check(session_->SetFrameAllocator(*allocator_), CodecError::Failed, "SetFrameAllocator()");
        }
        check(session_->QueryImplementation(implementation), CodecError::Unsupported, "MFXQueryIMPL()");
        check(session_->QueryVersion(version_), CodecError::Unsupported, "MFXQueryVersion()");
    }

    void allocateSurfaces() {
        SurfaceRequest request;
        check(session_->QuerySurfaces(request), CodecError::Unsupported, "MFXVideoENCODE_QueryIOSurf()");
        if (request.width < frame_.width || request.height < frame_.height) {
            throw DeviceError(CodecError::Unsupported, "Frame is larger than the encoder's surfaces");
        }
        if (allocator_) {
            // Without this flag Unlock would not copy the staging texture into the texture that
            // the encoder reads.
            request.memoryType |= kWillWrite;
            std::vector<SurfaceId> ids;
            check(allocator_->Alloc(request, ids), CodecError::OutOfMemory, "frameAllocator->Alloc()");
            for (const SurfaceId id : ids) surfaces_.push_back({.id = id});
            return;
        }

        // A 720x576 surface gets a pitch of 736 and 736 * 576 = 423936 luma bytes; the half-height
        // chroma plane brings it to 635904.
        const uint32_t pitch = roundUpTo(request.width, 32);
        const size_t lumaSize = size_t{pitch} * roundUpTo(request.height, 32);
        const size_t surfaceSize = lumaSize * 3 / 2;
        // Sized once for all surfaces, because they keep pointers into it that a later growth
        // would invalidate.
        memory_.resize(request.count * surfaceSize);
        for (size_t offset = 0; offset < memory_.size(); offset += surfaceSize) {
            uint8_t* luma = &memory_[offset];
            // NV12 interleaves the chroma samples, so V starts one byte after U.
            surfaces_.push_back({.data = {{luma, luma + lumaSize, luma + lumaSize + 1}, pitch}});
        }
    }

    void copyInputToSurface(const MediaSample& input, Surface& surface) {
        // Surfaces in memory_ already carry their pointers; a texture has them only between Lock
        // and Unlock.
        FrameData data = surface.data;
        if (const Status status = allocator_ ? allocator_->Lock(surface.id, data) : 0; status != 0) {
            failWith("frameAllocator->Lock() sts=", status);
        }
        surface.timeStamp = toTimeStamp(input.startTime(), kTicksPerSecond);
        frame_.copyToNv12(input.bytes().data(), data.components[0], data.components[1], data.pitch);
        if (allocator_) allocator_->Unlock(surface.id);
    }

    // True when an access unit is on its way into `buffer`. The driver has no way to say when it is no longer busy.
    bool submit(const Surface* surface, MediaBuffer& buffer) {
        const auto deadline = clock_.Now() + kDevicePatience;
        while (true) {
            bool started = false;
            // kMoreData means that the frame was taken without output. Success, or a warning with
            // `started` set, means that output is coming. Another warning is tried again until the
            // deadline, and an error throws at once.
            const Status status = session_->EncodeFrame(surface, buffer.freeBytes(), started);
            if (status == kMoreData) return false;
            if (status == 0 || (status > 0 && started)) return true;
            if (status < 0 || clock_.Now() > deadline) {
                failWith("MFXVideoENCODE_EncodeFrameAsync() failed. mfxStatus=", status);
            }
            if (status == kDeviceBusy) clock_.Sleep(1ms);
        }
    }

    // Returns only a finished access unit: kInExecution is asked again until the deadline, and
    // another status throws.
    AccessUnit synchronize() {
        const auto deadline = clock_.Now() + kDevicePatience;
        AccessUnit unit;
        while (true) {
            const Status status = session_->Synchronize(kDevicePatience.count(), unit);
            if (status == 0) return unit;
            if (status != kInExecution || clock_.Now() > deadline) {
                failWith("MFXVideoCORE_SyncOperation() failed. mfxStatus=", status);
            }
            clock_.Sleep(5ms);
        }
    }

    void collect(MediaSample& output) {
        const AccessUnit unit = synchronize();
        if (unit.length == 0) return;
        if (!output.buffer()->setData(static_cast<int32_t>(unit.offset), static_cast<int32_t>(unit.length))) {
            throw DeviceError(CodecError::NotEnoughBuffer);
        }
        // The second field's type lies in the upper byte. Joining both makes the frame a key frame
        // if either field is IDR.
        const uint32_t ofEitherField = unit.frameType | unit.frameType >> 8;
        output.setFlags(ofEitherField & kFrameIdr ? kSampleKeyFrame : 0);
        output.setPictureType(toPictureType(ofEitherField));
        output.setStartTime(fromTimeStamp(unit.timeStamp, kTicksPerSecond));
        // Decode time stamps need version 1.6, and -1 stands for none. The end time carries the
        // decode time here.
        if (isAtLeast(version_, 6) && unit.decodeTimeStamp != -1) {
            output.setEndTime(static_cast<double>(unit.decodeTimeStamp) / kTicksPerSecond);
        }
    }

    gpu::Clock& clock_ = *gpu::InstalledServices().clock;
    FrameLayout frame_;
    Version version_;
    std::unique_ptr<D3D11SurfaceAllocator> allocator_;  // Null when the surfaces lie in `memory_`.
    std::vector<uint8_t> memory_;
    std::vector<Surface> surfaces_;
    std::unique_ptr<Session> session_;  // Last, so that it ends before all that it uses.
};

void checkInput(const VideoStreamInfo& input) {
    const ColorFormat format = input.colorFormat();
    if (format == ColorFormat::NV12 || format == ColorFormat::YV12 || format == ColorFormat::YUV420) return;
    throw DeviceError(CodecError::Unsupported,
                      "NV12, YV12 and YUV420 are the supported input color formats. Unsupported format: " +
                          std::to_string(static_cast<int32_t>(format)));
}

constexpr EncoderKind kQuickSync = {
    .name = "h264-enc-qsv",
    .checkInput = checkInput,
    .openSession = startSession<QsvSession>,
    .noInputInfo = {CodecError::NullPointer, "Input or output stream info is null"},
    .noOutput = "Output buffer is null",
    .outputTooSmall = "Output buffer capacity not enough",
    .wrongInputSize = "Input buffer dataSize is not equal to the video frame size",
    .reopens = true,
    .keepsOutputInfo = true,
    .needsExactInputSize = true,
};

}  // namespace

RefPtr<Codec> createQSVEncoder() {
    return createHardwareEncoder(kQuickSync);
}

}  // namespace dazud::codecs
