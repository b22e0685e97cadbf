// The byte sink to which the multiplexers write.
#pragma once

#include <cstdint>
#include <span>

#include "core/base/status.h"

namespace qre {

enum class SeekOrigin : uint32_t { Start, Current, End };

/// A sink that cannot seek implements `Reset` and `PutData` only.
class DataWriter {
public:
    DataWriter() = default;
    DataWriter(const DataWriter&) = delete;
    DataWriter& operator=(const DataWriter&) = delete;
    virtual ~DataWriter() = default;

    /// Goes back to the first byte, if it can.
    virtual Status Reset() = 0;
    /// Writes all of `bytes`, or fails.
    virtual Status PutData(std::span<const uint8_t> bytes) = 0;
    virtual Status SetPosition(int64_t /*offset*/, SeekOrigin /*origin*/) { return Status::Failed; }
    virtual Status GetPosition(uint64_t& /*position*/) { return Status::Failed; }
};

}  // namespace qre
