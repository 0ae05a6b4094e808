#pragma once

#include <cstddef>
#include <string_view>

#include "platform/error.hpp"
#include "platform/ooxml_package.hpp"

namespace quillory {

// Receives an XML part from stream_xml_part, event by event. Names come without
// their namespace prefix ("x:c" -> "c"); attributes as expat gives them, name
// and value pairs ended by a null pointer.
class XmlPartHandler {
public:
    virtual ~XmlPartHandler() = default;
    // Returning false stops the parse: stream_xml_part then fails with stop_error().
    virtual bool start(std::string_view local_name, const char** attributes) = 0;
    virtual bool end() = 0;
    // Character data of the element now open, in pieces of any size.
    virtual void text(std::string_view characters) = 0;
    virtual Error stop_error() const = 0;
};

// Deeper nesting is refused: expat keeps every open element.
inline constexpr std::size_t k_xml_max_element_depth = 10'000;

// "x:c" -> "c"; a name without a prefix as it is.
std::string_view xml_local_name(const char* name);

// The value of the attribute with that local name among expat's attributes, or "".
std::string_view xml_attribute(const char** attributes, std::string_view local_name);

// Parses one member of the archive with expat as it inflates, 256 KiB at a time,
// so memory stays what the handler keeps. Fails with "Invalid XML in <member>: "
// and where on XML that is not well formed, nests elements deeper than
// k_xml_max_element_depth or declares a document type (its entities could
// expand without bound), and as ZipArchive::stream does.
Result<void> stream_xml_part(const ZipArchive& archive, std::string_view member, std::size_t limit,
                             XmlPartHandler& handler);

}  // namespace quillory
