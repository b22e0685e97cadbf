// The multiplexer of MPEG-2 program and transport streams, MPEG-1 system streams and bare PES streams.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/containers/base/muxer.h"
#include "core/containers/mpeg2/mux/chunk_writer.h"
#include "core/containers/mpeg2/mux/ps_chunk_writer.h"
#include "core/containers/mpeg2/mux/psi_writers.h"
#include "core/containers/mpeg2/mux/ts_chunk_writer.h"

namespace qre {

struct MPEG2MuxerParams : MuxerParams {
    /// A pack's payload ends before a picture whose type (`MPEG2MuxerSampleInfo::FrameTypeBit`) is in this mask.
    uint8_t frameTypeMask = 0;
    /// Seconds by which the system clock runs behind the data. Add as much to the samples' times.
    double systemClockDelay = 0.3;
    uint16_t packSize = 2048;  ///< At least 256.
    /// Packs a second, written at that constant rate with padding packs where no data is due, if the tracks' nominal
    /// rates fit; 0, or rates that do not fit, let packs come as the data does. Program streams only.
    uint32_t packRate = 0;
    /// Transport streams: whether null packets keep the rate constant where no data is due. Blu-ray's always do.
    bool constantRate = false;
    uint16_t programNumber = 1;
    uint16_t pmtPid = 0x0100;
    uint16_t transportStreamId = 0;
};

/// Interleaves the tracks by time, and so writes only while every track that has not ended has data. It never seeks.
/// For a system stream type that is no multiplex, it passes track 0 through. A failed write fails every later call.
/// A transport stream's packets follow one another at a multiplex rate, a margin above the tracks' nominal rates, and
/// its PCRs and arrival stamps give each packet's time at that rate.
class MPEG2Muxer : public Muxer {
public:
    ~MPEG2Muxer() override;

    /// `Unsupported` for a track that the form cannot carry, `InvalidParameter` when identifiers clash or run out.
    Status Init(MuxerParams* params) override;
    /// Ends every track and writes what is left.
    Status Close() override;
    /// A video sample's end time, if before its start time, is its decoding time. A track's first sample needs a time.
    Status PutData(MediaData* data, int track) override;
    Status PutEndOfStream(int track) override;
    /// Writes what can be written without waiting for tracks that have no data.
    Status Flush() override;
    Status GetTrackStatus(int track, double& time) override;
    /// Why the last `Init` or `PutData` failed, where a reason is known; empty otherwise.
    const std::string& Refusal() const { return refusal_; }

private:
    /// Something that is written again whenever an interval has passed.
    struct Repetition {
        double interval = 0;
        double last = 0;

        bool IsDue(double time) const { return time - last > interval; }
    };

    Status CreateWriters();
    Status CreateElementaryWriter();
    Status CreateTransportWriters(std::span<const mpeg2systems::TrackPlan> plans);
    Status CheckWriter(int track) const;
    bool ReleaseHeldPictures();
    MPEG2ChunkWriter* ChooseWriter(bool flush, double& orderingTime) const;
    Status WritingPass(bool flush);
    /// The transport stream's clock for the next packet once data due at `dueTime` is to be sent: null packets, or a
    /// leap of the clock, fill the time until then.
    void WaitForData(double dueTime);
    /// The time of the next transport packet, which is given it.
    /// Whether there are video tracks, and each has ended and been written.
    bool ArePicturesWritten() const;
    double TakeSlot();
    void WriteTables();
    /// The system time of the next pack at a constant pack rate, after padding packs for as long as no data is due.
    double NextPackTime(double dueTime);
    /// Opens a transport packet at the next slot, and returns its time.
    double BeginPacket();
    void WriteOut();

    std::mutex mutex_;
    MPEG2MuxerParams params_;
    mpeg2systems::OutputForm form_ = mpeg2systems::OutputForm::Elementary;
    std::vector<std::unique_ptr<MPEG2ChunkWriter>> writers_;
    std::vector<TableWriter> programTables_;
    std::optional<SITTableWriter> selectionTable_;
    Repetition programRepetition_;  // Of the program tables, or of the system header.
    Repetition selectionRepetition_;
    double lastReferenceTime_ = 0;
    bool constantRate_ = false;
    double packetDuration_ = 0;          // Of one transport packet at the multiplex rate.
    double shortestPacketDuration_ = 0;  // At the rate that late data may take.
    double nextSlot_ = -1.0;             // Negative before the first packet.
    double dueTime_ = 0;                 // Of the data that is being sent.
    MPEG2TSChunkWriter* pcrWriter_ = nullptr;
    std::optional<PackLayout> packLayout_;
    double firstPackTime_ = 0;
    uint64_t packCount_ = 0;  // Since `firstPackTime_`.
    mpeg2systems::PacketBytes out_;
    Status writeStatus_ = Status::Ok;
    std::string refusal_;
};

}  // namespace qre
