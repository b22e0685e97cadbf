#include "core/containers/avi/picture_order.h"

#include <algorithm>
#include <compare>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <ranges>

#include "bitstream/start_code.h"
#include "core/containers/avi/key_frames.h"
#include "core/syntax/h264/configuration_record.h"
#include "core/syntax/h264/nal_unit.h"
#include "core/syntax/h264/poc_decoder.h"
#include "core/syntax/h264/pps.h"
#include "core/syntax/mpeg4/video_object_layer.h"
#include "core/syntax/mpeg4/vop_header.h"

namespace qre::avi {
namespace {

using Bytes = std::span<const uint8_t>;

/// No decoder holds back more pictures (H.264 A.3.1, 16 frames); an order that moves one further is not believed.
constexpr int64_t kMostReordered = 16;
/// Most chunks show their picture's header in this many bytes; the others are read whole, up to `kLongestRead`.
constexpr uint64_t kHeadBytes = 4096;
constexpr uint64_t kLongestRead = uint64_t{1} << 20;

/// Pictures sort into display order by it.
struct DisplayKey {
    int64_t period = 0;  // Counts the stretches that start their order again.
    int64_t order = 0;

    auto operator<=>(const DisplayKey&) const = default;
};

/// Where each chunk's VOP is shown, from the times of ISO/IEC 14496-2, 6.3.5. A reference VOP counts its
/// modulo_time_base from the time base of the reference VOP before it, or from a group's time code; a B-VOP from the
/// time base that the reference VOP after it in display order started from. A reference VOP that is not later than
/// the one before it, as where two recordings were joined, starts the order again.
class Mpeg4Order {
public:
    std::optional<DisplayKey> Next(Bytes chunk) {
        size_t vops = 0;
        for (size_t at = FindStartCode(chunk); at + 3 < chunk.size(); at = FindStartCode(chunk, at + 3)) {
            const uint8_t code = chunk[at + 3];
            if (code == mpeg4::kVopStartCode && ++vops > 1) return std::nullopt;  // Packed B-VOPs.
            if (vops == 0 && mpeg4::IsLayerStartCode(code)) ReadLayer(chunk.subspan(at + 4));
            if (vops == 0 && code == mpeg4::kGroupOfVopStartCode) {
                const auto seconds = mpeg4::ReadGroupSeconds(chunk.subspan(at + 4));
                if (!seconds) return std::nullopt;
                timeBase_ = *seconds;
            }
        }
        if (resolution_ == 0 || vops == 0 || withoutBVops_) return std::nullopt;
        const auto time = mpeg4::ReadVopTime(chunk, incrementBits_);
        if (!time || time->timeIncrement >= resolution_) return std::nullopt;

        if (time->bidirectional) {
            return DisplayKey{period_, (lastTimeBase_ + time->moduloTimeBase) * resolution_ + time->timeIncrement};
        }
        lastTimeBase_ = timeBase_;
        timeBase_ += time->moduloTimeBase;
        const int64_t ticks = timeBase_ * resolution_ + time->timeIncrement;
        if (lastReference_ && ticks <= *lastReference_) ++period_;
        lastReference_ = ticks;
        return DisplayKey{period_, ticks};
    }

    /// MPEG-4 Visual states no reorder delay.
    int64_t StatedDelay() const { return 0; }

private:
    void ReadLayer(Bytes layer) {
        BitReader bits(layer);
        mpeg4::LayerFormat format;
        if (mpeg4::ReadLayerFormat(bits, {}, format) != Status::Ok || format.timeIncrementResolution == 0) return;
        resolution_ = format.timeIncrementResolution;
        incrementBits_ = format.timeIncrementBits;
        // Table 6-10: the Simple object has no B-VOPs, nor has a layer that says it is of low delay (6.3.3).
        constexpr uint32_t kSimpleObject = 1;
        withoutBVops_ = format.objectType == kSimpleObject || (format.hasControlParameters && format.lowDelay);
    }

    int64_t resolution_ = 0;
    int incrementBits_ = 0;
    bool withoutBVops_ = false;  // Nothing to reorder: the chunks need not be read.
    int64_t timeBase_ = 0;
    int64_t lastTimeBase_ = 0;
    std::optional<int64_t> lastReference_;
    int64_t period_ = 0;
};

/// Where each chunk's picture is shown, by its picture order count (H.264 8.2.1). An IDR picture, or one with memory
/// management operation 5, is shown after every picture before it and before every picture after it.
class H264Order {
public:
    /// Of chunks of NAL units behind lengths of `lengthSize` bytes, where that is not 0, whose parameter sets the
    /// configuration record `config` gives; else of a byte stream.
    explicit H264Order(int lengthSize = 0, std::span<const uint8_t> config = {}) : lengthSize_(lengthSize) {
        if (const auto record = h264::ParseConfigurationRecord(config)) {
            for (const auto& unit : record->sps) std::ignore = sets_.AddSps(h264::NalUnit{unit});
            for (const auto& unit : record->pps) std::ignore = sets_.AddPps(h264::NalUnit{unit});
        }
    }

    std::optional<DisplayKey> Next(Bytes chunk) {
        // More than the longest header, with every list modification and weight that it can hold.
        constexpr size_t kLongestHeader = 4096;
        while (const auto unit = TakeH264Unit(chunk, lengthSize_)) {
            if (unit->Type() == h264::NalType::Sps) std::ignore = sets_.AddSps(*unit);
            if (unit->Type() == h264::NalType::Pps) std::ignore = sets_.AddPps(*unit);
            if (!unit->IsSlice()) continue;

            const auto rbsp = h264::NalUnit{unit->bytes.first(std::min(unit->bytes.size(), kLongestHeader))}.Rbsp();
            BitReader bits(rbsp);
            h264::H264SliceHeader header{.idrPicFlag = unit->Type() == h264::NalType::IdrSlice,
                                         .nal_ref_idc = unit->RefIdc()};
            if (!h264::ReadSliceHeaderStart(bits, sets_, header) || header.field_pic_flag) return std::nullopt;
            const auto& pps = *sets_.Pps(header.pic_parameter_set_id);
            const auto& sps = *sets_.Sps(pps.seq_parameter_set_id);
            if (!h264::ReadSliceHeaderRest(bits, sps, pps, header)) return std::nullopt;
            // 8.2.1.3: the third type counts pictures in decoding order; nothing to reorder.
            if (sps.pic_order_cnt_type == 2) return std::nullopt;
            // E.2.1: how many frames may come before a frame in decoding order and after it in display order.
            const bool stated =
                sps.vui_parameters_present_flag && sps.vui.bitstream_restriction_flag && !sps.vuiDamaged;
            statedDelay_ = std::max<int64_t>(statedDelay_, stated ? sps.vui.num_reorder_frames : 0);
            return Place(sps, header);
        }
        return std::nullopt;
    }

    /// The most reordering that a sequence parameter set states, which is the delay that encoders write times with.
    int64_t StatedDelay() const { return statedDelay_; }

private:
    DisplayKey Place(const h264::H264SeqParamSet& sps, const h264::H264SliceHeader& header) {
        // 8.2.5.2: the frames that fill a gap in frame_num advance the counts, but are not shown.
        const int gap = std::min(pictureOrder_.GetFrameNumGap(sps, header), h264::kMaxReferenceFrames);
        for (int missing = gap; missing > 0; --missing) {
            std::ignore = pictureOrder_.SkipFrame(sps, (header.frame_num - missing) & (sps.MaxFrameNum() - 1));
        }
        const h264::FieldOrder counts = pictureOrder_.DecodePictureOrderCount(sps, header);
        int64_t order = std::min<int64_t>(counts[0], counts[1]);
        const bool restarts = header.nal_ref_idc != 0 && std::ranges::any_of(header.markingOperations, [](auto& op) {
                                  return op.kind == h264::MarkingOperation::Kind::UnmarkAll;
                              });
        if (header.idrPicFlag || restarts) ++period_;
        if (restarts) {
            // 8.2.1: after memory management operation 5 the picture counts as the first of its period.
            pictureOrder_.Restart(counts[0] - order);
            order = 0;
        }
        return {period_, order};
    }

    int lengthSize_ = 0;
    h264::ParameterSets sets_;
    h264::POCDecoder pictureOrder_;
    int64_t period_ = 0;
    int64_t statedDelay_ = 0;
};

// The display key of each chunk, none for an empty one; and the reorder delay that the stream states.
template <class Order>
Status ReadKeys(DataReader& reader, std::span<const IndexEntry> entries, std::vector<std::optional<DisplayKey>>& keys,
                int64_t& statedDelay, Order order = {}) {
    statedDelay = 0;
    std::vector<uint8_t> bytes;
    keys.clear();
    for (const IndexEntry& entry : entries) {
        // An empty chunk holds no header, and the pictures after it are still to be ordered.
        if (entry.size == 0) {
            keys.emplace_back();
            continue;
        }
        // A chunk that cannot be read leaves the times as they are; reading the stream finds the failure again.
        if (Failed(LoadBytes(reader, entry.position, std::min<uint64_t>(entry.size, kHeadBytes), bytes))) {
            return Status::Ok;
        }
        // A copy of the order, so that a header cut off by the first read is not counted twice.
        Order attempt = order;
        std::optional<DisplayKey> key = attempt.Next(bytes);
        if (!key && entry.size > kHeadBytes && entry.size <= kLongestRead) {
            if (Failed(LoadBytes(reader, entry.position, entry.size, bytes))) return Status::Ok;
            attempt = order;
            key = attempt.Next(bytes);
        }
        if (!key) return Status::Ok;
        order = std::move(attempt);
        keys.push_back(*key);
    }
    statedDelay = order.StatedDelay();
    return Status::Ok;
}

// The place in display order of each chunk. An empty chunk is a time at which the picture before it is shown again.
// Writers number the chunks by decoding time, which runs behind display time by the stream's reorder delay: the most
// places by which a picture is decoded after it is shown, or more where the stream states more. The empty chunk's
// time in display order lies that far before its own; one within the delay of the start, before anything is shown,
// keeps its own.
std::vector<int64_t> DisplayPlaces(std::span<const std::optional<DisplayKey>> keys, int64_t statedDelay) {
    std::vector<size_t> pictures;
    for (size_t chunk = 0; chunk < keys.size(); ++chunk) {
        if (keys[chunk]) pictures.push_back(chunk);
    }
    std::vector<size_t> shown = pictures;
    std::ranges::stable_sort(shown, {}, [&](size_t chunk) { return *keys[chunk]; });
    std::vector<int64_t> rank(keys.size());
    for (size_t place = 0; place < shown.size(); ++place) rank[shown[place]] = static_cast<int64_t>(place);
    int64_t delay = std::clamp<int64_t>(statedDelay, 0, kMostReordered);
    for (size_t decoded = 0; decoded < pictures.size(); ++decoded) {
        delay = std::max(delay, static_cast<int64_t>(decoded) - rank[pictures[decoded]]);
    }

    const auto count = static_cast<int64_t>(keys.size());
    std::vector<bool> taken(keys.size());
    std::vector<int64_t> place(keys.size());
    for (size_t chunk = 0; chunk < keys.size(); ++chunk) {
        if (keys[chunk]) continue;
        const auto own = static_cast<int64_t>(chunk);
        int64_t slot = own >= delay ? own - delay : own;
        while (taken[static_cast<size_t>(slot)]) slot = (slot + 1) % count;
        taken[static_cast<size_t>(slot)] = true;
        place[chunk] = slot;
    }
    int64_t slot = 0;
    for (const size_t chunk : shown) {
        while (taken[static_cast<size_t>(slot)]) ++slot;
        place[chunk] = slot++;
    }
    return place;
}

}  // namespace

Status TimeInDisplayOrder(DataReader& reader, const TrackInfo& track, TrackIndex& index) {
    if (!track.video || !(track.video->frameRate > 0)) return Status::Ok;
    const VideoStreamType type = track.video->streamType;
    if (type != VideoStreamType::Mpeg4 && type != VideoStreamType::H264) return Status::Ok;

    const std::span<IndexEntry> entries = index.Entries();
    std::vector<std::optional<DisplayKey>> keys;
    int64_t statedDelay = 0;
    const int lengthSize = H264LengthSize(track);
    const Status status = type == VideoStreamType::Mpeg4 ? ReadKeys<Mpeg4Order>(reader, entries, keys, statedDelay)
                                                         : ReadKeys(reader, entries, keys, statedDelay,
                                                                    H264Order(lengthSize, track.decoderConfig));
    if (Failed(status) || keys.size() != entries.size() ||
        std::ranges::none_of(keys, &std::optional<DisplayKey>::has_value)) {
        return status;
    }

    const std::vector<int64_t> place = DisplayPlaces(keys, statedDelay);
    const auto moved = [&](size_t chunk) { return std::abs(place[chunk] - static_cast<int64_t>(chunk)); };
    const auto chunks = std::views::iota(size_t{0}, keys.size());
    if (std::ranges::all_of(chunks, [&](size_t chunk) { return moved(chunk) == 0; })) return Status::Ok;
    if (std::ranges::any_of(chunks, [&](size_t chunk) { return moved(chunk) > kMostReordered; })) return Status::Ok;

    const double start = entries.front().presentationTime;
    const double period = 1 / track.video->frameRate;
    for (size_t chunk = 0; chunk < entries.size(); ++chunk) {
        IndexEntry& entry = entries[chunk];
        entry.decodeTime = entry.presentationTime;
        entry.presentationTime = start + static_cast<double>(place[chunk]) * period;
    }
    return Status::Ok;
}

}  // namespace qre::avi
