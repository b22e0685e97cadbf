/*
 * Encodes frames to H.264 through OpenCL and the OpenVideo library, one frame in and one frame
 * out. `openSession` derives the configuration and opens a session; each `encode` then uploads the
 * picture to an OpenCL buffer, starts a task, waits for its event and collects the bitstream.
 * Events and tasks are polled for a limited time, and a device that does not finish becomes a
 * `DeviceError`. Handles are nonzero while owned, and `release` gives them back for `close`, the
 * destructor and an open that failed halfway.
 */
#include <algorithm>
#include <array>

#include "hardware/amd_openvideo/open_video_config.h"
#include "hardware/amd_openvideo/vce_devices.h"
#include "hardware/device_wait.h"
#include "hardware/encoders.h"

namespace dazud::codecs {
namespace {

using namespace gpu::ov;

// The device has usually finished once the task's event came; the pause spares the processor when it has not.
constexpr std::chrono::milliseconds kQueryPause(1);

constexpr std::pair<ConfigSection, const char*> kReadBacks[] = {
    {ConfigSection::PictureControl, "OVEncodeGetPictureControlConfig"},
    {ConfigSection::RateControl, "OVEncodeGetRateControlConfig"},
    {ConfigSection::MotionEstimation, "OVEncodeGetMotionEstimationConfig"},
    {ConfigSection::Rdo, "OVEncodeGetRDOControlConfig"},
};

void checkCall(bool succeeded, const char* step) {
    if (!succeeded) throw DeviceError(CodecError::Failed, step, 0);
}

// The first call of a series that failed.
struct FirstFailure {
    const char* step = nullptr;
    Status status = 0;

    // Keeps the first failure, so that what fails in its wake does not hide the cause.
    void note(bool failed, const char* call, Status result = 0) {
        if (failed && !step) *this = {call, result};
    }
    void noteStatus(Status result, const char* call) { note(result != 0, call, result); }
    void noteHang(const char* call) {
        note(true, call);
        // Set after `note`, whose assignment replaces the whole record, this flag included.
        hung = true;
    }
    void raise() const {
        if (hung) throw stillRunning(step);
        if (step) throw DeviceError(CodecError::Failed, step, status);
    }

    static DeviceError stillRunning(const char* call) {
        return {CodecError::Failed, std::string(call) + ": the command was still running after " +
                                        std::to_string(kDevicePatience.count()) + " ms"};
    }

    bool hung = false;
};

// Encodes one frame at a time, and waits for it.
class AmdOpenVideoSession final : public EncodeSession {
public:
    // Rows are padded to a multiple of 256 bytes: a width of 1920 gives 2048.
    explicit AmdOpenVideoSession(FrameLayout frame) : frame_(frame), pitch_(roundUpTo(frame.width, 256)) {}
    ~AmdOpenVideoSession() override { release(); }

    void open(int64_t deviceIndex, const Config& config) {
        const auto devices = findVceDevices(services_);
        if (deviceIndex >= std::ssize(devices)) {
            throw DeviceError(CodecError::InvalidParameter, "The specified AMD VCE is not found", deviceIndex);
        }
        const VceDevice& device = devices[std::max<int64_t>(deviceIndex, 0)];
        checkStep(cl().CreateContext(device.platform, device.openClDevice, context_), "clCreateContext");

        session_ = ov().CreateSession(context_, device.identifier, config);
        checkCall(session_ != 0, "OVEncodeCreateSession");
        checkCall(ov().SendConfig(session_, config), "OVEncodeSendConfig");
        for (const auto& [section, call] : kReadBacks) checkCall(ov().ReadBack(session_, section), call);

        checkStep(cl().CreateQueue(context_, device.openClDevice, queue_), "clCreateCommandQueue");
        // An NV12 frame is a luma plane and half as much chroma. 1920 by 1080 gives 2048 * 1088 *
        // 3 / 2 = 3,342,336 bytes.
        const size_t bufferSize = pitch_ * roundUpTo(frame_.height, 32) * 3 / 2;
        for (Handle& buffer : buffers_) checkStep(cl().CreateBuffer(context_, bufferSize, buffer), "clCreateBuffer");
    }

    bool encode(const MediaSample& input, MediaSample& output) override {
        const Handle buffer = buffers_[framesEncoded_ % buffers_.size()];
        upload(input, buffer);

        Handle event = 0;
        checkCall(ov().StartTask(session_, buffer, framesEncoded_ == 0, event), "OVEncodeTask");
        ++framesEncoded_;
        const bool ended = commandEnded(event);
        // Waiting on a command that has not ended could block without limit. The event is released
        // before either failure is thrown, so that it is not left behind.
        const Status waited = ended ? cl().Wait(event) : 0;
        cl().ReleaseEvent(event);
        if (!ended) throw FirstFailure::stillRunning("clWaitForEvents");
        checkStep(waited, "clWaitForEvents");

        collect(output);
        output.setStartTime(input.startTime());
        output.setEndTime(input.endTime());
        return true;
    }

    bool drain(MediaSample& /*output*/) override { return false; }
    // Reports the first release that failed, which the destructor would drop; the handles are zero
    // afterwards, so the destructor finds nothing more to release.
    void close() override { release().raise(); }

private:
    gpu::OpenCl& cl() const { return *services_.openCl; }
    gpu::OpenVideo& ov() const { return *services_.openVideo; }

    // clWaitForEvents has no limit of its own, so the event is asked first, pausing between questions. True once its
    // command is no longer on its way, or the question fails, so that clWaitForEvents can say why; false after a
    // minute.
    bool commandEnded(Handle event) {
        // OpenCL gives 0 for a complete command, a negative number for a failed one and positive
        // ones while it is queued or running.
        return pollDevice(*services_.clock, kQueryPause, [&] {
            int32_t execution = 0;
            return cl().QueryEvent(event, execution) != 0 || execution <= 0;
        });
    }

    // Waits for a command of the queue, and releases its event whatever happens.
    void finish(Handle event, FirstFailure& failure) {
        // Without the flush the command might not reach the device while its event is polled.
        failure.noteStatus(cl().Flush(queue_), "clFlush");
        // `failure` may already hold an earlier step's failure; then there is no wait, but the
        // event is still released.
        if (!failure.step && !commandEnded(event)) failure.noteHang("clWaitForEvents");
        if (!failure.step) failure.noteStatus(cl().Wait(event), "clWaitForEvents");
        failure.noteStatus(cl().ReleaseEvent(event), "clReleaseEvent");
    }

    void upload(const MediaSample& input, Handle buffer) {
        uint8_t* memory = nullptr;
        Handle event = 0;
        checkStep(cl().Map(queue_, buffer, memory, event), "clEnqueueMapBuffer");
        FirstFailure failure;
        finish(event, failure);
        if (!failure.step) frame_.copyToNv12(input.bytes().data(), memory, memory + pitch_ * frame_.height, pitch_);

        // Unmaps even when the wait failed, so that the buffer does not stay mapped, and raises
        // the first failure only at the end.
        const Status unmapped = cl().Unmap(queue_, buffer, event);
        failure.noteStatus(unmapped, "clEnqueueUnmapMemObject");
        // If the unmap failed there is no new event to wait for or release.
        if (unmapped == 0) finish(event, failure);
        failure.raise();
    }

    void collect(MediaSample& output) {
        TaskDescription task;
        const bool ended = pollDevice(*services_.clock, kQueryPause, [&] {
            checkCall(ov().QueryTask(session_, task), "OVEncodeQueryTaskDescription");
            return task.status != TaskStatus::Running;
        });
        if (!ended) {
            throw DeviceError(CodecError::Failed, "OVEncodeQueryTaskDescription: the task was still running after " +
                                                      std::to_string(kDevicePatience.count()) + " ms");
        }
        const bool complete = task.status == TaskStatus::Complete;
        // Copied before the task is released, while its bitstream is still there. With nothing to
        // copy this is true, so that a failed task is reported by its status and not as lack of
        // memory.
        const bool copied = !complete || task.bitstream.empty() || output.buffer()->append(task.bitstream);
        // Released before the results are checked, so that a failed task or copy is given back
        // too.
        const bool released = ov().ReleaseTask(session_, task.id);
        if (!complete) throw DeviceError(CodecError::Failed, "Encode task status", static_cast<int>(task.status));
        if (!copied) throw DeviceError(CodecError::OutOfMemory);
        checkCall(released, "OVEncodeReleaseTask");
    }

    // Releases everything, even after a failure.
    FirstFailure release() {
        FirstFailure failure;
        for (Handle& buffer : buffers_) {
            // Zeroing the handle as it is released makes a second call skip it.
            if (buffer) failure.noteStatus(cl().ReleaseBuffer(std::exchange(buffer, 0)), "clReleaseMemObject");
        }
        if (queue_) failure.noteStatus(cl().ReleaseQueue(std::exchange(queue_, 0)), "clReleaseCommandQueue");
        if (session_) failure.note(!ov().DestroySession(std::exchange(session_, 0)), "OVEncodeDestroySession");
        // The context goes last, as the session, the queue and the buffers were made from it.
        if (context_) failure.noteStatus(cl().ReleaseContext(std::exchange(context_, 0)), "clReleaseContext");
        return failure;
    }

    gpu::Services services_ = gpu::InstalledServices();
    FrameLayout frame_;
    size_t pitch_;
    Handle context_ = 0;
    Handle session_ = 0;
    Handle queue_ = 0;
    std::array<Handle, 2> buffers_{};
    // Counts started tasks; its parity picks the buffer, and zero marks the first task of the
    // session.
    uint64_t framesEncoded_ = 0;
};

void checkInput(const VideoStreamInfo& input) {
    requireYuv420(input);
    if (input.scanType() == ScanType::TopFieldFirst || input.scanType() == ScanType::BottomFieldFirst) {
        throw DeviceError(CodecError::Unsupported, "Interlaced encoding is not supported");
    }
}

std::unique_ptr<EncodeSession> openSession(EncodeJob& job) {
    const H264EncoderParams* params = job.h264Params();
    auto session = std::make_unique<AmdOpenVideoSession>(job.frame);
    // Without parameters, device 0 is asked for and the configuration rests on the defaults and
    // the output stream.
    session->open(params ? params->hardwareDevice : 0, makeAmdEncoderConfig(*job.output, params));
    return session;
}

constexpr EncoderKind kOpenVideo = {
    .name = "h264-enc-vce-ov",
    .checkInput = checkInput,
    .openSession = openSession,
    .succeedsAtEndOfStream = true,
};

}  // namespace

RefPtr<Codec> createAmdH264Encoder() {
    return createHardwareEncoder(kOpenVideo);
}

}  // namespace dazud::codecs
