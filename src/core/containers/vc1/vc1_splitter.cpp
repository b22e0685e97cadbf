#include "core/containers/vc1/vc1_splitter.h"

#include <algorithm>
#include <array>
#include <optional>

#include "bitstream/byte_order.h"
#include "bitstream/start_code.h"
#include "core/containers/base/data_extent.h"

namespace qre {
namespace {

constexpr size_t kWordSize = 4;
constexpr double kDurationWithoutBitrate = 10800.0;
// Past so many frames of an RCV file, the rest are estimated by the average size of those counted.
constexpr uint64_t kMostCountedFrames = uint64_t{1} << 20;

// The four bytes of a start code, read as a little-endian number.
constexpr uint32_t StartCodeValue(uint8_t code) {
    return uint32_t{code} << 24 | 0x010000;
}

void PadToWords(std::vector<uint8_t>& bytes) {
    bytes.resize((bytes.size() + kWordSize - 1) / kWordSize * kWordSize);
}

// The frames of an RCV file from `firstFrame` on that begin in its first `size` bytes, each of which lasts a frame
// period whether it is coded or skipped (SMPTE 421M Annex L), by their size words; and where the last of them ends.
// Nothing when the source cannot be read at will; it is left where it was.
struct RcvFrames {
    uint64_t count = 0;
    uint64_t end = 0;
};

std::optional<RcvFrames> CountRcvFrames(DataReader& reader, uint64_t firstFrame, uint64_t size) {
    const uint64_t resume = reader.GetPosition();
    uint64_t frames = 0;
    uint64_t at = firstFrame;
    // A frame that begins in the data is whole in the file, though the zeros of its last bytes lie after the data.
    const uint64_t fileSize = reader.GetSize();
    for (; frames < kMostCountedFrames && at < size && fileSize >= vc1::kRcvFrameHeaderBytes &&
           at <= fileSize - vc1::kRcvFrameHeaderBytes;
         ++frames) {
        std::array<uint8_t, kWordSize> word{};
        if (Failed(ReadDataAt(reader, at, word))) break;
        at += vc1::kRcvFrameHeaderBytes + (LoadLittleEndian<uint32_t>(word.data()) & vc1::kRcvFrameSizeMask);
    }
    if (Failed(reader.SetBytePosition(resume)) || frames == 0) return std::nullopt;
    if (frames == kMostCountedFrames && at < size) {
        frames += (size - at) / ((at - firstFrame) / frames);
        at = size;
    }
    return RcvFrames{frames, at};
}

}  // namespace

Status VC1Splitter::Init(SplitterParams* params) {
    static_cast<void>(Close());
    failure_.clear();
    if (params == nullptr || params->dataReader == nullptr) return Status::NullArgument;
    info_.flags = params->flags & ~kSplitAudio;
    info_.systemStreamType = SystemStreamType::Vc1;
    const Status status = ReadFirstUnit(*params->dataReader);
    if (Failed(status)) static_cast<void>(Close());
    return status;
}

Status VC1Splitter::ReadFirstUnit(DataReader& reader) {
    VC1Input& input = input_.emplace(reader);
    if (Failed(input.Fill(kWordSize))) return Status::Failed;
    // Too short to hold a sequence header or an RCV record.
    if (input.Bytes().size() < kWordSize) return Status::InvalidStream;
    hasStartCodes_ = LoadLittleEndian<uint32_t>(input.Bytes().data()) == StartCodeValue(vc1::kSequenceHeaderCode);
    if (hasStartCodes_) {
        constructor_ = std::make_unique<vc1_frame_constructor_vc1>();
    } else {
        constructor_ = std::make_unique<vc1_frame_constructor_rcv>();
    }

    vc1::SequenceHeader header;
    if (Failed(constructor_->GetNextFrame(input, unit_))) {
        // An RCV file header that cannot be read says why; the header is still in the input.
        size_t length = 0;
        if (!hasStartCodes_) {
            const Status status = vc1::ReadRcvHeader(input.Bytes(), header, length, &failure_);
            if (Failed(status) && !failure_.empty()) return status;
        }
        return Status::InitFailed;
    }
    if (Failed(constructor_->ParseSeqHeader(unit_, header))) return Status::InitFailed;
    if (header.width > vc1::kLargestSide || header.height > vc1::kLargestSide) {
        failure_ = "The pictures are " + std::to_string(header.width) + "x" + std::to_string(header.height) +
                   ", larger than VC-1 is read: at most " + std::to_string(vc1::kLargestSide) + "x" +
                   std::to_string(vc1::kLargestSide) + ".";
        return Status::Unsupported;
    }
    TrackInfo& track = *info_.tracks.emplace_back(std::make_unique<TrackInfo>());
    track.type = TrackType::Vc1;
    track.enabled = true;
    track.video.emplace();
    Describe(header);
    // The data, without the zeros that may follow it, which hold no frame; an RCV file's last frame is whole, though
    // its last bytes may be zeros.
    const uint64_t resume = reader.GetPosition();
    const uint64_t dataSize = FindDataExtent(reader, reader.GetSize()).end;
    if (Failed(reader.SetBytePosition(resume))) return Status::Failed;
    const double bits = 8.0 * static_cast<double>(dataSize);
    const std::optional<RcvFrames> frames =
        hasStartCodes_ ? std::nullopt : CountRcvFrames(reader, unit_.size(), dataSize);
    if (reader.GetSize() > 0) input.EndAt(frames ? std::max(frames->end, dataSize) : dataSize);
    if (frames && track.video->frameRate > 0) {
        track.video->duration = static_cast<double>(frames->count) / track.video->frameRate;
    } else {
        track.video->duration =
            bits != 0 && track.video->bitrate != 0 ? bits / track.video->bitrate : kDurationWithoutBitrate;
    }
    return Status::Ok;
}

void VC1Splitter::Describe(const vc1::SequenceHeader& header) {
    VideoStreamInfo& video = *info_.tracks.front()->video;
    video.streamType = VideoStreamType::Vc1;
    video.streamSubType = hasStartCodes_ ? VideoStreamSubType::Vc1StartCodes : VideoStreamSubType::Vc1Rcv;
    video.colorFormat = ColorFormat::YUV420;
    video.width = ClampToInt(header.width);
    video.height = ClampToInt(header.height);
    video.aspectRatioX = ClampToInt(header.sampleAspect.x);
    video.aspectRatioY = ClampToInt(header.sampleAspect.y);
    video.interlaceType = header.interlace ? InterlaceType::TopFieldFirst : InterlaceType::Progressive;
    video.frameRate = header.frameRate > 0 ? header.frameRate : header.HintedFrameRate();
    video.bitrate = ClampToInt(header.HintedKilobitRate()) * 1024;
}

Status VC1Splitter::Close() {
    info_ = {};
    unit_ = {};
    input_.reset();
    constructor_.reset();
    return Status::Ok;
}

// Copies the data units of `unit_` without the zeros that may stuff the space between them.
void VC1Splitter::CopyDataUnits(bool indexed) {
    std::vector<uint8_t> unescaped;
    for (auto rest = unit_; rest.size() >= kWordSize;) {
        size_t length = FindStartCode(rest, kWordSize);
        auto dataUnit = rest.first(length);
        rest = rest.subspan(length);
        while (length > kWordSize && dataUnit[length - 1] == 0) --length;
        dataUnit = dataUnit.first(length);

        if (indexed) {
            PadToWords(output_);
            startCodes_.push_back({static_cast<uint32_t>(output_.size()), StartCodeValue(dataUnit[3])});
            RemoveEmulationPrevention(dataUnit, unescaped);
            dataUnit = unescaped;
        }
        output_.insert(output_.end(), dataUnit.begin(), dataUnit.end());
    }
}

Status VC1Splitter::CheckNextData(MediaData* out, uint32_t /*track*/) {
    if (!constructor_) return Status::NotInitialized;
    if (out == nullptr) return Status::NullArgument;
    if (unit_.empty()) {
        std::span<const uint8_t> unit;
        if (const Status status = constructor_->GetNextFrame(*input_, unit); Failed(status)) return status;
        unit_ = unit;
        vc1::SequenceHeader header;
        if (constructor_->ParseSeqHeader(unit_, header) == Status::Ok) Describe(header);
    }

    auto* indexed = DynamicCast<MediaDataEx>(out);
    output_.clear();
    startCodes_.clear();
    if (hasStartCodes_) {
        CopyDataUnits(indexed != nullptr);
    } else {
        output_.assign(unit_.begin(), unit_.end());
        startCodes_.push_back({0, StartCodeValue(vc1::kFrameCode)});
    }
    const size_t size = output_.size();
    PadToWords(output_);
    if ((info_.flags & kSplitIntoWords) != 0) SwapDataBytes(output_);

    if (indexed != nullptr) indexed->SetExData(&startCodes_);
    out->SetData(output_);
    out->SetTime(kUnknownTime);
    return out->SetDataSize(size);
}

Status VC1Splitter::GetNextData(MediaData* out, uint32_t track) {
    const Status status = CheckNextData(out, track);
    if (status == Status::Ok) unit_ = {};
    return status;
}

Status VC1Splitter::GetInfo(const SplitterInfo*& info) {
    info = &info_;
    return Status::Ok;
}

void SwapDataBytes(std::span<uint8_t> data) {
    for (; data.size() >= kWordSize; data = data.subspan(kWordSize)) std::ranges::reverse(data.first(kWordSize));
}

}  // namespace qre
