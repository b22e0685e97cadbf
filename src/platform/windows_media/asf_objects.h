// What the reader and the writer of the Advanced Systems Format share: identifiers, and a file's attributes.
#pragma once

#include "platform/windows_media/fields.h"

namespace platform::windows_media {

namespace guid {

inline constexpr Guid kHeader = MakeGuid(0x75B22630, 0x668E, 0x11CF, 0xA6D900AA0062CE6C);
inline constexpr Guid kData = MakeGuid(0x75B22636, 0x668E, 0x11CF, 0xA6D900AA0062CE6C);
inline constexpr Guid kFileProperties = MakeGuid(0x8CABDCA1, 0xA947, 0x11CF, 0x8EE400C00C205365);
inline constexpr Guid kStreamProperties = MakeGuid(0xB7DC0791, 0xA9B7, 0x11CF, 0x8EE600C00C205365);
inline constexpr Guid kHeaderExtension = MakeGuid(0x5FBF03B5, 0xA92E, 0x11CF, 0x8EE300C00C205365);
inline constexpr Guid kCodecList = MakeGuid(0x86D15240, 0x311D, 0x11D0, 0xA3A400A0C90348F6);
inline constexpr Guid kContentDescription = MakeGuid(0x75B22633, 0x668E, 0x11CF, 0xA6D900AA0062CE6C);
inline constexpr Guid kExtendedContentDescription = MakeGuid(0xD2D0A440, 0xE307, 0x11D2, 0x97F000A0C95EA850);
inline constexpr Guid kStreamBitrateProperties = MakeGuid(0x7BF875CE, 0x468D, 0x11D1, 0x8D82006097C9A2B2);
inline constexpr Guid kContentEncryption = MakeGuid(0x2211B3FB, 0xBD23, 0x11D2, 0xB4B700A0C955FC6E);
inline constexpr Guid kExtendedContentEncryption = MakeGuid(0x298AE614, 0x2622, 0x4C17, 0xB935DAE07EE9289C);
inline constexpr Guid kAdvancedContentEncryption = MakeGuid(0x43058533, 0x6981, 0x49E6, 0x9B74AD12CB86D58C);
inline constexpr Guid kExtendedStreamProperties = MakeGuid(0x14E6A5CB, 0xC672, 0x4332, 0x8399A96952065B5A);
inline constexpr Guid kMetadata = MakeGuid(0xC5F8CBEA, 0x5BAF, 0x4877, 0x8467AA8C44FA4CCA);
inline constexpr Guid kMetadataLibrary = MakeGuid(0x44231C94, 0x9498, 0x49D1, 0xA1411D134E457054);
inline constexpr Guid kAudioMedia = MakeGuid(0xF8699E40, 0x5B4D, 0x11CF, 0xA8FD00805F5C442B);
inline constexpr Guid kVideoMedia = MakeGuid(0xBC19EFC0, 0x5B4D, 0x11CF, 0xA8FD00805F5C442B);
inline constexpr Guid kAudioSpread = MakeGuid(0xBFC3CD50, 0x618F, 0x11CF, 0x8BB200AA00B4E220);
inline constexpr Guid kReserved1 = MakeGuid(0xABD3D211, 0xA9BA, 0x11CF, 0x8EE600C00C205365);
inline constexpr Guid kReserved2 = MakeGuid(0x86D15241, 0x311D, 0x11D0, 0xA3A400A0C90348F6);
inline constexpr Guid kPixelAspectRatio = MakeGuid(0x1B1EE554, 0xF9EA, 0x4BC8, 0x821A376B74E4C4B8);

}  // namespace guid

inline constexpr size_t kObjectHeaderSize = 24;  ///< An identifier and a size.
inline constexpr size_t kDataHeaderSize = 50;
inline constexpr uint32_t kBroadcastFlag = 1;  ///< Sizes, counts and durations are not known.
inline constexpr uint32_t kSeekableFlag = 2;

/// The attributes of the Content Description Object, in its order.
inline constexpr std::u16string_view kContentDescriptionNames[] = {u"Title", u"Author", u"Copyright", u"Description",
                                                                   u"Rating"};
inline constexpr std::u16string_view kPictureName = u"WM/Picture";

enum class ValueType { Text = 0, Bytes = 1, Boolean = 2, DoubleWord = 3, QuadWord = 4, Word = 5, Identifier = 6 };

struct Attribute {
    std::u16string name;
    std::variant<std::u16string, uint64_t, Guid> value;
    uint16_t stream = 0;  ///< 0 for the whole file.
};

struct Picture {
    uint8_t type = 0;
    std::u16string mimeType;
    std::u16string description;
    std::vector<uint8_t> data;
};

/// Binary attributes other than pictures are not kept.
struct Attributes {
    std::vector<Attribute> values;
    std::vector<Picture> pictures;
};

}  // namespace platform::windows_media
