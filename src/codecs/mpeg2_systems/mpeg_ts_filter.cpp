/*
 * Lets through the transport packets whose PID is in a set and gives empty output for the others.
 * The set starts with the PIDs that the caller lists. The streams of the chosen programs join it
 * once the caller's demultiplexer knows them, which convert checks before each packet until it
 * succeeds. Until then, packets selected only by program are held back.
 */
#include <algorithm>
#include <set>

#include "bitstream/byte_order.h"
#include "codecs/bitstream_filters/sample_filter.h"
#include "codecs/mpeg2_systems/mpeg2_systems.h"
#include "codecs/params/container_params.h"
#include "core/containers/mpeg2/systems_syntax.h"

namespace dazud::codecs {
namespace {

using namespace qre::mpeg2systems;

class MpegTsFilter final : public SampleFilter {
public:
    MpegTsFilter() : SampleFilter(CodecError::InvalidParameter) {}

    const char* name() const override { return "mpeg-ts-filter"; }

    bool open(StreamInfo* input, StreamInfo* output, CodecParams* params) override {
        // Has to come before the new demultiplexer is stored, because close() releases demuxer_.
        close();
        const StreamType type = input ? input->streamType() : StreamType::Unknown;
        const bool hasPackets =
            type == StreamType::MPEG_TS || type == StreamType::MPEG_TS_PACKETS || type == StreamType::MPEG_PSI_PACKETS;
        const auto* selection = dynamic_cast<const MpegTsFilterParams*>(params);
        if (!hasPackets || !selection) return fail(CodecError::InvalidParameter);

        passing_ = {selection->pids.begin(), selection->pids.end()};
        unresolvedPrograms_ = selection->programs;
        demuxer_ = selection->demuxer;
        resolvePrograms();
        setOpen(input->clone(), (output ? output : input)->clone());
        return true;
    }

    bool close() override {
        demuxer_.reset();
        return SampleFilter::close();
    }

private:
    /// Adds the streams of the programs, as soon as the demultiplexer knows any streams.
    void resolvePrograms() {
        const SplitterInfo* info = demuxer_ && !unresolvedPrograms_.empty() ? demuxer_->splitterInfo() : nullptr;
        if (!info || info->streams()->empty()) return;

        for (const auto& stream : *info->streams()) {
            const StreamInfo& description = *stream->streamInfo();
            const auto program = static_cast<uint32_t>(description.programNumber());
            // passes() compares these IDs with the PIDs in the packets.
            if (std::ranges::count(unresolvedPrograms_, program) > 0) passing_.insert(description.ID());
        }
        // Emptying the list ends the lookup, so it takes place once, with the streams known at
        // that moment.
        unresolvedPrograms_.clear();
    }

    bool passes(std::span<const uint8_t> packet) const {
        constexpr size_t kSmallestPacket = 8;
        // Only this local view skips the arrival stamp; convert appends the packet with its stamp.
        if (packet.size() == kArrivalStampSize + kTsPacketSize) packet = packet.subspan(kArrivalStampSize);
        // The size is tested first, as the next tests read bytes 0 to 2. Bytes 0x41 0x00 after the
        // sync byte give PID 0x0100, since the mask drops the three flag bits.
        return packet.size() >= kSmallestPacket && packet[0] == kSyncByte &&
               passing_.contains(qre::LoadBigEndian<uint16_t>(&packet[1]) & kPidMask);
    }

    CodecError convert(std::span<const uint8_t> packet, MediaBuffer& output) override {
        resolvePrograms();
        // A packet that is not selected counts as success with nothing appended; only a failed
        // append is an error.
        return !passes(packet) || output.append(packet) ? CodecError::None : CodecError::OutOfMemory;
    }

    std::set<uint32_t> passing_;
    std::vector<uint32_t> unresolvedPrograms_;
    RefPtr<Demuxer> demuxer_;
};

}  // namespace

RefPtr<Codec> createMpegTsFilter() {
    return makeRef<MpegTsFilter>();
}

}  // namespace dazud::codecs
