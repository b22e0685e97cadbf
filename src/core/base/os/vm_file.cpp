/*
 * Puts the core's file calls on top of C streams, with UTF-16 names turned into UTF-8 paths.
 * Opening picks the C mode and notes the size, which `vm_file_at_end` later compares with the
 * position. Byte and text calls share the stream's position; text comes in through `GetCharacter`,
 * one character at a time, and goes out through `Encode` unless it is meant for a console.
 */
#include "core/base/os/vm_file.h"

#include <filesystem>
#include <system_error>

#include "platform/file_system.h"

namespace qre {
namespace {

namespace fs = std::filesystem;

fs::path PathOf(std::u16string_view name) {
    return platform::Utf16ToUtf8(name);
}

// Creates an empty file and returns its name; empty on failure.
std::string CreateTemporary(std::u16string_view directory, std::u16string_view prefix) {
    try {
        return platform::CreateTempFile((directory.empty() ? fs::path(platform::TempDirectory()) : PathOf(directory)) /
                                        PathOf(prefix));
    } catch (const std::system_error&) {
        return {};
    }
}

// A UTF-16 character is two bytes, low byte first: 0x41 and then 0x04 give 0x0441. A lone byte at
// the end of the file counts as the end.
std::optional<char16_t> GetCharacter(vm_file& file, TextEncoding encoding) {
    const int low = std::getc(file.stream.get());
    const int high = encoding == TextEncoding::Utf16 && !file.console ? std::getc(file.stream.get()) : 0;
    if (low == EOF || high == EOF) return std::nullopt;
    return static_cast<char16_t>(high << 8 | low);
}

// Unless `binary` is set, "a\n" becomes 61 00 0D 00 0A 00 in UTF-16 and 61 0D 0A in Ansi.
std::string Encode(std::u16string_view text, TextEncoding encoding, bool binary) {
    std::string bytes;
    const auto append = [&](char16_t c) {
        bytes += encoding == TextEncoding::Ansi && c > 0xFF ? '@' : static_cast<char>(c);
        if (encoding == TextEncoding::Utf16) bytes += static_cast<char>(c >> 8);
    };
    for (const char16_t c : text) {
        if (c == u'\n' && !binary) append(u'\r');
        append(c);
    }
    return bytes;
}

}  // namespace

std::optional<vm_file> vm_file_open(std::u16string_view name, std::string_view mode) {
    const auto has = [&](std::string_view letters) { return mode.find_first_of(letters) != std::string_view::npos; };
    if (!has("rwa")) return std::nullopt;
    // The last of the three letters decides: "wr" keeps the contents, "rw" replaces them.
    const char disposition = mode[mode.find_last_of("rwa")];
    const bool both = has("+a") || (has("r") && has("w"));

    vm_file file{.binary = has("bl")};
    const std::optional<FileAttributes> attributes = vm_file_get_attributes(name);
    if (attributes && attributes->directory) return std::nullopt;
    // A missing file fails under 'r' but is created under 'a'. An existing one is opened for 'a'
    // with "r+" and a seek to its end; C's append mode would force each write to the end even
    // after a later seek. A replaced file keeps a `sizeAtOpen` of 0.
    const bool keep = disposition == 'r' || (disposition == 'a' && attributes);
    if (keep && attributes) file.sizeAtOpen = attributes->size;
    file.stream.reset(std::fopen(PathOf(name).c_str(), (std::string(keep ? "r" : "w") + (both ? "+e" : "e")).c_str()));
    if (!file.stream || (disposition == 'a' && !vm_file_seek(file, 0, SeekOrigin::End))) return std::nullopt;
    return file;
}

std::optional<vm_file> vm_file_open_temporary() {
    const std::u16string name = platform::Utf8ToUtf16(CreateTemporary({}, u"vmt"));
    // "r+" opens only a file that exists, so the removal has to come after it.
    std::optional<vm_file> file = vm_file_open(name, "r+");
    vm_path_remove(name);  // It lives on while it is open.
    return file;
}

vm_file vm_file_console(Console console) {
    std::FILE* stream = console == Console::Input ? stdin : console == Console::Output ? stdout : stderr;
    // Closing flushes instead of calling `fclose`, so the process's own stream stays open.
    return {.stream{stream, std::fflush}, .console = true};
}

bool vm_file_close(vm_file& file) {
    // `release` empties the pointer first, so the destructor cannot close the stream again and a
    // second call returns false.
    return file.stream && file.stream.get_deleter()(file.stream.release()) == 0;
}

bool vm_file_flush(vm_file& file) {
    return file.stream && std::fflush(file.stream.get()) == 0;
}

bool vm_file_seek(vm_file& file, int64_t offset, SeekOrigin origin) {
    const int whence = origin == SeekOrigin::Start ? SEEK_SET : origin == SeekOrigin::End ? SEEK_END : SEEK_CUR;
    return file.stream && std::fseek(file.stream.get(), offset, whence) == 0;
}

uint64_t vm_file_tell(const vm_file& file) {
    return file.stream ? std::max(std::ftell(file.stream.get()), 0L) : 0;
}

bool vm_file_at_end(const vm_file& file) {
    return vm_file_tell(file) >= file.sizeAtOpen;
}

size_t vm_file_read(std::span<uint8_t> bytes, vm_file& file) {
    return file.stream && !bytes.empty() ? std::fread(bytes.data(), 1, bytes.size(), file.stream.get()) : 0;
}

size_t vm_file_write(std::span<const uint8_t> bytes, vm_file& file) {
    return file.stream && !bytes.empty() ? std::fwrite(bytes.data(), 1, bytes.size(), file.stream.get()) : 0;
}

std::optional<std::u16string> vm_file_gets(size_t maxLength, vm_file& file, TextEncoding encoding) {
    if (!file.stream) return std::nullopt;
    std::u16string line;
    // The line feed counts towards `maxLength`: with 2, "ab\n" comes back as "ab" and then "\n".
    while (line.size() < maxLength && !line.ends_with(u'\n')) {
        const std::optional<char16_t> c = GetCharacter(file, encoding);
        // The end of the file gives nothing only if no character came before it; a last line
        // without a line feed is still returned.
        if (!c && line.empty()) return std::nullopt;
        if (!c || *c == 0) break;
        line += *c;
    }
    return line;
}

bool vm_file_put_text(std::u16string_view text, vm_file& file, TextEncoding encoding) {
    const std::string bytes = file.console ? platform::Utf16ToUtf8(text) : Encode(text, encoding, file.binary);
    return vm_file_write({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, file) == bytes.size();
}

std::u16string vm_file_get_token(vm_file& file, TextEncoding encoding) {
    constexpr std::u16string_view kSeparators = u" \t,\r\n";
    std::u16string token;
    for (std::optional<char16_t> c; file.stream && (c = GetCharacter(file, encoding));) {
        // Separators before the word are skipped and the one after it is consumed, so "12,,7"
        // gives "12" and then "7", with no empty word between.
        if (kSeparators.find(*c) == std::u16string_view::npos) {
            token += *c;
        } else if (!token.empty()) {
            break;
        }
    }
    return token;
}

std::optional<FileAttributes> vm_file_get_attributes(std::u16string_view path) {
    const std::optional<platform::FileStatus> status = platform::QueryFile(PathOf(path));
    if (!status) return std::nullopt;
    return FileAttributes{static_cast<uint64_t>(status->size), status->isDirectory,
                          PathOf(path).filename().string().starts_with('.')};
}

bool vm_path_remove(std::u16string_view path) {
    std::error_code error;
    return fs::remove(PathOf(path), error);
}

std::vector<std::u16string> vm_dir_search(std::u16string_view pattern) {
    // The leading "." gives a bare "*.txt" a parent directory to list; an absolute pattern
    // replaces it.
    const fs::path path = "." / PathOf(pattern);
    std::vector<std::u16string> names;
    try {
        for (const std::string& name : platform::ListDirectory(path.parent_path(), path.filename()))
            names.push_back(platform::Utf8ToUtf16(name));
    } catch (const std::system_error&) {
        return {};
    }
    return names;
}

uint64_t vm_disk_free_bytes() {
    std::error_code error;
    const fs::space_info space = fs::space(".", error);
    return error ? 0 : space.available;
}

std::u16string vm_file_temporary_name(std::u16string_view directory, std::u16string_view prefix) {
    // Creating the file settles on a name that was unused; the file then goes, and the name alone
    // is returned.
    std::u16string name = platform::Utf8ToUtf16(CreateTemporary(directory, prefix));
    vm_path_remove(name);
    return name;
}

}  // namespace qre
