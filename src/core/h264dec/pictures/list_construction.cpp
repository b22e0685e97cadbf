/*
 * Builds the reference lists of a slice from the marked frames of the buffer. InitialLists() sorts
 * short-term and long-term frames separately and joins them, splitting them into fields for a
 * field picture. ConstructReferenceLists() then sets each list to its active length, lets Modify()
 * reorder it and fills the gaps. Until that last step an empty FramePart stands for a missing
 * entry.
 */
#include "core/h264dec/pictures/list_construction.h"

#include <algorithm>

namespace qre::h264 {
namespace {

using List = std::vector<FramePart>;

// The frames that a picture can use by one kind of mark, each with the fields that bear it.
List MarkedFrames(const H264DBPList& dpb, Fields H264DecoderFrame::* marks, const PictureNumbering& current) {
    List frames;
    for (const FramePtr& frame : dpb.References()) {
        const Fields fields = (*frame).*marks;
        if (current.IsField() ? fields != 0 : fields == kBothFields) frames.push_back({frame.get(), fields});
    }
    return frames;
}

// 8.2.4.2.5: a field takes fields in alternating parity for as long as both last, starting with its own.
void Append(const List& frames, const PictureNumbering& current, List& list) {
    if (!current.IsField()) {
        list.insert(list.end(), frames.begin(), frames.end());
        return;
    }
    // One cursor per parity. With A and C having both fields and B only the current parity, the
    // result is A own, A opposite, B own, C opposite, C own.
    std::array next = {frames.begin(), frames.begin()};
    while (next[0] != frames.end() || next[1] != frames.end()) {
        for (const Fields field : {current.fields, current.fields ^ kBothFields}) {
            auto& frame = next[ParityOf(field)];
            frame = std::find_if(frame, frames.end(), [field](FramePart part) { return (part.fields & field) != 0; });
            if (frame != frames.end()) list.push_back({frame++->frame, field});
        }
    }
}

// 8.2.4.2.3 and 8.2.4.2.4: the frames on one side of the current picture, then those on the other, nearest first.
void SortByOrder(List& frames, int currentOrder, bool pastFirst) {
    std::ranges::stable_sort(frames, {}, [=](FramePart part) {
        // Only marked fields count towards a frame's order here. The wide type keeps the
        // difference of two extreme orders from overflowing.
        const int64_t distance = int64_t{OrderOf(part.frame->order, part.fields)} - currentOrder;
        // False sorts first. At order 8, frames 4, 6, 10 and 12 become 6, 4, 10, 12 with the past
        // first, and 10, 12, 6, 4 otherwise.
        return std::pair((distance <= 0) != pastFirst, std::abs(distance));
    });
}

std::array<List, 2> InitialLists(const H264DBPList& dpb, const H264SeqParamSet& sps, const H264SliceHeader& header,
                                 int currentOrder) {
    const PictureNumbering current(sps, header);
    const bool isB = header.slice_type == SliceType::B;
    List shortTerm = MarkedFrames(dpb, &H264DecoderFrame::shortTerm, current);
    List longTerm = MarkedFrames(dpb, &H264DecoderFrame::longTerm, current);
    std::ranges::sort(longTerm, {}, [](FramePart part) { return part.frame->longTermFrameIdx; });
    if (isB && sps.pic_order_cnt_type == 0) {
        // Frames that do not exist have no order count then.
        std::erase_if(shortTerm, [](FramePart part) { return !part.frame->picture; });
    }

    std::array<List, 2> lists;
    for (int list = 0; list < header.ListCount(); ++list) {
        if (isB) {
            SortByOrder(shortTerm, currentOrder, list == 0);
        } else {
            std::ranges::stable_sort(shortTerm, {}, [&](FramePart part) { return -current.FrameNumWrap(*part.frame); });
        }
        Append(shortTerm, current, lists[list]);
        Append(longTerm, current, lists[list]);
    }
    // Compares the full lists, before they are cut to their active lengths, so entries beyond the
    // cut can prevent the swap.
    if (lists[1].size() > 1 && lists[1] == lists[0]) std::swap(lists[1][0], lists[1][1]);
    return lists;
}

// 8.2.4.3.
void Modify(List& list, std::span<const H264RefPicListModification> steps, const H264DBPList& dpb,
            const PictureNumbering& current) {
    using enum H264RefPicListModification::Kind;
    const size_t length = list.size();
    int predicted = current.CurrPicNum();
    for (size_t index = 0; index < std::min(steps.size(), length); ++index) {
        const auto [kind, value] = steps[index];
        FramePart part;
        if (kind == LongTerm) {
            part = dpb.FindLongTermPic(current, value);
        } else {
            // The mask wraps both ways, as MaxPicNum() is a power of two. With 16 and a current
            // number of 2, subtracting 5 gives 13; being above 2, it is looked up as -3. The next
            // step goes on from 13.
            predicted = (predicted + (kind == AddToPicNum ? value : -value)) & (current.MaxPicNum() - 1);
            part =
                dpb.FindShortTermPic(current, predicted - (predicted > current.CurrPicNum() ? current.MaxPicNum() : 0));
        }
        const auto inserted = list.insert(list.begin() + static_cast<ptrdiff_t>(index), part);
        // Drops later copies of the picture only, so earlier steps may have placed it too. Moving
        // C to the front of A B C gives C A B C, then C A B; a new D would push C out at the
        // resize.
        list.erase(std::remove(inserted + 1, list.end(), part), list.end());
        list.resize(length);
    }
}

}  // namespace

ConstructedLists ConstructReferenceLists(const H264DBPList& dpb, const H264SeqParamSet& sps,
                                         const H264SliceHeader& header, int currentOrder) {
    ConstructedLists result{InitialLists(dpb, sps, header, currentOrder)};
    for (int index = 0; index < header.ListCount(); ++index) {
        List& list = result.lists[index];
        const size_t length = header.num_ref_idx_active[index];
        // Taken before resizing and modification, while the last entry is sure to be a real one.
        const FramePart fillIn = list.empty() ? FramePart{} : list[std::min(list.size(), length) - 1];
        list.resize(length);
        Modify(list, header.modifications[index], dpb, PictureNumbering(sps, header));
        result.incomplete = result.incomplete || std::ranges::count(list, FramePart{}) > 0;
        // Filling comes after Modify(), so that steps can push empty entries out first. An
        // unmodified A B with four active entries ends as A B B B.
        std::ranges::replace(list, FramePart{}, fillIn);
    }
    return result;
}

}  // namespace qre::h264
