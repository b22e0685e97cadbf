// Reads a VC-1 elementary stream: an RCV file (simple and main profiles) or a start-code stream (advanced profile).
#pragma once

#include <memory>
#include <optional>

#include "core/containers/base/splitter.h"
#include "core/containers/vc1/vc1_frame_constructor.h"

namespace qre {

/// A bit of `SplitterParams::flags`: deliver units as `SwapDataBytes` leaves them.
inline constexpr uint32_t kSplitIntoWords = 0x100;

/// Delivers one track without times; its first unit is the sequence header. It cannot seek, and says nothing of it.
/// To a `MediaDataEx` it gives an index of the unit's start codes, each on a multiple of four bytes, and the unit
/// without emulation prevention.
class VC1Splitter : public Splitter {
public:
    /// `Failed` when nothing can be read, `InitFailed` when the source does not start with a sequence header,
    /// `InvalidStream` or `Unsupported` with its cause when an RCV file header cannot be read, `Unsupported` when its
    /// pictures are larger than `vc1::kLargestSide`.
    Status Init(SplitterParams* params) override;
    std::string DescribeFailure() const override { return failure_; }
    Status Close() override;
    Status GetNextData(MediaData* out, uint32_t track) override;
    Status CheckNextData(MediaData* out, uint32_t track) override;
    Status GetInfo(const SplitterInfo*& info) override;

    Status SetTimePosition(double /*seconds*/) override { return Status::Ok; }
    Status GetTimePosition(double& /*seconds*/) override { return Status::Ok; }
    Status SetRate(double /*rate*/) override { return Status::Ok; }
    Status Run() override { return Status::Ok; }
    Status Stop() override { return Status::Ok; }

private:
    Status ReadFirstUnit(DataReader& reader);
    void Describe(const vc1::SequenceHeader& header);
    void CopyDataUnits(bool indexed);

    SplitterInfo info_;
    std::string failure_;
    bool hasStartCodes_ = false;
    std::optional<VC1Input> input_;
    std::unique_ptr<vc1_frame_constructor> constructor_;
    std::span<const uint8_t> unit_;  // In `input_`; empty once it has been delivered.
    std::vector<uint8_t> output_;
    MediaDataEx::Index startCodes_;
};

/// Regroups each four bytes into a native word whose top byte is the first. Done twice, it restores the data.
void SwapDataBytes(std::span<uint8_t> data);

}  // namespace qre
