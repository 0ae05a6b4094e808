#pragma once

#include <cstdint>
#include <map>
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

// One worksheet: only the cells that hold a value are kept (sparse, so a sheet
// whose cells reach far to the right costs what it holds).
class XlsxSheet {
public:
    std::string name;

    // Highest row and column numbers among the cells; 0 when there is none.
    std::uint32_t highest_row() const { return highest_row_; }
    std::uint32_t highest_column() const { return highest_column_; }

    // A cell's value as text, or nothing when the cell does not exist.
    const std::string* cell(std::uint32_t row, std::uint32_t column) const;
    const std::string* cell(std::string_view reference) const;
    // The cells of one row in column order, as (column, value).
    std::vector<std::pair<std::uint32_t, const std::string*>> row_cells(std::uint32_t row) const;

    void set(CellPosition position, std::string value);

private:
    static std::uint64_t key(std::uint32_t row, std::uint32_t column) {
        return (std::uint64_t{row} << 32) | column;
    }
    std::map<std::uint64_t, std::string> cells_;
    std::uint32_t highest_row_ = 0;
    std::uint32_t highest_column_ = 0;
};

// An Excel (XLSX) workbook read from the bytes of the file. Sheets are read on
// demand. Not thread-safe.
class XlsxWorkbook {
public:
    // Sheet names in workbook order.
    const std::vector<std::string>& sheet_names() const { return names_; }
    // Reads the sheet at that position in workbook order.
    Result<XlsxSheet> sheet(std::size_t index) const;

private:
    friend Result<XlsxWorkbook> read_xlsx(std::string bytes, std::size_t member_limit);
    XlsxWorkbook(ZipArchive archive, std::size_t member_limit)
        : archive_(std::move(archive)), member_limit_(member_limit) {}

    ZipArchive archive_;
    std::size_t member_limit_;
    std::vector<std::string> names_;
    std::vector<std::string> parts_;  // sheet part inside the archive, per name
    std::vector<std::string> shared_strings_;
};

// Fails with a clear text when the bytes are not a zip archive, are no workbook,
// a part inflates past `member_limit` or holds invalid XML.
Result<XlsxWorkbook> read_xlsx(std::string bytes,
                               std::size_t member_limit = k_default_member_limit);

}  // namespace quillory
