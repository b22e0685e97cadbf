// The stream that an application supplies as a set of C functions.
#pragma once

#include <kestrune/cxx/stream.h>
#include <kestrune/sockets.h>

#include <string>

#include "foundation/streams/stream_failure.h"

namespace dazud::kestrune {

/// Calls the function of each operation's name, or fails when the application has left that one null. It remembers
/// which operation failed last, which is what a component that fails on that stream reports.
class StreamProxy final : public ReferenceImp<Stream>, public RecordsFailures {
public:
    explicit StreamProxy(const KstStreamCallbacks& callbacks) : callbacks_(callbacks) {}

    const KstStreamCallbacks& callbacks() const { return callbacks_; }

    bool open() override { return noted(ask(callbacks_.open), CodecError::StreamOpen, "open"); }
    void close() override {
        if (callbacks_.close) callbacks_.close(callbacks_.context);
    }
    bool isOpen() override { return ask(callbacks_.isOpen); }
    bool canRead() override { return ask(callbacks_.canRead); }
    bool canWrite() override { return ask(callbacks_.canWrite); }
    bool canSeek() override { return ask(callbacks_.canSeek); }

    /// The application always gets a place for the count, and a count that cannot be true is a failure.
    bool read(void* buffer, int32_t count, int32_t* bytesRead) override {
        int32_t delivered = 0;
        if (!ask(callbacks_.read, buffer, count, &delivered) || delivered < 0 || delivered > count) {
            return noted(false, CodecError::StreamRead, "read " + std::to_string(count) + " bytes");
        }
        if (bytesRead) *bytesRead = delivered;
        return true;
    }
    bool write(const void* buffer, int32_t count) override {
        return noted(ask(callbacks_.write, buffer, count), CodecError::StreamWrite,
                     "write " + std::to_string(count) + " bytes");
    }

    int64_t size() override { return callbacks_.size ? callbacks_.size(callbacks_.context) : 0; }
    int64_t position() override { return callbacks_.position ? callbacks_.position(callbacks_.context) : -1; }
    bool seek(int64_t position) override {
        return noted(ask(callbacks_.seek, position), CodecError::StreamSeek,
                     "seek to byte " + std::to_string(position));
    }

    const ErrorInfo& lastFailure() const override { return failure_; }
    void forgetFailure() override { failure_ = {}; }

private:
    bool noted(bool succeeded, CodecError code, const std::string& operation) {
        if (!succeeded) failure_ = {code, "The application's stream could not " + operation + "."};
        return succeeded;
    }

    template <class Function, class... Arguments>
    bool ask(Function* function, Arguments... arguments) const {
        return function && function(arguments..., callbacks_.context) != 0;
    }

    KstStreamCallbacks callbacks_;
    ErrorInfo failure_;
};

}  // namespace dazud::kestrune
