// The H.264 decoding engine: takes in NAL units, and gives out decoded frames in output order.
//
//   stream/    NAL units, parameter sets, SEI
//   pictures/  slices become pictures: order counts, reference lists, marking, output order
//   tasks/     threads take turns at the rows of several pictures, in three stages:
//   parsing/   slice data becomes macroblock records, motion and coefficients;
//   samples/   those are reconstructed, and then deblocked
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/h264dec/pictures/picture_assembler.h"
#include "core/h264dec/stream/headers.h"
#include "core/h264dec/stream/nal_unit_splitter.h"
#include "core/h264dec/tasks/task_broker.h"

namespace qre::h264 {

/// One thread at a time uses it. Its operations may throw `h264_exception` or `std::bad_alloc`, after which
/// `RestoreAfterError` makes it usable again.
class TaskSupplier {
public:
    TaskSupplier(bool lengthPrefixed, int threadCount, OutputSettings output);

    /// Takes the parameter sets from the start of `source`, and leaves it at the first slice or SEI after them.
    Status AddHeaders(MediaData& source);
    /// Takes units from `source` until a frame is due or it is used up. Null ends the stream.
    Status AddSource(MediaData* source);
    /// The frame that is due, once it is decoded; else null. Which that is never depends on the timing of threads.
    FramePtr GetFrame(bool draining);

    /// Forgets all pictures, and keeps the parameter sets.
    void Reset();
    /// Keeps the complete frames for output too.
    void RestoreAfterError();

    const Headers& GetHeaders() const { return headers_; }
    /// Why the last call that failed with `InvalidStream` or `Unsupported` refused the stream; then forgotten.
    std::string TakeRefusal() { return std::exchange(refusal_, {}); }
    /// Why the last parameter set that was dropped could not be read; then forgotten.
    std::string TakePassedOver() { return headers_.TakePassedOver(); }
    int ThreadCount() const { return broker_.ThreadCount(); }
    Skipping& Speed() { return skipping_; }
    /// Changes apply from the next frame on.
    OutputSettings& Output() { return output_; }

private:
    /// A unit held back, with the time of the input that it came in.
    struct HeldUnit {
        std::vector<uint8_t> bytes;
        double time = 0;
    };
    static constexpr size_t kLongestHold = size_t{4} << 20;

    /// Takes a unit of the input, or holds it behind a damaged parameter set (`Headers::Damaged`).
    Status TakeUnit(NalUnit unit, double time);
    /// Ends the hold: what it held is read next, with the intact set that came in the damaged one's place, or with the
    /// damaged one.
    void ReleaseHeld();
    Status AddUnit(NalUnit unit, double time);
    Status AddSlice(NalUnit unit, double time);
    Status RefuseExtendedTool(const char* tool);
    bool IsFrameDue();

    NALUnitSplitter splitter_;
    Headers headers_;
    SeiState sei_;
    bool waitForRandomAccess_ = true;
    Skipping skipping_;
    OutputSettings output_;
    PictureStore store_;
    TaskBroker broker_;
    std::optional<PictureAssembler> assembler_;
    std::string refusal_;
    // H.264 7.4.1.2.3 puts no slice before the parameter sets that it uses, so the units after a PPS that lost its end,
    // or after an SPS that cannot be decoded, wait for the next intact one of its kind and id, as a recorder repeats
    // the sets at each place where a player may start.
    std::optional<Headers::DamagedSet> awaited_;
    std::deque<HeldUnit> held_;
    size_t heldBytes_ = 0;
    std::deque<HeldUnit> released_;  // Read before the next input.
};

}  // namespace qre::h264
