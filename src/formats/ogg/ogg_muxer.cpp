#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "formats/ogg/ogg.h"
#include "formats/ogg/ogg_framing.h"
#include "formats/vorbis/vorbis_stream.h"
#include "foundation/streams/file_stream.h"
#include "foundation/streams/stream_io.h"

namespace dazud::codecs {
namespace {

constexpr int kFirstSerial = 1000;

// RFC 3533, 4: the first pages of all streams come first, then all their other headers, and only then data.
enum Section { kFirstPages, kHeaders, kData, kSectionCount };

struct OggMuxStream {
    OggMuxStream(int serial, const StreamInfo* description) : framing(serial) {
        if (asAudio(description) && description->streamType() == StreamType::Vorbis)
            vorbisRate = asAudio(description)->sampleRate();
        if (vorbisRate) setup = std::make_unique<VorbisHeaders>();
    }

    // Where the next packet belongs.
    int section() const {
        if (ended) return kSectionCount;
        if (packetCount == 0) return kFirstPages;
        return vorbisRate && packetCount < kVorbisHeaderCount ? kHeaders : kData;
    }

    // The set-up header tells the block size of each packet that follows.
    void takeHeader(std::span<const uint8_t> bytes) {
        if (setup && !setup->complete() && !setup->addLeniently(bytes)) setup.reset();
    }

    // Vorbis I, A.2: a page's granule position is the last sample that its last whole packet completes, and a packet
    // completes a quarter of its own block and of the one before. The samples are counted from the first packet's
    // time, so that the times of a container that keeps them coarser (WebM's milliseconds) or a packet's start in
    // place of its end do not make the positions go back. Headers are at 0, and a packet that is not audio decodes
    // nothing; without a set-up that libvorbis reads, the time of the packet stands, and one without a time stays where
    // the last was. Times count from `origin`, in seconds.
    int64_t granuleOf(const MediaSample* sample, double origin) {
        trimmedEnd.reset();
        if (!vorbisRate) return -1;
        if (isEmpty(sample) || section() != kData) return granule;
        const auto at = [&](double seconds) -> std::optional<int64_t> {
            if (!(seconds >= 0)) return std::nullopt;
            const double position = std::max(seconds - origin, 0.0) * *vorbisRate;
            if (!(position < 0x1p62)) return std::nullopt;
            return std::llround(position);
        };
        const std::optional<int64_t> start = at(sample->startTime());
        const std::optional<int64_t> end = at(sample->endTime());
        const long blockSize = setup && setup->complete() ? packetBlockSize(sample->bytes()) : 0;
        if (blockSize <= 0) {
            if (const auto timed = end ? end : start; timed && !counting) granule = *timed;
            return granule;
        }
        if (!counting) granule = start.value_or(end.value_or(granule));
        counting = true;
        const int64_t before = granule;
        if (lastBlockSize > 0) granule += (lastBlockSize + blockSize) / 4;
        lastBlockSize = blockSize;
        // Vorbis I, A.2: the last page may end the stream before its last packet's samples do, as the packet's end
        // time says.
        if (end && *end >= before && *end < granule) trimmedEnd = *end;
        return granule;
    }

    long packetBlockSize(std::span<const uint8_t> bytes) {
        ogg_packet packet = packetOver(bytes, packetCount);
        return vorbis_packet_blocksize(&setup->info, &packet);
    }

    OggLogicalStream framing;
    std::optional<int32_t> vorbisRate;
    int64_t packetCount = 0;
    int64_t granule = 0;
    bool ended = false;
    std::unique_ptr<VorbisHeaders> setup;
    bool counting = false;  // The granule positions are counted from the packets' block sizes.
    long lastBlockSize = 0;
    std::optional<int64_t> trimmedEnd;  // Of the packet last taken, should it end the stream.

    // The last packet taken and not yet submitted: only the next push tells whether it ends the stream.
    bool holding = false;
    std::vector<uint8_t> heldBytes;
    int64_t heldGranule = -1;
    std::optional<int64_t> heldTrimmedEnd;
};

class OggMuxer final : public MuxerBase {
public:
    OggMuxer() {
        setStreamType(StreamType::OGG);
        setStreamSubType(StreamSubType::None);
    }
    ~OggMuxer() override { close(); }

    const char* name() const override { return "ogg-muxer"; }
    bool isOpen() const override { return !streams_.empty(); }

    bool open(Stream* output, MuxerParams* /*params*/, Metadata* /*metadata*/) override {
        close();
        clearError();
        if (inputs()->empty()) return fail(CodecError::InvalidOperation);
        // Granule positions, and so the pages, are defined here for Vorbis alone.
        for (const auto& input : *inputs()) {
            if (!asAudio(input.get()) || input->streamType() != StreamType::Vorbis)
                return fail(CodecError::Unsupported, u"Ogg is written with Vorbis only.");
        }
        for (int32_t i = 0; i < inputs()->size(); ++i) streams_.emplace_back(kFirstSerial + i, inputs()->at(i));
        output_ = output;
        return true;
    }

    bool close() override {
        clearError();
        bool finished = true;
        for (int32_t i = 0; i < std::ssize(streams_) && finished; ++i) finished = endOfStream(i);
        streams_.clear();
        waiting_ = {};
        origin_.reset();
        output_.reset();
        return finished;
    }

    bool endOfStream(int32_t inputIndex) override { return push(nullptr, inputIndex); }

    // RFC 3533, 6: the end-of-stream flag goes on the stream's last packet. A packet is therefore held until the next
    // push shows whether another follows; an empty packet is written only for a stream that had none.
    bool push(MediaSample* sample, int32_t inputIndex) override {
        if (!report(isOpen() ? CodecError::None : CodecError::InvalidOperation)) return false;
        if (inputIndex < 0 || inputIndex >= std::ssize(streams_)) return fail(CodecError::InvalidParameter);
        OggMuxStream& stream = streams_[inputIndex];
        // RFC 3533, 4: the next link of a chained stream begins with headers of its own, where this writer gives each
        // stream one set. Written as data, they and the link's packets would not decode.
        if (stream.vorbisRate && (stream.ended || stream.packetCount >= kVorbisHeaderCount) && !isEmpty(sample) &&
            (sample->flags() & kSampleFirstPacket) != 0 && isVorbisHeader(sample->bytes(), 0)) {
            return fail(CodecError::Unsupported,
                        u"OggMuxer: The Vorbis stream begins again with headers of its own, as the next link of a "
                        u"chained stream does; one stream of this writer has one set of headers, so the sound of a "
                        u"chain is coded again rather than copied");
        }
        if (stream.ended) {
            return isEmpty(sample) ||
                   fail(CodecError::InvalidOperation,
                        u"OggMuxer: It's not allowed to write after the eos page of an elementary stream");
        }

        const bool hasData = !isEmpty(sample);
        if (stream.holding && !submitHeld(stream, !hasData)) return false;
        if (!hasData) return stream.ended || submit(stream, {}, -1, true);

        // RFC 3533, 6 and Vorbis I, A.2: the file's time starts with its first sound, as an MP4 file's presentation
        // does, so that a source whose clock starts late does not lie that far into granule positions that count from
        // 0. Streams keep the distances between their starts.
        if (!origin_ && stream.section() == kData && std::isfinite(sample->startTime()) && sample->startTime() >= 0)
            origin_ = sample->startTime();
        stream.holding = true;
        stream.heldGranule = stream.granuleOf(sample, origin_.value_or(0));
        stream.heldTrimmedEnd = stream.trimmedEnd;
        stream.heldBytes.assign(sample->bytes().begin(), sample->bytes().end());
        return (sample->flags() & kSampleEndOfStream) == 0 || submitHeld(stream, true);
    }

private:
    bool submitHeld(OggMuxStream& stream, bool endsStream) {
        stream.holding = false;
        const int64_t granule = endsStream ? stream.heldTrimmedEnd.value_or(stream.heldGranule) : stream.heldGranule;
        return submit(stream, stream.heldBytes, granule, endsStream);
    }

    bool submit(OggMuxStream& stream, std::span<const uint8_t> bytes, int64_t granule, bool endsStream) {
        const int section = stream.section();
        if (section != kData && stream.vorbisRate) stream.takeHeader(bytes);
        ogg_packet packet = packetOver(bytes, stream.packetCount);
        packet.e_o_s = endsStream;
        packet.granulepos = granule;
        if (ogg_stream_packetin(stream.framing.state(), &packet) != 0) return fail(CodecError::Failed);
        ++stream.packetCount;
        stream.ended = endsStream;

        const auto takePage = stream.section() != section ? ogg_stream_flush : ogg_stream_pageout;
        for (ogg_page page{}; takePage(stream.framing.state(), &page) != 0;) {
            waiting_[section].insert(waiting_[section].end(), page.header, page.header + page.header_len);
            waiting_[section].insert(waiting_[section].end(), page.body, page.body + page.body_len);
        }
        return writeWhatIsDue() || fail(errorFromStream(CodecError::StreamWrite, output_.get()));
    }

    bool writeWhatIsDue() {
        const int due = std::ranges::min_element(streams_, {}, &OggMuxStream::section)->section();
        for (int section = 0; section <= std::min<int>(due, kData); ++section) {
            const bool written = !output_ || writeFully(*output_, waiting_[section]);
            waiting_[section].clear();
            if (!written) return false;
        }
        return due < kSectionCount || !output_ || output_->flush();
    }

    RefPtr<Stream> output_;
    std::deque<OggMuxStream> streams_;
    std::optional<double> origin_;  // The start of the first packet of sound, from which the file's time counts.
    std::array<std::vector<uint8_t>, kSectionCount> waiting_;
};

}  // namespace

RefPtr<Muxer> createOggMuxer() {
    return makeRef<OggMuxer>();
}

}  // namespace dazud::codecs
