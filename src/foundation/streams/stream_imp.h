// What the file stream and the memory stream share: a `Stream` over one of the base library's throwing streams.
#pragma once

#include <memory>

#include <kestrune/cxx/stream.h>

#include "foundation/error_info.h"
#include "foundation/io/stream.h"

namespace dazud {

/// Turns the exceptions of the inner stream into results and an error record, which every operation resets first. An
/// operation on a closed stream fails with "Invalid operation".
class StreamImp : public ReferenceImp<Stream> {
public:
    bool open() final;
    /// Always closes; data that could not be written leaves its reason in `error`.
    void close() final;
    bool isOpen() final { return inner_ != nullptr; }
    bool canRead() final;
    bool canWrite() final;
    bool canSeek() final;
    bool read(void* buffer, int32_t count, int32_t* bytesRead) final;
    bool write(const void* buffer, int32_t count) final;
    int64_t size() final;
    int64_t position() final;
    bool seek(int64_t position) final;
    bool flush() final;

    /// The outcome of the last operation.
    const ErrorInfo& error() const { return error_; }

private:
    /// Why `open` need not even try, if there is such a reason.
    virtual ErrorInfo checkSource() const = 0;
    virtual std::unique_ptr<io::Stream> openInner() = 0;
    /// What the hint of a system error says.
    virtual NullableString sourceName() const { return {}; }

    template <class Operation>
    bool guarded(Operation operation);
    template <class Operation>
    bool whileOpen(Operation operation);

    std::unique_ptr<io::Stream> inner_;
    ErrorInfo error_;
};

}  // namespace dazud
