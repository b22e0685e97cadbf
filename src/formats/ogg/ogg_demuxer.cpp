#include <algorithm>

#include "formats/described_demuxer.h"
#include "formats/ogg/ogg.h"
#include "formats/ogg/ogg_headers.h"
#include "formats/vorbis/vorbis_comments.h"
#include "foundation/streams/file_stream.h"

namespace dazud::codecs {
namespace {

// Larger granule positions are damage, and would overflow the sums.
constexpr int64_t kMaxGranule = int64_t{1} << 60;
// RFC 3533, 6: header_type, and its flag of a stream's last page.
constexpr int kHeaderTypeByte = 5;
constexpr unsigned char kEndOfStream = 0x04;

struct AudioPacket {
    std::span<const uint8_t> bytes;  // Valid until the next packet is read.
    int64_t start = 0;               // Granule positions.
    int64_t end = 0;
    bool hasGranule = false;
    bool last = false;
};

// The audio packets of one Vorbis stream, from its start.
class VorbisPacketReader {
public:
    VorbisPacketReader(Stream& input, OggStreamRecord& record, int64_t start)
        : pages_(input), framing_(record.framing.serial()), info_(record.vorbis->info), granule_(start) {}

    CodecError read(AudioPacket& result) {
        for (;;) {
            std::optional<ogg_packet> packet = framing_.nextPacket();
            if (!packet) {
                if (const CodecError outcome = readPage(); outcome != CodecError::None) return outcome;
            } else if (packetsSeen_++ >= kVorbisHeaderCount && packet->bytes > 0) {
                result = timed(*packet);
                return CodecError::None;
            }
        }
    }

    /// The samples of all packets so far, whatever the granule positions say.
    int64_t samplesCounted() const { return samplesCounted_; }

private:
    CodecError readPage() {
        if (ogg_stream_eos(framing_.state())) return CodecError::EndOfStream;
        ogg_page page{};
        const CodecError outcome = pages_.read(page);
        if (outcome != CodecError::None || ogg_page_serialno(&page) != framing_.serial()) return outcome;
        // RFC 3533, 6: the end-of-stream flag marks a stream's last page. On a page that others of the stream follow
        // it is damage, and the stream is read on, as ffmpeg reads it. The page's CRC has been checked already.
        if (ogg_page_eos(&page) && pages_.follows(framing_.serial()))
            page.header[kHeaderTypeByte] = static_cast<unsigned char>(page.header[kHeaderTypeByte] & ~kEndOfStream);
        return ogg_stream_pagein(framing_.state(), &page) == 0 ? CodecError::None : CodecError::Failed;
    }

    // Vorbis I, A.2: a packet completes the overlap with the one before. The last granule position may cut it short.
    AudioPacket timed(ogg_packet& packet) {
        const long blockSize = vorbis_packet_blocksize(&info_, &packet);
        const int64_t duration = blockSize > 0 && previousBlockSize_ > 0 ? (previousBlockSize_ + blockSize) / 4 : 0;
        if (blockSize > 0) previousBlockSize_ = blockSize;
        samplesCounted_ += duration;

        const bool hasGranule = packet.granulepos >= 0 && packet.granulepos < kMaxGranule;
        const int64_t end = hasGranule ? packet.granulepos : granule_ + duration;
        const int64_t start = packet.e_o_s ? std::min(granule_, end) : end - duration;
        granule_ = end;
        return {{packet.packet, static_cast<size_t>(packet.bytes)}, start, end, hasGranule, packet.e_o_s != 0};
    }

    OggPageReader pages_;
    OggLogicalStream framing_;
    // libogg numbers a gap in the page sequence as a packet, which a damaged sequence number makes of no gap: the
    // headers are counted here.
    int64_t packetsSeen_ = 0;
    vorbis_info& info_;
    int64_t granule_;
    int64_t samplesCounted_ = 0;
    long previousBlockSize_ = 0;
};

class VorbisTrack {
public:
    VorbisTrack(Stream& input, OggStreamRecord& record) : input_(input), record_(record) {}

    // Reads the stream through for its first and last granule positions.
    CodecError measure() {
        rewind();
        std::optional<int64_t> origin;
        AudioPacket packet;
        CodecError outcome;
        while ((outcome = reader_->read(packet)) == CodecError::None) {
            if (!packet.hasGranule) continue;
            if (!origin)
                origin = packet.last ? std::max<int64_t>(packet.end - reader_->samplesCounted(), 0)
                                     : packet.end - reader_->samplesCounted();
            last_ = packet.last ? packet.end : std::max(last_, packet.end);
        }
        origin_ = origin.value_or(0);
        record_.description->setDuration(secondsAt(last_));
        rewind();
        return outcome == CodecError::EndOfStream ? CodecError::None : outcome;
    }

    CodecError seek(double seconds) {
        rewind();
        if (seconds == 0 || !(seconds <= secondsAt(last_))) return CodecError::None;
        const int64_t granule = first() + static_cast<int64_t>(seconds * rate());
        AudioPacket packet;
        CodecError outcome;
        do {
            outcome = reader_->read(packet);
        } while (outcome == CodecError::None && packet.end <= granule);
        if (outcome == CodecError::None) found_ = packet;
        return outcome == CodecError::EndOfStream ? CodecError::None : outcome;
    }

    CodecError read(MediaSample& sample) {
        if (headersDelivered_ < record_.vorbisPackets.size()) {
            sample.setFlags(headersDelivered_ == 0 ? kSampleFirstPacket : 0);
            return fill(sample, record_.vorbisPackets[headersDelivered_++], kNoTime, kNoTime);
        }
        AudioPacket packet;
        if (found_) {
            packet = *std::exchange(found_, std::nullopt);
        } else if (const CodecError outcome = reader_->read(packet); outcome != CodecError::None) {
            return outcome;
        }
        sample.setFlags(packet.last ? kSampleEndOfStream : 0);
        return fill(sample, packet.bytes, secondsAt(packet.start), secondsAt(packet.end));
    }

private:
    static CodecError fill(MediaSample& sample, std::span<const uint8_t> bytes, double start, double end) {
        sample.setBuffer(createMediaBuffer(bytes));
        sample.setStartTime(start);
        sample.setEndTime(end);
        return sample.buffer() ? CodecError::None : CodecError::OutOfMemory;
    }

    void rewind() {
        reader_.emplace(input_, record_, origin_);
        found_.reset();
    }

    double rate() const { return static_cast<double>(record_.vorbis->info.rate); }
    int64_t first() const { return std::max<int64_t>(origin_, 0); }
    double secondsAt(int64_t granule) const {
        return static_cast<double>(std::max<int64_t>(granule - first(), 0)) / rate();
    }

    Stream& input_;
    OggStreamRecord& record_;
    int64_t origin_ = 0;  // Of the first packet; negative when the first samples are meant to be dropped.
    int64_t last_ = 0;
    size_t headersDelivered_ = 0;
    std::optional<VorbisPacketReader> reader_;
    std::optional<AudioPacket> found_;  // By a seek.
};

class OggDemuxer final : public DescribedDemuxer {
public:
    const char* name() const override { return "ogg-demuxer"; }
    bool open(Stream* input, DemuxerParams* /*params*/) override {
        if (!beginOpen(input)) return false;
        if (!input->isOpen() && !input->open()) return fail(CodecError::StreamOpen);
        input_ = input;
        if (const ErrorInfo outcome = readOggHeaders(*input, records_); outcome.failed()) return fail(outcome);

        const auto info = describeFile(StreamType::OGG);
        const auto metadata = createMetadata();
        for (const auto& record : records_) {
            info->addStream(record->description);
            tracks_.push_back(record->vorbis ? std::make_unique<VorbisTrack>(*input, *record) : nullptr);
            if (!record->vorbis) continue;
            if (!reportReading(tracks_.back()->measure())) return false;
            commentsToMetadata(record->vorbis->comment, *metadata);
        }
        if (!metadata->attributes()->empty() || !metadata->pictures()->empty()) info->setMetadata(metadata);
        info_ = info;
        return true;
    }

    bool close() override {
        clearError();
        info_.reset();
        tracks_.clear();
        records_.clear();
        input_.reset();
        return true;
    }

    bool read(MediaSample* sample, int32_t streamIndex) override {
        if (!sample) return fail(CodecError::NullPointer);
        if (!requireOpen()) return false;
        if (streamIndex < 0 || streamIndex >= std::ssize(tracks_) || !tracks_[streamIndex]) {
            return fail(CodecError::InvalidParameter, u"OggDemuxer: Only Vorbis streams are supported.");
        }
        sample->setStreamIndex(streamIndex);
        return reportReading(tracks_[streamIndex]->read(*sample));
    }

    bool seek(double seconds) override {
        if (!isOpen() || std::ranges::none_of(tracks_, &std::unique_ptr<VorbisTrack>::get))
            return fail(CodecError::InvalidOperation);
        if (seconds < 0) return fail(CodecError::InvalidParameter);
        return std::ranges::all_of(tracks_,
                                   [&](const auto& track) { return !track || reportReading(track->seek(seconds)); });
    }

private:
    bool reportReading(CodecError outcome) {
        return outcome == CodecError::StreamRead ? fail(errorFromStream(outcome, input_.get())) : report(outcome);
    }

    RefPtr<Stream> input_;
    OggStreamRecords records_;
    std::vector<std::unique_ptr<VorbisTrack>> tracks_;  // Null for the streams of other kinds.
};

}  // namespace

RefPtr<Demuxer> createOggDemuxer() {
    return makeRef<OggDemuxer>();
}

}  // namespace dazud::codecs
