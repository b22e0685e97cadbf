// Who encodes H.264 and HEVC: the software encoder or one of the hardware ones.
#pragma once

#include <functional>

#include "api/parameter.h"

namespace dazud::kestrune {

enum class EncoderEngine { Software, QuickSync, Nvenc, AmdMft, AmdOpenVideo };

/// What is known about the hardware engines. Looking for a device is slow, so it is done only when it matters.
struct HardwareSurvey {
    std::function<bool(EncoderEngine)> isEnabled;  ///< In the library's configuration.
    std::function<bool(EncoderEngine)> isPresent;  ///< Its vendor's device 0 offers the codec through it.
};

/// The survey of this machine for encoding `codec`.
HardwareSurvey surveyHardware(codecs::StreamType codec);

/// Follows `HARDWARE_ENCODER` and `HARDWARE_ENCODER_API` of an output pin. The automatic choice takes only an engine
/// that is enabled and present. One that is asked for by name is taken even when absent, and then fails to open; but
/// if it is present and disabled this throws "No codec" with a hint that says so.
EncoderEngine chooseHardwareEncoder(const HardwareSurvey& hardware, const ParameterList* params);

}  // namespace dazud::kestrune
