/*
 * Translates tags between Windows Media attributes and the library's metadata, in both directions
 * through one table of names. Reading drops attributes that belong to a single stream or are on a
 * list of known but unreported names, turns numbers and GUIDs into text and merges tags given
 * twice. Writing looks names up the other way round and stores the values as text. A name that is
 * not in the table passes unchanged in either direction.
 */
#include "formats/asf/wm_metadata.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "foundation/text.h"

namespace dazud::codecs {
namespace {

namespace wm = platform::windows_media;

struct AttributeName {
    std::string_view ours;
    std::string_view windowsMedia;
};

// Both directions take the first row that matches, and names are compared exactly, with case. A
// library name may stand in several rows, all of which are read, but only its first row is used
// for writing, so a further spelling belongs below the one to be written.
constexpr AttributeName kWmAttributeMap[] = {
    {"Comment", "Description"},
    {"InvolvedPeople", "ID3/IPLS"},
    {"PlayCounter", "ID3/PCNT"},
    {"Popularimeter", "Rating"},
    {"Album", "WM/AlbumTitle"},
    {"Composer", "WM/Composer"},
    {"Genre", "WM/Genre"},
    {"Copyright", "Copyright"},
    {"Date", "ID3/TDAT"},
    {"EncodedBy", "WM/EncodedBy"},
    {"Lyricist", "ID3/TEXT"},
    {"FileType", "ID3/TFLT"},
    {"Time", "ID3/TIME"},
    {"ContentGroup", "WM/ContentGroupDescription"},
    {"Title", "Title"},
    {"Subtitle", "WM/SubTitle"},
    {"Language", "ID3/TLAN"},
    {"MediaType", "ID3/TMED"},
    {"OrigAlbum", "WM/OriginalAlbumTitle"},
    {"OrigFileName", "WM/OriginalFilename"},
    {"OrigLyricist", "WM/OriginalLyricist"},
    {"OrigArtist", "WM/OriginalArtist"},
    {"LeadArtist", "Author"},
    {"AlbumArtist", "WM/AlbumArtist"},
    {"Conductor", "WM/Conductor"},
    {"RemixArtist", "ID3/TPE4"},
    {"DiscNum", "WM/PartOfSet"},  // Written so; what earlier versions wrote is read as well.
    {"DiscNum", "ID3/TPOS"},
    {"Publisher", "WM/Publisher"},
    {"TrackNum", "WM/TrackNumber"},
    {"RecordingDates", "ID3/TRDA"},
    {"InternetRadioStation", "ID3/TRSN"},
    {"EncoderSettings", "ID3/TSSE"},
    {"Year", "WM/Year"},
    {"UnsyncedLyrics", "WM/Lyrics"},
    {"UrlCommercialInfo", "ID3/WCOM"},
    {"UrlCopyright", "ID3/WCOP"},
    {"UrlAudioFile", "ID3/WOAF"},
    {"UrlArtist", "ID3/WOAR"},
    {"UrlAudioSource", "ID3/WOAS"},
    {"UrlRadioPage", "ID3/WORS"},
    {"UrlPayment", "ID3/WPAY"},
    {"UrlPublisher", "ID3/WPUB"},
    {"BeatsPerMinute", "WM/BeatsPerMinute"},
};

// The other attributes that Windows Media defines. They are not reported.
constexpr std::string_view kKnownWmAttributes[] = {
    // clang-format off
    "ASFLeakyBucketPairs", "AspectRatioX", "AspectRatioY", "AverageLevel", "BannerImageData", "BannerImageType",
    "BannerImageURL", "Bitrate", "Broadcast", "Buffer Average", "Can_Skip_Backward", "Can_Skip_Forward", "CopyrightURL",
    "CurrentBitrate", "DRM_ContentID", "DRMHeader.ContentDistributor", "DRMHeader.CID", "DRMHeader.SECURITYVERSION",
    "DRMHeader.KID", "DRMHeader.LAINFO", "DRMHeader.SubscriptionContentID", "DRMHeader.", "DRM_IndividualizedVersion",
    "DRM_KeyID", "DRM_LASignatureCert", "DRM_LASignatureLicSrvCert", "DRM_LASignaturePrivKey",
    "DRM_LASignatureRootCert", "DRM_LicenseAcqURL", "LID", "DRM_SourceID", "DRM_V1LicenseAcqURL", "Duration",
    "FileSize", "HasArbitraryDataStream", "HasAttachedImages", "HasAudio", "HasFileTransferStream", "HasImage",
    "HasScript", "HasVideo", "Is_Protected", "Is_Trusted", "IsVBR", "NSC_Address", "NSC_Description", "NSC_Email",
    "NSC_Name", "NSC_Phone", "NumberOfFrames", "OptimalBitrate", "PeakValue", "Seekable", "Signature_Name", "Stridable",
    "VBR Peak", "WM/AlbumCoverURL", "WM/ASFPacketCount", "WM/ASFSecurityObjectsSize", "WM/AudioFileURL",
    "WM/AudioSourceURL", "WM/AuthorURL", "WM/Category", "WM/Codec", "WM/ContainerFormat", "WM/ContentDistributor",
    "WM/Director", "WM/DRM", "WM/DVDID", "WM/EncodingSettings", "WM/EncodingTime", "WM/GenreID", "WM/InitialKey",
    "WM/ISRC", "WM/Language", "WM/Lyrics_Synchronised", "WM/MCDI", "WM/MediaClassPrimaryID", "WM/MediaClassSecondaryID",
    "WM/MediaCredits", "WM/MediaIsDelay", "WM/MediaIsFinale", "WM/MediaIsLive", "WM/MediaIsPremiere",
    "WM/MediaIsRepeat", "WM/MediaIsSAP", "WM/MediaIsStereo", "WM/MediaIsSubtitled", "WM/MediaIsTape",
    "WM/MediaNetworkAffiliation", "WM/MediaOriginalBroadcastDateTime", "WM/MediaOriginalChannel",
    "WM/MediaStationCallSign", "WM/MediaStationName", "WM/ModifiedBy", "WM/Mood", "WM/OriginalReleaseTime",
    "WM/OriginalReleaseYear", "WM/ParentalRating", "WM/ParentalRatingReason", "WM/PeakBitrate",
    "WM/Period", "WM/Picture", "WM/PlaylistDelay", "WM/Producer", "WM/ProtectionType", "WM/PromotionURL", "WM/Provider",
    "WM/ProviderCopyright", "WM/ProviderRating", "WM/ProviderStyle", "WM/RadioStationName", "WM/RadioStationOwner",
    "WM/SharedUserRating", "WM/StreamTypeInfo", "WM/SubscriptionContentID", "WM/SubTitleDescription", "WM/Text",
    "WM/ToolName", "WM/ToolVersion", "WM/Track", "WM/UniqueFileIdentifier", "WM/UserWebURL", "WM/VideoClosedCaptioning",
    "WM/VideoFrameRate", "WM/VideoHeight", "WM/VideoWidth", "WM/WMADRCAverageReference", "WM/WMADRCAverageTarget",
    "WM/WMADRCPeakReference", "WM/WMADRCPeakTarget", "WM/WMCollectionGroupID", "WM/WMCollectionID", "WM/WMContentID",
    "WM/WMShadowFileSourceDRMType", "WM/WMShadowFileSourceFileType", "WM/Writer", "WMFSDKVersion", "WMFSDKNeeded",
    // clang-format on
};

// Folds only the letters A to Z, whatever the locale; other bytes, such as those of accented
// letters in UTF-8, have to match exactly. Names of different lengths are never the same.
bool sameName(std::string_view one, std::string_view other) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(one, other, {}, lower, lower);
}

// Completes the overloads: `std::visit` calls `toText` for whichever type an attribute's value
// holds, so a new type of value needs an overload here too.
std::u16string toText(const std::u16string& text) {
    return text;
}

std::u16string toText(uint64_t number, int base = 10) {
    // The largest number, 18446744073709551615, has 20 digits, and base 16 needs at most 16, so
    // `to_chars` cannot run out of room and its error code is not looked at. A base below 10 would
    // need a longer array. Building the string from a range widens each digit to 16 bits.
    std::array<char, 20> digits{};
    return {digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), number, base).ptr};
}

std::u16string toText(const wm::Guid& guid) {
    wm::FieldReader halves(guid);
    // Read in a statement of its own: the operands of `+` may be evaluated in either order, and in
    // a single expression the two halves could change places.
    const std::u16string first = toText(halves.Number(8), 16);
    return first + toText(halves.Number(8), 16);
}

}  // namespace

RefPtr<Metadata> attributesToMetadata(const wm::Attributes& attributes) {
    const auto metadata = createMetadata();
    for (const wm::Attribute& attribute : attributes.values) {
        const std::string name = toUtf8(attribute.name);
        // A stream number other than 0 marks an attribute of one stream, not of the file. The list
        // is searched before the table, so a name in both would be dropped. Entries match whole
        // names only: "DRMHeader." does not cover the names that begin with it.
        if (attribute.stream != 0 || std::ranges::count(kKnownWmAttributes, name) != 0) continue;
        const auto* row = std::ranges::find(kWmAttributeMap, name, &AttributeName::windowsMedia);
        const std::string ours = row != std::end(kWmAttributeMap) ? std::string(row->ours) : name;
        const std::u16string value = std::visit([](const auto& value) { return toText(value); }, attribute.value);
        // A writer may give a tag twice, in the content description and among the extended attributes ("Title" and
        // "title", "Author" and "Author"): it is one tag.
        bool repeated = false;
        // Name and value must both agree, so two authors with different names remain two tags. The
        // library's name is what is compared: "WM/PartOfSet" and "ID3/TPOS", both holding "1/2",
        // become a single "DiscNum". The value is tested for null first because a string cannot be
        // compared with a null pointer.
        for (const auto& item : *metadata->attributes())
            repeated = repeated || (item && sameName(item->name(), ours) && item->value() && value == item->value());
        if (!repeated) metadata->addAttribute(ours.c_str(), value);
    }
    // Pictures are taken over one for one, in their order; unlike the tags, they are not searched
    // for repeats.
    for (const auto& [type, mimeType, description, data] : attributes.pictures) {
        const auto picture = createMetaPicture();
        picture->setPictureType(type);
        picture->setMimeType(toUtf8(mimeType).c_str());
        picture->setDescription(description);
        picture->setData(data.data(), static_cast<int32_t>(data.size()));
        metadata->pictures()->add(picture.get());
    }
    // A file with nothing to report gives null rather than an empty object, so callers have to
    // expect null.
    return metadata->attributes()->empty() && metadata->pictures()->empty() ? nullptr : metadata;
}

// The way back is not exact: a number or GUID that `attributesToMetadata` turned into text is
// written as text, and "ID3/TPOS" returns as "WM/PartOfSet".
wm::Attributes metadataToAttributes(const Metadata& metadata) {
    // A string cannot be built from a null pointer, so a tag without a value is written with empty
    // text instead of being left out.
    const auto text = [](const char16_t* wide) { return std::u16string(wide ? wide : u""); };
    wm::Attributes attributes;
    for (const auto& item : *metadata.attributes()) {
        if (!item) continue;
        const std::string_view name = item->name();
        // The search is by the library's name, with case: "Year" becomes "WM/Year", while "year"
        // is not found and is written as it stands.
        const auto* row = std::ranges::find(kWmAttributeMap, name, &AttributeName::ours);
        attributes.values.push_back(
            {fromUtf8(row != std::end(kWmAttributeMap) ? row->windowsMedia : name), text(item->value())});
    }
    for (const auto& picture : *metadata.pictures()) {
        if (!picture) continue;
        // The type is narrowed to one byte, and the data is given as a begin and an end pointer,
        // so a size of 0 yields a picture entry without bytes.
        attributes.pictures.push_back({static_cast<uint8_t>(picture->pictureType()),
                                       fromUtf8(picture->mimeType()),
                                       text(picture->description()),
                                       {picture->data(), picture->data() + picture->dataSize()}});
    }
    return attributes;
}

}  // namespace dazud::codecs
