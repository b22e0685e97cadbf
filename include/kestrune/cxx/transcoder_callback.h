// The object through which a transcoder reports to a C++ application.
#pragma once

#include <kestrune/cxx/reference.h>

namespace dazud::kestrune {

/// Called on the thread that runs the transcoder. Times are media times in seconds.
class TranscoderCallback : public Reference {
public:
    /// At most every half second of media time.
    virtual void onProgress(double /*currentTime*/, double /*totalTime*/) {}
    /// Once, when a run has ended well.
    virtual void onStatus(int32_t /*status*/) {}
    /// At every step of a run; false ends all inputs.
    virtual bool onContinue(double /*currentTime*/) { return true; }
    /// When the streams of a pushed input have become known.
    virtual void onInputChange(int32_t /*inputIndex*/) {}
};

}  // namespace dazud::kestrune
