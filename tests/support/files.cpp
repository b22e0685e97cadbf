/*
 * Gives tests whole-file reads and writes, unique temporary paths and shell commands with captured
 * output. A command's two output streams go to temporary files, which are read back and deleted
 * once it ends. The temporary folder is made on first use and lasts until the program exits.
 */
#include "support/files.h"

#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test {
namespace {

struct TempFolder {
    TempFolder() {
        std::string pattern = std::filesystem::temp_directory_path() / "kestrune-test-XXXXXX";
        // mkdtemp replaces the X's in place, so `pattern` then holds the real folder name.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create " + pattern);
        path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        // The overload with an error code is used because an exception leaving a destructor would
        // end the program.
        std::filesystem::remove_all(path, ignored);
    }

    Path path;
};

std::string TakeText(const Path& path) {
    const Bytes bytes = ReadFile(path);
    std::filesystem::remove(path);
    return {bytes.begin(), bytes.end()};
}

}  // namespace

Bytes ReadFile(const Path& path) {
    Bytes bytes(std::filesystem::file_size(path));
    std::ifstream file(path, std::ios::binary);
    // A file that shrank since its size was taken fails here too, as a short read sets the
    // stream's fail state.
    if (!file.read(reinterpret_cast<char*>(bytes.data()), std::ssize(bytes))) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return bytes;
}

void WriteFile(const Path& path, ByteSpan bytes) {
    std::ofstream file(path, std::ios::binary);
    // Without the flush, a full disk could show only in the destructor, which reports nothing.
    if (!file.write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes)).flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

Path TempPath(std::string_view name) {
    static const TempFolder folder;
    static std::atomic<int> serial = 0;
    // The atomic serial keeps paths apart even across threads: asking twice for "a" may give "0-a"
    // and "1-a".
    return folder.path / (std::to_string(serial++) + "-" + std::string(name));
}

Path TempFile(std::string_view name, ByteSpan bytes) {
    Path path = TempPath(name);
    WriteFile(path, bytes);
    return path;
}

Path SourceDir() {
    return KESTRUNE_SOURCE_DIR;
}

Path FixtureDir() {
    std::filesystem::create_directories(KESTRUNE_FIXTURE_DIR);
    return KESTRUNE_FIXTURE_DIR;
}

ProcessResult Run(const std::string& command) {
    const Path output = TempPath("stdout");
    const Path errors = TempPath("stderr");
    // The parentheses make the redirections cover the whole command, pipelines and lists included.
    const int status = std::system(("(" + command + ") </dev/null >" + Quote(output) + " 2>" + Quote(errors)).c_str());
    // A shell ended by a signal has no exit status and yields -1.
    ProcessResult result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, TakeText(output), TakeText(errors)};
    // The shell's word for a program that is not there, or cannot be run: no referee's verdict, whatever the caller
    // makes of a failure, so not a runtime_error that a caller may take for one.
    constexpr int kCannotRun = 126;
    constexpr int kNotFound = 127;
    if (result.exitCode == kCannotRun || result.exitCode == kNotFound)
        throw std::logic_error("cannot run " + command + "\n" + result.errors);
    return result;
}

ProcessResult RunOrThrow(const std::string& command) {
    ProcessResult result = Run(command);
    if (result.exitCode != 0) throw std::runtime_error(command + "\n" + result.errors);
    return result;
}

std::string Quote(const Path& path) {
    std::string word = "'";
    // A quote cannot be escaped within single quotes, so the word is closed and reopened around
    // it: it's becomes 'it'\''s'.
    for (const char c : path.string()) word += c == '\'' ? "'\\''" : std::string(1, c);
    return word + "'";
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::istringstream stream(text);
    // "a,,b," gives "a", "" and "b"; empty text gives no pieces.
    for (std::string piece; std::getline(stream, piece, separator);) pieces.push_back(piece);
    return pieces;
}

}  // namespace test
