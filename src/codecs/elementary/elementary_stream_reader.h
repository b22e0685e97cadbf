// Finds and times the frames of one kind of bare stream.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "codecs/byte_window.h"
#include "codecs/media/stream_info.h"

namespace dazud::codecs {

/// Reads a stream once, from its start.
class ElementaryStreamReader {
public:
    struct Frame {
        size_t size = 0;
        double startTime = 0;
        double endTime = 0;
        bool entryPoint = true;  ///< Decoding can start here.
    };

    virtual ~ElementaryStreamReader() = default;

    /// Moves `input` to the next whole frame, which the caller then consumes. Nothing when there is none.
    virtual std::optional<Frame> next(ByteWindow& input) = 0;
    /// How long the frames read so far last, in seconds, where that is not the latest time that they give; else
    /// nothing.
    virtual std::optional<double> duration() const { return std::nullopt; }
    /// What the first frame says of the stream; null before it is found.
    RefPtr<StreamInfo> streamInfo() const { return streamInfo_; }
    /// The frame that the encoder put in front of the stream for players and that carries no sound (the Xing, Info or
    /// VBRI frame of MPEG audio layer III), which `next` passed over; empty when there was none.
    const std::vector<uint8_t>& headerFrame() const { return headerFrame_; }
    /// Why no frame was found, where the stream is of a kind that is not read; null otherwise.
    const char* refusal() const { return refusal_; }
    /// Where `next` began the search for the next frame that gave up before the end of the data; nothing where the
    /// data ended.
    std::optional<int64_t> lostAt() const { return lostAt_; }

protected:
    RefPtr<StreamInfo> streamInfo_;
    std::optional<int64_t> lostAt_;
    std::vector<uint8_t> headerFrame_;
    const char* refusal_ = nullptr;
};

std::unique_ptr<ElementaryStreamReader> createMpaStreamReader();
std::unique_ptr<ElementaryStreamReader> createAc3StreamReader();
std::unique_ptr<ElementaryStreamReader> createDtsStreamReader();
std::unique_ptr<ElementaryStreamReader> createAdtsFrameReader();
std::unique_ptr<ElementaryStreamReader> createM2vStreamReader();

}  // namespace dazud::codecs
