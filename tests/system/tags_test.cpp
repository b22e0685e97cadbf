// Tags carried between MP3, Ogg, WAV and WMA through the C interface, as ffprobe reads them afterwards.
#include <map>
#include <string>

#include "support/corpus.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

// The tags of the file, or of its first stream where the format keeps them there (Ogg), with lower-case names.
std::map<std::string, std::string> TagsOf(const Path& file) {
    std::map<std::string, std::string> tags;
    for (const auto& records : {referee::Probe(file, "-show_format"), referee::Probe(file)}) {
        for (const auto& [key, value] : records.at(0)) {
            if (!key.starts_with("TAG:")) continue;
            std::string name = key.substr(4);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            tags.emplace(name, value);
        }
    }
    return tags;
}

std::map<std::string, std::string> TagsThrough(const Path& source, const char* preset, std::string_view output) {
    return TagsOf(Convert(Socket::File(source), Socket::Preset(preset, output)));
}

// Vorbis comment names are compared without regard to case: ffmpeg writes them in lower case.
TEST(Tags, LowerCaseVorbisCommentsReachMp3AndWav) {
    const Path ogg =
        referee::Fixture("lower.ogg", referee::AudioSource(44100, 2, 0.5) +
                                          " -c:a libvorbis -metadata title=Overture -metadata artist=Orchestra");
    for (const auto& [preset, name] :
         {std::pair{KST_PRESET_MP3_44100HZ_128KBPS, "out.mp3"}, {KST_PRESET_WAV_AUDIOCD, "out.wav"}}) {
        const auto tags = TagsThrough(ogg, preset, name);
        EXPECT_EQ(tags.count("title") ? tags.at("title") : "", "Overture") << preset;
        EXPECT_EQ(tags.count("artist") ? tags.at("artist") : "", "Orchestra") << preset;
    }
}

// A date goes by its parts: a year alone is no day and month, and a full date keeps its year.
TEST(Tags, DatesKeepTheirPartsBetweenVorbisCommentsAndId3) {
    const struct {
        const char* date;
        const char* expected;  // as ffprobe reads the MP3
    } cases[] = {{"2006", "2006"}, {"1991-09-24", "1991-09-24"}};
    for (const auto& c : cases) {
        const Path ogg =
            referee::Fixture(std::string("dated-") + c.date + ".ogg",
                             referee::AudioSource(44100, 2, 0.5) + " -c:a libvorbis -metadata DATE=" + c.date);
        const auto tags = TagsThrough(ogg, KST_PRESET_MP3_44100HZ_128KBPS, "out.mp3");
        EXPECT_EQ(tags.count("date") ? tags.at("date") : "", c.expected) << c.date;
    }

    // ffmpeg writes version 2.4, whose recording time TDRC holds the date.
    const Path mp3 = referee::Fixture("v24.mp3", referee::AudioSource(44100, 2, 0.5) +
                                                     " -metadata title=Overture -metadata date=2011 -id3v2_version 4");
    const auto tags = TagsThrough(mp3, KST_PRESET_OGG_VORBIS_Q4, "out.ogg");
    EXPECT_EQ(tags.count("date") ? tags.at("date") : "", "2011");
    EXPECT_EQ(tags.count("title") ? tags.at("title") : "", "Overture");
    EXPECT_EQ(tags.count("year"), 0U);
}

// An ID3v1 tag numbers its genre and has a year only: other formats get the genre's name, and the year as their date.
TEST(Tags, Id3Version1GenresAndYearsReachOggAndWavByName) {
    // The referee writes version 1 beside version 2 only; the latter goes.
    const Bytes both = ReadFile(referee::Fixture(
        "v1.mp3", referee::AudioSource(44100, 2, 0.5) +
                      " -metadata genre=Bluegrass -metadata date=2006 -metadata title=Suite -write_id3v1 1"));
    ASSERT_EQ(std::string(both.begin(), both.begin() + 3), "ID3");
    const size_t version2 = 10 + (size_t{both[6]} << 21 | size_t{both[7]} << 14 | size_t{both[8]} << 7 | both[9]);
    const Path mp3 = TempFile("v1.mp3", ByteSpan(both).subspan(version2));
    for (const auto& [preset, name] :
         {std::pair{KST_PRESET_OGG_VORBIS_Q4, "out.ogg"}, {KST_PRESET_WAV_AUDIOCD, "out.wav"}}) {
        const auto tags = TagsThrough(mp3, preset, name);
        EXPECT_EQ(tags.count("genre") ? tags.at("genre") : "", "Bluegrass") << preset;
        EXPECT_EQ(tags.count("date") ? tags.at("date") : "", "2006") << preset;
        EXPECT_EQ(tags.count("year"), 0U) << preset;
        EXPECT_EQ(tags.count("title") ? tags.at("title") : "", "Suite") << preset;
    }
}

// The disc number is TPOS in ID3, DISCNUMBER in a Vorbis comment and WM/PartOfSet in ASF; ffprobe calls each "disc".
// Earlier versions wrote it into ASF as "ID3/TPOS", which is read too.
TEST(Tags, DiscNumbersGoBetweenWmaMp3AndOgg) {
    const struct {
        const char* source;
        const char* codec;
        const char* disc;  // the referee's name for it
        const char* preset;
        const char* output;
    } cases[] = {
        {"disc.wma", "wmav2", "disc", KST_PRESET_MP3_44100HZ_128KBPS, "out.mp3"},
        {"disc.wma", "wmav2", "disc", KST_PRESET_OGG_VORBIS_Q4, "out.ogg"},
        {"old-disc.wma", "wmav2", "ID3/TPOS", KST_PRESET_MP3_44100HZ_128KBPS, "out.mp3"},
        {"disc.mp3", "libmp3lame", "disc", KST_PRESET_WMA_CBR_128KBPS, "out.wma"},
        {"disc.ogg", "libvorbis", "disc", KST_PRESET_WMA_CBR_128KBPS, "out.wma"},
    };
    for (const auto& c : cases) {
        const Path source =
            referee::Fixture(c.source, referee::AudioSource(44100, 2, 0.5) + " -c:a " + c.codec +
                                           " -b:a 96k -metadata title=Suite -metadata " + c.disc + "=2/3");
        const auto tags = TagsThrough(source, c.preset, c.output);
        EXPECT_EQ(tags.count("disc") ? tags.at("disc") : "", "2/3") << c.source << " into " << c.preset;
        // ffmpeg's ASF names the title twice; it is one tag.
        EXPECT_EQ(tags.count("title") ? tags.at("title") : "", "Suite") << c.source << " into " << c.preset;
    }
}

TEST(Tags, CorpusDatesSurviveTheTrip) {
    SKIP_WITHOUT_CORPUS_FILES("tags/issue_70.ogg");
    const auto tags = TagsThrough(corpus::File("tags/issue_70.ogg"), KST_PRESET_MP3_44100HZ_128KBPS, "out.mp3");
    EXPECT_EQ(tags.count("date") ? tags.at("date") : "", "2006");
}

}  // namespace
}  // namespace test
