// The core's file layer, through which the encoders read their parameter files. Failures are false, 0 or nothing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/os/vm_string.h"

namespace qre {

/// An open file, closed when it is destroyed. One thread at a time.
struct vm_file {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream{nullptr, std::fclose};
    uint64_t sizeAtOpen = 0;
    bool binary = false;   ///< Otherwise a line feed is written as carriage return and line feed.
    bool console = false;  ///< Its text is UTF-8, whatever encoding is asked for.
};

/// How text lies in a file.
enum class TextEncoding { Utf16, Ansi };
enum class SeekOrigin { Start = 0, Current = 1, End = 2 };
enum class Console { Error = 1, Output = 2, Input = 3 };

/// The letters of `mode`: r to read, w to replace, a to go on at the end, + to read and write, b or l for binary.
std::optional<vm_file> vm_file_open(std::u16string_view name, std::string_view mode);
/// A new file for reading and writing, which is gone once it is closed.
std::optional<vm_file> vm_file_open_temporary();
vm_file vm_file_console(Console console);
/// False if what was written could not be stored.
bool vm_file_close(vm_file& file);
bool vm_file_flush(vm_file& file);

bool vm_file_seek(vm_file& file, int64_t offset, SeekOrigin origin);
uint64_t vm_file_tell(const vm_file& file);
/// Whether the position has reached the size that the file had when it was opened.
bool vm_file_at_end(const vm_file& file);

/// Both return the number of bytes moved.
size_t vm_file_read(std::span<uint8_t> bytes, vm_file& file);
size_t vm_file_write(std::span<const uint8_t> bytes, vm_file& file);

/// The next line, with its line feed, or its next `maxLength` characters. A zero character ends a line too.
std::optional<std::u16string> vm_file_gets(size_t maxLength, vm_file& file,
                                           TextEncoding encoding = TextEncoding::Utf16);
/// A character that the encoding lacks is written as '@'.
bool vm_file_put_text(std::u16string_view text, vm_file& file, TextEncoding encoding = TextEncoding::Utf16);

/// The next word between spaces, commas and line ends; empty at the end of the file.
std::u16string vm_file_get_token(vm_file& file, TextEncoding encoding = TextEncoding::Utf16);

/// Reads each of `values` from one word, and returns how many could be read.
template <class... Values>
int vm_file_fscanf(vm_file& file, TextEncoding encoding, Values&... values) {
    int count = 0;
    ((count += vm_string_sscanf(vm_file_get_token(file, encoding), values)), ...);
    return count;
}

struct FileAttributes {
    uint64_t size = 0;
    bool directory = false;
    bool hidden = false;
};

std::optional<FileAttributes> vm_file_get_attributes(std::u16string_view path);
/// Removes a file or an empty directory.
bool vm_path_remove(std::u16string_view path);
/// The names that match a path whose last part may hold wildcards.
std::vector<std::u16string> vm_dir_search(std::u16string_view pattern);
/// On the volume of the current directory.
uint64_t vm_disk_free_bytes();
/// An unpredictable name that is not in use, in `directory` or else the system's; empty on failure.
std::u16string vm_file_temporary_name(std::u16string_view directory = {}, std::u16string_view prefix = u"vmt");

}  // namespace qre
