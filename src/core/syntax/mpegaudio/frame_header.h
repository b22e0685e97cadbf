// The 32-bit frame header of MPEG audio (ISO/IEC 11172-3 and 13818-3, with the MPEG-2.5 rates).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/base/stream_info.h"

namespace qre::mpegaudio {

inline constexpr size_t kHeaderBytes = 4;
inline constexpr size_t kCrcBytes = 2;
/// No free-format frame that an encoder writes is longer.
inline constexpr size_t kLongestFreeFormatFrame = 8192;

enum class Version : uint8_t { Mpeg25 = 0, Mpeg2 = 2, Mpeg1 = 3 };
enum class ChannelMode : uint8_t { Stereo, JointStereo, DualChannel, SingleChannel };

/// ISO/IEC 11172-3, 2.4.1.3.
struct FrameHeader {
    uint32_t word = 0;  ///< The header as it stands in the stream.
    Version version = Version::Mpeg1;
    uint32_t layer = 1;  ///< 1 to 3.
    bool hasCrc = false;
    uint32_t bitRateIndex = 0;  ///< 0 is the free format.
    uint32_t sampleRateIndex = 0;
    bool padding = false;
    bool privateBit = false;
    ChannelMode mode = ChannelMode::Stereo;
    uint32_t modeExtension = 0;
    bool copyright = false;
    bool original = false;
    uint32_t emphasis = 0;

    /// True for the halved and quartered sampling rates of MPEG-2 and MPEG-2.5.
    bool LowSamplingRate() const { return version != Version::Mpeg1; }
    uint32_t Channels() const { return mode == ChannelMode::SingleChannel ? 1 : 2; }
    /// In bit/s; 0 for the free format.
    uint32_t BitRate() const;
    /// In Hz.
    uint32_t SampleRate() const;
    /// Per channel.
    uint32_t SamplesPerFrame() const;
    /// The length of the frame with its header; 0 for the free format.
    uint32_t FrameBytes() const;
    /// True when version, layer and sampling rate agree, as they do throughout a stream.
    bool SameStreamAs(const FrameHeader& other) const;
};

/// The header at the start of `data`; nothing when it is cut short or holds a reserved value.
std::optional<FrameHeader> ParseFrameHeader(std::span<const uint8_t> data);

/// ISO/IEC 11172-3, 2.4.1.7 and ISO/IEC 13818-3, 2.4.1.7: how many bytes before the frame's side information its main
/// data begins, in the frames before it; 0 where the frame holds its own. Nothing where `frame`, which begins with
/// `header`, is not of layer III or too short.
std::optional<uint32_t> MainDataBegin(std::span<const uint8_t> frame, const FrameHeader& header);

/// ISO/IEC 11172-3, 2.4.2.3: a free-format frame's length is not coded, so the frame runs to the next header of the
/// same version, layer, bit-rate index and sampling rate. `data` begins with the frame. Nothing when no such header
/// begins in `data` within `kLongestFreeFormatFrame` bytes.
std::optional<size_t> MeasureFreeFormatFrame(std::span<const uint8_t> data, const FrameHeader& header);

/// ISO/IEC 11172-3, 2.4.1.7 and 13818-3, 2.4.1.7: where a layer III frame's main data lie.
struct MainDataPlace {
    uint32_t begin = 0;  ///< main_data_begin: how many bytes of the frames before hold the start of its main data.
    uint32_t bytes = 0;  ///< Of the frame itself, those after its side information.
};

/// Of the layer III frame at the start of `frame`, whose header is `header`; nothing for another layer, a free-format
/// frame, or one cut short before its side information ends.
std::optional<MainDataPlace> ParseMainDataPlace(std::span<const uint8_t> frame, const FrameHeader& header);

/// The format code of the header's version and layer.
AudioStreamType StreamTypeOf(const FrameHeader& header);

}  // namespace qre::mpegaudio
