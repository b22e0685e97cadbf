#include "core/containers/mpeg2/mux/mpeg2_muxer.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "core/containers/mpeg2/mux/ps_chunk_writer.h"
#include "core/containers/mpeg2/mux/ts_chunk_writer.h"

namespace qre {

using namespace mpeg2systems;

namespace {

constexpr double kClockTick = 1 / kSystemClockRate;
constexpr size_t kMinPackSize = 256;
constexpr size_t kWriteBlockSize = 65536;
/// Of the multiplex rate over the tracks' nominal rates with their packets' headers. A constant rate pays for its
/// margin in null packets; a variable one only where the tracks' rates vary.
constexpr double kConstantRateMargin = 1.1;
constexpr double kVariableRateMargin = 1.5;
/// How far data may lag behind its time, as when a track outruns its nominal rate or has none, before its packets come
/// faster: later, its time stamps would be past before it arrives. Each further `kLagScale` of lag raises the rate e
/// times, so that the lag stays near this whatever the data's rate. A variable rate has no ceiling then, and its
/// multiplex rate itself rises by `kRateLearning` for each packet sent so late, so that a track whose nominal rate was
/// unknown or too low soon needs no more; a constant rate stays, but for Blu-ray's, which may rise to what BD-ROM
/// allows.
constexpr double kLongestLag = 0.15;
constexpr double kLagScale = 0.02;
constexpr double kRateLearning = 1.0 / 1024;
// Bytes a second, arrival stamps included, a little below the 48 Mbit/s so that no 10 ms holds more.
constexpr double kBluRayLargestRate = 0.99 * 48e6 / 8;
constexpr double kPayloadPerPacket = kTsPacketSize - kTsHeaderSize;
/// A longer gap in the data is a leap of the clock, not a stretch of null packets.
constexpr double kLongestNullStretch = 1.0;

OutputForm FormOf(SystemStreamType type) {
    switch (type) {
        case SystemStreamType::MpegPes:
        case SystemStreamType::Mpeg1Pes:
        case SystemStreamType::Mpeg2Pes: return OutputForm::Pes;
        case SystemStreamType::Mpeg1System: return OutputForm::Mpeg1Program;
        case SystemStreamType::Mpeg2Program: return OutputForm::Mpeg2Program;
        case SystemStreamType::Mpeg2Transport: return OutputForm::Transport;
        case SystemStreamType::Mpeg2TransportTts:
        case SystemStreamType::Mpeg2TransportTts0: return OutputForm::BluRayTransport;
        default: return OutputForm::Elementary;
    }
}

}  // namespace

MPEG2Muxer::~MPEG2Muxer() {
    std::ignore = MPEG2Muxer::Close();
}

Status MPEG2Muxer::Init(MuxerParams* params) {
    std::ignore = Close();
    refusal_.clear();
    if (params == nullptr || params->dataWriter == nullptr) return Status::NullArgument;
    if (params->tracks.empty()) return Status::InvalidParameter;
    if (const Status status = CopyMuxerParams(params); Failed(status)) return status;

    const auto* own = DynamicCast<MPEG2MuxerParams>(params);
    params_ = own ? *own : MPEG2MuxerParams();
    static_cast<MuxerParams&>(params_) = *params;
    form_ = FormOf(params_.systemStreamType);
    constantRate_ = params_.constantRate || form_ == OutputForm::BluRayTransport;

    // Each is due at once. ETSI TR 101 290, 5.2.1: a transport stream repeats its PAT and PMT at least every 0.5 s, so
    // that a receiver that joins it late soon finds its programs. A program stream's system header is repeated seldom.
    const bool bluRay = form_ == OutputForm::BluRayTransport;
    if (bluRay) {
        programRepetition_ = {.interval = 0.05, .last = -0.1};
    } else if (IsTransport(form_)) {
        programRepetition_ = {.interval = 0.1, .last = -0.2};
    } else {
        programRepetition_ = {.interval = 4.9, .last = -5.0};
    }
    selectionRepetition_ = {.interval = 0.8, .last = -1.0};
    lastReferenceTime_ = 0;
    packCount_ = 0;
    nextSlot_ = -1.0;
    pcrWriter_ = nullptr;

    const Status status = CreateWriters();
    if (Failed(status)) std::ignore = Close();
    return status;
}

Status MPEG2Muxer::CreateWriters() {
    if (form_ == OutputForm::Elementary) return CreateElementaryWriter();
    if (form_ == OutputForm::Pes && tracks_.size() != 1) return Status::InvalidParameter;

    std::vector<TrackPlan> plans;
    if (const Status status = PlanTracks(form_, tracks_, params_.pmtPid, plans); Failed(status)) return status;
    if (IsTransport(form_)) return CreateTransportWriters(plans);

    const uint32_t packRate = form_ == OutputForm::Pes ? 0 : params_.packRate;
    packLayout_.emplace(form_, std::max<size_t>(params_.packSize, kMinPackSize), packRate, plans);
    for (const TrackPlan& plan : plans) {
        writers_.push_back(std::make_unique<MPEG2PSChunkWriter>(plan, params_.frameTypeMask, *packLayout_));
    }
    return Status::Ok;
}

Status MPEG2Muxer::CreateElementaryWriter() {
    using enum SystemStreamType;
    const SystemStreamType type = params_.systemStreamType;
    const bool needsVideo = type == Mpeg1Video || type == Mpeg2Video || type == Mpeg4Video || type == H264;
    const bool needsAudio = type == MpegAudio || type == Mpeg2Audio;
    if (tracks_[0].Video() ? needsAudio : needsVideo) return Status::InvalidParameter;

    writers_.push_back(std::make_unique<MPEG2ChunkWriter>(TrackPlan()));
    return Status::Ok;
}

Status MPEG2Muxer::CreateTransportWriters(std::span<const TrackPlan> plans) {
    const bool bluRay = form_ == OutputForm::BluRayTransport;
    const TrackPlan& clockTrack = plans[std::max(GetTrackIndex(MuxerTrackType::Video, 0), 0)];
    const ProgramLayout program{.bluRay = bluRay,
                                .transportStreamId = params_.transportStreamId,
                                .programNumber = params_.programNumber,
                                .pmtPid = params_.pmtPid,
                                .pcrPid = bluRay ? kBluRayPcrPid : clockTrack.pid,
                                .tracks = plans};
    programTables_ = {PATTableWriter(program), PMTTableWriter(program)};
    if (!std::ranges::all_of(programTables_, &TableWriter::Fits)) {
        // Each table is written in one transport packet (psi_writers.cpp), and a program's map lists all its streams
        // (ISO/IEC 13818-1, 2.4.4.8), 5 bytes or more each.
        refusal_ = "The program map table of " + std::to_string(plans.size()) +
                   " streams does not fit in the one transport packet in which it is written: write fewer streams "
                   "into one transport stream.";
        return Status::InvalidParameter;
    }
    if (bluRay) selectionTable_.emplace(program);

    // A constant rate is a margin above the streams' own: where one gives only its level's ceiling, as MPEG-2 video of
    // a variable rate does, a constant rate would be mostly null packets, and the data sets the pace instead.
    if (!params_.constantRate && std::ranges::any_of(plans, &TrackPlan::rateIsCeiling)) constantRate_ = false;
    double byteRate = 0;
    for (const TrackPlan& plan : plans) {
        const bool carriesPcr = !bluRay && &plan == &clockTrack;
        auto writer = std::make_unique<MPEG2TSChunkWriter>(plan, carriesPcr, params_.systemClockDelay);
        if (carriesPcr) pcrWriter_ = writer.get();
        writers_.push_back(std::move(writer));
        byteRate += plan.bitRate / 8.0;
    }

    // Each packet carries 184 bytes of a track at most; the tables come every 0.05 s at most, four packets at a time.
    const double packetSize = static_cast<double>(kTsPacketSize + (bluRay ? kArrivalStampSize : 0));
    const double margin = constantRate_ ? kConstantRateMargin : kVariableRateMargin;
    const double rate = byteRate * margin * packetSize / kPayloadPerPacket + 4 * packetSize / 0.05;
    packetDuration_ = packetSize / (bluRay ? std::min(rate, kBluRayLargestRate) : rate);
    shortestPacketDuration_ = bluRay ? packetSize / kBluRayLargestRate : constantRate_ ? packetDuration_ : kClockTick;
    return Status::Ok;
}

Status MPEG2Muxer::Close() {
    const std::scoped_lock lock(mutex_);
    for (const auto& writer : writers_) writer->PutEndOfStream();
    const Status status = WritingPass(true);

    writers_.clear();
    programTables_.clear();
    selectionTable_.reset();
    packLayout_.reset();
    writeStatus_ = Status::Ok;
    std::ignore = Muxer::Close();
    return status;
}

Status MPEG2Muxer::CheckWriter(int track) const {
    if (const Status status = CheckTrack(track); Failed(status)) return status;
    return track < std::ssize(writers_) ? writeStatus_ : Status::NotInitialized;
}

Status MPEG2Muxer::PutData(MediaData* data, int track) {
    if (data == nullptr) return Status::NullArgument;
    const std::scoped_lock lock(mutex_);
    if (const Status status = CheckWriter(track); Failed(status)) return status;

    refusal_.clear();
    // Pictures that wait for their decoding times must not be what keeps a track full.
    MPEG2ChunkWriter& writer = *writers_[track];
    while (writer.IsFull(data->GetDataSize())) {
        if (!ReleaseHeldPictures()) return Status::NoBufferSpace;
        if (const Status status = WritingPass(false); Failed(status)) return status;
    }
    const Status status = writer.PutSample(data->Data(), data->GetStartTime(), data->GetEndTime());
    if (status == Status::InvalidParameter) {
        // ISO/IEC 13818-1, 2.4.3.7: the first PES packet of a track carries the time of its first access unit.
        refusal_ = "Stream " + std::to_string(track + 1) +
                   " begins with a sample without a time, and a multiplexed "
                   "stream must begin with the time of its first frame.";
    }
    return Failed(status) ? status : WritingPass(false);
}

/// Releases one picture of each track that has run dry.
bool MPEG2Muxer::ReleaseHeldPictures() {
    bool released = false;
    for (const auto& writer : writers_) released |= !writer->HasChunk() && writer->ReleaseHeldPicture(true);
    return released;
}

Status MPEG2Muxer::PutEndOfStream(int track) {
    const std::scoped_lock lock(mutex_);
    if (const Status status = CheckWriter(track); Failed(status)) return status;

    writers_[track]->PutEndOfStream();
    return WritingPass(false);
}

Status MPEG2Muxer::Flush() {
    const std::scoped_lock lock(mutex_);
    for (const auto& writer : writers_) {
        while (writer->ReleaseHeldPicture()) continue;
    }
    return WritingPass(true);
}

Status MPEG2Muxer::GetTrackStatus(int track, double& time) {
    const std::scoped_lock lock(mutex_);
    const Status status = CheckWriter(track);
    return Failed(status) ? status : writers_[track]->GetStatus(time);
}

MPEG2ChunkWriter* MPEG2Muxer::ChooseWriter(bool flush, double& orderingTime) const {
    MPEG2ChunkWriter* earliest = nullptr;
    for (const auto& writer : writers_) {
        double time = 0;
        const Status status = writer->GetStatus(time);
        if (status == Status::NotEnoughData && !flush) return nullptr;
        if (status == Status::Ok && (earliest == nullptr || time < orderingTime)) {
            earliest = writer.get();
            orderingTime = time;
        }
    }
    return earliest;
}

Status MPEG2Muxer::WritingPass(bool flush) {
    double orderingTime = 0;
    while (MPEG2ChunkWriter* writer = ChooseWriter(flush, orderingTime)) {
        if (!writer->HasChunk() || Failed(writeStatus_)) break;

        double time = orderingTime - params_.systemClockDelay;
        if (IsTransport(form_)) {
            WaitForData(time);
            WriteTables();
            if (pcrWriter_ && writer != pcrWriter_ && pcrWriter_->IsPcrDue(nextSlot_)) {
                pcrWriter_->WritePcrPacket(out_, BeginPacket());
            }
            time = BeginPacket();
        } else {
            if (!(time > lastReferenceTime_)) time = lastReferenceTime_ + kClockTick;
            if (packLayout_ && packLayout_->packRate > 0) time = NextPackTime(time);
            if (programRepetition_.IsDue(time)) {
                writer->RequestSystemHeader();
                programRepetition_.last = time;
            }
        }
        writer->WriteChunk(out_, time);
        lastReferenceTime_ = time;
        if (out_.Size() >= kWriteBlockSize) WriteOut();
    }
    WriteOut();
    return writeStatus_;
}

// ISO/IEC 13818-1, 2.4.2.2: the bytes of a transport stream arrive at the rate that the PCRs around them give, and the
// transport buffer of the decoder's model, 512 bytes, takes no bursts.
void MPEG2Muxer::WaitForData(double dueTime) {
    // A time that no clock can reach, or one so far out that a packet's duration no longer moves it, waits for nothing.
    if (!std::isfinite(dueTime) || dueTime + packetDuration_ == dueTime) dueTime = std::max(nextSlot_, 0.0);
    if (nextSlot_ < 0) nextSlot_ = std::max(dueTime, 0.0);
    if (dueTime - nextSlot_ > (constantRate_ ? kLongestNullStretch : 0.0)) nextSlot_ = dueTime;
    // Each packet of Blu-ray's stream carries its arrival time, so that a gap needs no null packets to keep the time.
    // Once the pictures are all written, none is written: the audio that plays on past the last picture's decoding
    // time would otherwise end the file with a stretch of null packets many times its own size, and a reader that
    // looks for the last pictures' times near the end of the file would find none.
    if (form_ == OutputForm::BluRayTransport && ArePicturesWritten()) nextSlot_ = std::max(nextSlot_, dueTime);
    while (dueTime >= nextSlot_ + packetDuration_ && !Failed(writeStatus_)) {
        BeginPacket();
        WriteNullPacket(out_);
        if (out_.Size() >= kWriteBlockSize) WriteOut();
    }
    dueTime_ = dueTime;
}

bool MPEG2Muxer::ArePicturesWritten() const {
    const auto isVideo = [](const auto& writer) { return writer->IsVideo(); };
    return std::ranges::any_of(writers_, isVideo) &&
           std::ranges::all_of(writers_, [](const auto& writer) { return !writer->IsVideo() || writer->IsFinished(); });
}

double MPEG2Muxer::TakeSlot() {
    const double time = nextSlot_;
    const double lag = nextSlot_ - dueTime_;
    if (lag > kLongestLag && !constantRate_)
        packetDuration_ = std::max(packetDuration_ * (1 - kRateLearning), kClockTick);
    const double step =
        lag > kLongestLag ? packetDuration_ * std::exp((kLongestLag - lag) / kLagScale) : packetDuration_;
    nextSlot_ += std::max(step, shortestPacketDuration_);
    lastReferenceTime_ = time;
    return time;
}

void MPEG2Muxer::WriteTables() {
    const auto write = [&](TableWriter& table) {
        BeginPacket();
        table.WriteChunk(out_);
    };
    const double time = nextSlot_;
    const bool programDue = programRepetition_.IsDue(time);
    if (programDue) {
        std::ranges::for_each(programTables_, write);
        programRepetition_.last = time;
    }
    if (form_ != OutputForm::BluRayTransport) return;

    if (selectionRepetition_.IsDue(time)) {
        write(*selectionTable_);
        selectionRepetition_.last = time;
    }
    if (programDue) WritePcrPacket(out_, BeginPacket());
}

double MPEG2Muxer::NextPackTime(double dueTime) {
    // A gap longer than this in the data restarts the schedule at the data, as a jump of the system clock, rather
    // than filling it with padding.
    constexpr double kLongestPadding = 1.0;
    const double packDuration = 1.0 / packLayout_->packRate;
    const auto packTime = [&] { return firstPackTime_ + static_cast<double>(packCount_) * packDuration; };
    if (packCount_ == 0 || dueTime - packTime() > kLongestPadding) {
        firstPackTime_ = dueTime;
        packCount_ = 0;
    }
    while (dueTime >= packTime() + packDuration) {
        WritePaddingPack(out_, *packLayout_, packTime());
        ++packCount_;
        if (out_.Size() >= kWriteBlockSize) WriteOut();
    }
    const double time = packTime();
    ++packCount_;
    return time;
}

double MPEG2Muxer::BeginPacket() {
    const double time = TakeSlot();
    if (form_ == OutputForm::BluRayTransport) {
        out_.PutArrivalStamp(params_.systemStreamType == SystemStreamType::Mpeg2TransportTts0 ? 0 : time);
    }
    return time;
}

void MPEG2Muxer::WriteOut() {
    if (out_.Size() > 0 && !Failed(writeStatus_)) writeStatus_ = params_.dataWriter->PutData(out_.Bytes());
    out_.Clear();
}

}  // namespace qre
