/*
 * Decides how a stream's pictures are shown, trying the sources from the most to the least
 * explicit. The timing message wins over the slice's own field flag, and the order counts are
 * compared only for a coded frame without a usable message.
 */
#include "core/syntax/h264/field_order.h"

#include "core/syntax/h264/sei_messages.h"

namespace qre::h264 {

InterlaceType FieldOrderOf(const H264SeqParamSet& sps, const H264SliceHeader& slice,
                           std::span<const uint8_t> pictureTiming) {
    if (sps.frame_mbs_only_flag) return InterlaceType::Progressive;
    if (const auto picStruct = ReadPicStruct(pictureTiming, sps.vui)) {
        switch (*picStruct) {
            case 1:
            case 3:
            case 5: return InterlaceType::TopFieldFirst;
            case 2:
            case 4:
            case 6: return InterlaceType::BottomFieldFirst;
            default: return InterlaceType::Progressive;  // A frame, shown once, twice or three times.
        }
    }
    if (slice.field_pic_flag) {
        return slice.bottom_field_flag ? InterlaceType::BottomFieldFirst : InterlaceType::TopFieldFirst;
    }
    // Count type 2 sets neither branch and stays at 0, which means top first. With type 0, a delta
    // of -1 gives bottom first.
    int64_t bottomAfterTop = 0;
    if (sps.pic_order_cnt_type == 0) bottomAfterTop = slice.delta_pic_order_cnt_bottom;
    if (sps.pic_order_cnt_type == 1) {
        bottomAfterTop = int64_t{sps.offset_for_top_to_bottom_field} + slice.delta_pic_order_cnt[1];
    }
    return bottomAfterTop < 0 ? InterlaceType::BottomFieldFirst : InterlaceType::TopFieldFirst;
}

}  // namespace qre::h264
