// The demultiplexer interface over a splitter of the codec core.
#pragma once

#include <memory>
#include <set>

#include "codecs/demuxer.h"
#include "core/containers/base/splitter.h"

namespace dazud::codecs {

/// Each stream is read by its own index. A derived class supplies the splitter and the name.
class QreDemuxerBase : public Component<Demuxer> {
public:
    ~QreDemuxerBase() override { QreDemuxerBase::close(); }

    /// Without a stream it opens, but has nothing to describe or to read.
    bool open(Stream* input, DemuxerParams* params) override;
    bool close() override;
    bool isOpen() const override { return splitter_ != nullptr; }
    bool seek(double seconds) override;
    bool read(MediaSample* sample, int32_t streamIndex) override;
    SplitterInfo* splitterInfo() override;
    bool enableStream(int32_t index, bool enable) override;

    void setStreamType(StreamType type) override { streamType_ = type; }
    StreamType streamType() const override { return streamType_; }
    Stream* stream() const override { return stream_.get(); }

protected:
    virtual std::unique_ptr<qre::Splitter> createSplitter() = 0;
    virtual uint32_t splitterFlags() const { return qre::kSplitAudio | qre::kSplitVideo; }
    /// Anything but `Ok` fails `open`.
    virtual qre::Status initSplitter();
    /// Tells the splitter of a change that `enableStream` makes.
    virtual qre::Status enableTrack(uint32_t track, bool enable) { return splitter_->EnableTrack(track, enable); }

    /// Sets the reader, the flags and the type hint.
    void fillSplitterParams(qre::SplitterParams& params) const;

    std::unique_ptr<qre::Splitter> splitter_;
    bool started_ = false;  ///< The splitter has been told to run; the next `read` does so otherwise.

private:
    bool attach(Stream* input);
    bool readFrame(MediaSample& sample, int32_t streamIndex);

    RefPtr<Stream> stream_;
    std::unique_ptr<qre::DataReader> reader_;
    RefPtr<SplitterInfo> info_;
    std::set<int32_t> delivered_;  ///< The streams of which a frame has been read since `open`.
    StreamType streamType_ = StreamType::Unknown;
};

}  // namespace dazud::codecs
