#pragma once

#include <string>

#include "platform/error.hpp"
#include "platform/json.hpp"
#include "platform/ooxml_package.hpp"

namespace quillory {

// A Word (DOCX) document, parsed from the bytes of the file.
//
// Its JSON tree:
//   {"document": {"children": [BODY...]}}
//   BODY      paragraph {"type":"paragraph","data":{"children":[INLINE...]}}
//             table     {"type":"table","data":{"rows":[{"cells":[{"children":[BODY...]}]}]}}
//   INLINE    run       {"type":"run","data":{"children":[PIECE...]}}
//             hyperlink, insert, delete {"type":...,"data":{"children":[run...]}}
//   PIECE     text      {"type":"text","data":{"text":"...","preserveSpace":bool}}
//             tab       {"type":"tab"}
//             break     {"type":"break"}
// Everything is in document order; other elements are left out.
class DocxDocument {
public:
    explicit DocxDocument(Json tree) : tree_(std::move(tree)) {}

    const Json& tree() const { return tree_; }
    // The tree as compact JSON text; bytes that are not UTF-8 become U+FFFD.
    std::string to_json_text() const;

private:
    Json tree_;
};

// Fails with a clear text when the bytes are not a zip archive, hold no
// word/document.xml, inflate past `member_limit` or carry invalid XML.
Result<DocxDocument> read_docx(std::string bytes,
                               std::size_t member_limit = k_default_member_limit);

}  // namespace quillory
