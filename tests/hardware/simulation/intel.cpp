// Simulated graphics adapters and Quick Sync.
#include <gtest/gtest.h>

#include <algorithm>

#include "hardware/simulation/machine.h"

namespace test::simulation {
namespace {

// An NV12 texture in ordinary memory. Its rows are 24 bytes longer than the width, so code that
// takes the width for the pitch spoils the picture. At 16x16 the pitch is 40 and the buffer 40 *
// 16 * 3 / 2 = 960 bytes.
struct FakeTexture : Counted<Texture> {
    explicit FakeTexture(const TextureDescription& description)
        : pitch(description.width + 24), height(description.height), bytes(pitch * height * 3 / 2) {}
    ~FakeTexture() override { EXPECT_FALSE(mapped); }

    HResult Map(Mapping& mapping) override {
        // The first attempt on each texture always finds it still drawing, so a caller has to ask
        // again. This answer comes before `Call` and is not counted as a call.
        if (std::exchange(drawing, false) || Machine::Current().hangingCall == "Map") return kStillDrawing;
        mapping = {bytes.data(), pitch};
        mapped = Call("Map") == 0;
        return mapped ? kOk : kFailure;
    }
    void Unmap() override { mapped = false; }
    // Pitch and height stay as they are, so the source must have the same size.
    void CopyFrom(const Texture& source) override { bytes = static_cast<const FakeTexture&>(source).bytes; }

    // These three must stay in this order: members are initialised as declared, and the size of
    // `bytes` is computed from the two before it.
    uint32_t pitch;
    uint32_t height;
    Bytes bytes;
    bool drawing = true;
    bool mapped = false;
};

struct FakeDevice : Counted<GraphicsDevice> {
    HResult ProtectFromThreads() override { return Call("ProtectFromThreads"); }
    HResult CreateTexture(const TextureDescription& description, std::unique_ptr<Texture>& texture) override {
        return Make<FakeTexture>("CreateTexture", texture, description);
    }
};

struct FakeAdapters : Counted<Adapters> {
    HResult Describe(uint32_t adapter, uint32_t& pciVendor) override {
        // Marks the end of the list. It does not go through `Call`, so the failure tests never see
        // it as a call to fail.
        if (adapter >= Machine::Current().adapters.size()) return kFail;
        pciVendor = Machine::Current().adapters[adapter];
        return kOk;
    }
    HResult CreateDevice(uint32_t adapter, std::shared_ptr<GraphicsDevice>& device) override {
        Machine::Current().device = adapter;
        return Make<FakeDevice>("CreateDevice", device);
    }
};

struct FakeGraphics : Graphics {
    bool Has(GraphicsLibrary) override { return true; }
    bool EncodesFromD3D11() override { return Machine::Current().encodesFromD3D11; }
    HResult OpenAdapters(GraphicsApi, std::unique_ptr<Adapters>& adapters) override {
        return Make<FakeAdapters>("OpenAdapters", adapters);
    }
};

// Reads a surface only when it delivers it, so one that is reused too early spoils the picture.
struct FakeSession : Counted<qsv::Session> {
    int32_t QueryImplementation(int32_t& implementation) override {
        // Names the last Intel device. The index cannot be negative, as `OpenSession` lets nobody
        // in when there are no such devices.
        implementation = qsv::kAdapterImplementations[machine.intelDevices - 1] | qsv::kViaD3D11;
        return Call("QueryImplementation");
    }
    int32_t QueryVersion(qsv::Version& version) override {
        version = machine.qsvVersion;
        return Call("QueryVersion");
    }
    int32_t SetDevice(GraphicsDevice&) override { return Call("SetDevice"); }
    int32_t SetFrameAllocator(qsv::FrameAllocator& given) override {
        allocator = &given;
        return Call("SetFrameAllocator");
    }
    int32_t Query(const qsv::Params& params) override {
        machine.qsvParams = params;
        return Call("Query");
    }
    int32_t QuerySurfaces(qsv::SurfaceRequest& request) override {
        request = {.width = uint32_t(frame.width), .height = uint32_t(frame.height)};
        // One more than the delay, since that many surfaces are held before the first is
        // delivered.
        request.count = machine.delay + 1;
        return Call("QuerySurfaces");
    }
    int32_t Init() override { return Call("Init"); }
    int32_t QueryBufferSize(int32_t& kilobytes) override {
        // Ample room for uncompressed pictures: 32x32 gives 3072 / 1000 + 1 = 4, against 1536
        // bytes of samples.
        kilobytes = frame.width * frame.height * 3 / 1000 + 1;
        return Call("QueryBufferSize");
    }
    bool IsLocked(const qsv::Surface& surface) override { return std::ranges::count(held, &surface) != 0; }

    int32_t EncodeFrame(const qsv::Surface* surface, std::span<uint8_t> given, bool& started) override {
        // The first call of a session always finds the device busy, so the encoder must offer the
        // same surface again.
        if (std::exchange(busy, false) || machine.hangingCall == "EncodeFrame") return qsv::kDeviceBusy;
        if (Call("EncodeFrame")) return kFailure;
        if (surface) held.push_back(surface);
        // With a delay of 2 the third picture is the first to start an output. A null surface
        // drains, and then a single held picture is enough.
        started = held.size() > (surface ? machine.delay : 0);
        // Only remembered here and filled by `Synchronize`, so the caller must keep the buffer
        // until then.
        storage = given;
        return started ? 0 : qsv::kMoreData;
    }

    int32_t Synchronize(uint32_t, qsv::AccessUnit& unit) override {
        if (std::exchange(executing, false) || machine.hangingCall == "Synchronize") return qsv::kInExecution;
        const qsv::Surface& surface = *held.front();
        // Unlocks the surface. Its contents are still read below, within the same call, before the
        // encoder can reuse it.
        held.pop_front();
        const auto& data = surface.data;
        Nv12Picture picture{data.components[0], data.components[1], data.pitch, frame.cropWidth, frame.cropHeight};
        // In video memory the surface's own pointers are not used; the samples come from the
        // texture, with the chroma rows after `height` rows of luma.
        if (machine.qsvParams.inVideoMemory) {
            const auto& texture = static_cast<FakeTexture&>(allocator->Handle(surface.id));
            picture.pitch = texture.pitch;
            picture.luma = texture.bytes.data();
            picture.chroma = picture.luma + texture.pitch * texture.height;
        }
        const Bytes coded = EncodePicture(picture, count++);
        // The data starts 5 bytes into the buffer, so an encoder that ignores the offset delivers
        // a damaged stream.
        unit = {5, uint32_t(coded.size()), qsv::kFrameI | qsv::kFrameIdr, surface.timeStamp, machine.decodeTimeStamp};
        std::ranges::copy(coded, storage.begin() + unit.offset);
        return Call("Synchronize");
    }

    Machine& machine = Machine::Current();
    // A reference, so it shows what `Query` stores later; before that call the sizes are not those
    // of the encoder.
    const qsv::FrameInfo& frame = machine.qsvParams.frame;
    qsv::FrameAllocator* allocator = nullptr;
    std::deque<const qsv::Surface*> held;
    std::span<uint8_t> storage;
    size_t count = 0;
    bool busy = true;
    bool executing = true;
};

struct FakeQuickSync : QuickSync {
    int32_t OpenSession(int32_t implementation, std::unique_ptr<qsv::Session>& session) override {
        const auto& known = qsv::kAdapterImplementations;
        // An implementation that is not in the table gives the end index, which the remainder
        // turns into 0, the first adapter.
        const size_t adapter = (std::ranges::find(known, implementation) - known.begin()) % known.size();
        if (adapter >= Machine::Current().intelDevices) return qsv::kUnsupported;
        return Make<FakeSession>("OpenSession", session);
    }
};

}  // namespace

Graphics& SimulatedGraphics() {
    // Keeps no state of its own. All of it is in the current machine, so one object can serve
    // every test.
    static FakeGraphics service;
    return service;
}

QuickSync& SimulatedQuickSync() {
    static FakeQuickSync service;
    return service;
}

}  // namespace test::simulation
