/*
 * Turns a byte stream of start codes into frames, one a call. `GetFrame` hands the bytes to
 * `Decode`, which walks from start code to start code, lets sequence, group and picture headers
 * update `state_`, and has a picture's slices decoded into one of three stored frames. B pictures
 * go out as soon as they are decoded; with the reorder flag, a reference is held until the next
 * reference is complete. `Progress` carries what ties one picture to the next, such as field
 * pairing, readiness of references and the clock, and `Reset` clears it alone. `Init` must succeed
 * first, and pictures are passed over until a sequence header has been accepted.
 */
#include "core/mpeg2video/decoder/mpeg2_video_decoder.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>

#include "bitstream/start_code.h"
#include "core/syntax/common/aspect_ratio.h"

namespace qre {
namespace {

using mpeg2::PictureCodingType;

constexpr int kMaxThreads = 8;
constexpr double kDefaultFrameRate = 30;
constexpr int kMainProfile = 4;
constexpr int kMainLevel = 8;
// User data that nobody fetches stops piling up here: further records are dropped while 20 wait,
// and a longer record keeps its first 1024 bytes, start code included.
constexpr size_t kMaxUserDataRecords = 20;
constexpr size_t kMaxUserDataSize = 1024;
constexpr uint32_t kQuantMatrixExtensionId = 3;
constexpr uint32_t kScalableExtensionId = 5;
constexpr uint32_t kDataPartitioning = 0;
// An index into `State::frames`, not a picture type: slots 0 and 1 hold the references.
constexpr int kBFrame = 2;

// The width of an MPEG-1 sample to its height, by pel_aspect_ratio.
constexpr AspectRatio kSampleAspectPairs[16] = {{1, 1},   {1, 1},   {49, 33},   {64, 45}, {21, 16}, {36, 29},
                                                {32, 27}, {47, 42}, {16, 15},   {54, 53}, {39, 40}, {72, 77},
                                                {8, 9},   {19, 22}, {134, 161}, {1, 1}};
// Table 6-3, from aspect_ratio_information 2.
constexpr int kDisplayAspectRatios[3][2] = {{4, 3}, {16, 9}, {221, 100}};

// Moves to the next whole start code and returns its last byte. Without one, `data` stays.
std::optional<uint8_t> SeekStartCode(std::span<const uint8_t>& data) {
    // A prefix at the very end without its fourth byte does not count as found, so the callers may
    // read `data[3]` after a success.
    const size_t at = FindStartCode(data);
    if (at + 3 >= data.size()) return std::nullopt;
    data = data.subspan(at);
    return data[3];
}

// The identifier is the upper half of the fifth byte, so a unit of four bytes or fewer matches no
// extension.
bool IsExtension(std::span<const uint8_t> data, uint32_t identifier) {
    return data.size() > 4 && data[3] == mpeg2::kExtensionStartCode && data[4] >> 4 == identifier;
}

// A reader that stands after the identifier of the extension that opens `data`.
BitReader ExtensionBits(std::span<const uint8_t> data) {
    BitReader bits(data);
    // 32 bits of start code and 4 of identifier.
    bits.Skip(36);
    return bits;
}

// Refines what `Describe` has filled in from the sequence header alone, so it must run after the
// size and the base frame rate are set.
void DescribeMpeg2(const mpeg2::SequenceHeader& header, const mpeg2::SequenceExtension& extension,
                   VideoStreamInfo& info) {
    info.streamType = VideoStreamType::Mpeg2;
    if (extension.chromaFormat == mpeg2::ChromaFormat::Yuv422) info.colorFormat = ColorFormat::YUV422;
    // The extension codes each term less one: a base rate of 25 with N = 1 and D = 0 gives 25 * 2
    // / 1 = 50.
    info.frameRate = info.frameRate * (extension.frameRateExtensionN + 1) / (extension.frameRateExtensionD + 1);
    info.aspectRatioX = 1;
    info.aspectRatioY = 1;
    // Codes 0 and 1 wrap round to huge unsigned values and fail the range check below, as codes
    // above 4 do, which leaves the samples square. Code 3 gives index 1, a display of 16:9.
    const uint32_t index = header.aspectRatioInformation - 2;
    if (index < std::size(kDisplayAspectRatios) && info.width > 0 && info.height > 0) {
        const auto [x, y] = kDisplayAspectRatios[index];
        ReduceAspectRatio(info.width, info.height, x, y, info.aspectRatioX, info.aspectRatioY);
    }
}

// Describes the stream as MPEG-1 first and lets the sequence extension, if there is one, override
// that. Fields of `info` that are not assigned keep what the caller put there.
void Describe(const mpeg2::Sequence& sequence, VideoStreamInfo& info) {
    const mpeg2::SequenceHeader& header = sequence.header;
    info.streamType = VideoStreamType::Mpeg1;
    info.width = static_cast<int>(sequence.Width());
    info.height = static_cast<int>(sequence.Height());
    info.colorFormat = ColorFormat::YUV420;
    const uint64_t bitRate = sequence.BitRate();
    // A rate too large for an `int` is reported as -1 instead of being cut to a wrong number.
    info.bitrate = bitRate > std::numeric_limits<int>::max() ? -1 : static_cast<int>(bitRate);
    info.frameRate = mpeg2::FrameRateOf(header.frameRateCode);
    if (info.frameRate == 0) info.frameRate = kDefaultFrameRate;
    info.aspectRatioX = static_cast<int>(kSampleAspectPairs[header.aspectRatioInformation].x);
    info.aspectRatioY = static_cast<int>(kSampleAspectPairs[header.aspectRatioInformation].y);
    if (sequence.extension) DescribeMpeg2(header, *sequence.extension, info);
}

// 6.3.11: a luma matrix serves chroma too, until one for chroma is loaded.
void ReadQuantMatrixExtension(BitReader bits, ColorFormat format, mpeg2::QuantMatrices& matrices) {
    // The order of the reads is that of the bit stream: luma intra, luma non-intra, then the two
    // for chroma. `fill` sets both entries of a pair, so the chroma flags must be read in a second
    // pass, or the luma matrix would overwrite one meant for chroma.
    for (auto* pair : {&matrices.intra, &matrices.nonIntra}) {
        if (bits.ReadFlag()) pair->fill(mpeg2::ReadQuantMatrix(bits));
    }
    for (auto* pair : {&matrices.intra, &matrices.nonIntra}) {
        // Entry 1 is the chroma matrix. In 4:2:0 the flags are not even read.
        if (format != ColorFormat::YUV420 && bits.ReadFlag()) (*pair)[1] = mpeg2::ReadQuantMatrix(bits);
    }
}

// Asked when a frame begins, so for field pictures the structure is that of the first field, and
// that field is the one shown first.
PictureStructure FieldOrder(const mpeg2::PictureSyntax& picture) {
    if (picture.geometry.progressive || picture.coding.progressiveFrame) return PictureStructure::Frame;
    const bool topFirst = picture.coding.structure == mpeg2::PictureStructure::Frame
                              ? picture.coding.topFieldFirst
                              : picture.coding.structure == mpeg2::PictureStructure::TopField;
    return topFirst ? PictureStructure::TopFieldFirst : PictureStructure::BottomFieldFirst;
}

// 6.3.10, repeat_first_field.
double FramePeriods(const mpeg2::PictureSyntax& picture) {
    // How long the frame stays up, in periods of the frame rate. In an interlaced sequence the
    // repeated field makes three fields, or 1.5 frames: 0.05 s at 30 frames a second. In a
    // progressive sequence the whole frame is repeated, and `topFieldFirst` chooses between two
    // and three showings.
    if (!picture.coding.repeatFirstField) return 1;
    if (!picture.geometry.progressive) return 1.5;
    return picture.coding.topFieldFirst ? 3 : 2;
}

FrameType FrameTypeOf(PictureCodingType type) {
    return type == PictureCodingType::D ? FrameType::I : static_cast<FrameType>(type);
}

}  // namespace

Status MPEG2VideoDecoder::Init(BaseCodecParams* params) {
    // Closing first lets an instance be initialised again without anything left of the earlier
    // stream.
    std::ignore = Close();
    const auto* videoParams = DynamicCast<VideoDecoderParams>(params);
    if (videoParams == nullptr) return Status::InitFailed;
    if (const Status status = BaseCodec::Init(params); status != Status::Ok) return status;
    if ((videoParams->flags & VideoDecoderParams::kSwappedWords) != 0) return Status::Unsupported;
    const Status status = Start(*videoParams);
    // `Start` fills `state_` before it can fail. Emptying it again makes the other calls answer
    // `NotInitialized` instead of working on half a setup.
    if (status != Status::Ok) state_.reset();
    return status;
}

Status MPEG2VideoDecoder::Start(const VideoDecoderParams& params) {
    State& state = state_.emplace(params);
    // 0 asks for the default of eight threads; other values are brought into 1 to 8, so 16 becomes
    // 8 and -1 becomes 1.
    state.params.numThreads = std::clamp(params.numThreads == 0 ? kMaxThreads : params.numThreads, 1, kMaxThreads);
    // Main profile at main level stands until a sequence extension names its own.
    state.params.profile = kMainProfile;
    state.params.level = kMainLevel;
    state.picture.sparseBlockShortcuts = sparseBlockShortcuts_;
    info_ = params.info;
    SetPostProcessing(params.postProcessing);

    // Taken out of the stored copy, so that no pointer to the caller's buffer outlives this call
    // or is handed on by `GetInfo`.
    MediaData* const headers = std::exchange(state.params.initialData, nullptr);
    // Without header bytes, the caller's description has to do: a missing frame rate becomes 30
    // and a format other than 4:2:2 becomes 4:2:0, but an unknown stream type or size cannot be
    // made up for.
    if (headers == nullptr || headers->GetDataSize() == 0) {
        if (info_.frameRate <= 0) info_.frameRate = kDefaultFrameRate;
        if (info_.colorFormat != ColorFormat::YUV422) info_.colorFormat = ColorFormat::YUV420;
        if (info_.streamType == VideoStreamType::Unknown) return Status::InvalidParameter;
        // A container describes its track from the first sequence header that it can read: without a size it found
        // none.
        if (std::min(info_.width, info_.height) <= 0) {
            return Refuse(Status::InvalidStream,
                          "No sequence header of the stream can be read (its size, frame rate or quantiser matrices "
                          "are damaged), and nothing else gives its picture size (ISO/IEC 13818-2 6.2.2.1).");
        }
        return std::max(info_.width, info_.height) <= kMPEG2DecoderLargestSide ? Status::Ok : Status::InvalidParameter;
    }
    const auto payload = AfterStartCode(headers->Data(), mpeg2::kSequenceHeaderCode);
    if (!payload) return Status::SyncNotFound;
    // The payload begins after the start code, while `DecodeSequenceHeader` expects the code
    // itself, hence the four bytes more.
    Bytes data = headers->Data().last(payload->size() + 4);
    // No output is needed: the state is new, so there is no held frame that a change of geometry
    // could deliver.
    const Status status = DecodeSequenceHeader(data, nullptr);
    if (status != Status::Ok) return status == Status::Unsupported ? status : Status::InvalidStream;
    // Takes away what was read, up to the first start code that is neither an extension nor user
    // data, so the caller can see what is left.
    headers->Consume(headers->GetDataSize() - data.size());
    return Status::Ok;
}

Status MPEG2VideoDecoder::GetFrame(MediaData* in, MediaData* out) {
    if (!state_) return Status::NotInitialized;
    if (out == nullptr) return Status::NullArgument;
    // Input without data drains the decoder: the held reference comes out once, and after it
    // `NotEnoughData`. A stream whose sequence headers were all unreadable reports `InvalidStream`
    // instead.
    if (in == nullptr || in->GetDataPointer() == nullptr) {
        if (!state_->sequenceHeaderSeen && state_->damagedSequenceHeader) return Status::InvalidStream;
        return state_->progress.holdingFrame ? OutputHeldFrame(out) : Status::NotEnoughData;
    }
    Bytes data = in->Data();
    // `SyncNotFound` leaves the input unconsumed, since `data` is only a view of it.
    if (state_->sequenceHeaderSeen && !SeekStartCode(data)) return Status::SyncNotFound;
    const Status status = Decode(data, in->GetStartTime(), out);
    // What remains in `data` is the tail of the input, so the difference in size is what was used.
    // This is done on failure too, so the next call goes on behind what was already passed.
    in->Consume(in->GetDataSize() - data.size());
    return status;
}

// Goes on until a frame is delivered. A header that is cut short stays in `data`.
Status MPEG2VideoDecoder::Decode(Bytes& data, double time, MediaData* out) {
    while (const auto code = SeekStartCode(data)) {
        if (*code == mpeg2::kSequenceHeaderCode) {
            const size_t before = data.size();
            const Status status = DecodeSequenceHeader(data, out);
            // Before the first one that can be read, a damaged header and the pictures after it are passed over.
            if (Failed(status) && status != Status::Unsupported && !state_->sequenceHeaderSeen) {
                state_->damagedSequenceHeader = true;
                // A refusal may or may not have moved `data`. Where it has not, the start code is
                // stepped over, or the loop would find the same header for ever.
                if (data.size() == before) data = data.subspan(std::min<size_t>(data.size(), 4));
                continue;
            }
            // Unmoved data means that the header could not be read whole or that a held frame was
            // delivered before it. Either way the caller gets the status now, and the header is
            // read again on the next call.
            if (status == Status::Unsupported || data.size() == before) return status;
        } else if (*code == mpeg2::kPictureStartCode && state_->sequenceHeaderSeen) {
            if (const Status status = DecodePictureHeader(data); status != Status::Ok) return status;
            // `NotEnoughData` covers a first field, a skipped picture and a reference that is only
            // stored; the loop then looks for more in the same input.
            if (const Status status = DecodePicture(data, time, out); status != Status::NotEnoughData) return status;
        } else if (*code == mpeg2::kGroupStartCode) {
            BitReader bits(data);
            bits.Skip(32 + 25);                              // time_code
            // The two bits read as 2 when closed_gop is 1 and broken_link is 0, the one case in
            // which B pictures before a second reference can be decoded.
            state_->progress.closedGop = bits.Read(2) == 2;  // closed_gop, broken_link
            // -1, as `BeginFrame` adds one for each frame: the first of the group becomes number
            // 0.
            state_->picturesSinceGop = -1;
            data = data.subspan(4);
            std::ignore = DecodeExtensionsAndUserData(data);
        } else {
            // Also the way past slices of pictures that were not decoded, one start code at a
            // time.
            data = data.subspan(4);
        }
    }
    return Status::NotEnoughData;
}

// A header that changes the geometry first has the held frame delivered, and then stays in `data`.
Status MPEG2VideoDecoder::DecodeSequenceHeader(Bytes& data, MediaData* out) {
    // Everything is read into locals and checked before the state changes, so a refused header
    // leaves the previous sequence in force.
    State& state = *state_;
    mpeg2::Sequence sequence;
    BitReader bits(data.subspan(4));
    if (const Status status = ReadSequenceHeader(bits, sequence.header); status != Status::Ok)
        return Refuse(status,
                      "A sequence header ends before its fields do, with the quantiser matrices that it says "
                      "it loads (ISO/IEC 13818-2 6.2.2.1).");
    Bytes rest = bits.RemainingBytes();
    // A header with the constrained parameters flag is taken as MPEG-1, and no extension is looked
    // for.
    if (!sequence.header.constrainedParameters && SeekStartCode(rest) &&
        IsExtension(rest, mpeg2::kSequenceExtensionId)) {
        bits = ExtensionBits(rest);
        if (ReadSequenceExtension(bits, sequence.extension.emplace()) != Status::Ok) return Status::NotEnoughData;
    }
    const auto& extension = sequence.extension;
    // Starts from a copy of the current description, which replaces `info_` only after the checks
    // below.
    VideoStreamInfo info = info_;
    Describe(sequence, info);
    const mpeg2::Geometry geometry{info.width, info.height, info.colorFormat,
                                   !extension || extension->progressiveSequence};

    // The checks run one after another and a later one overrides an earlier one: a 4:4:4 picture
    // that is also too large is reported for its chroma format.
    Status status = Status::Ok;
    std::string fault;
    const std::string size = std::to_string(info.width) + "x" + std::to_string(info.height);
    if (info.width == 0 || info.height == 0) {
        status = Status::InvalidParameter;
        fault = "A sequence header codes pictures of " + size + " (ISO/IEC 13818-2 6.3.3).";
    }
    if (std::max(info.width, info.height) > kMPEG2DecoderLargestSide) {
        status = Status::Unsupported;
        fault = "A sequence header codes pictures of " + size + ", larger than 8192x8192.";
    }
    if (extension && extension->chromaFormat == mpeg2::ChromaFormat::Yuv444) {
        status = Status::Unsupported;
        fault = "A sequence extension's chroma_format is 4:4:4, which is not decoded.";
    }
    if (info_.streamType != VideoStreamType::Unknown && info_.streamType != info.streamType) {
        status = Status::InvalidStream;
        fault = extension ? "A sequence header of MPEG-2, with its sequence extension, is found in an MPEG-1 stream."
                          : "A sequence header of MPEG-1, without a sequence extension, is found in an MPEG-2 stream "
                            "(ISO/IEC 13818-2 6.1.1.6).";
    }
    const bool changed = status == Status::Ok && geometry != state.picture.geometry;
    // Must come before `data` moves and the frames are dropped. The held frame is delivered, its
    // mark is cleared, and the same header then passes this line on the next call.
    if (changed && state.progress.holdingFrame) return OutputHeldFrame(out);
    // From here the header counts as used, even if it is refused. A sequence extension still
    // stands at the front of `rest`; `DecodeExtensionsAndUserData` steps over it.
    data = rest;
    if (status != Status::Ok) return Refuse(status, fault);

    if (changed) {
        state.frames = {};
        state.progress.intraSeen = false;
        state.progress.referencesReady = false;
        state.progress.canPreview = false;
    }
    // Has to precede `DecodeExtensionsAndUserData`, which takes the chroma format from `info_`
    // when it reads a matrix extension.
    info_ = info;
    state.picture.mpeg1 = !extension;
    state.picture.geometry = geometry;
    // Each sequence header brings back the default matrices unless it loads its own; those of an
    // earlier extension do not carry over.
    state.picture.matrices.intra.fill(sequence.header.intraMatrix.value_or(mpeg2::kDefaultIntraMatrix));
    state.picture.matrices.nonIntra.fill(sequence.header.nonIntraMatrix.value_or(mpeg2::kDefaultNonIntraMatrix));
    state.progress.secondField = false;
    state.picture.coding.structure = mpeg2::PictureStructure::Frame;
    state.picture.coding.framePredFrameDct = true;
    state.picture.coding.progressiveFrame = true;
    if (extension) {
        state.params.profile = static_cast<int>(extension->profile);
        state.params.level = static_cast<int>(extension->level);
    }
    status = DecodeExtensionsAndUserData(data);
    // An extension that is refused withdraws the sequence too, so `Decode` passes over pictures
    // until an acceptable header comes.
    state.sequenceHeaderSeen = status == Status::Ok;
    return status;
}

// Leaves `data` at the first other start code, or empty.
Status MPEG2VideoDecoder::DecodeExtensionsAndUserData(Bytes& data) {
    Status status = Status::Ok;
    data = data.subspan(FindStartCode(data));
    while (data.size() > 3 && (data[3] == mpeg2::kExtensionStartCode || data[3] == mpeg2::kUserDataStartCode)) {
        // A unit reaches to the next start code or, without one, to the end of the data. The
        // search starts at 4 so as not to find the unit's own code.
        const Bytes unit = data.first(FindStartCode(data, 4));
        data = data.subspan(unit.size());
        auto& userData = state_->progress.userData;
        if (unit[3] == mpeg2::kUserDataStartCode && userData.size() < kMaxUserDataRecords) {
            const Bytes kept = unit.first(std::min(unit.size(), kMaxUserDataSize));
            userData.emplace_back(kept.begin(), kept.end());
        } else if (IsExtension(unit, kQuantMatrixExtensionId)) {
            ReadQuantMatrixExtension(ExtensionBits(unit), info_.colorFormat, state_->picture.matrices);
        } else if (IsExtension(unit, kScalableExtensionId) && ExtensionBits(unit).Read(2) == kDataPartitioning) {
            // The loop goes on after the refusal, so `data` still ends up behind the whole run of
            // extensions.
            status = Refuse(Status::Unsupported,
                            "A sequence scalable extension asks for data partitioning, which is "
                            "not decoded.");
        }
    }
    return status;
}

// Reads a picture header with its extensions and makes it the current one. `state_->picture` is
// replaced only after the checks, and its old header is needed until then to tell whether two
// fields pair. A header cut short leaves `data` and the picture count as they were.
Status MPEG2VideoDecoder::DecodePictureHeader(Bytes& data) {
    mpeg2::PictureSyntax& picture = state_->picture;
    mpeg2::PictureHeader header;
    BitReader bits(data.subspan(4));
    if (const Status status = ReadPictureHeader(bits, header); status != Status::Ok) return status;
    ++state_->pictureHeaders;
    // 6.2.3: extra_information_picture ends before the next start code. Where damage sets extra_bit_picture, its
    // reading runs on into that start code, which still begins what follows, as ffmpeg finds it.
    const size_t next = FindStartCode(data, 4);
    data = bits.RemainingBytes().size() < data.size() - next ? data.subspan(next) : bits.RemainingBytes();
    const PictureCodingType type = header.codingType;
    if (type == PictureCodingType::Forbidden || type > PictureCodingType::D) {
        return RefusePicture("its picture_coding_type is " + std::to_string(static_cast<int>(type)) +
                             ", which is forbidden or reserved (ISO/IEC 13818-2 6.3.9).");
    }
    const bool predicted = type == PictureCodingType::P || type == PictureCodingType::B;
    if (predicted && header.fCode[0] == 0) {
        return RefusePicture("its forward_f_code is 0, which is forbidden (ISO/IEC 11172-2 2.4.3.4).");
    }
    if (type == PictureCodingType::B && header.fCode[1] == 0) {
        return RefusePicture("its backward_f_code is 0, which is forbidden (ISO/IEC 11172-2 2.4.3.4).");
    }

    // ISO/IEC 13818-2 6.1.1.6 requires the extension after each picture header of MPEG-2. One that damage has taken
    // is stood in for by the previous picture's (after a sequence header, a progressive frame's), with the f_codes of
    // the picture header, as ffmpeg decodes such a picture.
    const bool extended = SeekStartCode(data) && IsExtension(data, mpeg2::kPictureCodingExtensionId);
    if (extended && picture.mpeg1) return RefusePicture("it has a picture coding extension in an MPEG-1 stream.");
    mpeg2::PictureCodingExtension coding = picture.mpeg1 ? mpeg2::PictureCodingExtension{} : picture.coding;
    // The single f_code of each direction serves both the horizontal and the vertical component. A
    // picture coding extension, read next, puts its own in their place.
    for (const int s : {0, 1}) coding.fCode[s].fill(header.fCode[s]);
    if (extended) {
        bits = ExtensionBits(data);
        if (ReadPictureCodingExtension(bits, coding) != Status::Ok)
            return RefusePicture("its picture coding extension is cut short (ISO/IEC 13818-2 6.2.3.1).");
    }

    // Only an I field may be followed by a field of another type, and that is P.
    const PictureCodingType previous = picture.header.codingType;
    const bool pairs = type == previous || (previous == PictureCodingType::I && type == PictureCodingType::P);
    if (!pairs || coding.structure == mpeg2::PictureStructure::Frame) state_->progress.secondField = false;
    picture.header = header;
    picture.coding = coding;
    Status status = DecodeExtensionsAndUserData(data);
    // A frame picture has one header; a second before its slices, as damage to the first's extension can make, is
    // passed over with what follows it, as ffmpeg passes it over.
    while (status == Status::Ok && coding.structure == mpeg2::PictureStructure::Frame && data.size() > 3 &&
           data[3] == mpeg2::kPictureStartCode) {
        data = data.subspan(FindStartCode(data, 4));
        status = DecodeExtensionsAndUserData(data);
    }
    return status;
}

Status MPEG2VideoDecoder::RefusePicture(const std::string& fault) {
    return Refuse(Status::InvalidStream,
                  "Picture " + std::to_string(state_->pictureHeaders) + " of the stream: " + fault);
}

// `NotEnoughData` if no frame is due. A picture that begins a frame uses up `time`.
Status MPEG2VideoDecoder::DecodePicture(Bytes& data, double& time, MediaData* out) {
    // Stores each reference over the older one, and both fields of a frame in the same slot, since
    // `newestReference` changes only in `EndFrame`.
    State& state = *state_;
    Progress& progress = state.progress;
    const mpeg2::PictureSyntax& picture = state.picture;
    const FrameType type = FrameTypeOf(picture.header.codingType);
    const mpeg2::PictureStructure structure = picture.coding.structure;
    // Copied because `progress` is changed below, while later steps still need to know which field
    // this is.
    const bool secondField = progress.secondField;
    const bool playingBackwards = state.playbackRate < 0 && state.playbackRate > -4;
    if (type == FrameType::I && !secondField && playingBackwards) progress = {};
    if (type != FrameType::I && !progress.intraSeen) return Status::NotEnoughData;

    const int newest = state.newestReference;
    // With reference 0 the newest, a P picture goes to slot 1 and a B picture to slot 2, which
    // leaves both references intact.
    StoredFrame& frame = state.frames[type == FrameType::B ? kBFrame : 1 - newest];
    if (!secondField) BeginFrame(frame, std::exchange(time, kUnknownTime));
    const bool reserved = structure == mpeg2::PictureStructure::Reserved;
    // True only between the two fields of a frame.
    progress.secondField = !secondField && !reserved && structure != mpeg2::PictureStructure::Frame;
    if (progress.skippingFrame) {
        // The decision to skip was made for the whole frame in `BeginFrame`, so the clock moves
        // once, after the second field, and time passes as if the frame had been shown.
        if (!progress.secondField) AdvanceClock(frame);
        return Status::NotEnoughData;
    }

    // All three are allocated together, so the predictor has a buffer for either reference even
    // when only one picture has been decoded.
    for (StoredFrame& stored : state.frames) {
        if (!stored.samples.IsAllocated()) stored.samples = mpeg2::Frame(picture.geometry);
    }
    // A B picture predicts forward from the older reference and backward from the newest, a P
    // picture from the newest. The second field of a P frame may also refer to the first, which
    // lies in the frame being written.
    const mpeg2::Predictor predictor(
        picture.geometry, structure, state.frames[type == FrameType::B ? 1 - newest : newest].samples,
        state.frames[newest].samples, secondField && type == FrameType::P ? &frame.samples : nullptr);
    // An I picture has a picture before it to conceal from only where another anchor came first.
    const bool referenced = type != FrameType::I || progress.referencesReady;
    if (reserved || !DecodeSlices(data, picture, predictor, frame.samples, referenced, state.params.numThreads))
        frame.damaged = true;
    return progress.secondField ? Status::NotEnoughData : EndFrame(frame, out);
}

void MPEG2VideoDecoder::BeginFrame(StoredFrame& frame, double time) {
    State& state = *state_;
    frame.type = FrameTypeOf(state.picture.header.codingType);
    frame.structure = FieldOrder(state.picture);
    frame.time = time;
    frame.duration = FramePeriods(state.picture) / info_.frameRate;
    frame.damaged = false;
    // A B frame is delivered right after decoding, so its time sets the clock directly. With a
    // reference on hold the clock is left alone, as that earlier frame is still to be shown.
    if (time > 0 && frame.type == FrameType::B) {
        state.progress.clock = time;
    } else if (time > 0 && !state.progress.holdingFrame) {
        // Uses the count before this frame is added. The first picture of a group with temporal
        // reference 2 gives 2 - (-1) = 3, so at 30 frames a second the clock is set 0.1 s before
        // `time`.
        const int lead = static_cast<int>(state.picture.header.temporalReference) - state.picturesSinceGop;
        state.progress.clock = time - lead / info_.frameRate;
    }
    ++state.picturesSinceGop;
    // Comes last, after the type and the duration are stored, because a skipped frame still needs
    // its duration for the clock.
    state.progress.skippingFrame = SkipPicture();
}

Status MPEG2VideoDecoder::EndFrame(StoredFrame& frame, MediaData* out) {
    State& state = *state_;
    if (frame.type == FrameType::B) return OutputFrame(frame, out);

    Status status = Status::NotEnoughData;
    if ((state.params.flags & VideoDecoderParams::kReorder) == 0) {
        // Without reordering a reference goes out ahead of its turn. The count now includes this
        // frame: temporal reference 2 at the start of a group gives 2 - 0 = 2 periods of offset,
        // which `OutputFrame` keeps out of the clock.
        const int lead = static_cast<int>(state.picture.header.temporalReference) - state.picturesSinceGop;
        status = OutputFrame(frame, out, lead / info_.frameRate);
    } else {
        // Must precede the switch of `newestReference`, which still points to the earlier
        // reference here; afterwards the frame just decoded takes its place on hold.
        if (state.progress.holdingFrame) status = OutputHeldFrame(out);
        state.progress.holdingFrame = true;
    }
    state.newestReference = 1 - state.newestReference;
    return status;
}

// Called once for each frame, not each field. Besides deciding, it records that a reference has
// come, so it must not be called a second time for the same frame.
bool MPEG2VideoDecoder::SkipPicture() {
    Progress& progress = state_->progress;
    const FrameType type = FrameTypeOf(state_->picture.header.codingType);
    if (type != FrameType::B) {
        progress.lastPictureSkipped = false;
        // Becomes true with the second reference: the first finds `intraSeen` false and sets it.
        progress.referencesReady = std::exchange(progress.intraSeen, true);
    } else if (!progress.referencesReady && !progress.closedGop) {
        // The forward reference of this B picture is not there. Such a drop is not counted in
        // `skippedFrames`.
        return true;
    }

    const bool excluded = (type != FrameType::I && progress.trickMode == kIntraOnly) ||
                          (type == FrameType::B && progress.trickMode == kSkipBPictures);
    if (progress.referencesReady && !excluded) {
        if (type != FrameType::B || state_->pendingSkips == 0) return false;
        // Spares the B picture after a skipped one. With two skips pending, four B pictures in a
        // row are skipped, decoded, skipped and decoded. A reference in between clears the mark,
        // so the next B picture may be dropped again.
        if (std::exchange(progress.lastPictureSkipped, false)) return false;
    }
    // Pictures left out by the trick mode count towards the request as well.
    state_->pendingSkips = std::max(state_->pendingSkips - 1, 0);
    // Until two references have come, whatever reaches this line is decoded whatever the trick
    // mode.
    if (!progress.referencesReady) return false;
    ++state_->skippedFrames;
    progress.lastPictureSkipped = true;
    return true;
}

void MPEG2VideoDecoder::AdvanceClock(const StoredFrame& frame) {
    // A duration is positive, so only the sign of the rate matters here, not its size.
    state_->progress.clock += state_->playbackRate > 0 ? frame.duration : -frame.duration;
}

Status MPEG2VideoDecoder::OutputHeldFrame(MediaData* out) {
    // Cleared first, so the frame is not delivered again even if its output fails.
    state_->progress.holdingFrame = false;
    return OutputFrame(state_->frames[state_->newestReference], out);
}

Status MPEG2VideoDecoder::OutputFrame(const StoredFrame& frame, MediaData* out, double clockOffset) {
    if (const Status status = frame.samples.Describe(lastFrame_); status != Status::Ok) return status;
    Progress& progress = state_->progress;
    // A frame with a time of its own corrects the clock; one without takes its time from it. At 25
    // frames a second, a frame at 1.00 leaves the clock at 1.04 for an untimed one that follows.
    if (frame.time >= 0) progress.clock = frame.time - clockOffset;
    lastFrame_.SetTime(frame.time >= 0 ? frame.time : progress.clock + clockOffset, 0);
    lastFrame_.frameType = frame.type;
    lastFrame_.pictureStructure = frame.structure;
    AdvanceClock(frame);
    progress.canPreview = true;
    const Status status = DeliverLastFrame(out);
    // Needs `out` to exist, which `GetFrame` has checked. The flag tells the caller of damage
    // while the status remains that of the delivery.
    out->flags = frame.damaged ? 1 : 0;
    return status;
}

Status MPEG2VideoDecoder::GetInfo(BaseCodecParams* params) {
    if (!state_) return Status::NotInitialized;
    if (params == nullptr) return Status::NullArgument;
    params->profile = state_->params.profile;
    params->level = state_->params.level;
    if (auto* videoParams = DynamicCast<VideoDecoderParams>(params)) {
        *videoParams = state_->params;
        // Set after the whole copy, whose own `info` dates from `Init` and does not know what the
        // sequence headers have changed.
        videoParams->info = info_;
    }
    return Status::Ok;
}

Status MPEG2VideoDecoder::Close() {
    state_.reset();
    return BaseCodec::Close();
}

Status MPEG2VideoDecoder::Reset() {
    if (!state_) return Status::NotInitialized;
    state_->progress = {};
    return Status::Ok;
}

Status MPEG2VideoDecoder::SetParams(BaseCodecParams* params) {
    if (!state_) return Status::NotInitialized;
    const auto* videoParams = DynamicCast<VideoDecoderParams>(params);
    if (videoParams == nullptr) return Status::NullArgument;
    // Each call replaces the trick mode, so setting the playback rate also ends a mode that left
    // out pictures.
    state_->progress.trickMode = videoParams->trickModes;
    if (videoParams->trickModes == kSetPlaybackRate) state_->playbackRate = videoParams->playbackRate;
    return Status::Ok;
}

Status MPEG2VideoDecoder::ResetSkipCount() {
    constexpr int kForgivenSkips = 10;
    // Takes back up to ten pending skips.
    return SkipVideoFrame(-kForgivenSkips);
}

Status MPEG2VideoDecoder::SkipVideoFrame(int count) {
    if (!state_) return Status::NotInitialized;
    // -1 to -3 take back a single skip, larger negative counts their full number: from 4 pending,
    // -2 leaves 3 and -10 leaves 0. The sum is formed in 64 bits, so it cannot overflow before it
    // is clamped.
    const int64_t change = count < 0 && count >= -3 ? -1 : count;
    state_->pendingSkips = static_cast<int>(std::clamp<int64_t>(state_->pendingSkips + change, 0, INT32_MAX));
    return Status::Ok;
}

Status MPEG2VideoDecoder::PreviewLastFrame(VideoData* out, BaseCodec* stage) {
    if (!state_) return Status::NotInitialized;
    // After `Reset` or a change of geometry there is nothing to preview until another frame has
    // been output.
    return state_->progress.canPreview ? VideoDecoder::PreviewLastFrame(out, stage) : Status::NotEnoughData;
}

Status MPEG2VideoDecoder::GetUserData(MediaData* out) {
    if (!state_) return Status::NotInitialized;
    if (out == nullptr) return Status::NullArgument;
    auto& queue = state_->progress.userData;
    if (queue.empty()) return Status::NotEnoughData;
    // Moved into the state so that the bytes handed out outlive the queue entry. The next
    // successful fetch replaces them.
    state_->fetchedUserData = std::move(queue.front());
    queue.pop_front();
    out->SetData(state_->fetchedUserData);
    return Status::Ok;
}

std::unique_ptr<VideoDecoder> CreateMPEG2VideoDecoder() {
    return std::make_unique<MPEG2VideoDecoder>();
}

}  // namespace qre
