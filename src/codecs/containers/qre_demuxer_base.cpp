/*
 * Drives a core splitter behind the demultiplexer interface. `open` builds the splitter and its
 * reader, initializes the splitter and translates its tracks; `read` starts it when needed and
 * copies one frame into the caller's sample. `isOpen` depends on `splitter_` alone, so a failure
 * that must leave the object closed goes through `close`. `seek` stops the splitter and clears
 * `started_`, which makes the next `read` run it again.
 */
#include "codecs/containers/qre_demuxer_base.h"

#include "codecs/containers/core_tracks.h"
#include "codecs/containers/qre_push_reader.h"
#include "codecs/containers/qre_stream_reader.h"
#include "codecs/core/core_types.h"

namespace dazud::codecs {

using qre::Status;

namespace {

constexpr const char16_t* kNothingDelivered = u"The input holds no frame of this stream that could be read.";
// The one warning a reader gives at the start: the movie was read whole, but the media data after it is cut short.
constexpr const char16_t* kCutShort = u"The file is cut short inside its media data.";

}  // namespace

bool QreDemuxerBase::open(Stream* input, DemuxerParams* /*params*/) {
    // Allows a second `open` on the same object. The stream type survives `close`, so a type set
    // beforehand still reaches the splitter as a hint.
    close();
    clearError();
    if (guarded([&] { return attach(input); })) return true;
    // `attach` sets `splitter_` first, so without this a failed `open` would still count as open.
    // `close` leaves the error record alone, and the reason stays readable.
    close();
    return false;
}

bool QreDemuxerBase::attach(Stream* input) {
    splitter_ = createSplitter();
    stream_ = input;
    // Without a stream the splitter exists but is not initialized here, and `info_` stays null.
    if (!input) {
        reader_ = std::make_unique<QrePushReader>();
        return true;
    }
    reader_ = std::make_unique<QreStreamReader>(*input);
    const Status status = initSplitter();
    // The more telling reasons come first: an empty input, then a truncated one, then the
    // splitter's own words, and last the bare status.
    if (status != Status::Ok && isEmptyInput(*input)) return fail(CodecError::InvalidStream, kEmptyInputHint);
    if (status == Status::Warning) return fail(CodecError::InvalidStream, kCutShort);
    if (const std::string why = splitter_->DescribeFailure(); Failed(status) && !why.empty()) {
        return fail(codecErrorFromStatus(status), why);
    }
    return setStatus(status) && setStatus(splitterInfoFromCore(*splitter_, info_));
}

void QreDemuxerBase::fillSplitterParams(qre::SplitterParams& params) const {
    params.flags = splitterFlags();
    params.dataReader = reader_.get();
    params.systemStreamType = containerTypeToCore({streamType_, StreamSubType::Unknown});
}

Status QreDemuxerBase::initSplitter() {
    qre::SplitterParams params;
    fillSplitterParams(params);
    return splitter_->Init(&params);
}

bool QreDemuxerBase::close() {
    if (splitter_) static_cast<void>(splitter_->Stop());
    // The order matters: the splitter was given a plain pointer to the reader, and a stream reader
    // holds a reference to the stream.
    splitter_.reset();
    reader_.reset();
    stream_.reset();
    info_.reset();
    delivered_.clear();
    started_ = false;
    return true;
}

SplitterInfo* QreDemuxerBase::splitterInfo() {
    return requireOpen() ? info_.get() : nullptr;
}

bool QreDemuxerBase::enableStream(int32_t index, bool enable) {
    if (!requireOpen()) return false;
    if (!info_) return fail(CodecError::InvalidOperation);
    SplitterStreamInfo* entry = info_->streams()->at(index);
    if (!entry) return fail(CodecError::InvalidParameter);
    if (entry->enabled() == enable) return true;
    const Status status = enableTrack(static_cast<uint32_t>(index), enable);
    if (status == Status::InvalidStream) return fail(CodecError::InvalidStream, kNothingDelivered);
    if (!setStatus(status)) return false;
    // Changed only after the splitter has agreed, so the description and the splitter do not drift
    // apart.
    entry->setEnabled(enable);
    return true;
}

bool QreDemuxerBase::seek(double seconds) {
    if (!requireOpen()) return false;
    if (!stream_ || !stream_->canSeek()) return fail(CodecError::StreamSeek);
    // Cleared before the splitter is touched, so the next `read` runs it again even if the move
    // fails.
    started_ = false;
    return guarded([&] {
        if (!setStatus(splitter_->Stop()) || !setStatus(splitter_->SetTimePosition(seconds))) return false;
        if (info_) info_->setPositionOrigin(splitter_->PositionOrigin());
        return true;
    });
}

bool QreDemuxerBase::read(MediaSample* sample, int32_t streamIndex) {
    if (!requireOpen()) return false;
    if (!sample) return fail(CodecError::NullPointer);
    if (info_ && !info_->streams()->at(streamIndex)) return fail(CodecError::InvalidParameter);
    return guarded([&] { return readFrame(*sample, streamIndex); });
}

bool QreDemuxerBase::readFrame(MediaSample& sample, int32_t streamIndex) {
    // A splitter that will not run closes the whole demultiplexer; later calls then report
    // `NotInitialized`.
    if (!started_ && !setStatus(splitter_->Run())) {
        close();
        return false;
    }
    started_ = true;

    qre::MediaData frame;
    const Status status = splitter_->GetNextData(&frame, static_cast<uint32_t>(streamIndex));
    // The end of a stream is an ordinary outcome and goes on to `setStatus` without an
    // explanation.
    if (Failed(status) && status != Status::EndOfStream) {
        const std::string why = splitter_->DescribeReadFailure(static_cast<uint32_t>(streamIndex));
        if (!why.empty()) return fail(codecErrorFromStatus(status), why);
    }
    // A stream that the file lists but that yields nothing must not pass for an empty one.
    if (status == Status::InvalidStream && !delivered_.contains(streamIndex)) {
        return fail(CodecError::InvalidStream, kNothingDelivered);
    }
    if (!setStatus(status)) return false;
    delivered_.insert(streamIndex);
    sample.setStreamIndex(streamIndex);
    return setStatus(copyFrameToSample(frame, sample));
}

}  // namespace dazud::codecs
