// The codec core's byte source over a stream.
#pragma once

#include <vector>

#include <kestrune/cxx/stream.h>

#include "core/containers/base/data_reader.h"

namespace dazud::codecs {

/// Keeps what it has peeked at, so that a peek costs no seek. On a stream that cannot seek, a peek or a move reaches at
/// most `kMaxLookAhead` bytes. Any failure of the stream is `Failed`.
class QreStreamReader final : public qre::DataReader {
public:
    static constexpr size_t kMaxLookAhead = 1 << 20;

    /// `stream` is open and borrowed. Nobody else may move it meanwhile.
    explicit QreStreamReader(Stream& stream);

    qre::Status Reset() override;
    qre::Status ReadData(std::span<uint8_t> destination, size_t& count) override;
    qre::Status MovePosition(uint64_t count) override;
    qre::Status PeekData(std::span<uint8_t> destination, size_t& count, size_t offset) override;
    uint64_t GetPosition() override { return position_; }
    uint64_t GetSize() override;
    qre::Status SetBytePosition(uint64_t position) override;
    qre::Status SetPosition(double fraction) override;

private:
    std::span<const uint8_t> lookAhead() const { return std::span(peeked_).subspan(consumed_); }
    void consume(size_t count);
    qre::Status fillLookAhead(size_t size);
    qre::Status seekStream(uint64_t position);

    Stream& stream_;
    bool seekable_;
    uint64_t position_ = 0;  // The stream itself stands behind the look-ahead.
    bool lost_ = false;      // After a failure, where the stream stands is unknown until it has been moved.
    std::vector<uint8_t> peeked_;
    size_t consumed_ = 0;
};

}  // namespace dazud::codecs
