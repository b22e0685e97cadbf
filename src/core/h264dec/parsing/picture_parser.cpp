#include "core/h264dec/parsing/picture_parser.h"

#include "core/h264dec/h264_exception.h"
#include "core/h264dec/parsing/slice_groups.h"

namespace qre::h264 {

PictureParser::PictureParser(const H264DecoderFrameInfo& info, Pool<MacroblockRow>& pool, RowList& rows)
    : info_(info),
      pool_(pool),
      rows_(rows),
      width_(info.Format().widthInMbs),
      unitCount_(width_ * info.RowCount()),
      contexts_(info),
      slice_(info.slices.front().get()) {}

// Going a row of units further settles how much of the last row is concealed.
void PictureParser::ParseRowsBefore(int endRow) {
    if (!CanStopBetweenRows(info_)) return ParseSliceGroups();
    const int limit = std::min((endRow + 1) * width_, unitCount_);
    while (unit_ < limit) {
        const bool slicesLeft = nextSlice_ < info_.slices.size();
        const int nextStart = slicesLeft ? info_.slices[nextSlice_]->header.first_mb_in_slice : unitCount_;
        if (unit_ == nextStart) {
            slice_ = info_.slices[nextSlice_++].get();
            parser_ = CreateSliceDataParser(info_, *slice_, contexts_);
            sliceStart_ = unit_;
            broken_ = false;
        } else if (parser_) {
            ContinueSlice(std::min(limit, nextStart));
        } else {
            ConcealGap(nextStart);
        }
    }
}

// Parses up to `limit` or the end of the row, whichever comes first, unless the slice ends or breaks off before.
void PictureParser::ContinueSlice(int limit) {
    const int row = unit_ / width_;
    const int rowStart = row * width_;
    MacroblockRow& records = Row(row);
    bool more = true;
    try {
        for (limit = std::min(limit, rowStart + width_); more && unit_ < limit; ++unit_) {
            more = parser_->DecodeUnit(records, unit_ - rowStart, row);
        }
    } catch (const h264_exception&) {
        more = false;
        broken_ = true;
    }
    if (!more) parser_.reset();
}

// Damage shows late, so the unit before the gap is given up too. A slice whose data broke off has been read wrongly
// for a while before that showed, as far back as a row of units, though never before its own start.
void PictureParser::ConcealGap(int end) {
    const int giveUp = broken_ ? std::max(unit_ - width_, sliceStart_) : unit_ - 1;
    MarkMissing(std::max(giveUp, 0), end);
    unit_ = end;
    broken_ = false;
}

void PictureParser::ParseSliceGroups() {
    const std::vector<int> next = BuildSliceGroupMap(*slice_);
    MarkMissing(0, unitCount_);
    for (const auto& slice : info_.slices) {
        slice_ = slice.get();
        parser_ = CreateSliceDataParser(info_, *slice_, contexts_);
        for (int unit = slice_->header.first_mb_in_slice; parser_ && unit < unitCount_; unit = next[unit]) {
            if (!Row(unit / width_).macroblocks[unit % width_].IsMissing()) break;
            unit_ = unit;
            ContinueSlice(unit + 1);
            if (unit_ == unit) MarkMissing(unit, unit + 1);
        }
    }
}

void PictureParser::MarkMissing(int first, int end) {
    MotionField& motion = info_.picture->Motion();
    for (int unit = first; unit < end; ++unit) {
        MacroblockRow& records = Row(unit / width_);
        records.concealed = true;
        for (int lower = 0; lower < info_.MacroblocksPerUnit(); ++lower) {
            records.macroblocks[lower * width_ + unit % width_] = {.slice = slice_, .field = info_.IsField()};
            const int index = info_.MotionIndex(unit % width_, unit / width_, lower);
            motion.macroblocks[index] = {};
            if (info_.IsMbaff()) motion.isField[index] = 0;
        }
        if (!info_.IsMbaff() && unit >= width_ && CanStopBetweenRows(info_))
            ContinueMotion(unit % width_, unit / width_);
    }
}

// A lost macroblock moves as the bottom of the one above it moved, if that was predicted. Decoded in rows, nothing
// below it is known yet.
void PictureParser::ContinueMotion(int x, int row) {
    const Macroblock& above = Row(row - 1).macroblocks[x];
    if (above.IsIntra()) return;
    MotionField& motion = info_.picture->Motion();
    const MacroblockMotion& from = motion.macroblocks[info_.MotionIndex(x, row - 1, 0)];
    if (std::ranges::all_of(from.refIdx, [](const auto& list) { return list[2] < 0 && list[3] < 0; })) return;
    MacroblockMotion& to = motion.macroblocks[info_.MotionIndex(x, row, 0)];
    for (int list = 0; list < 2; ++list) {
        for (int quadrant = 0; quadrant < 4; ++quadrant) {
            to.refIdx[list][quadrant] = from.refIdx[list][2 + quadrant % 2];
            to.pictures[list][quadrant] = from.pictures[list][2 + quadrant % 2];
        }
        for (int block = 0; block < 16; ++block) to.vectors[list][block] = from.vectors[list][12 + block % 4];
    }
    Row(row).macroblocks[x].slice = above.slice;
}

MacroblockRow& PictureParser::Row(int row) {
    if (rows_[row]) return *rows_[row];
    auto records = pool_.Acquire();
    records->macroblocks.resize(static_cast<size_t>(width_) * info_.MacroblocksPerUnit());
    const size_t coefficientSize = info_.Format().IsDeep() ? sizeof(int32_t) : sizeof(int16_t);
    const size_t capacity = records->macroblocks.size() * info_.Format().SamplesPerMacroblock() * coefficientSize;
    if (records->capacity < capacity) {
        records->coefficients = std::make_unique_for_overwrite<std::byte[]>(capacity);
        records->capacity = capacity;
    }
    records->nextCoefficients = records->coefficients.get();
    records->concealed = false;
    rows_[row] = std::move(records);
    return *rows_[row];
}

}  // namespace qre::h264
