/*
 * Runs the three stages of one picture over ranges of rows. Parsing fills `rows_`, reconstruction
 * turns the records into samples, and deblocking filters those and lets the records go. Each stage
 * also looks at the record of the row above, so a record outlives its own deblocking by one row.
 */
#include "core/h264dec/tasks/segment_decoder.h"

#include "core/h264dec/samples/deblocking.h"
#include "core/h264dec/samples/reconstruction.h"
#include "primitives/h264/inter_prediction.h"

namespace qre::h264 {

H264SegmentDecoder::H264SegmentDecoder(const H264DecoderFrameInfo& info, Pool<MacroblockRow>& pool, bool measureReach)
    : info_(info), pool_(pool), measureReach_(measureReach), rows_(info.RowCount()) {}

void H264SegmentDecoder::DecodeSegment(int firstRow, int endRow) {
    // The parser keeps its state between calls, so the segments must start at row 0 and follow
    // each other without gaps until the last row ends it.
    if (firstRow == 0) parser_.emplace(info_, pool_, rows_);
    parser_->ParseRowsBefore(endRow);
    if (endRow == info_.RowCount()) parser_.reset();
    for (int row = firstRow; row < endRow; ++row) {
        MacroblockRow& parsed = *rows_[row];
        parsed.referenceRows = measureReach_ ? ReferenceRowsNeeded(row) : 0;
        // A row marked as concealed keeps the mark only if a macroblock in it is still missing
        // after parsing.
        parsed.concealed = parsed.concealed && std::ranges::any_of(parsed.macroblocks, &Macroblock::IsMissing);
    }
}

void H264SegmentDecoder::ReconstructSegment(int firstRow, int endRow) {
    const auto reconstruct = info_.Format().IsDeep() ? ReconstructRow<uint16_t> : ReconstructRow<uint8_t>;
    for (int row = firstRow; row < endRow; ++row) {
        reconstruct(info_, row, *rows_[row], row > 0 ? rows_[row - 1].get() : nullptr, concealment_);
    }
}

void H264SegmentDecoder::DeblockSegment(int firstRow, int endRow) {
    const auto deblock = info_.Format().IsDeep() ? DeblockRow<uint16_t> : DeblockRow<uint8_t>;
    for (int row = firstRow; row < endRow; ++row) {
        if (info_.deblock) deblock(info_, row, *rows_[row], row > 0 ? rows_[row - 1].get() : nullptr);
        concealed_ = concealed_ || rows_[row]->concealed;
        // Deblocking this row was the last use of the one above. The picture's last row is kept
        // until the decoder itself goes.
        if (row > 0) rows_[row - 1].reset();
    }
}

int H264SegmentDecoder::ReferenceRowsNeeded(int row) const {
    const size_t count = rows_[row]->macroblocks.size();
    // The greatest of each component of each of the blocks of a row, in a form that becomes vector code.
    std::array<int16_t, 8> greatest{};
    for (const auto& motion :
         std::span(info_.picture->Motion().macroblocks).subspan(info_.MotionIndex(0, row, 0), count)) {
        for (const auto& components : std::bit_cast<std::array<std::array<int16_t, 8>, 8>>(motion.vectors)) {
            for (size_t i = 0; i < greatest.size(); ++i) greatest[i] = std::max(greatest[i], components[i]);
        }
    }
    // The odd entries are the vertical components, in quarter samples. They start from 0, so
    // upward vectors add nothing. A greatest of 22 gives 5 whole rows, which for row 2 makes 48 +
    // 5 plus the filter's margin, times the row span.
    const int downwards = std::max({greatest[1], greatest[3], greatest[5], greatest[7]}) / 4;
    // One more than the luma filter needs covers chroma, whose rows count double.
    return info_.RowSpan() * ((row + 1) * kMacroblockSize + downwards + primitives::h264::kLumaTapsAfter + 1);
}

}  // namespace qre::h264
