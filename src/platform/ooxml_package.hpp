#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "platform/error.hpp"

struct zip;

namespace quillory {

// Largest inflated size of one member we read. Real document and sheet parts stay far
// below it; a member that inflates past it is treated as a zip bomb.
inline constexpr std::size_t k_default_member_limit = std::size_t{256} * 1024 * 1024;

// A zip archive (the container of DOCX and XLSX files) read from bytes held in
// memory. Not thread-safe; one owner at a time.
class ZipArchive {
public:
    // Fails with a clear text when the bytes are not a complete zip archive.
    static Result<ZipArchive> open(std::string bytes);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    // Member names are compared without regard to case, as the packaging
    // convention of DOCX and XLSX compares part names.
    bool contains(std::string_view member) const;

    // The member inflated whole; fails when it is missing, damaged or inflates past
    // `limit` bytes (reading stops there).
    Result<std::string> read(std::string_view member,
                             std::size_t limit = k_default_member_limit) const;

    // The member inflated piece by piece into sink, which may end the reading
    // early by returning false; fails as read() does once more than `limit`
    // bytes come out. Holds one piece of 256 KiB at a time.
    Result<void> stream(std::string_view member, std::size_t limit,
                        const std::function<bool(std::string_view piece)>& sink) const;

    // As stream(), but each piece is inflated straight into the `size` bytes
    // room() gives and filled() is told how many came; room() may end the
    // reading early by giving null.
    Result<void> stream_into(std::string_view member, std::size_t limit, std::size_t size,
                             const std::function<char*()>& room,
                             const std::function<bool(std::size_t filled)>& filled) const;

private:
    ZipArchive(std::unique_ptr<std::string> bytes, zip* archive);

    std::unique_ptr<std::string> bytes_;  // the archive reads from this buffer
    zip* archive_ = nullptr;
};

// An XML part parsed with pugixml; text nodes made only of blanks are kept.
Result<pugi::xml_document> parse_xml_part(const std::string& text, std::string_view member);

// Element name without its namespace prefix ("w:t" -> "t").
std::string_view local_name(const pugi::xml_node& node);
// First child element with that local name, or an empty node.
pugi::xml_node child_named(const pugi::xml_node& node, std::string_view name);
// Value of the attribute with that local name (any prefix), or "".
std::string_view attribute_named(const pugi::xml_node& node, std::string_view name);

}  // namespace quillory
