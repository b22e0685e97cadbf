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
    int64_t start = 0;               // Granule positions, of the packet's link.
    int64_t end = 0;
    int link = 0;  // Of a chain, counted from 0.
    // A header packet of a link after the first: the links of a chain that keep one serial number each begin with
    // their own headers (RFC 3533, 4), which may describe another format.
    bool header = false;
    bool beginsLink = false;  // The first header packet of its link.
    bool hasGranule = false;
    bool last = false;
};

// The audio packets of one Vorbis stream, from its start, and the headers of each further link that keeps its serial
// number.
class VorbisPacketReader {
public:
    /// `origins` are the first granule positions of the links, as far as they are known.
    VorbisPacketReader(Stream& input, OggStreamRecord& record, std::span<const int64_t> origins)
        : pages_(input),
          framing_(record.framing.serial()),
          firstInfo_(record.vorbis->info),
          origins_(origins),
          granule_(origins.empty() ? 0 : origins[0]) {}

    CodecError read(AudioPacket& result) {
        for (;;) {
            if (refused_) return CodecError::EndOfStream;
            std::optional<ogg_packet> packet = framing_.nextPacket();
            if (!packet) {
                if (const CodecError outcome = readPage(); outcome != CodecError::None) return outcome;
            } else if (packetsSeen_++ < kVorbisHeaderCount) {
                if (link_ > 0) return takeHeader(*packet, result);
            } else if (packet->bytes > 0) {
                result = timed(*packet);
                return CodecError::None;
            }
        }
    }

    /// The samples of the link's packets so far, whatever the granule positions say.
    int64_t samplesCounted() const { return samplesCounted_; }
    /// The identification of the link being read; of a later link, known once its first header has been read.
    vorbis_info& info() { return link_ == 0 ? firstInfo_ : linkHeaders_->info; }

private:
    CodecError readPage() {
        if (ogg_stream_eos(framing_.state()) && !linkFollows_) return CodecError::EndOfStream;
        ogg_page page{};
        const CodecError outcome = pages_.read(page);
        if (outcome != CodecError::None || ogg_page_serialno(&page) != framing_.serial()) return outcome;
        // RFC 3533, 6: the end-of-stream flag marks a stream's last page. On a page that others of the stream follow
        // it is damage, and the stream is read on, as ffmpeg reads it; unless the next begins the stream again, as
        // the next link of a chain whose links keep one serial number does. The page's CRC has been checked already.
        if (ogg_page_eos(&page)) {
            const std::optional<bool> nextBegins = pages_.nextBeginsStream(framing_.serial());
            linkFollows_ = nextBegins.value_or(false);
            if (nextBegins && !*nextBegins)
                page.header[kHeaderTypeByte] = static_cast<unsigned char>(page.header[kHeaderTypeByte] & ~kEndOfStream);
        }
        if (packetsSeen_ > 0 && beginsLink(page)) startLink();
        return ogg_stream_pagein(framing_.state(), &page) == 0 ? CodecError::None : CodecError::Failed;
    }

    // A page of the stream that begins it again: flagged so, and opening with an identification header.
    static bool beginsLink(const ogg_page& page) {
        const std::span<const uint8_t> body(page.body, static_cast<size_t>(page.body_len));
        return ogg_page_bos(&page) && !ogg_page_continued(&page) && isVorbisHeader(body, 0);
    }

    void startLink() {
        ogg_stream_reset(framing_.state());
        ++link_;
        linkHeaders_ = std::make_unique<VorbisHeaders>();
        linkFollows_ = false;
        packetsSeen_ = 0;
        granule_ = static_cast<size_t>(link_) < origins_.size() ? origins_[link_] : 0;
        samplesCounted_ = 0;
        previousBlockSize_ = 0;
    }

    // A link whose headers libvorbis refuses ends the stream, as the file's end would.
    CodecError takeHeader(ogg_packet& packet, AudioPacket& result) {
        const std::optional<std::span<const uint8_t>> read =
            linkHeaders_->addLeniently({packet.packet, static_cast<size_t>(packet.bytes)});
        refused_ = !read;
        if (refused_) return CodecError::EndOfStream;
        result = {.bytes = *read, .link = link_, .header = true, .beginsLink = packetsSeen_ == 1};
        return CodecError::None;
    }

    // Vorbis I, A.2: a packet completes the overlap with the one before. The last granule position may cut it short.
    AudioPacket timed(ogg_packet& packet) {
        const long blockSize = vorbis_packet_blocksize(&info(), &packet);
        const int64_t duration = blockSize > 0 && previousBlockSize_ > 0 ? (previousBlockSize_ + blockSize) / 4 : 0;
        if (blockSize > 0) previousBlockSize_ = blockSize;
        samplesCounted_ += duration;

        const bool hasGranule = packet.granulepos >= 0 && packet.granulepos < kMaxGranule;
        const int64_t end = hasGranule ? packet.granulepos : granule_ + duration;
        const int64_t start = packet.e_o_s ? std::min(granule_, end) : end - duration;
        granule_ = end;
        return {.bytes = {packet.packet, static_cast<size_t>(packet.bytes)},
                .start = start,
                .end = end,
                .link = link_,
                .hasGranule = hasGranule,
                .last = packet.e_o_s != 0};
    }

    OggPageReader pages_;
    OggLogicalStream framing_;
    // libogg numbers a gap in the page sequence as a packet, which a damaged sequence number makes of no gap: the
    // headers of each link are counted here.
    int64_t packetsSeen_ = 0;
    vorbis_info& firstInfo_;
    std::unique_ptr<VorbisHeaders> linkHeaders_;  // Of the link being read, after the first.
    std::span<const int64_t> origins_;
    int link_ = 0;
    bool linkFollows_ = false;  // The stream's end-of-stream page is followed by the next link's first.
    bool refused_ = false;
    int64_t granule_;
    int64_t samplesCounted_ = 0;
    long previousBlockSize_ = 0;
};

class VorbisTrack {
public:
    VorbisTrack(Stream& input, OggStreamRecord& record) : input_(input), record_(record) {}

    // Reads the stream through for the first and last granule positions of each link.
    CodecError measure() {
        links_.assign(1, Link{.rate = static_cast<double>(record_.vorbis->info.rate)});
        rewind();
        std::vector<std::optional<int64_t>> origins(1);
        AudioPacket packet;
        CodecError outcome;
        while ((outcome = reader_->read(packet)) == CodecError::None) {
            if (packet.header) {
                if (packet.beginsLink) {
                    links_.push_back({.rate = static_cast<double>(reader_->info().rate)});
                    origins.emplace_back();
                }
                links_.back().headers.emplace_back(packet.bytes.begin(), packet.bytes.end());
                continue;
            }
            if (!packet.hasGranule) continue;
            Link& link = links_[packet.link];
            std::optional<int64_t>& origin = origins[packet.link];
            if (!origin)
                origin = packet.last ? std::max<int64_t>(packet.end - reader_->samplesCounted(), 0)
                                     : packet.end - reader_->samplesCounted();
            link.last = packet.last ? packet.end : std::max(link.last, packet.end);
        }
        // A link of headers alone, which the file's end or damage cuts short, holds no sound.
        while (links_.size() > 1 && !origins.back()) {
            links_.pop_back();
            origins.pop_back();
        }
        double start = 0;
        origins_.clear();
        for (size_t i = 0; i < links_.size(); ++i) {
            links_[i].origin = origins[i].value_or(0);
            links_[i].start = start;
            origins_.push_back(links_[i].origin);
            start = secondsAt(static_cast<int>(i), links_[i].last);
        }
        duration_ = start;
        record_.description->setDuration(duration_);
        rewind();
        return outcome == CodecError::EndOfStream ? CodecError::None : outcome;
    }

    CodecError seek(double seconds) {
        rewind();
        if (seconds == 0 || !(seconds <= duration_)) return CodecError::None;
        AudioPacket packet;
        CodecError outcome;
        do {
            outcome = reader_->read(packet);
        } while (outcome == CodecError::None &&
                 (packet.header || packet.link >= std::ssize(links_) || packet.end <= granuleAt(packet.link, seconds)));
        if (outcome == CodecError::None) found_ = packet;
        return outcome == CodecError::EndOfStream ? CodecError::None : outcome;
    }

    CodecError read(MediaSample& sample) {
        if (headersDelivered_ < record_.vorbisPackets.size()) {
            sample.setFlags(headersDelivered_ == 0 ? kSampleFirstPacket : 0);
            return fill(sample, record_.vorbisPackets[headersDelivered_++], kNoTime, kNoTime);
        }
        // From a position in a later link, that link's headers follow the first link's.
        if (found_ && found_->link > 0) {
            const auto& headers = links_[found_->link].headers;
            if (linkHeadersDelivered_ < headers.size()) {
                sample.setFlags(linkHeadersDelivered_ == 0 ? kSampleFirstPacket : 0);
                return fill(sample, headers[linkHeadersDelivered_++], kNoTime, kNoTime);
            }
        }
        AudioPacket packet;
        if (found_) {
            packet = *std::exchange(found_, std::nullopt);
        } else if (const CodecError outcome = reader_->read(packet); outcome != CodecError::None) {
            return outcome;
        }
        if (packet.link >= std::ssize(links_)) return CodecError::EndOfStream;
        if (packet.header) {
            sample.setFlags(packet.beginsLink ? kSampleFirstPacket : 0);
            return fill(sample, packet.bytes, kNoTime, kNoTime);
        }
        sample.setFlags(packet.last ? kSampleEndOfStream : 0);
        return fill(sample, packet.bytes, secondsAt(packet.link, packet.start), secondsAt(packet.link, packet.end));
    }

private:
    struct Link {
        int64_t origin = 0;  // Of the first packet; negative when the first samples are meant to be dropped.
        int64_t last = 0;
        double rate = 0;
        double start = 0;                           // In seconds: where the link before ends.
        std::vector<std::vector<uint8_t>> headers;  // Of a link after the first.
    };

    static CodecError fill(MediaSample& sample, std::span<const uint8_t> bytes, double start, double end) {
        sample.setBuffer(createMediaBuffer(bytes));
        sample.setStartTime(start);
        sample.setEndTime(end);
        return sample.buffer() ? CodecError::None : CodecError::OutOfMemory;
    }

    void rewind() {
        reader_.emplace(input_, record_, origins_);
        found_.reset();
        linkHeadersDelivered_ = 0;
    }

    int64_t first(int link) const { return std::max<int64_t>(links_[link].origin, 0); }
    double secondsAt(int link, int64_t granule) const {
        const Link& within = links_[link];
        return within.start + static_cast<double>(std::max<int64_t>(granule - first(link), 0)) / within.rate;
    }
    int64_t granuleAt(int link, double seconds) const {
        return first(link) + static_cast<int64_t>((seconds - links_[link].start) * links_[link].rate);
    }

    Stream& input_;
    OggStreamRecord& record_;
    std::vector<Link> links_;
    std::vector<int64_t> origins_;  // Of each link, once measured.
    double duration_ = 0;
    size_t headersDelivered_ = 0;
    size_t linkHeadersDelivered_ = 0;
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
