// A simulated Media Foundation with AMD's encoder transform.
#include <semaphore>

#include "hardware/simulation/machine.h"

namespace test::simulation {
namespace {

using namespace mf;

// Changes its stream before the first output, and delivers an interlaced frame in two halves. Once it has held back
// `delay` outputs it delivers all that it has, so a long delay fills the encoder's queues.
struct FakeTransform : Counted<Transform> {
    // The attributes are filled in before the status is known, so a failing call still leaves them
    // set and only the result tells of the failure.
    HResult GetAttributes(Attributes& attributes) override {
        attributes = {true, true, true};
        return Call("GetAttributes");
    }
    HResult UnlockAsynchronous() override { return Call("UnlockAsynchronous"); }
    HResult SetDeviceManager(Object&) override { return Call("SetDeviceManager"); }
    HResult SetProperty(Property property, uint32_t value) override {
        // More than three B pictures are refused before anything is recorded. A request for 4
        // leaves `properties` without an entry, and a later request for 3 is stored.
        if (property == Property::BPictures && value > 3) return kFail;
        machine.properties[property] = value;
        // The comparison relies on the order of the enumerators: whatever lies from LowLatency to
        // Cabac counts as optional. These have a call name of their own, so a test can fail them
        // apart from the required ones.
        const bool isOptional = property >= Property::LowLatency && property <= Property::Cabac;
        return Call(isOptional ? "SetOptionalProperty" : "SetProperty");
    }
    HResult SetOutputType(uint32_t, const VideoType&) override {
        // ProcessOutput reports a stream change until this reaches 2, so the type has to be set
        // once at the start and once more after that report.
        ++outputTypesSet;
        return Call("SetOutputType");
    }
    HResult SetInputType(const VideoType& type) override {
        input = type;
        return Call("SetInputType");
    }
    HResult ProvidesSamples(bool& provides) override {
        // A failing "SampleFlags" only turns the answer to false. The method itself still succeeds
        // unless "ProvidesSamples" fails.
        provides = !Call("SampleFlags");
        return Call("ProvidesSamples");
    }
    HResult CountOutputStreams(uint32_t& streams) override {
        streams = 1;
        return Call("CountOutputStreams");
    }
    HResult GetOutputStreams(std::vector<uint32_t>&) override {
        return Call("GetOutputStreams") ? kFailure : kNotImplemented;
    }
    HResult GetPreferredOutputType(uint32_t, VideoType&) override { return Call("GetPreferredOutputType"); }
    HResult ProcessMessage(Message message) override {
        // Once set, this stays set for the life of the transform, even through a Flush. A Flush
        // succeeds without being recorded as a call.
        draining |= message == Message::Drain;
        return message == Message::Flush ? kOk : Call("ProcessMessage");
    }

    HResult GetEvent(Event& event) override {
        if (Call("Silence") || (draining && machine.hangingCall == "GetEvent")) {
            // Raised before blocking, because a thread in VirtualClock::Wait gives up only when it
            // sees this flag. In the other order it would keep polling while this thread sleeps.
            machine.clock.stalled = true;
            // Sleeps until Interrupt. A release that comes first is kept by the semaphore, so the
            // order of the two threads does not matter.
            interrupted.acquire();
            return kFail;
        }
        // With a delay of 2, the third held output starts delivery, which then goes on through the
        // second and first until nothing is held. An interlaced input adds two outputs, so there
        // the second input starts it.
        delivering = !held.empty() && (delivering || draining || held.size() > machine.delay);
        const EventType idle = draining ? EventType::DrainComplete : EventType::NeedInput;
        event = {delivering ? EventType::HaveOutput : idle};
        // Here GetEvent succeeds and the failure travels inside the event, which is a different
        // path for the caller than a failing GetEvent.
        if (Call("ErrorEvent")) event = {EventType::Error, kFailure};
        return Call("GetEvent");
    }
    void Interrupt() override { interrupted.release(); }

    HResult ProcessInput(Sample sample) override {
        const uint8_t* luma = sample.bytes.data();
        const size_t pitch = input.width;
        // The sample is read as NV12 without padding: rows of exactly `width` bytes, with the
        // chroma plane straight after the luma. SetInputType must have come first to give the
        // size.
        const Bytes coded =
            EncodePicture({luma, luma + pitch * input.height, pitch, input.width, input.height}, count++);
        // For 101 coded bytes of an interlaced frame the first part gets 51 and the second 50.
        // Only the first carries the time and picture type.
        const auto cut = coded.end() - (sample.interlaceMode == InterlaceMode::Progressive ? 0 : coded.size() / 2);
        held.push_back({.bytes = {coded.begin(), cut}, .time = sample.time, .pictureType = PictureType::Idr});
        if (cut != coded.end()) held.push_back({.bytes = {cut, coded.end()}});
        return Call("ProcessInput");
    }
    HResult ProcessOutput(Sample& sample) override {
        // Returns before `held` is touched, so the output is still there once the type has been
        // set again.
        if (outputTypesSet < 2) return kStreamChange;
        sample = std::move(held.front());
        held.pop_front();
        return Call("ProcessOutput");
    }

    Machine& machine = Machine::Current();
    VideoType input;
    // ProcessOutput takes the front without a check, so it may be called only after a HaveOutput
    // event.
    std::deque<Sample> held;
    size_t count = 0;
    int outputTypesSet = 0;
    bool delivering = false;
    bool draining = false;
    std::binary_semaphore interrupted{0};
};

// Keeps no state of its own and asks for the current machine at each call, so one instance serves
// one machine after another.
struct FakeMediaFoundation : MediaFoundation {
    HResult Startup(std::unique_ptr<Object>& use) override { return Make<Counted<>>("Startup", use); }
    std::unique_ptr<Object> EnterThread() override { return std::make_unique<Counted<>>(); }
    HResult ListHardwareEncoders(std::vector<EncoderClass>& classes) override {
        // The first entry is Intel's in either case, so a caller has to select by class and not by
        // position.
        classes = {EncoderClass::Intel, Machine::Current().hasAmdTransform ? EncoderClass::Amd : EncoderClass::Other};
        return Call("ListHardwareEncoders");
    }
    HResult CreateDeviceManager(std::shared_ptr<GraphicsDevice>, std::unique_ptr<Object>& manager) override {
        return Make<Counted<>>("CreateDeviceManager", manager);
    }
    HResult CreateTransform(EncoderClass, std::unique_ptr<Transform>& transform) override {
        return Make<FakeTransform>("CreateTransform", transform);
    }
    std::string Explain(HResult result) override { return result == kFailure ? "Simulated" : ""; }
};

}  // namespace

MediaFoundation& SimulatedMediaFoundation() {
    static FakeMediaFoundation service;
    return service;
}

}  // namespace test::simulation
