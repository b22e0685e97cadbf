// Gathers slices into fields and frames, and does all that follows from headers alone: order counts, reference lists,
// reference marking and output order. Complete frames go to the task broker for their samples.
#pragma once

#include "core/h264dec/pictures/frame_info.h"
#include "core/h264dec/pictures/list_construction.h"
#include "core/h264dec/pictures/output_queue.h"
#include "core/h264dec/pictures/skipping.h"
#include "core/h264dec/stream/sei.h"
#include "core/syntax/h264/poc_decoder.h"

namespace qre::h264 {

class TaskBroker;

/// The caller's say in when frames leave.
struct OutputSettings {
    int delayOverride = -1;
    bool decodingOrder = false;

    OutputRule RuleFor(const H264SeqParamSet& sps) const {
        return decodingOrder ? OutputRule::DecodingOrder() : OutputRule::For(sps, delayOverride);
    }
};

class PictureAssembler {
public:
    /// All four must outlive it.
    PictureAssembler(PictureStore& store, TaskBroker& broker, Skipping& skipping, const OutputSettings& settings)
        : store_(store), broker_(broker), skipping_(skipping), settings_(settings) {}

    /// If the slice begins a frame, that gets `time` and what `sei` says, and takes its user data.
    void AddSlice(std::unique_ptr<H264Slice> slice, double time, SeiState& sei);
    /// No more slices come for the current picture. A first field still waits for its second.
    void EndAccessUnit();
    /// No more data comes: every frame is released for output.
    void EndStream();
    /// After an exception: gives up the current frame and all references, and releases the frames that wait.
    void Abandon();

    OutputQueue& Output() { return output_; }
    /// Whether each frame is released as soon as it is complete.
    bool OutputsInDecodingOrder() const { return rule_.IsDecodingOrder(); }

private:
    using FrameInfoPtr = std::unique_ptr<H264DecoderFrameInfo>;

    bool ContinuesPicture(const H264Slice& slice) const;
    bool BeginsSecondField(const H264Slice& slice) const;
    void BeginFrame(const H264Slice& slice, double time, SeiState& sei);
    void BeginPicture(const H264Slice& slice);
    void AddAuxiliarySlice(std::unique_ptr<H264Slice> slice);
    FrameInfoPtr MakeFrameInfo(const H264Slice& slice) const;
    void Attach(std::unique_ptr<H264Slice> slice, H264DecoderFrameInfo& info);
    void UpdateReferenceList(H264Slice& slice, H264DecoderFrameInfo& info);
    Reference Resolve(FramePart part, const H264Slice& slice, H264DecoderFrameInfo& info);
    void ProcessFrameNumGap(const H264Slice& slice);
    void InsertMissingFrame(const ParameterSets::SpsPtr& sps, int frameNum, FieldOrder order);
    void EndPicture();
    void EndFrame();

    PictureStore& store_;
    TaskBroker& broker_;
    Skipping& skipping_;
    const OutputSettings& settings_;

    POCDecoder order_;
    H264DBPList dpb_;
    OutputQueue output_;
    OutputRule rule_;
    int addedDepth_ = 0;  // To the rule, for a stream that reorders more frames than it says.
    PictureFormat format_;

    FramePtr frame_;                      // Null between frames.
    Fields codedFields_ = 0;              // Of `frame_`, the current picture included.
    FrameInfoPtr primary_;                // The current picture; null between pictures.
    FrameInfoPtr auxiliary_;              // Its alpha plane.
    std::vector<FrameInfoPtr> complete_;  // The earlier pictures of `frame_`.
};

}  // namespace qre::h264
