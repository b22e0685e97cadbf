/*
 * Reads MPEG systems streams through the core's splitters, either as one sequence of frames from
 * all tracks or by track with a threaded splitter. Both classes choose their splitter in
 * createSplitter and prepare it in initSplitter, and leave the rest of opening to QreDemuxerBase.
 * The sequential one scans ahead while it opens, and the frames met there stay queued for later
 * reads. A third factory wraps the sequential one so that it can be fed by pushes.
 */
#include <memory>
#include <tuple>

#include "codecs/containers/core_tracks.h"
#include "codecs/containers/qre_demuxer_base.h"
#include "codecs/mpeg2_systems/mpeg2_systems.h"
#include "codecs/mpeg2_systems/push_demuxer_adapter.h"
#include "codecs/params/container_params.h"
#include "core/containers/mpeg2/demux/threaded_demuxer.h"

namespace dazud::codecs {
namespace {

using qre::Status;

class Mpeg2Demuxer final : public QreDemuxerBase {
public:
    const char* name() const override { return "mpeg2-systems-demuxer-sequential"; }
    int32_t capabilities() const override { return kDemuxerSequential; }
    bool pushBuffer(MediaBuffer* /*buffer*/) override { return fail(CodecError::InvalidOperation); }

    bool open(Stream* input, DemuxerParams* params) override {
        if (!input) {
            close();
            return fail(CodecError::InvalidOperation);
        }
        // Null parameters and those of another type both give null here, which means frames
        // without transport packets.
        const auto* own = dynamic_cast<const Mpeg2DemuxerParams*>(params);
        // initSplitter passes both flags to the core, so they must be set before the base opens.
        outputTsPackets_ = own && own->outputTsPackets;
        outputFrames_ = !own || own->outputFrames;
        return QreDemuxerBase::open(input, params);
    }

    /// A `streamIndex` of 0 or more only labels the frame, whichever stream it is of.
    bool read(MediaSample* sample, int32_t streamIndex) override {
        if (!requireOpen()) return false;
        if (!sample) return fail(CodecError::NullPointer);
        return guarded([&] {
            qre::MediaData frame;
            int track = qre::kNoTrack;
            if (!setStatus(core().GetNextDataQueued(&frame, track))) return false;
            // A negative index asks for the frame's own track number.
            sample->setStreamIndex(streamIndex >= 0 ? streamIndex : track);
            return setStatus(copyFrameToSample(frame, *sample));
        });
    }

private:
    static constexpr size_t kMaxScannedFrames = 100;

    // The cast is unchecked and relies on createSplitter making a qre::Demuxer; the two must
    // change together.
    qre::Demuxer& core() { return static_cast<qre::Demuxer&>(*splitter_); }
    std::unique_ptr<qre::Splitter> createSplitter() override { return std::make_unique<qre::Demuxer>(); }

    Status initSplitter() override {
        qre::DemuxerParams params;
        fillSplitterParams(params);
        params.deliverPackets = outputTsPackets_;
        params.queueFrames = outputFrames_;
        const Status status = splitter_->Init(&params);
        return status == Status::Ok ? scanAhead() : status;
    }

    /// Reads until every track is described. What it reads stays queued. A track of which nothing has come by then is
    /// not there, as the demultiplexer that seeks finds it.
    Status scanAhead() {
        qre::MediaData frame;
        int track = qre::kNoTrack;
        // The limit counts the queued frames of the track read last, so the scan ends once one
        // such count reaches 101, even if another track is still undescribed.
        while (!core().AllTracksStarted() && core().GetQueuedFrameCount(track) <= kMaxScannedFrames) {
            const Status status = core().GetNextDataAnyTrack(&frame, track);
            // A short input or a full buffer only ends the scan, and opening goes on with the
            // tracks found so far.
            if (status == Status::EndOfStream || status == Status::NoBufferSpace) break;
            if (qre::Failed(status)) return Status::Failed;
        }
        core().LeaveOutAbsentTracks();
        return Status::Ok;
    }

    bool outputTsPackets_ = false;
    bool outputFrames_ = true;
};

class Mpeg2DemuxerSelective final : public QreDemuxerBase {
public:
    const char* name() const override { return "mpeg2-systems-demuxer-selective"; }
    int32_t capabilities() const override { return kDemuxerSelective | kDemuxerTypedByCaller; }

    /// The stream is the worker's until that has stopped.
    bool seek(double seconds) override {
        // Whatever Stop returns, the seek goes ahead and its own result is the one reported.
        if (isOpen()) std::ignore = splitter_->Stop();
        started_ = false;
        return QreDemuxerBase::seek(seconds);
    }

private:
    std::unique_ptr<qre::Splitter> createSplitter() override { return std::make_unique<qre::ThreadedDemuxer>(); }
    uint32_t splitterFlags() const override { return qre::kSelectAllAudioAllVideo | qre::kStopAfterDiscovery; }

    Status initSplitter() override {
        const Status status = QreDemuxerBase::initSplitter();
        // Goes back to the start after a successful Init. An input that cannot seek skips this and
        // still opens.
        return status == Status::Ok && stream()->canSeek() ? splitter_->SetTimePosition(0.0) : status;
    }
};

}  // namespace

RefPtr<Demuxer> createMpeg2Demuxer() {
    return makeRef<Mpeg2Demuxer>();
}

RefPtr<Demuxer> createMpeg2DemuxerSelective() {
    return makeRef<Mpeg2DemuxerSelective>();
}

// The adapter runs the inner demultiplexer on a thread of its own, behind an input stream that
// cannot seek.
RefPtr<Demuxer> createMpeg2PushDemuxer() {
    return makeRef<PushDemuxerAdapter>(createMpeg2Demuxer());
}

}  // namespace dazud::codecs
