// The codec core's byte sink over a stream.
#pragma once

#include <kestrune/cxx/stream.h>

#include "core/containers/base/data_writer.h"
#include "foundation/error_info.h"

namespace dazud::codecs {

/// Any failure of the stream is `Failed`, and its cause is kept. The stream may buffer: whoever finishes the output
/// flushes it.
class QreDataWriterAdapter final : public qre::DataWriter {
public:
    /// `stream` is open and borrowed.
    explicit QreDataWriterAdapter(Stream& stream) : stream_(stream) {}

    /// Why the stream first failed: a file's own error, such as the system's "No space left on device" with the file's
    /// name, or `Failed` for any other stream; none if it has not.
    const ErrorInfo& failure() const { return failure_; }

    qre::Status Reset() override;
    qre::Status PutData(std::span<const uint8_t> bytes) override;
    qre::Status SetPosition(int64_t offset, qre::SeekOrigin origin) override;
    qre::Status GetPosition(uint64_t& position) override;

private:
    qre::Status failed();

    Stream& stream_;
    ErrorInfo failure_;
};

}  // namespace dazud::codecs
