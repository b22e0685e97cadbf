// The optional corpus of other people's media files, in the folder that the variable KESTRUNE_CORPUS names.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"

/// Skips the calling test, saying why, when there is no corpus.
#define SKIP_WITHOUT_CORPUS() \
    if (!::test::corpus::Available()) GTEST_SKIP() << "no corpus: set KESTRUNE_CORPUS"

/// Skips the calling test, saying why, when there is no corpus or it lacks one of the files named, such as
/// "aac/a.mp4": another corpus need not hold them.
#define SKIP_WITHOUT_CORPUS_FILES(...) \
    if (const std::string missing = ::test::corpus::Missing({__VA_ARGS__}); !missing.empty()) GTEST_SKIP() << missing

namespace test::corpus {

/// A line of MANIFEST.tsv.
struct Entry {
    std::string name;  ///< Relative to the corpus: "h264/a.264".
    Path path;
    std::string codecs;
    std::string dimensions;
    int64_t frames = 0;  ///< Pictures, or samples for each channel; 0 if unknown.
    std::string md5;     ///< Of the decoded output; empty if there is none.
    std::string notes;
};

bool Available();

/// Why the files named cannot be read from the corpus; empty if they can.
std::string Missing(std::initializer_list<std::string_view> names);

/// The path of `name`, such as "sources/foreman_cif.mp4".
Path File(std::string_view name);

/// The manifest's entries whose names begin with `prefix`; none without a corpus.
std::vector<Entry> Entries(std::string_view prefix = "");
/// The entry of `name`, which must be listed.
Entry Find(std::string_view name);

/// `text` with an underscore for each character that a test's name may not hold.
std::string TestName(std::string_view text);

}  // namespace test::corpus
