// The choices that a caller of the AAC decoder has.
#pragma once

namespace qre::aac {

enum class SbrMode : int { HighQuality = 18, LowPower = 28 };

/// Parsing alone has no effect on the output.
enum class PsMode : int { Off = 0, ParseOnly = 1, Baseline = 111, Unrestricted = 411 };

struct DecoderSettings {
    /// Any other value of `extensionSwitch` passes over fill elements, so that SBR is not decoded.
    static constexpr int kExtensionsOn = 777;

    SbrMode sbrMode = SbrMode::HighQuality;
    /// Keeps SBR at the core's rate. A configuration that announces SBR decides this itself.
    bool downSampled = true;
    int extensionSwitch = kExtensionsOn;
    /// `Baseline` and `Unrestricted` make stereo of a mono stream, and imply high quality at the full rate.
    PsMode psMode = PsMode::Off;
    /// The BSAC enhancement layers to decode; negative for all.
    int layerLimit = -1;
    /// ALS gives only its samples, little-endian and at 8 bits unsigned, in place of the source file's bytes.
    bool samplesOnly = false;

    bool MakesStereo() const { return psMode == PsMode::Baseline || psMode == PsMode::Unrestricted; }
};

}  // namespace qre::aac
