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
    for (const Case& c : {Case{"A1", 1, 1}, Case{"Z9", 9, 26}, Case{"AA10", 10, 27},
                          Case{"XFD1048576", 1048576, 16384}, Case{"ACOF3", 3, 20000}}) {
        auto position = parse_cell_reference(c.text);
        ASSERT_TRUE(position) << c.text;
        EXPECT_EQ(position->row, c.row) << c.text;
        EXPECT_EQ(position->column, c.column) << c.text;
    }
    for (const char* bad :
         {"", "A", "1", "a1", "A0", "A01", "A1B", "A-1", "ZZZZZZZZZZZZ1", "A99999999999"})
        EXPECT_FALSE(parse_cell_reference(bad)) << bad;
}

TEST(XlsxReader, GivesSheetsInWorkbookOrderWithTheirCells) {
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
    EXPECT_EQ(first->highest_row(), 3u);
    EXPECT_EQ(first->highest_column(), 27u);
    EXPECT_EQ(*first->cell("A1"), "Name");
    EXPECT_EQ(*first->cell(1, 2), "Score");
    EXPECT_EQ(*first->cell("B2"), "12.5");
    EXPECT_EQ(*first->cell("C2"), "TRUE");
    EXPECT_EQ(*first->cell("D2"), "FALSE");
    EXPECT_EQ(*first->cell("E2"), "joined");
    EXPECT_EQ(*first->cell(3, 27), "300");
    EXPECT_EQ(first->cell("A3"), nullptr);
    auto row = first->row_cells(2);
    ASSERT_EQ(row.size(), 5u);
    EXPECT_EQ(row[0].first, 1u);
    EXPECT_EQ(row[4].first, 5u);

    auto second = workbook->sheet(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->highest_row(), 4u);
    EXPECT_EQ(second->highest_column(), 2u);
    EXPECT_EQ(*second->cell("B4"), "Name");
    EXPECT_FALSE(workbook->sheet(2));
}

TEST(XlsxReader, AWideSheetIsHeldSparsely) {
    std::vector<XlsxCell> cells;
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
    EXPECT_EQ(sheet->cell("D2"), nullptr);
    EXPECT_EQ(*sheet->cell("E2"), "5");
}

TEST(XlsxReader, FailsClearlyOnWhatIsNoWorkbook) {
    const std::string good = xlsx_bytes({{"S", {{"A1", "x", Kind::shared_string}}}});
    struct Case {
        std::string label;
        std::string bytes;
        std::string message_start;
    };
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
    auto no_part = read_xlsx(testing::zip_bytes(
        {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>"}}));
    ASSERT_TRUE(no_part);
    EXPECT_FALSE(no_part->sheet(0));
}

}  // namespace
}  // namespace quillory
