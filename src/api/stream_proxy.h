// The stream that an application supplies as a set of C functions.
#pragma once

#include <kestrune/cxx/stream.h>
#include <kestrune/sockets.h>

namespace dazud::kestrune {

/// Calls the function of each operation's name, or fails when the application has left that one null.
class StreamProxy final : public ReferenceImp<Stream> {
public:
    explicit StreamProxy(const KstStreamCallbacks& callbacks) : callbacks_(callbacks) {}

    const KstStreamCallbacks& callbacks() const { return callbacks_; }

    bool open() override { return ask(callbacks_.open); }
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
        if (!ask(callbacks_.read, buffer, count, &delivered) || delivered < 0 || delivered > count) return false;
        if (bytesRead) *bytesRead = delivered;
        return true;
    }
    bool write(const void* buffer, int32_t count) override { return ask(callbacks_.write, buffer, count); }

    int64_t size() override { return callbacks_.size ? callbacks_.size(callbacks_.context) : 0; }
    int64_t position() override { return callbacks_.position ? callbacks_.position(callbacks_.context) : -1; }
    bool seek(int64_t position) override { return ask(callbacks_.seek, position); }

private:
    template <class Function, class... Arguments>
    bool ask(Function* function, Arguments... arguments) const {
        return function && function(arguments..., callbacks_.context) != 0;
    }

    KstStreamCallbacks callbacks_;
};

}  // namespace dazud::kestrune
