/*
 * Decodes H.263 and FLV video and delivers the pictures in display order with their times.
 * `Decode` feeds input through `ReadInput` and `DecodePicture` until `Enqueue` or a repeated
 * picture fills the ready queue, from which each call delivers one. When reordering is on,
 * reference pictures wait in a second queue until the next reference or the end of input, so that
 * B pictures can pass them. All this state lives in the stream object, which `Start` creates anew.
 */
#include "core/h263/h263_video_decoder.h"

#include <string>

namespace qre {

using namespace h263;

namespace {

// Which of the annexes that `SequenceDecoder::Supports` refuses the picture uses.
std::string RefusedAnnexOf(const PictureHeader& header) {
    // The last case is what remains when none of the others applies, so another refusal in
    // `Supports` needs its own test here.
    const std::string tool = header.options.arithmeticCoding ? "Annex E, syntax-based arithmetic coding"
                             : header.options.slices         ? "Annex K, slice structured mode"
                             : header.reducedResolution      ? "Annex Q, reduced-resolution update"
                                                             : "Annex N, a reference picture other than the previous";
    return "The stream uses " + tool + " (H.263, its picture header), which is not decoded.";
}

}  // namespace

Status H263VideoDecoder::Reset() {
    if (!initialised_) return Status::NotInitialized;
    firstTime_ = kUnknownTime;
    stream_->sequence.RestartClock();
    // Drops waiting pictures, their times and the last picture, but not what the first header
    // settled or the skips still requested.
    stream_->output = {};
    return Status::Ok;
}

Status H263VideoDecoder::ResetSkipCount() {
    if (!initialised_) return Status::NotInitialized;
    stream_->skipping = {};
    return Status::Ok;
}

Status H263VideoDecoder::SkipVideoFrame(int count) {
    if (!initialised_) return Status::NotInitialized;
    // A negative count cancels what is pending; others add up.
    stream_->skipping.requested = count < 0 ? 0 : stream_->skipping.requested + count;
    return Status::Ok;
}

void H263VideoDecoder::Start(const VideoDecoderParams& params) {
    stream_ = std::make_unique<Stream>();
    stream_->flv = params.info.streamSubType == kFlvSubType;
    stream_->reorder = !stream_->flv && (params.flags & VideoDecoderParams::kReorder) != 0;
}

Status H263VideoDecoder::ReadFirstHeader(std::span<const uint8_t> data) {
    // Without a start code the offset is the size of the data, which leaves the span empty.
    data = data.subspan(FindPictureStartCode(data, stream_->flv));
    if (data.empty()) return Status::SyncNotFound;
    BitReader bits(data);
    return ReadHeader(bits) ? Status::Ok : Status::InvalidStream;
}

std::optional<PictureHeader> H263VideoDecoder::ReadHeader(BitReader& bits) {
    auto header = stream_->flv ? HeaderReader::ReadFlv(bits) : stream_->headers.Read(bits);
    // Only the first readable header fills `info_`; a later change of size does not reach it here.
    if (!header || stream_->hadHeader) return header;
    stream_->hadHeader = true;
    info_.width = header->size.x;
    info_.height = header->size.y;
    info_.aspectRatioX = static_cast<int>(header->aspectRatio.x);
    info_.aspectRatioY = static_cast<int>(header->aspectRatio.y);
    // A rate that is already known takes precedence over the clock in the header.
    if (info_.frameRate <= 0) info_.frameRate = static_cast<double>(kClockFrequency) / header->clockPeriod;
    return header;
}

Status H263VideoDecoder::Decode(MediaData* in, MediaData& out) {
    if (in == nullptr) {
        if (!stream_->hadHeader) return stream_->hadInput ? Status::InvalidStream : Status::NullArgument;
        // The end of input: nothing can come before the held pictures any more. Further calls
        // without input deliver the rest one by one.
        ReleaseHeld();
    } else if (stream_->output.ready.empty()) {
        if (const Status status = ReadInput(*in); Failed(status)) return status;
    }
    // While pictures are ready the input is left untouched, so the caller has to offer it again.
    return stream_->output.ready.empty() ? Status::NotEnoughData : DeliverNext(out);
}

// Decodes pictures until one can be delivered or the input ends.
Status H263VideoDecoder::ReadInput(MediaData& in) {
    constexpr size_t kStartCodeBytes = 3;
    const bool flv = stream_->flv;
    stream_->hadInput = true;
    const size_t junk = FindPictureStartCode(in.Data(), flv);
    if (junk == in.GetDataSize() && stream_->hadHeader) {
        // Keeps the last three bytes, where a start code may begin that the next data completes:
        // of 100 bytes, 97 go.
        in.Consume(junk - std::min(junk, kStartCodeBytes));
        return Status::SyncNotFound;
    }
    in.Consume(junk);

    while (in.GetDataSize() > 0 && stream_->output.ready.empty()) {
        const auto data = in.Data();
        const auto nextPicture = [&](size_t from) { return from + FindPictureStartCode(data.subspan(from), flv); };
        // An FLV picture may hold what looks like a start code, so only decoding finds its end.
        BitReader bits(flv ? data : data.first(nextPicture(kStartCodeBytes)));
        const Status status = DecodePicture(bits, in.GetStartTime());
        in.Consume(flv ? nextPicture(data.size() - bits.RemainingBytes().size()) : bits.Bytes().size());
        // The time belongs to the first picture in the data. Those after it are timed by the
        // stream's clock.
        in.SetTime(kUnknownTime, 0.0);
        // The input has already moved past the failed picture, so the next call goes on behind it.
        if (Failed(status)) return status;
    }
    return Status::Ok;
}

Status H263VideoDecoder::DecodePicture(BitReader& bits, double time) {
    Output& output = stream_->output;
    const auto header = ReadHeader(bits);
    if (header && !stream_->sequence.Supports(*header)) return Refuse(Status::Unsupported, RefusedAnnexOf(*header));
    if (header && header->type == PictureType::B && SkipsBPicture()) return Status::Ok;

    auto decoded = header ? stream_->sequence.Decode(bits, *header, stream_->flv) : std::nullopt;
    // Pictures of other layers are decoded for the sequence's sake but not delivered.
    if (header && header->layer != kBaseLayer) return Status::Ok;
    if (!decoded && !output.last.frame) return Status::Ok;
    if (firstTime_ < 0) firstTime_ = time;
    // Added only now, past the returns for dropped pictures, so that every stored time has a
    // picture that will take it.
    if (time >= 0) output.times.insert(time);
    if (decoded) {
        decoded->picture.timed = time >= 0;
        Enqueue(*decoded);
    } else {
        // The picture delivered last stands in for one that cannot be read.
        output.ready.push_back({output.last.frame, output.last.type, output.last.ticks, true, time >= 0});
    }
    return Status::Ok;
}

bool H263VideoDecoder::SkipsBPicture() {
    Skipping& skipping = stream_->skipping;
    // Never skips two B pictures in a row: with two requested, the first and third are skipped,
    // the second and fourth decoded.
    skipping.skippedLast = skipping.requested > 0 && !skipping.skippedLast;
    if (!skipping.skippedLast) return false;
    --skipping.requested;
    ++skipping.done;
    return true;
}

void H263VideoDecoder::Enqueue(const DecodedPictures& decoded) {
    Output& output = stream_->output;
    Picture picture = decoded.picture;
    if (picture.type == FrameType::B) {
        // Two held pictures are a B part and its P picture. If the B part is not later than this B
        // picture, it goes out first and this one takes its place.
        const bool afterBPart = output.held.size() > 1 && output.held.front().ticks <= picture.ticks;
        if (afterBPart) std::swap(picture, output.held.front());
        return output.ready.push_back(picture);
    }
    // A new reference picture ends the wait of the held ones, as no B picture can precede them any
    // more.
    ReleaseHeld();
    if (decoded.bPart) output.held.push_back(*decoded.bPart);
    output.held.push_back(picture);
    if (!stream_->reorder) ReleaseHeld();
}

void H263VideoDecoder::ReleaseHeld() {
    Output& output = stream_->output;
    output.ready.insert(output.ready.end(), output.held.begin(), output.held.end());
    output.held.clear();
}

Status H263VideoDecoder::DeliverNext(MediaData& out) {
    Output& output = stream_->output;
    // The reference is to `last`, not to the front of the queue, and so survives the `pop_front`.
    const Picture& picture = output.last = output.ready.front();
    output.ready.pop_front();
    const double clockTime = std::max(firstTime_, 0.0) + static_cast<double>(picture.ticks) / kClockFrequency;
    // Takes the smallest stored time, since times arrive in decoding order: 0, 0.12, 0.04 and 0.08
    // are handed out as 0, 0.04, 0.08 and 0.12.
    const double time = picture.timed ? output.times.extract(output.times.begin()).value() : clockTime;
    return Deliver(*picture.frame, picture.type, time, picture.damaged, out);
}

std::unique_ptr<VideoDecoder> CreateH263VideoDecoder() {
    return std::make_unique<H263VideoDecoder>();
}

}  // namespace qre
