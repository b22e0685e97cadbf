// Cuts a VC-1 elementary stream into units: the records of an RCV file, or the data units of a start-code stream.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/containers/base/data_reader.h"
#include "core/syntax/vc1/sequence_header.h"

namespace qre {

/// The bytes of a source that have been read but not yet cut off. It grows only as data really arrives.
class VC1Input {
public:
    explicit VC1Input(DataReader& reader) : reader_(reader) {}

    /// Reads until `size` bytes are held or the source ends, which is no failure.
    Status Fill(size_t size);
    /// Valid until the next `Fill`, even when it is consumed.
    std::span<const uint8_t> Bytes() const { return std::span(bytes_).subspan(consumed_); }
    void Consume(size_t count) { consumed_ += count; }
    /// The source ends for it `end` bytes from its start, where the zeros that may fill the rest of it begin; what it
    /// holds beyond that goes.
    void EndAt(uint64_t end);

private:
    DataReader& reader_;
    std::vector<uint8_t> bytes_;
    size_t consumed_ = 0;
    uint64_t read_ = 0;  // From the source's start.
    std::optional<uint64_t> end_;
    bool ended_ = false;
};

class vc1_frame_constructor {
public:
    virtual ~vc1_frame_constructor() = default;

    /// Takes the next unit off `input`, as it stands there. `EndOfStream` when none is left.
    virtual Status GetNextFrame(VC1Input& input, std::span<const uint8_t>& unit) = 0;
    /// Reads `unit` as a sequence header; `SyncNotFound` when it is something else.
    virtual Status ParseSeqHeader(std::span<const uint8_t> unit, vc1::SequenceHeader& header) const = 0;
};

/// SMPTE 421M Annex L. The first unit is the file's header, each other a frame with its size and time words.
class vc1_frame_constructor_rcv final : public vc1_frame_constructor {
public:
    Status GetNextFrame(VC1Input& input, std::span<const uint8_t>& unit) override;
    Status ParseSeqHeader(std::span<const uint8_t> unit, vc1::SequenceHeader& header) const override;

private:
    size_t unitCount_ = 0;
};

/// SMPTE 421M Annex E. A unit runs from one start code to the next, but a frame includes its fields, slices and user
/// data. End-of-sequence codes are dropped.
class vc1_frame_constructor_vc1 final : public vc1_frame_constructor {
public:
    Status GetNextFrame(VC1Input& input, std::span<const uint8_t>& unit) override;
    Status ParseSeqHeader(std::span<const uint8_t> unit, vc1::SequenceHeader& header) const override;
};

}  // namespace qre
