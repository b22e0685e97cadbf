// Reads the compressed samples of an ASF file, each stream at its own pace.
#pragma once

#include "platform/byte_stream.h"
#include "platform/windows_media/asf_header.h"

namespace platform::windows_media {

/// Streams are named by their place in the header's list. Failures are thrown as `Failure`.
class AsfReader {
public:
    /// Reads the file through once to learn where its samples lie, passing over damaged packets and incomplete samples.
    /// `input` must be able to seek, and outlive the reader.
    explicit AsfReader(ByteStream& input);

    const AsfHeader& Header() const { return header_; }
    /// The header's play duration, or where the file is a broadcast or cut short, the time that the stream's samples
    /// span.
    Ticks Duration(size_t stream) const;
    /// From the first sample's payload extension; 0:0 if that has none.
    std::pair<uint8_t, uint8_t> PixelAspectRatio(size_t stream) const { return tracks_[stream].pixelAspectRatio; }

    /// A sample lasts until the next one. Nothing at the end of the stream.
    std::optional<Sample> NextSample(size_t stream);
    /// Video goes to its last key frame at or before `time`, and the other streams to what plays at that frame.
    void Seek(Ticks time);
    void Rewind();

private:
    struct Fragment {
        int64_t position;
        uint32_t size;
    };
    struct MediaObject {
        Ticks time{};
        Ticks duration{};
        size_t firstFragment = 0;
        uint32_t size = 0;
        bool key = false;
    };
    struct Track {
        std::vector<MediaObject> objects;
        std::vector<Fragment> fragments;
        MediaObject partial;             // The object whose fragments are being gathered,
        uint32_t gathered = 0;           // and how many of its bytes they hold.
        std::optional<Ticks> cutObject;  // The time of an object whose payload the end of the file cuts off.
        std::pair<uint8_t, uint8_t> pixelAspectRatio;
        size_t next = 0;
    };
    struct Payload;

    void ReadAt(int64_t position, std::span<uint8_t> bytes);
    /// Where the data object begins, the header object saying `headerSize`.
    int64_t FindDataObject(uint64_t headerSize, int64_t fileSize);
    /// The size of the data packets from `start` to `end`, of which the data object counts `count`.
    uint32_t PacketSize(int64_t start, int64_t end, uint64_t count);
    std::optional<std::array<uint8_t, 3>> PacketMark(int64_t start, int64_t end);
    bool MarkedAt(int64_t position, int64_t end, const std::array<uint8_t, 3>& mark);
    int64_t FindPacket(int64_t position, int64_t end, const std::array<uint8_t, 3>& mark);
    void IndexPackets(int64_t position, int64_t end);
    void IndexPacket(std::span<const uint8_t> packet, int64_t position);
    void IndexPayload(size_t stream, const Payload& payload);
    void AddFragment(Track& track, MediaObject object, uint32_t offset, Fragment fragment) const;
    /// How far a stream of a cut file reaches: the time of its first object that the cut leaves incomplete.
    std::optional<Ticks> CutObjectTime(const Track& track) const;
    /// Gives an object whose time alone is far off its neighbours' a time between theirs.
    void PlaceStrayTimes(size_t stream);
    void SetDurations(size_t stream);

    ByteStream& input_;
    AsfHeader header_;
    std::vector<Track> tracks_;
    bool cut_ = false;  // The data object runs past the end of the file.
};

}  // namespace platform::windows_media
