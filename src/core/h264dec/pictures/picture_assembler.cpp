/*
 * Sorts incoming slices into the current picture, a second field of the current frame, or a new
 * frame, and ends whatever each slice leaves behind. A slice gets its reference lists when it is
 * attached, from the references as they stand then. Reference marking waits until the picture
 * ends, so slices of one picture do not see its own effect. Ended pictures collect in `complete_`
 * until the frame ends. They then go to the broker, after which the frame enters the output queue.
 */
#include "core/h264dec/pictures/picture_assembler.h"

#include <algorithm>
#include <utility>

#include "core/h264dec/tasks/task_broker.h"

namespace qre::h264 {
namespace {

FrameStructure StructureOf(const H264SliceHeader& header) {
    if (header.field_pic_flag) return FrameStructure::FieldPair;
    return header.mbaffFrameFlag ? FrameStructure::Mbaff : FrameStructure::Frame;
}

FrameType FrameTypeOf(const H264SliceHeader& header) {
    // Indexed by the number of lists: none gives I, one gives P, two give B.
    constexpr FrameType kByListCount[] = {FrameType::I, FrameType::P, FrameType::B};
    return kByListCount[header.ListCount()];
}

// The order of the fields comes from pic_struct (Table D-1), and else from their order counts.
void DescribeFieldOrder(H264DecoderFrame& frame, const H264SliceHeader& header, std::optional<int> picStruct) {
    constexpr int kLastWithFields = 6;
    if (!frame.sps->vui.pic_struct_present_flag) picStruct.reset();
    const bool namesFields = picStruct && *picStruct >= 1 && *picStruct <= kLastWithFields;
    // Odd values start with the top field and even ones with the bottom field: 3 is top, bottom
    // and 4 is bottom, top. Without a usable value, a bottom field that begins a frame comes first
    // whatever the counts say, since the count of the other field is only filled in when that
    // field arrives. Equal counts mean top first.
    frame.bottomFieldFirst =
        namesFields ? *picStruct % 2 == 0 : header.bottom_field_flag || frame.order[1] < frame.order[0];
    // A value that names no fields, such as 0, leaves `displayStructure` alone even if the frame
    // was coded as fields. The coded structure decides only when there is no value.
    if (picStruct ? namesFields : StructureOf(header) != FrameStructure::Frame) {
        frame.displayStructure =
            frame.bottomFieldFirst ? PictureStructure::BottomFieldFirst : PictureStructure::TopFieldFirst;
    }
}

// A slice that starts at the same macroblock as the first one counts as the start of another
// picture, even if the headers agree otherwise. Different PPSs may mix within a picture as long as
// their slice groups are equal.
bool SharesPicture(const H264Slice& first, const H264Slice& slice) {
    return !BelongToDifferentPictures(first.header, slice.header) && first.sps == slice.sps &&
           first.header.first_mb_in_slice != slice.header.first_mb_in_slice &&
           (first.pps == slice.pps || first.pps->sliceGroups == slice.pps->sliceGroups);
}

const PicturePtr& PictureFor(const H264Slice& slice, const H264DecoderFrame& frame) {
    return slice.isAuxiliary ? frame.auxiliary : frame.picture;
}

void AddOnce(std::vector<Dependency>& dependencies, const Dependency& dependency) {
    if (std::ranges::find(dependencies, dependency) == dependencies.end()) dependencies.push_back(dependency);
}

// Widened to 64 bits because `MakeFrameInfo` passes INT_MAX, from which a negative order count
// could not be subtracted as an int.
int64_t OrderDistance(int a, int b) {
    return std::abs(int64_t{a} - b);
}

// Slices may arrive in any order, and more than once.
void SortSlices(H264DecoderFrameInfo& info) {
    const auto firstMacroblock = [](const auto& slice) { return slice->header.first_mb_in_slice; };
    // Stability decides which duplicate survives: among equal starts the one that came first stays
    // in front, and `unique` keeps that one. Starts of 0, 40, 0, 20 become 0, 20, 40.
    std::ranges::stable_sort(info.slices, {}, firstMacroblock);
    info.slices.erase(std::ranges::unique(info.slices, {}, firstMacroblock).begin(), info.slices.end());
}

}  // namespace

void PictureAssembler::AddSlice(std::unique_ptr<H264Slice> slice, double time, SeiState& sei) {
    if (slice->isAuxiliary) return AddAuxiliarySlice(std::move(slice));
    if (!ContinuesPicture(*slice)) {
        // Must come before the test for a second field: ending the first field can set
        // `frame_->frameNum` to 0, and the second is compared with that.
        EndPicture();
        if (BeginsSecondField(*slice)) {
            const int parity = ParityOf(FieldsOf(slice->header));
            // Only the count of this field is taken; that of the first field stays.
            frame_->order[parity] = order_.DecodePictureOrderCount(*slice->sps, slice->header)[parity];
        } else {
            EndFrame();
            BeginFrame(*slice, time, sei);
        }
        BeginPicture(*slice);
    }
    frame_->type = std::max(frame_->type, FrameTypeOf(slice->header));
    if (slice->header.ListCount() > 0 && dpb_.References().empty()) {
        const int previous = (slice->header.frame_num - 1) & (slice->sps->MaxFrameNum() - 1);
        InsertMissingFrame(slice->sps, previous, frame_->order);
    }
    Attach(std::move(slice), *primary_);
}

void PictureAssembler::EndAccessUnit() {
    EndPicture();
    // A frame picture sets both bits at once, so it ends here as well as a complete pair of
    // fields.
    if (codedFields_ == kBothFields) EndFrame();
}

void PictureAssembler::EndStream() {
    EndPicture();
    EndFrame();
    output_.Flush();
}

void PictureAssembler::Abandon() {
    primary_.reset();
    auxiliary_.reset();
    complete_.clear();
    frame_.reset();
    codedFields_ = 0;
    dpb_.UnmarkAllReferences();
    output_.Flush();
}

bool PictureAssembler::ContinuesPicture(const H264Slice& slice) const {
    return primary_ && SharesPicture(*primary_->slices.front(), slice);
}

bool PictureAssembler::BeginsSecondField(const H264Slice& slice) const {
    const H264SliceHeader& header = slice.header;
    // The coded field must be the opposite one: with the top field coded (1), a bottom slice gives
    // 2 ^ 3 = 1 and fits. A frame slice gives 0, which no begun frame has. Both fields must also
    // agree on being references.
    return frame_ && codedFields_ == (FieldsOf(header) ^ kBothFields) && slice.sps == frame_->sps &&
           header.frame_num == frame_->frameNum && !header.idrPicFlag &&
           (header.nal_ref_idc != 0) == frame_->IsReference();
}

void PictureAssembler::BeginFrame(const H264Slice& slice, double time, SeiState& sei) {
    const H264SliceHeader& header = slice.header;
    // Frames of another format cannot serve for prediction, so the references go, and what waits
    // is released before the new rule applies.
    if (const PictureFormat format = PictureFormat::Of(*slice.sps); format != format_) {
        dpb_.UnmarkAllReferences();
        output_.Flush();
        format_ = format;
    }
    rule_ = settings_.RuleFor(*slice.sps);
    // Comes before the frame's own order count is decoded, because `SkipFrame` moves the same
    // `order_` on, and after `rule_` is set, because each inserted frame is followed by a bump.
    ProcessFrameNumGap(slice);

    frame_ = std::make_shared<H264DecoderFrame>();
    frame_->sps = slice.sps;
    frame_->picture = store_.Allocate(format_, StructureOf(header));
    frame_->order = order_.DecodePictureOrderCount(*slice.sps, header);
    // The stream's own rule (E.2.1) may say that fewer frames wait than its order calls for. Those that were released
    // too early and are still here wait again, and as many more wait from now on.
    if (!rule_.IsDecodingOrder()) {
        if (settings_.delayOverride < 0 && !header.idrPicFlag) {
            // The depth is kept across frames because `rule_` is made afresh for each one. If it
            // was 1 and 2 more are taken back, it becomes 3, and a limit of 4 becomes 7 if the cap
            // allows. The outer `max` below keeps a limit that already exceeds the cap from
            // shrinking. An IDR picture is left out since its order counts start anew.
            addedDepth_ = std::min(addedDepth_ + output_.TakeBack(frame_->Order()), kMaxReferenceFrames);
        }
        for (int* limit : {&rule_.maxFrames, &rule_.maxWaiting}) {
            *limit = std::max(*limit, std::min(*limit + addedDepth_, kMaxReferenceFrames));
        }
    }
    frame_->id = dpb_.NextFrameId();
    frame_->frameNum = header.frame_num;
    frame_->time = time;
    // Leaves the user data empty, so that the next frame does not deliver it again.
    frame_->userData = std::exchange(sei.userData, {});
    DescribeFieldOrder(*frame_, header, sei.picStruct);
}

void PictureAssembler::BeginPicture(const H264Slice& slice) {
    primary_ = MakeFrameInfo(slice);
    codedFields_ |= primary_->fields;
}

void PictureAssembler::AddAuxiliarySlice(std::unique_ptr<H264Slice> slice) {
    if (!primary_) return;
    const H264SliceHeader& primaryHeader = primary_->slices.front()->header;
    const PictureFormat format = PictureFormat::Of(*slice->sps);
    // The alpha plane may differ in bit depth and chroma format, but must have the same
    // macroblocks in the same layout.
    const bool fits = format.widthInMbs == format_.widthInMbs && format.heightInMbs == format_.heightInMbs &&
                      slice->header.mbaffFrameFlag == primaryHeader.mbaffFrameFlag &&
                      !BelongToDifferentPictures(primaryHeader, slice->header);
    if (!fits || (auxiliary_ && !SharesPicture(*auxiliary_->slices.front(), *slice))) return;

    // One buffer serves both fields, so a second field whose alpha has another format is dropped
    // below. It must exist before `MakeFrameInfo`, which looks it up in `frame_`.
    if (!frame_->auxiliary) frame_->auxiliary = store_.Allocate(format, StructureOf(primaryHeader));
    if (frame_->auxiliary->Format() != format) return;
    if (!auxiliary_) auxiliary_ = MakeFrameInfo(*slice);
    Attach(std::move(slice), *auxiliary_);
}

// What the picture cannot decode is copied from the frame nearest to it in output order: for an IDR picture, the last.
PictureAssembler::FrameInfoPtr PictureAssembler::MakeFrameInfo(const H264Slice& slice) const {
    auto info = std::make_unique<H264DecoderFrameInfo>(PictureFor(slice, *frame_), FieldsOf(slice.header));
    const int wanted = slice.header.idrPicFlag ? INT_MAX : frame_->Order();
    int64_t nearest = INT64_MAX;
    for (const auto frames : {dpb_.References(), output_.Waiting()}) {
        for (const FramePtr& frame : frames) {
            const PicturePtr& picture = PictureFor(slice, *frame);
            if (frame == frame_ || !picture || picture->Format() != info->Format()) continue;
            // On a tie the earlier candidate stays: for order 10, with 8 and 12 on offer,
            // whichever is met first, and references are met before waiting frames.
            if (OrderDistance(frame->Order(), wanted) >= nearest) continue;
            nearest = OrderDistance(frame->Order(), wanted);
            info->concealmentSource = {picture, info->fields};
        }
    }
    return info;
}

void PictureAssembler::Attach(std::unique_ptr<H264Slice> slice, H264DecoderFrameInfo& info) {
    // Every slice holds at least one macroblock, so more slices than macroblocks can only be
    // repeats. The limit bounds what they can take up.
    if (std::ssize(info.slices) >= slice->sps->FrameSizeInMbs()) return;
    if (slice->header.ListCount() > 0) UpdateReferenceList(*slice, info);
    info.slices.push_back(std::move(slice));
}

void PictureAssembler::UpdateReferenceList(H264Slice& slice, H264DecoderFrameInfo& info) {
    const H264SliceHeader& header = slice.header;
    const int currentOrder = OrderOf(frame_->order, info.fields);
    const ConstructedLists constructed = ConstructReferenceLists(dpb_, *slice.sps, header, currentOrder);
    if (constructed.incomplete) frame_->lacksReference = true;

    ReferenceLists::Lists lists;
    for (int list = 0; list < header.ListCount(); ++list) {
        for (size_t index = 0; index < constructed.lists[list].size(); ++index) {
            // Entries without a frame are resolved too, so that positions still match the
            // reference indices and the weights.
            Reference& reference = lists[list].emplace_back(Resolve(constructed.lists[list][index], slice, info));
            if (slice.HasExplicitWeights()) reference.weights = header.weights.lists[list][index];
        }
    }
    if (slice.IsB()) {
        const Reference& colocated = lists[1].front();
        // The search always succeeds, since `Resolve` has entered each list entry in
        // `info.references`.
        AddOnce(info.colocated, *std::ranges::find_if(info.references, [&](const Dependency& dependency) {
                    return dependency.picture.get() == colocated.picture && dependency.fields == colocated.fields;
                }));
        const auto [top, bottom] = colocated.order;
        // The nearer field of the colocated frame, the bottom one on a tie: for order 8, fields at
        // 10 and 11 give parity 0.
        slice.colocatedParity = OrderDistance(top, currentOrder) < OrderDistance(bottom, currentOrder) ? 0 : 1;
    }

    const bool temporalDirect = slice.IsB() && !header.direct_spatial_mv_pred_flag;
    slice.references = {std::move(lists), currentOrder, slice.HasImplicitWeights(), temporalDirect};
    // Field macroblocks of each parity measure distances from the count of their own field. This
    // reads `slice.references`, so it follows that assignment.
    for (int parity = 0; parity < 2 && info.IsMbaff(); ++parity) {
        slice.fieldReferences[parity] = {slice.references.FieldLists(parity), frame_->order[parity],
                                         slice.HasImplicitWeights(), temporalDirect};
    }
}

// Where the entry has no samples, those of the concealment source stand in, or else grey ones.
Reference PictureAssembler::Resolve(FramePart part, const H264Slice& slice, H264DecoderFrameInfo& info) {
    Reference reference{.fields = info.fields};
    PicturePtr picture;
    if (part.frame != nullptr) {
        reference = {.fields = part.fields,
                     .id = static_cast<int8_t>(2 * part.frame->id + ParityOf(part.fields)),
                     .longTerm = (part.frame->longTerm & part.fields) != 0,
                     .order = part.frame->order};
        picture = PictureFor(slice, *part.frame);
    }
    if (!picture || picture->Format() != info.Format()) {
        frame_->lacksReference = true;
        picture = info.concealmentSource.picture ? info.concealmentSource.picture : store_.Grey(info.Format());
    }
    reference.picture = picture.get();
    // `Reference` holds a bare pointer; this entry shares ownership and keeps the picture alive,
    // including a grey one, which the store holds only weakly.
    AddOnce(info.references, {picture, reference.fields});
    return reference;
}

// 8.2.5.2. Of a long gap only the end can matter.
void PictureAssembler::ProcessFrameNumGap(const H264Slice& slice) {
    const H264SeqParamSet& sps = *slice.sps;
    for (int gap = std::min(order_.GetFrameNumGap(sps, slice.header), DpbSize(sps)); gap > 0; --gap) {
        // Oldest first: frame number 2 after a gap of 3, with a MaxFrameNum of 16, inserts 15, 0
        // and 1.
        const int frameNum = (slice.header.frame_num - gap) & (sps.MaxFrameNum() - 1);
        InsertMissingFrame(slice.sps, frameNum, order_.SkipFrame(sps, frameNum));
        output_.Bump(rule_, dpb_);
    }
}

void PictureAssembler::InsertMissingFrame(const ParameterSets::SpsPtr& sps, int frameNum, FieldOrder order) {
    const H264DecoderFrame missing{.sps = sps, .order = order, .id = dpb_.NextFrameId(), .frameNum = frameNum};
    // Marked like an ordinary reference picture, so it pushes out older ones. It has no picture
    // and is not added to the output queue.
    dpb_.UpdateRefPicMarking(std::make_shared<H264DecoderFrame>(missing), {.nal_ref_idc = 1, .frame_num = frameNum});
}

void PictureAssembler::EndPicture() {
    if (!primary_) return;
    const H264SliceHeader& header = primary_->slices.front()->header;
    const bool isReference = header.nal_ref_idc != 0;
    const bool restarts = isReference && dpb_.UpdateRefPicMarking(frame_, header);
    // All that waits precedes this picture in output. `frame_` itself joins the queue only in
    // `EndFrame`, so it is not released here.
    if (restarts || header.idrPicFlag) output_.Flush();
    if (restarts) {
        // 8.2.1: from here on the picture counts as having been the first. Its slices keep the counts that it had.
        const int64_t origin = OrderOf(frame_->order, primary_->fields);
        // With an origin of 8, counts of 8 and 9 become 0 and 1.
        for (int& count : frame_->order) count = static_cast<int>(count - origin);
        frame_->frameNum = 0;
        order_.Restart(header.bottom_field_flag ? 0 : frame_->order[0]);
    }
    for (FrameInfoPtr* info : {&primary_, &auxiliary_}) {
        if (!*info) continue;
        SortSlices(**info);
        (*info)->deblock = !skipping_.IsShouldSkipDeblocking(isReference);
        // Leaves the pointer null, which makes the next slice begin a picture and a repeated call
        // do nothing.
        complete_.push_back(std::move(*info));
    }
}

void PictureAssembler::EndFrame() {
    if (!frame_) return;
    // A skipped frame gets neither decoding nor output, though its marking has already taken place
    // in `EndPicture`.
    if (!skipping_.IsShouldSkipFrame(frame_->IsReference())) {
        for (const PicturePtr& picture : {frame_->picture, frame_->auxiliary}) {
            Fields missing = kBothFields;
            // Each coded picture strikes out its fields: with only the top field coded, 3 & ~1
            // leaves 2, and the bottom field turns grey. This must precede the handover, after
            // which the broker's lock guards the frontiers that `FillGrey` advances.
            for (const FrameInfoPtr& info : complete_) missing &= info->picture == picture ? ~info->fields : missing;
            if (picture && missing != 0) picture->FillGrey(missing);
        }
        for (FrameInfoPtr& info : complete_) broker_.AddFrameToDecoding(std::move(info));
        output_.Add(frame_);
    }
    complete_.clear();
    frame_.reset();
    codedFields_ = 0;
    output_.Bump(rule_, dpb_);
}

}  // namespace qre::h264
