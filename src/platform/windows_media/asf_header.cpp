#include "platform/windows_media/asf_header.h"

#include <algorithm>
#include <map>
#include <vector>

namespace platform::windows_media {
namespace {

constexpr uint16_t kStreamNumberMask = 0x7F;
// A WAVEFORMAT without its size of codec data; a video format's 11 bytes and its BITMAPINFOHEADER.
constexpr uint64_t kLeastAudioFormatSize = 16;
constexpr uint64_t kLeastVideoFormatSize = 11 + 40;

// A count of ticks, cut to a size that no sum of them can overflow.
Ticks ToTicks(uint64_t count) {
    return Ticks(std::min(count, uint64_t{1} << 56));
}

uint64_t SizeAt(std::span<const uint8_t> bytes, size_t position) {
    return FieldReader(bytes.subspan(position + kObjectHeaderSize - 8, 8)).Number(8);
}

// ASF 3.1: the objects of a header, or of a header extension, follow one another to its end. Where one's size is
// damaged, it is taken to end where the objects that follow it, by their own sizes, lead to the end again, as ffmpeg
// reads past such a size. Bytes too few for an object end the list.
std::vector<std::span<const uint8_t>> SplitObjects(std::span<const uint8_t> region) {
    const size_t end = region.size();
    // Whether the objects from each position lead exactly to the end.
    std::vector<bool> leads(end + 1, true);
    for (size_t position = end; position-- > 0;) {
        if (end - position < kObjectHeaderSize) continue;
        const uint64_t size = SizeAt(region, position);
        leads[position] = size >= kObjectHeaderSize && size <= end - position && leads[position + size];
    }
    std::vector<std::span<const uint8_t>> objects;
    for (size_t position = 0; end - position >= kObjectHeaderSize;) {
        const uint64_t size = SizeAt(region, position);
        size_t next = position + kObjectHeaderSize;
        if (size >= kObjectHeaderSize && size <= end - position && leads[position + size]) {
            next = position + size;
        } else {
            while (!leads[next]) ++next;
        }
        objects.push_back(region.subspan(position, next - position));
        position = next;
    }
    return objects;
}

class HeaderParser {
public:
    AsfHeader Parse(FieldReader body) {
        body.Bytes(6);  // The number of objects, and two reserved bytes.
        ReadObjects(body.Rest(), false);
        if (header_.packetSize == 0) throw Failure{Result::UnrecognisedFile};

        for (StreamConfig& stream : header_.streams) {
            const Details& details = details_[stream.number];
            stream.extensions = details.extensions;
            if (auto* video = std::get_if<VideoFormat>(&stream.type)) {
                video->bitRate = details.bitRate;
                video->timePerFrame = details.timePerFrame;
            }
        }
        return std::move(header_);
    }

private:
    // What other objects, before or after its own, say of a stream.
    struct Details {
        uint32_t bitRate = 0;
        Ticks timePerFrame{};
        std::vector<PayloadExtension> extensions;
    };

    void ReadObjects(std::span<const uint8_t> objects, bool nested) {
        for (const std::span<const uint8_t> object : SplitObjects(objects)) {
            FieldReader fields(object);
            const Guid id = fields.ReadGuid();
            FieldReader body(object.subspan(kObjectHeaderSize));
            if (id == guid::kContentEncryption || id == guid::kExtendedContentEncryption ||
                id == guid::kAdvancedContentEncryption)
                throw Failure{Result::ProtectedContent};
            if (id == guid::kFileProperties) ReadFileProperties(body);
            if (id == guid::kStreamProperties) ReadStreamProperties(body);
            if (id == guid::kExtendedStreamProperties) ReadExtendedStreamProperties(body);
            if (id == guid::kStreamBitrateProperties) ReadBitRates(body);
            if (id == guid::kHeaderExtension && !nested) {
                body.Bytes(18);  // Reserved.
                // ASF 3.4: the size of what follows, which the object's own size bounds where either is damaged.
                const uint64_t size = body.Number(4);
                ReadObjects(body.Bytes(std::min<uint64_t>(size, body.Rest().size())), true);
            }
            ReadAttributes(id, body);
        }
    }

    void ReadFileProperties(FieldReader body) {
        body.Bytes(40);  // Identifier, size, date and packet count.
        const Ticks playDuration = ToTicks(body.Number(8));
        body.Number(8);  // The send duration.
        header_.preroll = std::chrono::milliseconds(static_cast<uint32_t>(body.Number(8)));
        if ((body.Number(4) & kBroadcastFlag) == 0)
            header_.duration = std::max(playDuration - header_.preroll, Ticks());
        body.Number(4);  // The least packet size, which equals the greatest.
        header_.packetSize = body.Number(4);
    }

    void ReadStreamProperties(FieldReader body) {
        const Guid kind = body.ReadGuid();
        const Guid errorCorrection = body.ReadGuid();
        body.Number(8);  // The time offset.
        uint64_t formatSize = body.Number(4);
        const uint64_t errorCorrectionSize = body.Number(4);
        const uint64_t flags = body.Number(2);
        body.Number(4);
        // ASF 3.3: the format and then the error correction data fill the object. Where the format's stated size
        // leaves no room for the least format of its kind, or runs past the object, the object's size gives it.
        const size_t rest = body.Rest().size();
        const uint64_t least = kind == guid::kVideoMedia ? kLeastVideoFormatSize : kLeastAudioFormatSize;
        if ((formatSize < least || formatSize > rest) && errorCorrectionSize <= rest)
            formatSize = rest - errorCorrectionSize;
        // Encrypted content comes with an object that says how it was encrypted, which refuses the file; without
        // one, the flag of encrypted content (0x8000) cannot be acted on, and the stream is read as it stands.

        StreamConfig stream;
        stream.number = flags & kStreamNumberMask;
        FieldReader format(body.Bytes(formatSize));
        if (kind == guid::kAudioMedia) {
            stream.type = format.ReadAudioFormat();
            if (errorCorrection == guid::kAudioSpread && body.Rest().size() >= 5)
                stream.spread = {body.Number(1), body.Number(2), body.Number(2)};
        } else if (kind == guid::kVideoMedia) {
            format.Bytes(11);  // The size again, a flag and the length of what follows.
            format.ReadBitmapInfo(stream.type.emplace<VideoFormat>());
        }
        if (std::ranges::count(header_.streams, stream.number, &StreamConfig::number) == 0)
            header_.streams.push_back(std::move(stream));
    }

    void ReadExtendedStreamProperties(FieldReader body) {
        body.Bytes(16);  // Start and end time.
        const uint32_t bitRate = body.Number(4);
        body.Bytes(28);  // The buffer model, the largest object and flags.
        Details& details = details_[body.Number(2)];
        body.Number(2);  // The language.
        details = {bitRate, ToTicks(body.Number(8)), {}};

        const uint64_t nameCount = body.Number(2);
        const uint64_t extensionCount = body.Number(2);
        for (uint64_t i = 0; i < nameCount; ++i) {
            body.Number(2);
            body.Bytes(body.Number(2));
        }
        for (uint64_t i = 0; i < extensionCount; ++i) {
            details.extensions.push_back({body.ReadGuid(), static_cast<uint16_t>(body.Number(2))});
            body.Bytes(body.Number(4));
        }
        if (body.Rest().size() > kObjectHeaderSize)
            ReadStreamProperties(FieldReader(body.Rest().subspan(kObjectHeaderSize)));
    }

    void ReadBitRates(FieldReader body) {
        for (uint64_t count = body.Number(2); count > 0; --count) {
            Details& details = details_[body.Number(2) & kStreamNumberMask];
            const uint32_t bitRate = body.Number(4);
            if (details.bitRate == 0) details.bitRate = bitRate;
        }
    }

    void ReadAttributes(const Guid& id, FieldReader body) {
        try {
            if (id == guid::kContentDescription) ReadContentDescription(body);
            if (id == guid::kExtendedContentDescription) ReadExtendedContentDescription(body);
            if (id == guid::kMetadata || id == guid::kMetadataLibrary) ReadMetadata(body);
        } catch (const Failure&) {
            // The streams are still worth reading.
        }
    }

    void ReadContentDescription(FieldReader body) {
        FieldReader sizes(body.Bytes(2 * std::size(kContentDescriptionNames)));
        for (const std::u16string_view name : kContentDescriptionNames) {
            const std::u16string text = body.Text(sizes.Number(2));
            if (!text.empty()) header_.attributes.values.push_back({std::u16string(name), text});
        }
    }

    void ReadExtendedContentDescription(FieldReader body) {
        for (uint64_t count = body.Number(2); count > 0; --count) {
            const std::u16string name = body.Text(body.Number(2));
            const auto type = static_cast<ValueType>(body.Number(2));
            AddAttribute(0, name, type, body.Bytes(body.Number(2)));
        }
    }

    void ReadMetadata(FieldReader body) {
        for (uint64_t count = body.Number(2); count > 0; --count) {
            body.Number(2);  // The language.
            const uint16_t stream = body.Number(2);
            const uint64_t nameSize = body.Number(2);
            const auto type = static_cast<ValueType>(body.Number(2));
            const uint64_t valueSize = body.Number(4);
            const std::u16string name = body.Text(nameSize);
            AddAttribute(stream, name, type, body.Bytes(valueSize));
        }
    }

    void AddAttribute(uint16_t stream, const std::u16string& name, ValueType type, std::span<const uint8_t> bytes) {
        auto& [values, pictures] = header_.attributes;
        FieldReader value(bytes);
        if (name == kPictureName) {
            const uint8_t pictureType = value.Number(1);
            const uint64_t size = value.Number(4);
            Picture picture{pictureType, value.TerminatedText(), value.TerminatedText(), {}};
            const auto data = value.Bytes(size);
            picture.data.assign(data.begin(), data.end());
            if (stream == 0) pictures.push_back(std::move(picture));
        } else if (type == ValueType::Text) {
            values.push_back({name, value.TerminatedText(), stream});
        } else if (type == ValueType::Identifier) {
            values.push_back({name, value.ReadGuid(), stream});
        } else if (type >= ValueType::Boolean && type <= ValueType::Word) {
            values.push_back({name, value.Number(std::min<size_t>(bytes.size(), 8)), stream});
        }
    }

    AsfHeader header_;
    std::map<uint16_t, Details> details_;
};

}  // namespace

AsfHeader ParseAsfHeader(std::span<const uint8_t> body) {
    return HeaderParser().Parse(FieldReader(body));
}

}  // namespace platform::windows_media
