#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/json.hpp"
#include "platform/ooxml_package.hpp"

namespace quillory {

// What a Word document's body holds, in document order. Content controls and
// similar wrappers are not reported: what they hold stands in their place.
enum class DocxNode {
    paragraph,  // of the body or of a table cell
    table,      // rows
    row,        // cells
    cell,       // paragraphs and tables
    run,        // text, tab and break pieces
    hyperlink,  // runs
    insert,     // runs
    del,        // runs
    text,       // characters
    tab,
    line_break,
};

// Receives a document from stream_docx, node by node.
class DocxHandler {
public:
    virtual ~DocxHandler() = default;
    // A node begins. top_level: a paragraph or table of the body itself, not
    // one inside a table. preserve_space: a text node with xml:space="preserve".
    // Returning false ends the reading there, successfully.
    virtual bool open(DocxNode node, bool top_level, bool preserve_space) = 0;
    // Characters of the text node now open, in pieces of any size.
    virtual void text(std::string_view characters) = 0;
    virtual void close(DocxNode node) = 0;
};

// Reads word/document.xml of a DOCX held in memory and hands it to handler as
// it is inflated and parsed, 256 KiB at a time: besides the bytes, memory stays
// within a small constant whatever the document's size. Fails with a clear
// text when the bytes are not a zip archive, hold no word/document.xml,
// inflate past `member_limit`, or carry XML that is not well formed (up to
// where the handler stopped), a document type declaration or elements nested
// deeper than k_docx_max_element_depth.
Result<void> stream_docx(const std::string& bytes, DocxHandler& handler,
                         std::size_t member_limit = k_default_member_limit);

inline constexpr std::size_t k_docx_max_element_depth = 100'000;

// A Word (DOCX) document as a JSON tree, built by stream_docx:
//   {"document": {"children": [BODY...]}}
//   BODY      paragraph {"type":"paragraph","data":{"children":[INLINE...]}}
//             table     {"type":"table","data":{"rows":[{"cells":[{"children":[BODY...]}]}]}}
//   INLINE    run       {"type":"run","data":{"children":[PIECE...]}}
//             hyperlink, insert, delete {"type":...,"data":{"children":[run...]}}
//   PIECE     text      {"type":"text","data":{"text":"...","preserveSpace":bool}}
//             tab       {"type":"tab"}
//             break     {"type":"break"}
// The tree holds the whole document: use stream_docx where its size matters.
class DocxDocument {
public:
    explicit DocxDocument(Json tree) : tree_(std::move(tree)) {}

    const Json& tree() const { return tree_; }
    // The tree as compact JSON text; bytes that are not UTF-8 become U+FFFD.
    std::string to_json_text() const;

private:
    Json tree_;
};

// Fails as stream_docx does.
Result<DocxDocument> read_docx(std::string bytes,
                               std::size_t member_limit = k_default_member_limit);

}  // namespace quillory
