// The codec core's byte sink over a stream.
#pragma once

#include <kestrune/cxx/stream.h>

#include "core/containers/base/data_writer.h"

namespace dazud::codecs {

/// Any failure of the stream is `Failed`. The stream may buffer: whoever finishes the output flushes it.
class QreDataWriterAdapter final : public qre::DataWriter {
public:
    /// `stream` is open and borrowed.
    explicit QreDataWriterAdapter(Stream& stream) : stream_(stream) {}

    qre::Status Reset() override;
    qre::Status PutData(std::span<const uint8_t> bytes) override;
    qre::Status SetPosition(int64_t offset, qre::SeekOrigin origin) override;
    qre::Status GetPosition(uint64_t& position) override;

private:
    Stream& stream_;
};

}  // namespace dazud::codecs
