/*
 * Writes coded granules as frames whose main data may begin in earlier frames. Each frame's header
 * and side information wait in pending_, while main data runs on in one queue, mainData_. room_
 * adds up the main data space of the waiting frames. A frame can leave once the queue fills its
 * space, often with data of later frames, so WriteFrameLayer3 and TakeFrame alternate until a
 * final call with `ending` set pads the rest.
 */
#include "core/mpegaudio/encoder/layer3_stream.h"

#include <algorithm>

#include "core/mpegaudio/encoder/layer3_huffman.h"

namespace qre::mpegaudio {
namespace {

constexpr size_t kMostMainDataBytes = 2048;  // four times the longest part2_3_length
constexpr uint32_t kMidSideExtension = 2;

void WriteGranuleInfo(const GranuleInfo& info, bool lowSamplingRate, BitWriter& bits) {
    bits.Write(info.part23Length, 12);
    bits.Write(info.bigValues, 9);
    bits.Write(info.globalGain, 8);
    bits.Write(info.scalefacCompress, lowSamplingRate ? 9 : 4);
    const bool windowSwitching = info.blockType != BlockType::Normal;
    bits.WriteFlag(windowSwitching);
    // Both branches write 22 bits, so the size of the side information does not depend on the
    // block types.
    if (windowSwitching) {
        bits.Write(static_cast<uint32_t>(info.blockType), 2);
        bits.WriteFlag(info.mixedBlock);
        for (const int table : std::span(info.tableSelect).first(2)) bits.Write(table, 5);
        for (const int gain : info.subblockGain) bits.Write(gain, 3);
    } else {
        for (const int table : info.tableSelect) bits.Write(table, 5);
        bits.Write(info.region0Count, 4);
        bits.Write(info.region1Count, 3);
    }
    // Low sampling rates have no such bit, and the quantiser never sets preflag for them.
    if (!lowSamplingRate) bits.WriteFlag(info.preflag);
    bits.Write(info.scalefacScale, 1);
    bits.Write(info.count1Table, 1);
}

template <class Visit>
void ForEachGranule(const Layer3Frame& frame, const FrameHeader& header, Visit visit) {
    // Side information and main data both go through here, which keeps them in the same order:
    // granule first, then channel.
    for (const auto& granule : std::span(frame).first(GranuleCount(header))) {
        for (const GranuleWork& channel : std::span(granule).first(header.Channels())) visit(channel);
    }
}

}  // namespace

void Layer3Stream::WriteFrameLayer3(const Layer3Frame& frame, bool midSide) {
    FrameHeader header = setup_->header;
    if (midSide) {
        header.mode = ChannelMode::JointStereo;
        header.modeExtension = kMidSideExtension;
    }
    std::array<uint8_t, kMostMainDataBytes> buffer{};
    BitWriter mainBits(buffer);
    // Main data comes first because a variable bit rate is chosen from its size.
    ForEachGranule(frame, header, [&](const GranuleWork& granule) { WriteMainData(granule, mainBits); });
    const auto mainData = mainBits.Flush();

    if (setup_->variableBitrate) {
        // Bytes left in the reservoir reduce what this frame must hold: 36 + 500 - 100 = 436. The
        // search starts at 1, as index 0 stands for the free format, and takes the first rate that
        // is large enough or else the highest.
        const int needed = setup_->FixedBytes() + static_cast<int>(mainData.size()) - MainDataBegin();
        header.bitRateIndex = 1;
        while (header.bitRateIndex < kHighestBitRateIndex && FrameBytesAt(header, header.bitRateIndex) < needed) {
            ++header.bitRateIndex;
        }
    }

    PendingFrame& added = pending_.emplace_back();
    added.room = header.FrameBytes() - setup_->FixedBytes();
    BitWriter sideBits(added.start);
    WriteHeader(header, sideBits);
    WriteSideInfo(frame, sideBits);
    // Has to follow the side information, which the CRC covers together with part of the header.
    StoreFrameCrc(sideBits.Flush(), 8 * SideInfoBytes(header));

    // Only now may the totals grow: the side information had to record where main data began
    // before this frame was added.
    room_ += added.room;
    mainData_.insert(mainData_.end(), mainData.begin(), mainData.end());
    // The next frame can point back only so far, so zeros fill the excess. With room for 2000
    // bytes, 1300 queued and a limit of 511, the queue grows to 1489.
    if (MainDataBegin() > setup_->LargestMainDataBegin()) mainData_.resize(room_ - setup_->LargestMainDataBegin());
}

void Layer3Stream::WriteSideInfo(const Layer3Frame& frame, BitWriter& bits) const {
    const bool lowRate = setup_->header.LowSamplingRate();
    const int channels = setup_->BaseChannels();
    bits.Write(MainDataBegin(), lowRate ? 8 : 9);
    if (lowRate) {
        bits.Write(0, channels);  // private_bits
    } else {
        bits.Write(0, channels == 1 ? 5 : 3);  // private_bits
        // Zeros mean that no granule reuses scale factors of the one before, in keeping with the
        // quantiser, which counts the bits of all four runs.
        bits.Write(0, 4 * channels);           // scfsi
    }
    ForEachGranule(frame, setup_->header, [&](const GranuleWork& work) { WriteGranuleInfo(work.info, lowRate, bits); });
}

void Layer3Stream::WriteMainData(const GranuleWork& granule, BitWriter& bits) const {
    const ScaleFactorFormat format = ScaleFactorFormatOf(granule.info, setup_->header.LowSamplingRate());
    // Runs follow each other without gaps, and a run of length 0 takes no bits although its bands
    // are still passed over.
    for (int run = 0, band = 0; run < 4; ++run) {
        for (int i = 0; i < format.counts[run]; ++i) bits.Write(granule.scaleFactors[band++], format.bits[run]);
    }
    WriteHuffmanGranule(setup_->layout, granule, bits);
}

size_t Layer3Stream::TakeFrame(std::span<uint8_t> out, bool ending) {
    // Fills the space of the last frames with zeros, so that repeated calls can empty pending_.
    if (ending) mainData_.resize(room_);
    if (pending_.empty() || pending_.front().room > mainData_.size()) return 0;
    // A copy, since pop_front destroys the original before its bytes are used.
    const PendingFrame frame = pending_.front();
    pending_.pop_front();

    const auto end = mainData_.begin() + static_cast<ptrdiff_t>(frame.room);
    // The inner copy returns the position after the side information, where the main data goes.
    // `out` must hold FixedBytes() plus the frame's room.
    std::copy(mainData_.begin(), end, std::copy_n(frame.start.begin(), setup_->FixedBytes(), out.begin()));
    mainData_.erase(mainData_.begin(), end);
    room_ -= frame.room;
    return setup_->FixedBytes() + frame.room;
}

}  // namespace qre::mpegaudio
