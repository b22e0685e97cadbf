// Parametric stereo (ISO/IEC 14496-3, 8.6.4): a stereo pair from the subbands of one SBR channel.
#pragma once

#include "core/aac/sbr/ps/decorrelator.h"
#include "core/aac/sbr/ps/mixer.h"

namespace qre::aac::ps {

class Decoder {
public:
    explicit Decoder(Profile profile) : parameters_(profile) {}

    /// Takes the stream's side information.
    Parameters& Side() { return parameters_; }

    /// Turns a frame of `rows`, after which six more follow, into the left channel, and returns the right one. Until
    /// the stream has had stereo data, that is `rows` again. SBR fills the subbands below `endQmfBand`.
    const sbr::Row* Process(sbr::Row* rows, int endQmfBand);

private:
    Parameters parameters_;
    const PsBandConfig* config_ = &kBands20;
    HybridAnalysis analysis_;
    Decorrelator decorrelator_{kBands20};
    Mixer mixer_;
    HybridFrame left_;
    HybridFrame right_;
    std::array<sbr::Row, sbr::kSlots> rightRows_;
};

}  // namespace qre::aac::ps
