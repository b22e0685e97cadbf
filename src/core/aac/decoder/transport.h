// What wraps the raw data blocks of an AAC file: an ID3v2 tag, an ADIF header, and ADTS frames.
#pragma once

#include <optional>
#include <span>

#include "core/base/media_data.h"
#include "core/syntax/aac/adts.h"
#include "core/syntax/aac/program_config.h"

namespace qre::aac {

inline constexpr size_t kId3HeaderSize = 10;

/// The bytes of the ID3v2 tag that begins with `header`; 0 if none does.
size_t Id3TagSize(std::span<const uint8_t, kId3HeaderSize> header);

inline constexpr uint32_t kAdifIdentifier = FourCc("ADIF");

/// Reads what follows the identifier (ISO/IEC 14496-3, 1.A.2.1) and gives the first program; empty if the data end.
std::optional<ProgramConfig> DecodeAdifHeader(BitReader& bits);

/// The length of the frame at the start of `data` when its header disagrees in profile or sampling frequency with the
/// two frames after it, which agree: a damaged header, whose frame is passed over. 0 otherwise, and where the data do
/// not hold the three headers.
size_t DisagreeingFirstFrameLength(std::span<const uint8_t> data);

/// Finds the raw data blocks of an ADTS stream, one for each call, and skips whatever lies between frames.
class AdtsFramer {
public:
    struct Block {
        std::span<const uint8_t> bytes;  ///< from the block's start to the frame's end
        int channelConfiguration = 0;
        std::optional<uint16_t> crc;  ///< in a protected frame, the value from which the block's CRC goes on
        /// The first block of a frame whose version, profile or sampling frequency is not that of the frames before.
        bool newFormat = false;
    };

    /// Takes frames that agree with `firstHeader` in version, layer, profile and sampling frequency, and those of
    /// another of these that the next header confirms, as where two streams are joined; from such a frame on, the
    /// frames of its format.
    explicit AdtsFramer(std::span<const uint8_t, 3> firstHeader);

    /// Consumes only what cannot belong to a frame. `NotEnoughData` until the frame is there, `InvalidStream` for an
    /// impossible length.
    Status Find(MediaData& in, Block& block);

    /// The CRC word of the block found, given a reader at the block's end.
    uint16_t ReadCrcWord(BitReader& bits) const;

    /// The bytes to consume, from the start of the `input`, after a block of `size` bytes. They may be more than the
    /// input holds. A block that was not `sound` takes the rest of its frame along.
    size_t Finish(size_t size, bool sound, std::span<const uint8_t> input);

    /// Looks for a new frame next.
    void Reset() { blocksDone_ = 0; }

    /// The fixed header of the frame last found.
    const AdtsFixedHeader& Fixed() const { return header_.fixed; }

private:
    Status FindHeader(MediaData& in);
    /// Whether the bytes at `start` begin a frame of another format than this one, confirmed by the header after it.
    /// Empty until the data holds that header.
    std::optional<bool> StartsOtherFormat(std::span<const uint8_t> data, size_t start) const;

    uint32_t pattern_;
    AdtsHeader header_;
    uint16_t headerCrcWord_ = 0;
    int blocksDone_ = 0;
    size_t bytesLeft_ = 0;        // Of the frame, counted from the start of the input.
    bool formatChanged_ = false;  // Since the last block was found.
};

}  // namespace qre::aac
