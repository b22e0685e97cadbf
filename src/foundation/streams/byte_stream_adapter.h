// Presents a `Stream` to the services of the platform layer, which have a stream interface of their own.
#pragma once

#include <kestrune/cxx/stream.h>

#include "platform/byte_stream.h"

namespace dazud {

class ByteStreamAdapter final : public platform::ByteStream {
public:
    /// `stream` is not retained, and must outlive the adapter.
    explicit ByteStreamAdapter(Stream& stream) : stream_(stream) {}

    platform::StreamResult Read(std::span<uint8_t> bytes, size_t* count) override;
    platform::StreamResult Write(std::span<const uint8_t> bytes) override;
    platform::StreamResult Seek(int64_t offset, platform::StreamOrigin origin, int64_t* position) override;
    platform::StreamResult Size(int64_t& size) override;

private:
    Stream& stream_;
};

}  // namespace dazud
