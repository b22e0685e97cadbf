#include "formats/webm/webm_index.h"

#include <webm/webm_parser.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <ranges>
#include <utility>

#include "codecs/byte_window.h"

namespace dazud::codecs {
namespace {

using webm::Action;
using webm::ElementMetadata;
using webm::Id;
using webm::Status;

constexpr Status kGoOn(Status::kOkCompleted);
constexpr Status kCutShort(Status::kEndOfFile);
// The parser leaves positive codes to its users.
constexpr Status kInputFailed(1);
constexpr Status kNotWebm(2);
constexpr Status kSegmentDone(3);

constexpr size_t kMaxTracks = 64;
constexpr uint64_t kLongestHeader = 12;  // An ID of 4 bytes and a size of 8 (RFC 8794, 4 and 6).
constexpr double kNanosecondsPerSecond = 1e9;

class MkvReaderAdapter final : public webm::Reader {
public:
    MkvReaderAdapter(Stream& input, int64_t size) : window_(&input, size), size_(size) {}

    uint64_t Position() const override { return window_.position(); }
    uint64_t BytesLeft() const { return size_ - window_.position(); }

    Status Read(size_t count, uint8_t* buffer, uint64_t* bytesRead) override {
        const auto bytes = window_.peek(1);
        *bytesRead = std::min(count, bytes.size());
        std::copy_n(bytes.data(), *bytesRead, buffer);
        window_.skip(*bytesRead);
        return window_.failed() ? kInputFailed : outcome(*bytesRead, count);
    }

    /// Moves to the first cluster ID at or after `from`. False when none is found, or the input fails.
    bool seekCluster(uint64_t from) {
        constexpr std::array<uint8_t, 4> kClusterId = {0x1F, 0x43, 0xB6, 0x75};
        constexpr size_t kBlock = 65536;
        if (!window_.seek(static_cast<int64_t>(from))) return false;
        for (;;) {
            const auto bytes = window_.peek(kBlock);
            if (bytes.size() < kClusterId.size()) return false;
            const auto found = std::ranges::search(bytes, kClusterId);
            if (!found.empty()) {
                window_.skip(found.begin() - bytes.begin());
                return true;
            }
            window_.skip(bytes.size() - kClusterId.size() + 1);
        }
    }
    /// Moves to `position`, which must be within the input.
    bool seekTo(uint64_t position) {
        return position < static_cast<uint64_t>(size_) && window_.seek(static_cast<int64_t>(position)) &&
               !window_.failed();
    }
    bool failed() const { return window_.failed(); }

    Status Skip(uint64_t count, uint64_t* skipped) override {
        *skipped = std::min(count, BytesLeft());
        return window_.seek(window_.position() + static_cast<int64_t>(*skipped)) ? outcome(*skipped, count)
                                                                                 : kInputFailed;
    }

private:
    static Status outcome(uint64_t done, uint64_t asked) {
        if (done == asked) return kGoOn;
        return done > 0 ? Status(Status::kOkPartial) : kCutShort;
    }

    ByteWindow window_;
    int64_t size_;
};

class Indexer final : public webm::Callback {
public:
    Indexer(const MkvReaderAdapter& reader, WebmIndex& index) : reader_(reader), index_(index) {}

    bool isWebm() const { return isWebm_; }
    bool sawTracks() const { return sawTracks_; }
    /// Whether the track list has been read to its end before `position`, where the clusters may begin.
    bool tracksEndBefore(uint64_t position) const { return sawTracks_ && tracksEnd_ && *tracksEnd_ <= position; }
    /// Where the block (SimpleBlock or BlockGroup) of a cluster that was being read, unfinished, at `position` begins
    /// and ends, if it lies within a cluster of known size: its damaged lacing may have had it read past its end.
    std::optional<std::pair<uint64_t, uint64_t>> blockBefore(uint64_t position) const {
        if (!block_ || position <= block_->first) return std::nullopt;
        return block_;
    }
    /// Where the cluster being read begins; 0 before the first.
    uint64_t clusterStart() const { return clusterStart_; }
    /// Reading goes on at the start of a cluster, outside the one that was being read.
    void leaveCluster() {
        clusterEnd_.reset();
        block_.reset();
    }
    /// Leaves out the frames of a block that has had any read past its end: its lacing cannot be trusted.
    void dropFramesReadPast(const std::pair<uint64_t, uint64_t>& block) {
        const auto inBlock = [&](const WebmFrame& frame) {
            return static_cast<uint64_t>(frame.position) >= block.first;
        };
        const bool past = std::ranges::any_of(index_.tracks, [&](const WebmTrack& track) {
            return std::ranges::any_of(track.frames | std::views::reverse | std::views::take_while(inBlock),
                                       [&](const WebmFrame& frame) {
                                           return static_cast<uint64_t>(frame.position) + frame.size > block.second;
                                       });
        });
        for (WebmTrack& track : index_.tracks) {
            while (past && !track.frames.empty() && inBlock(track.frames.back())) track.frames.pop_back();
        }
    }

    // The parser allocates whatever size an element claims, so none that it keeps may reach past the end of the file.
    Status OnElementBegin(const ElementMetadata& element, Action* action) override {
        const Id id = element.id;
        const bool unused = id == Id::kCues || id == Id::kTags || id == Id::kChapters || id == Id::kSeekHead ||
                            id == Id::kBlockAdditions;
        *action = unused ? Action::kSkip : Action::kRead;
        if (id == Id::kSegment && !isWebm_) return kNotWebm;
        if (id == Id::kTracks && element.size != webm::kUnknownElementSize)
            tracksEnd_ = element.position + element.header_size + element.size;
        if (id == Id::kCluster && !tracksEnd_) tracksEnd_ = element.position;
        // A cluster met inside another has the outer one's size damaged: reading resumes at the inner one.
        if (id == Id::kCluster && clusterEnd_ && element.position < *clusterEnd_)
            return Status(Status::kElementOverflow);
        if (id == Id::kCluster) clusterStart_ = element.position;
        const uint64_t end = element.position + element.header_size + element.size;
        if (id == Id::kCluster)
            clusterEnd_ = element.size == webm::kUnknownElementSize ? std::nullopt : std::optional(end);
        if (id == Id::kCluster || (block_ && element.position >= block_->second)) block_.reset();
        // A block that claims more than its cluster holds has its size damaged, and tells nothing of where it ends.
        const bool block = id == Id::kSimpleBlock || id == Id::kBlockGroup;
        if (block && element.size != webm::kUnknownElementSize && clusterEnd_ && end <= *clusterEnd_)
            block_ = {element.position, end};
        const bool mayBeCut = id == Id::kSegment || id == Id::kCluster || element.size == webm::kUnknownElementSize;
        return mayBeCut || element.size <= reader_.BytesLeft() ? kGoOn : kCutShort;
    }

    Status OnEbml(const ElementMetadata&, const webm::Ebml& ebml) override {
        isWebm_ = ebml.doc_type.value() == "webm";
        return isWebm_ ? kGoOn : kNotWebm;
    }

    Status OnInfo(const ElementMetadata&, const webm::Info& info) override {
        nanosecondsPerTick_ = static_cast<double>(info.timecode_scale.value());
        const bool known = info.duration.is_present() && std::isfinite(seconds(info.duration.value()));
        index_.duration = known ? seconds(info.duration.value()) : -1 / kNanosecondsPerSecond;
        return kGoOn;
    }

    Status OnTrackEntry(const ElementMetadata&, const webm::TrackEntry& entry) override {
        sawTracks_ = true;
        const bool wanted = entry.codec_id.value() == kVp8CodecId || entry.codec_id.value() == kVorbisCodecId;
        if (wanted && index_.tracks.size() < kMaxTracks) index_.tracks.push_back({entry, {}});
        return kGoOn;
    }

    Status OnClusterBegin(const ElementMetadata&, const webm::Cluster& cluster, Action* action) override {
        clusterTicks_ = static_cast<double>(cluster.timecode.value());
        index_.clusterTimes.push_back(seconds(clusterTicks_));
        *action = Action::kRead;
        return kGoOn;
    }

    Status OnSimpleBlockBegin(const ElementMetadata& element, const webm::SimpleBlock& block, Action* action) override {
        const Status status = OnBlockBegin(element, block, action);
        frame_.key = block.is_key_frame;
        return status;
    }

    Status OnBlockBegin(const ElementMetadata&, const webm::Block& block, Action* action) override {
        const auto track = std::ranges::find(index_.tracks, block.track_number,
                                             [](const WebmTrack& t) { return t.entry.track_number.value(); });
        track_ = track == index_.tracks.end() ? std::nullopt : std::optional(track - index_.tracks.begin());
        blockFrames_ = 0;
        frame_ = {.cluster = static_cast<uint32_t>(index_.clusterTimes.size() - 1),
                  .time = std::max(seconds(clusterTicks_ + block.timecode), 0.0)};
        *action = Action::kRead;
        return kGoOn;
    }

    Status OnFrame(const webm::FrameMetadata& frame, webm::Reader* reader, uint64_t* bytesRemaining) override {
        if (frame.size > INT32_MAX) return Status(Status::kInvalidElementSize);
        const Status status = Skip(reader, bytesRemaining);
        if (status.completed_ok() && track_ && frame.size > 0) {
            frame_.position = static_cast<int64_t>(frame.position);
            frame_.size = static_cast<int32_t>(frame.size);
            index_.tracks[*track_].frames.push_back(frame_);
            ++blockFrames_;
        }
        return status;
    }

    Status OnSimpleBlockEnd(const ElementMetadata&, const webm::SimpleBlock&) override {
        block_.reset();
        return kGoOn;
    }

    // A block in a group is a key block if the group refers to no other.
    Status OnBlockGroupEnd(const ElementMetadata&, const webm::BlockGroup& group) override {
        block_.reset();
        if (!track_ || !group.block.is_present()) return kGoOn;
        for (WebmFrame& frame : std::span(index_.tracks[*track_].frames).last(blockFrames_))
            frame.key = group.references.empty();
        return kGoOn;
    }

    Status OnSegmentEnd(const ElementMetadata&) override { return kSegmentDone; }

private:
    double seconds(double ticks) const { return ticks * nanosecondsPerTick_ / kNanosecondsPerSecond; }

    const MkvReaderAdapter& reader_;
    WebmIndex& index_;
    bool isWebm_ = false;
    bool sawTracks_ = false;
    std::optional<uint64_t> tracksEnd_;
    uint64_t clusterStart_ = 0;
    std::optional<uint64_t> clusterEnd_;                  // Of the cluster being read, if its size is known.
    std::optional<std::pair<uint64_t, uint64_t>> block_;  // Where the block being read begins and ends.
    double nanosecondsPerTick_ = 1e6;
    double clusterTicks_ = 0;
    std::optional<size_t> track_;  // Of the block that is being read,
    WebmFrame frame_;              // what its frames share,
    size_t blockFrames_ = 0;       // and how many it has had.
};

}  // namespace

CodecError readWebmIndex(Stream& input, WebmIndex& index) {
    if (input.size() < 0 || !input.seek(0)) return CodecError::Unsupported;
    MkvReaderAdapter reader(input, input.size());
    Indexer indexer(reader, index);
    uint64_t resumedAt = 0;
    bool damaged = false;
    Status status(Status::kOkPartial);
    for (bool resumed = false;; resumed = true) {
        webm::WebmParser parser;
        if (resumed) parser.DidSeek();
        while (status.code == Status::kOkPartial) status = parser.Feed(&indexer, &reader);
        // After a resumption, an element that reaches past the end is more likely damage than a file cut short.
        damaged = status.is_parsing_error() || (resumed && status.code == kCutShort.code);
        if (!damaged) break;
        // Damage after the track list loses the rest of its block, where the block's size holds, else the rest of
        // its cluster: reading resumes after the block or at the next cluster, as ffmpeg's does. Damage before it may
        // have lost a track, and is not passed over. Each resumption is past the last, so the loop ends.
        const uint64_t damagedAt = reader.Position();
        index.damagedAt = static_cast<int64_t>(damagedAt);
        if (!indexer.tracksEndBefore(damagedAt)) break;
        const auto block = indexer.blockBefore(damagedAt);
        const bool afterBlock = block && block->second > resumedAt && reader.seekTo(block->second);
        if (afterBlock) indexer.dropFramesReadPast(*block);
        // The search begins before the header that the parser has just read, which may be the next cluster's, but
        // after the start of the cluster that is damaged.
        const uint64_t searchFrom =
            std::max({damagedAt - std::min(damagedAt, kLongestHeader), resumedAt + 1, indexer.clusterStart() + 1});
        if (!afterBlock && !reader.seekCluster(searchFrom)) break;
        if (!afterBlock) indexer.leaveCluster();
        resumedAt = reader.Position();
        status = Status(Status::kOkPartial);
    }

    if (status.code == kInputFailed.code || reader.failed()) return CodecError::StreamRead;
    index.damaged = damaged;
    if (indexer.sawTracks()) return CodecError::None;
    return index.damaged && indexer.isWebm() ? CodecError::InvalidStream : CodecError::Unsupported;
}

}  // namespace dazud::codecs
