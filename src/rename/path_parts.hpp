#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/utf8.hpp"

namespace quillory {

// Byte-level rules for the last component of a path. Paths are byte strings with
// "/" between components; nothing here touches the disk.

// The last component, ignoring trailing "/" and "." components; none for the
// root, for an empty path and for a path that ends in "..".
std::optional<std::string_view> path_file_name(std::string_view path);

// The part of a file name after its last "."; none when there is no ".", when
// the only "." is the first character (".png"), or for "..". "a." gives "".
std::optional<std::string_view> file_name_extension(std::string_view file_name);

// The file name without its last "." and extension; the whole name when it has
// no extension.
std::string_view file_name_stem(std::string_view file_name);

// The extension of the path's file name, as above.
std::optional<std::string_view> path_extension(std::string_view path);

// The path with its file name replaced by new_file_name; a path without a file
// name gets new_file_name appended as a further component.
std::string with_file_name(std::string_view path, std::string_view new_file_name);

// ASCII lower-casing. Matching against the lower-case ASCII extensions this
// program knows gives the same answer as full Unicode lower-casing would.
std::string ascii_lower(std::string_view text);

}  // namespace quillory
