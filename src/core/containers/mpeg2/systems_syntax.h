// The constants of ISO/IEC 13818-1 and ISO/IEC 11172-1 that reading and writing share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qre::mpeg2systems {

inline constexpr double kTimeStampRate = 90'000.0;
/// 2.4.3.7: PTS, DTS and the base of the clock references count 90 kHz ticks modulo 2^33, 95443.7 s.
inline constexpr double kClockRange = 0x1p33 / kTimeStampRate;

/// The reading, in seconds, that `time` shows modulo the clock's range and that lies nearest to `near`.
inline double UnwrapClock(double time, double near) {
    const double turns = (near - time) / kClockRange;
    return time + static_cast<double>(static_cast<int64_t>(turns + (turns < 0 ? -0.5 : 0.5))) * kClockRange;
}
inline constexpr double kSystemClockRate = 27'000'000.0;
/// System clock ticks in one tick of a time stamp.
inline constexpr uint64_t kClockExtensionRange = 300;

inline constexpr size_t kTsPacketSize = 188;
inline constexpr size_t kTsHeaderSize = 4;
/// The arrival time stamp in front of each packet in the 192-byte (BDAV) form.
inline constexpr size_t kArrivalStampSize = 4;
inline constexpr uint8_t kSyncByte = 0x47;
inline constexpr uint8_t kPcrFlag = 0x10;

inline constexpr uint16_t kPatPid = 0x0000;
inline constexpr uint16_t kNullPid = 0x1FFF;
inline constexpr uint16_t kPidMask = 0x1FFF;
inline constexpr uint8_t kPatTableId = 0x00;
inline constexpr uint8_t kPmtTableId = 0x02;
inline constexpr size_t kCrcSize = 4;

/// Start code, stream_id and a 16-bit length: how every unit but the pack header begins.
inline constexpr size_t kUnitHeaderSize = 6;
/// The two flag bytes and PES_header_data_length of an MPEG-2 PES header.
inline constexpr size_t kPesFlagsSize = 3;
inline constexpr size_t kTimeStampSize = 5;
/// Stands where an MPEG-1 packet header has no time stamp.
inline constexpr uint8_t kMpeg1NoTimeStamp = 0x0F;
inline constexpr size_t kMpeg1PackHeaderSize = 12;
inline constexpr size_t kMpeg2PackHeaderSize = 14;

// Table 2-22, with the start codes of 2.5.3.
inline constexpr uint8_t kPackStartCode = 0xBA;
inline constexpr uint8_t kSystemHeaderStartCode = 0xBB;
inline constexpr uint8_t kProgramStreamMap = 0xBC;
inline constexpr uint8_t kPrivateStream1 = 0xBD;
inline constexpr uint8_t kPaddingStream = 0xBE;
inline constexpr uint8_t kPrivateStream2 = 0xBF;
inline constexpr uint8_t kExtendedStreamId = 0xFD;

struct IdRange {
    uint32_t first = 0;
    uint32_t last = 0;

    constexpr bool Contains(uint32_t id) const { return id >= first && id <= last; }
};

inline constexpr IdRange kAudioStreamIds{0xC0, 0xDF};
inline constexpr IdRange kVideoStreamIds{0xE0, 0xEF};
inline constexpr IdRange kOtherPesStreamIds{0xFA, 0xFE};

// DVD-Video: the first payload byte of private stream 1.
inline constexpr IdRange kSubPictureIds{0x20, 0x27};
inline constexpr IdRange kAc3SubStreamIds{0x80, 0x87};
inline constexpr IdRange kDtsSubStreamIds{0x88, 0x8F};
inline constexpr IdRange kPcmSubStreamIds{0xA0, 0xA7};
/// Sub-stream id, frame count and first access unit pointer.
inline constexpr size_t kAudioSubStreamHeaderSize = 4;
/// What follows the sub-stream id of linear PCM: frame count, pointer and three bytes of format.
inline constexpr size_t kDvdPcmHeaderSize = 6;
/// The first access unit pointer of linear PCM when the unit opens the payload.
inline constexpr size_t kDvdPcmPointerBase = 4;
/// The audio frames that the PCM header counts.
inline constexpr int kDvdPcmFramesPerSecond = 600;
/// In Hz, by sampling frequency code.
inline constexpr std::array kDvdPcmSampleRates = {48000, 96000, 44100, 32000};

/// stream_type: Table 2-34, and the private values of ATSC and Blu-ray.
enum class CodingType : uint8_t {
    Mpeg1Video = 0x01,
    Mpeg2Video = 0x02,
    Mpeg1Audio = 0x03,
    Mpeg2Audio = 0x04,
    PrivateData = 0x06,
    AdtsAudio = 0x0F,
    Mpeg4Video = 0x10,
    Mpeg4Audio = 0x11,
    IpmpOrH264 = 0x1A,
    H264 = 0x1B,
    Hevc = 0x24,  ///< Not read.
    BluRayPcm = 0x80,
    Ac3 = 0x81,
    DvdPcm = 0x83,
    None = 0xFF,
};

constexpr bool IsVideoCoding(CodingType type) {
    return type == CodingType::Mpeg1Video || type == CodingType::Mpeg2Video || type == CodingType::Mpeg4Video ||
           type == CodingType::H264;
}

}  // namespace qre::mpeg2systems
