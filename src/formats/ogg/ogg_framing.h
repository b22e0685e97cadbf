// libogg's page and packet framing, with owners for its records.
#pragma once

#include <kestrune/cxx/stream.h>
#include <ogg/ogg.h>

#include <optional>

#include "foundation/error_codes.h"

namespace dazud::codecs {

/// One logical stream: pages in and packets out, or the reverse.
class OggLogicalStream {
public:
    explicit OggLogicalStream(int serial) { ogg_stream_init(&state_, serial); }
    ~OggLogicalStream() { ogg_stream_clear(&state_); }
    OggLogicalStream(const OggLogicalStream&) = delete;
    OggLogicalStream& operator=(const OggLogicalStream&) = delete;

    int serial() const { return static_cast<int>(state_.serialno); }
    ogg_stream_state* state() { return &state_; }

    /// The next whole packet, valid until the next page goes in. Gaps are passed over.
    std::optional<ogg_packet> nextPacket();

private:
    ogg_stream_state state_{};
};

/// The pages of an input from its first byte on. It keeps its own position, so several may share the input.
class OggPageReader {
public:
    /// Reads from byte `position` of `input` on.
    explicit OggPageReader(Stream& input, int64_t position = 0) : input_(input), position_(position) {
        ogg_sync_init(&sync_);
    }
    ~OggPageReader() { ogg_sync_clear(&sync_); }
    OggPageReader(const OggPageReader&) = delete;
    OggPageReader& operator=(const OggPageReader&) = delete;

    /// The page is valid until the next call. Without one, the result is `EndOfStream` or why the input failed. Zero
    /// bytes that run on for `kLongestZeros` without a page end the stream, as a file allocated ahead of its writing
    /// holds them after its last page; no page is that long.
    CodecError read(ogg_page& page);

    static constexpr int64_t kLongestZeros = int64_t{1} << 20;

    /// Of the next page of the logical stream `serial` after the page last read: none, or whether that page begins
    /// the stream again (RFC 3533, 4: the next link of a chain that keeps the serial number). Reads ahead without
    /// moving on.
    std::optional<bool> nextBeginsStream(int serial);

private:
    Stream& input_;
    int64_t position_;                      // Of the next byte to be read.
    std::optional<int64_t> lastPageStart_;  // Of the page last read, while the next is not yet found.
    int64_t zerosRead_ = 0;                 // Since the last page, in blocks of nothing else.
    ogg_sync_state sync_{};
};

}  // namespace dazud::codecs
