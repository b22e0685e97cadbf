#include "formats/webm/webm_index.h"

#include <webm/webm_parser.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <ranges>
#include <string_view>
#include <utility>

#include "codecs/byte_window.h"
#include "foundation/streams/stream_io.h"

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
constexpr Status kHidesCluster(4);

constexpr size_t kMaxTracks = WebmIndex::kMaxTracks;
constexpr uint64_t kLongestHeader = 12;  // An ID of 4 bytes and a size of 8 (RFC 8794, 4 and 6).
constexpr double kNanosecondsPerSecond = 1e9;

class MkvReaderAdapter final : public webm::Reader {
public:
    MkvReaderAdapter(Stream& input, int64_t size) : input_(input), window_(&input, size), size_(size) {}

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
    /// Moves to the first element at or after `from` that has the ID of a segment's child (or of the segment) and
    /// ends where another such element begins, or at the end of the input. False when none is found, or the input
    /// fails.
    bool seekTopLevel(uint64_t from) {
        for (uint64_t at = from; at + 4 < static_cast<uint64_t>(size_); ++at) {
            if (!window_.seek(static_cast<int64_t>(at))) return false;
            const auto bytes = window_.peek(4);
            if (bytes.size() < 4) return false;
            if (!isTopLevelId(bytes)) continue;
            // The test reads a few bytes elsewhere and puts the input back where the window left it.
            const int64_t windowEnd = input_.position();
            const bool found = chains(at, 1);
            if (!input_.seek(windowEnd)) return false;
            if (found) return window_.seek(static_cast<int64_t>(at));
        }
        return false;
    }
    /// Where the first cluster begins whose ID starts at or after `from` and before `to`, and which another element
    /// follows, read without moving the window; nothing where none does, or the input fails.
    std::optional<uint64_t> findCluster(uint64_t from, uint64_t to) {
        to = std::min(to, static_cast<uint64_t>(size_));
        const int64_t windowEnd = input_.position();
        std::vector<uint8_t> bytes(kBlock + kClusterId.size() - 1);
        std::optional<uint64_t> found;
        for (uint64_t at = from; !found && at < to;) {
            const size_t wanted =
                static_cast<size_t>(std::min<uint64_t>(bytes.size(), to - at + kClusterId.size() - 1));
            const std::span<const uint8_t> view = std::span(bytes).first(readAt(at, std::span(bytes).first(wanted)));
            if (view.size() < kClusterId.size()) break;
            for (auto rest = view; !found;) {
                const auto hit = std::ranges::search(rest, kClusterId);
                const uint64_t candidate = at + static_cast<uint64_t>(hit.begin() - view.begin());
                if (hit.empty() || candidate >= to) break;
                if (chains(candidate, 1)) found = candidate;
                rest = rest.subspan(static_cast<size_t>(hit.begin() - rest.begin()) + 1);
            }
            at += view.size() - (kClusterId.size() - 1);
        }
        if (!input_.seek(windowEnd)) lost_ = true;
        return lost_ ? std::nullopt : found;
    }
    /// Up to `bytes.size()` bytes from `position`, read without moving the window.
    size_t readElsewhere(uint64_t position, std::span<uint8_t> bytes) {
        const int64_t windowEnd = input_.position();
        const size_t count = readAt(position, bytes);
        return input_.seek(windowEnd) ? count : 0;
    }
    /// Moves to `position`, which must be within the input.
    bool seekTo(uint64_t position) {
        return position < static_cast<uint64_t>(size_) && window_.seek(static_cast<int64_t>(position)) &&
               !window_.failed();
    }
    bool failed() const { return window_.failed() || lost_; }

    Status Skip(uint64_t count, uint64_t* skipped) override {
        *skipped = std::min(count, BytesLeft());
        return window_.seek(window_.position() + static_cast<int64_t>(*skipped)) ? outcome(*skipped, count)
                                                                                 : kInputFailed;
    }

private:
    static constexpr std::array<uint8_t, 4> kClusterId = {0x1F, 0x43, 0xB6, 0x75};
    static constexpr size_t kBlock = 65536;

    // RFC 8794, 11.2.4: the IDs of four bytes that begin a segment or its children, which a search can trust.
    static bool isTopLevelId(std::span<const uint8_t> bytes) {
        constexpr std::array<uint32_t, 8> kIds = {
            static_cast<uint32_t>(Id::kSegment), static_cast<uint32_t>(Id::kSeekHead), static_cast<uint32_t>(Id::kInfo),
            static_cast<uint32_t>(Id::kTracks),  static_cast<uint32_t>(Id::kCluster),  static_cast<uint32_t>(Id::kCues),
            static_cast<uint32_t>(Id::kTags),    static_cast<uint32_t>(Id::kChapters)};
        const uint32_t id = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
        return std::ranges::find(kIds, id) != kIds.end();
    }

    // The element at `at` is followed by another of the top level, or by a Void that is (once, `depth`), or ends the
    // input; an element of unknown size may run to the end. A false ID that a search meets in other data rarely
    // gives a size that leads to another.
    bool chains(uint64_t at, int depth) {
        std::array<uint8_t, kLongestHeader> header{};
        const size_t count = readAt(at, header);
        const bool isVoid = count > 0 && header[0] == static_cast<uint8_t>(Id::kVoid);
        const size_t idLength = isVoid ? 1 : 4;
        if (count <= idLength || header[idLength] == 0) return false;
        const int sizeLength = std::countl_zero(header[idLength]) + 1;
        if (count < idLength + sizeLength) return false;
        uint64_t size = header[idLength] & (0xFF >> sizeLength);
        for (int i = 1; i < sizeLength; ++i) size = size << 8 | header[idLength + i];
        if (!isVoid && size == (uint64_t{1} << (7 * sizeLength)) - 1) return true;
        const uint64_t end = at + idLength + sizeLength + size;
        if (end == static_cast<uint64_t>(size_)) return true;
        std::array<uint8_t, 4> next{};
        if (end > static_cast<uint64_t>(size_) || readAt(end, next) < next.size()) return false;
        if (isTopLevelId(next)) return true;
        return depth > 0 && next[0] == static_cast<uint8_t>(Id::kVoid) && chains(end, depth - 1);
    }

    // Up to `bytes.size()` bytes from `position`, read past the window.
    size_t readAt(uint64_t position, std::span<uint8_t> bytes) {
        return input_.seek(static_cast<int64_t>(position)) ? readFully(input_, bytes).value_or(0) : 0;
    }

    static Status outcome(uint64_t done, uint64_t asked) {
        if (done == asked) return kGoOn;
        return done > 0 ? Status(Status::kOkPartial) : kCutShort;
    }

    Stream& input_;
    ByteWindow window_;
    int64_t size_;
    bool lost_ = false;  // The input could not be put back where the window left it.
};

class Indexer final : public webm::Callback {
public:
    Indexer(MkvReaderAdapter& reader, WebmIndex& index) : reader_(reader), index_(index) {}

    bool isWebm() const { return isWebm_; }
    bool sawTracks() const { return sawTracks_; }
    /// Whether damage at `position` comes after an EBML header and before any track list: what lies between it and
    /// the next element may be passed over.
    bool beforeTrackList(uint64_t position) const { return sawEbml_ && (!tracksBegin_ || *tracksBegin_ >= position); }
    /// Whether damage at `position` lies in the track list, which may have lost a track.
    bool inTrackList(uint64_t position) const { return !beforeTrackList(position) && !tracksEndBefore(position); }
    /// Where the codec ID of the track entry that damage at `position` has cut short lies, if the entry is the track
    /// list's last, and the ID was read whole before the damage.
    std::optional<std::pair<uint64_t, uint64_t>> codecIdOfLastEntry(uint64_t position) const {
        const bool last = entry_ && tracksEnd_ && entry_->second == *tracksEnd_ && entry_->first < position;
        if (!last || !codecId_ || codecId_->first < entry_->first || codecId_->second > position) return std::nullopt;
        return codecId_;
    }
    /// Where the track list ends, if its size says.
    std::optional<uint64_t> tracksEnd() const { return tracksEnd_; }
    /// Where the search for the element after damage at `position` begins, if it lies in an element of the top level
    /// that was passed over or that is no cluster: after that element's start, since its size may be what is damaged.
    std::optional<uint64_t> resumeSearchAfter(uint64_t position) const {
        const bool passable = topLevel_ && topLevel_->second != Id::kCluster && topLevel_->second != Id::kTracks;
        if (!passable || topLevel_->first >= position) return std::nullopt;
        return topLevel_->first + 1;
    }
    /// Reading goes on at an element of the top level found after damage. An EBML header that was damaged is taken
    /// for a WebM one, as its document holds a segment.
    void resynchronise() {
        isWebm_ = isWebm_ || sawEbml_;
        leaveCluster();
    }
    /// Whether the track list has been read to its end before `position`, where the clusters may begin.
    bool tracksEndBefore(uint64_t position) const { return sawTracks_ && tracksEnd_ && *tracksEnd_ <= position; }
    /// Where the block (SimpleBlock or BlockGroup) of a cluster that was being read, unfinished, at `position` begins
    /// and ends, if it lies within a cluster of known size: its damaged lacing may have had it read past its end.
    std::optional<std::pair<uint64_t, uint64_t>> blockBefore(uint64_t position) const {
        if (!block_ || position <= block_->first) return std::nullopt;
        return block_;
    }
    /// Where a cluster begins that the element which has just ended reading with `kHidesCluster` reaches over.
    std::optional<uint64_t> hiddenCluster() const { return hiddenCluster_; }
    /// Whether a segment that has just ended at `position`, before the end of the input, was ended by junk: it is of
    /// unknown size, so that an element that is not its child ends it (RFC 8794, 6.2), and it has had its track list.
    /// Another EBML document that begins there is no junk.
    bool segmentEndsAtJunk(uint64_t position) {
        if (!segmentSizeUnknown_ || !tracksEndBefore(position)) return false;
        constexpr std::array<uint8_t, 4> kEbmlId = {0x1A, 0x45, 0xDF, 0xA3};
        std::array<uint8_t, kLongestHeader + kEbmlId.size()> bytes{};
        const uint64_t from = position - std::min(position, kLongestHeader);
        const auto read = std::span(bytes).first(reader_.readElsewhere(from, bytes));
        return std::ranges::search(read, kEbmlId).empty();
    }
    /// Where the cluster being read begins; 0 before the first.
    uint64_t clusterStart() const { return clusterStart_; }
    /// Reading goes on at the start of a cluster, outside the one that was being read.
    void leaveCluster() {
        clusterEnd_.reset();
        block_.reset();
        hiddenCluster_.reset();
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
        // A track's flags of one byte are hints that are not used here, whose damage (a value other than 0 or 1) the
        // parser would refuse; a flag of another size may have its size damaged, and is read.
        const bool flag =
            id == Id::kFlagEnabled || id == Id::kFlagDefault || id == Id::kFlagForced || id == Id::kFlagLacing;
        const bool unused = id == Id::kCues || id == Id::kTags || id == Id::kChapters || id == Id::kSeekHead ||
                            id == Id::kBlockAdditions || (flag && element.size == 1);
        *action = unused ? Action::kSkip : Action::kRead;
        if (id == Id::kEbml) sawEbml_ = true;
        if (id == Id::kSegment && !isWebm_) return kNotWebm;
        if (id == Id::kSegment) segmentSizeUnknown_ = element.size == webm::kUnknownElementSize;
        const bool topLevel = id == Id::kSegment || id == Id::kSeekHead || id == Id::kInfo || id == Id::kTracks ||
                              id == Id::kCluster || id == Id::kCues || id == Id::kTags || id == Id::kChapters;
        if (topLevel) topLevel_ = {element.position, id};
        if (id == Id::kTracks && !tracksBegin_) tracksBegin_ = element.position;
        const uint64_t elementEnd = element.position + element.header_size + element.size;
        if (id == Id::kTrackEntry && element.size != webm::kUnknownElementSize) entry_ = {element.position, elementEnd};
        if (id == Id::kCodecId && element.size != webm::kUnknownElementSize)
            codecId_ = {element.position + element.header_size, elementEnd};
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
        if (mayBeCut || element.size <= reader_.BytesLeft()) return kGoOn;
        return passOver(element).completed_ok() ? kCutShort : kHidesCluster;
    }

    Status OnUnknownElement(const ElementMetadata& element, webm::Reader* reader, uint64_t* bytesRemaining) override {
        const Status junk = passOver(element);
        return junk.completed_ok() ? Skip(reader, bytesRemaining) : junk;
    }

    Status OnVoid(const ElementMetadata& element, webm::Reader* reader, uint64_t* bytesRemaining) override {
        const Status junk = passOver(element);
        return junk.completed_ok() ? Skip(reader, bytesRemaining) : junk;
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
        ++index_.trackEntries;
        const bool wanted = entry.codec_id.value() == kVp8CodecId || entry.codec_id.value() == kVorbisCodecId;
        if (wanted && index_.tracks.size() < kMaxTracks) index_.tracks.push_back({entry, {}});
        const webm::TrackType type = entry.track_type.value();
        const bool media = type == webm::TrackType::kVideo || type == webm::TrackType::kAudio;
        if (!wanted && media && index_.unreadTracks.size() < kMaxTracks) {
            constexpr size_t kLongestCodecId = 32;
            std::string codecId;
            for (const char letter : entry.codec_id.value() | std::views::take(kLongestCodecId)) {
                codecId += letter >= 0x20 && letter < 0x7F ? letter : '?';
            }
            index_.unreadTracks.push_back(
                {entry.track_number.value(), type == webm::TrackType::kVideo, std::move(codecId)});
        }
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
        codedKeys_ = 0;
        frame_ = {.cluster = static_cast<uint32_t>(index_.clusterTimes.size() - 1),
                  .time = std::max(seconds(clusterTicks_ + block.timecode), 0.0)};
        *action = Action::kRead;
        return kGoOn;
    }

    Status OnFrame(const webm::FrameMetadata& frame, webm::Reader* reader, uint64_t* bytesRemaining) override {
        if (frame.size > INT32_MAX) return Status(Status::kInvalidElementSize);
        // RFC 6386, 9.1: the first bit of a VP8 frame tells a key frame (0) from an inter frame, whatever the block's
        // flags or references say.
        std::optional<bool> codedKey;
        const bool vp8 = track_ && index_.tracks[*track_].entry.codec_id.value() == kVp8CodecId;
        if (vp8 && frame.size > 0 && *bytesRemaining == frame.size) {
            uint8_t tag = 0;
            uint64_t read = 0;
            const Status status = reader->Read(1, &tag, &read);
            *bytesRemaining -= read;
            if (read == 1) codedKey = (tag & 1) == 0;
            if (!status.completed_ok()) return status;
        }
        const Status status = Skip(reader, bytesRemaining);
        if (status.completed_ok() && track_ && frame.size > 0) {
            frame_.position = static_cast<int64_t>(frame.position);
            frame_.size = static_cast<int32_t>(frame.size);
            index_.tracks[*track_].frames.push_back(frame_);
            if (codedKey) index_.tracks[*track_].frames.back().key = *codedKey;
            codedKeys_ += codedKey.has_value();
            ++blockFrames_;
        }
        return status;
    }

    Status OnSimpleBlockEnd(const ElementMetadata&, const webm::SimpleBlock&) override {
        block_.reset();
        return kGoOn;
    }

    // A block in a group is a key block if the group refers to no other, unless its frames' own headers say.
    Status OnBlockGroupEnd(const ElementMetadata&, const webm::BlockGroup& group) override {
        block_.reset();
        if (!track_ || !group.block.is_present()) return kGoOn;
        WebmTrack& track = index_.tracks[*track_];
        if (codedKeys_ < blockFrames_) {
            for (WebmFrame& frame : std::span(track.frames).last(blockFrames_)) frame.key = group.references.empty();
        }
        if (blockFrames_ > 0 && group.duration.is_present()) {
            const double end = frame_.time + seconds(static_cast<double>(group.duration.value()));
            if (std::isfinite(end)) track.blockEnd = std::max(track.blockEnd, end);
        }
        return kGoOn;
    }

    Status OnSegmentEnd(const ElementMetadata&) override { return kSegmentDone; }

private:
    // Junk between clusters, as a damaged copy leaves it, reads as an element of an ID that is not known where it
    // stands, or of a Void, whose size may reach over the clusters after it, or past the end of the file. Such an
    // element that hides the start of a cluster is no element: reading resumes at that cluster, as ffmpeg's does.
    Status passOver(const ElementMetadata& element) {
        if (!tracksEndBefore(element.position) || element.size == webm::kUnknownElementSize) return kGoOn;
        // The element's header may hold the cluster's ID as its size.
        const uint64_t end = element.position + element.header_size + element.size;
        hiddenCluster_ = reader_.findCluster(element.position + 1, end);
        return hiddenCluster_ ? kHidesCluster : kGoOn;
    }

    double seconds(double ticks) const { return ticks * nanosecondsPerTick_ / kNanosecondsPerSecond; }

    MkvReaderAdapter& reader_;
    WebmIndex& index_;
    bool isWebm_ = false;
    bool sawEbml_ = false;
    bool sawTracks_ = false;
    std::optional<uint64_t> tracksBegin_;
    std::optional<std::pair<uint64_t, uint64_t>> entry_;    // Where the last track entry begun begins and ends,
    std::optional<std::pair<uint64_t, uint64_t>> codecId_;  // and where the last codec ID's value lies.
    std::optional<std::pair<uint64_t, Id>> topLevel_;  // Where the last element of the top level begins, and its ID.
    std::optional<uint64_t> tracksEnd_;
    bool segmentSizeUnknown_ = false;
    std::optional<uint64_t> hiddenCluster_;
    uint64_t clusterStart_ = 0;
    std::optional<uint64_t> clusterEnd_;                  // Of the cluster being read, if its size is known.
    std::optional<std::pair<uint64_t, uint64_t>> block_;  // Where the block being read begins and ends.
    double nanosecondsPerTick_ = 1e6;
    double clusterTicks_ = 0;
    std::optional<size_t> track_;  // Of the block that is being read,
    WebmFrame frame_;              // what its frames share,
    size_t blockFrames_ = 0;       // and how many it has had,
    size_t codedKeys_ = 0;         // of which so many tell in their own header whether they are key frames.
};

// Damage in the track list's last entry, after a codec ID that is not read here, loses only that track: reading resumes
// at the next element of the top level after the list.
bool resumeAfterTrackList(MkvReaderAdapter& reader, Indexer& indexer, uint64_t damagedAt, uint64_t resumedAt) {
    const auto codecId = indexer.codecIdOfLastEntry(damagedAt);
    if (!codecId || !indexer.tracksEnd() || *indexer.tracksEnd() <= resumedAt) return false;
    constexpr size_t kLongestCodecId = 32;
    std::array<uint8_t, kLongestCodecId> bytes{};
    const uint64_t size = codecId->second - codecId->first;
    if (size > bytes.size()) return false;
    const auto value = std::span(bytes).first(reader.readElsewhere(codecId->first, std::span(bytes).first(size)));
    const std::string_view name(reinterpret_cast<const char*>(value.data()), value.size());
    // A value that a damaged size has cut short or run on may still be the ID of a codec that is read.
    const auto mayBe = [&](std::string_view read) { return name.starts_with(read) || read.starts_with(name); };
    if (value.size() != size || mayBe(kVp8CodecId) || mayBe(kVorbisCodecId)) return false;
    if (!reader.seekTopLevel(*indexer.tracksEnd())) return false;
    indexer.resynchronise();
    return true;
}

// Damage after the track list loses the rest of its block, where the block's size holds, else the rest of its cluster:
// reading resumes after the block or at the next cluster, as ffmpeg's does. Damage before the track list loses what
// lies between it and the next element of the top level. Damage in the track list may have lost a track, and is not
// passed over. Each resumption is past the last, so that the caller's loop ends. False where reading cannot resume.
bool resumeAfterDamage(MkvReaderAdapter& reader, Indexer& indexer, uint64_t damagedAt, uint64_t resumedAt) {
    if (const auto hidden = indexer.hiddenCluster()) {
        indexer.leaveCluster();
        return *hidden > resumedAt && reader.seekTo(*hidden);
    }
    const std::optional<uint64_t> afterElement = indexer.resumeSearchAfter(damagedAt);
    if (indexer.beforeTrackList(damagedAt) || (afterElement && indexer.tracksEndBefore(damagedAt))) {
        const uint64_t from = std::max(afterElement.value_or(1), resumedAt + 1);
        if (!reader.seekTopLevel(from)) return false;
        indexer.resynchronise();
        return true;
    }
    if (!indexer.tracksEndBefore(damagedAt)) return resumeAfterTrackList(reader, indexer, damagedAt, resumedAt);
    const auto block = indexer.blockBefore(damagedAt);
    const bool afterBlock = block && block->second > resumedAt && reader.seekTo(block->second);
    if (afterBlock) {
        indexer.dropFramesReadPast(*block);
        return true;
    }
    // The search begins before the header that the parser has just read, which may be the next cluster's, but after
    // the start of the cluster that is damaged.
    const uint64_t searchFrom =
        std::max({damagedAt - std::min(damagedAt, kLongestHeader), resumedAt + 1, indexer.clusterStart() + 1});
    if (!reader.seekCluster(searchFrom)) return false;
    indexer.leaveCluster();
    return true;
}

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
        // After a resumption, an element that reaches past the end is more likely damage than a file cut short; a
        // segment that ends before its track list, with more to come, has a damaged child of unknown size.
        // So is one of unknown size that an element which is not its child ends after the track list, with a
        // cluster to come.
        const bool endsEarly = status.code == kSegmentDone.code && reader.BytesLeft() > 0 &&
                               (!indexer.sawTracks() || indexer.segmentEndsAtJunk(reader.Position()));
        damaged = status.is_parsing_error() || status.code == kHidesCluster.code ||
                  (resumed && status.code == kCutShort.code) || endsEarly;
        if (!damaged) break;
        const uint64_t damagedAt = reader.Position();
        index.damagedAt = static_cast<int64_t>(damagedAt);
        if (!resumeAfterDamage(reader, indexer, damagedAt, resumedAt)) break;
        resumedAt = reader.Position();
        status = Status(Status::kOkPartial);
    }

    if (status.code == kInputFailed.code || reader.failed()) return CodecError::StreamRead;
    // Damage after the track list with nothing to resume at loses the rest of the last cluster, as for ffmpeg.
    index.damaged = damaged && !indexer.tracksEndBefore(static_cast<uint64_t>(index.damagedAt));
    index.damagedInTrackList = damaged && indexer.inTrackList(static_cast<uint64_t>(index.damagedAt));
    if (indexer.sawTracks()) return CodecError::None;
    return index.damaged && indexer.isWebm() ? CodecError::InvalidStream : CodecError::Unsupported;
}

}  // namespace dazud::codecs
