/*
 * Each call finds a picture header, turns the last picture into the reference, decodes into the
 * other frame and delivers it with a time. Input is consumed only up to the next picture, so one
 * buffer may serve several calls. Times come from the input where it has them and otherwise from
 * the temporal references counted since the first known time.
 */
#include "core/h261/h261_video_decoder.h"

#include "core/h261/picture_decoder.h"

namespace qre {

using namespace h261;

namespace {

// Start code, temporal reference, type and one PEI bit: 20 + 5 + 6 + 1 = 32 bits.
constexpr size_t kHeaderBytes = 4;

struct PictureHeader {
    int temporalReference = 0;
    Vector size;
};

// 4.2.1.
std::optional<PictureHeader> ReadPictureHeader(BitReader& bits) {
    while (bits.Peek(kPictureStartCodeLength) != kPictureStartCode) {
        if (bits.Position() == 8) return std::nullopt;
        bits.Skip(1);
    }
    bits.Skip(kPictureStartCodeLength);
    PictureHeader header;
    header.temporalReference = static_cast<int>(bits.Read(5));
    header.size = (bits.Read(6) & kCifBit) != 0 ? kCif : kQcif;
    SkipExtraInformation(bits);
    return header;
}

}  // namespace

// Keeps both frames, so a picture decoded next can still be predicted; Start drops them as well.
Status H261VideoDecoder::Reset() {
    firstTime_ = kUnknownTime;
    previousReference_.reset();
    ticks_ = 0;
    return initialised_ ? Status::Ok : Status::NotInitialized;
}

void H261VideoDecoder::Start(const VideoDecoderParams& /*params*/) {
    static_cast<void>(Reset());
    current_.reset();
    reference_.reset();
    hadInput_ = false;
}

Status H261VideoDecoder::ReadFirstHeader(std::span<const uint8_t> data) {
    BitReader bits(data);
    const auto header = ReadPictureHeader(bits);
    if (!header) return Status::SyncNotFound;
    info_.width = header->size.x;
    info_.height = header->size.y;
    return Status::Ok;
}

Status H261VideoDecoder::Decode(MediaData* in, MediaData& out) {
    if (in == nullptr) return hadInput_ && !current_ ? Status::InvalidStream : Status::NotEnoughData;
    hadInput_ = true;
    if (in->GetDataSize() < kHeaderBytes) return Status::NotEnoughData;

    BitReader bits(in->Data());
    const auto header = ReadPictureHeader(bits);
    // Once there has been a picture, a missing header is an error and the input stays unconsumed.
    // Before that, the input is dropped and more is asked for.
    if (!header && current_) return Status::SyncNotFound;
    if (!header) {
        in->Consume(in->GetDataSize());
        return Status::NotEnoughData;
    }

    std::swap(current_, reference_);
    for (auto* frame : {&reference_, &current_}) {
        if (*frame && (*frame)->Size() == header->size) continue;
        *frame = std::make_unique<Frame>(header->size.x, header->size.y);
    }
    PictureDecoder picture(bits, *reference_, *current_);
    const bool sound = picture.Decode();
    const double time = PictureTime(header->temporalReference, in->GetStartTime());
    // Rounds down to a whole byte: a stop at bit 1003 consumes 125 bytes, and the next start code
    // is then found at bit 3.
    in->Consume(bits.BitsLeft() < kStartCodeLength ? in->GetDataSize() : bits.Position() / 8);
    // A second picture in the same input must not get the same time again.
    in->SetTime(kUnknownTime, 0.0);
    return Deliver(*current_, picture.HasInterMacroblocks() ? FrameType::P : FrameType::I, time, !sound, out);
}

double H261VideoDecoder::PictureTime(int temporalReference, double inputTime) {
    // The reference wraps at 32: from 30 to 2 is -28, which the mask turns into 4 ticks.
    if (previousReference_) ticks_ += (temporalReference - *previousReference_) & 31;
    previousReference_ = temporalReference;
    if (inputTime < 0) return std::max(firstTime_, 0.0) + static_cast<double>(ticks_) / kPictureClock;
    // Only the first known time becomes the base of the count; later ones are returned without
    // moving it.
    if (firstTime_ < 0) {
        firstTime_ = inputTime;
        ticks_ = 0;
    }
    return inputTime;
}

std::unique_ptr<VideoDecoder> CreateH261VideoDecoder() {
    return std::make_unique<H261VideoDecoder>();
}

}  // namespace qre
