// The decoder's life, and the way of a frame through it. The input's framing is in input_framing.cpp.
#include "core/vc1dec/vc1_video_decoder.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "platform/processor.h"
#include "primitives/picture/picture_view.h"

namespace qre {
namespace {

// Each thread holds a frame in flight, and delays the display by one: whether asked for or by default, the count
// follows the request or the processors only so far.
constexpr int kMostThreads = 16;
// The frames in flight may take this much memory, however many threads could fill more.
constexpr uint64_t kFramesInFlightBytes = uint64_t{256} << 20;
constexpr double kDefaultFrameRate = 24;
constexpr int kRangeExpansion = 7;  // The range mapping that undoes range reduction.

FrameType FrameTypeOf(const vc1::PictureHeader& header) {
    if (!header.IsReference()) return FrameType::B;
    return header.IsIntra() ? FrameType::I : FrameType::P;
}

primitives::picture::PlaneView ViewOf(const PlaneInfo& plane) {
    return {plane.pointer, plane.pitch, plane.width, plane.height, plane.components, plane.sampleSize};
}

}  // namespace

Status VC1VideoDecoder::Init(BaseCodecParams* baseParams) {
    std::ignore = Close();
    auto* params = DynamicCast<VideoDecoderParams>(baseParams);
    if (params == nullptr || Failed(BaseCodec::Init(params))) return Status::InitFailed;
    SetPostProcessing(params->postProcessing);
    inputInfo_ = params->info;
    info_ = params->info;
    wmvPackaging_ = info_.streamType == VideoStreamType::Wmv;
    swappedWords_ = (params->flags & VideoDecoderParams::kSwappedWords) != 0;
    requestedThreads_ = params->numThreads > 0 ? std::min(params->numThreads, kMostThreads)
                                               : platform::DefaultThreadCount(kMostThreads);
    StartThreads(requestedThreads_);

    MediaData* headerData = params->initialData;
    return headerData != nullptr && headerData->GetDataSize() > 0 ? ProcessHeaderData(*headerData) : Status::Ok;
}

// No frame may be in flight.
void VC1VideoDecoder::StartThreads(int count) {
    tasks_.reset();
    threadCount_ = count;
    framesInFlight_ = threadCount_ + (threadCount_ < 2 ? 1 : 2);
    tasks_ = std::make_unique<vc1::TaskStore>(threadCount_, framesInFlight_);
}

Status VC1VideoDecoder::Close() {
    tasks_.reset();
    stream_.reset();
    references_ = {};
    display_ = {};
    shown_.reset();
    lastFrame_.Close();
    inSample_ = false;
    return BaseCodec::Close();
}

Status VC1VideoDecoder::Reset() {
    if (!stream_) return Status::NotInitialized;
    references_.Forget();
    display_ = {};
    inSample_ = false;
    return Status::Ok;
}

Status VC1VideoDecoder::GetInfo(BaseCodecParams* params) {
    if (!stream_) return Status::NotInitialized;
    if (const Status status = VideoDecoder::GetInfo(params); Failed(status)) return status;
    params->profile = static_cast<int>(stream_->sequence.profile);
    params->level = static_cast<int>(stream_->sequence.level);
    params->numThreads = threadCount_;
    return Status::Ok;
}

Status VC1VideoDecoder::GetFrame(MediaData* in, MediaData* out) {
    if (in != nullptr && in->GetDataSize() == 0) return Status::NotEnoughData;
    if (!tasks_) return Status::NotInitialized;
    auto* picture = DynamicCast<VideoData>(out);
    if (picture == nullptr) return Status::NullArgument;

    ending_ = in == nullptr;
    if (in == nullptr) display_.Flush();
    const Status status = in != nullptr ? ProcessInput(*in) : Status::Ok;
    // An unknown start code is reported only in place of asking for more data.
    if (Failed(status) && status != Status::SyncNotFound) return status;
    if (IsFrameDue()) return OutputFrame(*picture);
    return Failed(status) ? status : Status::NotEnoughData;
}

bool VC1VideoDecoder::ChangesSequence(const vc1::SequenceHeader& header) const {
    return !stream_ || stream_->sequence != header;
}

// False if the input has to wait until the frames still inside have been delivered.
bool VC1VideoDecoder::EndSequence(bool mayPause) {
    display_.Flush();
    ending_ = display_.HasNext();
    if (ending_ && mayPause) return false;
    references_.Forget();
    return true;
}

Status VC1VideoDecoder::StartSequence(const vc1::SequenceHeader& header) {
    if (header.width < 2 || header.height < 2) return Status::SyncNotFound;
    if (header.width > vc1::kLargestSide || header.height > vc1::kLargestSide) return Status::InvalidStream;
    stream_.emplace(header);
    carried_ = {};

    // Each frame in flight holds a picture, and takes a thread.
    const uint64_t affordable = kFramesInFlightBytes / (uint64_t{header.width} * header.height * 3 / 2);
    const auto threads = static_cast<int>(std::clamp<uint64_t>(affordable, 3, requestedThreads_ + 2) - 2);
    if (threads != threadCount_) StartThreads(threads);

    info_.width = static_cast<int>(header.width) & ~1;
    info_.height = static_cast<int>(header.height) & ~1;
    info_.colorFormat = ColorFormat::YUV420;
    if (inputInfo_.bitrate <= 0) info_.bitrate = static_cast<int>(header.HintedKilobitRate()) * 1024;
    const std::array rates = {header.frameRate, inputInfo_.frameRate, header.HintedFrameRate(), kDefaultFrameRate};
    info_.frameRate = *std::ranges::find_if(rates, [](double rate) { return rate > 0; });
    return Status::Ok;
}

Status VC1VideoDecoder::DecodeFrame(Bytes data) {
    vc1::TaskStore::Task& task = tasks_->NextTask();
    if (const Status status = task.descriptor.PrepareFrame(data, *stream_, carried_); Failed(status)) {
        // The only picture that is refused: SMPTE 421M 7.1.1, RESPIC, where MULTIRES of the sequence header is set.
        return Refuse(
            status,
            "A picture gives a RESPIC other than 0, which codes it at a reduced resolution (MULTIRES is set in "
            "the sequence header); that is not decoded (SMPTE 421M 7.1.1).");
    }
    task.workspace.ResizeFor(task.descriptor);
    const vc1::PictureHeader& header = task.descriptor.FrameHeader();
    const vc1::Reference target = references_.Assign(task.descriptor);
    const bool skipped = header.type == vc1::PictureType::Skipped;

    vc1::DisplayFrame frame{
        .frame = target.frame,
        .type = FrameTypeOf(header),
        .repeated = skipped,
        .lumaRangeMapping = target.rangeReduced ? kRangeExpansion : stream_->entry.lumaRangeMapping,
        .chromaRangeMapping = target.rangeReduced ? kRangeExpansion : stream_->entry.chromaRangeMapping,
        .time = std::exchange(sampleTime_, kUnknownTime),
    };
    if (!skipped) tasks_->Submit();
    display_.Push(std::move(frame), header.IsReference());
    return Status::Ok;
}

bool VC1VideoDecoder::IsFrameDue() const {
    return display_.HasNext() && (ending_ || display_.Size() > framesInFlight_);
}

Status VC1VideoDecoder::OutputFrame(VideoData& out) {
    const double period = 1 / info_.frameRate;
    const vc1::DisplayFrame next = display_.Pop(period);
    shown_ = next.frame;
    shown_->Await(vc1::FrameBuffer::kAllLines);

    const int width = shown_->Width() & ~1;
    const int height = shown_->Height() & ~1;
    if (const Status status = lastFrame_.Init(width, height, ColorFormat::YUV420); Failed(status)) return status;
    const vc1::Planes& planes = shown_->Samples();
    lastFrame_.SetPlane(0, planes.luma, planes.lumaStride);
    lastFrame_.SetPlane(1, planes.cb, planes.chromaStride);
    lastFrame_.SetPlane(2, planes.cr, planes.chromaStride);
    for (int plane = 0; plane < lastFrame_.GetPlaneCount(); ++plane) {
        const int mapping = plane == 0 ? next.lumaRangeMapping : next.chromaRangeMapping;
        if (mapping != vc1::kNoRangeMapping) MapRange(plane, mapping);
    }
    lastFrame_.frameType = next.type;
    lastFrame_.SetTime(next.time, next.time + period);

    if (const Status status = DeliverLastFrame(&out); Failed(status)) return status;
    return shown_->damaged && !next.repeated ? Status::Warning : Status::Ok;
}

// Replaces a plane of `lastFrame_` by a mapped copy, so that the reference stays as it is.
void VC1VideoDecoder::MapRange(int index, int coefficient) {
    const primitives::picture::PlaneView source = ViewOf(lastFrame_.Planes()[index]);
    mapped_[index].resize(lastFrame_.Planes()[index].Size());
    lastFrame_.SetPlane(index, mapped_[index].data(), lastFrame_.Planes()[index].pitch);
    RangeMapPlane(source, coefficient, ViewOf(lastFrame_.Planes()[index]));
}

std::unique_ptr<VC1VideoDecoder> CreateVC1VideoDecoder() {
    return std::make_unique<VC1VideoDecoder>();
}

}  // namespace qre
