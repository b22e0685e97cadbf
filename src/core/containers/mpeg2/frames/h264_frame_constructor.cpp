#include "core/containers/mpeg2/frames/h264_frame_constructor.h"

#include <algorithm>
#include <array>
#include <ranges>
#include <tuple>
#include <utility>

#include "bitstream/start_code.h"
#include "core/syntax/h264/field_order.h"
#include "core/syntax/h264/sei_messages.h"

namespace qre {
namespace {

using Bytes = std::span<const uint8_t>;
using h264::NalType;

constexpr std::array<uint8_t, 4> kLongStartCode = {0, 0, 0, 1};
constexpr size_t kPrefixSize = 3;
/// Holds a slice header as far as its picture order count.
constexpr size_t kSliceStartSize = 30;
/// More than the longest slice header, with every list modification and weight that it can hold.
constexpr size_t kLongestSliceHeader = 4096;
constexpr size_t kMaxParameterSetsSize = 65536;
constexpr double kDefaultFrameRate = 15.0;

FrameType FrameTypeOf(h264::SliceType type) {
    if (type == h264::SliceType::B) return FrameType::B;
    return type == h264::SliceType::P || type == h264::SliceType::SP ? FrameType::P : FrameType::I;
}

/// The first unit of `type` in `frame`, from its 00 00 01 to the next.
Bytes FindUnit(Bytes frame, NalType type) {
    for (size_t begin = FindStartCode(frame); begin + kPrefixSize < frame.size();) {
        const size_t end = FindStartCode(frame, begin + kPrefixSize);
        if (h264::NalUnit{frame.subspan(begin + kPrefixSize)}.Type() == type) return frame.subspan(begin, end - begin);
        begin = end;
    }
    return {};
}

/// The first SPS and the first PPS of `frame`; nothing unless it has both.
std::vector<uint8_t> ExtractH264DecoderConfig(Bytes frame) {
    const Bytes sps = FindUnit(frame, NalType::Sps);
    const Bytes pps = FindUnit(frame, NalType::Pps);
    if (sps.empty() || pps.empty()) return {};

    std::vector<uint8_t> config(sps.begin(), sps.end());
    config.insert(config.end(), pps.begin(), pps.end());
    return config;
}

/// The whole header of the first slice of `frame`, which holds its memory management operations. Nothing if the frame
/// has no slice whose header can be read as far as its picture order count.
std::optional<h264::H264SliceHeader> ReadFirstSliceHeader(Bytes frame, const h264::ParameterSets& sets) {
    while (const auto unit = h264::TakeAnnexBUnit(frame)) {
        if (!unit->IsSlice()) continue;
        const auto rbsp = h264::NalUnit{unit->bytes.first(std::min(unit->bytes.size(), kLongestSliceHeader))}.Rbsp();
        BitReader bits(rbsp);
        h264::H264SliceHeader header{.idrPicFlag = unit->Type() == NalType::IdrSlice, .nal_ref_idc = unit->RefIdc()};
        if (!h264::ReadSliceHeaderStart(bits, sets, header)) return std::nullopt;
        const auto& pps = *sets.Pps(header.pic_parameter_set_id);
        // A damaged rest leaves the picture without operations, as a decoder would take it.
        if (!h264::ReadSliceHeaderRest(bits, *sets.Sps(pps.seq_parameter_set_id), pps, header)) {
            header.markingOperations.clear();
        }
        return header;
    }
    return std::nullopt;
}

bool ResetsPictureOrder(const h264::H264SliceHeader& header) {
    return header.nal_ref_idc != 0 && std::ranges::any_of(header.markingOperations, [](const auto& operation) {
               return operation.kind == h264::MarkingOperation::Kind::UnmarkAll;
           });
}

}  // namespace

void PutParameterSets(std::span<const uint8_t> sets, std::vector<uint8_t>& frame) {
    if (sets.empty()) return;
    std::span<const uint8_t> rest(frame);
    bool sps = false;
    bool pps = false;
    size_t afterDelimiter = 0;
    for (bool first = true; const auto unit = h264::TakeAnnexBUnit(rest); first = false) {
        sps = sps || unit->Type() == NalType::Sps;
        pps = pps || unit->Type() == NalType::Pps;
        if (first && unit->Type() == NalType::AccessUnitDelimiter) afterDelimiter = frame.size() - rest.size();
    }
    if (sps && pps) return;
    frame.insert(frame.begin() + static_cast<ptrdiff_t>(afterDelimiter), sets.begin(), sets.end());
}

void H264FrameConstructor::Reset() {
    VideoFrameConstructor::Reset();
    parameterSets_ = {};
    orphanedSets_.clear();
    carriedSets_.clear();
    awaitsEntryPoint_ = false;
    carriedMakeEntryPoints_ = false;
}

void H264FrameConstructor::ResumeAfterSeek(std::span<const uint8_t> sets, bool onlyAtStart) {
    awaitsEntryPoint_ = true;
    carriedMakeEntryPoints_ = onlyAtStart;
    carriedSets_.clear();
    for (std::span<const uint8_t> rest = sets; const auto unit = h264::TakeAnnexBUnit(rest);) {
        const bool stored = unit->Type() == NalType::Sps   ? parameterSets_.AddSps(*unit) != nullptr
                            : unit->Type() == NalType::Pps ? parameterSets_.AddPps(*unit) != nullptr
                                                           : false;
        if (!stored) continue;
        carriedSets_.insert(carriedSets_.end(), kLongStartCode.begin(), kLongStartCode.end());
        carriedSets_.insert(carriedSets_.end(), unit->bytes.begin(), unit->bytes.end());
    }
}

void H264FrameConstructor::SoftReset() {
    VideoFrameConstructor::SoftReset();
    open_ = false;
    firstSlice_.reset();
    unitSets_.clear();
    entry_ = {};
    setSearch_ = 0;
    replacements_.clear();
    pictureOrder_ = {};
    openField_.reset();
    firstField_.reset();
    clock_.Clear();
}

std::optional<Frame> H264FrameConstructor::GetFrame() {
    while (true) {
        if (auto frame = clock_.Take()) return frame;
        std::optional<Frame> frame = NextAccessUnit();
        if (!frame && Ended()) {
            CloseOpenField();
            clock_.Flush();
            return clock_.Take();
        }
        if (!frame) return frame;
        if (!TimesPictures()) return TimeSecondField(std::move(*frame));
        Time(std::move(*frame));
    }
}

bool H264FrameConstructor::TimesPictures() const {
    return timesPictures_ && InputFromStart() && Rate() >= 0 && Rate() <= 1;
}

void H264FrameConstructor::Time(Frame frame) {
    const auto header = ReadFirstSliceHeader(frame.bytes, parameterSets_);
    if (!header) {
        // Only a frame that holds a slice is handed out, so this does not happen; it is shown in decoding order.
        CloseOpenField();
        clock_.Flush();
        clock_.Add({{std::move(frame), 0}}, true);
        return;
    }
    const auto& pps = *parameterSets_.Pps(header->pic_parameter_set_id);
    const h264::H264SeqParamSet& sps = *parameterSets_.Sps(pps.seq_parameter_set_id);
    const bool secondField = openField_ && header->field_pic_flag && header->bottom_field_flag != openField_->bottom &&
                             header->frame_num == openField_->frameNum && !header->idrPicFlag &&
                             (header->nal_ref_idc != 0) == openField_->reference;
    if (!secondField) {
        CloseOpenField();
        // 8.2.5.2: the frames that fill a gap in frame_num advance the counts, but are not shown.
        const int gap = std::min(pictureOrder_.GetFrameNumGap(sps, *header), h264::kMaxReferenceFrames);
        for (int missing = gap; missing > 0; --missing) {
            std::ignore = pictureOrder_.SkipFrame(sps, (header->frame_num - missing) & (sps.MaxFrameNum() - 1));
        }
    }

    const h264::FieldOrder counts = pictureOrder_.DecodePictureOrderCount(sps, *header);
    // The two counts may lie the whole range of an int apart, so their differences are taken in 64 bits.
    std::array<int64_t, 2> order = {counts[0], counts[1]};
    const bool restarts = ResetsPictureOrder(*header);
    if (restarts) {
        // 8.2.1: after memory management operation 5 the picture counts as the first of its period.
        const int64_t origin = std::min(order[0], order[1]);
        for (int64_t& count : order) count -= origin;
        pictureOrder_.Restart(header->bottom_field_flag ? 0 : order[0]);
    }
    // C.4.5.3: a decoder holds no more pictures back than its buffer has room for.
    const bool bounded = sps.vui.bitstream_restriction_flag;
    clock_.SetReorderLimit(bounded ? sps.vui.max_dec_frame_buffering : h264::kMaxReferenceFrames);
    clock_.SetFramePeriod(1.0 / (track_.video->frameRate > 0 ? track_.video->frameRate : kDefaultFrameRate));

    PresentationClock::Part part{std::move(frame), std::min(order[0], order[1])};
    const bool beginsPeriod = header->idrPicFlag || restarts;
    if (secondField) {
        OpenField first = std::move(*openField_);
        openField_.reset();
        std::vector<PresentationClock::Part> parts;
        parts.push_back(std::move(first.part));
        parts.push_back(std::move(part));
        clock_.Add(std::move(parts), first.beginsPeriod || restarts);
    } else if (header->field_pic_flag) {
        openField_ = OpenField{std::move(part), header->frame_num, header->bottom_field_flag, header->nal_ref_idc != 0,
                               beginsPeriod};
    } else {
        std::vector<PresentationClock::Part> parts;
        parts.push_back(std::move(part));
        clock_.Add(std::move(parts), beginsPeriod);
    }
}

// A field pair is timed as one frame (H.264 C.4.5.3 outputs it at once): a second field that its packet gives no time
// is shown, and decoded, half a frame after the first, as a packet that holds both fields implies.
Frame H264FrameConstructor::TimeSecondField(Frame frame) {
    // Only a sequence that is not all frames has fields; most streams skip the slice header.
    const auto codesFields = [this](int id) {
        const auto& sps = parameterSets_.Sps(id);
        return sps && !sps->frame_mbs_only_flag;
    };
    if (std::ranges::none_of(std::views::iota(0, h264::kMaxSpsCount), codesFields)) return frame;

    const auto header = ReadFirstSliceHeader(frame.bytes, parameterSets_);
    const std::optional<FirstField> first = std::exchange(firstField_, std::nullopt);
    if (!header || !header->field_pic_flag) return frame;

    const bool second = first && header->bottom_field_flag != first->bottom && header->frame_num == first->frameNum &&
                        !header->idrPicFlag;
    if (!second) {
        firstField_ = FirstField{frame.times, header->frame_num, header->bottom_field_flag};
        return frame;
    }
    const double rate = track_.video ? track_.video->frameRate : 0;
    if (!frame.times.Known() && first->times.Known() && rate > 0) {
        const double fieldPeriod = 0.5 / rate;
        frame.times.start = first->times.start + fieldPeriod;
        if (first->times.end >= 0) frame.times.end = first->times.end + fieldPeriod;
    }
    return frame;
}

void H264FrameConstructor::CloseOpenField() {
    if (!openField_) return;
    OpenField field = std::move(*openField_);
    openField_.reset();
    std::vector<PresentationClock::Part> parts;
    parts.push_back(std::move(field.part));
    clock_.Add(std::move(parts), field.beginsPeriod);
}

std::optional<Frame> H264FrameConstructor::NextAccessUnit() {
    while (true) {
        const bool found = FindCode([](Bytes) { return true; });
        if (!open_) {
            const size_t begin = UnitBegin();
            Drop(begin);
            scan_ -= begin;
        }
        const Verdict verdict = found ? ExamineUnit() : Verdict::NeedsMoreInput;
        if (verdict == Verdict::NeedsMoreInput) break;

        if (verdict == Verdict::Continues || !open_) {
            scan_ += kPrefixSize;
        } else if (auto frame = FinishAccessUnit(CutPicture(UnitBegin()))) {
            return frame;
        }
    }
    if (!Ended() || !firstSlice_) return std::nullopt;
    // B.1.2 and 7.4.1: the zeros after the last unit are trailing_zero_8bits of the byte stream, no part of a NAL
    // unit, whose last byte is never zero.
    Frame last = CutLastPicture();
    while (!last.bytes.empty() && last.bytes.back() == 0) last.bytes.pop_back();
    return FinishAccessUnit(std::move(last));
}

size_t H264FrameConstructor::UnitBegin() const {
    return scan_ > 0 && Input()[scan_ - 1] == 0 ? scan_ - 1 : scan_;
}

// H.264 7.4.1.2.3.
H264FrameConstructor::Verdict H264FrameConstructor::ExamineUnit() {
    const h264::NalUnit header{Input().subspan(scan_ + kPrefixSize, 1)};
    if (header.IsSlice()) {
        // The picture that describes the track must be one that a decoder can read.
        const auto unit = UnitAtScan(described_ || firstSlice_ ? kSliceStartSize : kLongestSliceHeader);
        return unit ? ExamineSlice(*unit) : Verdict::NeedsMoreInput;
    }
    const NalType type = header.Type();
    if (type < NalType::Sei || type > NalType::AccessUnitDelimiter) return Verdict::Continues;
    if (firstSlice_) return Verdict::BeginsNext;

    if (type == NalType::Sps || type == NalType::Pps) {
        const auto unit = UnitAtScan(kMaxParameterSetsSize);
        return unit ? ExamineParameterSet(*unit) : Verdict::NeedsMoreInput;
    }
    if (type == NalType::Sei) {
        const auto unit = UnitAtScan(kMaxParameterSetsSize);
        if (!unit) return Verdict::NeedsMoreInput;
        ReadMessages(*unit);
    }
    open_ = true;
    return Verdict::Continues;
}

std::optional<h264::NalUnit> H264FrameConstructor::UnitAtScan(size_t limit) const {
    Bytes bytes = Input().subspan(scan_ + kPrefixSize);
    bytes = bytes.first(std::min(bytes.size(), limit));
    const size_t end = FindStartCode(bytes, 1);
    if (end == bytes.size() && end < limit && !Ended()) return std::nullopt;

    size_t size = end;
    while (end < limit && size > 1 && bytes[size - 1] == 0) --size;
    return h264::NalUnit{bytes.first(size)};
}

H264FrameConstructor::Verdict H264FrameConstructor::ExamineParameterSet(h264::NalUnit unit) {
    bool stored = false;
    if (unit.Type() == NalType::Sps) {
        const auto sps = h264::ParseSps(unit);
        if (sps && !h264::DecodingFault(*sps).empty()) {
            const Verdict verdict = AwaitReplacement(unit, stored);
            if (verdict == Verdict::NeedsMoreInput) return verdict;
        }
        if (!stored) stored = parameterSets_.AddSps(unit) != nullptr;
    } else {
        const auto pps = h264::ParsePps(unit, parameterSets_);
        if (!pps || pps->cutShort) {
            const Verdict verdict = AwaitReplacement(unit, stored);
            if (verdict == Verdict::NeedsMoreInput) return verdict;
        }
        if (!stored) stored = parameterSets_.AddPps(unit) != nullptr;
    }
    if (!stored && !described_ && track_.decoderConfig.empty()) {
        // The decoder, given the refused set (after the sequence parameter sets that a PPS needs), names its field.
        if (unit.Type() == NalType::Pps) track_.decoderConfig = unitSets_;
        track_.decoderConfig.insert(track_.decoderConfig.end(), kLongStartCode.begin(), kLongStartCode.end());
        track_.decoderConfig.insert(track_.decoderConfig.end(), unit.bytes.begin(), unit.bytes.end());
        configRefused_ = true;
    }
    if (!stored) return Verdict::Unusable;

    const size_t begin = scan_ + kPrefixSize;
    const bool replaced = !replacements_.empty() && replacements_.back().begin == begin;
    const Bytes bytes = replaced ? Bytes(replacements_.back().unit) : unit.bytes;
    unitSets_.insert(unitSets_.end(), kLongStartCode.begin(), kLongStartCode.end());
    unitSets_.insert(unitSets_.end(), bytes.begin(), bytes.end());
    (unit.Type() == NalType::Sps ? entry_.sps : entry_.pps) = true;
    open_ = true;
    return Verdict::Continues;
}

// H.264 7.4.1.2.3 puts no picture between a parameter set and the slices that it serves, so those that follow a PPS
// that lost its end, or an SPS that parses but cannot be decoded (a damaged level_idc or VUI), wait for the next
// intact set of its kind and id, as a recorder repeats the sets at each place where a player may start.
H264FrameConstructor::Verdict H264FrameConstructor::AwaitReplacement(h264::NalUnit unit, bool& found) {
    found = false;
    const NalType type = unit.Type();
    int id = 0;
    if (type == NalType::Sps) {
        const auto sps = h264::ParseSps(unit);
        if (!sps) return Verdict::Unusable;
        id = sps->seq_parameter_set_id;
    } else {
        const auto ids = h264::ReadPpsIds(unit);
        if (!ids || !parameterSets_.Sps(ids->seq_parameter_set_id)) return Verdict::Unusable;
        id = ids->pic_parameter_set_id;
    }
    const auto intact = [&](h264::NalUnit candidate) {
        if (type == NalType::Sps) {
            const auto sps = h264::ParseSps(candidate);
            return sps && sps->seq_parameter_set_id == id && h264::DecodingFault(*sps).empty();
        }
        const auto pps = h264::ParsePps(candidate, parameterSets_);
        return pps && !pps->cutShort && pps->pic_parameter_set_id == id;
    };
    const Bytes input = Input();
    const size_t from = std::max(scan_ + kPrefixSize + unit.bytes.size(), scan_ + setSearch_);
    for (size_t at = FindStartCode(input, from); at + kPrefixSize < input.size() && at - scan_ <= kLongestHold;
         at = FindStartCode(input, at + kPrefixSize)) {
        if (h264::NalUnit{input.subspan(at + kPrefixSize, 1)}.Type() != type) continue;
        Bytes bytes = input.subspan(at + kPrefixSize);
        const size_t end = FindStartCode(bytes, 1);
        if (end == bytes.size() && !Ended()) {
            setSearch_ = at - scan_;
            return Verdict::NeedsMoreInput;
        }
        bytes = bytes.first(end);
        while (bytes.size() > 1 && bytes.back() == 0) bytes = bytes.first(bytes.size() - 1);

        const h264::NalUnit whole{bytes};
        if (!intact(whole)) continue;
        setSearch_ = 0;
        found =
            type == NalType::Sps ? parameterSets_.AddSps(whole) != nullptr : parameterSets_.AddPps(whole) != nullptr;
        const size_t begin = scan_ + kPrefixSize;
        replacements_.push_back({begin, begin + unit.bytes.size(), {bytes.begin(), bytes.end()}});
        return Verdict::Continues;
    }
    // A start code may begin in the last bytes, and go on in the next input.
    setSearch_ = std::max(setSearch_, input.size() - std::min(input.size(), scan_ + kPrefixSize));
    if (!Ended() && input.size() - scan_ <= kLongestHold) return Verdict::NeedsMoreInput;
    setSearch_ = 0;
    return Verdict::Unusable;
}

void H264FrameConstructor::ReplaceDamagedSets(Frame& frame) {
    // From the last, so that the places of those before it stay as they were.
    for (const SetReplacement& replacement : std::views::reverse(replacements_)) {
        if (replacement.end > frame.bytes.size()) continue;
        const auto begin = frame.bytes.begin() + static_cast<ptrdiff_t>(replacement.begin);
        frame.bytes.erase(begin, frame.bytes.begin() + static_cast<ptrdiff_t>(replacement.end));
        frame.bytes.insert(frame.bytes.begin() + static_cast<ptrdiff_t>(replacement.begin), replacement.unit.begin(),
                           replacement.unit.end());
    }
    replacements_.clear();
}

H264FrameConstructor::Verdict H264FrameConstructor::ExamineSlice(h264::NalUnit unit) {
    auto slice = h264::ParseSliceHeaderStart(unit, parameterSets_);
    if (!slice) return Verdict::Unusable;

    if (!firstSlice_ && !described_ && !h264::ReadsWholeWithoutRepair(unit, parameterSets_)) return Verdict::Unusable;
    if (firstSlice_) {
        if (h264::BelongToDifferentPictures(*firstSlice_, *slice)) return Verdict::BeginsNext;
        type_ = std::max(type_, FrameTypeOf(slice->slice_type));
        return Verdict::Continues;
    }
    if (!described_) Describe(*slice);
    type_ = FrameTypeOf(slice->slice_type);
    entry_.idr = unit.Type() == NalType::IdrSlice;
    times_ = TakeTimes(scan_);
    firstSlice_ = std::move(slice);
    open_ = true;
    return Verdict::Continues;
}

std::optional<Frame> H264FrameConstructor::FinishAccessUnit(Frame frame) {
    // 7.4.1.2.4 and D.2.8: decoding can start at an IDR picture or a recovery point; an intra picture that repeats
    // the parameter sets is taken for one too, as a recorder writes them at each place where a player may start.
    ReplaceDamagedSets(frame);
    const EntryMarks entry = std::exchange(entry_, {});
    const bool carriesSets =
        (entry.sps && entry.pps) || (awaitsEntryPoint_ && carriedMakeEntryPoints_ && !carriedSets_.empty());
    frame.entryPoint = frame.type == FrameType::I && (entry.idr || entry.recoveryPoint || carriesSets);
    if (frame.entryPoint) awaitsEntryPoint_ = false;
    const bool shown =
        firstSlice_ && !awaitsEntryPoint_ && (frame.type == FrameType::I || (Rate() >= 0 && Rate() <= 1));
    if (shown) frame.bytes.insert(frame.bytes.begin(), orphanedSets_.begin(), orphanedSets_.end());
    if (shown && frame.entryPoint && !carriedSets_.empty()) {
        PutParameterSets(carriedSets_, frame.bytes);
        carriedSets_.clear();
    }
    if (shown || orphanedSets_.size() > kMaxParameterSetsSize) orphanedSets_.clear();
    if (!shown) orphanedSets_.insert(orphanedSets_.end(), unitSets_.begin(), unitSets_.end());
    unitSets_.clear();
    firstSlice_.reset();
    open_ = false;
    if (!shown) return std::nullopt;

    if (!described_ && (track_.decoderConfig.empty() || configRefused_)) {
        track_.decoderConfig = ExtractH264DecoderConfig(frame.bytes);
        configRefused_ = false;
    }
    described_ = true;
    return frame;
}

// Before the first picture the picture timing message is kept, to be read once the slice names its sequence parameter
// set, which gives the message's field sizes.
void H264FrameConstructor::ReadMessages(h264::NalUnit unit) {
    const std::vector<uint8_t> rbsp = unit.Rbsp();
    for (const h264::SeiMessage& message : h264::SplitSeiMessages(rbsp)) {
        if (message.type == h264::kSeiRecoveryPoint) entry_.recoveryPoint = true;
        if (message.type == h264::kSeiPicTiming && !described_) {
            pictureTiming_.assign(message.payload.begin(), message.payload.end());
        }
    }
}

void H264FrameConstructor::Describe(const h264::H264SliceHeader& slice) {
    constexpr std::array kColorFormats = {ColorFormat::GRAY, ColorFormat::YUV420, ColorFormat::YUV422,
                                          ColorFormat::YUV444};
    const auto& sps = *parameterSets_.Sps(parameterSets_.Pps(slice.pic_parameter_set_id)->seq_parameter_set_id);
    VideoStreamInfo& video = *track_.video;
    video.profile = sps.profile_idc;
    video.level = sps.level_idc;
    video.width = sps.Width();
    video.height = sps.Height();
    const auto [aspectX, aspectY] = sps.SampleAspect();
    video.aspectRatioX = aspectX;
    video.aspectRatioY = aspectY;
    video.frameRate = sps.vui.timing_info_present_flag ? sps.vui.FrameRate() : kDefaultFrameRate;
    video.colorFormat = kColorFormats[sps.chroma_format_idc];
    video.interlaceType = h264::FieldOrderOf(sps, slice, pictureTiming_);
    video.colour = sps.vui.Colour();
}

}  // namespace qre
