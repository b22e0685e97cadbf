#include "core/containers/mpeg2/mux/chunk_writer.h"

#include <algorithm>
#include <array>

#include "bitstream/start_code.h"

namespace qre {

using namespace mpeg2systems;

namespace {

using Sample = MPEG2MuxerSampleInfo;

/// The frame type of the picture whose start code ends in `code`, from the two bytes after it; empty for other codes.
std::optional<uint8_t> PictureType(CodingType type, uint8_t code, uint8_t first, uint8_t second) {
    constexpr uint8_t kPictureStartCode = 0x00;
    constexpr uint8_t kVopStartCode = 0xB6;
    constexpr int kSlice = 1;
    constexpr int kIdrSlice = 5;
    constexpr std::array<uint8_t, 4> kTypes = {Sample::kIntra, Sample::kPredicted, Sample::kBidirectional,
                                               Sample::kOther};
    if (type == CodingType::H264) {
        if ((code & 31) == kIdrSlice) return Sample::kIntra;
        if ((code & 31) == kSlice) return Sample::kOther;
    } else if (type == CodingType::Mpeg4Video) {
        // ISO/IEC 14496-2, 6.3.5: an S-VOP is predicted from the VOP before it, as a P-VOP is.
        constexpr uint8_t kSpriteVop = 3;
        if (code == kVopStartCode) return (first >> 6) == kSpriteVop ? uint8_t{Sample::kPredicted} : kTypes[first >> 6];
    } else if (code == kPictureStartCode) {
        const int codingType = second >> 3 & 7;
        return codingType >= 1 && codingType <= 3 ? kTypes[codingType - 1] : uint8_t{Sample::kOther};
    }
    return std::nullopt;
}

void FindPicture(CodingType type, std::span<const uint8_t> bytes, Sample& sample) {
    const auto byteAt = [&](size_t offset) { return offset < bytes.size() ? bytes[offset] : uint8_t{0}; };
    for (size_t at = FindStartCode(bytes); at + 3 < bytes.size(); at = FindStartCode(bytes, at + 3)) {
        if (const auto frameType = PictureType(type, bytes[at + 3], byteAt(at + 4), byteAt(at + 5))) {
            sample.frameType = *frameType;
            sample.accessUnitOffset = at;
            sample.startsAccessUnit = true;
            return;
        }
    }
}

}  // namespace

MPEG2ChunkWriter::MPEG2ChunkWriter(const TrackPlan& plan, uint8_t frameTypeMask) : plan_(plan), buffer_(frameTypeMask) {
    if (plan.codingType == CodingType::DvdPcm || plan.codingType == CodingType::BluRayPcm) pcmPacker_.emplace(plan);
}

Status MPEG2ChunkWriter::PutSample(std::span<const uint8_t> bytes, double presentationTime, double secondTime) {
    if (!started_ && !(presentationTime >= 0) && plan_.codingType != CodingType::None) return Status::InvalidParameter;
    if (bytes.empty()) return Status::Ok;

    if (IsVideoCoding(plan_.codingType)) {
        PutPicture(bytes, {presentationTime, secondTime < presentationTime ? secondTime : -1.0});
    } else {
        PutAudio(bytes, presentationTime);
    }
    started_ = true;
    return Status::Ok;
}

void MPEG2ChunkWriter::PutPicture(std::span<const uint8_t> bytes, PesTimes times) {
    Sample sample{
        .times = times, .duration = 1 / plan_.frameRate, .size = bytes.size(), .startsAccessUnit = times.Size() > 0};
    FindPicture(plan_.codingType, bytes, sample);
    buffer_.AddBytes(bytes);

    // MPEG-4 Visual reorders its B-VOPs as MPEG-1 and MPEG-2 their B pictures (ISO/IEC 14496-2, 6.3.5).
    const bool mpeg4 = plan_.codingType == CodingType::Mpeg4Video;
    const bool hasAnchors = plan_.codingType == CodingType::Mpeg1Video || plan_.codingType == CodingType::Mpeg2Video ||
                            (mpeg4 && !lowDelay_);
    if (hasAnchors && times.decoding < 0 && (sample.frameType & (Sample::kIntra | Sample::kPredicted))) {
        // A stream whose second anchor is shown right after its first has no B-VOPs between them, which nothing else
        // in MPEG-4 Visual says: it is taken to have none, and its VOPs are decoded when they are shown.
        if (mpeg4 && firstAnchorSeen_ && !heldPictures_.empty() && lastAnchorTime_ >= 0 && times.presentation >= 0 &&
            times.presentation - lastAnchorTime_ < 1.5 * sample.duration) {
            lowDelay_ = true;
            for (const Sample& picture : heldPictures_) buffer_.AddSample(picture);
            heldPictures_.clear();
            buffer_.AddSample(sample);
            return;
        }
        // The pictures that followed the first anchor in decoding order are known now.
        if (!decodingClock_) ReleaseFirstAnchor();
        if (!firstAnchorSeen_ && times.presentation >= 0) {
            firstAnchorSeen_ = true;
            lastAnchorTime_ = times.presentation;
            heldPictures_.push_back(sample);
            return;
        }
        sample.times.decoding = AnchorDecodingTime(times.presentation, sample.duration);
        lastAnchorTime_ = times.presentation;
    }

    if (plan_.codingType == CodingType::H264 && !started_ && times.decoding < 0) {
        decodingClock_.emplace(times.presentation, sample.duration);
    }
    if (!decodingClock_ && heldPictures_.empty()) {
        buffer_.AddSample(sample);
        return;
    }
    heldPictures_.push_back(sample);
    if (heldPictures_.size() > DecodingClock::kLookAhead) ReleaseHeldPicture();
}

// ISO/IEC 13818-1, 2.7.5: an anchor picture is decoded when the one before it is shown, and not before the pictures
// decoded ahead of it are over: after a gap in the source the anchor before it lies far back. Where that came without
// a time, as pictures from a program stream may, it is when the picture before it is over.
double MPEG2ChunkWriter::AnchorDecodingTime(double presentationTime, double duration) const {
    const double time = lastAnchorTime_ >= 0 ? std::max(lastAnchorTime_, buffer_.NextTime()) : buffer_.NextTime();
    const double latest = lastAnchorTime_ >= 0 ? presentationTime : presentationTime - duration;
    return time >= 0 && (presentationTime < 0 || time <= latest) ? time : presentationTime - duration;
}

// The first anchor, of the stream or of a copy that begins in the middle of one, is decoded one frame before the
// first of the pictures that follow it in decoding order and are shown before it, as every B picture of its group.
bool MPEG2ChunkWriter::ReleaseFirstAnchor() {
    if (heldPictures_.empty()) return false;

    Sample& anchor = heldPictures_.front();
    double earliest = anchor.times.presentation;
    for (const Sample& picture : heldPictures_) {
        if (picture.times.presentation >= 0) earliest = std::min(earliest, picture.times.presentation);
    }
    anchor.times.decoding = earliest - anchor.duration;
    for (const Sample& picture : heldPictures_) buffer_.AddSample(picture);
    heldPictures_.clear();
    return true;
}

void MPEG2ChunkWriter::PutAudio(std::span<const uint8_t> bytes, double time) {
    const double byteRate = plan_.bitRate / 8.0;
    const double duration = static_cast<double>(bytes.size()) / byteRate;
    if (pcmPacker_) {
        if (time > 0) time -= static_cast<double>(pcmPacker_->HeldBytes()) / byteRate;
        bytes = pcmPacker_->Pack(bytes);
        if (bytes.empty()) return;
    }
    buffer_.AddBytes(bytes);
    buffer_.AddSample({.times = {time}, .duration = duration, .size = bytes.size(), .startsAccessUnit = time >= 0});
}

bool MPEG2ChunkWriter::ReleaseHeldPicture(bool early) {
    if (heldPictures_.empty()) return false;
    if (!decodingClock_) return ReleaseFirstAnchor();

    heldPictures_.front().times.decoding = decodingClock_->Next(heldPictures_, !early);
    buffer_.AddSample(heldPictures_.front());
    heldPictures_.pop_front();
    return true;
}

void MPEG2ChunkWriter::PutEndOfStream() {
    while (ReleaseHeldPicture()) continue;
    buffer_.EndStream();
}

bool MPEG2ChunkWriter::IsFull(size_t size) const {
    return HasChunk() && buffer_.QueuedBytes() + size > plan_.capacity;
}

Status MPEG2ChunkWriter::GetStatus(double& orderingTime) const {
    if (buffer_.Empty()) return buffer_.Ended() ? Status::EndOfStream : Status::NotEnoughData;

    orderingTime = buffer_.Head().orderingTime;
    return Status::Ok;
}

void MPEG2ChunkWriter::WriteChunk(PacketBytes& out, double) {
    out.Put(buffer_.HeadBytes());
    buffer_.ReleaseChunk(buffer_.Head().size);
}

}  // namespace qre
