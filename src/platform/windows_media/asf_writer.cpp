/*
 * Packs the samples of the audio streams into ASF packets of one fixed size and passes them to the
 * sink between two headers. Samples gather as payloads in `payloads_` until the next one does not
 * fit, and the packet then goes out padded. The first header is marked as a broadcast, because the
 * sizes and times are not known yet. `EndWriting` sends the last packet and then a header with the
 * totals, so nothing may be written after it.
 */
#include "platform/windows_media/asf_writer.h"

#include <algorithm>
#include <random>

namespace platform::windows_media {
namespace {

using std::chrono::milliseconds;

constexpr size_t kPacketSize = 3200;
// Five bytes of packet start, then padding length (2), send time (4), duration (2) and payload
// count (1).
constexpr size_t kPacketHeaderSize = 14;
// Stream (1), object number (1), offset (4), length of the extra data (1), that data (8) and
// payload length (2), as `WriteStreamSample` puts them before each part.
constexpr size_t kPayloadHeaderSize = 17;
constexpr size_t kPayloadRoom = kPacketSize - kPacketHeaderSize;
// The count shares its byte with a length type of two bits, which leaves it six.
constexpr int kMaxPayloads = 63;
// ASF gives a stream number seven bits, and numbering starts at 1.
constexpr size_t kMaxStreams = 127;
constexpr std::chrono::seconds kFrom1601To1970(11'644'473'600);

// A list of objects or of attributes, which is written after its count.
struct Counted {
    // The caller must append exactly one entry to what this returns, or the count no longer
    // matches the bytes.
    FieldWriter& Next() {
        ++count;
        return entries;
    }
    // The size that is written covers the object's own header as well as its body.
    void AddObject(const Guid& id, const FieldWriter& body) {
        Next().Bytes(id).Number(kObjectHeaderSize + body.bytes.size(), 8).Bytes(body.bytes);
    }
    FieldWriter WithCount(size_t countSize) const {
        return FieldWriter().Number(count, countSize).Bytes(entries.bytes);
    }

    size_t count = 0;
    FieldWriter entries;
};

FieldWriter StreamProperties(const AudioFormat& audio, size_t number) {
    const FieldWriter format = FieldWriter().WriteAudioFormat(audio);
    // No interleaving, and one zero byte of silence.
    const FieldWriter spread =
        FieldWriter().Number(1, 1).Number(audio.blockAlign, 2).Number(audio.blockAlign, 2).Number(1, 2).Number(0, 1);
    FieldWriter body;
    body.Bytes(guid::kAudioMedia)
        .Bytes(guid::kAudioSpread)
        .Number(0, 8)
        .Number(format.bytes.size(), 4)
        .Number(spread.bytes.size(), 4);
    return body.Number(number, 2).Number(0, 4).Bytes(format.bytes).Bytes(spread.bytes);
}

FieldWriter CodecList(const Profile& profile) {
    constexpr uint16_t kAudioCodec = 2;
    Counted codecs;
    for (const auto& [name, description, format] : profile.streams) {
        FieldWriter& entry = codecs.Next().Number(kAudioCodec, 2).Number(name.size() + 1, 2).Text(name);
        // Lengths here are in UTF-16 units with the terminating zero, not in bytes: a name of 3
        // characters gives 4.
        entry.Number(description.size() + 1, 2)
            .Text(description)
            .Number(2, 2)
            .Number(static_cast<uint16_t>(format.tag), 2);
    }
    return FieldWriter().Bytes(guid::kReserved2).Bytes(codecs.WithCount(4).bytes);
}

// Each attribute goes to the first of the three objects that can hold it.
struct AttributeObjects {
    explicit AttributeObjects(const Attributes& attributes) {
        for (const Attribute& attribute : attributes.values) {
            Add(attribute.name, ValueType::Text, FieldWriter().Text(std::get<std::u16string>(attribute.value)));
        }
        for (const auto& [type, mimeType, description, data] : attributes.pictures) {
            Add(kPictureName, ValueType::Bytes,
                FieldWriter().Number(type, 1).Number(data.size(), 4).Text(mimeType).Text(description).Bytes(data));
        }
    }

    // Size decides first: a value over 65,535 bytes needs the library, whose size field has four
    // bytes. Otherwise the first value for a content description name takes its slot, and repeats
    // and other names go to the extended list. Text of 32,766 units takes 65,534 bytes with its
    // zero and stays out of the library; one unit more makes 65,536 and goes there.
    void Add(std::u16string_view name, ValueType type, const FieldWriter& value) {
        const size_t nameSize = 2 * (name.size() + 1);
        const size_t size = value.bytes.size();
        // A name that is not in the list gives the index past its end, which the test against
        // `described.size()` turns away.
        const size_t slot = std::ranges::find(kContentDescriptionNames, name) - kContentDescriptionNames;
        if (nameSize > UINT16_MAX || size > UINT32_MAX || std::max(extended.count, library.count) == UINT16_MAX)
            throw Failure{Result::InvalidArgument};
        if (size > UINT16_MAX) {
            library.Next()
                .Number(0, 4)
                .Number(nameSize, 2)
                .Number(static_cast<int>(type), 2)
                .Number(size, 4)
                .Text(name)
                .Bytes(value.bytes);
        } else if (slot < described.size() && described[slot].bytes.empty()) {
            described[slot] = value;
        } else {
            extended.Next()
                .Number(nameSize, 2)
                .Text(name)
                .Number(static_cast<int>(type), 2)
                .Number(size, 2)
                .Bytes(value.bytes);
        }
    }

    FieldWriter ContentDescription() const {
        FieldWriter body;
        for (const FieldWriter& text : described) body.Number(text.bytes.size(), 2);
        for (const FieldWriter& text : described) body.Bytes(text.bytes);
        return body;
    }

    FieldWriter HeaderExtension() const {
        Counted objects;
        if (library.count > 0) objects.AddObject(guid::kMetadataLibrary, library.WithCount(2));
        return FieldWriter()
            .Bytes(guid::kReserved1)
            .Number(6, 2)
            .Number(objects.entries.bytes.size(), 4)
            .Bytes(objects.entries.bytes);
    }

    std::array<FieldWriter, std::size(kContentDescriptionNames)> described;
    Counted extended;
    Counted library;
};

}  // namespace

// `objectNumbers_` takes its size from `profile_`, as the parameter has been moved from by then;
// this relies on `profile_` being declared first. `fileId_` must be filled before the header goes
// out, since the file properties and the data object both carry it.
AsfWriter::AsfWriter(WriterSink& sink, Profile profile, Attributes attributes)
    : sink_(sink),
      profile_(std::move(profile)),
      attributes_(std::move(attributes)),
      objectNumbers_(profile_.streams.size()) {
    if (profile_.streams.size() > kMaxStreams) throw Failure{Result::InvalidArgument};
    std::random_device random;
    std::ranges::generate(fileId_, std::ref(random));
    SendHeader(false);
}

// `headerSize_` is still 0 for the first header. For the last it holds the first one's length,
// which is right because the profile and attributes stay the same and the totals have fixed
// widths.
FieldWriter AsfWriter::FileProperties(bool complete) const {
    const Ticks now = std::chrono::floor<Ticks>(std::chrono::system_clock::now().time_since_epoch()) + kFrom1601To1970;
    uint64_t bitRate = 0;
    for (const CodecFormat& stream : profile_.streams) bitRate += uint64_t{8} * stream.format.bytesPerSecond;

    FieldWriter body;
    body.Bytes(fileId_)
        .Number(headerSize_ + packetCount_ * kPacketSize, 8)
        .Number(now.count(), 8)
        .Number(packetCount_, 8);
    // The play duration includes the buffer window. Sound that ends at 10 s with a window of 3 s
    // gives 130,000,000 and 100,000,000 ticks, then 3000 milliseconds.
    body.Number((end_ + profile_.bufferWindow).count(), 8)
        .Number(end_.count(), 8)
        .Number(profile_.bufferWindow.count(), 8);
    return body.Number(complete ? kSeekableFlag : kBroadcastFlag, 4)
        .Number(kPacketSize, 4)
        .Number(kPacketSize, 4)
        .Number(bitRate, 4);
}

// The Header Object, and the start of the Data Object.
void AsfWriter::SendHeader(bool complete) {
    const AttributeObjects attributes(attributes_);
    Counted objects;
    objects.AddObject(guid::kFileProperties, FileProperties(complete));
    objects.AddObject(guid::kHeaderExtension, attributes.HeaderExtension());
    objects.AddObject(guid::kCodecList, CodecList(profile_));
    for (size_t i = 0; i < profile_.streams.size(); ++i)
        objects.AddObject(guid::kStreamProperties, StreamProperties(profile_.streams[i].format, i + 1));
    objects.AddObject(guid::kContentDescription, attributes.ContentDescription());
    if (attributes.extended.count > 0)
        objects.AddObject(guid::kExtendedContentDescription, attributes.extended.WithCount(2));

    Counted file;
    file.AddObject(guid::kHeader,
                   FieldWriter().Number(objects.count, 4).Number(1, 1).Number(2, 1).Bytes(objects.entries.bytes));
    file.Next()
        .Bytes(guid::kData)
        .Number(kDataHeaderSize + packetCount_ * kPacketSize, 8)
        .Bytes(fileId_)
        .Number(packetCount_, 8)
        .Number(0x0101, 2);
    // This includes the start of the data object, so adding the packets to it gives the size of
    // the file.
    headerSize_ = file.entries.bytes.size();
    sink_.OnHeader(file.entries.bytes);
}

void AsfWriter::WriteStreamSample(size_t stream, Ticks time, Ticks duration, std::span<const uint8_t> bytes) {
    const milliseconds start = std::chrono::round<milliseconds>(time);
    const int64_t presentation = (start + profile_.bufferWindow).count();
    if (presentation > UINT32_MAX || bytes.size() > UINT32_MAX) throw Failure{Result::InvalidArgument};
    end_ = std::max(end_, time + duration);

    // Wraps from 255 to 0. The parts of one sample share the number, which tells them from those
    // of its neighbours.
    const uint8_t objectNumber = ++objectNumbers_[stream];
    // With an empty packet, a sample of 5000 bytes is cut at 3169 (3186 less 17), which fills the
    // packet. The next round sends that packet and puts the other 1831 bytes in a new one, where
    // later samples can join them. An empty sample adds no payload.
    for (size_t offset = 0; offset < bytes.size();) {
        // A sample is split only when no packet could hold it.
        const size_t wanted = kPayloadHeaderSize + bytes.size() - offset;
        if (payloadCount_ == kMaxPayloads || payloads_.bytes.size() + wanted > kPayloadRoom) SendPacket();
        // The first payload sets the packet's send time. Taking the maximum keeps send times from
        // running backwards when a stream delivers a sample earlier than the last packet's.
        if (payloadCount_++ == 0) sendTime_ = std::max(sendTime_, start);

        const auto part = bytes.subspan(offset, std::min(wanted, kPayloadRoom) - kPayloadHeaderSize);
        payloads_.Number(stream + 1, 1).Number(objectNumber, 1).Number(offset, 4);
        payloads_.Number(8, 1).Number(bytes.size(), 4).Number(presentation, 4).Number(part.size(), 2).Bytes(part);
        offset += part.size();
    }
}

void AsfWriter::SendPacket() {
    // Two bytes of error correction; several payloads and a padding length of two bytes; the usual sizes of a payload's
    // fields.
    constexpr uint8_t kPacketStart[] = {0x82, 0, 0, 0x11, 0x5D};
    // This sits in the top bits of the count's byte, so 63 payloads give 0xBF.
    constexpr uint8_t kTwoByteLengths = 0x80;
    if (payloadCount_ == 0) return;

    const size_t padding = kPayloadRoom - payloads_.bytes.size();
    // `end_` may lie before the send time or too far past it for the two-byte field, hence the
    // clamp.
    const int64_t duration =
        std::clamp<int64_t>((std::chrono::round<milliseconds>(end_) - sendTime_).count(), 0, UINT16_MAX);
    FieldWriter packet;
    packet.Bytes(kPacketStart).Number(padding, 2).Number(sendTime_.count(), 4).Number(duration, 2);
    packet.Number(kTwoByteLengths | payloadCount_, 1).Bytes(payloads_.bytes).Number(0, padding);
    sink_.OnDataUnit(packet.bytes);
    ++packetCount_;
    payloads_.bytes.clear();
    payloadCount_ = 0;
}

void AsfWriter::EndWriting() {
    // The packet has to go first, so that the header counts it.
    SendPacket();
    SendHeader(true);
}

}  // namespace platform::windows_media
