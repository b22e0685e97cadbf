#include "core/containers/mpeg2/frames/h264_frame_constructor.h"

#include <algorithm>
#include <array>

#include "bitstream/start_code.h"

namespace qre {
namespace {

using Bytes = std::span<const uint8_t>;
using h264::NalType;

constexpr std::array<uint8_t, 4> kLongStartCode = {0, 0, 0, 1};
constexpr size_t kPrefixSize = 3;
/// Holds a slice header as far as its picture order count.
constexpr size_t kSliceStartSize = 30;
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

}  // namespace

void H264FrameConstructor::Reset() {
    VideoFrameConstructor::Reset();
    parameterSets_ = {};
    orphanedSets_.clear();
}

void H264FrameConstructor::SoftReset() {
    VideoFrameConstructor::SoftReset();
    open_ = false;
    firstSlice_.reset();
    unitSets_.clear();
}

std::optional<Frame> H264FrameConstructor::GetFrame() {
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
    return Ended() && firstSlice_ ? FinishAccessUnit(CutLastPicture()) : std::nullopt;
}

size_t H264FrameConstructor::UnitBegin() const {
    return scan_ > 0 && Input()[scan_ - 1] == 0 ? scan_ - 1 : scan_;
}

// H.264 7.4.1.2.3.
H264FrameConstructor::Verdict H264FrameConstructor::ExamineUnit() {
    const h264::NalUnit header{Input().subspan(scan_ + kPrefixSize, 1)};
    if (header.IsSlice()) {
        const auto unit = UnitAtScan(kSliceStartSize);
        return unit ? ExamineSlice(*unit) : Verdict::NeedsMoreInput;
    }
    const NalType type = header.Type();
    if (type < NalType::Sei || type > NalType::AccessUnitDelimiter) return Verdict::Continues;
    if (firstSlice_) return Verdict::BeginsNext;

    if (type == NalType::Sps || type == NalType::Pps) {
        const auto unit = UnitAtScan(kMaxParameterSetsSize);
        return unit ? ExamineParameterSet(*unit) : Verdict::NeedsMoreInput;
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
    const bool stored =
        unit.Type() == NalType::Sps ? parameterSets_.AddSps(unit) != nullptr : parameterSets_.AddPps(unit) != nullptr;
    if (!stored && unit.Type() == NalType::Sps && !described_ && track_.decoderConfig.empty()) {
        track_.decoderConfig.assign(kLongStartCode.begin(), kLongStartCode.end());
        track_.decoderConfig.insert(track_.decoderConfig.end(), unit.bytes.begin(), unit.bytes.end());
        configRefused_ = true;
    }
    if (!stored) return Verdict::Unusable;

    unitSets_.insert(unitSets_.end(), kLongStartCode.begin(), kLongStartCode.end());
    unitSets_.insert(unitSets_.end(), unit.bytes.begin(), unit.bytes.end());
    open_ = true;
    return Verdict::Continues;
}

H264FrameConstructor::Verdict H264FrameConstructor::ExamineSlice(h264::NalUnit unit) {
    auto slice = h264::ParseSliceHeaderStart(unit, parameterSets_);
    if (!slice) return Verdict::Unusable;

    if (firstSlice_) {
        if (h264::BelongToDifferentPictures(*firstSlice_, *slice)) return Verdict::BeginsNext;
        type_ = std::max(type_, FrameTypeOf(slice->slice_type));
        return Verdict::Continues;
    }
    if (!described_) Describe(*slice);
    type_ = FrameTypeOf(slice->slice_type);
    times_ = TakeTimes(scan_);
    firstSlice_ = std::move(slice);
    open_ = true;
    return Verdict::Continues;
}

std::optional<Frame> H264FrameConstructor::FinishAccessUnit(Frame frame) {
    const bool shown = firstSlice_ && (frame.type == FrameType::I || (Rate() >= 0 && Rate() <= 1));
    if (shown) frame.bytes.insert(frame.bytes.begin(), orphanedSets_.begin(), orphanedSets_.end());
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
    video.interlaceType = slice.bottom_field_flag ? InterlaceType::BottomFieldFirst : InterlaceType::TopFieldFirst;
    if (!slice.field_pic_flag) video.interlaceType = InterlaceType::Progressive;
}

}  // namespace qre
