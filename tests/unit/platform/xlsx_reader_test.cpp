/*
 * Checks the workbook reader: cell references, sheet order, how each cell kind becomes text,
 * sparse wide rows, member size limits, kept rows and characters, and error messages. read_xlsx
 * opens the archive and reads the workbook part at once. Each sheet is parsed only when sheet(i)
 * is called, so sheet-level faults and size limits surface there. Most cases build the zip by hand
 * with testing::zip_bytes to control every part's XML.
 */
#include "platform/xlsx_reader.hpp"

#include <gtest/gtest.h>

#include "support/office_fixtures.hpp"

namespace quillory {
namespace {

using testing::xlsx_bytes;
using testing::XlsxCell;
using Kind = XlsxCell::Kind;

TEST(CellReference, ParsesColumnsAndRows) {
    struct Case {
        const char* text;
        std::uint32_t row, column;
    };
    // Columns are base 26 with A as 1: AA is 27, and ACOF is ((1*26+3)*26+15)*26+6 = 20000. That
    // is past XFD (16384) and still parses.
    for (const Case& c : {Case{"A1", 1, 1}, Case{"Z9", 9, 26}, Case{"AA10", 10, 27},
                          Case{"XFD1048576", 1048576, 16384}, Case{"ACOF3", 3, 20000}}) {
        auto position = parse_cell_reference(c.text);
        ASSERT_TRUE(position) << c.text;
        EXPECT_EQ(position->row, c.row) << c.text;
        EXPECT_EQ(position->column, c.column) << c.text;
    }
    // Rejected: lower case, a missing part, row 0, a leading zero, letters after digits, a sign,
    // too many letters, and a row too large.
    for (const char* bad :
         {"", "A", "1", "a1", "A0", "A01", "A1B", "A-1", "ZZZZZZZZZZZZ1", "A99999999999"})
        EXPECT_FALSE(parse_cell_reference(bad)) << bad;
}

TEST(XlsxReader, GivesSheetsInWorkbookOrderWithTheirCells) {
    // Every cell kind is covered: 12.50 in B2 reads back as 12.5, booleans become TRUE and FALSE,
    // and 3E2 in AA3 becomes 300.
    auto workbook = read_xlsx(xlsx_bytes({
        {"Summary",
         {{"A1", "Name", Kind::shared_string},
          {"B1", "Score", Kind::inline_string},
          {"A2", "Ann", Kind::shared_string},
          {"B2", "12.50", Kind::number},
          {"C2", "1", Kind::boolean},
          {"D2", "0", Kind::boolean},
          {"E2", "joined", Kind::formula_string},
          {"AA3", "3E2", Kind::number}}},
        {"Data", {{"B4", "Name", Kind::shared_string}}},
    }));
    ASSERT_TRUE(workbook) << workbook.error().report();
    EXPECT_EQ(workbook->sheet_names(), (std::vector<std::string>{"Summary", "Data"}));

    auto first = workbook->sheet(0);
    ASSERT_TRUE(first) << first.error().report();
    EXPECT_EQ(first->name, "Summary");
    // AA3 alone sets both highest values, though rows 1 and 2 are shorter.
    EXPECT_EQ(first->highest_row(), 3u);
    EXPECT_EQ(first->highest_column(), 27u);
    EXPECT_EQ(*first->cell("A1"), "Name");
    // cell(row, column) is the numeric form of the same lookup; B1 is row 1, column 2.
    EXPECT_EQ(*first->cell(1, 2), "Score");
    EXPECT_EQ(*first->cell("B2"), "12.5");
    EXPECT_EQ(*first->cell("C2"), "TRUE");
    EXPECT_EQ(*first->cell("D2"), "FALSE");
    EXPECT_EQ(*first->cell("E2"), "joined");
    EXPECT_EQ(*first->cell(3, 27), "300");
    EXPECT_FALSE(first->cell("A3"));
    // row_cells gives (column, text) pairs for the cells present, here A2 through E2.
    auto row = first->row_cells(2);
    ASSERT_EQ(row.size(), 5u);
    EXPECT_EQ(row[0].first, 1u);
    EXPECT_EQ(row[4].first, 5u);

    auto second = workbook->sheet(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->highest_row(), 4u);
    EXPECT_EQ(second->highest_column(), 2u);
    EXPECT_EQ(*second->cell("B4"), "Name");
    // An index past the last sheet is an error, not an empty sheet.
    EXPECT_FALSE(workbook->sheet(2));
}

TEST(XlsxReader, AWideSheetIsHeldSparsely) {
    std::vector<XlsxCell> cells;
    // Columns 1, 8, 15 and so on up to 20000 give 2858 cells in row 1. Row 2 gets one more at
    // column 20000, which row_cells(1) must not count.
    for (std::uint32_t c = 1; c <= 20000; c += 7)
        cells.push_back({testing::column_letters(c) + "1", std::to_string(c), Kind::number});
    cells.push_back({testing::column_letters(20000) + "2", "last", Kind::inline_string});
    auto workbook = read_xlsx(xlsx_bytes({{"Wide", cells}}));
    ASSERT_TRUE(workbook);
    auto sheet = workbook->sheet(0);
    ASSERT_TRUE(sheet) << sheet.error().report();
    EXPECT_EQ(sheet->highest_column(), 20000u);
    EXPECT_EQ(*sheet->cell(2, 20000), "last");
    EXPECT_EQ(sheet->row_cells(1).size(), cells.size() - 1);
}

TEST(XlsxReader, AZipBombSheetFailsWhenRead) {
    // The sheet member unpacks to over 8 MiB against the 1 MiB limit passed as the second
    // argument. The workbook part is small, so opening succeeds and only sheet(0) fails, naming
    // the member and the limit in bytes.
    const std::string padding(8 << 20, ' ');
    auto workbook = read_xlsx(
        testing::zip_bytes({
            {"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>"},
            {"xl/worksheets/sheet1.xml", "<worksheet>" + padding + "</worksheet>"},
        }),
        1 << 20);
    ASSERT_TRUE(workbook);
    auto sheet = workbook->sheet(0);
    ASSERT_FALSE(sheet);
    EXPECT_NE(sheet.error().message().find("xl/worksheets/sheet1.xml is larger than 1048576"),
              std::string::npos);
}

TEST(XlsxReader, CellsWithoutReferencesFollowEachOther) {
    // Without r attributes, rows count from 1 and each cell takes the column after the one before.
    // After C2, the empty <c/> takes D2 and holds no value, so the next cell lands on E2.
    auto workbook = read_xlsx(testing::zip_bytes({
        {"xl/workbook.xml",
         "<workbook><sheets><sheet name=\"S\" sheetId=\"1\"/></sheets></workbook>"},
        {"xl/worksheets/sheet1.xml",
         "<worksheet><sheetData><row><c><v>1</v></c><c><v>2</v></c></row>"
         "<row><c r=\"C2\"><v>3</v></c><c/><c><v>5</v></c></row></sheetData></worksheet>"},
    }));
    ASSERT_TRUE(workbook) << workbook.error().report();
    auto sheet = workbook->sheet(0);
    ASSERT_TRUE(sheet) << sheet.error().report();
    EXPECT_EQ(*sheet->cell("B1"), "2");
    EXPECT_EQ(*sheet->cell("C2"), "3");
    EXPECT_FALSE(sheet->cell("D2"));
    EXPECT_EQ(*sheet->cell("E2"), "5");
}

TEST(XlsxReader, FailsClearlyOnWhatIsNoWorkbook) {
    const std::string good = xlsx_bytes({{"S", {{"A1", "x", Kind::shared_string}}}});
    struct Case {
        std::string label;
        std::string bytes;
        std::string message_start;
    };
    // Plain text and half an archive fail at the zip layer, and a Word document fails for lacking
    // the workbook part. An unclosed workbook fails as XML. Only the start of each message is
    // fixed.
    const std::vector<Case> cases = {
        {"text", "a,b,c\n1,2,3\n", "Not a readable zip archive: "},
        {"truncated", good.substr(0, good.size() / 2), "Not a readable zip archive: "},
        {"word file", testing::docx_bytes({{{"text"}}}),
         "Not an Excel workbook: no xl/workbook.xml in the archive"},
        {"broken workbook", testing::zip_bytes({{"xl/workbook.xml", "<workbook><sheets>"}}),
         "Invalid XML in xl/workbook.xml: "},
    };
    for (const auto& c : cases) {
        auto workbook = read_xlsx(c.bytes);
        ASSERT_FALSE(workbook) << c.label;
        EXPECT_TRUE(workbook.error().message().starts_with(c.message_start))
            << c.label << ": " << workbook.error().message();
    }
}

TEST(XlsxReader, FailsClearlyOnBrokenSheets) {
    struct Case {
        std::string label;
        std::string sheet_xml;
        std::string message_part;
    };
    const std::vector<Case> cases = {
        {"missing shared string",
         "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" "
         "t=\"s\"><v>7</v></c></row></sheetData></worksheet>",
         "missing shared string"},
        {"bad reference",
         "<worksheet><sheetData><row r=\"1\"><c "
         "r=\"1A\"><v>7</v></c></row></sheetData></worksheet>",
         "Invalid cell reference"},
        {"bad row", "<worksheet><sheetData><row r=\"x\"/></sheetData></worksheet>",
         "Invalid row number"},
        {"broken xml", "<worksheet><sheetData>", "Invalid XML in xl/worksheets/sheet1.xml"},
    };
    for (const auto& c : cases) {
        // The workbook part is valid in every case, so read_xlsx succeeds and each fault is found
        // only when the sheet is read.
        auto workbook = read_xlsx(testing::zip_bytes({
            {"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>"},
            {"xl/worksheets/sheet1.xml", c.sheet_xml},
        }));
        ASSERT_TRUE(workbook) << c.label;
        auto sheet = workbook->sheet(0);
        ASSERT_FALSE(sheet) << c.label;
        EXPECT_NE(sheet.error().report().find(c.message_part), std::string::npos)
            << c.label << ": " << sheet.error().report();
    }
    // A workbook naming a sheet whose part is absent still opens and fails only at sheet(0).
    auto no_part = read_xlsx(testing::zip_bytes(
        {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>"}}));
    ASSERT_TRUE(no_part);
    EXPECT_FALSE(no_part->sheet(0));
}

const std::string k_one_sheet_workbook =
    "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>";

std::string sheet_xml(const std::string& rows) {
    return "<worksheet><sheetData>" + rows + "</sheetData></worksheet>";
}

// The cell is named as the sheet writes it, in a kept row or past them, the
// longest reference that reads included.
TEST(XlsxReader, AMissingSharedStringNamesItsCellAsWritten) {
    struct Case {
        std::string cell;
        std::string message;
    };
    // Only shared string 0 exists, so 7, 1 and 12 point past it. The reference is quoted as
    // written, empty for a cell without one, whether the row is 2 or 20000.
    const std::vector<Case> cases = {
        {"<c r=\"B2\" t=\"s\"><v>7</v></c>",
         "Cell B2 of sheet S points at a missing shared string \"7\""},
        {"<c t=\"s\"><v>1</v></c>", "Cell  of sheet S points at a missing shared string \"1\""},
        {"<c r=\"MWLQKWU4294967295\" t=\"s\"><v>12</v></c>",
         "Cell MWLQKWU4294967295 of sheet S points at a missing shared string \"12\""},
    };
    for (const std::string& row : {std::string("2"), std::string("20000")}) {
        for (const auto& c : cases) {
            auto workbook = read_xlsx(testing::zip_bytes({
                {"xl/workbook.xml", k_one_sheet_workbook},
                {"xl/sharedStrings.xml", "<sst><si><t>only</t></si></sst>"},
                {"xl/worksheets/sheet1.xml",
                 sheet_xml("<row r=\"" + row + "\"><c r=\"A" + row + "\" t=\"s\"><v>0</v></c>" +
                           c.cell + "</row>")},
            }));
            ASSERT_TRUE(workbook) << workbook.error().report();
            auto sheet = workbook->sheet(0);
            ASSERT_FALSE(sheet) << c.cell;
            EXPECT_EQ(sheet.error().message(), c.message) << row << ": " << c.cell;
        }
    }
}

TEST(XlsxReader, AnEmptySharedStringValueIsAnEmptyCell) {
    // B2 and C2 carry t="s" with an empty value, which gives no cell rather than a lookup error.
    // C2 still raises the highest column to 3.
    auto workbook = read_xlsx(testing::zip_bytes({
        {"xl/workbook.xml", k_one_sheet_workbook},
        {"xl/sharedStrings.xml", "<sst><si><t>kept</t></si></sst>"},
        {"xl/worksheets/sheet1.xml",
         sheet_xml("<row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v></c><c r=\"B2\" t=\"s\"><v/></c>"
                   "<c r=\"C2\" t=\"s\"><v></v></c></row>")},
    }));
    ASSERT_TRUE(workbook) << workbook.error().report();
    auto sheet = workbook->sheet(0);
    ASSERT_TRUE(sheet) << sheet.error().report();
    EXPECT_EQ(*sheet->cell("A2"), "kept");
    EXPECT_FALSE(sheet->cell("B2"));
    EXPECT_EQ(sheet->highest_column(), 3u);
}

TEST(XlsxReader, FindsPartsWhereThePackageNamesThem) {
    const std::string cell_row = sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>");
    struct Case {
        std::string label;
        std::vector<testing::ZipMember> members;
    };
    // One package spells the standard part names in other letter cases. The other finds the
    // workbook through _rels/.rels and resolves the sheet target relative to book/. The leading
    // slash on /texts.xml makes that target start at the package root.
    const std::vector<Case> cases = {
        {"part names in another case",
         {{"XL/Workbook.xml", k_one_sheet_workbook},
          {"xl/SharedStrings.xml", "<sst><si><t>found</t></si></sst>"},
          {"xl/Worksheets/Sheet1.XML", cell_row}}},
        {"main part named by the package relations",
         {{"_rels/.rels",
           "<Relationships><Relationship Id=\"r1\" Type=\"http://schemas.openxmlformats.org/"
           "officeDocument/2006/relationships/officeDocument\" Target=\"book/main.xml\"/>"
           "</Relationships>"},
          {"book/main.xml",
           "<workbook xmlns:r=\"rel\"><sheets><sheet name=\"S\" r:id=\"s1\"/></sheets></workbook>"},
          {"book/_rels/main.xml.rels",
           "<Relationships><Relationship Id=\"s1\" Type=\"http://schemas.openxmlformats.org/"
           "officeDocument/2006/relationships/worksheet\" Target=\"tabs/first.xml\"/>"
           "<Relationship Id=\"t\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
           "relationships/sharedStrings\" Target=\"/texts.xml\"/></Relationships>"},
          {"texts.xml", "<sst><si><t>found</t></si></sst>"},
          {"book/tabs/first.xml", cell_row}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto workbook = read_xlsx(testing::zip_bytes(c.members));
        ASSERT_TRUE(workbook) << workbook.error().report();
        EXPECT_EQ(workbook->sheet_names(), std::vector<std::string>{"S"});
        auto sheet = workbook->sheet(0);
        ASSERT_TRUE(sheet) << sheet.error().report();
        ASSERT_TRUE(sheet->cell("A1"));
        EXPECT_EQ(*sheet->cell("A1"), "found");
    }
}

// An OLE compound file: its header, then a directory entry with the name in UTF-16.
std::string ole_file(std::string_view stream_name) {
    // The name starts at offset 512, each character followed by a zero byte, which is UTF-16
    // little-endian for these ASCII names. The file is padded to 1024 bytes.
    std::string out("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8);
    out.resize(512, '\0');
    for (char c : stream_name) {
        out += c;
        out += '\0';
    }
    out.resize(1024, '\0');
    return out;
}

TEST(XlsxReader, AnEncryptedWorkbookSaysItIsPasswordProtected) {
    // An EncryptedPackage stream marks a locked workbook, while a Workbook stream alone is only
    // reported as not an Excel workbook.
    auto encrypted = read_xlsx(ole_file("EncryptedPackage"));
    ASSERT_FALSE(encrypted);
    EXPECT_EQ(encrypted.error().message(), "Workbook is password-protected");
    auto legacy = read_xlsx(ole_file("Workbook"));
    ASSERT_FALSE(legacy);
    EXPECT_TRUE(legacy.error().message().starts_with("Not an Excel workbook: "))
        << legacy.error().message();
}

TEST(XlsxReader, KeepsTheFirstRowsAndCountsTheRest) {
    std::string rows;
    for (int r = 1; r <= 40; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"B" + std::to_string(r) + "\"><v>" +
                std::to_string(r) + "</v></c></row>";
    rows += "<row r=\"41\"><c r=\"XFD41\" t=\"inlineStr\"><is><t>far</t></is></c></row>";
    // XlsxKeep{3} keeps rows 1 to 3 only, yet later rows are still scanned. The highest row is 41,
    // and XFD in the last row sets the highest column to 16384.
    auto workbook = read_xlsx(testing::zip_bytes({{"xl/workbook.xml", k_one_sheet_workbook},
                                                  {"xl/worksheets/sheet1.xml", sheet_xml(rows)}}),
                              k_default_member_limit, XlsxKeep{3});
    ASSERT_TRUE(workbook);
    auto sheet = workbook->sheet(0);
    ASSERT_TRUE(sheet) << sheet.error().report();
    EXPECT_EQ(sheet->highest_row(), 41u);
    EXPECT_EQ(sheet->highest_column(), 16384u);
    EXPECT_EQ(*sheet->cell("B3"), "3");
    EXPECT_FALSE(sheet->cell("B4"));
}

TEST(XlsxReader, AKeptRowStopsWhereItsValuesReachTheCharacterLimit) {
    // Written out of column order: what is kept does not depend on it.
    auto workbook = read_xlsx(
        testing::zip_bytes(
            {{"xl/workbook.xml", k_one_sheet_workbook},
             {"xl/sharedStrings.xml",
              "<sst><si><t>éééééééééé</t></si><si><r><t>abc</t></r>"
              "<r><rPr/><t>def</t></r><rPh><t>no</t></rPh></si></sst>"},
             {"xl/worksheets/sheet1.xml",
              sheet_xml("<row r=\"1\"><c r=\"D1\"><v>4</v></c><c r=\"A1\" t=\"s\"><v>1</v></c>"
                        "<c r=\"C1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>2</v></c>"
                        "<c r=\"E1\" t=\"str\"><v>five</v></c></row>")}}),
        k_default_member_limit, XlsxKeep{10, 8});
    ASSERT_TRUE(workbook);
    auto sheet = workbook->sheet(0);
    ASSERT_TRUE(sheet) << sheet.error().report();
    // "abcdef" and "2" are 7 characters, under 8, so C1 is still reached (its
    // value cut to 8 characters); the cells after it are not.
    auto row = sheet->row_cells(1);
    ASSERT_EQ(row.size(), 3u);
    // Shared string 1 is rich text: runs abc and def join, and the phonetic rPh text is left out.
    EXPECT_EQ(row[0].second, "abcdef");
    EXPECT_EQ(row[1].second, "2");
    // The cut counts characters, not bytes, so eight é stay though each takes two bytes in UTF-8.
    EXPECT_EQ(row[2].second, "éééééééé");
    // D1 and E1 are dropped yet still raise the highest column to 5.
    EXPECT_EQ(sheet->highest_column(), 5u);
}

}  // namespace
}  // namespace quillory
