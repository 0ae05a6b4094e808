#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quillory::testing {

// Documents made by the tests themselves: zip archives written with libzip,
// Word and Excel parts written by hand, PDFs written object by object.

struct ZipMember {
    std::string name;
    std::string content;
};
// A zip archive in memory; members deflated.
std::string zip_bytes(const std::vector<ZipMember>& members);

// A DOCX whose body holds paragraphs -> runs -> text pieces.
using DocxParagraphs = std::vector<std::vector<std::vector<std::string>>>;
std::string docx_bytes(const DocxParagraphs& paragraphs);
// A DOCX whose word/document.xml body is the given XML (w: prefix bound).
std::string docx_bytes_with_body(const std::string& body_xml);

struct XlsxCell {
    enum class Kind { shared_string, inline_string, number, boolean, formula_string };
    std::string reference;  // "B3"
    std::string value;      // as written into the part ("1" for a true boolean)
    Kind kind = Kind::shared_string;
};
struct XlsxSheetSpec {
    std::string name;
    std::vector<XlsxCell> cells;  // written in this order, grouped by row
};
std::string xlsx_bytes(const std::vector<XlsxSheetSpec>& sheets);

// "A" for 1, "Z" for 26, "AA" for 27.
std::string column_letters(std::uint32_t column);

// A PDF with one page per text; each line of a text is one line on its page.
// An empty text makes a page without text. `password_protected` adds a
// standard security handler whose user password is not empty.
std::string pdf_bytes(const std::vector<std::string>& page_texts, bool password_protected = false);
// A one-page PDF whose texts stand side by side in columns 280 points apart,
// each line of a text one line of its column.
std::string pdf_columns_bytes(const std::vector<std::string>& column_texts);

}  // namespace quillory::testing
