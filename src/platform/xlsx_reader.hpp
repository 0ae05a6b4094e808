#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/ooxml_package.hpp"

namespace quillory {

// A cell position, both numbers 1-based.
struct CellPosition {
    std::uint32_t row = 0;
    std::uint32_t column = 0;
};

// "A1" -> row 1, column 1; "AA10" -> row 10, column 27. Fails on anything else.
Result<CellPosition> parse_cell_reference(std::string_view reference);

// What a sheet read keeps besides the extent, so that memory stays small
// whatever the sheet holds.
struct XlsxKeep {
    // Cells of rows 1 to `rows` are kept; later rows only count in the extent.
    std::uint32_t rows = 10;
    // Each value is cut to this many characters, and a kept row drops the cells
    // to the right of those whose values already add up to this many.
    std::size_t characters = std::numeric_limits<std::size_t>::max();
    // Inflated bytes a sheet part may have: it is streamed, so memory does not
    // grow with it. 0: the member limit, as for the other parts.
    std::size_t sheet_limit = 0;
};

// The shared strings of a workbook: the texts of all items end to end, cut as
// XlsxKeep says, and where each ends.
class XlsxSharedStrings {
public:
    std::size_t size() const { return ends_.size(); }
    std::string_view at(std::size_t index) const;
    void add(std::string_view text);

private:
    std::string texts_;
    std::vector<std::uint32_t> ends_;
};

// One worksheet: the extent of all its cells and, of its first rows, the cells
// whose value is not empty. Shared strings are kept as indices into the
// workbook's table, which the sheet shares.
class XlsxSheet {
public:
    std::string name;

    // Highest row and column numbers among the cells; 0 when there is none.
    std::uint32_t highest_row() const { return highest_row_; }
    std::uint32_t highest_column() const { return highest_column_; }

    // A kept cell's value as text, or nothing when the cell does not exist, is
    // empty or lies past the kept rows.
    std::optional<std::string_view> cell(std::uint32_t row, std::uint32_t column) const;
    std::optional<std::string_view> cell(std::string_view reference) const;
    // The kept cells of one row in column order, as (column, value).
    std::vector<std::pair<std::uint32_t, std::string_view>> row_cells(std::uint32_t row) const;

private:
    friend class SheetReader;
    struct Value {
        std::optional<std::uint32_t> shared;  // index into the shared strings
        std::string own;                      // otherwise the cell's own text
    };
    struct Row {
        std::map<std::uint32_t, Value> cells;
        std::size_t characters = 0;
    };
    std::string_view text_of(const Value& value) const;

    std::shared_ptr<const XlsxSharedStrings> strings_;
    std::vector<Row> rows_;
    std::uint32_t highest_row_ = 0;
    std::uint32_t highest_column_ = 0;
};

// An Excel (XLSX) workbook read from the bytes of the file: its sheet names and
// shared strings; sheets are read on demand, each in one pass as it inflates.
// Not thread-safe.
class XlsxWorkbook {
public:
    // Sheet names in workbook order.
    const std::vector<std::string>& sheet_names() const { return names_; }
    // Reads the sheet at that position in workbook order.
    Result<XlsxSheet> sheet(std::size_t index) const;

private:
    friend Result<XlsxWorkbook> read_xlsx(std::string bytes, std::size_t member_limit,
                                          XlsxKeep keep);
    XlsxWorkbook(ZipArchive archive, std::size_t member_limit, XlsxKeep keep)
        : archive_(std::move(archive)), member_limit_(member_limit), keep_(keep) {}

    ZipArchive archive_;
    std::size_t member_limit_;
    XlsxKeep keep_;
    std::vector<std::string> names_;
    std::vector<std::string> parts_;  // sheet part inside the archive, per name
    std::shared_ptr<XlsxSharedStrings> shared_strings_;
};

inline constexpr std::string_view k_xlsx_password_protected = "Workbook is password-protected";

// The main part is the one _rels/.rels names (xl/workbook.xml without it); part
// names are compared without regard to case. Fails with a clear text when the
// bytes are an encrypted workbook (k_xlsx_password_protected), are not a zip
// archive, are no workbook, a part inflates past `member_limit` or holds
// invalid XML.
Result<XlsxWorkbook> read_xlsx(std::string bytes, std::size_t member_limit = k_default_member_limit,
                               XlsxKeep keep = {});

}  // namespace quillory
