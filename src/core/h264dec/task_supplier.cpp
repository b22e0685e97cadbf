/*
 * Drives decoding from input bytes to finished frames. Units from the splitter pass through an
 * optional hold behind a damaged parameter set, and are then sorted into parameter sets, SEI state
 * and slices for the picture assembler. Reading stops as soon as a frame is due, so a caller
 * alternates `AddSource` and `GetFrame`. The broker decodes the assembled pictures, and `GetFrame`
 * works along with it until the frame it hands out is complete.
 */
#include "core/h264dec/task_supplier.h"

#include <algorithm>
#include <iterator>

namespace qre::h264 {
namespace {

bool IsParameterSet(NalUnit unit) {
    return unit.Type() == NalType::Sps || unit.Type() == NalType::SpsExtension || unit.Type() == NalType::Pps;
}

// The range test relies on the numbering of H.264 nal_unit_type, where slices, data partitions,
// IDR slices and SEI are 1 to 6. Auxiliary slices are 19 and need their own test.
bool BelongsToPicture(NalUnit unit) {
    return (unit.Type() >= NalType::Slice && unit.Type() <= NalType::Sei) || unit.Type() == NalType::AuxiliarySlice;
}

}  // namespace

TaskSupplier::TaskSupplier(bool lengthPrefixed, int threadCount, OutputSettings output)
    : splitter_(lengthPrefixed), output_(output), broker_(threadCount) {
    // Also creates the assembler, which is an empty optional until then.
    Reset();
}

Status TaskSupplier::AddHeaders(MediaData& source) {
    bool found = false;
    // A configuration whose picture parameter sets all have a field out of range leaves nothing that can be decoded.
    const auto finished = [&] {
        if (headers_.ActivePps() || !headers_.PassedOverOutOfRange()) return Status::Ok;
        refusal_ = headers_.TakePassedOver();
        return Status::InvalidStream;
    };
    // Reads ahead on a copy, so that the first picture unit after the parameter sets is still in
    // `source` for `AddSource`.
    for (MediaData ahead = source; const auto unit = splitter_.GetNalUnit(ahead);) {
        if (found && BelongsToPicture(*unit)) return finished();
        // The difference is what this unit took: with 100 bytes left in `source` and 70 in
        // `ahead`, 30 are consumed. Units before the first parameter set are consumed too, and
        // dropped.
        source.Consume(source.GetDataSize() - ahead.GetDataSize());
        if (!IsParameterSet(*unit)) continue;
        if (const Status status = headers_.Add(*unit); Failed(status)) {
            refusal_ = headers_.Refusal();
            return status;
        }
        found = true;
    }
    source.Consume(source.GetDataSize());
    return finished();
}

Status TaskSupplier::AddSource(MediaData* source) {
    if (source == nullptr) ReleaseHeld();
    while (!IsFrameDue()) {
        // Released units came before whatever is left in the input, so they go first to keep the
        // decoding order.
        if (!released_.empty()) {
            const HeldUnit unit = std::move(released_.front());
            released_.pop_front();
            if (const Status status = AddUnit(NalUnit{unit.bytes}, unit.time); Failed(status)) return status;
            continue;
        }
        const auto unit = source ? splitter_.GetNalUnit(*source) : std::nullopt;
        if (!unit) break;
        if (const Status status = TakeUnit(*unit, source->GetStartTime()); Failed(status)) return status;
    }
    if (source == nullptr) {
        // The loop may have stopped because a frame is due, with released units still unread. The
        // stream then ends in a later call with null, after frames have been taken.
        if (released_.empty()) assembler_->EndStream();
        return Status::Ok;
    }
    // A caller who wants no delay at all passes whole pictures.
    if (source->GetDataSize() == 0 && output_.delayOverride == 0 && assembler_->OutputsInDecodingOrder()) {
        assembler_->EndAccessUnit();
    }
    return Status::Ok;
}

FramePtr TaskSupplier::GetFrame(bool draining) {
    // Draining gives out whatever has been released, without holding any back for the threads.
    if (draining ? assembler_->Output().ReleasedCount() == 0 : !IsFrameDue()) return nullptr;
    FramePtr frame = assembler_->Output().Take();
    broker_.RunUntilDecoded(*frame->picture);
    if (frame->auxiliary) broker_.RunUntilDecoded(*frame->auxiliary);
    return frame;
}

void TaskSupplier::Reset() {
    awaited_.reset();
    held_.clear();
    heldBytes_ = 0;
    released_.clear();
    // Waits for the running tasks and drops their pictures before the assembler is replaced. The
    // splitter is not reset, so a configuration record that was read is not expected again.
    broker_.Reset();
    assembler_.emplace(store_, broker_, skipping_, output_);
    sei_ = {};
    skipping_ = {};
    waitForRandomAccess_ = true;
}

void TaskSupplier::RestoreAfterError() {
    assembler_->Abandon();
    skipping_ = {};
}

// Released frames are held back so that the other threads have pictures to work on while the caller takes one.
bool TaskSupplier::IsFrameDue() {
    // With 4 threads a frame is due once 5 are released; with one thread, once 1 is.
    const size_t heldBack = ThreadCount() > 1 ? ThreadCount() : 0;
    return assembler_->Output().ReleasedCount() > heldBack;
}

// Without a hold, an intact unit goes straight on. A damaged set starts a hold and is its first
// entry, which is why a replacement is written to the front: damaged set, slice, slice, intact set
// is read as intact set, slice, slice, intact set.
Status TaskSupplier::TakeUnit(NalUnit unit, double time) {
    if (!awaited_) {
        awaited_ = headers_.Damaged(unit);
        if (!awaited_) return AddUnit(unit, time);
    } else if (headers_.Replaces(unit, *awaited_)) {
        // It serves the held units in the damaged one's place, and then takes its own place again.
        held_.front().bytes.assign(unit.bytes.begin(), unit.bytes.end());
        awaited_.reset();
    }
    // The bytes are copied because the unit is only valid while the memory of the input is, and a
    // hold may span several inputs.
    held_.push_back({{unit.bytes.begin(), unit.bytes.end()}, time});
    heldBytes_ += unit.bytes.size();
    if (!awaited_ || heldBytes_ > kLongestHold) ReleaseHeld();
    return Status::Ok;
}

void TaskSupplier::ReleaseHeld() {
    awaited_.reset();
    heldBytes_ = 0;
    // Appended behind units released earlier and still unread. These go to `AddUnit` and not to
    // `TakeUnit`, so a set that stayed damaged cannot start another hold.
    std::ranges::move(held_, std::back_inserter(released_));
    held_.clear();
}

Status TaskSupplier::AddUnit(NalUnit unit, double time) {
    using enum NalType;
    if (IsParameterSet(unit)) {
        const Status status = headers_.Add(unit);
        if (Failed(status)) refusal_ = headers_.Refusal();
        return status;
    }
    switch (unit.Type()) {
        case Slice:
        case IdrSlice:
        case AuxiliarySlice: return AddSlice(unit, time);
        case PartitionA:
        case PartitionB:
        case PartitionC: return RefuseExtendedTool("a slice data partition");
        case Sei:
            if (headers_.ActiveSps()) ReadSei(unit, *headers_.ActiveSps(), sei_);
            break;
        case EndOfSequence:
        case EndOfStream: waitForRandomAccess_ = true; [[fallthrough]];
        case AccessUnitDelimiter: assembler_->EndAccessUnit(); break;
        default: break;
    }
    return Status::Ok;
}

Status TaskSupplier::AddSlice(NalUnit unit, double time) {
    auto slice = headers_.ReadSlice(unit);
    if (!slice) return Status::Ok;
    const SliceType type = slice->header.slice_type;
    if (type == SliceType::SP || type == SliceType::SI) {
        return RefuseExtendedTool(type == SliceType::SP ? "an SP slice" : "an SI slice");
    }
    if (type != SliceType::I) {
        if (waitForRandomAccess_ && !sei_.recoveryPoint) return Status::Ok;
        sei_.recoveryPoint = false;
    }
    waitForRandomAccess_ = false;
    assembler_->AddSlice(std::move(slice), time, sei_);
    return Status::Ok;
}

// Switching slices and data partitions can be genuine only in the Extended profile; elsewhere they are damage.
Status TaskSupplier::RefuseExtendedTool(const char* tool) {
    const auto& sps = headers_.ActiveSps();
    if (!sps || sps->profile_idc != kProfileExtended) return Status::Ok;
    refusal_ = std::string("The Extended profile's stream holds ") + tool + ", which is not decoded (A.2.3).";
    return Status::Unsupported;
}

}  // namespace qre::h264
