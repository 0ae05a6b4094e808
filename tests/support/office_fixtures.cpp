/*
 * Builds test documents as in-memory byte strings. zip_bytes packs named members through a libzip
 * buffer source, and the DOCX and XLSX builders write their XML parts as text and pass them to it
 * as members. The PDF builders write each object by hand, then an xref table of byte offsets and a
 * trailer, with no zip step. Caller text goes through xml_escape, while numbers, booleans and
 * body_xml are inserted as given. No state is kept between calls.
 */
#include "support/office_fixtures.hpp"

#include <zip.h>

#include <map>
#include <stdexcept>

namespace quillory::testing {

namespace {

// Replaces &, <, > and " with entities so the result can sit in element text or in a double-quoted
// attribute; every other byte passes through unchanged, so "a<b" becomes "a&lt;b".
std::string xml_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

constexpr const char* k_word_ns =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
constexpr const char* k_sheet_ns =
    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// Skips the leading uppercase letters and parses the rest as the row, so "B3" gives 3 and "AA12"
// gives 12; std::stoul throws std::invalid_argument when no digit follows the letters.
std::uint32_t row_of(const std::string& reference) {
    std::size_t i = 0;
    while (i < reference.size() && reference[i] >= 'A' && reference[i] <= 'Z') ++i;
    return static_cast<std::uint32_t>(std::stoul(reference.substr(i)));
}

}  // namespace

std::string zip_bytes(const std::vector<ZipMember>& members) {
    zip_error_t error;
    zip_error_init(&error);
    // An empty, growable buffer source that the archive is written into and read back from after
    // zip_close.
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) throw std::runtime_error("zip buffer");
    // Adds a reference so the source survives zip_close, which otherwise releases it with the
    // archive; the zip_source_free further down drops this extra reference.
    zip_source_keep(buffer);
    // ZIP_TRUNCATE starts from an empty archive instead of trying to read one from the empty
    // buffer.
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip open");
    for (const auto& member : members) {
        // With freep 0 libzip will not free the content, and the data is read when zip_close
        // writes the archive, so every member's string must stay alive until then.
        zip_source_t* data =
            zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
        // ZIP_FL_OVERWRITE makes a repeated name replace the earlier member instead of failing the
        // add.
        if (!data || zip_file_add(archive, member.name.c_str(), data, ZIP_FL_OVERWRITE) < 0)
            throw std::runtime_error("zip add " + member.name);
    }
    // The whole archive is written into the buffer here; until this succeeds the buffer holds
    // nothing to read.
    if (zip_close(archive) != 0) throw std::runtime_error("zip close");

    zip_stat_t stat;
    // After the close, the source's stat reports the length of the written archive, which sizes
    // the output string before one read copies the bytes into it.
    zip_source_stat(buffer, &stat);
    std::string out(stat.size, '\0');
    zip_source_open(buffer);
    zip_source_read(buffer, out.data(), out.size());
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return out;
}

// Puts body_xml unescaped inside w:document/w:body, closes the body with an empty w:sectPr, and
// packages it with [Content_Types].xml, which types /word/document.xml as the main document, and
// _rels/.rels, whose rId1 points at word/document.xml.
std::string docx_bytes_with_body(const std::string& body_xml) {
    std::string document = std::string(
                               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                               "<w:document ") +
                           k_word_ns + "><w:body>" + body_xml + "<w:sectPr/></w:body></w:document>";
    return zip_bytes({
        {"[Content_Types].xml",
         "<?xml version=\"1.0\"?><Types "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Override "
         "PartName=\"/word/document.xml\" "
         "ContentType=\"application/"
         "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
        {"_rels/.rels",
         "<?xml version=\"1.0\"?><Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
         "Id=\"rId1\" "
         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
         "officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
        {"word/document.xml", document},
    });
}

// Each outer element becomes one w:p, each middle one a bold run, and each string its own w:t,
// where xml:space="preserve" keeps leading and trailing spaces. For {{{"a", " b"}}} the body is
// one paragraph with one run holding two text elements; no paragraphs gives an empty body.
std::string docx_bytes(const DocxParagraphs& paragraphs) {
    std::string body;
    for (const auto& runs : paragraphs) {
        body += "<w:p>";
        for (const auto& pieces : runs) {
            body += "<w:r><w:rPr><w:b/></w:rPr>";
            for (const auto& piece : pieces)
                body += "<w:t xml:space=\"preserve\">" + xml_escape(piece) + "</w:t>";
            body += "</w:r>";
        }
        body += "</w:p>";
    }
    return docx_bytes_with_body(body);
}

// Bijective base 26: the decrement before each digit maps 1..26 to A..Z with no zero digit. For
// 28: 27 % 26 = 1 gives B and 27 / 26 = 1; then 0 % 26 gives A, so "AB". Zero returns the empty
// string.
std::string column_letters(std::uint32_t column) {
    std::string out;
    while (column > 0) {
        --column;
        out.insert(out.begin(), static_cast<char>('A' + column % 26));
        column /= 26;
    }
    return out;
}

// Writes one worksheet part per sheet plus xl/workbook.xml, its relationships and
// xl/sharedStrings.xml, which is written even when no cell uses it. Shared strings are numbered
// across all sheets in order of first use, so values "x", "y", "x" get indices 0, 1, 0.
std::string xlsx_bytes(const std::vector<XlsxSheetSpec>& sheets) {
    std::vector<std::string> shared;
    std::map<std::string, std::size_t> shared_index;
    std::vector<ZipMember> members;

    std::string workbook =
        std::string("<?xml version=\"1.0\"?><workbook ") + k_sheet_ns + "><sheets>";
    std::string rels =
        "<?xml version=\"1.0\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        // Relationship ids and sheetId both follow workbook order starting at 1.
        const std::string id = "rId" + std::to_string(s + 1);
        // Parts are numbered against workbook order so that reading by relationship matters.
        const std::string part = "worksheets/sheet" + std::to_string(sheets.size() - s) + ".xml";
        workbook += "<sheet name=\"" + xml_escape(sheets[s].name) + "\" sheetId=\"" +
                    std::to_string(s + 1) + "\" r:id=\"" + id + "\"/>";
        rels += "<Relationship Id=\"" + id +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                "worksheet\" Target=\"" +
                part + "\"/>";

        std::string data;
        // Zero means no row element is open, since real rows start at 1. A new row opens whenever
        // a cell's row differs from the previous cell's, so rows 2, 3, 2 would write two row
        // elements for row 2.
        std::uint32_t open_row = 0;
        for (const auto& cell : sheets[s].cells) {
            std::uint32_t row = row_of(cell.reference);
            if (row != open_row) {
                if (open_row != 0) data += "</row>";
                data += "<row r=\"" + std::to_string(row) + "\">";
                open_row = row;
            }
            const std::string r = "<c r=\"" + cell.reference + "\"";
            switch (cell.kind) {
                case XlsxCell::Kind::shared_string: {
                    // try_emplace inserts only for a new text, and added says whether to append it
                    // to shared; a repeated text reuses its first index.
                    auto [it, added] = shared_index.try_emplace(cell.value, shared.size());
                    if (added) shared.push_back(cell.value);
                    data += r + " t=\"s\"><v>" + std::to_string(it->second) + "</v></c>";
                    break;
                }
                case XlsxCell::Kind::inline_string:
                    data +=
                        r + " t=\"inlineStr\"><is><t>" + xml_escape(cell.value) + "</t></is></c>";
                    break;
                case XlsxCell::Kind::number:
                    // Number and boolean values are written exactly as given, without escaping.
                    data += r + "><v>" + cell.value + "</v></c>";
                    break;
                case XlsxCell::Kind::boolean:
                    data += r + " t=\"b\"><v>" + cell.value + "</v></c>";
                    break;
                case XlsxCell::Kind::formula_string:
                    // The formula is always CONCAT("a"); only the cached value carries cell.value,
                    // so a reader that uses cached results sees the caller's text.
                    data += r + " t=\"str\"><f>CONCAT(\"a\")</f><v>" + xml_escape(cell.value) +
                            "</v></c>";
                    break;
            }
        }
        // Closes the last open row; a sheet with no cells gets an empty sheetData.
        if (open_row != 0) data += "</row>";
        members.push_back({"xl/" + part, std::string("<?xml version=\"1.0\"?><worksheet ") +
                                             k_sheet_ns + "><sheetData>" + data +
                                             "</sheetData></worksheet>"});
    }
    workbook += "</sheets></workbook>";
    rels += "</Relationships>";
    members.push_back({"xl/workbook.xml", workbook});
    members.push_back({"xl/_rels/workbook.xml.rels", rels});

    std::string strings = std::string("<?xml version=\"1.0\"?><sst ") + k_sheet_ns + ">";
    for (const auto& text : shared)
        strings += "<si><t xml:space=\"preserve\">" + xml_escape(text) + "</t></si>";
    strings += "</sst>";
    members.push_back({"xl/sharedStrings.xml", strings});
    return zip_bytes(members);
}

namespace {

// Backslash-escapes the three characters that end or escape a PDF literal string, so "a(b)"
// becomes "a\(b\)".
std::string pdf_escaped(const std::string& line) {
    std::string escaped;
    for (char c : line) {
        if (c == '(' || c == ')' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// Each line of text, from the top of the page down, starting at x.
std::string pdf_lines_stream(const std::string& text, int x) {
    // Opens a text object in /F1 at 10 points with a leading of 14 and moves to (x, 800); each Tj
    // is followed by T*, so successive lines land at y 800, 786, 772 and so on.
    std::string stream = "BT /F1 10 Tf 14 TL " + std::to_string(x) + " 800 Td\n";
    std::size_t start = 0;
    // The <= lets the text after a final newline count as a line: "a\n" gives "a" and then an
    // empty line, and the empty text gives one empty line.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        stream += "(" +
                  pdf_escaped(text.substr(
                      start, end == std::string::npos ? std::string::npos : end - start)) +
                  ") Tj T*\n";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return stream + "ET";
}

// A PDF whose pages draw the given content streams in Helvetica as /F1.
std::string pdf_document(const std::vector<std::string>& page_streams, bool password_protected) {
    // add returns the 1-based object number of the body it stores.
    std::vector<std::string> objects;  // object n is objects[n - 1]
    auto add = [&](std::string body) {
        objects.push_back(std::move(body));
        return objects.size();
    };
    // The catalog and page tree are reserved first as objects 1 and 2 with empty bodies, then
    // filled once the page object numbers are known; the font becomes object 3.
    const std::size_t catalog = add("");
    const std::size_t pages = add("");
    const std::size_t font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string kids;
    for (const auto& stream : page_streams) {
        // Each page adds its content stream and then its page object, so two pages give objects 4,
        // 5, 6 and 7; /Length is the exact stream size because the stream bytes sit between
        // "stream\n" and "\nendstream".
        std::size_t contents = add("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" +
                                   stream + "\nendstream");
        std::size_t page =
            add("<< /Type /Page /Parent " + std::to_string(pages) +
                " 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 " + std::to_string(font) +
                " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>");
        kids += std::to_string(page) + " 0 R ";
    }
    objects[catalog - 1] = "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>";
    objects[pages - 1] = "<< /Type /Pages /Kids [" + kids + "] /Count " +
                         std::to_string(page_streams.size()) + " >>";
    // Zero stands for no encryption dictionary, since object numbers start at 1; added last, it
    // never shifts the catalog or page numbers.
    std::size_t encrypt = 0;
    if (password_protected) {
        // Owner and user entries that no empty password opens.
        const std::string filler(64, 'A');
        encrypt =
            add("<< /Filter /Standard /V 1 /R 2 /O <" + filler + "> /U <" + filler + "> /P -44 >>");
    }

    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Records each object's byte offset before writing it, for the xref table.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // The xref subsection starts at object 0, the head of the free list, so it has one more entry
    // than there are objects, and /Size matches that count.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        std::string number = std::to_string(offset);
        // Offsets are zero-padded to ten digits so every xref entry has the same fixed width.
        out += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root " +
           std::to_string(catalog) + " 0 R";
    if (encrypt != 0)
        out += " /Encrypt " + std::to_string(encrypt) +
               " 0 R /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]";
    // startxref gives the byte offset of the "xref" keyword, recorded before the table was
    // written.
    out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

}  // namespace

std::string pdf_bytes(const std::vector<std::string>& page_texts, bool password_protected) {
    std::vector<std::string> streams;
    for (const auto& text : page_texts)
        streams.push_back(text.empty() ? "0 0 1 rg 40 40 100 100 re f"
                                       : pdf_lines_stream(text, 40));
    return pdf_document(streams, password_protected);
}

std::string pdf_columns_bytes(const std::vector<std::string>& column_texts) {
    std::string stream;
    for (std::size_t i = 0; i < column_texts.size(); ++i)
        stream += pdf_lines_stream(column_texts[i], 40 + static_cast<int>(i) * 280) + "\n";
    return pdf_document({stream}, false);
}

}  // namespace quillory::testing
