/*
 * Fits each picture to the rate control by trial. `EncodeFrame` rotates the two anchors and passes
 * one picture or two fields to `EncodePicture`, which repeats `Attempt` with another quantiser or
 * type until the size is acceptable, and then has `Accept` pad it and report it. An attempt writes
 * the headers, lets parallel bands code the macroblock rows and joins their bytes. The bands also
 * leave counts that decide on scene changes and on the tools of later attempts. Those tools and
 * the search ranges live in the shared `setup_`.
 */
#include "core/mpeg2video/encoder/picture_coder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/mpeg2video/encoder/header_writer.h"
#include "core/mpeg2video/encoder/motion_search.h"
#include "platform/parallel.h"

namespace qre::mpeg2 {
namespace {

using enum PictureCodingType;

// Marks a direction in which the picture does not predict.
constexpr uint32_t kUnusedFCode = 15;
// Fills the picture header's field in MPEG-2, where the real codes follow in the picture coding
// extension.
constexpr uint32_t kMpeg2HeaderFCode = 7;

// Every picture is a whole number of 32-bit words.
size_t PadWithZeros(std::span<uint8_t> room, size_t size, size_t wanted) {
    // 13 bytes become 16, unless the room ends before that. `size` may exceed neither `wanted` nor
    // the room, or the fill would have a negative length.
    const size_t padded = std::min((wanted + 3) / 4 * 4, room.size());
    std::ranges::fill(room.subspan(size, padded - size), uint8_t{0});
    return padded;
}

}  // namespace

// There is one band for each thread but one buffer fewer, as the first band writes straight into
// the output. Geometry and thread count size these members, so a change of either needs a new
// coder.
PictureCoder::PictureCoder(SequenceSetup& setup)
    : setup_(setup),
      references_{Frame(setup.geometry), Frame(setup.geometry)},
      macroblocks_(static_cast<size_t>(setup.geometry.MbWidth()) * setup.geometry.MbHeight()),
      bands_(setup.params.numThreads),
      bandBuffers_(setup.params.numThreads - 1) {}

Status PictureCoder::EncodeFrame(SourceFrame& frame, std::span<const uint8_t> userData, MediaData& out) {
    MPEG2EncoderParams& params = setup_.params;
    const std::span<uint8_t> room = out.FreeSpace();
    if (2 * rate_.BitsPerFrame() > 8.0 * static_cast<double>(room.size())) return Status::NoBufferSpace;
    // The newer anchor becomes the older, and the frame's reconstruction overwrites the other. B
    // frames leave both in place.
    if (frame.type != B) std::swap(references_[0], references_[1]);

    size_t written = 0;
    PictureCodingType type = frame.type;
    for (int field = 0; field <= FieldShift(); ++field) {
        auto structure = PictureStructure::Frame;
        if (params.fieldPictures)
            structure =
                (field == 0) == frame.topFieldFirst ? PictureStructure::TopField : PictureStructure::BottomField;
        type = field == 1 && frame.type == I ? P : frame.type;
        Picture picture{frame, userData, room.subspan(written), type, structure, field == 1};
        const auto size = EncodePicture(picture);
        if (!size) {
            // A decoder never sees this frame: the next is predicted from the anchors it has.
            if (frame.type != B) std::swap(references_[0], references_[1]);
            return Status::NoBufferSpace;
        }
        written += *size;
        type = picture.type;
        if (field == 0) frame.type = type;
        if (field == 0 && type == I) gopStart_ = params.numEncodedFrames;
    }

    const size_t wholeMacroblocks = static_cast<size_t>(setup_.geometry.width) * setup_.geometry.height / 256;
    // The type's index serves as the number of directions predicted: none for I, one for P, two
    // for B.
    for (int s = 0; params.adaptiveSearchRange && s < TypeIndex(type); ++s) {
        AdaptSearchRange(setup_.ranges[frame.position][s], std::span(macroblocks_).first(wholeMacroblocks));
    }
    // Reached on success alone, so a failed frame leaves no gap in the numbering. Its bytes are
    // not counted in `out` either, even if a first field was complete.
    ++params.numEncodedFrames;
    return out.SetDataSize(out.GetDataSize() + written);
}

// A picture too large at the coarsest quantiser for what the buffer can give it is coded coarser still, and never
// left out: the group begins where its size says.
std::optional<size_t> PictureCoder::EncodePicture(Picture& picture) {
    bool recoding = false;
    int lastStep = 0;  // Once the quantiser has moved, it turns back only to stay within the buffer.
    while (true) {
        const auto size = Attempt(picture, recoding);
        // Can happen once for a picture, as the test holds for P alone. The search for a quantiser
        // then starts afresh.
        if (IsSceneChange(picture)) {
            picture.type = I;
            lastStep = 0;
            continue;
        }
        const auto bits = static_cast<int64_t>(8 * size.value_or(0));
        const bool overflows = !size || bits > rate_.MostBits();
        // Levels cut to what the syntax codes would leave the picture unlike its source: a coarser quantiser codes it.
        const bool levelsCut = std::ranges::any_of(bands_, &Band::intraLevelsCut);
        // After a finer step, being far above the target no longer counts; just the hard limits
        // turn the quantiser back.
        const bool tooLarge =
            overflows || levelsCut || bits > rate_.MaxBits() || (lastStep >= 0 && rate_.IsFarAboveTarget(bits));
        // After a coarser step the picture is never called too small, so the loop cannot swing
        // between two quantisers.
        const bool tooSmall = !tooLarge && lastStep <= 0 && bits < rate_.MinBits();
        lastStep = tooLarge ? 1 : -1;
        recoding = (tooLarge || tooSmall) && !picture.coarsest && rate_.StepQuantiser(lastStep);
        if (recoding) continue;
        // Reached when the quantiser has no step left. The flag allows one more attempt, after
        // which the loop ends.
        if (overflows && !picture.coarsest) {
            picture.coarsest = true;
            continue;
        }
        // A coarsest picture that fits the room is accepted even above `MostBits`; one that does
        // not fit gives nothing.
        return size ? std::optional(Accept(picture, *size)) : std::nullopt;
    }
}

size_t PictureCoder::Accept(const Picture& picture, size_t size) {
    // Rounds up to bytes: a minimum of 1001 bits needs 126 bytes, which the padding makes 128. A
    // negative minimum counts as 0.
    const auto minSize = static_cast<size_t>(std::max<int64_t>(rate_.MinBits() + 7, 0) / 8);
    size = PadWithZeros(picture.room, size, std::max(size, minSize));
    int64_t intraAcBits = 0;
    for (const Band& band : bands_) intraAcBits += band.intraAcBits;
    // The rate control is told the padded size, since the zeros pass through the decoder's buffer
    // as well.
    rate_.EndPicture(static_cast<int64_t>(8 * size), intraAcBits);
    return size;
}

bool PictureCoder::IsSceneChange(const Picture& picture) const {
    if (setup_.params.closedGop || picture.type != P || picture.secondField || picture.coarsest) return false;
    int intraCount = 0;
    // A field has half the frame's macroblocks, so its count is doubled. With 1620 in the frame,
    // the change needs 811 intra macroblocks in a frame picture or 406 in a field.
    for (const Band& band : bands_) intraCount += band.intraCount << FieldShift();
    return 2 * intraCount > std::ssize(macroblocks_);
}

bool PictureCoder::IsClosedGop(const SourceFrame& frame) const {
    return frame.startsSequence || setup_.params.closedGop || setup_.params.ipDistance == 1;
}

std::optional<size_t> PictureCoder::Attempt(const Picture& picture, bool recoding) {
    const MPEG2EncoderParams& params = setup_.params;
    const SourceFrame& frame = picture.frame;
    BitWriter bits(picture.room.first(picture.room.size() / 4 * 4));  // Whole words, as every picture is.
    const int headerBits = picture.type == I ? WriteGroupHeaders(picture, bits) : 0;
    // Needs the header bits, and comes before `ChooseTools` and the job, which read the current
    // quantiser.
    rate_.StartPicture(picture.type, headerBits, frame.startsSequence, recoding, PicturesBeforeIntra(picture));
    const PictureCodingExtension coding = ChooseTools(picture);
    WritePictureHeaders(picture, coding, bits);
    const size_t headerSize = bits.Flush().size();

    // The second field of a P picture may also refer to the first, which already lies in the newer
    // anchor under construction.
    const Predictor predictor(setup_.geometry, picture.structure, references_[0], references_[1],
                              picture.secondField && picture.type == P ? &references_[1] : nullptr);
    const size_t count = macroblocks_.size() >> FieldShift();
    // Each field uses its own half of `macroblocks_`, chosen by parity. Reconstruction is skipped
    // for B pictures and where every frame is intra; if the caller chooses the types, a P frame
    // may always follow, so it is kept.
    const PictureJob job{
        .setup = setup_,
        .type = picture.type,
        .coding = coding,
        .quantiser = rate_.Current(),
        .ranges = setup_.ranges[frame.position],
        .position = frame.position,
        .afterIntraField = picture.secondField && frame.type == I,
        .recoding = recoding,
        .coarsest = picture.coarsest,
        .reconstruct = picture.type != B && (params.gopSize > 1 || params.fieldPictures || !params.choosePictureTypes),
        .predictor = predictor,
        .source = frame.samples.View().Picture(picture.structure),
        .reconstruction = references_[1].View().Picture(picture.structure),
        .macroblocks = std::span(macroblocks_).subspan(predictor.Parity() * count, count),
    };
    PrepareBands(picture.room.first(picture.room.size() / 4 * 4).subspan(headerSize), MostSliceBytes(job));
    // Each index has its own band and writer, so the threads share no output.
    platform::ParallelFor(params.numThreads, [&](int index) { EncodeRows(job, bands_[index]); }, params.numThreads);
    const auto size = bits.Overflow() ? std::nullopt : JoinBands(picture.room, headerSize);
    // Runs after every attempt, so recoding the picture already uses what this one suggested.
    AdaptTools(job, size.value_or(picture.room.size()));
    return size;
}

// The first band writes into the room after the headers, and each other into a buffer of its own that may hold as
// much, so that a picture fits whichever of its bands are dense.
void PictureCoder::PrepareBands(std::span<uint8_t> room, size_t mostBytes) {
    const size_t capacity = std::min(room.size(), mostBytes);
    // The buffers grow but never shrink. Their old contents are not needed, as each attempt writes
    // them anew.
    if (capacity > bandCapacity_) {
        for (auto& buffer : bandBuffers_) buffer = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        bandCapacity_ = capacity;
    }
    const int count = setup_.params.numThreads;
    // Interlaced rows are dealt out in pairs, so that a band's limits halve evenly for fields.
    // With 36 rows and 4 bands, frame bands start at rows 0, 8, 18 and 26, and field bands at 0,
    // 4, 9 and 13.
    const int unit = setup_.geometry.progressive ? 1 : 2;
    const int units = setup_.geometry.MbHeight() / unit;
    const auto rowOf = [&](int band) { return units * band / count * unit >> FieldShift(); };
    // Assigning whole bands also clears the counts of the attempt before, which would otherwise be
    // added to this one's.
    bands_[0] = {rowOf(0), rowOf(1), BitWriter(room)};
    for (int i = 1; i < count; ++i)
        bands_[i] = {rowOf(i), rowOf(i + 1), BitWriter({bandBuffers_[i - 1].get(), capacity})};
}

// The room holds all the bands or the picture does not fit.
std::optional<size_t> PictureCoder::JoinBands(std::span<uint8_t> room, size_t headerSize) {
    size_t size = headerSize;
    for (Band& band : bands_) {
        const std::span<const uint8_t> bytes = band.bits.Flush();
        // `size` stays within the whole words of the room, by this test and the header check in
        // `Attempt`, so the unsigned difference cannot wrap.
        if (band.bits.Overflow() || bytes.size() > room.size() / 4 * 4 - size) return std::nullopt;
        // The first band already lies behind the headers.
        if (&band != &bands_[0]) std::memcpy(room.data() + size, bytes.data(), bytes.size());
        size += bytes.size();
    }
    return PadWithZeros(room, size, size);
}

// Returns their bits.
int PictureCoder::WriteGroupHeaders(const Picture& picture, BitWriter& bits) {
    const MPEG2EncoderParams& params = setup_.params;
    WriteSequenceHeader(bits, setup_, rate_.BitRate());
    WriteGroupOfPicturesHeader(bits, params.numEncodedFrames, params.info.frameRate, IsClosedGop(picture.frame));
    // Comes before the position is read, so the alignment bits are part of the count.
    bits.AlignToByte();
    return static_cast<int>(bits.Position());
}

// In coding order. An open group's I picture comes in place of a P picture, so the first group after the sequence's
// start, which has no B pictures of the group before it, is shorter by them.
int PictureCoder::PicturesBeforeIntra(const Picture& picture) const {
    const MPEG2EncoderParams& params = setup_.params;
    if (picture.type == I || params.gopSize < 2 || !params.choosePictureTypes) return 0;
    const int coded = params.numEncodedFrames - gopStart_;
    const bool shortGroup = gopStart_ == 0 && !params.closedGop;
    // The result includes the current picture, hence at least 1. With a `gopSize` of 12 and an
    // `ipDistance` of 3, the first P picture of an open sequence gets 12 - 1 - 2 = 9, that of a
    // later group 11.
    return std::max(params.gopSize - coded - (shortGroup ? params.ipDistance - 1 : 0), 1);
}

PictureCodingExtension PictureCoder::ChooseTools(const Picture& picture) {
    MPEG2EncoderParams& params = setup_.params;
    const int type = TypeIndex(picture.type);
    const Quantiser& quantiser = rate_.Current();
    // Field pictures take the alternate scan, and frames limited to frame prediction and DCT the
    // other. Elsewhere the choice of `AdaptTools` stands.
    if (params.fieldPictures || params.framePredFrameDct[type]) params.alternateScan[type] = params.fieldPictures;
    if (picture.type == I && (quantiser.scale < 5 || quantiser.scale > 15))
        params.intraVlcFormat[type] = quantiser.scale < 5;

    PictureCodingExtension coding;
    for (const int s : {0, 1}) {
        const auto& range = setup_.ranges[picture.frame.position][s];
        // A P picture gets codes for the first direction, a B picture for both.
        for (const int t : {0, 1}) coding.fCode[s][t] = s < type ? FCodeOf(range[t]) : kUnusedFCode;
    }
    coding.intraDcPrecision = quantiser.dcPrecision;
    coding.structure = picture.structure;
    coding.topFieldFirst = picture.frame.topFieldFirst && !params.fieldPictures;
    coding.framePredFrameDct = params.framePredFrameDct[type] && !params.fieldPictures;
    coding.qScaleType = quantiser.nonLinear;
    coding.intraVlcFormat = params.intraVlcFormat[type] && !setup_.mpeg1;
    coding.alternateScan = params.alternateScan[type];
    coding.progressiveFrame = setup_.geometry.progressive;
    return coding;
}

// What this picture suggests for the next of its type.
void PictureCoder::AdaptTools(const PictureJob& job, size_t size) {
    constexpr size_t kDenseMacroblockBytes = 16;
    MPEG2EncoderParams& params = setup_.params;
    const int type = TypeIndex(job.type);
    if (job.type == I) params.intraVlcFormat[type] = size > kDenseMacroblockBytes * job.macroblocks.size();
    int balance = 0;
    for (const Band& band : bands_) balance += band.fieldDctBalance;
    // Where macroblocks have no choice of DCT type, the balance says nothing and the scan is left
    // alone.
    if (job.HasDctType()) params.alternateScan[type] = balance > 0;
}

void PictureCoder::WritePictureHeaders(const Picture& picture, const PictureCodingExtension& coding,
                                       BitWriter& bits) const {
    const SourceFrame& frame = picture.frame;
    const int codedInGroup = picture.type == I ? 0 : setup_.params.numEncodedFrames - gopStart_;
    PictureHeader header;
    header.temporalReference = codedInGroup - 1 + (picture.type == B ? 0 : frame.anchorDistance);
    header.codingType = picture.type;
    header.vbvDelay = rate_.VbvDelay();
    for (const int s : {0, 1}) header.fCode[s] = setup_.mpeg1 ? coding.fCode[s][0] : kMpeg2HeaderFCode;
    WritePictureHeader(bits, header);
    if (!setup_.mpeg1) WritePictureCodingExtension(bits, coding, setup_.geometry.format);
    WriteUserData(bits, picture.userData);
}

}  // namespace qre::mpeg2
