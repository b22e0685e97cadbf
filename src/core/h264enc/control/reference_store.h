// The reference frames as a decoder will keep them: their marking (H.264 8.2.5) and the lists made of them (8.2.4).
#pragma once

#include <vector>

#include "core/base/status.h"
#include "core/h264enc/picture/frame.h"

namespace qre::h264::enc {

/// An entry of a reference picture list.
struct ReferencePicture {
    const H264EncoderFrame* frame = nullptr;
    int parity = kWholeFrame;
    bool isLongTerm = false;
    int slot = 0;  ///< The frame's place in the store.

    int OrderCount() const { return frame->OrderCount(parity); }
    /// A small number that tells the entries of one picture's lists apart.
    int Id() const { return 2 * slot + (parity == 1); }
    bool operator==(const ReferencePicture&) const = default;
};

/// Only the active entries.
using ReferenceLists = std::array<std::vector<ReferencePicture>, 2>;

/// The parity of the picture that a slice belongs to.
inline int ParityOf(const H264SliceHeader& header) {
    return header.field_pic_flag ? header.bottom_field_flag : kWholeFrame;
}

/// Borrows the frames. A copy is a saved state.
class ReferenceStore {
public:
    ReferenceStore(int maxFrames, int maxFrameNum) : maxFrames_(maxFrames), maxFrameNum_(maxFrameNum) {}

    bool IsEmpty() const { return entries_.empty(); }
    bool Holds(const H264EncoderFrame& frame) const;

    /// The lists of a picture of `current`, after the header's modifications. A P picture uses as many entries as there
    /// are frames, a B frame the earlier and the later ones, a B field all. `InvalidStream` if a list stays empty or a
    /// modification names no picture.
    Status UpdateRefPicLists(const H264EncoderFrame& current, const H264SliceHeader& header,
                             ReferenceLists& lists) const;

    /// Marks a reference picture that has just been coded. `InvalidStream` for an unknown operation.
    Status MarkDecodedRefPic(const H264EncoderFrame& current, const H264SliceHeader& header);

private:
    enum class Mark { Unused, ShortTerm, LongTerm };

    struct Entry {
        const H264EncoderFrame* frame = nullptr;
        int frameNum = 0;
        int longTermFrameIdx = 0;
        std::array<Mark, 2> marks{};  // By parity.

        bool Has(Mark mark, int parity) const;
        bool HasAny(Mark mark) const { return marks[0] == mark || marks[1] == mark; }
        void Set(Mark mark, int parity);
        int ShortTermOrderCount() const;
    };
    using Entries = std::vector<const Entry*>;

    int FrameNumWrap(const Entry& entry, const H264SliceHeader& header) const;
    Entries Marked(Mark mark, const H264SliceHeader& header) const;
    ReferencePicture PictureOf(const Entry& entry, int parity, Mark mark) const;
    void AppendPictures(const Entries& entries, Mark mark, int parity, std::vector<ReferencePicture>& list) const;
    std::optional<ReferencePicture> Find(Mark mark, int pictureNumber, const H264SliceHeader& header) const;
    Status ModifyRefPicList(const H264SliceHeader& header, int list, std::vector<ReferencePicture>& pictures) const;

    Entry& EntryOf(const H264EncoderFrame& frame, const H264SliceHeader& header);
    void SlidingWindow(const H264SliceHeader& header);
    void UnmarkLongTermFrameIdx(int index, const H264EncoderFrame* except);
    Status Apply(const MarkingOperation& operation, Entry& current, const H264SliceHeader& header);

    int maxFrames_;
    int maxFrameNum_;
    std::vector<Entry> entries_;
};

}  // namespace qre::h264::enc
