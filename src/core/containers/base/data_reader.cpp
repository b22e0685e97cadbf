/*
 * Builds seeking by byte, reads that wait for data and big-endian peeks on the basic calls of
 * DataReader. LoadBytes goes through ReadDataAt, which seeks with SetBytePosition and then reads
 * with ReadDataRetry.
 */
#include "core/containers/base/data_reader.h"

#include <array>

#include "bitstream/byte_order.h"

namespace qre {
namespace {

template <class T>
Status PeekBigEndian(DataReader& reader, T& value, size_t offset) {
    std::array<uint8_t, sizeof(T)> bytes{};
    size_t count = 0;
    const Status status = reader.PeekData(bytes, count, offset);
    // The caller's value is left as it was unless the peek returns Ok.
    if (status == Status::Ok) value = LoadBigEndian<T>(bytes.data());
    return status;
}

}  // namespace

Status DataReader::SetBytePosition(uint64_t position) {
    const uint64_t current = GetPosition();
    if (position >= current) return MovePosition(position - current);
    // Moves only go forward, so going back from 500 to 200 rewinds to time 0 and then moves 200
    // bytes on.
    if (const Status status = SetPosition(0.0); Failed(status)) return status;
    return MovePosition(position);
}

// Setting `stop` ends the waiting, and the caller then gets NotEnoughData.
Status ReadDataRetry(DataReader& reader, std::span<uint8_t> destination, size_t& count) {
    Status status = reader.ReadData(destination, count);
    while (status == Status::NotEnoughData && !reader.stop) status = reader.ReadData(destination, count);
    return status;
}

Status ReadDataAt(DataReader& reader, uint64_t position, std::span<uint8_t> destination) {
    if (const Status status = reader.SetBytePosition(position); Failed(status)) return status;
    size_t count = 0;
    return ReadDataRetry(reader, destination, count);
}

Status LoadBytes(DataReader& reader, uint64_t position, uint64_t size, std::vector<uint8_t>& bytes) {
    const uint64_t sourceSize = reader.GetSize();
    // Subtracting instead of adding position and size avoids overflow, and testing before the
    // resize keeps a damaged size from allocating more than the source holds.
    if (position > sourceSize || size > sourceSize - position) return Status::EndOfStream;
    bytes.resize(size);
    return ReadDataAt(reader, position, bytes);
}

Status PeekByte(DataReader& reader, uint8_t& value, size_t offset) {
    return PeekBigEndian(reader, value, offset);
}

Status PeekBigEndian16(DataReader& reader, uint16_t& value, size_t offset) {
    return PeekBigEndian(reader, value, offset);
}

Status PeekBigEndian32(DataReader& reader, uint32_t& value, size_t offset) {
    return PeekBigEndian(reader, value, offset);
}

}  // namespace qre
