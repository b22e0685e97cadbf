// Operations on a file by its name.
#pragma once

#include <memory>
#include <string_view>

#include "foundation/io/file_stream.h"

namespace dazud::io::File {

/// True for anything that exists and is not a directory.
bool exists(std::u16string_view path);

/// A file that is not there is no failure, but a directory that is not there is.
void remove(std::u16string_view path);

/// Creates or empties the file, and opens it for reading and writing.
std::unique_ptr<FileStream> create(std::u16string_view path);

}  // namespace dazud::io::File
