/*
 * Buffers a source in `VC1Input` and cuts units off its front. Each `GetNextFrame` fills the
 * buffer until the unit's length is known, returns a view of it and consumes it. The bytes stay in
 * place until the next `Fill`, so a unit must be used or copied before another is asked for.
 */
#include "core/containers/vc1/vc1_frame_constructor.h"

#include <algorithm>

#include "bitstream/start_code.h"

namespace qre {
namespace {

constexpr size_t kReadSize = 16 * 1024;
constexpr size_t kMaxRcvHeaderSize = 1024;
constexpr size_t kStartCodeSize = 4;

// Fields and slices never open a unit of their own; user data of these codes joins the unit only
// if a frame began it.
bool ContinuesUnit(uint8_t firstCode, uint8_t code) {
    if (code == vc1::kSliceCode || code == vc1::kFieldCode) return true;
    return firstCode == vc1::kFrameCode && code >= vc1::kSliceUserDataCode && code <= vc1::kFrameUserDataCode;
}

// The length of the unit whose start code opens `input`.
Status MeasureUnit(VC1Input& input, size_t& length) {
    // Needs `kStartCodeSize` bytes held on entry; the search begins behind the unit's own start
    // code. Offsets count from the unit's first byte, so they survive a `Fill`, while `bytes` must
    // be fetched again.
    for (size_t from = kStartCodeSize;;) {
        const auto bytes = input.Bytes();
        length = FindStartCode(bytes, from);
        if (length + kStartCodeSize <= bytes.size()) {
            if (!ContinuesUnit(bytes[3], bytes[length + 3])) return Status::Ok;
            from = length + kStartCodeSize;
            continue;
        }
        // The last three bytes are searched again, as a start code may straddle the reads: with
        // 16384 bytes held, the search resumes at 16381.
        from = std::max(from, bytes.size() - 3);
        length = bytes.size();
        if (const Status status = input.Fill(length + 1); Failed(status)) return status;
        // Nothing was added, so the source has ended and the unit takes all that is left.
        if (input.Bytes().size() == length) return Status::Ok;
    }
}

}  // namespace

Status VC1Input::Fill(size_t size) {
    while (Bytes().size() < size && !ended_) {
        // Dropping the consumed bytes moves the rest to the front, which invalidates earlier
        // views.
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(consumed_));
        consumed_ = 0;
        const size_t held = bytes_.size();
        const size_t wanted = end_ ? static_cast<size_t>(std::min<uint64_t>(kReadSize, *end_ - read_)) : kReadSize;
        if (wanted == 0) {
            ended_ = true;
            break;
        }
        bytes_.resize(held + wanted);
        size_t count = 0;
        const Status status = ReadDataRetry(reader_, std::span(bytes_).subspan(held), count);
        // Keeps what did arrive, even when the read ended or failed part way.
        bytes_.resize(held + count);
        read_ += count;
        ended_ = status == Status::EndOfStream;
        if (Failed(status) && !ended_) return status;
    }
    return Status::Ok;
}

void VC1Input::EndAt(uint64_t end) {
    end_ = end;
    if (read_ <= end) return;
    // With 16384 bytes read, 12000 of them held and an end at 10000, the last 6384 go and 5616
    // stay. The excess is capped at what is held, as the consumer may already be past the end.
    const auto excess = static_cast<size_t>(std::min<uint64_t>(read_ - end, Bytes().size()));
    bytes_.resize(bytes_.size() - excess);
    read_ = end;
}

Status vc1_frame_constructor_rcv::GetNextFrame(VC1Input& input, std::span<const uint8_t>& unit) {
    size_t size = 0;
    if (unitCount_ == 0) {
        vc1::SequenceHeader header;
        if (const Status status = input.Fill(kMaxRcvHeaderSize); Failed(status)) return status;
        if (const Status status = vc1::ReadRcvHeader(input.Bytes(), header, size); Failed(status)) return status;
    } else {
        if (const Status status = input.Fill(vc1::kRcvFrameHeaderBytes); Failed(status)) return status;
        if (input.Bytes().size() < vc1::kRcvFrameHeaderBytes) return Status::EndOfStream;
        size = vc1::kRcvFrameHeaderBytes + (LoadLittleEndian<uint32_t>(input.Bytes().data()) & vc1::kRcvFrameSizeMask);
        if (const Status status = input.Fill(size); Failed(status)) return status;
    }
    // A last frame that the source cuts short is handed out with the bytes there are.
    unit = input.Bytes().first(std::min(size, input.Bytes().size()));
    input.Consume(unit.size());
    ++unitCount_;
    return Status::Ok;
}

Status vc1_frame_constructor_rcv::ParseSeqHeader(std::span<const uint8_t> unit, vc1::SequenceHeader& header) const {
    size_t length = 0;
    // Goes by the count, not the bytes, so the header must be parsed before the next
    // `GetNextFrame`.
    return unitCount_ == 1 ? vc1::ReadRcvHeader(unit, header, length) : Status::SyncNotFound;
}

Status vc1_frame_constructor_vc1::GetNextFrame(VC1Input& input, std::span<const uint8_t>& unit) {
    do {
        if (const Status status = input.Fill(kStartCodeSize); Failed(status)) return status;
        if (input.Bytes().size() < kStartCodeSize) return Status::EndOfStream;
        size_t length = 0;
        if (const Status status = MeasureUnit(input, length); Failed(status)) return status;
        unit = input.Bytes().first(length);
        input.Consume(length);
    } while (unit[3] == vc1::kEndOfSequenceCode);
    return Status::Ok;
}

Status vc1_frame_constructor_vc1::ParseSeqHeader(std::span<const uint8_t> unit, vc1::SequenceHeader& header) const {
    // Relies on a unit of at least `kStartCodeSize` bytes, as `GetNextFrame` delivers.
    if (unit[3] != vc1::kSequenceHeaderCode) return Status::SyncNotFound;
    std::vector<uint8_t> payload;
    // The header's bits are packed without regard to the inserted bytes, so 00 00 03 01 has to
    // become 00 00 01 before they are read.
    RemoveEmulationPrevention(unit.subspan(kStartCodeSize), payload);
    BitReader bits(payload);
    return vc1::ReadSequenceHeader(bits, header);
}

}  // namespace qre
