/*
 * Builds a Media Foundation encoder for one job and leaves it configured, so that the next step is
 * its start-of-stream message. createEncoderTransform starts the service, makes the device manager
 * and the transform, and then has configure pass on the properties and both stream types. The
 * helpers turn stream info into a media type and encoder parameters into properties; a few
 * properties may be refused, while a failure of the others ends the setup through checkCom. The
 * parts collect in one ConfiguredTransform, so a throw halfway releases what exists by then.
 */
#include "hardware/mft/configured_transform.h"

#include <algorithm>
#include <cstdio>

#include "codecs/rational.h"
#include "hardware/graphics_device.h"

namespace dazud::codecs {
namespace {

using namespace gpu::mf;

constexpr uint32_t kAmdPciVendor = 0x1002;
constexpr uint32_t kQualityWithoutBitrate = 70;
constexpr uint32_t kBestQualitySpeed = 6;
constexpr int32_t kConstrainedHighForConferencing = 257;
constexpr uint32_t kConferencingLayers = 3;
constexpr uint32_t kFallbackBFrames = 3;

// The aspect ratio is that of a pixel, not of the picture, so a stream without a display ratio
// gets 1:1, square pixels. A scan type other than the two field orders keeps the default interlace
// mode.
VideoType describeInput(const VideoStreamInfo& stream) {
    const Rational rate = frameRateToRational(stream.frameRate());
    const bool hasRatio = stream.displayRatioWidth() > 0 && stream.displayRatioHeight() > 0;
    const Rational aspect = hasRatio ? pixelAspectRatio(stream) : Rational{1, 1};
    VideoType type{.width = stream.frameWidth(),
                   .height = stream.frameHeight(),
                   .rateNumerator = rate.num,
                   .rateDenominator = rate.den,
                   .aspectWidth = aspect.num,
                   .aspectHeight = aspect.den};
    if (stream.scanType() == ScanType::TopFieldFirst) type.interlaceMode = InterlaceMode::UpperFieldFirst;
    if (stream.scanType() == ScanType::BottomFieldFirst) type.interlaceMode = InterlaceMode::LowerFieldFirst;
    return type;
}

// Takes the input type by value, so that size, frame rate, aspect ratio and interlace mode carry
// over and both sides of the transform agree. A bitrate of 0 or less leaves averageBitrate as it
// was.
VideoType describeOutput(VideoType type, int32_t bitrate, int32_t profile) {
    type.subtype = Subtype::H264;
    type.profile = profile;
    if (bitrate > 0) type.averageBitrate = bitrate;
    return type;
}

// Direct3D 9 always takes the default adapter.
std::unique_ptr<gpu::Object> createDeviceManager(gpu::MediaFoundation& service, bool d3d11, int64_t deviceIndex) {
    // A negative index becomes 0, and one beyond 32 bits becomes UINT32_MAX instead of wrapping
    // round to some low index.
    const auto index = static_cast<uint32_t>(std::clamp<int64_t>(deviceIndex, 0, UINT32_MAX));
    const DeviceAttempt attempt = d3d11 ? createGraphicsDevice(gpu::GraphicsApi::D3D11, {index, kAmdPciVendor})
                                        : createGraphicsDevice(gpu::GraphicsApi::D3D9Ex, {});
    checkCom(attempt.result);
    std::unique_ptr<gpu::Object> manager;
    checkCom(service.CreateDeviceManager(attempt.device, manager));
    if (d3d11) checkCom(attempt.device->ProtectFromThreads());
    return manager;
}

// 0 leaves the choice to the transform: fields and B frames need more than one.
uint32_t maxReferenceFrames(const H264EncoderParams& params, InterlaceMode mode) {
    const bool needsTwo = mode != InterlaceMode::Progressive || params.numBFrames != 0;
    // One reference frame with two B frames gives 0, while four reference frames stay four.
    return params.numRefFrames == 1 && needsTwo ? 0 : params.numRefFrames;
}

// A transform may refuse these.
void suggestProperties(Transform& transform, const H264EncoderParams& params, InterlaceMode mode) {
    // A wish for low latency counts only without B frames, which have to wait for a later picture,
    // and with at most one reference frame.
    const bool lowLatency = params.lowLatency && params.numBFrames == 0 && params.numRefFrames <= 1;
    transform.SetProperty(Property::LowLatency, lowLatency);
    if (const uint32_t count = maxReferenceFrames(params, mode); count != 0) {
        transform.SetProperty(Property::MaxReferenceFrames, count);
    }
    transform.SetProperty(Property::Cabac, params.entropyCodingMode == 1);
}

// Without a bitrate the transform aims at a fixed quality. With one, maximum and mean get the same
// value, for VBR too, and a mode other than VBR becomes CBR.
void setRateControl(Transform& transform, const VideoStreamInfo& stream) {
    if (stream.bitrate() <= 0) {
        checkCom(transform.SetProperty(Property::Quality, kQualityWithoutBitrate));
        checkCom(transform.SetProperty(Property::RateControlMode, kQuality));
        return;
    }
    const bool isVbr = stream.bitrateMode() == BitrateMode::VBR;
    checkCom(transform.SetProperty(Property::RateControlMode, isVbr ? kPeakConstrainedVbr : kCbr));
    checkCom(transform.SetProperty(Property::MaxBitrate, stream.bitrate()));
    checkCom(transform.SetProperty(Property::MeanBitrate, stream.bitrate()));
}

// A refused count above 3 is tried once more as 3: 5 leads to a second call with 3, and if that is
// refused too, 3 > 3 is false and checkCom throws. A refused 2 throws at once.
void setBFrames(Transform& transform, uint32_t count) {
    const gpu::HResult result = transform.SetProperty(Property::BPictures, count);
    if (result < 0 && count > kFallbackBFrames) return setBFrames(transform, kFallbackBFrames);
    checkCom(result);
}

void configure(Transform& transform, const VideoType& input, const VideoStreamInfo& stream,
               const H264EncoderParams& params) {
    checkCom(transform.SetProperty(Property::GopSize, params.keyFrameInterval));
    suggestProperties(transform, params, input.interlaceMode);
    setRateControl(transform, stream);
    // Maps 0 to 6 onto 0 to 100 percent: 3 gives 300 / 6 = 50. The multiplication comes first
    // because 3 / 6 is 0 in integers. A value of 7 gives 116, which min cuts to 100.
    const uint32_t percent = static_cast<uint32_t>(params.qualitySpeed) * 100 / kBestQualitySpeed;
    checkCom(transform.SetProperty(Property::QualityVersusSpeed, std::min(percent, 100u)));

    // Media Foundation's H.264 encoders expect the output type before the input type.
    checkCom(transform.SetOutputType(0, describeOutput(input, stream.bitrate(), params.profile)));
    checkCom(transform.SetInputType(input));
    if (params.profile == kConstrainedHighForConferencing) {
        checkCom(transform.SetProperty(Property::TemporalLayers, kConferencingLayers));
    }
    setBFrames(transform, params.numBFrames);

    // MftEventThread::takeOutput passes an empty sample to ProcessOutput, so a transform that
    // leaves the allocation to its caller cannot be used.
    bool providesSamples = false;
    checkCom(transform.ProvidesSamples(providesSamples));
    if (!providesSamples) throw DeviceError(CodecError::Unsupported, "MFT does not provide output samples");
}

}  // namespace

ConfiguredTransform createEncoderTransform(const EncodeJob& job) {
    gpu::MediaFoundation* service = gpu::InstalledServices().mediaFoundation;
    if (!service) {
        throw DeviceError(CodecError::MissingDependency,
                          "AMD's Media Foundation encoder needs Media Foundation, a service of Windows that this "
                          "platform lacks, so the library looked for none.");
    }
    const H264EncoderParams defaults;
    const H264EncoderParams& params = job.h264Params() ? *job.h264Params() : defaults;
    const VideoType input = describeInput(*job.output);
    const bool d3d11 = encodesFromD3D11();

    // Members are destroyed in reverse order, after a throw as well: the transform, the device
    // manager, then the service.
    ConfiguredTransform made{.interlaceMode = input.interlaceMode};
    checkCom(service->Startup(made.service));
    made.deviceManager = createDeviceManager(*service, d3d11, params.hardwareDevice);
    checkCom(service->CreateTransform(EncoderClass::Amd, made.transform));

    Attributes attributes;
    checkCom(made.transform->GetAttributes(attributes));
    // An asynchronous transform has to be unlocked before it accepts further setup, so this
    // precedes the device manager and the types.
    if (attributes.asynchronous) checkCom(made.transform->UnlockAsynchronous());
    if (d3d11 ? attributes.d3d11Aware : attributes.d3d9Aware) {
        checkCom(made.transform->SetDeviceManager(*made.deviceManager));
    }
    configure(*made.transform, input, *job.output, params);
    return made;
}

// Needs mediaFoundation to be present, which createEncoderTransform tests before its first
// checkCom.
void throwComError(gpu::HResult result) {
    std::string message = gpu::InstalledServices().mediaFoundation->Explain(result);
    if (message.empty()) message = "Unknown Windows/COM error";
    // The literal is as long as the result, since %08x prints a 32-bit value in eight digits. With
    // the final null, which sizeof counts, that is 22 bytes.
    char prefix[sizeof "HRESULT: 0x12345678: "];
    std::snprintf(prefix, sizeof prefix, "HRESULT: 0x%08x: ", static_cast<uint32_t>(result));

    ErrorInfo error(CodecError::Failed, prefix + message);
    error.setMessage(message);
    throw DeviceError(error);
}

}  // namespace dazud::codecs
