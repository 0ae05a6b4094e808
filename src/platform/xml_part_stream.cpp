/*
 * Drives expat over one archive member as it inflates and forwards element starts, element ends
 * and character data to an XmlPartHandler. A Context, reached through expat's user data, holds the
 * parser, the handler, the open-element depth and flags recording why parsing was stopped. Any
 * callback may stop the parser, and parse_error reads those flags afterwards to build the error.
 * ZipArchive::stream_into asks for room in expat's own buffer, inflates into it and passes the
 * byte count to XML_ParseBuffer. A final empty, last-piece call then tells expat the document has
 * ended.
 */
#include "platform/xml_part_stream.hpp"

#include <expat.h>

#include <memory>
#include <optional>
#include <string>

namespace quillory {

namespace {

// Lets the unique_ptr free the parser on every return path, including the early ones.
struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// Every callback reaches this through XML_SetUserData, so it must stay alive until the last
// XML_ParseBuffer call, which it does as a local of stream_xml_part.
struct Context {
    XML_Parser parser;
    XmlPartHandler& handler;
    std::size_t depth = 0;
    bool doctype = false;
    bool too_deep = false;
    bool stopped_by_handler = false;

    // A stop that cannot be resumed makes the XML_ParseBuffer call in progress return an error
    // status, which the stream callback then turns into parse_error().
    void stop() { XML_StopParser(parser, XML_FALSE); }
};

}  // namespace

// One pass over expat's name: this runs for every element and attribute.
std::string_view xml_local_name(const char* name) {
    // Only the first colon moves `local`, so "a:b:c" gives "b:c" and "c" stays "c".
    const char* local = name;
    const char* end = name;
    for (; *end; ++end)
        if (*end == ':' && local == name) local = end + 1;
    return std::string_view(local, static_cast<std::size_t>(end - local));
}

std::string_view xml_attribute(const char** attributes, std::string_view local_name) {
    // Expat lists attributes as name then value, ended by a null pointer, so the loop steps by
    // two; a null list or no match gives an empty view, and the first match wins.
    for (const char** a = attributes; a && *a; a += 2)
        if (xml_local_name(a[0]) == local_name) return a[1];
    return {};
}

Result<void> stream_xml_part(const ZipArchive& archive, std::string_view member, std::size_t limit,
                             XmlPartHandler& handler) {
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
    if (!parser) return fail("Out of memory for the XML parser");
    Context context{parser.get(), handler};
    XML_SetUserData(parser.get(), &context);
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            auto* context = static_cast<Context*>(data);
            // The depth grows before the check, so exactly k_xml_max_element_depth nested elements
            // are accepted and one more stops the parse.
            if (++context->depth > k_xml_max_element_depth) {
                context->too_deep = true;
                context->stop();
            } else if (!context->handler.start(xml_local_name(name), attributes)) {
                context->stopped_by_handler = true;
                context->stop();
            }
        },
        [](void* data, const XML_Char*) {
            auto* context = static_cast<Context*>(data);
            // The depth shrinks before the handler runs, so the pair of handlers keeps depth equal
            // to the number of open elements.
            --context->depth;
            if (!context->handler.end()) {
                context->stopped_by_handler = true;
                context->stop();
            }
        });
    // One run of characters can arrive in several calls, for example split where one buffer piece
    // ends; the handler must join them itself.
    XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* text, int length) {
        static_cast<Context*>(data)->handler.text(
            std::string_view(text, static_cast<std::size_t>(length)));
    });
    // The parse stops as soon as a DOCTYPE starts, before any entity declaration in it is read.
    XML_SetStartDoctypeDeclHandler(
        parser.get(), [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
            auto* context = static_cast<Context*>(data);
            context->doctype = true;
            context->stop();
        });

    // Why expat stopped.
    auto parse_error = [&]() -> Error {
        // The flags are checked before expat's error code, because any stop leaves expat reporting
        // only that parsing was aborted, and the handler's own error comes first.
        if (context.stopped_by_handler) return handler.stop_error();
        const std::string where = "Invalid XML in " + std::string(member) + ": ";
        if (context.doctype) return Error(where + "a document type declaration is not allowed");
        if (context.too_deep)
            return Error(where + "elements nested deeper than " +
                         std::to_string(k_xml_max_element_depth));
        return Error(where + XML_ErrorString(XML_GetErrorCode(parser.get())) + " at line " +
                     std::to_string(XML_GetCurrentLineNumber(parser.get())) + ", column " +
                     std::to_string(XML_GetCurrentColumnNumber(parser.get())));
    };

    // The part inflates straight into expat's own buffer: no copy between.
    constexpr std::size_t k_piece = 256 * 1024;
    // Set from inside the callbacks and checked before `streamed`, so an allocation or XML error
    // raised there is the error returned.
    std::optional<Error> failure;
    auto streamed = archive.stream_into(
        member, limit, k_piece,
        [&]() -> char* {
            // A null buffer ends the stream with the out-of-memory error instead of inflating into
            // nothing.
            auto* room = static_cast<char*>(XML_GetBuffer(parser.get(), k_piece));
            if (!room) failure = Error("Out of memory for the XML parser");
            return room;
        },
        [&](std::size_t got) {
            if (XML_ParseBuffer(parser.get(), static_cast<int>(got), XML_FALSE) == XML_STATUS_OK)
                return true;
            failure = parse_error();
            return false;
        });
    if (failure) return std::unexpected(std::move(*failure));
    if (!streamed) return streamed;
    // Only this final call can report an element left open or a document with no root, because
    // expat waits for more input until it is told the input has ended.
    if (XML_ParseBuffer(parser.get(), 0, XML_TRUE) != XML_STATUS_OK)
        return std::unexpected(parse_error());
    return {};
}

}  // namespace quillory
