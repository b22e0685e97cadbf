// The frames of ID3v2 and the genres of ID3v1.
#pragma once

#include <string_view>

namespace dazud::codecs::id3 {

// A tag header is "ID3", two version bytes, a flag byte and four size bytes; a frame header is a
// four-letter identifier, four size bytes and two flag bytes. Neither size counts the header
// itself.
inline constexpr size_t kHeaderSize = 10;  ///< Of a tag, and of a frame.

// The values are the encoding bytes as they stand in a frame, so they must not be renumbered. The
// reader casts a byte to this type unchecked and then compares it with Utf8, which therefore has
// to stay the largest. The reader takes all four; the writer uses only Latin1 and Utf16.
enum class Encoding { Latin1 = 0, Utf16 = 1, Utf16BigEndian = 2, Utf8 = 3 };

/// What a frame's data holds.
enum class Content {
    // Written as UTF-16 with a byte-order mark, so "A" takes 1 + 2 + 2 = 5 bytes. It gets no
    // terminator, as the frame's size ends it.
    Text,        ///< An encoding and a text.
    // The encoding byte is still honoured on reading, so such a frame may arrive in UTF-16 and is
    // decoded like Text.
    Latin1Text,  ///< The same, but always written in ISO 8859-1.
    // With no encoding byte, an empty URL makes an empty frame, which the writer leaves out.
    Url,         ///< ISO 8859-1 text alone.
    // Only the last text is kept on reading; on writing the language is "XXX" and the description
    // empty.
    Comment,     ///< An encoding, a language, a description and a text.
    // Passed over on reading; on writing it yields no data and so no frame.
    Counter,     ///< No text.
};

// Ties a metadata name to its frame in both directions: the reader looks up by `frameId`, the
// writer by `name`.
struct Attribute {
    const char* name;
    std::string_view frameId;
    // Drives both reading and writing. A URL entered as Text would have its first letter taken for
    // an encoding byte, and an "h" is above Utf8, which ends the reading of the tag.
    Content content;
};

/// The metadata attributes that have a frame, in the order in which they are reported.
inline constexpr Attribute kAttributes[] = {
    {"Comment", "COMM", Content::Comment},        {"InvolvedPeople", "IPLS", Content::Text},
    {"PlayCounter", "PCNT", Content::Counter},    {"Album", "TALB", Content::Text},
    {"Composer", "TCOM", Content::Text},          {"Genre", "TCON", Content::Text},
    {"Copyright", "TCOP", Content::Text},         {"Date", "TDAT", Content::Latin1Text},
    {"EncodedBy", "TENC", Content::Text},         {"Lyricist", "TEXT", Content::Text},
    {"FileType", "TFLT", Content::Latin1Text},    {"Time", "TIME", Content::Latin1Text},
    {"ContentGroup", "TIT1", Content::Text},      {"Title", "TIT2", Content::Text},
    {"Subtitle", "TIT3", Content::Text},          {"Language", "TLAN", Content::Latin1Text},
    {"MediaType", "TMED", Content::Latin1Text},   {"OrigAlbum", "TOAL", Content::Text},
    {"OrigFileName", "TOFN", Content::Text},      {"OrigLyricist", "TOLY", Content::Text},
    {"OrigArtist", "TOPE", Content::Text},        {"LeadArtist", "TPE1", Content::Text},
    {"AlbumArtist", "TPE2", Content::Text},       {"Conductor", "TPE3", Content::Text},
    {"RemixArtist", "TPE4", Content::Text},       {"DiscNum", "TPOS", Content::Latin1Text},
    {"Publisher", "TPUB", Content::Text},         {"TrackNum", "TRCK", Content::Latin1Text},
    {"RecordingDates", "TRDA", Content::Text},    {"InternetRadioStation", "TRSN", Content::Text},
    {"EncoderSettings", "TSSE", Content::Text},   {"Year", "TYER", Content::Latin1Text},
    {"UnsyncedLyrics", "USLT", Content::Comment}, {"UrlCommercialInfo", "WCOM", Content::Url},
    {"UrlCopyright", "WCOP", Content::Url},       {"UrlAudioFile", "WOAF", Content::Url},
    {"UrlArtist", "WOAR", Content::Url},          {"UrlAudioSource", "WOAS", Content::Url},
    {"UrlRadioPage", "WORS", Content::Url},       {"UrlPayment", "WPAY", Content::Url},
    {"UrlPublisher", "WPUB", Content::Url},       {"BeatsPerMinute", "TBPM", Content::Latin1Text},
};

/// Any other identifier ends the reading of a tag.
inline constexpr std::string_view kKnownFrames[] = {
    // clang-format off
    "AENC", "APIC", "COMM", "COMR", "ENCR", "EQUA", "ETCO", "GEOB", "GRID", "IPLS", "LINK", "MCDI", "MLLT", "OWNE",
    "PRIV", "PCNT", "POPM", "POSS", "RBUF", "RVAD", "RVRB", "SYLT", "SYTC", "TALB", "TBPM", "TCOM", "TCON", "TCOP",
    "TDAT", "TDLY", "TENC", "TEXT", "TFLT", "TIME", "TIT1", "TIT2", "TIT3", "TKEY", "TLAN", "TLEN", "TMED", "TOAL",
    "TOFN", "TOLY", "TOPE", "TORY", "TOWN", "TPE1", "TPE2", "TPE3", "TPE4", "TPOS", "TPUB", "TRCK", "TRDA", "TRSN",
    "TRSO", "TSIZ", "TSRC", "TSSE", "TYER", "TXXX", "UFID", "USER", "USLT", "WCOM", "WCOP", "WOAF", "WOAR", "WOAS",
    "WORS", "WPAY", "WPUB", "WXXX", "ASPI", "EQU2", "RVA2", "SEEK", "SIGN", "TDEN", "TDOR", "TDRC", "TDRL", "TDTG",
    "TIPL", "TMCL", "TMOO", "TPRO", "TSOA", "TSOP", "TSOT", "TSST",
    // clang-format on
};

// The index is the ID3v1 genre number, so entries must not be moved: 0 is Blues and 17 is Rock.
// For a number past the end, the reader reports a version 1 genre as "Unknown genre", and
// id3GenreName returns the text as it was, for instance "(200)".
inline constexpr std::string_view kGenres[] = {
    // clang-format off
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal", "New Age",
    "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial", "Alternative", "Ska",
    "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion",
    "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock",
    "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic",
    "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult",
    "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave", "Psychedelic",
    "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical",
    "Rock & Roll", "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebop", "Latin",
    "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson",
    "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club",
    "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
    "Drum Solo", "A Cappella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror",
    "Indie", "BritPop", "Afro-Punk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal", "Black Metal",
    "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa", "Thrash Metal", "Anime", "JPop",
    "SynthPop",
    // clang-format on
};

}  // namespace dazud::codecs::id3
