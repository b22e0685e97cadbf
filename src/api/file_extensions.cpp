/*
 * Finds a file's type by comparing the end of its name with the table `kExtensions`, without
 * opening the file. The same table, filtered by a caller's test, supplies the extensions that an
 * error hint offers, so a new row serves both uses.
 */
#include "api/file_extensions.h"

#include <algorithm>
#include <array>

#include "foundation/text.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

// Seven is the length of the longest row, that of MP4. Shorter rows end in empty views, which
// every loop over `extensions` has to skip.
struct ExtensionRow {
    FileType type;
    std::array<std::u16string_view, 7> extensions;
};

// Entries must be in upper case, because the file name is converted before the comparison, and
// must begin with the dot. The dot keeps `CLIP.M2TS` from matching `.TS`; as no entry is the end
// of another, the order of the rows does not matter.
constexpr ExtensionRow kExtensions[] = {
    {{StreamType::WAVE}, {u".WAV"}},
    {{StreamType::MP4}, {u".M4A", u".M4V", u".MP4", u".MPEG4", u".MOV", u".3GP", u".3G2"}},
    {{StreamType::MPEG_Audio}, {u".MP3", u".MP2", u".MP1", u".MPA", u".M2A"}},
    {{StreamType::UncompressedVideo}, {u".YUV"}},
    {{StreamType::AAC}, {u".AAC"}},
    {{StreamType::AC3}, {u".AC3"}},
    {{StreamType::DTS}, {u".DTS"}},
    {{StreamType::LPCM}, {u".PCM"}},
    {{StreamType::OGG}, {u".OGG", u".OGM", u".OGV", u".OGA"}},
    {{StreamType::AVI}, {u".AVI"}},
    {{StreamType::FLV}, {u".FLV"}},
    {{StreamType::MPEG_PS}, {u".MPG", u".MPEG", u".MPE", u".DAT", u".MOD", u".VOB"}},
    {{StreamType::MPEG_TS}, {u".TS", u".M2T", u".TOD"}},
    {{StreamType::MPEG_TS, StreamSubType::MPEG_TS_BDAV}, {u".M2TS", u".MTS"}},
    {{StreamType::MPEG1_Video}, {u".M1V"}},
    {{StreamType::MPEG2_Video}, {u".M2V", u".MPV"}},
    {{StreamType::ASF}, {u".WMV", u".WMA", u".ASF"}},
    {{StreamType::H264, StreamSubType::AVC_Annex_B}, {u".H264"}},
    {{StreamType::WebM}, {u".WEBM"}},
    {{StreamType::JPEG}, {u".JPG", u".JPEG", u".JPE"}},
    {{StreamType::PNG}, {u".PNG"}},
    {{StreamType::BMP}, {u".BMP"}},
    {{StreamType::TIFF}, {u".TIFF", u".TIF"}},
    {{StreamType::GIF}, {u".GIF"}},
};

}  // namespace

FileType streamTypeFromFileExtension(std::u16string_view fileName) {
    const std::u16string name = toUpper(fileName);
    const auto endsName = [&](std::u16string_view extension) {
        // Every string ends with the empty string. Without the first test the unused slots of the
        // WAVE row would match, and `a.mp4` would come out as WAVE.
        return !extension.empty() && name.ends_with(extension);
    };
    for (const auto& row : kExtensions) {
        if (std::ranges::any_of(row.extensions, endsName)) return row.type;
    }
    return {};
}

ErrorInfo unknownExtensionError(std::u16string_view fileName, bool reading, bool (*handled)(StreamType)) {
    std::string extensions;
    for (const auto& row : kExtensions) {
        // With `isReadableFileType` as the test, `.flv` and `.yuv` are left out, since their types
        // have no demultiplexer.
        if (!handled(row.type.type)) continue;
        for (const auto extension : row.extensions) {
            if (extension.empty()) continue;
            if (!extensions.empty()) extensions += ' ';
            // The table holds only ASCII, so each unit fits a `char`: `.M2TS` becomes `.m2ts`,
            // with dot and digit unchanged. The file name may hold anything and goes through
            // `toUtf8` instead.
            for (const char16_t unit : extension)
                extensions += static_cast<char>(unit >= u'A' && unit <= u'Z' ? unit + (u'a' - u'A') : unit);
        }
    }
    const char* verb = reading ? "read" : "written";
    return {CodecError::Unsupported, "The extension of \"" + toUtf8(fileName) + "\" names no container that is " +
                                         verb + ". These are " + verb + ": " + extensions + "."};
}

}  // namespace dazud::kestrune
