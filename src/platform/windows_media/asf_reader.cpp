#include "platform/windows_media/asf_reader.h"

#include <algorithm>

#include "platform/media_clock.h"

namespace platform::windows_media {
namespace {

using Bytes = std::span<const uint8_t>;
using std::chrono::milliseconds;

// A field whose size is given by two bits of `flags`.
uint32_t ReadSized(FieldReader& fields, uint64_t flags, int shift) {
    constexpr size_t kSizes[] = {0, 1, 2, 4};
    return fields.Number(kSizes[flags >> shift & 3]);
}

std::pair<uint8_t, uint8_t> FindPixelAspectRatio(const StreamConfig& stream, FieldReader items) {
    try {
        for (const PayloadExtension& extension : stream.extensions) {
            const Bytes item =
                items.Bytes(extension.size == PayloadExtension::kVariableSize ? items.Number(2) : extension.size);
            if (extension.id == guid::kPixelAspectRatio && item.size() == 2) return {item[0], item[1]};
        }
    } catch (const Failure&) {
        // The payload has fewer items than were declared.
    }
    return {};
}

void Deinterleave(const AudioSpread& spread, std::vector<uint8_t>& bytes) {
    const auto [span, packetLength, chunkLength] = spread;
    if (span <= 1 || chunkLength == 0 || packetLength % chunkLength != 0 || bytes.size() != span * packetLength) return;
    const std::vector<uint8_t> stored = bytes;
    for (size_t chunk = 0; chunk < bytes.size() / chunkLength; ++chunk) {
        std::copy_n(&stored[chunk % span * packetLength + chunk / span * chunkLength], chunkLength,
                    &bytes[chunk * chunkLength]);
    }
}

}  // namespace

struct AsfReader::Payload {
    bool key;
    uint32_t offset;
    Bytes replicated;
    Bytes data;
    int64_t position;  // Of `data`.
};

AsfReader::AsfReader(ByteStream& input) : input_(input) {
    int64_t fileSize = 0;
    if (input.Size(fileSize) != StreamResult::Ok) throw Failure{Result::Failed};
    const auto read = [&](int64_t position, uint64_t size) {
        if (size > static_cast<uint64_t>(fileSize - position)) throw Failure{Result::UnrecognisedFile};
        std::vector<uint8_t> bytes(size);
        ReadAt(position, bytes);
        return bytes;
    };
    // The size of the object, which must be of this kind.
    const auto objectSize = [&](int64_t position, const Guid& kind) {
        const std::vector<uint8_t> bytes = read(position, kObjectHeaderSize);
        FieldReader fields(bytes);
        if (fields.ReadGuid() != kind) throw Failure{Result::UnrecognisedFile};
        return fields.Number(8);
    };

    const int64_t dataStart = FindDataObject(objectSize(0, guid::kHeader), fileSize);
    header_ = ParseAsfHeader(read(kObjectHeaderSize, dataStart - kObjectHeaderSize));
    tracks_.resize(header_.streams.size());

    const uint64_t dataSize = objectSize(dataStart, guid::kData);
    const auto headerSize = static_cast<uint64_t>(dataStart);
    const bool sizeKnown = header_.duration && dataSize > kDataHeaderSize && dataSize < fileSize - headerSize;
    const int64_t packetsStart = dataStart + int64_t{kDataHeaderSize};
    const int64_t packetsEnd = sizeKnown ? dataStart + static_cast<int64_t>(dataSize) : fileSize;
    // ASF 3.1: a broadcast states no size of its data, and a recording that was stopped ends inside a packet.
    const bool endsInAPacket =
        fileSize > packetsStart && static_cast<uint64_t>(fileSize - packetsStart) % header_.packetSize != 0;
    cut_ = dataSize > fileSize - headerSize || (dataSize <= kDataHeaderSize && endsInAPacket);
    if (header_.duration && dataSize > kDataHeaderSize && dataSize <= fileSize - headerSize) {
        // ASF 3.1: the data object's header ends in its count of packets, then two reserved bytes.
        std::vector<uint8_t> count(8);
        ReadAt(packetsStart - 10, count);
        header_.packetSize =
            PacketSize(packetsStart, dataStart + static_cast<int64_t>(dataSize), FieldReader(count).Number(8));
    }
    IndexPackets(packetsStart, packetsEnd);
    for (size_t stream = 0; stream < tracks_.size(); ++stream) {
        PlaceStrayTimes(stream);
        SetDurations(stream);
    }
}

// ASF 3.1: the data object follows the header object. Where the header's size is damaged, the data object is found
// by the sizes of the objects in the header, and else by its identifier, as ffmpeg finds it.
int64_t AsfReader::FindDataObject(uint64_t headerSize, int64_t fileSize) {
    constexpr int64_t kHeaderStart = 30;
    constexpr int kMostObjects = 4096;
    std::vector<uint8_t> fields(kObjectHeaderSize);
    const auto isData = [&](uint64_t position) {
        if (position < kHeaderStart || position > static_cast<uint64_t>(fileSize) - kObjectHeaderSize) return false;
        ReadAt(static_cast<int64_t>(position), fields);
        return FieldReader(fields).ReadGuid() == guid::kData;
    };
    if (fileSize < kHeaderStart + int64_t{kObjectHeaderSize}) throw Failure{Result::UnrecognisedFile};
    if (isData(headerSize)) return static_cast<int64_t>(headerSize);

    uint64_t position = kHeaderStart;
    for (int count = 0; count < kMostObjects && position <= static_cast<uint64_t>(fileSize) - kObjectHeaderSize;
         ++count) {
        if (isData(position)) return static_cast<int64_t>(position);
        const uint64_t size = FieldReader(std::span(fields).subspan(16)).Number(8);
        if (size < kObjectHeaderSize || size > static_cast<uint64_t>(fileSize) - position) break;
        position += size;
    }

    constexpr int64_t kBlockSize = 65536;
    std::vector<uint8_t> block;
    for (int64_t start = kHeaderStart; start + int64_t{kObjectHeaderSize} <= fileSize;
         start += kBlockSize - int64_t{guid::kData.size()}) {
        block.resize(static_cast<size_t>(std::min(kBlockSize, fileSize - start)));
        ReadAt(start, block);
        const auto found = std::ranges::search(block, guid::kData);
        if (!found.empty() && start + (found.begin() - block.begin()) + int64_t{kObjectHeaderSize} <= fileSize)
            return start + (found.begin() - block.begin());
    }
    throw Failure{Result::UnrecognisedFile};
}

void AsfReader::ReadAt(int64_t position, std::span<uint8_t> bytes) {
    size_t count = 0;
    if (input_.Seek(position, StreamOrigin::Start, nullptr) != StreamResult::Ok ||
        input_.Read(bytes, &count) != StreamResult::Ok || count != bytes.size()) {
        throw Failure{Result::ReadFault};
    }
}

// ASF 3.2: every data packet has the size that the file properties give, as least and greatest. Where that size is
// damaged, the data object's size divided by its count of packets gives theirs: that one is taken where the packets
// that it finds begin as the first does, and more of them than of the packets that the damaged size finds.
uint32_t AsfReader::PacketSize(int64_t start, int64_t end, uint64_t count) {
    const uint32_t stated = header_.packetSize;
    const auto bytes = static_cast<uint64_t>(end - start);
    if (count == 0 || bytes % count != 0 || bytes / count == stated || bytes / count > UINT32_MAX) return stated;
    const auto divided = static_cast<uint32_t>(bytes / count);
    constexpr int64_t kPacketsCompared = 4;
    const auto alike = [&](uint32_t size) {
        std::vector<uint8_t> first(1);
        std::vector<uint8_t> other(1);
        ReadAt(start, first);
        int found = 0;
        for (int64_t packet = 1; packet < kPacketsCompared && start + packet * size < end; ++packet) {
            ReadAt(start + packet * size, other);
            found += other == first ? 1 : 0;
        }
        return found;
    };
    return alike(divided) > alike(stated) ? divided : stated;
}

// ASF 5.2.1: packets whose error correction data are of one kind begin with the same bytes. Where two of the first
// three begin so, those bytes are the mark of a packet's start; else none.
std::optional<std::array<uint8_t, 3>> AsfReader::PacketMark(int64_t start, int64_t end) {
    constexpr uint8_t kErrorCorrectionPresent = 0x80;
    constexpr uint8_t kTwoBytesOfData = 0x02;
    std::array<std::array<uint8_t, 3>, 3> leads{};
    for (size_t packet = 0; packet < leads.size(); ++packet) {
        const int64_t position = start + static_cast<int64_t>(packet) * header_.packetSize;
        if (position + int64_t{header_.packetSize} > end) return std::nullopt;
        ReadAt(position, leads[packet]);
    }
    if (leads[0][0] != (kErrorCorrectionPresent | kTwoBytesOfData)) return std::nullopt;
    if (leads[0] == leads[1] || leads[0] == leads[2]) return leads[0];
    return leads[1] == leads[2] ? std::optional(leads[1]) : std::nullopt;
}

// Whether the packet at `position` begins with the mark; true at the end.
bool AsfReader::MarkedAt(int64_t position, int64_t end, const std::array<uint8_t, 3>& mark) {
    std::array<uint8_t, 3> lead{};
    if (position + int64_t{lead.size()} > end) return true;
    ReadAt(position, lead);
    return lead == mark;
}

// Where neither the packet at `position` nor the next has the mark, the grid of packets is lost (after a splice, or
// bytes lost): the first position after it that has the mark, as has the one a packet later, or the end, as ffmpeg
// finds it again. Else `position`.
int64_t AsfReader::FindPacket(int64_t position, int64_t end, const std::array<uint8_t, 3>& mark) {
    constexpr int64_t kSearched = 65536;
    constexpr size_t kMarkSize = 3;
    const int64_t size = header_.packetSize;
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min(kSearched, end - position)));
    ReadAt(position, bytes);
    for (size_t at = 1; at + kMarkSize <= bytes.size(); ++at) {
        if (!std::equal(mark.begin(), mark.end(), bytes.begin() + static_cast<ptrdiff_t>(at))) continue;
        const int64_t found = position + static_cast<int64_t>(at);
        if (MarkedAt(found + size, end, mark)) return found;
    }
    return position;
}

void AsfReader::IndexPackets(int64_t position, int64_t end) {
    // Searches that find nothing, after which the mark is not trusted.
    constexpr int kMostVainSearches = 8;
    std::optional<std::array<uint8_t, 3>> mark = PacketMark(position, end);
    int vainSearches = 0;
    const auto marked = [&](const std::vector<uint8_t>& packet) {
        return packet.size() < mark->size() || std::equal(mark->begin(), mark->end(), packet.begin());
    };
    for (std::vector<uint8_t> packet; position < end; position += header_.packetSize) {
        packet.resize(std::min<int64_t>(header_.packetSize, end - position));
        ReadAt(position, packet);
        if (mark && !marked(packet) && !MarkedAt(position + header_.packetSize, end, *mark)) {
            const int64_t found = FindPacket(position, end, *mark);
            if (found == position && ++vainSearches == kMostVainSearches) mark.reset();
            if (found != position) {
                position = found;
                packet.resize(std::min<int64_t>(header_.packetSize, end - position));
                ReadAt(position, packet);
            }
        }
        try {
            IndexPacket(packet, position);
        } catch (const Failure&) {
            // Packets have one size, so the next is found all the same.
        }
    }
}

void AsfReader::IndexPacket(Bytes packet, int64_t position) {
    constexpr uint8_t kErrorCorrectionPresent = 0x80;
    constexpr uint8_t kKeyFrame = 0x80;
    FieldReader fields(packet);
    if (packet[0] & kErrorCorrectionPresent) fields.Bytes(fields.Number(1) & 0x0F);
    const uint64_t lengthTypes = fields.Number(1);
    const uint64_t properties = fields.Number(1);
    if (properties >> 6 != 1) return;  // A stream number has one byte: this is no packet, but an index.
    const uint32_t packetLength = ReadSized(fields, lengthTypes, 5);
    ReadSized(fields, lengthTypes, 1);  // The sequence.
    const uint32_t padding = ReadSized(fields, lengthTypes, 3);
    fields.Bytes(6);  // Send time and duration.

    const bool multiple = (lengthTypes & 1) != 0;
    const uint64_t payloadFlags = multiple ? fields.Number(1) : 1;
    const uint64_t dataEnd = uint64_t{packetLength != 0 ? packetLength : header_.packetSize} - padding;
    const auto offsetInPacket = [&] { return packet.size() - fields.Rest().size(); };
    for (uint64_t count = payloadFlags & 0x3F; count > 0; --count) {
        const uint64_t streamByte = fields.Number(1);
        ReadSized(fields, properties, 4);  // The object's number.
        const uint32_t offset = ReadSized(fields, properties, 2);
        const Bytes replicated = fields.Bytes(ReadSized(fields, properties, 0));
        const uint64_t size = multiple ? ReadSized(fields, payloadFlags, 6) : dataEnd - offsetInPacket();
        const auto stream = std::ranges::find(header_.streams, streamByte & ~kKeyFrame, &StreamConfig::number);
        if (size > fields.Rest().size() && packet.size() < header_.packetSize) {
            // The end of the file cuts the payload off: its object is lost, but not its time.
            if (stream != header_.streams.end()) {
                Track& track = tracks_[stream - header_.streams.begin()];
                // The replicated data begins with the object's size and presentation time; a compressed
                // payload's offset is its time.
                const bool compressed = replicated.size() == 1;
                FieldReader object(replicated);
                if (!compressed) object.Number(4);
                const Ticks time = compressed ? milliseconds(offset) : milliseconds(object.Number(4));
                track.cutObject = std::max(time - header_.preroll, Ticks());
            }
            return;
        }
        const int64_t dataPosition = position + static_cast<int64_t>(offsetInPacket());
        const Payload payload{(streamByte & kKeyFrame) != 0, offset, replicated, fields.Bytes(size), dataPosition};
        if (stream != header_.streams.end()) IndexPayload(stream - header_.streams.begin(), payload);
    }
}

void AsfReader::IndexPayload(size_t stream, const Payload& payload) {
    Track& track = tracks_[stream];
    FieldReader replicated(payload.replicated);
    if (payload.replicated.size() != 1) {
        const uint32_t size = replicated.Number(4);
        const milliseconds time(replicated.Number(4));
        if (track.objects.empty()) track.pixelAspectRatio = FindPixelAspectRatio(header_.streams[stream], replicated);
        AddFragment(track, {.time = time, .size = size, .key = payload.key}, payload.offset,
                    {payload.position, static_cast<uint32_t>(payload.data.size())});
        return;
    }
    // A compressed payload: a run of small whole objects, the offset being the first one's time.
    milliseconds time(payload.offset);
    for (FieldReader run(payload.data); !run.Rest().empty(); time += milliseconds(payload.replicated[0])) {
        const Bytes object = run.Bytes(run.Number(1));
        const auto size = static_cast<uint32_t>(object.size());
        AddFragment(track, {.time = time, .size = size, .key = payload.key}, 0,
                    {payload.position + (object.data() - payload.data.data()), size});
    }
}

// An object that lacks a fragment is dropped.
void AsfReader::AddFragment(Track& track, MediaObject object, uint32_t offset, Fragment fragment) const {
    object.time = std::max(object.time - header_.preroll, Ticks());
    if (offset == 0) {
        track.partial = object;
        track.partial.firstFragment = track.fragments.size();
        track.gathered = 0;
    }
    const bool follows =
        offset == track.gathered && object.size == track.partial.size && object.time == track.partial.time;
    if (!follows || fragment.size == 0 || fragment.size > object.size - offset) return;
    track.fragments.push_back(fragment);
    track.gathered += fragment.size;
    if (track.gathered == object.size) track.objects.push_back(track.partial);
}

// ASF 5.2.2: an object's presentation time is one word of each payload's replicated data. One that leaps away from
// the objects on both sides of it and back, as `ClockStartedAgain` tells a leap, while they lie near each other, is
// that word damaged: the object is shown between them, and the picture before it in time lasts no longer for it.
void AsfReader::PlaceStrayTimes(size_t stream) {
    std::vector<MediaObject>& objects = tracks_[stream].objects;
    const auto seconds = [](Ticks ticks) { return std::chrono::duration<double>(ticks).count(); };
    for (size_t i = 1; i + 1 < objects.size(); ++i) {
        const Ticks before = objects[i - 1].time;
        const Ticks after = objects[i + 1].time;
        const bool leapsAway = ClockStartedAgain(seconds(objects[i].time - before));
        const bool comesBack = ClockStartedAgain(seconds(objects[i].time - after));
        if (leapsAway && comesBack && !ClockStartedAgain(seconds(after - before)))
            objects[i].time = before + std::max(after - before, Ticks()) / 2;
    }
}

void AsfReader::SetDurations(size_t stream) {
    std::vector<MediaObject*> byTime;
    for (MediaObject& object : tracks_[stream].objects) byTime.push_back(&object);
    if (byTime.empty()) return;
    std::ranges::stable_sort(byTime, {}, &MediaObject::time);
    for (size_t i = 1; i < byTime.size(); ++i) byTime[i - 1]->duration = byTime[i]->time - byTime[i - 1]->time;

    MediaObject& last = *byTime.back();
    const MediaType& type = header_.streams[stream].type;
    // An object that the cut leaves incomplete is lost, but its time is known.
    const std::optional<Ticks> reach = CutObjectTime(tracks_[stream]);
    // A picture lasts its stream's frame period, or where none is stated, as long as the one before it. The last whole
    // picture stands in for a picture that the cut has lost, as a decoder shows it in place of one that is missing, so
    // that the stream lasts as long as its pictures do.
    if (const auto* video = std::get_if<VideoFormat>(&type)) {
        last.duration = video->timePerFrame != Ticks() || byTime.size() < 2 ? video->timePerFrame
                                                                            : byTime[byTime.size() - 2]->duration;
        if (reach && *reach > last.time) last.duration += *reach - last.time;
    }
    const auto* audio = std::get_if<AudioFormat>(&type);
    if (!audio) return;
    // Sound runs on to the next object's time. The format's average byte rate is far from that of variable-rate and
    // lossless sound.
    if (reach && *reach > last.time) {
        last.duration = *reach - last.time;
    } else if (audio->bytesPerSecond > 0) {
        last.duration = Ticks(std::chrono::seconds(last.size)) / audio->bytesPerSecond;
    }
}

std::optional<Ticks> AsfReader::CutObjectTime(const Track& track) const {
    if (!cut_) return std::nullopt;
    if (track.partial.size > 0 && track.gathered < track.partial.size) return track.partial.time;
    return track.cutObject;
}

// ASF 3.2: the play duration holds for every stream of a whole file. A broadcast states none, and a cut file holds less
// than it states: there each stream lasts from its first payload's time to the end of its last.
Ticks AsfReader::Duration(size_t stream) const {
    if (header_.duration && !cut_) return *header_.duration;
    const std::vector<MediaObject>& objects = tracks_[stream].objects;
    if (objects.empty()) return {};
    Ticks first = objects.front().time;
    Ticks end{};
    for (const MediaObject& object : objects) {
        first = std::min(first, object.time);
        end = std::max(end, object.time + object.duration);
    }
    return end - first;
}

std::optional<Sample> AsfReader::NextSample(size_t stream) {
    Track& track = tracks_[stream];
    if (track.next == track.objects.size()) return std::nullopt;
    const MediaObject& object = track.objects[track.next++];
    Sample sample{std::vector<uint8_t>(object.size), object.time, object.duration, object.key};
    std::span<uint8_t> rest = sample.bytes;
    for (size_t i = object.firstFragment; !rest.empty(); rest = rest.subspan(track.fragments[i++].size)) {
        ReadAt(track.fragments[i].position, rest.first(track.fragments[i].size));
    }
    Deinterleave(header_.streams[stream].spread, sample.bytes);
    return sample;
}

void AsfReader::Rewind() {
    for (Track& track : tracks_) track.next = 0;
}

void AsfReader::Seek(Ticks time) {
    for (const bool video : {true, false}) {
        for (size_t stream = 0; stream < tracks_.size(); ++stream) {
            if (std::holds_alternative<VideoFormat>(header_.streams[stream].type) != video) continue;
            Track& track = tracks_[stream];
            track.next = 0;
            for (size_t i = 0; i < track.objects.size(); ++i) {
                if (track.objects[i].time <= time && (track.objects[i].key || !video)) track.next = i;
            }
            if (video && !track.objects.empty()) time = std::min(time, track.objects[track.next].time);
        }
    }
}

}  // namespace platform::windows_media
