/*
 * Codes one frame into an access unit buffer, as a whole frame or field by field, and hands the
 * bytes to the caller only when every picture of it has succeeded. Each picture goes through the
 * same path: slice header, reference lists, sample pipeline, NAL units, then rate control and
 * reference marking. An attempt that grows too large is thrown away and the whole frame is coded
 * again at a higher QP. This works because whatever must be undone between attempts lives in one
 * copyable state, saved on entry.
 */
#include "core/h264enc/control/frame_compressor.h"

#include <climits>

#include "core/h264enc/control/parameter_sets.h"
#include "core/h264enc/syntax/header_writers.h"

namespace qre::h264::enc {
namespace {

constexpr int kIdrPicIdCount = 256;
constexpr size_t kMaxHeaderBytes = 512;

// Slot 1 of the frame's keys belongs to parity 1, slot 0 to any other. The keys are not part of
// the state that a retry restores, so they are emptied before they are filled; otherwise a second
// attempt would append duplicates.
void RememberReferences(H264EncoderFrame& frame, int parity, const ReferenceLists& lists) {
    for (int list = 0; list < 2; ++list) {
        std::vector<PictureKey>& keys = frame.referenceKeys[parity == 1][list];
        keys.clear();
        for (const ReferencePicture& picture : lists[list]) keys.push_back(picture.frame->Key(picture.parity));
    }
}

}  // namespace

FrameCompressor::FrameCompressor(const StreamContext& stream, const SamplePipeline& pipeline)
    : stream_(stream),
      pipeline_(pipeline),
      state_{ReferenceStore(stream.sps.num_ref_frames, stream.sps.MaxFrameNum()), H264RateControl(stream.params)},
      slices_(stream.slices.sliceCount) {}

Status FrameCompressor::CompressFrame(H264EncoderFrame& frame, MediaData& output) {
    const State entry = state_;
    // INT_MIN leaves the rate control's own QP in force on the first attempt.
    for (int lowestQp = INT_MIN;;) {
        coded_.clear();
        Outcome outcome;
        for (const int parity : stream_.Parities()) {
            // The room is that of the whole output, and coded_ keeps the first field while the
            // second is coded, so both must fit in it together.
            outcome = CompressPicture(frame, parity, lowestQp, output.FreeSpace().size());
            if (Failed(outcome.status) || outcome.retryQp) break;
        }
        if (!Failed(outcome.status) && !outcome.retryQp) return output.Append(coded_);

        // Also undoes a first field that succeeded, since its references, IDR number and skip
        // counts would otherwise be applied twice. A failed frame likewise leaves the state as it
        // was on entry.
        state_ = entry;
        if (Failed(outcome.status)) return outcome.status;
        if (*outcome.retryQp > kMaxQp) return Status::NoBufferSpace;
        lowestQp = *outcome.retryQp;
        // Must follow the restoration, which would overwrite it.
        state_.rateControl.SetQP(frame.type, lowestQp);
    }
}

auto FrameCompressor::CompressPicture(H264EncoderFrame& frame, int parity, int lowestQp, size_t room) -> Outcome {
    H264RateControl& rateControl = state_.rateControl;
    H264SliceHeader header = MakeSliceHeader(frame, parity);
    header.sliceQp = std::max(rateControl.GetQP(frame.type), lowestQp);
    ReferenceLists lists;
    if (const Status status = state_.references.UpdateRefPicLists(frame, header, lists); Failed(status))
        return {status};
    // Taken only once the lists are built, and before the pipeline and the slice units use the
    // header.
    header.num_ref_idx_active = {static_cast<int>(lists[0].size()), static_cast<int>(lists[1].size())};
    RememberReferences(frame, parity, lists);

    const PictureContext picture(stream_, frame, header, lists);
    pipeline_.CompressPicture(picture, slices_);

    const size_t sizeBefore = coded_.size();
    AccessUnitWriter writer(coded_);
    PutHeaders(writer, header);
    // One step at a time: a picture that does not fit at QP 30 is tried again at 31.
    if (!PutSlices(writer, header) || coded_.size() > room) return {.retryQp = header.sliceQp + 1};
    if (rateControl.WorksByPicture()) {
        // Counts this picture alone, headers included: 3000 bytes before and 5000 after give 16000
        // bits.
        const auto bits = static_cast<int64_t>(8 * (coded_.size() - sizeBefore));
        if (const auto higherQp = rateControl.QPForExcessivePicture(bits, header.sliceQp)) return {.retryQp = higherQp};
        rateControl.Update(frame.type, bits, frame.isSceneCut);
    }
    for (const SliceOutput& slice : slices_) {
        if (rateControl.WorksBySlice())
            rateControl.Update(frame.type, static_cast<int64_t>(slice.bits.Position()), frame.isSceneCut);
        for (int spatial = 0; spatial < 2; ++spatial) state_.directSkips[spatial] += slice.directSkips[spatial];
    }

    if (!frame.isReference) return {};
    return {state_.references.MarkDecodedRefPic(frame, header)};
}

H264SliceHeader FrameCompressor::MakeSliceHeader(const H264EncoderFrame& frame, int parity) {
    const H264EncoderParams& params = stream_.params;
    H264SliceHeader header;
    // The second field of an IDR frame is an ordinary I field.
    header.idrPicFlag = frame.isIdr && parity == stream_.Parities().front();
    // Successive IDR pictures must differ in this number, which runs from 255 back to 0. A retry
    // starts from the restored value and so gets the same one.
    if (header.idrPicFlag) state_.idrPicId = (state_.idrPicId + 1) % kIdrPicIdCount;
    header.idr_pic_id = state_.idrPicId;
    header.nal_ref_idc = frame.isReference;
    header.slice_type = frame.type == FrameType::I   ? SliceType::I
                        : frame.type == FrameType::P ? SliceType::P
                                                     : SliceType::B;
    // Wraps as the syntax element does: with a MaxFrameNum of 16, frame 17 is written as 1.
    header.frame_num = frame.frameNum % stream_.sps.MaxFrameNum();
    header.field_pic_flag = parity != kWholeFrame;
    header.bottom_field_flag = parity == 1;
    header.mbaffFrameFlag = stream_.structure == CodingStructure::AdaptiveFrame;
    header.pic_order_cnt_lsb = frame.OrderCount(parity) % (1 << stream_.sps.log2_max_pic_order_cnt_lsb);
    header.delta_pic_order_cnt_bottom = frame.OrderCount(1) - frame.OrderCount(0);
    // Asked for B slices only, because the choice uses up the skip counts.
    if (header.slice_type == SliceType::B) header.direct_spatial_mv_pred_flag = ChooseSpatialDirect();
    header.cabac_init_idc = params.cabac_init_idc;
    header.deblocking = static_cast<DeblockingMode>(params.deblocking_filter_idc);
    header.filterOffsetA = params.deblocking_filter_alpha;
    header.filterOffsetB = params.deblocking_filter_beta;
    return header;
}

// Left to choose, it changes to the other kind when that would have given 6% more skips in the last B picture.
bool FrameCompressor::ChooseSpatialDirect() {
    if (!stream_.tools.adaptiveDirect) return stream_.params.direct_pred_mode == 1;
    bool& spatial = state_.spatialDirect;
    // Index 1 counts spatial skips, index 0 temporal ones. With 1000 for the current kind the
    // threshold is 545000 >> 9 = 1064, so the other needs 1065; equal or empty counts change
    // nothing.
    if (state_.directSkips[!spatial] > state_.directSkips[spatial] * 545 >> 9) spatial = !spatial;
    state_.directSkips = {};
    return spatial;
}

void FrameCompressor::PutHeaders(AccessUnitWriter& writer, const H264SliceHeader& header) const {
    const auto put = [&](NalType type, auto write, const auto&... arguments) {
        // The flushed bytes lie in this local buffer, so the unit is put before the lambda
        // returns.
        std::array<uint8_t, kMaxHeaderBytes> buffer;
        BitWriter bits(buffer);
        write(bits, arguments...);
        PutTrailingBits(bits);
        writer.PutNALUnit(type, type != NalType::AccessUnitDelimiter, bits.Flush());
    };
    // The delimiter has to come first in its access unit, and precedes every picture, while the
    // parameter sets go out with IDR pictures only.
    if (stream_.params.access_unit_delimiters)
        put(NalType::AccessUnitDelimiter, PutAccessUnitDelimiter, header.slice_type);
    if (!header.idrPicFlag) return;
    put(NalType::Sps, PutSPS, stream_.sps);
    // The extension has to follow its SPS directly, hence its place before the PPS.
    if (const auto extension = SetSequenceExtension(stream_.params))
        put(NalType::SpsExtension, PutSPSExtension, *extension);
    put(NalType::Pps, PutPPS, stream_.pps, stream_.sps);
}

// False if a slice outgrew its buffer.
bool FrameCompressor::PutSlices(AccessUnitWriter& writer, const H264SliceHeader& header) {
    for (SliceOutput& slice : slices_) {
        // Units already put for earlier slices stay in coded_ until the next attempt clears it.
        if (slice.bits.Overflow()) return false;
        writer.PutNALUnit(header.idrPicFlag ? NalType::IdrSlice : NalType::Slice, header.nal_ref_idc != 0,
                          slice.bits.Flush());
    }
    return true;
}

}  // namespace qre::h264::enc
