// The encoders at their own interface, on simulated devices: layouts, times, misuse and failing calls.
#include "hardware/encoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "codecs/params/video_params.h"
#include "hardware/graphics_device.h"
#include "hardware/qsv/surface_allocator.h"
#include "hardware/simulation/machine.h"
#include "support/compare.h"
#include "support/referee.h"

namespace test::simulation {
namespace {

using namespace dazud;
using namespace dazud::codecs;
using enum CodecError;
using Factory = RefPtr<Codec> (*)();

// The HEVC encoder is not in this list; `RefuseMisuse` tries it separately.
constexpr Factory kEncoders[] = {createQSVEncoder, createNvH264Encoder, createAmdH264Encoder, createMftAsyncEncoder};
// Neither side is a multiple of 16, so the coded picture is larger than the visible one: 22x18
// takes 2 by 2 macroblocks, or 32x32 samples, and the stream has to crop the rest. Both are even,
// as 4:2:0 chroma needs.
constexpr int kWidth = 22;
constexpr int kHeight = 18;

// An encoder with its pictures, and what it has delivered.
struct Driver {
    explicit Driver(Factory create) : encoder(create()) {
        info->setFrameWidth(kWidth);
        info->setFrameHeight(kHeight);
        info->setColorFormat(ColorFormat::YUV420);
    }

    // A stride of 0 counts as the width, giving 22 * 18 * 3 / 2 = 594 bytes, while a stride of 32
    // gives 864. The number shifts every byte by 13, so pictures that are swapped or repeated show
    // up in the comparison.
    Bytes Picture(int number) const {
        Bytes bytes(std::max(info->stride(), kWidth) * kHeight * 3 / 2);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 % 251 + number * 13);
        return bytes;
    }

    bool Open() { return encoder->open(info.get(), nullptr, params.get()); }

    // Offers the bytes until they are taken; none drain.
    bool Process(const Bytes& bytes, double time = kNoTime) {
        // One input sample serves the whole loop. The encoder empties it when it takes the bytes,
        // so a sample that is still full means that the same picture must be offered again.
        const auto input = createMediaSample();
        input->setBuffer(createMediaBuffer(bytes));
        input->setStartTime(time);
        do {
            const auto output = createMediaSample();
            output->setBuffer(createMediaBuffer(encoder->outputBufferSize()));
            // A false result is also how a drain ends, with EndOfStream as the error. The callers
            // tell that from a real failure by looking at the error.
            if (!encoder->process(input.get(), output.get()) || encoder->error()->failed()) return false;
            // `continue` in a do-while jumps to the condition, so a call that takes the input
            // without giving output ends the loop as it should.
            if (isEmpty(output.get())) continue;
            coded.insert(coded.end(), output->bytes().begin(), output->bytes().end());
            times.push_back(output->startTime());
            // Kept whole, because the tests also read its end time and flags.
            last = output;
        } while (!isEmpty(input.get()));
        return true;
    }

    // The first picture has no time, and each of the others its number. False for a failure.
    bool Run(int pictures) {
        if (!Open()) return false;
        for (int i = 0; i < pictures; ++i) {
            if (!Process(Picture(i), i == 0 ? kNoTime : i)) return false;
        }
        while (Process({})) continue;
        // The drain stops at the first false from `Process`, whatever the reason. Only EndOfStream
        // counts as a proper end, and the error has to be read before `close`, which is expected
        // to reset it.
        return encoder->error()->is(EndOfStream) && encoder->close();
    }

    bool Failed(CodecError code) const { return encoder->error()->is(code); }

    RefPtr<Codec> encoder;
    RefPtr<VideoStreamInfo> info = createVideoStreamInfo();
    RefPtr<H264EncoderParams> params = makeRef<H264EncoderParams>();
    Bytes coded;
    std::vector<double> times;
    RefPtr<MediaSample> last;
};

TEST(HardwareEncoders, HonourStrideFormatAndTimes) {
    constexpr int kStride = 32;
    struct Case {
        Factory create;
        ColorFormat format = ColorFormat::YUV420;
        const char* refereeFormat = "yuv420p";
        const char* filter = "";
    };
    // The referee reads YV12 data as yuv420p, which has the two chroma planes in the other order,
    // so that case swaps them back with a filter.
    const Case cases[] = {{createQSVEncoder, ColorFormat::NV12, "nv12"},
                          {createQSVEncoder, ColorFormat::YV12, "yuv420p", ",swapuv"},
                          {createNvH264Encoder},
                          {createAmdH264Encoder},
                          {createMftAsyncEncoder}};
    for (const Case& each : cases) {
        // Declared before the driver so that it is destroyed after it: the machine's destructor
        // expects that no simulated object is left alive, and the encoder still holds some until
        // it goes.
        const Machine machine;
        Driver driver(each.create);
        driver.info->setColorFormat(each.format);
        driver.info->setStride(kStride);
        ASSERT_TRUE(driver.Run(3));
        EXPECT_EQ(driver.times, (std::vector<double>{kNoTime, 1, 2}));
        EXPECT_EQ(driver.last->endTime(), kNoTime);
        // The AMD encoder leaves the flags at 0, although the simulation codes every picture as a
        // key frame.
        EXPECT_EQ(driver.last->flags(), each.create == createAmdH264Encoder ? 0 : kSampleKeyFrame);

        Bytes padded;
        for (int i = 0; i < 3; ++i) std::ranges::copy(driver.Picture(i), std::back_inserter(padded));
        // The referee takes the padding as part of a picture 32 samples wide and then crops it to
        // 22. An encoder that ignored the stride would shift each row against this.
        const Bytes expected = referee::Ffmpeg(std::string("-f rawvideo -s 32x18 -pix_fmt ") + each.refereeFormat +
                                               " -i " + Quote(TempFile("padded.yuv", padded)) + " -vf crop=22:18:0:0" +
                                               each.filter + " -pix_fmt yuv420p -f rawvideo -");
        // The simulated devices store samples uncompressed, so the decoded pictures must match
        // byte for byte and not just closely.
        EXPECT_TRUE(SameBytes(referee::DecodeVideo(TempFile("out.h264", driver.coded)), expected));
    }
}

TEST(HardwareEncoders, QuickSyncGivesTheDecodingTimeAsEndTime) {
    // The decoding time is passed on from version 1.6 of the interface; with 1.5 the end time
    // stays unset. The time stamp counts in units of 1/90000 second, so -45000 becomes -0.5.
    for (const auto& [minorVersion, endTime] : {std::pair(5, kNoTime), {6, -0.5}}) {
        Machine machine;
        machine.qsvVersion = {1, minorVersion};
        machine.decodeTimeStamp = -45'000;
        Driver driver(createQSVEncoder);
        ASSERT_TRUE(driver.Run(1));
        EXPECT_EQ(driver.last->endTime(), endTime);
    }
}

TEST(HardwareEncoders, FallBackOnTheirOwnRateControlWithoutABitRate) {
    // One machine serves all four encoders in turn. Each leaves its settings in fields of its own,
    // so they can all be checked after the loop.
    Machine machine;
    for (const Factory create : kEncoders) {
        const Driver driver(create);
        // Null parameters and an empty second stream info leave the encoder without a bit rate
        // from either place.
        ASSERT_TRUE(driver.encoder->open(driver.info.get(), createVideoStreamInfo().get(), nullptr));
    }
    EXPECT_EQ(machine.qsvParams.qp, (std::array{26, 28, 30}));
    EXPECT_EQ(machine.nvencConfig.rateControl, nvenc::RateControl::VbrMinimumQp);
    EXPECT_EQ(machine.openVideoConfig.rate.targetBitrate, 8'000'000u);
    EXPECT_EQ(machine.properties[mf::Property::Quality], 70u);
    EXPECT_EQ(machine.properties[mf::Property::RateControlMode], mf::kQuality);
}

TEST(HardwareEncoders, RefuseMisuse) {
    for (const Factory create : kEncoders) {
        const Machine machine;
        Driver driver(create);
        SCOPED_TRACE(driver.encoder->name());
        // An encoder that was never opened must refuse even a drain.
        EXPECT_TRUE(!driver.Process({}) && driver.Failed(NotInitialized));
        // A stride of 20 cannot hold a row of 22 samples.
        driver.info->setStride(kWidth - 2);
        EXPECT_TRUE(!driver.Open() && driver.Failed(InvalidParameter));
        driver.info->setStride(0);
        ASSERT_TRUE(driver.Open());
        // Only the Quick Sync encoder accepts being opened twice. For the others the refusal must
        // leave the first opening intact, as the next checks expect errors of an open encoder and
        // not NotInitialized.
        EXPECT_EQ(driver.Open(), create == createQSVEncoder);

        // One byte short of the 594 that a picture needs.
        EXPECT_TRUE(!driver.Process(Bytes(kWidth * kHeight * 3 / 2 - 1)) && driver.Failed(InvalidParameter));
        // Draining before any picture was taken ends at once, and asking again gives the same
        // answer.
        for (int i = 0; i < 2; ++i) EXPECT_TRUE(!driver.Process({}) && driver.Failed(EndOfStream));
        // After the end of the stream the Quick Sync and AMD encoders take further pictures, while
        // the other two refuse them until they are opened anew.
        EXPECT_EQ(driver.Process(driver.Picture(0)), create == createQSVEncoder || create == createAmdH264Encoder);
    }

    const Machine machine;
    Driver hevc(createNvHevcEncoder);
    // A width of 23 is odd, which the HEVC encoder must refuse.
    hevc.info->setFrameWidth(kWidth + 1);
    EXPECT_TRUE(!hevc.Open() && hevc.Failed(InvalidParameter));
}

// A device that never finishes a picture is given up after a minute, with the call that it was left in. The waits
// that poll pause between their questions; NVENC's is a single wait for its event, and Media Foundation's one for the
// transform's thread, which here never hears from the transform once it drains.
TEST(HardwareEncoders, GiveUpOnAHungDeviceAfterAMinute) {
    using namespace std::chrono_literals;
    const struct {
        Factory create;
        const char* call;
        std::string hint;
        bool polls = true;
    } cases[] = {
        {createQSVEncoder, "EncodeFrame", "MFXVideoENCODE_EncodeFrameAsync() failed. mfxStatus=2"},
        {createQSVEncoder, "Synchronize", "MFXVideoCORE_SyncOperation() failed. mfxStatus=1"},
        {createQSVEncoder, "Map", "frameAllocator->Lock() sts=-7"},
        {createNvH264Encoder, "EncodePicture", "nvEncEncodePicture: the picture was not done after 60000 ms", false},
        {createAmdH264Encoder, "OVEncodeQueryTaskDescription",
         "OVEncodeQueryTaskDescription: the task was still running after 60000 ms"},
        {createAmdH264Encoder, "clWaitForEvents", "clWaitForEvents: the command was still running after 60000 ms"},
        {createAmdH264Encoder, "OVEncodeTask", "clWaitForEvents: the command was still running after 60000 ms"},
        {createMftAsyncEncoder, "GetEvent", "IMFMediaEventGenerator::GetEvent: no output after 60000 ms", false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.call);
        Machine machine;
        // The simulated device answers this call as busy or unfinished every time, instead of only
        // at first. It is not a failing call, so no error code arrives and the encoder has to give
        // up by itself.
        machine.hangingCall = each.call;
        Driver driver(each.create);
        EXPECT_FALSE(driver.Run(4));
        EXPECT_EQ(CodecError{driver.encoder->error()->code()}, Failed);
        EXPECT_EQ(toUtf8(driver.encoder->error()->hint()), each.hint);
        // Read from the machine's own clock, which `InstalledServices` hands out in place of the
        // system's while a machine exists.
        EXPECT_GE(machine.clock.elapsed, 60s);
        EXPECT_LE(machine.clock.elapsed, 60s + 10ms);  // Beyond the bound: at most a pause, and the first busy answer.
        // At least 12000 pauses in 60 seconds means about 5 ms or less for each one. The next
        // check adds that a wait which does not poll never pauses at all.
        EXPECT_EQ(machine.clock.pauses >= 12'000, each.polls);
        EXPECT_EQ(machine.clock.pauses == 0, !each.polls);
    }
}

// How a run must end when one call fails: the error code and the exact hint that the encoder then
// reports.
struct Outcome {
    CodecError code;  // `None`: the failure is tolerated.
    std::string hint;
};
using Outcomes = std::map<std::string, Outcome>;

// Fails every call of a sound run in turn. `usual` has the outcome for a call that `outcomes` does not list.
void FailEachCall(Factory create, const Outcomes& outcomes, Outcome (*usual)(const std::string&), int deviceType = -1) {
    constexpr int kPictures = 6;
    // A run without failures first records which calls are made and how often. It sits in a lambda
    // so that its machine is gone before the next one is built: only one can be current, and the
    // destructor of any machine clears that pointer.
    const auto calls = [&] {
        Machine machine;
        Driver driver(create);
        driver.params->hardwareDeviceType = deviceType;
        EXPECT_TRUE(driver.Run(kPictures));
        return machine.Calls();
    }();
    for (const auto& [call, count] : calls) {
        if (call == "Silence") continue;  // Not a failure: the transform just never answers.
        // Each value fails a different occurrence. A call made six times is tried with 0 to 5,
        // which fails the first up to the sixth, each on a new machine and encoder.
        for (ptrdiff_t after = 0; after < count; ++after) {
            SCOPED_TRACE(call + " after " + std::to_string(after));
            Machine machine;
            machine.failingCall = call;
            machine.failAfter = after;
            Driver driver(create);
            driver.params->hardwareDeviceType = deviceType;
            Outcome expected = outcomes.contains(call) ? outcomes.at(call) : usual(call);
            if (call == "QueryImplementation" && after == 0) expected = {None};  // It only chooses the adapter.

            EXPECT_EQ(driver.Run(kPictures), expected.code == None);
            const ErrorInfo& error = *driver.encoder->error();
            // For a tolerated failure this expects None and an empty hint, so `close` must have
            // cleared the EndOfStream that `Run` saw.
            EXPECT_EQ(CodecError{error.code()}, expected.code);
            EXPECT_EQ(toUtf8(error.hint()), expected.hint);
            // A tolerated failure may not cost a picture: all six must still come out.
            EXPECT_TRUE(expected.code != None || driver.times.size() == kPictures);
            for (int i = 0; i < kPictures; ++i) driver.Process({});  // This must not hang.
        }
    }
}

TEST(FailingCalls, QuickSync) {
    const auto status = [](const std::string& call) { return call + "() mfxStatus=-99"; };
    // A failing session call shows the simulated -99 in its hint. Failures of the graphics device
    // reach the encoder through the allocator, which turns them into -4 for a texture and -7 for
    // mapping. What is not listed belongs to creating the device and ends as -17.
    FailEachCall(
        createQSVEncoder,
        {{"OpenSession",
          {QuickSyncNotFound,
           "libvpl found no Intel Quick Sync Video runtime that opens a device: MFXInit(impl=772, ver=1.3) returned "
           "mfxStatus=-99"}},
         {"SetDevice", {Failed, status("SetHandle")}},
         {"SetFrameAllocator", {Failed, status("SetFrameAllocator")}},
         {"QueryImplementation", {Unsupported, status("MFXQueryIMPL")}},
         {"QueryVersion", {Unsupported, status("MFXQueryVersion")}},
         {"Query", {Unsupported, status("MFXVideoENCODE_Query")}},
         {"QuerySurfaces", {Unsupported, status("MFXVideoENCODE_QueryIOSurf")}},
         {"Init", {Unsupported, status("MFXVideoENCODE_Init")}},
         {"QueryBufferSize", {Unsupported, status("MFXVideoENCODE_GetVideoParam")}},
         {"CreateTexture", {OutOfMemory, "frameAllocator->Alloc() mfxStatus=-4"}},
         {"Map", {Failed, "frameAllocator->Lock() sts=-7"}},
         {"EncodeFrame", {Failed, "MFXVideoENCODE_EncodeFrameAsync() failed. mfxStatus=-99"}},
         {"Synchronize", {Failed, "MFXVideoCORE_SyncOperation() failed. mfxStatus=-99"}}},
        [](const std::string&) { return Outcome{Failed, "CreateHWDevice() mfxStatus=-17"}; });
}

TEST(FailingCalls, Nvenc) {
    const Outcome allocation = {Failed, "Failed to allocate io buffers:-99"};
    // Not const, because the later runs add the Direct3D calls. An entry for a call that a run
    // does not make is never looked up, so the same map can serve all three.
    Outcomes outcomes = {{"Init", {NvencNotFound, "cuInit error:-99"}},
                         {"CountDevices", {NvencNotFound, "cuDeviceGetCount:-99"}},
                         {"GetDevice", {NvencNotFound, "cuDeviceGet error:-99"}},
                         {"GetComputeCapability", {NvencNotFound, "cuDeviceComputeCapability error:-99"}},
                         {"CreateContext", {Failed, "cuCtxCreate error:-99"}},
                         {"PopContext", {Failed, "cuCtxPopCurrent error:-99"}},
                         {"OpenSession", {NvencNotFound, "Failed to load NVENC:-99"}},
                         {"ListCodecs", {NvencNotFound, "Missing NVENC codec:-99"}},
                         {"Initialize", {InitFailed, "Failed to configure NVENC:-99"}},
                         {"CreateInputBuffer", allocation},
                         {"CreateBitstreamBuffer", allocation},
                         {"RegisterEvent", allocation}};
    const auto usual = [](const std::string&) { return Outcome{Failed, "NVENC error::-99"}; };
    FailEachCall(createNvH264Encoder, outcomes, usual);

    // Device type 0 goes through Direct3D 9 and type 1 through Direct3D 11. The same two calls
    // fail in both, but with different hints, so the entries are overwritten before the last run.
    outcomes["OpenAdapters"] = {Failed, "Direct3DCreate9 error"};
    outcomes["CreateDevice"] = {Failed, "D3D9: CreateDevice error:-99"};
    FailEachCall(createNvH264Encoder, outcomes, usual, 0);
    outcomes["OpenAdapters"] = {Failed, "CreateDXGIFactory1 error"};
    outcomes["CreateDevice"] = {Failed, "D3D11CreateDevice error:-99"};
    FailEachCall(createNvH264Encoder, outcomes, usual, 1);
}

TEST(FailingCalls, OpenVideo) {
    FailEachCall(createAmdH264Encoder,
                 {{"HasExtensionFunction", {AmdVceNotFound, "Graphics driver is incompatible with AMD OpenVideo."}},
                  {"TaskOutcome", {Failed, "Encode task status:2"}},
                  {"clGetEventInfo", {None}},  // clWaitForEvents, which then waits, has the last word.
                  {"ReleaseTaskEvent", {None}}},
                 [](const std::string& call) {
                     // OpenCL calls report their error number and OpenVideo calls a plain 0. A
                     // call with neither prefix counts as AMD VCE not being found.
                     if (call.starts_with("cl")) return Outcome{Failed, call + ":-99"};
                     if (call.starts_with("OV")) return Outcome{Failed, call + ":0"};
                     return Outcome{AmdVceNotFound, "AMD VCE not found through OpenCL/OpenVideo"};
                 });
}

// The last calls of each kind fall in the drain.
TEST(FailingCalls, TransformAndItsThread) {
    // 0xffffff9d is -99 written as an unsigned 32-bit HRESULT. Only the optional properties may
    // fail without ending the run.
    FailEachCall(
        createMftAsyncEncoder,
        {{"SetOptionalProperty", {None}}, {"SampleFlags", {Unsupported, "MFT does not provide output samples"}}},
        [](const std::string&) { return Outcome{Failed, "HRESULT: 0xffffff9d: Simulated"}; });
}

TEST(EventThread, KeepsOrderUnderBackPressureAndPairsFields) {
    constexpr int kPictures = 200;
    // Returns the coded stream, so that runs with another delay or scan type can be compared with
    // the plain one. Each run has its own machine, and its picture numbers start again from 0.
    const auto encode = [](size_t delay, ScanType scanType) {
        Machine machine;
        machine.delay = delay;
        Driver driver(createMftAsyncEncoder);
        driver.info->setScanType(scanType);
        EXPECT_TRUE(driver.Run(kPictures));
        EXPECT_EQ(driver.times.size(), size_t{kPictures});
        EXPECT_TRUE(std::ranges::is_sorted(driver.times));
        return driver.coded;
    };
    const Bytes expected = encode(0, ScanType::Progressive);
    // With 60 pictures held back, output comes long after its input, and the last 60 arrive only
    // in the drain. Neither the bytes nor their order may change.
    EXPECT_TRUE(SameBytes(encode(60, ScanType::Progressive), expected));
    EXPECT_TRUE(SameBytes(encode(3, ScanType::TopFieldFirst), expected));
}

// The thread waits for input, for room for its output, and for an event that never comes.
TEST(EventThread, EndsOnCloseWhereverItWaits) {
    // The three pairs follow the order of the waits named above. Three pictures stay well below
    // the delay of 40, 41 go past it, and the last pair sends none to a transform that never
    // answers. An empty name matches no call, so nothing fails.
    for (const auto& [pictures, failingCall] : {std::pair(3, ""), {41, ""}, {0, "Silence"}}) {
        Machine machine;
        machine.delay = 40;
        machine.failingCall = failingCall;
        Driver driver(createMftAsyncEncoder);
        ASSERT_TRUE(driver.Open());
        for (int i = 0; i < pictures; ++i) ASSERT_TRUE(driver.Process(driver.Picture(i)));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // Lets it get there.
        EXPECT_TRUE(driver.encoder->close());
        // Checked while the driver still exists, so `close` itself must end the thread and release
        // everything, without help from a destructor.
        EXPECT_EQ(machine.liveObjects, 0);
    }
}

TEST(SurfaceAllocator, SharesADecodersSurfacesUntilTheLastUserFreesThem) {
    Machine machine;
    D3D11SurfaceAllocator allocator(createGraphicsDevice(GraphicsApi::D3D11, {}).device);
    std::vector<qsv::SurfaceId> first;
    std::vector<qsv::SurfaceId> second;
    // Both requests must be refused: the first for its format, the second because it asks for
    // system memory.
    EXPECT_EQ(allocator.Alloc({16, 16, qsv::SurfaceFormat::Other, 0, 2}, first), qsv::kUnsupported);
    EXPECT_EQ(allocator.Alloc({16, 16, qsv::SurfaceFormat::Nv12, qsv::kSystemMemory, 2}, first), qsv::kUnsupported);

    const qsv::SurfaceRequest request = {16, 16, qsv::SurfaceFormat::Nv12, qsv::kExternalFrame | qsv::kForDecoder, 2};
    ASSERT_EQ(allocator.Alloc(request, first), 0);
    ASSERT_EQ(allocator.Alloc(request, second), 0);
    EXPECT_EQ(first, second);
    // Ends only the first use. The surfaces are still lent out under `second`, so nothing may be
    // destroyed yet.
    allocator.Free(first);
    EXPECT_EQ(machine.liveObjects, 5);  // The device, and two textures with their staging copies.
    allocator.Free(second);
    // Only the device is left. The allocator holds it until the test ends, and is destroyed before
    // the machine that counts it.
    EXPECT_EQ(machine.liveObjects, 1);
}

}  // namespace
}  // namespace test::simulation
