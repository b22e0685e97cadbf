/*
 * Turns an MPEG-4 Visual elementary stream into single pictures with times. GetFrame lets ReadUnit
 * take one unit after another from the front of the sample: headers may install a new layer
 * through ChangeLayer, and VOPs go through DecodeVop to Deliver. Inside the class NotEnoughData
 * means that no picture came and reading goes on, so nearly every other status ends the loop and
 * leaves the rest of the sample for the next call. Init runs the same ReadUnit over the initial
 * data without an output. An empty layer_ means that no usable layer header has been read yet.
 */
#include "core/mpeg4/decoder/mpeg4_video_decoder.h"

#include <tuple>
#include <utility>

#include "bitstream/start_code.h"
#include "core/syntax/h263/source_format.h"

namespace qre {

using namespace mpeg4;

namespace {

constexpr size_t kStartCodeSize = 4;

// The marker is 22 bits long, so the mask drops the two low bits of the third byte, which belong
// to the next field: 00 00 82 matches because 0x82 & 0xFC is 0x80. Without a match the result is
// the size of the span, which is 0 for an empty one.
size_t FindShortHeader(std::span<const uint8_t> bytes) {
    for (size_t at = 0; at + 3 < bytes.size(); ++at) {
        if (bytes[at] == 0 && bytes[at + 1] == 0 && (bytes[at + 2] & 0xFC) == 0x80) return at;
    }
    return bytes.size();
}

// 6.2.5.2: video_plane_with_short_header(), as the layer and the VOP that it implies.
bool ReadShortHeader(BitReader& bits, VideoObjectLayer& layer, VopHeader& vop) {
    bits.Skip(kShortVideoStartMarker.length);
    vop.coded = true;
    vop.timeIncrement = bits.Read(8);
    if (!bits.ReadFlag()) return false;
    bits.Skip(4);  // zero_bit and three indicators
    const uint32_t format = bits.Read(3);
    // The check comes before the lookup, so a format past the end of the table never indexes it.
    if (format == 0 || format >= h263::kSourceFormatSizes.size()) return false;
    layer.width = h263::kSourceFormatSizes[format].width;
    layer.height = h263::kSourceFormatSizes[format].height;
    layer.timeIncrementResolution = 30000;

    // One bit holds the type, so a short-header stream has no B-VOPs and the skip count never
    // applies to it.
    vop.type = bits.ReadFlag() ? VopType::P : VopType::I;
    bits.Skip(4);
    vop.quant = bits.Read(5);
    bits.Skip(1);
    while (bits.ReadFlag()) bits.Skip(8);  // psupp
    // The reader now stands on the first bit after the header, and DecodeVop goes on from there.
    return true;
}

// A sample's time belongs to its first VOP.
double TakeTime(MediaData& in) {
    // The time is cleared once taken, so a second VOP packed into the same sample finds it unknown
    // and PictureClock notes that a time is lacking.
    const double time = in.GetStartTime();
    in.SetTime(kUnknownTime, 0.0);
    return time;
}

}  // namespace

Status MPEG4VideoDecoder::Init(BaseCodecParams* params) {
    std::ignore = Close();
    auto* videoParams = DynamicCast<VideoDecoderParams>(params);
    if (videoParams == nullptr) return Status::NullArgument;
    if (const Status status = BaseCodec::Init(params); Failed(status)) return status;
    params_ = *videoParams;
    // The headers are read below through the caller's own parameters; the copy, which GetInfo
    // hands out, keeps no pointer to them.
    params_.initialData = nullptr;
    info_ = params_.info;
    clock_ = PictureClock(info_.frameRate);
    SetPostProcessing(params_.postProcessing);

    MediaData* headers = videoParams->initialData;
    // The null output is never written here: without an older layer ChangeLayer has no held
    // picture to deliver, a VOP is passed over while layer_ is empty, and a short-header picture
    // stops once its layer is set.
    while (headers != nullptr && headers->GetDataSize() > 0 && !layer_) {
        const Status status = ReadUnit(*headers, nullptr);
        if (status != Status::NotEnoughData) return status;
    }
    if (info_.width == 0 || info_.height == 0) return Status::InitFailed;
    // The caller's size is filled in only if it was incomplete, and then both sides are replaced
    // together.
    if (videoParams->info.width == 0 || videoParams->info.height == 0) {
        videoParams->info.width = info_.width;
        videoParams->info.height = info_.height;
    }
    initialized_ = true;
    return Status::Ok;
}

Status MPEG4VideoDecoder::Close() {
    initialized_ = sawInput_ = waitForKeyFrame_ = false;
    damagedHeader_.clear();
    skipping_ = {};
    object_ = {};
    postFilter_ = {};
    layer_.reset();
    previousLayer_.reset();
    // The pointer came from a layer that is gone by now; null makes RepeatLastPicture deliver
    // nothing.
    lastDelivered_ = nullptr;
    lastFrame_.Close();
    return BaseCodec::Close();
}

Status MPEG4VideoDecoder::Reset() {
    if (!initialized_) return Status::NotInitialized;
    if (!layer_) return Status::Ok;
    layer_->Restart();
    clock_ = PictureClock(info_.frameRate);
    lastDelivered_ = nullptr;
    // The layer and info_ stay, so the stream can go on without repeating its headers. Skips now
    // drops all VOPs up to the next I-VOP, since the others need pictures from before the reset.
    waitForKeyFrame_ = true;
    return Status::Ok;
}

Status MPEG4VideoDecoder::GetInfo(BaseCodecParams* params) {
    if (!initialized_) return Status::NotInitialized;
    if (params == nullptr) return Status::NullArgument;
    if (auto* videoParams = DynamicCast<VideoDecoderParams>(params)) {
        *videoParams = params_;
        // The parameters still hold the size given to Init, while info_ follows the stream's
        // headers.
        videoParams->info = info_;
        return Status::Ok;
    }
    if (!layer_) return Status::NotInitialized;
    params->profile = params_.profile;
    params->level = params_.level;
    return Status::Ok;
}

Status MPEG4VideoDecoder::ResetSkipCount() {
    if (!initialized_) return Status::NotInitialized;
    skipping_ = {};
    return Status::Ok;
}

Status MPEG4VideoDecoder::SkipVideoFrame(int count) {
    if (!initialized_) return Status::NotInitialized;
    // Requests add up: 2 outstanding and 3 more make 5. A negative count cancels what is
    // outstanding but leaves the number already skipped.
    skipping_.wanted = count < 0 ? 0 : skipping_.wanted + count;
    return Status::Ok;
}

void MPEG4VideoDecoder::SetDeblockingParams(bool luma, bool cb, bool cr, int thr1, int thr2) {
    postFilter_.deblock = {luma, cb, cr};
    postFilter_.flatStep = thr1;
    postFilter_.flatCount = thr2;
}

Status MPEG4VideoDecoder::GetFrame(MediaData* in, MediaData* out) {
    if (out == nullptr) return Status::NullArgument;
    out->invalid = true;
    if (!initialized_) return Status::NotInitialized;
    if (in == nullptr && sawInput_ && !layer_) {
        return Refuse(
            Status::InvalidStream,
            damagedHeader_.empty()
                ? "The stream ended before a video object layer header (ISO/IEC 14496-2 6.2.3)."
                : "The stream ended before a video object layer header that could be read. " + damagedHeader_);
    }
    // A null input marks the end of the stream and fetches the picture that reordering still holds
    // back.
    if (in == nullptr) return DeliverHeld(out);

    sawInput_ = true;
    while (in->GetDataSize() > 0) {
        // Noted before the call, because ReadUnit may set layer_. While no layer exists, a damaged
        // header is passed over and the search goes on in the same sample.
        const bool searching = !layer_;
        const Status status = ReadUnit(*in, out);
        if (status != Status::NotEnoughData && !(searching && status == Status::InvalidStream)) return status;
    }
    // The sample is used up without a picture, but its time may still serve an earlier VOP that
    // came without one.
    clock_.Drop(TakeTime(*in));
    return Status::NotEnoughData;
}

// Takes the next start code and all that belongs to it.
Status MPEG4VideoDecoder::ReadUnit(MediaData& in, MediaData* out) {
    const std::span<const uint8_t> bytes = in.Data();
    // In a short-header layer start codes are not looked for, and the whole sample goes to
    // ReadShortHeaderPicture. Before any layer, a short header counts only at the very front;
    // start > 0 is needed because an empty span would also give 0.
    const size_t start = layer_ && layer_->IsShortHeader() ? bytes.size() : FindStartCode(bytes);
    if (layer_ ? layer_->IsShortHeader() : FindShortHeader(bytes.first(start)) == 0 && start > 0) {
        return ReadShortHeaderPicture(in, out);
    }
    if (start + kStartCodeSize > bytes.size()) {
        in.Consume(bytes.size());
        return Status::NotEnoughData;
    }

    const uint8_t code = bytes[start + 3];
    const size_t end = FindStartCode(bytes, start + kStartCodeSize);
    BitReader bits(bytes.first(end).subspan(start + kStartCodeSize));
    // The unit is consumed before it is read, so a damaged one is not met again and whatever
    // follows it stays for the next call.
    in.Consume(end);
    if (code != kVopStartCode) return ReadHeader(code, bits, out);
    if (!layer_) return Status::NotEnoughData;

    VopHeader vop;
    if (!layer_->ReadHeader(bits, vop)) return RepeatLastPicture(in, out);
    return DecodeVop(vop, bits, in, out);
}

Status MPEG4VideoDecoder::ReadHeader(uint8_t code, BitReader& bits, MediaData* out) {
    if (code == kVisualObjectSequenceStartCode) {
        SetProfileAndLevel(static_cast<int>(bits.Read(8)));
    } else if (code == kVisualObjectStartCode) {
        if (ReadVisualObject(bits, object_) != Status::Ok)
            return RefuseHeader("A visual object header is damaged or cut short (ISO/IEC 14496-2 6.2.2).");
    } else if (code == kGroupOfVopStartCode && layer_) {
        // ISO/IEC 14496-2 6.2.4: a marker_bit that is lost is passed over, as other decoders do; the time code
        // only moves the layer's seconds on.
        const uint32_t hours = bits.Read(5);
        const uint32_t minutes = bits.Read(6);
        bits.Skip(1);
        // A time code of 1 h 2 min 3 s gives 3600 + 120 + 3 = 3723 seconds.
        layer_->StartGroup(3600 * hours + 60 * minutes + bits.Read(6));
    } else if (IsLayerStartCode(code)) {
        // A damaged layer header is passed over: the one before it, if there is one, goes on. Without one, a header
        // that lacks a marker bit is read if the rest of it parses whole.
        VideoObjectLayer layer;
        // The first parse moves its reader on, so the tolerant second one needs a copy that still
        // stands at the start of the header.
        BitReader again = bits;
        if (ReadVideoObjectLayer(bits, object_, layer) != Status::Ok) {
            if (layer_) return Status::NotEnoughData;
            const bool markerOnly = layer.markerMissing;
            if (markerOnly && ReadVideoObjectLayer(again, object_, layer, Markers::Tolerated) == Status::Ok) {
                return ChangeLayer(layer, false, out);
            }
            return RefuseHeader(
                "A video object layer header is damaged, cut short or uses a tool that is not decoded (ISO/IEC "
                "14496-2 6.2.3).");
        }
        return ChangeLayer(layer, false, out);
    }
    return Status::NotEnoughData;
}

Status MPEG4VideoDecoder::RefuseHeader(std::string fault) {
    // GetFrame drops this status while it searches, so the text is kept for the message at the end
    // of the stream.
    damagedHeader_ = std::move(fault);
    return Refuse(Status::InvalidStream, damagedHeader_);
}

Status MPEG4VideoDecoder::ReadShortHeaderPicture(MediaData& in, MediaData* out) {
    in.Consume(FindShortHeader(in.Data()));
    if (in.GetDataSize() == 0) return Status::NotEnoughData;

    BitReader bits(in.Data());
    VideoObjectLayer layer;
    VopHeader vop;
    if (!ReadShortHeader(bits, layer, vop)) {
        // Steps past the damaged marker, which the next search would otherwise find again.
        in.Consume(kStartCodeSize);
        return RepeatLastPicture(in, out);
    }
    const Status status = ChangeLayer(layer, true, out);
    // If a held picture of the old layer went out, this header is still unconsumed. The next call
    // reads it again, finds that the layer fits, and decodes the picture then.
    if (status != Status::NotEnoughData || out == nullptr) return status;
    // Taking one byte hides this marker from the next search even if the VOP is skipped. DecodeVop
    // allows for it: 500 bytes used means 499 more to consume.
    in.Consume(1);
    return DecodeVop(vop, bits, in, out);
}

Status MPEG4VideoDecoder::ChangeLayer(const VideoObjectLayer& layer, bool shortHeader, MediaData* out) {
    if (layer_ && layer_->Fits(layer)) {
        layer_->Update(layer);
        return Status::NotEnoughData;
    }
    auto next = std::make_unique<LayerDecoder>(layer, shortHeader);
    // The held picture must go out before the exchange, because Deliver takes size and time
    // resolution from layer_. The old decoder then lives on in previousLayer_, as the planes just
    // delivered may lie in its frames.
    const Status status = DeliverHeld(out);
    previousLayer_ = std::exchange(layer_, std::move(next));
    lastDelivered_ = nullptr;

    const bool shaped = layer.pixelAspect.x != 0 && layer.pixelAspect.y != 0;
    info_.width = static_cast<int>(layer.width);
    info_.height = static_cast<int>(layer.height);
    info_.aspectRatioX = shaped ? static_cast<int>(layer.pixelAspect.x) : 1;
    info_.aspectRatioY = shaped ? static_cast<int>(layer.pixelAspect.y) : 1;
    // ISO/IEC 14496-2 6.3.2: video_range of the visual object's video_signal_type, as H.264's video_full_range_flag.
    info_.colour.fullRange = object_.fullRange;
    return status;
}

bool MPEG4VideoDecoder::Skips(const VopHeader& vop) {
    if (waitForKeyFrame_ && vop.type != VopType::I) return true;
    waitForKeyFrame_ = false;
    if (vop.type != VopType::B) return false;

    // With 2 wanted, four B-VOPs in a row are skipped, decoded, skipped and decoded; the count
    // reaches 0 at the third.
    skipping_.lastWasSkipped = skipping_.wanted > 0 && !skipping_.lastWasSkipped;
    if (!skipping_.lastWasSkipped) return false;
    --skipping_.wanted;
    ++skipping_.done;
    return true;
}

Status MPEG4VideoDecoder::DecodeVop(const VopHeader& vop, const BitReader& bits, MediaData& in, MediaData* out) {
    const auto result = Skips(vop) ? LayerDecoder::Result{} : layer_->Decode(vop, bits);
    // No start code bounds a short-header picture beforehand; its first byte is gone already.
    if (layer_->IsShortHeader() && result.bytesUsed > 0) in.Consume(result.bytesUsed - 1);
    if (result.decoded == nullptr) {
        clock_.Drop(TakeTime(in));
        return Status::NotEnoughData;
    }
    // The time must be pending before Deliver asks the clock for the next one. With reordering it
    // may go to another picture than this VOP's.
    clock_.Expect(TakeTime(in));
    if (vop.quant != 0) lastQuant_ = static_cast<int>(vop.quant);
    if (!layer_->Layer().interlaced) {
        info_.interlaceType = InterlaceType::Progressive;
    } else if (vop.coded) {
        info_.interlaceType = vop.topFieldFirst ? InterlaceType::TopFieldFirst : InterlaceType::BottomFieldFirst;
    }

    const Frame* frame = Reorders() ? result.due : result.decoded;
    if (frame == nullptr) return Status::NotEnoughData;
    const Status status = Deliver(*frame, out);
    return status == Status::Ok && result.damaged ? Status::Warning : status;
}

Status MPEG4VideoDecoder::RepeatLastPicture(MediaData& in, MediaData* out) {
    if (lastDelivered_ == nullptr) return Status::NotEnoughData;
    clock_.Expect(TakeTime(in));
    const Status status = Deliver(*lastDelivered_, out);
    return Failed(status) ? status : Status::Warning;
}

Status MPEG4VideoDecoder::DeliverHeld(MediaData* out) {
    const Frame* held = layer_ && Reorders() ? layer_->TakeHeld() : nullptr;
    return held != nullptr ? Deliver(*held, out) : Status::NotEnoughData;
}

Status MPEG4VideoDecoder::Deliver(const Frame& frame, MediaData* out) {
    // Indexed by VopType; the fourth entry reports sprite VOPs as P.
    constexpr FrameType kFrameTypes[] = {FrameType::I, FrameType::P, FrameType::B, FrameType::P};
    const VideoObjectLayer& layer = layer_->Layer();
    Status status = lastFrame_.Init(static_cast<int>(layer.width), static_cast<int>(layer.height), ColorFormat::YUV420);
    if (Failed(status)) return status;
    const Picture& picture =
        postFilter_.Apply(frame.picture, lastFrame_.GetWidth(), lastFrame_.GetHeight(), lastQuant_);
    for (int index = 0; index < 3; ++index) {
        const Plane plane = picture.GetPlane(index);
        lastFrame_.SetPlane(index, plane.origin, plane.stride);
    }
    lastFrame_.frameType = kFrameTypes[static_cast<size_t>(frame.type)];
    // The quotient is the stream's own time in seconds, so 90 at a resolution of 30 gives 3.0. The
    // clock turns to it only without sample times and without a frame rate.
    lastFrame_.SetTime(clock_.Next(static_cast<double>(frame.time) / layer.timeIncrementResolution), 0.0);
    lastDelivered_ = &frame;

    status = DeliverLastFrame(out);
    out->invalid = Failed(status);
    return status;
}

// Table G-1: the fine-granularity profile shares its upper four bits with the advanced simple one.
void MPEG4VideoDecoder::SetProfileAndLevel(int indication) {
    // The upper four bits are the profile and the lower four the level, so 0xF5 gives 15 and 5.
    // 0xFA would give 15 and 10, and the last case turns that into profile 16, level 2.
    params_.profile = indication >> 4;
    params_.level = indication & 15;
    if (indication == 0x08) params_.level = 0;
    if (indication == 0xF7) params_.level = 13;
    if (indication >= 0xF8 && indication <= 0xFD) {
        params_.profile = 16;
        params_.level -= 8;
    }
}

std::unique_ptr<VideoDecoder> CreateMPEG4VideoDecoder() {
    return std::make_unique<MPEG4VideoDecoder>();
}

}  // namespace qre
