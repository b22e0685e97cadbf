// What the readers of WAVE files and of raw PCM share: one audio stream that is a run of equal blocks.
#pragma once

#include <limits>

#include "codecs/demuxer.h"

namespace dazud::codecs {

/// Cuts a stretch of a byte stream into samples, whose times follow from where they lie in it.
class BlockDemuxer : public Component<Demuxer> {
public:
    bool close() final;
    bool isOpen() const final { return static_cast<bool>(info_); }
    bool read(MediaSample* sample, int32_t streamIndex) final;
    SplitterInfo* splitterInfo() final { return requireOpen() ? info_.get() : nullptr; }
    bool enableStream(int32_t index, bool enable) final;

protected:
    struct Layout {
        int64_t offset = 0;                                  ///< of the first block in the stream
        int64_t size = std::numeric_limits<int64_t>::max();  ///< of all blocks
        int32_t blockBytes = 0;
        int32_t readBytes = 0;  ///< of one sample: whole blocks
        double bytesPerSecond = 0;
        bool dropsPartialBlock = false;  ///< at the end
    };

    /// Ends a successful `open`, with `stream` at the first block.
    void setOpen(RefPtr<Stream> stream, RefPtr<SplitterInfo> info, const Layout& layout);

    /// Moves to the block that plays at that time. False if there is none or the stream cannot go there.
    [[nodiscard]] bool seekToBlock(double seconds);

    Stream* input() const { return stream_.get(); }
    const SplitterInfo* info() const { return info_.get(); }

private:
    RefPtr<Stream> stream_;
    RefPtr<SplitterInfo> info_;
    Layout layout_;
    int64_t position_ = 0;  // from the first block
};

}  // namespace dazud::codecs
