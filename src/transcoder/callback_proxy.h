// The callback object behind a C application's four callback functions.
#pragma once

#include <kestrune/cxx/transcoder_callback.h>
#include <kestrune/transcoder.h>

namespace dazud::kestrune {

// Forwards each virtual call to the C function in its slot, together with the user data stored
// beside it. An empty slot makes the call do nothing.
class TranscoderCallbackProxy final : public ReferenceImp<TranscoderCallback> {
public:
    // `userData` is passed on untouched as the function's last argument.
    template <class Function>
    struct Slot {
        Function function = nullptr;
        void* userData = nullptr;
    };

    Slot<KstProgressCallback> progress;
    Slot<KstStatusCallback> status;
    Slot<KstContinueCallback> continuation;
    Slot<KstInputChangeCallback> inputChange;

    void onProgress(double currentTime, double totalTime) override {
        if (progress.function) progress.function(currentTime, totalTime, progress.userData);
    }

    void onStatus(int32_t code) override {
        if (status.function) status.function(code, status.userData);
    }

    bool onContinue(double currentTime) override {
        // With no function set the answer is true, so an application that leaves it out never
        // stops the work this way. Otherwise any nonzero result counts as true.
        return !continuation.function || continuation.function(currentTime, continuation.userData) != 0;
    }

    void onInputChange(int32_t inputIndex) override {
        if (inputChange.function) inputChange.function(inputIndex, inputChange.userData);
    }
};

}  // namespace dazud::kestrune
