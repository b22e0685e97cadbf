/*
 * Locates the corpus through an environment variable and parses its tab-separated manifest into
 * entries. Nothing is cached, so each lookup by name reads the manifest again. Without a corpus,
 * listing yields nothing, while looking up a name throws.
 */
#include "support/corpus.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

namespace test::corpus {

bool Available() {
    return std::getenv("KESTRUNE_CORPUS") != nullptr && exists(File("MANIFEST.tsv"));
}

std::string Missing(std::initializer_list<std::string_view> names) {
    if (!Available()) return "no corpus: set KESTRUNE_CORPUS";
    for (const std::string_view name : names) {
        if (!exists(File(name))) return "the corpus has no " + std::string(name);
    }
    return "";
}

Path File(std::string_view name) {
    const char* root = std::getenv("KESTRUNE_CORPUS");
    return Path(root != nullptr ? root : "") / name;
}

std::vector<Entry> Entries(std::string_view prefix) {
    enum Column { Name, Size, Origin, OriginPath, Codecs, Dimensions, Frames, Md5, Notes, ColumnCount };
    std::vector<Entry> entries;
    if (!Available()) return entries;

    std::ifstream manifest(File("MANIFEST.tsv"));
    std::string line;
    std::getline(manifest, line);  // The headings.
    while (std::getline(manifest, line)) {
        // The name is the first column, so the start of the line is the start of the name.
        if (!line.starts_with(prefix)) continue;
        auto row = Split(line, '\t');
        // Pads a short row with empty strings, so that indexing by column stays in range.
        row.resize(ColumnCount);
        // A column of just "-" becomes empty, and atoll then reads an empty frame count as 0.
        std::ranges::replace(row, std::string("-"), std::string());
        entries.push_back({row[Name], File(row[Name]), row[Codecs], row[Dimensions], std::atoll(row[Frames].c_str()),
                           row[Md5], row[Notes]});
    }
    return entries;
}

Entry Find(std::string_view name) {
    // The prefix "a.26" would also admit "a.264", hence the exact comparison.
    for (const Entry& entry : Entries(name)) {
        if (entry.name == name) return entry;
    }
    throw std::runtime_error("the corpus does not list " + std::string(name));
}

std::string TestName(std::string_view text) {
    std::string name(text);
    // isalnum is undefined for negative values, hence unsigned char; "h264/a.264" becomes
    // "h264_a_264".
    std::ranges::replace_if(name, [](unsigned char c) { return std::isalnum(c) == 0; }, '_');
    return name;
}

}  // namespace test::corpus
