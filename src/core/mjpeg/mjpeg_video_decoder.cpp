/*
 * Decodes Motion JPEG into frames, where a picture is either one image or two images holding a
 * field each. GetFrame decodes images until a picture is complete, then delivers it. Images are
 * decoded into `planes_`, which the output frame refers to directly, except for 4:2:2, which is
 * packed into the frame's own memory. An image whose layout differs from the last reallocates
 * everything and starts a new picture. `nextField_` outlives a call, so the second field may come
 * with later input.
 */
#include "core/mjpeg/mjpeg_video_decoder.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace qre {

using namespace platform::image;

namespace {

// Without a further image the search ends at the end of the data, so the result is its whole size
// and the caller drops the rest.
size_t BytesBeforeImage(std::span<const uint8_t> data) {
    constexpr uint8_t kStartOfImage[] = {0xFF, 0xD8, 0xFF};
    return std::ranges::search(data, kStartOfImage).begin() - data.begin();
}

// The AVI1 APP0 segment of Motion JPEG in AVI (OpenDML) gives a field its polarity: 0 for a whole frame, 1 for the
// odd field, 2 for the even one. Fields are numbered from 1, so the odd field is the second row of the frame down, as
// fields that capture cards mark 1 and send first show. 0 when the image carries no such segment.
int FieldPolarity(std::span<const uint8_t> image) {
    constexpr uint8_t kApp0 = 0xE0;
    // Starts behind the two bytes of the start marker. The 9 bytes asked for reach up to the
    // polarity at offset 8.
    for (size_t at = 2; at + 9 <= image.size() && image[at] == 0xFF;) {
        const uint8_t marker = image[at + 1];
        const size_t length = size_t{image[at + 2]} << 8 | image[at + 3];
        // Stops at the scan or a frame header; 0xC4 and 0xCC lie in that range but are tables, so
        // they are stepped over.
        if (marker == 0xDA || (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xCC)) break;
        // The length counts its own two bytes, so 7 is the least that holds them, the four of the
        // tag and the polarity.
        if (marker == kApp0 && length >= 7 && std::ranges::equal(image.subspan(at + 4, 4), std::string_view("AVI1"))) {
            return image[at + 8];
        }
        // Moves on by at least 2 even for a length of 0, so the loop ends.
        at += 2 + length;
    }
    return 0;
}

ColorFormat FormatOf(JpegSampling sampling) {
    switch (sampling) {
        case JpegSampling::Yuv420: return ColorFormat::YUV420;
        case JpegSampling::Yuv422: return ColorFormat::YUY2;
        case JpegSampling::Yuv444: return ColorFormat::YUV444;
        case JpegSampling::Other: break;
    }
    return ColorFormat::BGR24;
}

}  // namespace

Status MJPEGVideoDecoder::Init(BaseCodecParams* params) {
    const auto* settings = DynamicCast<VideoDecoderParams>(params);
    if (settings == nullptr) return Status::NullArgument;
    // Comes after the check of the parameters, so unsuitable ones leave a running decoder
    // untouched.
    static_cast<void>(Close());
    if (Failed(BaseCodec::Init(params))) return Status::InitFailed;
    info_ = settings->info;
    info_.colour.fullRange = true;  // JFIF (ITU-T T.871) codes YCbCr over the whole 0 to 255.
    // Kept apart because Allocate overwrites the height in `info_`, while the declared one is
    // still needed to recognise fields.
    declaredHeight_ = info_.height;
    pictures_ = 0;
    SetPostProcessing(settings->postProcessing);
    jpeg_ = std::make_unique<JpegPlaneDecoder>();
    return Status::Ok;
}

Status MJPEGVideoDecoder::GetFrame(MediaData* in, MediaData* out) {
    if (in == nullptr) return Status::NotEnoughData;
    if (out == nullptr) return Status::NullArgument;
    if (!jpeg_) return Status::NotInitialized;
    do {
        // If the input ends after a first field, `nextField_` stays 1 and the next call goes on
        // with the second.
        if (in->GetDataSize() == 0) return Status::NotEnoughData;
        if (const Status status = DecodeImage(*in); Failed(status)) return status;
        // `fields_` is read only after decoding, since the image may have changed it. With one
        // field this returns to 0 at once.
        nextField_ = (nextField_ + 1) % fields_;
    } while (nextField_ != 0);

    if (layout_.sampling == JpegSampling::Yuv422) PackYuy2();
    lastFrame_.frameType = FrameType::I;
    lastFrame_.SetTime(in->GetStartTime(), 0.0);
    const Status status = DeliverLastFrame(out);
    // Another picture from the same input then has an unknown time instead of repeating this one.
    if (!Failed(status)) in->SetTime(kUnknownTime, 0.0);
    return status;
}

Status MJPEGVideoDecoder::Close() {
    jpeg_.reset();
    static_cast<void>(Reset());
    return BaseCodec::Close();
}

Status MJPEGVideoDecoder::Reset() {
    // The frame may point into `planes_`, so it is closed before they are freed.
    lastFrame_.Close();
    layout_ = {};
    planes_ = {};
    nextField_ = 0;
    return Status::Ok;
}

Status MJPEGVideoDecoder::RefuseImage() {
    if (jpeg_->Truncated()) return Status::NotEnoughData;
    const std::string fault = jpeg_->Fault();
    if (fault.empty()) return Status::Failed;
    const std::string field = fields_ == 2 ? "Field " + std::to_string(nextField_ + 1) + " of picture " : "Picture ";
    return Refuse(Status::InvalidStream, field + std::to_string(pictures_) + " cannot be decoded: " + fault + ".");
}

Status MJPEGVideoDecoder::DecodeImage(MediaData& in) {
    const auto failure = [&] { return RefuseImage(); };
    // Counted at the first field only, so that messages about either field name the same picture.
    if (nextField_ == 0) ++pictures_;
    const auto layout = jpeg_->ReadHeader(in.Data());
    if (!layout) return failure();
    // Allocate may change `fields_` and sets `nextField_` to 0, so the row is chosen after it. A
    // second field with a new layout thereby becomes the first image of a new picture.
    if (*layout != layout_) {
        if (const Status status = Allocate(*layout); Failed(status)) return status;
    }

    // The second field takes the rows that the first left, whatever its own marker says.
    if (nextField_ == 0) firstFieldRow_ = fields_ == 2 && FieldPolarity(in.Data()) == 1 ? 1 : 0;
    const int row = nextField_ == 0 ? firstFieldRow_ : 1 - firstFieldRow_;
    std::array<JpegPlane, 3> targets;
    for (size_t i = 0; i < targets.size(); ++i) {
        // With two fields the stride is doubled: row k of the field lands in row 2k or 2k + 1 of
        // the frame.
        targets[i] = {planes_[i].data() + row * strides_[i], fields_ * strides_[i]};
    }
    const auto unread = jpeg_->ReadImage(targets);
    if (!unread) return failure();
    in.Consume(in.GetDataSize() - *unread);
    // Skips padding up to the next image, so that the next pass starts on its first byte.
    in.Consume(BytesBeforeImage(in.Data()));
    return Status::Ok;
}

Status MJPEGVideoDecoder::Allocate(const JpegLayout& layout) {
    static_cast<void>(Reset());
    // An image of 240 rows in a stream declared as 480 is a field; any other height counts as a
    // whole frame.
    fields_ = 2 * layout.height == declaredHeight_ ? 2 : 1;
    info_.width = layout.width;
    info_.height = layout.height * fields_;
    info_.colorFormat = FormatOf(layout.sampling);
    // Converted to BGR, a picture has no range of its own: a conversion to YUV writes studio range.
    info_.colour.fullRange = layout.sampling != JpegSampling::Other;
    if (const Status status = lastFrame_.Init(info_.width, info_.height, info_.colorFormat); Failed(status))
        return status;

    // Rounds up to a multiple of 16, so 725 becomes 736 and 720 stays. The planes then have room
    // for whole coding blocks beyond the picture's edge.
    const auto padded = [](int length) { return (static_cast<ptrdiff_t>(length) + 15) / 16 * 16; };
    const ptrdiff_t width = padded(layout.width);
    strides_ = {width, width / 2, width / 2};
    if (layout.sampling == JpegSampling::Yuv444) strides_ = {width, width, width};
    if (layout.sampling == JpegSampling::Other) strides_ = {3 * width, 0, 0};
    // Each plane gets the luma's padded number of rows, which is more than 4:2:0 chroma fills.
    for (size_t i = 0; i < planes_.size(); ++i) planes_[i].resize(strides_[i] * padded(layout.height) * fields_);

    // YUY2 interleaves its samples, so the frame needs memory of its own. The other formats show
    // `planes_` itself, which must not be resized while the frame is in use.
    if (layout.sampling == JpegSampling::Yuv422) {
        if (const Status status = lastFrame_.AllocImage(); Failed(status)) return status;
    } else {
        for (int i = 0; i < lastFrame_.GetPlaneCount(); ++i) lastFrame_.SetPlane(i, planes_[i].data(), strides_[i]);
    }
    // Set last: after a failure above it stays empty, and the next image tries to allocate again.
    layout_ = layout;
    return Status::Ok;
}

void MJPEGVideoDecoder::PackYuy2() {
    const PlaneInfo& packed = lastFrame_.Planes()[0];
    // Four bytes hold two pixels as Y, Cb, Y, Cr. A width of 5 in a row of 12 bytes makes three
    // pairs, and byte 8 is then repeated in byte 10.
    const size_t pairs = packed.RowBytes() / 4;
    for (int y = 0; y < packed.height; ++y) {
        const uint8_t* luma = planes_[0].data() + y * strides_[0];
        const uint8_t* cb = planes_[1].data() + y * strides_[1];
        const uint8_t* cr = planes_[2].data() + y * strides_[2];
        uint8_t* __restrict row = packed.Row(y);
        for (size_t x = 0; x < pairs; ++x) {
            row[4 * x] = luma[2 * x];
            row[4 * x + 1] = cb[x];
            row[4 * x + 2] = luma[2 * x + 1];
            row[4 * x + 3] = cr[x];
        }
        // An odd width leaves the last pair one sample short: repeat the last, not the coder's padding.
        if (lastFrame_.GetWidth() % 2 != 0) row[4 * pairs - 2] = row[4 * pairs - 4];
    }
}

std::unique_ptr<VideoDecoder> CreateMJPEGVideoDecoder() {
    return std::make_unique<MJPEGVideoDecoder>();
}

}  // namespace qre
