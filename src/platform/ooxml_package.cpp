/*
 * Reads members of a DOCX or XLSX zip archive held in memory and offers lookups on its parsed XML
 * parts. open() moves the bytes into a heap string that the libzip source reads from, and
 * ZipArchive keeps that string and the archive handle together for the whole life of the archive.
 * read() and stream() are thin layers over stream_into(). stream_into() finds the member without
 * regard to case, refuses it when its declared size is too large, and then counts the bytes
 * actually inflated against the same limit. The XML helpers match element and attribute names by
 * their local name, so any namespace prefix matches.
 */
#include "platform/ooxml_package.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/lazy_libraries.hpp"

namespace quillory {

namespace {

// Turns a libzip error code, such as the one zip_fclose returns, into text through a temporary
// zip_error_t that is finalised before returning.
std::string zip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

}  // namespace

// Takes ownership of both: the buffer must outlive the archive, because the archive reads from it.
ZipArchive::ZipArchive(std::unique_ptr<std::string> bytes, zip* archive)
    : bytes_(std::move(bytes)), archive_(archive) {}

// The moved-from object is left with a null archive, so its destructor discards nothing.
ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : bytes_(std::move(other.bytes_)), archive_(std::exchange(other.archive_, nullptr)) {}

// Its own archive is discarded before its buffer is replaced, so an archive never outlives the
// bytes it reads.
ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
    if (this != &other) {
        if (archive_) zip_discard(archive_);
        bytes_ = std::move(other.bytes_);
        archive_ = std::exchange(other.archive_, nullptr);
    }
    return *this;
}

ZipArchive::~ZipArchive() {
    if (archive_) zip_discard(archive_);
}

Result<ZipArchive> ZipArchive::open(std::string bytes) {
    // libzip takes zero bytes for an archive without members; a file is no archive.
    if (bytes.empty()) return fail("Not a readable zip archive: the file is empty");
    // Checked before any libzip call, because a forwarder whose library is missing ends the
    // process.
    if (!zip_library().loaded())
        return fail("the zip reader could not be loaded: " + zip_library().failure());
    // On the heap so that the address handed to the source stays fixed when the ZipArchive is
    // moved, since moving the unique_ptr leaves the string where it is.
    auto owned = std::make_unique<std::string>(std::move(bytes));
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(owned->data(), owned->size(), 0, &error);
    if (!source) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail("Not a readable zip archive: " + text);
    }
    // When opening fails, the code frees the source itself below; ZIP_CHECKCONS asks libzip for
    // consistency checks on the archive.
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        zip_source_free(source);
        return fail("Not a readable zip archive: " + text);
    }
    zip_error_fini(&error);
    return ZipArchive(std::move(owned), archive);
}

// zip_name_locate gives -1 for a missing name, and ZIP_FL_NOCASE lets "Word/Document.xml" match
// "word/document.xml"; the copy into a std::string is needed because a string_view need not end in
// a NUL.
bool ZipArchive::contains(std::string_view member) const {
    return zip_name_locate(archive_, std::string(member).c_str(), ZIP_FL_NOCASE) >= 0;
}

// The sink never stops early, so the result is either the whole member or an error.
Result<std::string> ZipArchive::read(std::string_view member, std::size_t limit) const {
    std::string out;
    auto done = stream(member, limit, [&](std::string_view piece) {
        out.append(piece);
        return true;
    });
    if (!done) return std::unexpected(done.error());
    return out;
}

// One buffer is reused for every piece: room() always hands it out, and filled() wraps the count
// as a view for sink, so a false from sink ends the read.
Result<void> ZipArchive::stream(std::string_view member, std::size_t limit,
                                const std::function<bool(std::string_view piece)>& sink) const {
    // Large pieces: the XML parser behind the sink pays a fixed cost on each.
    std::vector<char> chunk(256 * 1024);
    return stream_into(
        member, limit, chunk.size(), [&] { return chunk.data(); },
        [&](std::size_t got) { return sink(std::string_view(chunk.data(), got)); });
}

// Steps in order: locate the member, check its declared size, open it, then inflate piece by
// piece. For example, with a limit of 256 MiB, a member declared at 300 MiB fails before anything
// is inflated.
Result<void> ZipArchive::stream_into(std::string_view member, std::size_t limit, std::size_t size,
                                     const std::function<char*()>& room,
                                     const std::function<bool(std::size_t filled)>& filled) const {
    const std::string name(member);
    zip_int64_t index = zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE);
    if (index < 0) return fail("Missing part " + name + " in the archive");

    zip_stat_t stat;
    zip_stat_init(&stat);
    // The declared size is checked only when the stat succeeds and reports a valid size; otherwise
    // the counting in the loop is the only guard.
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) == 0 &&
        (stat.valid & ZIP_STAT_SIZE) && stat.size > limit) {
        return fail("Part " + name + " is larger than " + std::to_string(limit) +
                    " bytes when inflated; refusing to read it");
    }

    zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (!file) return fail("Cannot open part " + name + ": " + zip_strerror(archive_));

    // Counts the bytes inflated across all pieces. With a size of 256 KiB and a limit of 1 MiB, a
    // fifth full piece brings the total to 1,310,720 > 1,048,576 and fails before filled() sees
    // that piece.
    std::size_t total = 0;
    for (;;) {
        char* into = room();
        // A null from room() is an early end, not an error: the file is closed and success is
        // returned.
        if (!into) {
            zip_fclose(file);
            return {};
        }
        zip_int64_t got = zip_fread(file, into, size);
        if (got < 0) {
            std::string text = zip_file_strerror(file);
            zip_fclose(file);
            return fail("Cannot read part " + name + ": " + text);
        }
        // zip_fread gives 0 at the end of the member.
        if (got == 0) break;
        // Declared sizes can lie; count what actually comes out.
        total += static_cast<std::size_t>(got);
        if (total > limit) {
            zip_fclose(file);
            return fail("Part " + name + " inflates past " + std::to_string(limit) +
                        " bytes; stopped reading it (zip bomb?)");
        }
        // A false from filled() also ends the read with success, just as a null from room() does.
        if (!filled(static_cast<std::size_t>(got))) {
            zip_fclose(file);
            return {};
        }
    }
    // zip_fclose returns a libzip error code of its own rather than recording it on the archive,
    // hence zip_error_text.
    int closed = zip_fclose(file);
    if (closed != 0) return fail("Cannot read part " + name + ": " + zip_error_text(closed));
    return {};
}

// parse_ws_pcdata keeps text nodes made only of blanks, such as the one in <w:t> </w:t>. The
// member name only labels the error, and offset is the byte position in text where parsing failed.
Result<pugi::xml_document> parse_xml_part(const std::string& text, std::string_view member) {
    pugi::xml_document doc;
    pugi::xml_parse_result parsed =
        doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    if (!parsed) {
        return fail("Invalid XML in " + std::string(member) + ": " + parsed.description() +
                    " at offset " + std::to_string(parsed.offset));
    }
    return doc;
}

// Cuts at the first colon, so "w:t" gives "t"; a name without a colon is returned whole. The view
// points into the node's own name, so it is valid only while the document lives.
std::string_view local_name(const pugi::xml_node& node) {
    std::string_view name = node.name();
    auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Looks only at direct children that are elements; the first match in document order wins, and the
// empty node returned otherwise tests false.
pugi::xml_node child_named(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_node child : node.children())
        if (child.type() == pugi::node_element && local_name(child) == name) return child;
    return {};
}

// Strips the prefix as local_name does, so "r:id" and "id" both match "id", and the first such
// attribute wins. A missing attribute gives the same empty view as an attribute whose value is
// empty.
std::string_view attribute_named(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_attribute attribute : node.attributes()) {
        std::string_view full = attribute.name();
        auto colon = full.find(':');
        std::string_view local = colon == std::string_view::npos ? full : full.substr(colon + 1);
        if (local == name) return attribute.value();
    }
    return {};
}

}  // namespace quillory
