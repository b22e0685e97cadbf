#include "core/containers/mpeg2/frames/video_frame_constructors.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "bitstream/start_code.h"
#include "core/syntax/h261/description.h"
#include "core/syntax/h263/description.h"
#include "core/syntax/mpeg2video/description.h"
#include "core/syntax/mpeg2video/headers.h"
#include "core/syntax/mpeg4/description.h"
#include "core/syntax/mpeg4/video_object_layer.h"
#include "core/syntax/mpeg4/vop_header.h"

namespace qre {
namespace {

using Bytes = std::span<const uint8_t>;

constexpr size_t kPrefixSize = 3;
// The play rates from which pictures of these types are left out.
constexpr double kRateWithoutB = 3.0;
constexpr double kRateWithoutP = 4.0;

/// An MPEG-2 picture header up to its picture_coding_type.
constexpr size_t kPictureTypeEnd = 6;

FrameType Mpeg2PictureType(Bytes unit) {
    const auto type = static_cast<FrameType>(unit[kPictureTypeEnd - 1] >> 3 & 7);
    return type <= FrameType::D ? type : FrameType::None;
}

bool IsSequenceHeader(Bytes unit) {
    return unit[3] == mpeg2::kSequenceHeaderCode;
}

bool IsPictureHeader(Bytes unit) {
    return unit[3] == mpeg2::kPictureStartCode;
}

bool IsEntryPoint(Bytes unit) {
    return IsSequenceHeader(unit) || (IsPictureHeader(unit) && Mpeg2PictureType(unit) == FrameType::I);
}

bool BeginsMpeg2Frame(Bytes unit) {
    return IsSequenceHeader(unit) || IsPictureHeader(unit) || unit[3] == mpeg2::kGroupStartCode;
}

bool EndsMpeg2Frame(Bytes unit) {
    return BeginsMpeg2Frame(unit) || unit[3] == mpeg2::kSequenceEndCode;
}

bool IsSlice(Bytes unit) {
    return unit[3] >= mpeg2::kFirstSliceStartCode && unit[3] <= mpeg2::kLastSliceStartCode;
}

bool EndsMpeg2FrameOrIsSlice(Bytes unit) {
    return EndsMpeg2Frame(unit) || IsSlice(unit);
}

// ISO/IEC 14496-2, Table 6-3.
constexpr uint8_t kLastLayerStartCode = 0x2F;
constexpr uint8_t kVisualSequenceStartCode = 0xB0;
constexpr uint8_t kVopStartCode = 0xB6;
/// A plane's header up to its vop_coding_type.
constexpr size_t kVopTypeEnd = 5;

bool BeginsMpeg4Headers(Bytes unit) {
    return unit[3] <= kLastLayerStartCode || unit[3] == kVisualSequenceStartCode;
}

bool IsVopHeader(Bytes unit) {
    return unit[3] == kVopStartCode;
}

bool EndsMpeg4Frame(Bytes unit) {
    return IsVopHeader(unit) || unit[3] == kVisualSequenceStartCode;
}

/// Whether the plane that `headers` come before reads with the length of vop_time_increment that their layer gives.
/// Where it does not, the layer's vop_time_increment_resolution is damaged, though it reads as intact. An I-VOP that
/// reads as not coded is taken for one that does not read: such a plane does not follow a layer header.
bool ReadsWithItsLayer(Bytes headers, Bytes plane) {
    const auto layerBytes = AfterStartCodeIf(headers, mpeg4::IsLayerStartCode);
    if (!layerBytes) return false;
    mpeg4::VisualObject object;
    const auto beforeLayer = headers.first(headers.size() - layerBytes->size());
    if (const auto objectBytes = AfterStartCode(beforeLayer, mpeg4::kVisualObjectStartCode)) {
        BitReader bits(*objectBytes);
        if (mpeg4::ReadVisualObject(bits, object) != Status::Ok) return false;
    }
    BitReader bits(*layerBytes);
    mpeg4::VideoObjectLayer layer;
    const Status status = mpeg4::ReadVideoObjectLayer(bits, object, layer);
    const auto vop = AfterStartCode(plane, mpeg4::kVopStartCode);
    if (status != Status::Ok || !vop) return mpeg4::ReadVopTime(plane, layer.timeIncrementBits).has_value();
    BitReader vopBits(*vop);
    mpeg4::VopHeader header;
    return mpeg4::ReadVopHeader(vopBits, layer, header) == Status::Ok &&
           (header.coded || header.type != mpeg4::VopType::I);
}

/// Where the VOP of a frame begins; its size if it has none.
size_t VopOffset(Bytes frame) {
    size_t at = FindStartCode(frame);
    while (at + kPrefixSize < frame.size() && frame[at + kPrefixSize] != kVopStartCode) {
        at = FindStartCode(frame, at + kPrefixSize);
    }
    return std::min(at, frame.size());
}

}  // namespace

void VideoFrameConstructor::SoftReset() {
    FrameConstructor::SoftReset();
    scan_ = 0;
}

bool VideoFrameConstructor::FindCode(CodeTest test, size_t size) {
    const Bytes input = Input();
    for (;; scan_ += kPrefixSize) {
        const size_t found = FindStartCode(input, scan_);
        if (found == input.size()) {
            if (found >= kPrefixSize) scan_ = std::max(scan_, found - (kPrefixSize - 1));
            return false;
        }
        scan_ = found;
        if (input.size() - scan_ < size) return false;
        if (test(input.subspan(scan_))) return true;
    }
}

bool VideoFrameConstructor::SkipToCode(CodeTest test, size_t size) {
    const bool found = FindCode(test, size);
    DropScanned();
    return found;
}

void VideoFrameConstructor::DropScanned() {
    Drop(scan_);
    scan_ = 0;
}

Frame VideoFrameConstructor::CutPicture(size_t size) {
    scan_ = 0;
    return Cut(size, times_, type_);
}

Frame VideoFrameConstructor::CutLastPicture() {
    return CutPicture(Input().size());
}

bool VideoFrameConstructor::IsFrameOk(FrameType type) const {
    if (type == FrameType::P) return std::abs(Rate()) < kRateWithoutP;
    if (type == FrameType::B) return std::abs(Rate()) < kRateWithoutB;
    return type != FrameType::None;
}

void Mpeg2FrameConstructor::Reset() {
    VideoFrameConstructor::Reset();
    state_ = State::SeekingEntryPoint;
    groupClock_.Clear();
}

void Mpeg2FrameConstructor::SoftReset() {
    VideoFrameConstructor::SoftReset();
    state_ = described_ && state_ != State::SeekingEntryPoint ? State::BetweenFrames : State::SeekingEntryPoint;
    groupClock_.Clear();
}

std::optional<Frame> Mpeg2FrameConstructor::GetFrame() {
    if (!timesFromGroups_) return NextPicture();
    while (true) {
        if (auto frame = groupClock_.Take()) return frame;
        std::optional<Frame> frame = NextPicture();
        if (!frame) {
            if (!Ended()) return std::nullopt;
            groupClock_.Flush();
            return groupClock_.Take();
        }
        const double rate = track_.video ? track_.video->frameRate : 0;
        groupClock_.SetFramePeriod(rate > 0 ? 1 / rate : 0);
        groupClock_.Add(std::move(*frame));
    }
}

std::optional<Frame> Mpeg2FrameConstructor::NextPicture() {
    while (state_ == State::InPicture || FindPicture()) {
        const bool complete = FindPictureEnd();
        if (!complete && !Ended()) break;

        // ISO/IEC 13818-2, 6.2.1: a sequence_end_code ends the picture before it, and stays with it, as it is the
        // only end that a stream's last picture has: a reader that parses pictures as they come (ffmpeg's) shows the
        // last one only once it has seen what ends it.
        const bool endsSequence = complete && Input()[scan_ + kPrefixSize] == mpeg2::kSequenceEndCode;
        Frame frame = complete ? CutPicture(scan_ + (endsSequence ? kStartCodeSize : 0)) : CutLastPicture();
        described_ = described_ || Describe(frame.bytes);
        state_ = described_ ? State::BetweenFrames : State::SeekingEntryPoint;
        if (described_ && IsFrameOk(frame.type)) return frame;
    }
    return std::nullopt;
}

bool Mpeg2FrameConstructor::FindPicture() {
    if (state_ == State::SeekingEntryPoint) {
        const bool found = FindCode(described_ ? IsEntryPoint : IsSequenceHeader, kPictureTypeEnd);
        // A packet's time belongs to the first picture that begins in it, even one that is dropped here.
        const Bytes dropped = Input().first(scan_);
        for (size_t at = FindStartCode(dropped); at < dropped.size(); at = FindStartCode(dropped, at + kPrefixSize)) {
            if (at + kPrefixSize < Input().size() && IsPictureHeader(Input().subspan(at))) std::ignore = TakeTimes(at);
        }
        DropScanned();
        if (!found) return false;
    } else if (state_ == State::BetweenFrames) {
        if (!SkipToCode(BeginsMpeg2Frame)) return false;
    }
    state_ = State::BeforePicture;
    if (!FindCode(IsPictureHeader, kPictureTypeEnd)) return false;

    times_ = TakeTimes(scan_);
    type_ = Mpeg2PictureType(Input().subspan(scan_));
    scan_ += kPictureTypeEnd;
    state_ = State::InPicture;
    sliceSeen_ = false;
    return true;
}

// ISO/IEC 13818-2 6.2.3: the slices follow the picture header and its extensions. A second picture header before the
// first slice, as damage to the start code of the picture coding extension makes, stays in the picture, whose slices
// the decoder reads past it, as ffmpeg's parser keeps it and its decoder passes it over. A packet's time that such a
// header would take is left unused, as that of a picture dropped.
bool Mpeg2FrameConstructor::FindPictureEnd() {
    while (!sliceSeen_) {
        if (!FindCode(EndsMpeg2FrameOrIsSlice)) return false;
        const Bytes unit = Input().subspan(scan_);
        sliceSeen_ = IsSlice(unit);
        if (!sliceSeen_ && !IsPictureHeader(unit)) return true;
        if (!sliceSeen_) std::ignore = TakeTimes(scan_);
        scan_ += kPrefixSize;
    }
    return FindCode(EndsMpeg2Frame);
}

bool Mpeg2FrameConstructor::Describe(Bytes frame) {
    VideoStreamInfo& video = *track_.video;
    if (ParseMpeg2SequenceHeader(frame, video) != Status::Ok) return false;

    track_.type = video.streamType == VideoStreamType::Mpeg1 ? TrackType::Mpeg1Video : TrackType::Mpeg2Video;
    // Without the extension the sequence header's guess at the field order stands.
    if (video.interlaceType != InterlaceType::Progressive) std::ignore = ParseMpeg2PictureCodingExtension(frame, video);

    size_t end = FindStartCode(frame, kStartCodeSize);
    while (end + kStartCodeSize <= frame.size() && !EndsMpeg2Frame(frame.subspan(end))) {
        end = FindStartCode(frame, end + kPrefixSize);
    }
    if (track_.decoderConfig.empty()) track_.decoderConfig.assign(frame.data(), frame.data() + end);
    return true;
}

void Mpeg4FrameConstructor::Reset() {
    VideoFrameConstructor::Reset();
    state_ = State::SeekingHeaders;
    holdScan_ = 0;
}

void Mpeg4FrameConstructor::SoftReset() {
    VideoFrameConstructor::SoftReset();
    state_ = state_ >= State::BetweenFrames ? State::BetweenFrames : State::SeekingHeaders;
    holdScan_ = 0;
    incrementBits_ = 0;
    clock_.Clear();
}

std::optional<Frame> Mpeg4FrameConstructor::GetFrame() {
    while (true) {
        if (auto timed = clock_.Take(false)) return timed;
        std::optional<Frame> frame = NextPlane();
        if (!frame) return clock_.Take(Ended());
        if (!timesPlanes_ || !InputFromStart() || Rate() < 0 || Rate() > 1) return frame;
        Time(std::move(*frame));
    }
}

void Mpeg4FrameConstructor::Time(Frame frame) {
    const Bytes bytes = frame.bytes;
    const size_t plane = VopOffset(bytes);
    const Bytes head = bytes.first(plane);
    const Bytes tail = bytes.subspan(std::min(bytes.size(), plane + kStartCodeSize));
    std::optional<mpeg4::LayerFormat> format;
    if (const auto layer = AfterStartCodeIf(head, mpeg4::IsLayerStartCode)) {
        BitReader bits(*layer);
        if (mpeg4::LayerFormat read; mpeg4::ReadLayerFormat(bits, {}, read) == Status::Ok) format = read;
    }
    // The planes held behind damaged first headers are timed by the intact ones that configure their decoder, and so
    // are those of a layer whose clock is damaged.
    if (format && heldLayer_ && !ReadsWithItsLayer(head, bytes.subspan(plane))) format = heldLayer_;
    if (!format && !clock_.HasLayer()) format = heldLayer_;
    if (format && format->timeIncrementResolution > 0) {
        clock_.SetLayer(format->timeIncrementResolution);
        incrementBits_ = format->timeIncrementBits;
    }
    if (const auto seconds = GroupSeconds(head)) clock_.SetGroup(*seconds);
    clock_.Add(std::move(frame),
               clock_.HasLayer() ? mpeg4::ReadVopTime(bytes.subspan(plane), incrementBits_) : std::nullopt);
    // A group that follows the plane starts the next one's time base.
    if (const auto seconds = GroupSeconds(tail)) clock_.SetGroup(*seconds);
}

std::optional<int64_t> Mpeg4FrameConstructor::GroupSeconds(Bytes headers) const {
    const auto group = AfterStartCode(headers, mpeg4::kGroupOfVopStartCode);
    return group && clock_.HasLayer() ? mpeg4::ReadGroupSeconds(*group) : std::nullopt;
}

std::optional<Frame> Mpeg4FrameConstructor::NextPlane() {
    while (state_ == State::InPlane || FindPlane()) {
        const bool complete = FindCode(EndsMpeg4Frame);
        if (!complete && !Ended()) break;

        state_ = complete && IsVopHeader(Input().subspan(scan_)) ? State::BetweenFrames : State::SeekingHeaders;
        Frame frame = CutPicture(complete ? scan_ : Input().size());
        if (IsFrameOk(frame.type)) return frame;
    }
    return std::nullopt;
}

bool Mpeg4FrameConstructor::FindPlane() {
    if (state_ == State::BetweenFrames && !SkipToCode(IsVopHeader, kVopTypeEnd)) return false;

    while (state_ != State::BetweenFrames) {
        if (state_ == State::SeekingHeaders && !SkipToCode(BeginsMpeg4Headers)) return false;
        state_ = State::InHeaders;
        if (!FindCode(IsVopHeader, kVopTypeEnd)) return false;
        const Bytes headers = Input().first(scan_);
        const bool described = ParseMpeg4VolHeader(headers, *track_.video) == Status::Ok;
        layerSeen_ = layerSeen_ || (described && ReadsWithItsLayer(headers, Input().subspan(scan_)));
        if (layerSeen_) break;
        // The first headers are damaged, or their layer's clock is: the planes after them are held until intact ones
        // follow, which describe the track and configure its decoder for them too. A layer with a damaged clock is
        // read if none follow.
        if (track_.decoderConfig.empty() && Input().size() <= kLongestHold) {
            layerSeen_ = TakeLaterHeaders();
            if (layerSeen_) break;
            if (!Ended() && Input().size() <= kLongestHold) return false;
        }
        layerSeen_ = described;
        if (layerSeen_) break;

        DropScanned();
        holdScan_ = 0;
        state_ = State::SeekingHeaders;
    }
    times_ = TakeTimes(scan_);
    type_ = static_cast<FrameType>((Input()[scan_ + kVopTypeEnd - 1] >> 6) + 1);
    scan_ += kStartCodeSize;
    state_ = State::InPlane;
    return true;
}

bool Mpeg4FrameConstructor::TakeLaterHeaders() {
    const Bytes input = Input();
    holdScan_ = std::max(holdScan_, scan_);
    for (size_t at = FindStartCode(input, holdScan_); at + kVopTypeEnd <= input.size();
         at = FindStartCode(input, at + kPrefixSize)) {
        holdScan_ = at;
        if (!BeginsMpeg4Headers(input.subspan(at))) continue;
        size_t plane = FindStartCode(input, at + kPrefixSize);
        while (plane + kVopTypeEnd <= input.size() && !IsVopHeader(input.subspan(plane))) {
            plane = FindStartCode(input, plane + kPrefixSize);
        }
        if (plane + kVopTypeEnd > input.size()) return false;

        const Bytes headers = input.subspan(at, plane - at);
        VideoStreamInfo video = *track_.video;
        if (ParseMpeg4VolHeader(headers, video) != Status::Ok || !ReadsWithItsLayer(headers, input.subspan(plane))) {
            at = plane;
            continue;
        }
        *track_.video = video;
        track_.decoderConfig.assign(headers.begin(), headers.end());
        BitReader bits(*AfterStartCodeIf(headers, mpeg4::IsLayerStartCode));
        if (mpeg4::LayerFormat format; mpeg4::ReadLayerFormat(bits, {}, format) == Status::Ok) heldLayer_ = format;
        holdScan_ = 0;
        return true;
    }
    return false;
}

void H26xFrameConstructor::SoftReset() {
    VideoFrameConstructor::SoftReset();
    headerFound_ = false;
}

std::optional<Frame> H26xFrameConstructor::GetFrame() {
    if (!headerFound_ && !FindFirstPicture()) return std::nullopt;
    if (Input().empty()) return std::nullopt;

    scan_ = std::max(scan_, kPrefixSize);
    const bool complete = FindPictureStart();
    if (!complete && !Ended()) return std::nullopt;

    times_ = TakeTimes(0);
    return CutPicture(complete ? scan_ : Input().size());
}

// H.261 4.2.1.1 and H.263 5.1.1.
bool H26xFrameConstructor::FindPictureStart() {
    const bool isH261 = track_.type == TrackType::H261;
    for (const Bytes input = Input(); scan_ + kPrefixSize <= input.size(); ++scan_) {
        if (input[scan_] != 0) continue;
        const int code = input[scan_ + 1] << 8 | input[scan_ + 2];
        if (isH261 ? code >> 4 == 0x010 : code >> 2 == 0x020) return true;
    }
    return false;
}

bool H26xFrameConstructor::FindFirstPicture() {
    const auto parse = track_.type == TrackType::H261 ? ParseH261PictureHeader : ParseH263PictureHeader;
    for (; FindPictureStart(); ++scan_) {
        const Status status = parse(Input().subspan(scan_), *track_.video);
        headerFound_ = status == Status::Ok;
        if (headerFound_ || status == Status::NotEnoughData) break;
    }
    DropScanned();
    return headerFound_;
}

}  // namespace qre
