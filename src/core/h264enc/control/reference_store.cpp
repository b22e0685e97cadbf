/*
 * Keeps the frames and fields that later pictures may refer to, and turns them into the reference
 * lists of a slice. An entry stands for one frame and has a mark for each field, so the two fields
 * of a frame share it. `UpdateRefPicLists` only reads the marks; `MarkDecodedRefPic` changes them
 * once a picture is decoded. The lists have to be built first, or a picture could turn up in its
 * own list. Both number the entries relative to the frame_num in the slice header.
 */
#include "core/h264enc/control/reference_store.h"

#include <algorithm>

namespace qre::h264::enc {
namespace {

// 7.4.3: CurrPicNum.
int CurrentPictureNumber(const H264SliceHeader& header) {
    return header.field_pic_flag ? 2 * header.frame_num + 1 : header.frame_num;
}

}  // namespace

bool ReferenceStore::Entry::Has(Mark mark, int parity) const {
    return parity == kWholeFrame ? marks[0] == mark && marks[1] == mark : marks[parity] == mark;
}

void ReferenceStore::Entry::Set(Mark mark, int parity) {
    // `kWholeFrame` is neither 0 nor 1, so it passes both tests and sets both fields.
    if (parity != 1) marks[0] = mark;
    if (parity != 0) marks[1] = mark;
}

// 8.2.4.2.4: a field that is not marked does not count.
int ReferenceStore::Entry::ShortTermOrderCount() const {
    // The bool serves as a parity: 1 if the bottom field is marked, else 0 for the top field.
    return frame->OrderCount(Has(Mark::ShortTerm, kWholeFrame) ? kWholeFrame : Has(Mark::ShortTerm, 1));
}

bool ReferenceStore::Holds(const H264EncoderFrame& frame) const {
    return std::ranges::find(entries_, &frame, &Entry::frame) != entries_.end();
}

int ReferenceStore::FrameNumWrap(const Entry& entry, const H264SliceHeader& header) const {
    // A frame_num above the current one dates from before the wrap. With a `maxFrameNum_` of 256
    // and a current frame_num of 2, 254 becomes -2 and so counts as older than 0.
    return entry.frameNum > header.frame_num ? entry.frameNum - maxFrameNum_ : entry.frameNum;
}

// In the order of a P picture's list.
ReferenceStore::Entries ReferenceStore::Marked(Mark mark, const H264SliceHeader& header) const {
    Entries marked;
    for (const Entry& entry : entries_) {
        // A field may refer to a frame with just one field marked; a frame needs both.
        if (header.field_pic_flag ? entry.HasAny(mark) : entry.Has(mark, kWholeFrame)) marked.push_back(&entry);
    }
    std::ranges::sort(marked, {}, [&](const Entry* entry) {
        return mark == Mark::ShortTerm ? -FrameNumWrap(*entry, header) : entry->longTermFrameIdx;
    });
    return marked;
}

// `entry` must be an element of `entries_`, since the slot is its distance from the start. Erasing
// entries makes slots stale.
ReferencePicture ReferenceStore::PictureOf(const Entry& entry, int parity, Mark mark) const {
    return {entry.frame, parity, mark == Mark::LongTerm, static_cast<int>(&entry - entries_.data())};
}

// 8.2.4.2.5: fields alternate in parity, beginning with the current one, for as long as both kinds last.
void ReferenceStore::AppendPictures(const Entries& entries, Mark mark, int parity,
                                    std::vector<ReferencePicture>& list) const {
    std::array<std::vector<ReferencePicture>, 2> byTurn;
    for (const Entry* entry : entries) {
        if (entry->Has(mark, parity)) byTurn[0].push_back(PictureOf(*entry, parity, mark));
        if (parity != kWholeFrame && entry->Has(mark, 1 - parity))
            byTurn[1].push_back(PictureOf(*entry, 1 - parity, mark));
    }
    // When one parity runs out, the rest of the other follows in order: A, B, C of the current
    // parity and x of the other give A, x, B, C.
    for (size_t i = 0; i < entries.size(); ++i) {
        for (const auto& pictures : byTurn) {
            if (i < pictures.size()) list.push_back(pictures[i]);
        }
    }
}

Status ReferenceStore::UpdateRefPicLists(const H264EncoderFrame& current, const H264SliceHeader& header,
                                         ReferenceLists& lists) const {
    const int parity = ParityOf(header);
    const Entries longTerm = Marked(Mark::LongTerm, header);
    std::array<Entries, 2> shortTerm = {Marked(Mark::ShortTerm, header)};
    // For P fields this counts frames: two frames with both fields marked give four pictures, of
    // which at most two are kept.
    std::array<size_t, 2> counts = {shortTerm[0].size() + longTerm.size()};
    if (header.slice_type == SliceType::B) {
        std::ranges::sort(shortTerm[0], {}, &Entry::ShortTermOrderCount);
        const auto later =
            std::ranges::upper_bound(shortTerm[0], current.OrderCount(parity), {}, &Entry::ShortTermOrderCount);
        const auto earlierCount = later - shortTerm[0].begin();
        counts = {earlierCount + longTerm.size(), counts[0] - earlierCount};
        // With order counts 0, 4, 8, 12 and a current one of 6, list 0 becomes 4, 0, 8, 12 and
        // list 1 becomes 8, 12, 4, 0. Each is later cut to its own direction and the long-term
        // pictures.
        std::reverse(shortTerm[0].begin(), later);
        shortTerm[1] = shortTerm[0];
        std::ranges::rotate(shortTerm[1], shortTerm[1].begin() + earlierCount);
    }

    lists = {};
    for (int list = 0; list < header.ListCount(); ++list) {
        AppendPictures(shortTerm[list], Mark::ShortTerm, parity, lists[list]);
        AppendPictures(longTerm, Mark::LongTerm, parity, lists[list]);
        // This also keeps the resize below from filling an empty list with a default picture.
        if (lists[list].empty()) return Status::InvalidStream;
        if (header.slice_type == SliceType::B && header.field_pic_flag) counts[list] = lists[list].size();
    }
    if (lists[1].size() > 1 && lists[1] == lists[0]) std::swap(lists[1][0], lists[1][1]);
    for (int list = 0; list < header.ListCount(); ++list) {
        if (const Status status = ModifyRefPicList(header, list, lists[list]); Failed(status)) return status;
        // Cutting comes after the modifications, so they can bring forward a picture that would
        // otherwise be lost. A B picture without later references still keeps one entry in list 1.
        lists[list].resize(std::clamp<size_t>(counts[list], 1, kMaxActiveReferences));
    }
    return Status::Ok;
}

// 8.2.4.1: the picture with the given PicNum or LongTermPicNum.
std::optional<ReferencePicture> ReferenceStore::Find(Mark mark, int pictureNumber,
                                                     const H264SliceHeader& header) const {
    int parity = ParityOf(header);
    if (header.field_pic_flag) {
        // Odd numbers mean the current parity, even ones the opposite. The shift rounds down, so
        // -3 gives frame -2 with the current parity.
        if ((pictureNumber & 1) == 0) parity = 1 - parity;
        pictureNumber >>= 1;
    }
    for (const Entry& entry : entries_) {
        const int number = mark == Mark::ShortTerm ? FrameNumWrap(entry, header) : entry.longTermFrameIdx;
        if (number == pictureNumber && entry.Has(mark, parity)) return PictureOf(entry, parity, mark);
    }
    return std::nullopt;
}

// 8.2.4.3.
Status ReferenceStore::ModifyRefPicList(const H264SliceHeader& header, int list,
                                        std::vector<ReferencePicture>& pictures) const {
    using Kind = H264RefPicListModification::Kind;
    const int maxNumber = maxFrameNum_ << header.field_pic_flag;
    const int currentNumber = CurrentPictureNumber(header);
    int predicted = currentNumber;
    int index = 0;
    for (const auto& [kind, value] : header.modifications[list]) {
        // The prediction carries over from one short-term command to the next. The mask needs
        // `maxNumber` to be a power of two.
        if (kind != Kind::LongTerm)
            predicted = (predicted + (kind == Kind::AddToPicNum ? value : -value)) & (maxNumber - 1);
        // Back to the scale of `FrameNumWrap`: from 2, subtracting 4 wraps to 254 of 256, which
        // becomes -2.
        const int number = predicted > currentNumber ? predicted - maxNumber : predicted;
        const auto picture =
            kind == Kind::LongTerm ? Find(Mark::LongTerm, value, header) : Find(Mark::ShortTerm, number, header);
        if (!picture) return Status::InvalidStream;
        // The search starts at `index`, so pictures placed by earlier commands stay where they
        // are.
        pictures.erase(std::remove(pictures.begin() + index, pictures.end(), *picture), pictures.end());
        pictures.insert(pictures.begin() + index++, *picture);
    }
    return Status::Ok;
}

Status ReferenceStore::MarkDecodedRefPic(const H264EncoderFrame& current, const H264SliceHeader& header) {
    const int parity = ParityOf(header);
    if (header.idrPicFlag) entries_.clear();
    // The second field of a held frame needs no new place. The window slides before the current
    // entry exists, so it cannot drop that entry.
    if (!header.adaptive_ref_pic_marking_mode_flag && !Holds(current)) SlidingWindow(header);

    Status status = Status::Ok;
    // This reference stays valid through the loop because `Apply` changes marks but neither adds
    // nor erases entries. Unused ones go at the end.
    Entry& entry = EntryOf(current, header);
    if (header.idrPicFlag && header.long_term_reference_flag) entry.Set(Mark::LongTerm, parity);
    for (const MarkingOperation& operation : header.markingOperations) {
        // A failed operation does not stop the ones after it.
        if (Failed(Apply(operation, entry, header))) status = Status::InvalidStream;
    }
    if (!entry.Has(Mark::LongTerm, parity)) entry.Set(Mark::ShortTerm, parity);
    std::erase_if(entries_, [](const Entry& other) { return other.Has(Mark::Unused, kWholeFrame); });
    return status;
}

// The entry refers to the frame by address, so the frame must stay alive and in place while held.
ReferenceStore::Entry& ReferenceStore::EntryOf(const H264EncoderFrame& frame, const H264SliceHeader& header) {
    const auto found = std::ranges::find(entries_, &frame, &Entry::frame);
    return found != entries_.end() ? *found : entries_.emplace_back(Entry{&frame, header.frame_num});
}

// 8.2.5.3.
void ReferenceStore::SlidingWindow(const H264SliceHeader& header) {
    if (std::ssize(entries_) < maxFrames_) return;
    const Entries shortTerm = Marked(Mark::ShortTerm, header);
    // The last in P order has the lowest wrapped number and is the oldest: with frame_num 1 and
    // 254, 255, 0 held, 254 goes.
    if (!shortTerm.empty()) entries_.erase(entries_.begin() + (shortTerm.back() - entries_.data()));
}

void ReferenceStore::UnmarkLongTermFrameIdx(int index, const H264EncoderFrame* except) {
    for (Entry& entry : entries_) {
        if (entry.frame != except && entry.longTermFrameIdx == index)
            std::ranges::replace(entry.marks, Mark::LongTerm, Mark::Unused);
    }
}

// 8.2.5.4.
Status ReferenceStore::Apply(const MarkingOperation& operation, Entry& current, const H264SliceHeader& header) {
    const auto markLongTerm = [&](Entry& entry, int parity) {
        // The entry's own frame is spared, so that its second field can join the first under the
        // same index.
        UnmarkLongTermFrameIdx(operation.long_term_frame_idx, entry.frame);
        entry.longTermFrameIdx = operation.long_term_frame_idx;
        entry.Set(Mark::LongTerm, parity);
    };
    // For a field with frame_num 5 the current number is 11: a difference of 1 gives 10, the
    // opposite field of frame 5, and 2 gives 9, the same parity in frame 4.
    const auto shortTerm =
        Find(Mark::ShortTerm, CurrentPictureNumber(header) - operation.difference_of_pic_nums, header);
    const auto longTerm = Find(Mark::LongTerm, operation.long_term_pic_num, header);
    switch (operation.kind) {
        case MarkingOperation::Kind::UnmarkShortTerm:
            // A picture that is not found is ignored and is no error.
            if (shortTerm) entries_[shortTerm->slot].Set(Mark::Unused, shortTerm->parity);
            return Status::Ok;
        case MarkingOperation::Kind::UnmarkLongTerm:
            if (longTerm) entries_[longTerm->slot].Set(Mark::Unused, longTerm->parity);
            return Status::Ok;
        case MarkingOperation::Kind::ShortTermToLongTerm:
            if (shortTerm) markLongTerm(entries_[shortTerm->slot], shortTerm->parity);
            return Status::Ok;
        case MarkingOperation::Kind::LimitLongTermIndex:
            // A value of 2 keeps indices 0 and 1; 0 keeps none.
            for (int index = operation.max_long_term_frame_idx_plus1; index < kMaxReferenceFrames; ++index) {
                UnmarkLongTermFrameIdx(index, nullptr);
            }
            return Status::Ok;
        case MarkingOperation::Kind::UnmarkAll:
            for (Entry& entry : entries_) entry.Set(Mark::Unused, kWholeFrame);
            // Later pictures count from 0 again. The current picture loses its mark too, and
            // `MarkDecodedRefPic` marks it anew afterwards.
            current.frameNum = 0;
            return Status::Ok;
        case MarkingOperation::Kind::CurrentToLongTerm: markLongTerm(current, ParityOf(header)); return Status::Ok;
    }
    return Status::InvalidStream;
}

}  // namespace qre::h264::enc
