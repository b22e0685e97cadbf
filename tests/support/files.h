// Files and processes for tests. A failure throws, which fails the test.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace test {

using Bytes = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;
using Path = std::filesystem::path;

Bytes ReadFile(const Path& path);
void WriteFile(const Path& path, ByteSpan bytes);

/// A path ending in `name` that does not exist yet, in a folder that is removed when the program ends.
Path TempPath(std::string_view name);
/// A `TempPath` that holds `bytes`.
Path TempFile(std::string_view name, ByteSpan bytes);

/// The root of the repository.
Path SourceDir();
/// Where generated fixtures are kept between runs.
Path FixtureDir();

struct ProcessResult {
    int exitCode = 0;
    std::string output;
    std::string errors;
};

/// Runs a shell command to its end. Throws a `std::logic_error` where the shell cannot run its program (exit status
/// 126 or 127), so that a referee that is missing fails the test that asks it, whatever that test makes of a failure.
ProcessResult Run(const std::string& command);
/// The same, throwing the command and what it wrote to standard error if it fails.
ProcessResult RunOrThrow(const std::string& command);
/// `path` as one word of a shell command.
std::string Quote(const Path& path);

/// The bytes read as native `Sample`s, and the reverse.
template <class Sample>
std::vector<Sample> AsSamples(ByteSpan bytes) {
    std::vector<Sample> samples(bytes.size() / sizeof(Sample));
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(Sample));
    return samples;
}

template <class Sample>
ByteSpan AsBytes(const std::vector<Sample>& samples) {
    return {reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * sizeof(Sample)};
}

/// The pieces of `text` between `separator`s; a separator at the very end begins no further piece.
std::vector<std::string> Split(const std::string& text, char separator);

}  // namespace test
