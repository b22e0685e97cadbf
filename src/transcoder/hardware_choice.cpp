/*
 * Picks the engine that encodes H.264 or HEVC from a pin's parameters and two questions about each
 * engine: is it enabled, and does a device offer it. surveyHardware binds these questions to the
 * library configuration and to a device query; chooseHardwareEncoder then asks them only on the
 * branches that need an answer. The choice reaches the machine solely through the survey, so other
 * functions can be put in their place.
 */
#include "transcoder/hardware_choice.h"

#include <algorithm>

#include "api/component_errors.h"
#include "api/library.h"
#include "hardware/discovery/hardware.h"
#include "transcoder/parameters/named_parameters.h"

namespace dazud::kestrune {
namespace {

using enum EncoderEngine;

// An engine without a flag of its own, such as Software, counts as enabled.
bool isEnabledInConfig(EncoderEngine engine) {
    const auto& flags = config().hwConfig();
    switch (engine) {
        case QuickSync: return flags.intelMedia();
        case Nvenc: return flags.nvenc();
        case AmdMft: return flags.amdMft();
        case AmdOpenVideo: return flags.amdOpenVideo();
        default: return true;
    }
}

bool isOnFirstDevice(EncoderEngine engine, codecs::HwCodecType type) {
    using codecs::HwApi;
    using codecs::HwVendor;
    // Each question builds and refreshes a new hardware object for one vendor; no answer is kept
    // for the next question.
    const auto offers = [type](HwVendor vendor, HwApi api) {
        const auto hardware = codecs::createHardware();
        hardware->refresh(vendor);
        return hardware->hasHardwareCodec(type, api, 0);
    };
    switch (engine) {
        case QuickSync: return offers(HwVendor::Intel, HwApi::IntelMediaSdk);
        case Nvenc: return offers(HwVendor::Nvidia, HwApi::NvidiaNvenc);
        case AmdMft: return offers(HwVendor::Amd, HwApi::MediaFoundation);
        case AmdOpenVideo: return offers(HwVendor::Amd, HwApi::AmdOpenVideo);
        default: return false;
    }
}

EncoderEngine chooseAutomatically(const HardwareSurvey& hardware) {
    for (const EncoderEngine engine : {QuickSync, Nvenc, AmdMft, AmdOpenVideo}) {
        // The cheap configuration test comes first, so a disabled engine costs no device query.
        // With QuickSync disabled and Nvenc enabled and present, one query is made and Nvenc
        // returned.
        if (hardware.isEnabled(engine) && hardware.isPresent(engine)) return engine;
    }
    return Software;
}

// `engines` are the ways to the vendor that the application named, the preferred one first.
EncoderEngine chooseAmong(const HardwareSurvey& hardware, std::initializer_list<EncoderEngine> engines,
                          const char* name) {
    // An enabled engine is returned without a look for its device. If only AmdOpenVideo is
    // enabled, {AmdMft, AmdOpenVideo} gives AmdOpenVideo.
    for (const EncoderEngine engine : engines) {
        if (hardware.isEnabled(engine)) return engine;
    }
    // Reached only when every named engine is disabled; the device queries serve just to decide
    // whether the hint is true.
    if (std::ranges::any_of(engines, hardware.isPresent)) {
        const std::string hint = std::string(name) + " is present but it is disabled in the library configuration.";
        throw Failure({TranscoderError::NoCodec, hint});
    }
    // Disabled and absent: the preferred engine is returned all the same. `engines` must not be
    // empty, or this reads past its end.
    return *engines.begin();
}

EncoderEngine chooseAmd(const HardwareSurvey& hardware, int32_t api) {
    switch (api) {
        case KST_HARDWARE_ENCODER_API_ANY: return chooseAmong(hardware, {AmdMft, AmdOpenVideo}, "AMD VCE");
        case KST_HARDWARE_ENCODER_API_AMD_MFT: return chooseAmong(hardware, {AmdMft}, "AMD VCE/MFT");
        case KST_HARDWARE_ENCODER_API_AMD_OPENVIDEO: return chooseAmong(hardware, {AmdOpenVideo}, "AMD VCE/OpenVideo");
        // An API value that is not listed gives Software without an error.
        default: return Software;
    }
}

}  // namespace

HardwareSurvey surveyHardware(codecs::StreamType codec) {
    // Any codec other than HEVC is looked up as H.264.
    const auto type = codec == codecs::StreamType::HEVC ? codecs::HwCodecType::HEVC : codecs::HwCodecType::H264;
    return {.isEnabled = isEnabledInConfig,
            .isPresent = [type](EncoderEngine engine) { return isOnFirstDevice(engine, type); }};
}

EncoderEngine chooseHardwareEncoder(const HardwareSurvey& hardware, const ParameterList* params) {
    // A missing parameter reads as OFF, which shares the default branch with unknown values.
    switch (readIntParameter(params, KST_PARAM_HARDWARE_ENCODER).value_or(KST_HARDWARE_ENCODER_OFF)) {
        case KST_HARDWARE_ENCODER_AUTO: return chooseAutomatically(hardware);
        case KST_HARDWARE_ENCODER_INTEL: return chooseAmong(hardware, {QuickSync}, "Intel Quick Sync Video");
        case KST_HARDWARE_ENCODER_NVIDIA: return chooseAmong(hardware, {Nvenc}, "nVidia NVENC");
        case KST_HARDWARE_ENCODER_AMD:
            return chooseAmd(hardware, readIntParameter(params, KST_PARAM_HARDWARE_ENCODER_API).value_or(0));
        default: return Software;
    }
}

}  // namespace dazud::kestrune
