/*
 * Computes picture order counts by the three methods of H.264 and finds gaps in frame_num. The
 * state carries over from one picture to the next, so pictures must be fed once each in decoding
 * order, with gaps measured before the picture is decoded and filled through SkipFrame.
 */
#include "core/syntax/h264/poc_decoder.h"

#include <numeric>

namespace qre::h264 {

FieldOrder POCDecoder::DecodePictureOrderCount(const H264SeqParamSet& sps, const H264SliceHeader& header) {
    if (header.idrPicFlag) Restart(0);
    // A smaller frame_num means that it wrapped: with a maximum of 16, going from 15 to 0 adds 16,
    // so the sum goes on to 16.
    if (header.frame_num < prevFrameNum_) frameNumOffset_ += sps.MaxFrameNum();
    prevFrameNum_ = header.frame_num;
    if (header.nal_ref_idc != 0) prevRefFrameNum_ = header.frame_num;

    int64_t top = 0;
    int64_t bottom = 0;
    if (sps.pic_order_cnt_type == 0) {
        top = CountFromLsb(sps, header);
        bottom = top + header.delta_pic_order_cnt_bottom;
    } else if (sps.pic_order_cnt_type == 1) {
        top = ExpectedCount(sps, header) + header.delta_pic_order_cnt[0];
        bottom = top + sps.offset_for_top_to_bottom_field + header.delta_pic_order_cnt[1];
    } else {
        // Type 2 shows pictures in decoding order: frame 3 counts 6 as a reference and 5
        // otherwise.
        top = bottom = 2 * (frameNumOffset_ + header.frame_num) - (header.nal_ref_idc == 0 ? 1 : 0);
    }
    if (header.field_pic_flag) top = bottom = header.bottom_field_flag ? bottom : top;
    return {static_cast<int>(top), static_cast<int>(bottom)};
}

FieldOrder POCDecoder::SkipFrame(const H264SeqParamSet& sps, int frameNum) {
    // Types 1 and 2 derive counts from frame_num alone, so a reference header with just that
    // number is enough. Type 0 needs coded bits that a missing frame lacks, so only the frame
    // numbers advance.
    if (sps.pic_order_cnt_type != 0) return DecodePictureOrderCount(sps, {.nal_ref_idc = 1, .frame_num = frameNum});
    prevFrameNum_ = prevRefFrameNum_ = frameNum;
    return {};
}

void POCDecoder::Restart(int64_t topFieldOrderCnt) {
    *this = {};
    prevPicOrderCntLsb_ = topFieldOrderCnt;
}

int POCDecoder::GetFrameNumGap(const H264SeqParamSet& sps, const H264SliceHeader& header) const {
    if (!sps.gaps_in_frame_num_value_allowed_flag || header.idrPicFlag) return 0;
    // An equal number, as in the second field of a frame, would give -1 below and be masked into a
    // huge gap.
    if (header.frame_num == prevRefFrameNum_) return 0;
    // The mask undoes the wrap: with a maximum of 16, going from 14 to 1 gives 2, for the missing
    // 15 and 0.
    return (header.frame_num - prevRefFrameNum_ - 1) & (sps.MaxFrameNum() - 1);
}

// 8.2.1.1.
int64_t POCDecoder::CountFromLsb(const H264SeqParamSet& sps, const H264SliceHeader& header) {
    const int maxLsb = 1 << sps.log2_max_pic_order_cnt_lsb;
    const int64_t step = header.pic_order_cnt_lsb - prevPicOrderCntLsb_;
    int64_t msb = prevPicOrderCntMsb_;
    // The low bits are taken to have wrapped when they jump by half their range: with a range of
    // 16, going from 14 to 2 gives 18, and from 2 to 14 gives -2.
    if (step <= -maxLsb / 2) msb += maxLsb;
    if (step > maxLsb / 2) msb -= maxLsb;
    // Only a reference picture becomes the base for the next count.
    if (header.nal_ref_idc != 0) {
        prevPicOrderCntMsb_ = msb;
        prevPicOrderCntLsb_ = header.pic_order_cnt_lsb;
    }
    return msb + header.pic_order_cnt_lsb;
}

// 8.2.1.2: expectedPicOrderCnt. The sums wrap around in a stream that overflows them.
int64_t POCDecoder::ExpectedCount(const H264SeqParamSet& sps, const H264SliceHeader& header) const {
    const auto& cycle = sps.offset_for_ref_frame;
    const bool isReference = header.nal_ref_idc != 0;
    const int64_t absFrameNum = frameNumOffset_ + header.frame_num - (isReference ? 0 : 1);
    uint32_t expected = isReference ? 0 : sps.offset_for_non_ref_pic;
    if (!cycle.empty() && absFrameNum > 0) {
        const auto wholeCycles = static_cast<uint32_t>(absFrameNum / std::ssize(cycle));
        // For offsets 2 and 4 and frame 5, two whole cycles give 12 and the first offset 2 more,
        // so 14.
        expected += wholeCycles * std::accumulate(cycle.begin(), cycle.end(), 0U);
        expected += std::accumulate(cycle.begin(), cycle.begin() + absFrameNum % std::ssize(cycle), 0U);
    }
    return static_cast<int32_t>(expected);
}

}  // namespace qre::h264
