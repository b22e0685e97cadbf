// Simulated CUDA and NVENC.
#include <gtest/gtest.h>

#include "hardware/simulation/machine.h"

namespace test::simulation {
namespace {

using namespace nvenc;

struct FakeCuda : Cuda {
    // Looked up at each call, so a test may change the list of GPUs between two encodings.
    static auto& Gpus() { return Machine::Current().nvidiaGpus; }

    Status Init() override { return Call("Init"); }
    Status CountDevices(int& count) override {
        count = static_cast<int>(Gpus().size());
        return Call("CountDevices");
    }
    Status GetDevice(uint32_t ordinal, int& device) override {
        device = static_cast<int>(ordinal);
        // An ordinal past the end fails without being recorded as a call. With one GPU, ordinal 0
        // is the only one accepted.
        return ordinal < Gpus().size() ? Call("GetDevice") : kFailure;
    }
    Status GetName(int device, std::string& name) override {
        name = Gpus()[device].name;
        return Call("GetName");
    }
    Status GetComputeCapability(int device, ComputeCapability& capability) override {
        capability = Gpus()[device].capability;
        return Call("GetComputeCapability");
    }
    Status CreateContext(int device, std::shared_ptr<Object>& context) override {
        // FakeSession::ListCodecs finds its GPU by this index, so a context has to be created
        // before the codecs are listed.
        Machine::Current().device = device;
        return Make<Counted<>>("CreateContext", context);
    }
    Status PopContext() override { return Call("PopContext"); }
};

struct FakeInput : Counted<InputBuffer> {
    // Rows are 40 bytes longer than the picture is wide, so a copy that takes the pitch for the
    // width garbles the result. A 70 by 38 buffer has a pitch of 110 and 110 * 38 * 3 / 2 = 6270
    // bytes.
    FakeInput(uint32_t width, uint32_t height) : pitch(width + 40), bytes(pitch * height * 3 / 2) {}

    Status Lock(Mapping& mapping) override {
        mapping = {bytes.data(), pitch};
        return Call("LockInput");
    }
    Status Unlock() override { return Call("UnlockInput"); }

    // Must stay declared before `bytes`, whose size is computed from it during construction.
    uint32_t pitch;
    Bytes bytes;
};

// FakeSession::EncodePicture fills the fields, and Lock hands them over as one access unit.
struct FakeBitstream : Counted<BitstreamBuffer> {
    Status Lock(AccessUnit& unit) override {
        unit = {bytes, type, timeStamp};
        return Call("LockBitstream");
    }
    void Unlock() override {}

    Bytes bytes;
    PictureType type = PictureType::Idr;
    uint64_t timeStamp = 0;
};

struct FakeEvent : Counted<CompletionEvent> {
    bool Wait(std::optional<std::chrono::milliseconds> limit) override {
        // Taking the signal also clears it, so each signal satisfies one wait and a buffer can be
        // used again.
        if (std::exchange(signalled, false)) return true;
        EXPECT_TRUE(limit) << "This wait would never end.";
        // The limit passes on the virtual clock alone, so a timeout costs no real time.
        if (limit) Machine::Current().clock.elapsed += *limit;
        return false;
    }

    // Set by EncodePicture, except when that is the hanging call.
    bool signalled = false;
};

struct FakeSession : Counted<Session> {
    Status ListCodecs(std::vector<Codec>& codecs) override {
        // The checked access throws if the remembered index is not in the list.
        codecs = machine.nvidiaGpus.at(machine.device).codecs;
        return Call("ListCodecs");
    }
    Status Initialize(const Config& config) override {
        // EncodePicture reads the picture size and codec from here, so Initialize must come before
        // the first picture.
        machine.nvencConfig = config;
        return Call("Initialize");
    }
    Status CreateInputBuffer(int32_t width, int32_t height, std::unique_ptr<InputBuffer>& buffer) override {
        return Make<FakeInput>("CreateInputBuffer", buffer, width, height);
    }
    Status CreateBitstreamBuffer(uint32_t, std::unique_ptr<BitstreamBuffer>& buffer) override {
        return Make<FakeBitstream>("CreateBitstreamBuffer", buffer);
    }
    Status RegisterEvent(std::unique_ptr<CompletionEvent>& event) override {
        return Make<FakeEvent>("RegisterEvent", event);
    }
    Status EncodePicture(IoBuffer& buffer, uint64_t timeStamp, PictureStructure) override {
        // A failure leaves the bitstream, the event and the picture count as they were.
        if (Call("EncodePicture")) return kFailure;
        const Config& config = machine.nvencConfig;
        // The casts hold because this session's own Create and Register methods make these types.
        const auto& input = static_cast<FakeInput&>(*buffer.input);
        auto& output = static_cast<FakeBitstream&>(*buffer.bitstream);
        const uint8_t* luma = input.bytes.data();
        // Of an HEVC stream only the first picture is reported as IDR, and the rest as P. In H.264
        // every picture is IDR.
        output.type = config.codec == Codec::Hevc && count != 0 ? PictureType::P : PictureType::Idr;
        // The qualification is needed, since the member of the same name hides the function of the
        // namespace.
        output.bytes = simulation::EncodePicture(
            {luma, luma + input.pitch * config.height, input.pitch, config.width, config.height}, count++);
        output.timeStamp = timeStamp;
        static_cast<FakeEvent&>(*buffer.done).signalled = machine.hangingCall != "EncodePicture";
        // `count` has already gone up, so the first picture answers 0, the second kNeedMoreInput,
        // the third 0. The output is filled in either case, so the caller must not take
        // kNeedMoreInput for a failure.
        return count % 2 == 0 ? kNeedMoreInput : 0;
    }
    Status EndStream(CompletionEvent&) override { return Call("EndStream"); }

    Machine& machine = Machine::Current();
    size_t count = 0;
};

struct FakeNvenc : Nvenc {
    Status OpenSession(Object* device, std::unique_ptr<Session>& session) override {
        // A session without a device is refused before the call is recorded.
        return device ? Make<FakeSession>("OpenSession", session) : kFailure;
    }
};

}  // namespace

// The local static is made on first use and lasts until the program ends, outliving the machine of
// any single test.
Cuda& SimulatedCuda() {
    static FakeCuda service;
    return service;
}

Nvenc& SimulatedNvenc() {
    static FakeNvenc service;
    return service;
}

}  // namespace test::simulation
