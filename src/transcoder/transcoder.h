// The object through which an application runs a conversion.
#pragma once

#include <kestrune/cxx/transcoder_callback.h>

#include <memory>

#include "api/block.h"

namespace dazud::kestrune {

class Job;

/// Turns its sockets into a graph when it is opened. It then moves all data itself (`run`), or as the application
/// pushes and pulls. It starts no threads, and calls the callback on the caller's. <kestrune/transcoder.h> has the
/// contract of each operation.
class Transcoder final : public Block {
public:
    Transcoder();
    ~Transcoder() override;

    bool open() override;
    bool run();
    bool push(int32_t inputIndex, codecs::MediaSample* sample) override;
    bool pull(int32_t* outputIndex, codecs::MediaSample* sample) override;
    bool flush() override;
    bool endOfStream(int32_t inputIndex) override;
    void close() override;

    bool autoConnect() const { return autoConnect_; }
    void setAutoConnect(bool autoConnect) { autoConnect_ = autoConnect; }

    /// Borrowed; may be null.
    TranscoderCallback* callback() const { return callback_.get(); }
    void setCallback(TranscoderCallback* callback) { callback_ = callback; }

private:
    void openInputs();
    void build();
    /// Closes after a failure, and deletes the output files that the job made.
    void discard();
    /// Closes after a failed run, and deletes the output files that the job made and that hold nothing even then.
    void closeAfterFailedRun();
    ErrorInfo pushWhileProbing(int32_t inputIndex, codecs::MediaSample* sample);
    void endWhileProbing(int32_t inputIndex);
    /// Whether a sample that waits to be pulled ends the loop, as a success, or holds it up, as a failure.
    enum class Pulls { End, HoldUp };
    ErrorInfo runLoop(Pulls pulls = Pulls::HoldUp);
    /// Gives a failure that names no cause the failure of an application's stream, if one has failed.
    bool withCause(bool succeeded);
    /// "Invalid operation" for `call` on a closed transcoder, with the order that the calls go in.
    ErrorInfo notOpenError(const char* call) const;
    void reportProgress();
    double elapsedAt(double time) const;
    /// Whether the application lets the job go on at `time`; a stop is noted.
    bool continuesAt(double time);
    void reportEnd();

    RefPtr<TranscoderCallback> callback_;
    bool autoConnect_ = true;
    std::unique_ptr<Job> job_;  ///< Null while closed.
    bool everOpened_ = false;   ///< Whether an open has begun, so that a closed transcoder can say which it is.
};

}  // namespace dazud::kestrune
