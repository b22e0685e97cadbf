/*
 * Runs the cycle of pictures around a codec's `EncodePicture`. `Start` stores the settings and
 * allocates three frames, and the other calls take a non-null `source_` as the sign that this has
 * happened. For each input, `GetFrame` loads the source, lets the rate control drop the picture or
 * has `Encode` write it, and then updates the counters. `Encode` swaps the new reconstruction into
 * the role of reference once the bits are known to fit, so the next picture predicts from what a
 * decoder would hold.
 */
#include "core/syntax/h26x/encoder.h"

#include "core/base/os/vm_file.h"
#include "core/syntax/h263/quantizer.h"

namespace qre::h26x {

bool EncoderParams::Adopt(const VideoStreamInfo& stream) {
    info = stream;
    Width = info.width;
    Height = info.height;
    // A bit rate of zero leaves `RateControl` and `BitRate` as they were set before.
    if (info.bitrate != 0) {
        RateControl = 1;
        BitRate = info.bitrate;
    }
    // The quantisers matter only without rate control, because `Encode` overwrites both when there
    // is one.
    const auto isQuant = [](int quant) { return quant >= 1 && quant <= h263::kMaxQuant; };
    return info.colorFormat == ColorFormat::YUV420 && IntraPeriod >= 1 && SearchRangeX >= 1 && SearchRangeY >= 1 &&
           (RateControl != 0 ? BitRate >= 1 : isQuant(IntraQP) && isQuant(InterQP));
}

void EncoderParams::Describe(double frameRate) {
    info.width = Width;
    info.height = Height;
    info.frameRate = frameRate;
    info.bitrate = RateControl != 0 ? BitRate : 0;
}

Match EncoderParams::Search(const BlockMatcher& matcher, Match start, const Window& window) const {
    const Window near = window.Around(start.vector, {SearchRangeX, SearchRangeY});
    // Favours the start, which spares vector bits: with a SAD of 500 it enters as 468, so another
    // vector needs 467 or less. If the start wins, the returned SAD still has the bonus taken off.
    start.sad -= kStartBonus;
    return SearchAlgorithm == 0 ? matcher.SpiralSearch(start, near) : matcher.DiamondSearch(start, near);
}

std::optional<std::vector<std::u16string>> ReadParameterLines(std::u16string_view fileName,
                                                              std::initializer_list<int*> fields) {
    constexpr size_t kLongestLine = 511;
    auto file = vm_file_open(fileName, "rt");
    if (!file) return std::nullopt;
    std::vector<std::u16string> lines;
    for (int* field : fields) {
        const auto line = vm_file_gets(kLongestLine, *file);
        // A file with fewer lines is no error: the remaining fields keep their values.
        if (!line) break;
        // The text of a line with a null field is still returned, for the caller to interpret.
        if (field != nullptr) vm_string_sscanf(*line, *field);
        lines.push_back(*line);
    }
    return lines;
}

Status Encoder::Start(BaseCodecParams* params, const EncoderParams& settings, int64_t targetBits, int maxPictureBits) {
    if (const Status status = BaseCodec::Init(params); Failed(status)) return status;
    settings_ = settings;
    rateControl_.reset();
    reserve_ = maxPictureBits / 8;
    if (settings.RateControl != 0) {
        // At least 1, because `RateControl` divides by the target.
        const auto target = static_cast<int>(std::clamp<int64_t>(targetBits, 1, maxPictureBits));
        rateControl_.emplace(target, settings.Width * settings.Height, settings.FrameSkipping != 0,
                             settings.info.frameRate);
        // A quarter of the target's bits, taken as bytes, is room for twice the target: 64000 bits
        // are 8000 bytes, and the reserve is 16000.
        reserve_ = std::min<size_t>(reserve_, target / 4);
    }
    pictureNumber_ = 0;
    // Makes the first picture an intra one; it reads `settings_`, which must be set by now.
    ForceIntra();
    for (auto* frame : {&current_, &reference_, &source_}) {
        *frame = std::make_unique<Frame>(settings.Width, settings.Height);
    }
    return Status::Ok;
}

Status Encoder::GetFrame(MediaData* in, MediaData* out) {
    if (!source_) return Status::NotInitialized;
    if (out == nullptr) return Status::NullArgument;
    if (in == nullptr) return Status::NotEnoughData;
    if (out->FreeSpace().size() < reserve_) return Status::NoBufferSpace;
    if (const auto* picture = DynamicCast<VideoData>(in)) {
        const bool fits = Vector{picture->GetWidth(), picture->GetHeight()} == source_->Size();
        if (!fits || picture->GetColorFormat() != ColorFormat::YUV420) return Status::InvalidParameter;
        source_->Load(*picture);
    }

    const size_t sizeBefore = out->GetDataSize();
    const bool skipped = rateControl_ && rateControl_->SkipsNext();
    // `Encode` takes this by reference and may turn it on, so the rate control below sees what was
    // really coded.
    bool intra = sinceIntra_ >= settings_.IntraPeriod;
    if (const Status status = skipped ? Status::Ok : Encode(*out, intra); Failed(status)) return status;

    constexpr int kPeriodOfRareIntraPictures = 5;
    const auto bits = static_cast<int64_t>(out->GetDataSize() - sizeBefore) * 8;
    // Large intra pictures would distort the mean size if they are rare: with a period of 12 they
    // are left out, with a period of 4 they count.
    if (rateControl_) rateControl_->Update(bits, !intra || settings_.IntraPeriod < kPeriodOfRareIntraPictures);
    // Skipped pictures are numbered too, so the number keeps step with the input.
    ++pictureNumber_;
    // The refresh period counts coded pictures: a picture that the rate control drops refreshes nothing, and
    // counting it would make almost every picture coded at a low rate an intra one.
    if (!skipped) ++sinceIntra_;
    out->SetTime(in->GetStartTime(), 0.0);
    static_cast<void>(in->SetDataSize(0));
    return skipped ? Status::NotEnoughData : Status::Ok;
}

Status Encoder::Encode(MediaData& out, bool& intra) {
    if (rateControl_) settings_.IntraQP = settings_.InterQP = rateControl_->Quant();
    const EncoderFrames frames{*source_, *reference_, *current_};
    BitWriter bits(out.FreeSpace());
    if (!intra && !EncodePicture(bits, frames, pictureNumber_, false, settings_.InterQP)) {
        // Starts again at the same place, which discards whatever the refused inter picture had
        // written.
        bits = BitWriter(out.FreeSpace());
        settings_.IntraQP = settings_.InterQP;
        intra = true;
    }
    if (intra) EncodePicture(bits, frames, pictureNumber_, true, settings_.IntraQP);
    bits.AlignToByte();
    // Must come before the swap: a picture that does not fit then leaves the reference, the
    // refresh count and the output's size alone.
    if (bits.Overflow()) return Status::NoBufferSpace;

    // The old reference becomes the memory that the next picture is reconstructed in.
    std::swap(current_, reference_);
    // `GetFrame` then counts this picture as 1, so a period of 12 puts eleven inter pictures
    // between two intra ones, and a period of 1 makes all of them intra.
    if (intra) sinceIntra_ = 0;
    out.frameType = intra ? FrameType::I : FrameType::P;
    return out.SetDataSize(out.GetDataSize() + bits.Flush().size());
}

Status Encoder::GetInfo(BaseCodecParams* params) {
    // Every coefficient as an extended escape of 33 bits, and ample room for all headers and vectors.
    constexpr size_t kWorstMacroblockBytes = kBlocks * 64 * 33 / 8 + 64;
    if (!source_) return Status::NotInitialized;
    auto* report = DynamicCast<VideoEncoderParams>(params);
    if (report == nullptr) return Status::NullArgument;
    report->info = settings_.info;
    report->numEncodedFrames = static_cast<int>(pictureNumber_);
    // A macroblock takes 6 * 64 * 33 / 8 + 64 = 1648 bytes at worst; 352x288 has 396 of them,
    // which gives 652608 bytes.
    report->suggestedOutputSize = std::max(reserve_, kWorstMacroblockBytes * source_->Columns() * source_->Rows());
    return Status::Ok;
}

Status Encoder::Close() {
    if (!source_) return Status::NotInitialized;
    for (auto* frame : {&source_, &current_, &reference_}) frame->reset();
    return BaseCodec::Close();
}

}  // namespace qre::h26x
