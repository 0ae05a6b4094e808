/*
 * Tests for the document readers that feed renaming. They cover the JSON form of a Doc and of its
 * rename request body, the mapping from extension to document kind, and text taken from PDF, DOCX
 * and XLSX files under word and size limits. They also check the DOCX tree walk that the streamed
 * reader must match, debug_list escaping and first_characters. Byte fixtures for zip, pdf, docx
 * and xlsx files come from the support builders. The memory-heavy cases run in a forked child
 * whose address space may grow only a fixed amount, so a reader that builds too much fails its
 * allocations and the child's exit status shows it.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/docx_reader.hpp"
#include "platform/xlsx_reader.hpp"
#include "rename/rename_doc.hpp"
#include "support/child_process_kill.hpp"
#include "support/office_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace quillory {
namespace {

using testing::TempDir;
using testing::XlsxCell;
using Kind = XlsxCell::Kind;

// Written in binary mode so fixture bytes reach the file unchanged; the path is returned as a
// string.
std::string write(const TempDir& dir, const std::string& name, const std::string& bytes) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

// Lets the process's address space grow by at most `bytes` beyond its size now.
void limit_address_space_growth(std::size_t bytes) {
    // The first field of statm is the process's total size in pages.
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    // Example: 10,000 pages of 4096 bytes plus 64 MiB gives 40,960,000 + 67,108,864 bytes.
    const rlim_t limit = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + bytes;
    // The soft and hard limits are the same; allocations past them fail.
    const rlimit value{limit, limit};
    ::setrlimit(RLIMIT_AS, &value);
}

// words(1, 3) gives "w1 w2 w3"; the separator goes only between words.
std::string words(int from, int to, const std::string& separator = " ") {
    std::string out;
    for (int i = from; i <= to; ++i) out += (i > from ? separator : "") + ("w" + std::to_string(i));
    return out;
}

TEST(DocRecord, KeysInOrderAndTheBodyAroundIt) {
    Doc doc;
    doc.content = "text";
    doc.file_type = "PDF";
    doc.file_name = "Report.PDF";
    // Keys come out in this order, and words_limit defaults to 500.
    EXPECT_EQ(
        to_compact_json(to_json(doc)),
        R"({"words_limit":500,"content":"text","images":[],"file_type":"PDF","file_name":"Report.PDF"})");
    Json keys = {
        {"openai_config", nullptr}, {"azure_openai_config", nullptr}, {"use_vendara_models", true}};
    // With no prompt and null keys, both are written as null around the doc.
    EXPECT_EQ(to_compact_json(doc_rename_body(std::nullopt, doc, nullptr)),
              R"({"file_rename_preference_prompt":null,"doc":)" + to_compact_json(to_json(doc)) +
                  R"(,"api_config":null})");
    Json body = doc_rename_body("short names", doc, keys);
    // The prompt is the body's first key.
    EXPECT_EQ(body.begin().key(), "file_rename_preference_prompt");
    EXPECT_EQ(body["file_rename_preference_prompt"], "short names");
    EXPECT_EQ(body["api_config"], keys);
}

TEST(DocKinds, ByLowerCasedExtensionWithTheTypeAsWritten) {
    EXPECT_EQ(doc_kind_of_extension("pdf"), DocKind::pdf);
    EXPECT_EQ(doc_kind_of_extension("docx"), DocKind::docx);
    EXPECT_EQ(doc_kind_of_extension("xlsx"), DocKind::xlsx);
    // Only lower-case extensions map to a kind, so "PDF" gives none.
    for (const char* other : {"doc", "xls", "pptx", "PDF", "", "txt"})
        EXPECT_FALSE(doc_kind_of_extension(other)) << other;
    // The file type is the final extension as written; dots in folder names and earlier extensions
    // do not count.
    EXPECT_EQ(file_type_of("/a.b/Report.PDF"), "PDF");
    EXPECT_EQ(file_type_of("/x/sheet.tar.XLSX"), "XLSX");
}

TEST(PdfContent, TheFirstFiveHundredWordsJoinedByOneBlank) {
    TempDir dir;
    // 700 words: ten a line with runs of blanks between some of them (not lined
    // up, which reading order would take for columns), twenty lines a page.
    std::vector<std::string> pages;
    // Pages begin at words 1, 201, 401 and 601; the fourth page holds only 100 words.
    for (int first = 1; first <= 700; first += 200) {
        std::string page;
        for (int i = first; i < first + 200 && i <= 700; ++i)
            page += "w" + std::to_string(i) + (i % 10 == 0 ? "\n" : i % 3 ? " " : "   ");
        pages.push_back(page);
    }
    auto content = pdf_content(write(dir, "a.pdf", testing::pdf_bytes(pages)), 500);
    ASSERT_TRUE(content) << content.error().report();
    // Runs of blanks and line ends both become one blank, and the text stops at word 500.
    EXPECT_EQ(*content, words(1, 500));
}

TEST(DocxContent, PiecesRunTogetherWithoutSeparators) {
    TempDir dir;
    auto content =
        docx_content(write(dir, "a.docx", testing::docx_bytes({{{"Hello"}}, {{"World"}}})), 500);
    ASSERT_TRUE(content) << content.error().report();
    // The two paragraphs' text is joined with no blank between them.
    EXPECT_EQ(*content, "HelloWorld");
}

TEST(DocxContent, AFirstParagraphPastTheLimitIsKeptWholeAndEndsTheText) {
    TempDir dir;
    // 600 words in the first paragraph exceed the limit of 500, yet it is kept whole, trailing
    // blank included, and the next paragraph is dropped.
    auto content = docx_content(
        write(dir, "a.docx", testing::docx_bytes({{{words(1, 600) + " "}}, {{"later"}}})), 500);
    ASSERT_TRUE(content);
    EXPECT_EQ(*content, words(1, 600) + " ");
}

TEST(DocxContent, TheStreamedTextIsTheTextOfTheWholeTree) {
    TempDir dir;
    const std::vector<std::pair<const char*, std::string>> bodies = {
        {"pieces and runs",
         "<w:p><w:r><w:t>a b </w:t><w:t>c d </w:t><w:tab/><w:t>e </w:t></w:r>"
         "<w:r><w:t>f </w:t><w:t>g </w:t></w:r><w:r><w:br/><w:t>h </w:t></w:r></w:p>"
         "<w:p><w:r><w:t>i j</w:t></w:r></w:p><w:p/><w:p><w:r><w:t>k</w:t></w:r></w:p>"},
        {"what the walk leaves out",
         "<w:p><w:hyperlink><w:r><w:t>link words</w:t></w:r></w:hyperlink><w:r><w:t>x "
         "</w:t></w:r><w:ins><w:r><w:t>inserted</w:t></w:r></w:ins><w:del><w:r><w:delText>gone"
         "</w:delText></w:r></w:del></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell words</w:t>"
         "</w:r></w:p></w:tc></w:tr></w:tbl><w:p><w:r><w:t>after table</w:t></w:r></w:p>"},
        {"wrappers stand for what they hold",
         "<w:sdt><w:sdtPr/><w:sdtContent><w:p><w:r><w:t>in control </w:t></w:r>"
         "<w:smartTag><w:r><w:t>tagged </w:t></w:r></w:smartTag></w:p></w:sdtContent>"
         "<w:sdtContent><w:p><w:r><w:t>second content</w:t></w:r></w:p></w:sdtContent></w:sdt>"
         "<w:customXml><w:p><w:fldSimple><w:r><w:t>field </w:t></w:r></w:fldSimple>"
         "<w:sdt><w:sdtContent><w:r><w:t>inline control</w:t></w:r></w:sdtContent></w:sdt>"
         "</w:p></w:customXml><w:sdt><w:sdtPr/></w:sdt>"},
        {"text as XML writes it",
         "<w:p><w:r><w:t xml:space=\"preserve\">  a &amp; b &#x263A; </w:t>"
         "<w:t><![CDATA[<raw> one]]>two<w:x>nested</w:x> three</w:t></w:r>"
         "<w:r><w:t>Gr\xc3\xbc\xc3\x9f\x65 \xe6\x97\xa5\xe6\x9c\xac</w:t></w:r></w:p>"},
    };
    // Each body is read both by the streaming docx_content and by walk_docx_tree over read_docx's
    // tree, and the two must agree at every limit, 0 included.
    for (const auto& [label, body] : bodies) {
        const std::string bytes = testing::docx_bytes_with_body(body);
        const std::string path = write(dir, "a.docx", bytes);
        auto document = read_docx(bytes);
        ASSERT_TRUE(document) << label << ": " << document.error().report();
        for (std::size_t limit : {0, 1, 2, 3, 5, 8, 500}) {
            SCOPED_TRACE(std::string(label) + ", limit " + std::to_string(limit));
            auto content = docx_content(path, limit);
            ASSERT_TRUE(content) << content.error().report();
            EXPECT_EQ(*content, walk_docx_tree(document->tree(), limit));
        }
    }
    auto content =
        docx_content(write(dir, "b.docx", testing::docx_bytes_with_body(bodies[1].second)), 500);
    // Of the second body only direct runs of paragraphs count: hyperlinks, insertions, deletions
    // and table cells give nothing, leaving "x " and "after table".
    EXPECT_EQ(*content, "x after table");
}

TEST(DocxContent, ReadingStopsWhereTheWalkCanTakeNoMoreText) {
    TempDir dir;
    // Past the paragraph that reaches the limit, broken XML is never read.
    const std::string bytes = testing::zip_bytes(
        {{"word/document.xml",
          "<w:document><w:body><w:p><w:r><w:t>" + words(1, 10) +
              "</w:t></w:r></w:p><w:p><w:r><w:t>never</w:t></w:r></w:p><unclosed>"}});
    // The first paragraph's ten words reach the limit of 5, so the unclosed element after it is
    // never parsed.
    auto content = docx_content(write(dir, "a.docx", bytes), 5);
    ASSERT_TRUE(content) << content.error().report();
    EXPECT_EQ(*content, words(1, 10));
    // With a limit of 500 the reader reaches the broken XML and fails.
    EXPECT_FALSE(docx_content(write(dir, "b.docx", bytes), 500));
}

TEST(DocxContent, TwoHundredFiftyMegabytesOfXmlNeedLittleMemory) {
    TempDir dir;
    // A table of 250 MB, whose text the walk never takes, then one paragraph.
    const std::string row =
        "<w:tr><w:tc><w:p><w:r><w:t>cell text in a table</w:t></w:r></w:p>"
        "</w:tc></w:tr>";
    // As many rows as fit in 250 MiB.
    const std::size_t rows = (250u << 20) / row.size();
    std::string path;
    {
        std::string xml = "<w:document xmlns:w=\"w\"><w:body><w:tbl>";
        xml.reserve(rows * row.size() + 256);
        for (std::size_t i = 0; i < rows; ++i) xml += row;
        xml += "</w:tbl><w:p><w:r><w:t>the last words</w:t></w:r></w:p></w:body></w:document>";
        ASSERT_GT(xml.size(), 250u << 20);
        path = write(dir, "big.docx", testing::zip_bytes({{"word/document.xml", xml}}));
    }
    // Compressed, the archive stays under 2 MiB.
    ASSERT_LT(std::filesystem::file_size(path), 2u << 20);

    // In a child whose address space may grow by 64 MiB at most from here.
    const int status = testing::run_in_child([&] {
        limit_address_space_growth(64u << 20);
        // Exit status 0 means the expected text, 2 an error, and 3 other text.
        auto content = docx_content(path, 500);
        ::_exit(!content ? 2 : *content == "the last words" ? 0 : 3);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(DocxTreeWalk, TheLimitIsTestedBeforeElementsAndAfterPieces) {
    // A paragraph node in the tree form the walk reads: type and data.children.
    auto paragraph = [](Json runs) {
        return Json{{"type", "paragraph"}, {"data", {{"children", std::move(runs)}}}};
    };
    // A run whose children are text pieces.
    auto run = [](std::vector<std::string> texts) {
        Json pieces = Json::array();
        for (auto& t : texts) pieces.push_back({{"type", "text"}, {"data", {{"text", t}}}});
        return Json{{"type", "run"}, {"data", {{"children", pieces}}}};
    };
    Json tree = {
        {"document",
         {{"children", Json::array({paragraph(Json::array({run({"a b ", "c d ", "e "}),
                                                           run({"f ", "g "}), run({"h "})})),
                                    paragraph(Json::array({run({"i"})}))})}}}};
    // Limit 4: "c d " reaches it, so "e " is skipped; each later run of the paragraph
    // still gives its first piece; the next paragraph is not entered.
    EXPECT_EQ(walk_docx_tree(tree, 4), "a b c d f h ");
    // Without a reachable limit, every piece is taken; no blank is added, so "h " and "i" give "h
    // i".
    EXPECT_EQ(walk_docx_tree(tree, 100), "a b c d e f g h i");
    // At limit 0 nothing is taken, because the limit is tested before the first element.
    EXPECT_EQ(walk_docx_tree(tree, 0), "");

    // Members missing or of another type contribute nothing.
    Json odd = {
        {"document",
         {{"children",
           Json::array(
               {Json{{"type", "table"}, {"data", {{"rows", Json::array()}}}},
                Json{{"data", {{"children", "not a list"}}}},
                paragraph(Json::array({Json{
                    {"data",
                     {{"children", Json::array({Json{{"data", {{"text", 5}}}}, Json{{"data", 1}},
                                                Json{{"data", {{"text", "ok"}}}}})}}}}}))})}}}};
    // Only the piece whose text is a string contributes.
    EXPECT_EQ(walk_docx_tree(odd, 500), "ok");
    // A tree that is not an object, or whose document is not one, gives empty text.
    EXPECT_EQ(walk_docx_tree(Json::array(), 500), "");
    EXPECT_EQ(walk_docx_tree(Json{{"document", 3}}, 500), "");
}

TEST(DebugList, EscapesLikeADebugForm) {
    EXPECT_EQ(debug_list({}), "[]");
    EXPECT_EQ(debug_list({"a", "b c"}), "[\"a\", \"b c\"]");
    // Quotes, backslashes, tab, carriage return and line feed take their backslash forms.
    EXPECT_EQ(debug_list({"say \"hi\"\\", "t\tr\rn\n"}), R"(["say \"hi\"\\", "t\tr\rn\n"])");
    EXPECT_EQ(debug_list({std::string("nul\0bell\x07", 9), "del\x7f", "Grüße 東京", "'single'"}),
              R"(["nul\u{0}bell\u{7}", "del\u{7f}", "Grüße 東京", "'single'"])");
}

TEST(DebugList, EscapesEveryCharacterThatIsNotPrintable) {
    struct Case {
        std::string value, form;
    } cases[] = {
        {"\u00a0no-break", R"(["\u{a0}no-break"])"},
        {"soft\u00adhyphen", R"(["soft\u{ad}hyphen"])"},
        {"zero\u200bwidth", R"(["zero\u{200b}width"])"},
        {"private \ue000 \U000f0000", R"(["private \u{e000} \u{f0000}"])"},
        {"unassigned \u0378", R"(["unassigned \u{378}"])"},
        {"e\u0301", R"(["e\u{301}"])"},
        {"line\u2028para\u2029", R"(["line\u{2028}para\u{2029}"])"},
        {"ideographic\u3000space", R"(["ideographic\u{3000}space"])"},
        {"emoji \U0001f600 é", "[\"emoji \U0001f600 é\"]"},
        // Bytes that are not UTF-8 become the replacement character itself, one for
        // each ill-formed part.
        {"a\xff"
         "b",
         "[\"a\ufffdb\"]"},
        {"cut \xe6\x9d", "[\"cut \ufffd\"]"},
        {"\xc0\xaf overlong", "[\"\ufffd\ufffd overlong\"]"},
        {"kept \ufffd", "[\"kept \ufffd\"]"},
    };
    // Each value is given as a one-item list.
    for (const auto& c : cases) EXPECT_EQ(debug_list({c.value}), c.form) << c.value;
}

TEST(CharacterCut, CountsCharactersNotBytes) {
    // Counts are in UTF-8 characters; a count larger than the text returns all of it.
    EXPECT_EQ(first_characters("abc", 5), "abc");
    EXPECT_EQ(first_characters("abc", 2), "ab");
    EXPECT_EQ(first_characters("äöü", 2), "äö");
    EXPECT_EQ(first_characters("東京都", 1), "東");
    EXPECT_EQ(first_characters("x", 0), "");
}

class XlsxContent : public ::testing::Test {
protected:
    // Every workbook is written to the same file name and read with a limit of 500.
    Result<std::string> content_of(const std::vector<testing::XlsxSheetSpec>& sheets) {
        return xlsx_content(write(dir_, "book.xlsx", testing::xlsx_bytes(sheets)), 500);
    }
    TempDir dir_;
};

TEST_F(XlsxContent, AnEmptyFirstSheetStillGivesEveryLine) {
    auto content = content_of({{"Empty", {}}, {"Other", {{"A1", "x"}}}});
    ASSERT_TRUE(content) << content.error().report();
    // The summary: sheet names, row and column counts, header names, then ten row lines, written
    // as "[]" where the first sheet has no such row.
    std::string expected =
        "All sheet names: [\"Empty\", \"Other\"]\nRows count: 0\nColumns count: 0\n"
        "Column names: []\nTop 10 rows:\n";
    for (int i = 0; i < 10; ++i) expected += "[]\n";
    EXPECT_EQ(*content, expected);
}

TEST_F(XlsxContent, HeaderStopsAtZEmptyCellsAreSkippedRowsByNumber) {
    auto content = content_of({{"Data",
                                {{"A1", "Name"},
                                 {"B1", "Score", Kind::inline_string},
                                 {"AA1", "Late header"},
                                 {"A2", "Ann"},
                                 {"C2", "7", Kind::number},
                                 {"AA2", "far", Kind::inline_string},
                                 {"B3", "1", Kind::boolean},
                                 {"A12", "beyond ten"}}}});
    ASSERT_TRUE(content) << content.error().report();
    // 12 rows come from A12 and 27 columns from AA; the header names stop at column Z, but row
    // lines keep later cells and skip empty ones, and the boolean shows as TRUE.
    std::string expected =
        "All sheet names: [\"Data\"]\nRows count: 12\nColumns count: 27\n"
        "Column names: [\"Name\", \"Score\"]\nTop 10 rows:\n"
        "[\"Name\", \"Score\", \"Late header\"]\n[\"Ann\", \"7\", \"far\"]\n[\"TRUE\"]\n";
    // Rows 4 to 10 are empty; row 12 lies beyond the ten listed.
    for (int i = 0; i < 7; ++i) expected += "[]\n";
    EXPECT_EQ(*content, expected);
}

TEST_F(XlsxContent, ALongSummaryIsCutToTwentyFiveHundredCharacters) {
    std::vector<XlsxCell> cells;
    // Twenty cells in row 2, each 150 letters followed by é.
    for (int c = 1; c <= 20; ++c)
        cells.push_back({testing::column_letters(c) + "2", std::string(150, 'a' + c % 26) + "é",
                         Kind::inline_string});
    auto content = content_of({{"Wide text", cells}});
    ASSERT_TRUE(content);
    std::size_t characters = 0;
    // Counts the bytes that are not UTF-8 continuation bytes, that is, characters.
    for (unsigned char b : *content) characters += (b & 0xc0) != 0x80;
    EXPECT_EQ(characters, 2500u);
    // More bytes than characters, because each é takes two bytes.
    EXPECT_GT(content->size(), 2500u);
    EXPECT_TRUE(content->starts_with("All sheet names: [\"Wide text\"]\n"));
}

TEST_F(XlsxContent, TwentyThousandColumnsStayCheap) {
    std::vector<XlsxCell> cells;
    for (std::uint32_t c = 1; c <= 20000; ++c)
        cells.push_back({testing::column_letters(c) + "1", std::to_string(c), Kind::number});
    auto content = content_of({{"Wide", cells}});
    ASSERT_TRUE(content) << content.error().report();
    // All 20,000 columns are counted, and the text is still cut to 2500 characters.
    EXPECT_NE(content->find("Columns count: 20000\n"), std::string::npos);
    std::size_t characters = 0;
    for (unsigned char b : *content) characters += (b & 0xc0) != 0x80;
    EXPECT_EQ(characters, 2500u);
}

TEST_F(XlsxContent, SmallWorkbooksThatBuildMuchStayWithinSixtyFourMebibytes) {
    const std::string workbook_xml = "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>";
    // One shared string of 1 MiB that 4,000 cells of the first rows point at.
    std::string referencing = "<worksheet><sheetData>";
    // Ten rows of 400 cells, each pointing at shared string 0.
    for (int r = 1; r <= 10; ++r) {
        referencing += "<row r=\"" + std::to_string(r) + "\">";
        for (int c = 0; c < 400; ++c) referencing += "<c t=\"s\"><v>0</v></c>";
        referencing += "</row>";
    }
    referencing += "</sheetData></worksheet>";
    // 128 MiB of empty cells (what the old reader held took 18 times that), then
    // one cell with a value.
    std::string empty_cells = "<worksheet><sheetData><row r=\"1\">";
    empty_cells.reserve(128u << 20);
    while (empty_cells.size() < (128u << 20)) empty_cells += "<c/><c/><c/><c/><c/><c/><c/><c/>";
    empty_cells += "</row><row r=\"2\"><c r=\"A2\"><v>7</v></c></row></sheetData></worksheet>";

    struct Case {
        const char* label;
        std::vector<testing::ZipMember> members;
        const char* expected;  // in the content
    };
    const std::vector<Case> cases = {
        {"one large shared string referenced by 4,000 cells",
         {{"xl/workbook.xml", workbook_xml},
          {"xl/sharedStrings.xml", "<sst><si><t>" + std::string(1u << 20, 'x') + "</t></si></sst>"},
          {"xl/worksheets/sheet1.xml", referencing}},
         "Columns count: 400\n"},
        {"a small file of empty cells",
         {{"xl/workbook.xml", workbook_xml}, {"xl/worksheets/sheet1.xml", empty_cells}},
         "Rows count: 2\nColumns count: 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = write(dir_, "bomb.xlsx", testing::zip_bytes(c.members));
        // Each archive stays under 300 KiB, however much it expands to.
        ASSERT_LT(std::filesystem::file_size(path), 300u << 10);
        const int status = testing::run_in_child([&] {
            // The same 64 MiB cap on growth as for the large DOCX.
            limit_address_space_growth(64u << 20);
            auto content = xlsx_content(path, 500);
            ::_exit(!content ? 2 : content->find(c.expected) == std::string::npos ? 3 : 0);
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
}

TEST(DocContent, OneEndlessWordIsCutToOneMebibyte) {
    TempDir dir;
    // Two-byte characters, so that the cut has to find where one begins.
    std::string word;
    while (word.size() < (3u << 20)) word += "aé";
    auto content =
        docx_content(write(dir, "a.docx", testing::docx_bytes({{{word}}, {{"later"}}})), 500);
    ASSERT_TRUE(content) << content.error().report();
    EXPECT_LE(content->size(), k_max_content_bytes);
    // The cut falls on a character boundary, so the text may end one byte short of the maximum.
    EXPECT_GE(content->size(), k_max_content_bytes - 1);
    // What is kept is the word's own beginning.
    EXPECT_TRUE(word.starts_with(*content));
}

TEST(DocContent, BadFilesFailWithAClearText) {
    TempDir dir;
    const std::string docx = testing::docx_bytes({{{"text"}}});
    struct Case {
        std::string label;
        DocKind kind;
        std::string bytes;
        std::string message_start;
    };
    // Each case names the reader to use and the bytes to feed it.
    const std::vector<Case> cases = {
        {"text named pdf", DocKind::pdf, "hello", "Not a readable PDF document"},
        {"locked pdf", DocKind::pdf, testing::pdf_bytes({"secret"}, true),
         "PDF is password-protected"},
        {"docx that is text", DocKind::docx, "hello", "Not a readable zip archive: "},
        {"truncated docx", DocKind::docx, docx.substr(0, docx.size() - 40),
         "Not a readable zip archive: "},
        {"docx without document", DocKind::docx, testing::xlsx_bytes({{"S", {}}}),
         "Not a Word document: no word/document.xml in the archive"},
        {"pdf named docx", DocKind::docx, testing::pdf_bytes({"x"}),
         "Not a readable zip archive: "},
        {"docx named xlsx", DocKind::xlsx, docx, "Not an Excel workbook: "},
        {"workbook without sheets", DocKind::xlsx,
         testing::zip_bytes({{"xl/workbook.xml", "<workbook><sheets/></workbook>"}}),
         "No sheets found"},
    };
    for (const auto& c : cases) {
        const std::string path = write(dir, "file", c.bytes);
        ::testing::internal::CaptureStderr();
        // The reader is chosen by kind, since every case uses the same file name.
        auto content = c.kind == DocKind::pdf    ? pdf_content(path, 500)
                       : c.kind == DocKind::docx ? docx_content(path, 500)
                                                 : xlsx_content(path, 500);
        const std::string written = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(content) << c.label;
        EXPECT_TRUE(content.error().message().starts_with(c.message_start))
            << c.label << ": " << content.error().message();
        // The DOCX reader also prints its error on stderr with this prefix.
        if (c.kind == DocKind::docx) {
            EXPECT_EQ(written, "Error reading docx: " + content.error().report() + "\n") << c.label;
        }
    }
    // A missing file fails with the OS message.
    auto missing = pdf_content((dir / "missing.pdf").string(), 500);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("No such file or directory"));
}

TEST(DocContent, APdfWithoutTextGivesEmptyContent) {
    TempDir dir;
    // A PDF with one empty page gives empty text, not an error.
    auto content = pdf_content(write(dir, "scan.pdf", testing::pdf_bytes({""})), 500);
    ASSERT_TRUE(content);
    EXPECT_EQ(*content, "");
}

}  // namespace
}  // namespace quillory
