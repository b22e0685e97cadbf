/*
 * Splits a bare audio or video stream into samples of one stream, index 0. A format's reader finds
 * and times the frames, and the shared splitter turns them into samples, seeks and stream
 * information. Opening runs through the frames once to learn duration, size and description, then
 * rewinds for reading. A reader only goes forward, so each rewind pairs a new reader with a return
 * to the position where the data began. MPEG audio and AAC put steps of their own around that
 * shared opening, and the factories at the end pick the reader.
 */
#include "codecs/elementary/elementary_demuxers.h"

#include <algorithm>
#include <string>

#include "codecs/component.h"
#include "codecs/elementary/elementary_stream_reader.h"
#include "codecs/id3/id3.h"
#include "foundation/streams/file_stream.h"

namespace dazud::codecs {
namespace {

using Frame = ElementaryStreamReader::Frame;

class ElementaryStreamSplitter : public Component<Demuxer> {
public:
    using ReaderFactory = std::unique_ptr<ElementaryStreamReader> (*)();

    ElementaryStreamSplitter(const char* name, ReaderFactory createReader) : name_(name), createReader_(createReader) {}

    const char* name() const final { return name_; }
    // True only once openUpTo has got through its scan and its rewind, as info_ is set after both.
    bool isOpen() const final { return static_cast<bool>(info_); }
    SplitterInfo* splitterInfo() final { return requireOpen() ? info_.get() : nullptr; }

    bool open(Stream* input, DemuxerParams* /*params*/) override {
        close();
        if (!input) return fail(CodecError::InvalidParameter);
        if (isEmptyInput(*input)) return fail(CodecError::InvalidStream, kEmptyInputHint);
        // Elementary audio cut from a broadcast or a playlist may open with ID3v2 tags, as MPEG audio does.
        if (input->canSeek() && !skipId3v2Tags(*input)) return fail(errorFromStream(CodecError::StreamRead, input));
        return openUpTo(*input, ByteWindow::kNoEnd);
    }

    bool close() final {
        clearError();
        info_.reset();
        input_.reset();
        return true;
    }

    bool enableStream(int32_t index, bool enable) final {
        if (!requireOpen()) return false;
        if (index != 0) return fail(CodecError::InvalidParameter);
        info_->streams()->at(0)->setEnabled(enable);
        return true;
    }

    bool read(MediaSample* sample, int32_t streamIndex) final {
        if (!requireOpen()) return false;
        if (!sample || streamIndex != 0) return fail(CodecError::InvalidParameter);
        // next() only moves the window to the frame. Its bytes stay unread until the skip below,
        // so they can still be peeked for the buffer.
        const std::optional<Frame> frame = reader_->next(*input_);
        if (!frame && !input_->failed() && reader_->lostAt()) return fail(CodecError::InvalidStream, lostHint());
        // A stream failure outranks a frame: one found while the input failed is dropped, and the
        // stream's error is reported instead of the end.
        if (!frame || input_->failed()) return failWithoutFrame(CodecError::EndOfStream);

        sample->setBuffer(createMediaBuffer(input_->peek(frame->size).first(frame->size)));
        if (!sample->buffer()) return fail(CodecError::OutOfMemory);
        input_->skip(frame->size);
        sample->setStartTime(frame->startTime);
        sample->setEndTime(frame->endTime);
        // A picture where decoding can start is a key frame, as a program stream's reader marks it: from a start
        // position the pictures after it in decoding order that are shown before it are then left out, as they are
        // from a program or transport stream.
        sample->setFlags(frame->entryPoint && isVideo_ ? kSampleKeyFrame : 0);
        sample->setStreamIndex(0);
        return true;
    }

    // Goes to the last entry point at or before the time.
    bool seek(double seconds) override {
        // The first pass finds which frame to stop before, the second goes there. With entry
        // points at frames 0, 12 and 24 that start at 0, 0.5 and 1 s, a seek to 0.7 s breaks at
        // frame 24 with framesBefore at 12, and the next read gives frame 12. A time before the
        // first entry point leads to the start.
        if (!requireOpen() || !restart()) return false;
        int64_t framesBefore = 0;
        double latest = -1;
        std::optional<Frame> frame;
        for (int64_t index = 0; (frame = skipFrame()); ++index) {
            // Both times count, since a video frame's end time is its decoding time and may be the
            // earlier one: a first picture at 25 frames per second can start at 0.04 s and end at
            // 0.
            latest = std::max({latest, frame->startTime, frame->endTime});
            // Only an entry point ends the scan. Frames come in decoding order, so another frame
            // may start after the wanted time while a later one starts before it.
            if (frame->entryPoint && frame->startTime > seconds) break;
            if (frame->entryPoint) framesBefore = index;
        }
        if (latest < seconds || input_->failed()) return failWithoutFrame(CodecError::EndOfStream);

        if (!restart()) return false;
        // The frames go through the reader instead of being jumped over, because it derives their
        // times from those it has already seen.
        for (; framesBefore > 0; --framesBefore) skipFrame();
        return true;
    }

protected:
    bool openUpTo(Stream& stream, int64_t end) {
        input_.emplace(&stream, end);
        start_ = input_->position();
        if (!restart()) return false;
        double duration = 0;
        framesBytes_ = 0;
        while (const std::optional<Frame> frame = skipFrame()) {
            duration = std::max({duration, frame->startTime, frame->endTime});
            framesBytes_ += static_cast<int64_t>(frame->size);
        }
        // The reader's own figure wins where it gives one, since the latest time seen may not be
        // how long the frames last.
        duration = reader_->duration().value_or(duration);
        // Description, header frame and refusal are taken from the reader that made the scan,
        // before restart() replaces it.
        const RefPtr<StreamInfo> description = reader_->streamInfo();
        const std::vector<uint8_t> headerFrame = reader_->headerFrame();
        if (!description || input_->failed()) {
            const char* refusal = reader_->refusal();
            return failWithoutFrame(CodecError::InvalidStream,
                                    refusal ? refusal : "No frame is found: no frame header is followed by the next.");
        }
        if (!restart()) return false;

        description->setDuration(duration);
        // Frame::entryPoint is true by default, so read() needs this to keep the key frame flag to
        // video.
        isVideo_ = description->mediaType() == MediaType::Video;
        info_ = createSplitterInfo();
        info_->setStreamType(description->streamType());
        SplitterStreamInfo* found = info_->addStream(description);
        found->setEnabled(true);
        if (!headerFrame.empty()) found->setLeadingFrame(createMediaBuffer(headerFrame));
        return true;
    }

    /// Of the frames alone, without what lies between them (zeros, junk).
    int64_t framesSize() const { return framesBytes_; }

private:
    bool restart() {
        // A new reader also drops the old one's clock and lostAt(), which would otherwise carry
        // over into the next pass.
        reader_ = createReader_();
        return input_->seek(start_) || fail(CodecError::Failed);
    }

    std::optional<Frame> skipFrame() {
        const std::optional<Frame> frame = reader_->next(*input_);
        if (frame) input_->skip(frame->size);
        return frame;
    }

    // A search that gives up before the end of the data ends the stream in damage, not at its end.
    std::string lostHint() const {
        // Call only when lostAt() holds a value, as read() checks first.
        return "No frame follows byte " + std::to_string(*reader_->lostAt()) +
               ": the search for the next one gives up before the end of the data.";
    }

    bool failWithoutFrame(CodecError unlessTheStreamFailed, const char* hint = nullptr) {
        return input_->failed() ? fail(errorFromStream(CodecError::StreamRead, input_->stream()))
                                : fail(unlessTheStreamFailed, hint);
    }

    const char* name_;
    ReaderFactory createReader_;
    std::optional<ByteWindow> input_;
    int64_t start_ = 0;
    int64_t framesBytes_ = 0;
    bool isVideo_ = false;
    std::unique_ptr<ElementaryStreamReader> reader_;
    RefPtr<SplitterInfo> info_;
};

class MPADemuxer final : public ElementaryStreamSplitter {
public:
    MPADemuxer() : ElementaryStreamSplitter("mpeg-audio-demuxer", createMpaStreamReader) {}

    bool open(Stream* input, DemuxerParams* /*params*/) override {
        close();
        if (!input) return fail(CodecError::InvalidParameter);
        if (!input->isOpen()) return fail(CodecError::InvalidStream, u"Stream is not opened.");
        if (isEmptyInput(*input)) return fail(CodecError::InvalidStream, kEmptyInputHint);
        const std::optional<Id3Tags> tags = readId3Tags(*input);
        if (!tags)
            return fail(errorFromStream(input->canSeek() ? CodecError::StreamRead : CodecError::StreamSeek, input));
        // The window ends at audioEnd, so the search for frames doesn't run past it. Metadata has
        // to wait for this call, which creates the splitter information.
        if (!openUpTo(*input, tags->audioEnd)) return false;
        splitterInfo()->setMetadata(tags->metadata);
        return true;
    }
};

class AACSplitter final : public ElementaryStreamSplitter {
public:
    AACSplitter() : ElementaryStreamSplitter("aac-splitter", createAdtsFrameReader) {}

    bool open(Stream* input, DemuxerParams* params) override {
        if (!ElementaryStreamSplitter::open(input, params)) return false;
        StreamInfo& audio = *splitterInfo()->streams()->at(0)->streamInfo();
        // Average over the whole stream: 480000 bytes of frames in 30 s give 128000 bits per
        // second. The cap keeps the cast in range, also when a zero duration makes the quotient
        // infinite.
        return audio.setBitrate(static_cast<int32_t>(
            std::min<double>(8.0 * static_cast<double>(framesSize()) / audio.duration(), INT32_MAX)));
    }

    bool seek(double /*seconds*/) override { return fail(CodecError::NotImplemented); }
};

}  // namespace

RefPtr<Demuxer> createMpegAudioDemuxer() {
    return makeRef<MPADemuxer>();
}

RefPtr<Demuxer> createAc3Demuxer() {
    return makeRef<ElementaryStreamSplitter>("ac3-demuxer", createAc3StreamReader);
}

RefPtr<Demuxer> createDtsDemuxer() {
    return makeRef<ElementaryStreamSplitter>("dts-demuxer", createDtsStreamReader);
}

RefPtr<Demuxer> createAacSplitter() {
    return makeRef<AACSplitter>();
}

RefPtr<Demuxer> createMpeg2VideoDemuxer() {
    return makeRef<ElementaryStreamSplitter>("mpeg2-video-demuxer", createM2vStreamReader);
}

}  // namespace dazud::codecs
