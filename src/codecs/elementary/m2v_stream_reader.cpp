#include <algorithm>

#include "bitstream/start_code.h"
#include "codecs/elementary/elementary_stream_reader.h"
#include "codecs/rational.h"
#include "core/syntax/mpeg2video/headers.h"
#include "core/syntax/mpeg2video/tables.h"

namespace dazud::codecs {
namespace {

using namespace qre::mpeg2;
using Bytes = std::span<const uint8_t>;

constexpr size_t kStartCodeSize = 4;
constexpr size_t kSearchLimit = 0x80000;
constexpr size_t kMaxPictureSize = 0x1000000;
// More than any header takes, with the start of what follows it.
constexpr size_t kHeaderRoom = 256;

struct StartCode {
    size_t offset;
    std::optional<uint8_t> code;  // Nothing where the search stopped without finding one.
    bool gaveUp = false;          // Where it stopped at its limit, before the end of the data.
};

StartCode findStartCode(ByteWindow& input, size_t from) {
    const size_t limit = std::min(from + kSearchLimit, kMaxPictureSize);
    for (;;) {
        const Bytes bytes = input.peek(from + kStartCodeSize);
        if (bytes.size() < from + kStartCodeSize) return {bytes.size(), std::nullopt};
        const size_t at = qre::FindStartCode(bytes.first(bytes.size() - 1), from);
        if (std::min(at, bytes.size() - 3) >= limit) return {limit, std::nullopt, true};
        if (at < bytes.size() - 1) return {at, bytes[at + 3]};
        from = bytes.size() - 3;
    }
}

std::optional<Rational> displayRatio(const Sequence& sequence) {
    const auto width = static_cast<int32_t>(sequence.Width());
    const auto height = static_cast<int32_t>(sequence.Height());
    const uint32_t code = sequence.header.aspectRatioInformation;
    if (code == 0 || (sequence.extension && code > 4)) return std::nullopt;
    if (!sequence.extension) {
        const double shape = code <= kPelAspectRatios.size() ? kPelAspectRatios[code - 1] : 0;
        return Rational{width, static_cast<int32_t>(height * shape)};
    }
    return std::array{Rational{width, height}, Rational{4, 3}, Rational{16, 9}, Rational{221, 100}}[code - 1];
}

RefPtr<VideoStreamInfo> describe(Bytes bytes) {
    constexpr ColorFormat kColorFormats[] = {ColorFormat::Unknown, ColorFormat::YUV420, ColorFormat::YUV422,
                                             ColorFormat::YUV444};
    Sequence sequence;
    if (ReadSequence(bytes, sequence) != qre::Status::Ok) return nullptr;
    const SequenceHeader& header = sequence.header;
    const std::optional<Rational> ratio = displayRatio(sequence);
    if (!ratio || !header.markerBit || FrameRateOf(header.frameRateCode) == 0) return nullptr;
    if (sequence.Width() == 0 || sequence.Height() == 0 || !HasValidMatrices(header)) return nullptr;

    const auto& extension = sequence.extension;
    auto video = createVideoStreamInfo();
    video->setStreamType(extension ? StreamType::MPEG2_Video : StreamType::MPEG1_Video);
    video->setStreamSubType(StreamSubType::None);
    video->setFrameWidth(static_cast<int32_t>(sequence.Width()));
    video->setFrameHeight(static_cast<int32_t>(sequence.Height()));
    video->setFrameRate(FrameRateOf(header.frameRateCode));
    video->setBitrate(static_cast<int32_t>(std::min<uint64_t>(sequence.BitRate(), INT32_MAX)));
    video->setScanType(!extension || extension->progressiveSequence ? ScanType::Progressive : ScanType::TopFieldFirst);
    video->setColorFormat(extension ? kColorFormats[static_cast<int>(extension->chromaFormat)] : ColorFormat::YUV420);
    video->setDisplayRatioWidth(ratio->num);
    video->setDisplayRatioHeight(ratio->den);
    reduceDisplayRatio(*video);
    return video;
}

// A coded picture with the headers that precede it.
struct Picture {
    size_t size = 0;
    bool afterSequenceHeader = false;
    bool afterGroupHeader = false;
    PictureHeader header;
    std::optional<PictureCodingExtension> extension;

    ScanType scanType() const {
        if (extension->progressiveFrame) return ScanType::Progressive;
        const bool topFirst = extension->structure == PictureStructure::Frame
                                  ? extension->topFieldFirst
                                  : extension->structure == PictureStructure::TopField;
        return topFirst ? ScanType::TopFieldFirst : ScanType::BottomFieldFirst;
    }
};

qre::BitReader bitsAfter(ByteWindow& input, const StartCode& start) {
    return qre::BitReader(input.peek(start.offset + kHeaderRoom).subspan(start.offset + kStartCodeSize));
}

// `gaveUp` says whether a search for the picture gave up before the end of the data.
std::optional<Picture> findPicture(ByteWindow& input, bool& gaveUp) {
    Picture picture;
    StartCode start = findStartCode(input, 0);
    for (; start.code != kPictureStartCode; start = findStartCode(input, start.offset + 1)) {
        gaveUp = start.gaveUp || (start.code && start.offset >= kSearchLimit);
        if (!start.code || start.offset >= kSearchLimit) return std::nullopt;
        picture.afterSequenceHeader |= start.code == kSequenceHeaderCode;
        picture.afterGroupHeader |= start.code == kGroupStartCode;
    }
    qre::BitReader bits = bitsAfter(input, start);
    if (ReadPictureHeader(bits, picture.header) != qre::Status::Ok) return std::nullopt;

    start = findStartCode(input, start.offset + kStartCodeSize);
    if (start.code == kExtensionStartCode) {
        bits = bitsAfter(input, start);
        PictureCodingExtension extension;
        if (bits.Read(4) == kPictureCodingExtensionId && ReadPictureCodingExtension(bits, extension) == qre::Status::Ok)
            picture.extension = extension;
    }
    // A second picture header before the first slice, as damage to the extension's start code makes, stays in the
    // picture: the decoder reads the slices past it, as ffmpeg's does.
    bool sliceSeen = false;
    const auto endsPicture = [&sliceSeen](uint8_t code) {
        sliceSeen = sliceSeen || (code >= kFirstSliceStartCode && code <= kLastSliceStartCode);
        return (code == kPictureStartCode && sliceSeen) || code == kSequenceHeaderCode || code == kGroupStartCode ||
               code == kSequenceEndCode;
    };
    while (start.code && !endsPicture(*start.code)) start = findStartCode(input, start.offset + 1);
    picture.size = start.offset + (start.code == kSequenceEndCode ? kStartCodeSize : 0);
    // ISO/IEC 13818-2, 5.2.3: zero_byte stuffing may come before any start code, as many as a gap in a recording or
    // a file allocated ahead of its writing holds. Zeros that reach the search's limit end the picture where they
    // begin, and the next picture is looked for after them.
    if (start.gaveUp) {
        const Bytes bytes = input.peek(picture.size).first(picture.size);
        while (picture.size > 0 && bytes[picture.size - 1] == 0) --picture.size;
    }
    return picture;
}

// ISO/IEC 13818-2, 6.3.9 and 7.6.3: the B pictures decoded after a group's first I picture and before the next
// reference picture are shown before it, which their temporal_reference says by being lower than its own. An encoder
// that went on counting those of an open group from the group before (I 0, B 43, B 44, P 3) says otherwise; then they
// are shown in decoding order, and the group's others keep their places after the I picture. The count of such B
// pictures after the I picture of `header` that begins at the window's start, or 0 where their references agree.
int leadingPicturesOutOfPlace(ByteWindow& input, size_t pictureSize, const PictureHeader& header) {
    constexpr int kMostLeading = 16;
    int count = 0;
    bool outOfPlace = false;
    int64_t openField = -1;
    for (StartCode start = findStartCode(input, pictureSize); start.code && count <= kMostLeading;
         start = findStartCode(input, start.offset + 1)) {
        if (*start.code == kGroupStartCode || *start.code == kSequenceHeaderCode || *start.code == kSequenceEndCode)
            break;
        if (*start.code != kPictureStartCode) continue;
        qre::BitReader bits = bitsAfter(input, start);
        PictureHeader leading;
        if (ReadPictureHeader(bits, leading) != qre::Status::Ok || leading.codingType != PictureCodingType::B) break;
        outOfPlace |= leading.temporalReference >= header.temporalReference;
        // The second field of a picture has the temporal_reference of the first.
        if (openField == leading.temporalReference) {
            openField = -1;
            continue;
        }
        openField = leading.temporalReference;
        ++count;
    }
    return outOfPlace && count <= kMostLeading ? count : 0;
}

// Times pictures in fields. Presentation runs one frame behind decoding, so that no picture is shown before it is
// decoded.
class FieldClock {
public:
    struct Times {
        int64_t presentation;
        int64_t decoding;
    };

    /// `leadingOutOfPlace`: of a picture that begins a group, the B pictures after it that are shown first, in
    /// decoding order, whatever their temporal_reference says.
    Times advance(const Picture& picture, int leadingOutOfPlace) {
        const PictureCodingExtension extension = picture.extension.value_or(PictureCodingExtension{});
        const bool field =
            extension.structure == PictureStructure::TopField || extension.structure == PictureStructure::BottomField;
        const bool secondField = field && openField_ == picture.header.temporalReference;
        openField_ = field && !secondField ? std::optional(picture.header.temporalReference) : std::nullopt;
        anyRepeatFirstField_ |= extension.repeatFirstField;
        if (picture.afterGroupHeader) {
            groupFrames_ = frames_;
            groupFields_ = fields_;
            leadingLeft_ = leadingOutOfPlace;
            leadingPlace_ = -1;
            inLeading_ = false;
            shift_ = leadingOutOfPlace > 0 ? leadingOutOfPlace - int64_t{picture.header.temporalReference} : 0;
        }

        const int64_t place = placeOf(picture, secondField);
        Times times{groupFields_ + 2 + 2 * place + secondField, fields_};
        // Under pulldown the second field of a picture follows the first by a field, as its decoding does.
        if (anyRepeatFirstField_ && secondField && firstFieldTimes_) {
            times = {firstFieldTimes_->presentation + 1, firstFieldTimes_->decoding + 1};
        } else if (anyRepeatFirstField_) {
            times = pulldownTimes(picture, place);
        }
        firstFieldTimes_ = field && !secondField ? std::optional(times) : std::nullopt;
        fields_ += field ? 1 : 2 + extension.repeatFirstField;
        frames_ += !secondField;
        return times;
    }

    /// The fields that the pictures so far fill.
    int64_t fields() const { return fields_; }

private:
    // Of the frame in its group, as shown.
    int64_t placeOf(const Picture& picture, bool secondField) {
        const bool b = picture.header.codingType == PictureCodingType::B;
        if (b && secondField && inLeading_) return leadingPlace_;
        inLeading_ = b && !secondField && leadingLeft_ > 0;
        if (!inLeading_) return placeInGroup(picture.header.temporalReference) + shift_;
        --leadingLeft_;
        return ++leadingPlace_;
    }

    // temporal_reference counts modulo 1024 in a group that is longer.
    int64_t placeInGroup(uint32_t temporalReference) const {
        constexpr int64_t kPeriod = 1024;
        return temporalReference +
               std::max<int64_t>(frames_ - groupFrames_ - temporalReference + kPeriod / 2, 0) / kPeriod * kPeriod;
    }

    // Under 3:2 pulldown, frames last three and two fields in turn.
    Times pulldownTimes(const Picture& picture, int64_t place) {
        const bool repeats = picture.extension && picture.extension->repeatFirstField;
        const int64_t longFramesBefore = repeats ? place / 2 : (place + 1) / 2;
        const int64_t presentation = groupFields_ + 2 + 2 * place + longFramesBefore;
        if (frames_ > 0 && picture.header.codingType == PictureCodingType::B) return {presentation, presentation};
        return {presentation, std::exchange(lastReferenceTime_, presentation).value_or(fields_)};
    }

    int64_t frames_ = 0;
    int64_t fields_ = 0;
    int64_t groupFrames_ = 0;
    int64_t groupFields_ = 0;
    std::optional<uint32_t> openField_;  // The temporal reference of a first field that awaits its second.
    bool anyRepeatFirstField_ = false;
    std::optional<int64_t> lastReferenceTime_;
    std::optional<Times> firstFieldTimes_;  // Of a first field under pulldown, until its second.
    // Of the group's B pictures shown in decoding order: how many, and the place of the latest; and how far the
    // group's other pictures are moved by them.
    int64_t leadingLeft_ = 0;
    int64_t leadingPlace_ = -1;
    bool inLeading_ = false;
    int64_t shift_ = 0;
};

class M2VStreamReader final : public ElementaryStreamReader {
public:
    std::optional<Frame> next(ByteWindow& input) override {
        if (!video_ && !findSequence(input)) return std::nullopt;
        // Zeros between pictures are stuffing, however many: those of the next start code are kept.
        input.skipZeros(kStartCodeSize - 2);
        const int64_t from = input.position();
        bool gaveUp = false;
        const std::optional<Picture> picture = findPicture(input, gaveUp);
        if (!picture && gaveUp && streamInfo_) lostAt_ = from;
        if (!picture) return std::nullopt;
        if (!streamInfo_ && picture->extension) video_->setScanType(picture->scanType());
        streamInfo_ = video_;

        const bool beginsGroup = picture->afterGroupHeader && picture->header.codingType == PictureCodingType::I;
        const int leading = beginsGroup ? leadingPicturesOutOfPlace(input, picture->size, picture->header) : 0;
        const FieldClock::Times times = clock_.advance(*picture, leading);
        const double fieldRate = 2 * video_->frameRate();
        return Frame{picture->size, static_cast<double>(times.presentation) / fieldRate,
                     static_cast<double>(times.decoding) / fieldRate,
                     picture->afterSequenceHeader && picture->header.codingType == PictureCodingType::I};
    }

    // The pictures last as many fields as they fill, whichever is shown last: in decoding order the last is a B
    // picture, say, shown before the reference picture decoded ahead of it, and a stream whose temporal_reference is
    // damaged may place a picture far from the others.
    std::optional<double> duration() const override {
        if (!video_) return std::nullopt;
        return static_cast<double>(clock_.fields()) / (2 * video_->frameRate());
    }

private:
    // The stream is read from its first sequence header, and described by the first that can be read: a damaged one
    // is left to the decoder, which decodes what it can of the pictures that follow it.
    bool findSequence(ByteWindow& input) {
        std::optional<size_t> first;
        for (StartCode start = findStartCode(input, 0); start.code && start.offset < kSearchLimit;
             start = findStartCode(input, start.offset + 1)) {
            if (start.code != kSequenceHeaderCode) continue;
            if (!first) first = start.offset;
            video_ = describe(input.peek(start.offset + kHeaderRoom).subspan(start.offset));
            if (video_) break;
        }
        if (video_) input.skip(*first);
        return static_cast<bool>(video_);
    }

    RefPtr<VideoStreamInfo> video_;
    FieldClock clock_;
};

}  // namespace

std::unique_ptr<ElementaryStreamReader> createM2vStreamReader() {
    return std::make_unique<M2VStreamReader>();
}

}  // namespace dazud::codecs
