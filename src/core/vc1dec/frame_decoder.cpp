/*
 * Decodes the pictures of a frame in turn, and their slices one by one, in a single Workspace.
 * Each row of a slice is parsed, predicted, given its blocks and smoothed, and its motion is kept
 * for later B pictures where needed; the loop filter and the publishing of lines follow one row
 * behind. An error turns the rest of its slice into concealment, while the next slice starts
 * afresh. Workspace::ResizeFor() has to run for a descriptor before DecodeFrame().
 */
#include "core/vc1dec/frame_decoder.h"

#include "core/syntax/vc1/loop_filter.h"
#include "core/vc1dec/block_decoder.h"
#include "core/vc1dec/macroblock_reader.h"

namespace qre::vc1 {
namespace {

// How many lines past a displaced macroblock its interpolation may read, field vectors and chroma included.
constexpr int kInterpolationMargin = 12;

// The result points into the maps of `reference`, which must therefore outlive it.
ReferenceFrame FrameOf(const Reference& reference) {
    if (!reference.frame) return {};
    const auto mapOf = [&](int field) { return reference.maps[field] ? &*reference.maps[field] : nullptr; };
    return {reference.frame->Samples(), reference.coding != FrameCoding::Progressive, {mapOf(0), mapOf(1)}};
}

Planes TargetOf(const CodedPicture& picture) {
    const Planes& frame = picture.current.frame->Samples();
    return picture.Header().IsField() ? frame.Field(picture.Header().IsBottomField()) : frame;
}

class SliceDecoder {
public:
    SliceDecoder(const StreamParameters& stream, const CodedPicture& picture, const Slice& slice, Workspace& workspace)
        : stream_(stream),
          picture_(picture),
          slice_(slice),
          header_(slice.layer->header),
          workspace_(workspace),
          target_(TargetOf(picture)),
          references_{{FrameOf(picture.references[kForward]), FrameOf(picture.references[kBackward])},
                      FrameOf(picture.current)},
          bits_(slice.bits.value_or(BitReader())),
          intact_(slice.bits.has_value()),
          codes_(header_),
          reader_(bits_, site_, stream.sequence.profile, *slice.layer, codes_),
          blocks_(bits_, stream.sequence.profile, header_, codes_, workspace.predictor, workspace.smoother,
                  stream.Columns()),
          compensator_(stream, header_, references_),
          loopFilter_(stream.sequence.profile, header_, workspace.grid, target_, slice.firstRow, slice.endRow) {}

    // False if anything had to be concealed.
    bool Decode() {
        // A row is finished only once the one below has been decoded and smoothed. The last row
        // has no successor in the slice, so it is finished after the loop; this relies on a slice
        // having at least one row.
        for (int row = slice_.firstRow; row < slice_.endRow; ++row) {
            DecodeRow(row);
            if (row > slice_.firstRow) FinishRow(row - 1);
        }
        FinishRow(slice_.endRow - 1);
        return intact_;
    }

private:
    // Counted in lines of the frame, where the 16 lines of a field's macroblock row spread over
    // 32.
    int LinesPerRow() const { return header_.IsField() ? 32 : 16; }
    // With 34 rows per field, row 3 of the second field is stored as row 37.
    int MotionRowOf(int row) const { return header_.secondField ? row + workspace_.grid.Rows() : row; }

    void AwaitLines(Direction direction, int lines) {
        // Await() may return more than was asked for; remembering that spares later macroblocks
        // the call.
        if (lines > readyLines_[direction]) readyLines_[direction] = picture_.references[direction].frame->Await(lines);
    }

    void AwaitReferences() {
        const Macroblock& macroblock = *site_.current;
        for (const Direction direction : {kForward, kBackward}) {
            const Prediction without = direction == kForward ? Prediction::Backward : Prediction::Forward;
            if (readyLines_[direction] == FrameBuffer::kAllLines) continue;
            if (macroblock.prediction == without && !macroblock.switchesDirection) continue;
            int lowest = 0;
            for (const MotionVector& vector : macroblock.vectors[direction]) lowest = std::max<int>(lowest, vector.y);
            // Vectors are in quarter samples, and upward ones count as 0. In row 2 a vector of 20
            // needs 48 + 5 + 12 = 65 lines, or 130 lines of the frame for a field. A request
            // beyond the bottom is still met, because a finished frame publishes kAllLines.
            const int lines = 16 * (site_.row + 1) + lowest / 4 + kInterpolationMargin;
            AwaitLines(direction, header_.IsField() ? 2 * lines : lines);
        }
    }

    // What the backward reference left in this row for direct mode; null if that is nothing.
    const AnchorMotion* AnchorRow(int row) {
        const Reference& anchor = picture_.references[kBackward];
        if (header_.type != PictureType::B || !anchor.hasMotion) return nullptr;
        // Stored motion is used only if both pictures are field pairs or neither is.
        if ((anchor.coding == FrameCoding::FieldPair) != header_.IsField()) return nullptr;
        AwaitLines(kBackward, LinesPerRow() * (row + 1));
        return anchor.frame->MotionOfRow(MotionRowOf(row));
    }

    void Predict(const Planes& target) {
        AwaitReferences();
        compensator_.Predict(site_, target);
    }

    // Returns false for a bad macroblock header, bad blocks or reading past the end of the data. A
    // macroblock with only some intra blocks is still predicted as a whole, before its blocks are
    // decoded.
    bool DecodeMacroblock(const AnchorMotion& anchor, const Planes& target) {
        if (!reader_.Read(anchor)) return false;
        const Macroblock& macroblock = *site_.current;
        if (macroblock.intraBlocks != kAllBlocks) Predict(target);
        const bool hasBlocks = (macroblock.codedBlocks | macroblock.intraBlocks) != 0;
        return (!hasBlocks || blocks_.Decode(site_, reader_.AcPrediction(), target)) && !bits_.Overrun();
    }

    void DecodeRow(int row) {
        static constexpr AnchorMotion kNoMotion;
        MacroblockGrid& grid = workspace_.grid;
        const AnchorMotion* anchors = AnchorRow(row);
        for (int column = 0; column < grid.Columns(); ++column) {
            site_ = grid.Site(column, row, slice_.firstRow);
            const Planes target = target_.At(column, row);
            // Once intact_ is false, the short circuit keeps it so and no more bits are read: the
            // failing macroblock and all after it in the slice are concealed. A lost slice begins
            // in that state.
            intact_ = intact_ && DecodeMacroblock(anchors != nullptr ? anchors[column] : kNoMotion, target);
            if (intact_) continue;
            *site_.current = {};  // A copy of the forward reference.
            Predict(target);
        }
        if (header_.overlap != OverlapMode::None) {
            workspace_.smoother.FinishRow(grid, row, row > slice_.firstRow,
                                          header_.coding == FrameCoding::InterlacedFrame, target_);
        }
        // Motion has to be stored before FinishRow() publishes the row, since publishing declares
        // it final as well.
        if (header_.IsReference() && (stream_.IsAdvanced() || stream_.sequence.maxBFrames > 0)) KeepMotion(row);
    }

    void KeepMotion(int row) {
        AnchorMotion* motion = picture_.current.frame->MotionOfRow(MotionRowOf(row));
        const Macroblock* macroblocks = workspace_.grid.Row(row);
        for (int column = 0; column < workspace_.grid.Columns(); ++column) {
            motion[column] = AnchorMotionOf(macroblocks[column], header_.coding);
        }
    }

    // For a row that nothing but the loop filter will change any more.
    void FinishRow(int row) {
        // Without the loop filter all rows through this one are final: row 4 makes 5 rows, or 80
        // lines of a progressive frame.
        const int finalRows = stream_.entry.tools.loopFilter ? loopFilter_.FilterRow(row) : row + 1;
        // The lines of two fields alternate, so a first field alone completes none of the frame's
        // leading lines.
        const bool completesLines = !header_.IsField() || header_.secondField;
        if (header_.IsReference() && completesLines) picture_.current.frame->Publish(LinesPerRow() * finalRows);
    }

    const StreamParameters& stream_;
    const CodedPicture& picture_;
    const Slice& slice_;
    const PictureHeader& header_;
    Workspace& workspace_;
    const Planes target_;
    const ReferenceFrames references_;
    std::array<int, 2> readyLines_{};  // Of each reference, as last seen.

    // Members are initialised in order of declaration, so bits_, site_ and codes_ must stay ahead
    // of reader_ and blocks_, which are built from them.
    BitReader bits_;
    bool intact_;
    MacroblockSite site_;
    const CodeLookups codes_;
    MacroblockReader reader_;
    BlockDecoder blocks_;
    MotionCompensator compensator_;
    LoopFilter loopFilter_;
};

}  // namespace

void Workspace::ResizeFor(const FrameDescriptor& descriptor) {
    const StreamParameters& stream = descriptor.Stream();
    grid.Resize(stream.Columns(), stream.Rows(descriptor.FrameHeader().coding));
    predictor.Start(stream.Columns(), std::nullopt);
    smoother.Resize(stream.Columns());
    CodeLookups::Prepare();
}

void DecodeFrame(FrameDescriptor& descriptor, Workspace& workspace) {
    bool damaged = descriptor.IsDamaged();
    for (const CodedPicture& picture : descriptor.Pictures()) {
        for (const Slice& slice : picture.slices) {
            if (!SliceDecoder(descriptor.Stream(), picture, slice, workspace).Decode()) damaged = true;
        }
    }
    // There must be at least one picture, so a skipped frame may not come here.
    FrameBuffer& frame = *descriptor.Pictures().front().current.frame;
    // Set before the final Publish(), whose release store makes it visible to a thread that awaits
    // all lines.
    frame.damaged = damaged;
    frame.Publish(FrameBuffer::kAllLines);
}

}  // namespace qre::vc1
