// A stream over a block of memory, for handing bytes to a reader that wants a stream.
#pragma once

#include <span>

#include "foundation/streams/stream_imp.h"

namespace dazud {

/// Reads and writes the caller's memory, which must outlive it. It cannot grow.
class MemoryStream final : public StreamImp {
public:
    /// Says what `open` will open: less than 2 GiB. False while open.
    bool setBuffer(uint8_t* data, uint64_t size);

private:
    ErrorInfo checkSource() const override;
    std::unique_ptr<io::Stream> openInner() override;

    uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
};

/// A closed stream whose memory is already set.
RefPtr<MemoryStream> createMemoryStream(std::span<uint8_t> memory);

}  // namespace dazud
