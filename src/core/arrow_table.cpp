/*
 * Copies a query result out of Arrow C data interface structures into vectors the table owns, one
 * pair per column. from_schema reads the struct schema once and fixes each column's kind from its
 * format. append then checks a record batch against those columns and, only if every check passes,
 * copies each column's cells through copy_integers or copy_texts, which read the child's validity
 * bitmap; afterwards it clears the cells whose struct row is NULL. Every read goes through
 * check_cell, which bounds the row by rows_, the count of rows appended so far, and checks the
 * column's kind before indexing.
 */
#include "core/arrow_table.hpp"

#include <string_view>

namespace quillory {
namespace {

bool bit_set(const void* bitmap, std::int64_t index) {
    const auto* bytes = static_cast<const std::uint8_t*>(bitmap);
    // Arrow bitmaps are least-significant-bit first: index 10 reads bit 2 of byte 1.
    return (bytes[index / 8] >> (index % 8)) & 1;
}

// Whether element `index` (already including the array's own offset) is valid.
bool is_valid(const ArrowArray& array, std::int64_t index) {
    // A zero null count, or no validity buffer at all, means every element is valid, so the bitmap
    // is not read.
    if (array.null_count == 0 || array.n_buffers < 1 || array.buffers[0] == nullptr) return true;
    return bit_set(array.buffers[0], index);
}

// Only these four formats become readable kinds; every other format, including nested ones, maps
// to unsupported.
ArrowTable::Kind kind_of(std::string_view format) {
    if (format == "i" || format == "l") return ArrowTable::Kind::integer;
    if (format == "u" || format == "U") return ArrowTable::Kind::text;
    return ArrowTable::Kind::unsupported;
}

// Wording used by check_cell's mismatch message; unsupported falls out of the switch to the last
// return.
std::string_view kind_name(ArrowTable::Kind kind) {
    switch (kind) {
        case ArrowTable::Kind::integer:
            return "an integer";
        case ArrowTable::Kind::text:
            return "text";
        case ArrowTable::Kind::unsupported:
            break;
    }
    return "an unsupported type";
}

template <class Offset>
void copy_texts(const ArrowArray& child, std::int64_t first, std::int64_t count,
                std::vector<std::optional<std::string>>& out) {
    const auto* offsets = static_cast<const Offset*>(child.buffers[1]);
    const auto* data = static_cast<const char*>(child.buffers[2]);
    for (std::int64_t i = 0; i < count; ++i) {
        // The child's own offset is added to the batch's first row, so one index serves both the
        // validity bitmap and the offsets or values buffer.
        const std::int64_t at = child.offset + first + i;
        if (!is_valid(child, at)) {
            out.emplace_back(std::nullopt);
            continue;
        }
        // Element `at` spans offsets[at] to offsets[at + 1] in the data buffer: offsets 3 and 7
        // give the 4 bytes from data + 3.
        const auto begin = static_cast<std::int64_t>(offsets[at]);
        const auto end = static_cast<std::int64_t>(offsets[at + 1]);
        // An empty span or a missing data buffer gives an empty string, not NULL.
        if (end <= begin || data == nullptr) {
            out.emplace_back(std::string());
        } else {
            out.emplace_back(std::string(data + begin, static_cast<std::size_t>(end - begin)));
        }
    }
}

template <class Int>
void copy_integers(const ArrowArray& child, std::int64_t first, std::int64_t count,
                   std::vector<std::optional<std::int64_t>>& out) {
    const auto* values = static_cast<const Int*>(child.buffers[1]);
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t at = child.offset + first + i;
        if (is_valid(child, at)) {
            // Both integer widths are widened to int64 so one vector serves "i" and "l".
            out.emplace_back(static_cast<std::int64_t>(values[at]));
        } else {
            out.emplace_back(std::nullopt);
        }
    }
}

}  // namespace

Result<ArrowTable> ArrowTable::from_schema(const ArrowSchema& schema) {
    // Only a struct schema is accepted, since its children are taken as the columns.
    if (schema.format == nullptr || std::string_view(schema.format) != "+s") {
        return fail("Arrow result schema is not a struct of columns");
    }
    ArrowTable table;
    for (std::int64_t i = 0; i < schema.n_children; ++i) {
        const ArrowSchema* child = schema.children[i];
        if (child == nullptr || child->format == nullptr) {
            return fail("Arrow result schema has an incomplete column");
        }
        Column column;
        // A column without a name gets an empty one; names may repeat, as columns are addressed by
        // index.
        column.name = child->name ? child->name : "";
        column.format = child->format;
        // A dictionary-encoded column holds indices, not the values themselves.
        column.kind = child->dictionary ? Kind::unsupported : kind_of(column.format);
        table.columns_.push_back(std::move(column));
    }
    return table;
}

Result<void> ArrowTable::append(const ArrowArray& batch) {
    // Negative values would turn the bounds check below into nonsense, so they are rejected first.
    if (batch.length < 0 || batch.offset < 0) return fail("Arrow record batch has a bad length");
    if (batch.n_children != static_cast<std::int64_t>(columns_.size())) {
        return fail("Arrow record batch has " + std::to_string(batch.n_children) +
                    " columns, the schema " + std::to_string(columns_.size()));
    }
    const std::int64_t count = batch.length;
    // Check every column before copying any, so a bad batch leaves the table as it was.
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        const ArrowArray* child = batch.children[c];
        // The copies read from batch.offset onward, so the child must hold offset plus count
        // elements: batch offset 2 and length 5 need a child length of at least 7.
        if (child == nullptr || child->offset < 0 || child->length < batch.offset + count) {
            return fail("Arrow column " + columns_[c].name + " is shorter than its batch");
        }
        // Text needs validity, offsets and data buffers, integers need validity and values;
        // unsupported columns need none because they are never copied.
        const std::int64_t buffers_needed = columns_[c].kind == Kind::text      ? 3
                                            : columns_[c].kind == Kind::integer ? 2
                                                                                : 0;
        if (child->n_buffers < buffers_needed) {
            return fail("Arrow column " + columns_[c].name + " lacks its buffers");
        }
        // Only the offsets or values buffer is required here; a missing text data buffer is
        // tolerated by copy_texts, which then yields empty strings.
        if (count > 0 && buffers_needed > 0 && child->buffers[1] == nullptr) {
            return fail("Arrow column " + columns_[c].name + " lacks its values");
        }
    }
    // A NULL row of the enclosing struct makes every cell of that row NULL.
    const bool rows_all_valid =
        batch.null_count == 0 || batch.n_buffers < 1 || batch.buffers[0] == nullptr;

    for (std::size_t c = 0; c < columns_.size(); ++c) {
        Column& column = columns_[c];
        const ArrowArray& child = *batch.children[c];
        // The size before this batch, so the struct-level NULL pass below indexes only the cells
        // just appended.
        const std::size_t before =
            column.kind == Kind::text ? column.texts.size() : column.integers.size();
        // An unsupported column matches no branch and gains no cells; check_cell rejects its reads
        // before any indexing.
        if (column.format == "i") {
            copy_integers<std::int32_t>(child, batch.offset, count, column.integers);
        } else if (column.format == "l") {
            copy_integers<std::int64_t>(child, batch.offset, count, column.integers);
        } else if (column.format == "u") {
            copy_texts<std::int32_t>(child, batch.offset, count, column.texts);
        } else if (column.format == "U") {
            copy_texts<std::int64_t>(child, batch.offset, count, column.texts);
        }
        if (!rows_all_valid && column.kind != Kind::unsupported) {
            for (std::int64_t i = 0; i < count; ++i) {
                // The struct's bitmap is read at batch.offset + i, since its own offset applies to
                // its validity too.
                if (bit_set(batch.buffers[0], batch.offset + i)) continue;
                const std::size_t at = before + static_cast<std::size_t>(i);
                if (column.kind == Kind::text) {
                    column.texts[at].reset();
                } else {
                    column.integers[at].reset();
                }
            }
        }
    }
    // rows_ grows only after every column has its new cells, so each readable column always holds
    // exactly rows_ cells.
    rows_ += static_cast<std::size_t>(count);
    return {};
}

// Checks the column, then the row, then the kind, so a bad column index is reported before the row
// or kind is looked at.
Result<void> ArrowTable::check_cell(std::size_t row, std::size_t col, Kind wanted) const {
    if (col >= columns_.size()) {
        return fail("column index " + std::to_string(col) + " out of range (" +
                    std::to_string(columns_.size()) + " columns)");
    }
    if (row >= rows_) {
        return fail("row index " + std::to_string(row) + " out of range (" + std::to_string(rows_) +
                    " rows)");
    }
    const Column& column = columns_[col];
    if (column.kind != wanted) {
        return fail("column " + column.name + " holds " + std::string(kind_name(column.kind)) +
                    " (Arrow format \"" + column.format + "\"), not " +
                    std::string(kind_name(wanted)));
    }
    return {};
}

Result<std::optional<std::int64_t>> ArrowTable::integer(std::size_t row, std::size_t col) const {
    if (auto ok = check_cell(row, col, Kind::integer); !ok) return std::unexpected(ok.error());
    // Safe to index: check_cell has bounded the row, and an integer column has one cell per
    // appended row.
    return columns_[col].integers[row];
}

Result<std::optional<std::string>> ArrowTable::text(std::size_t row, std::size_t col) const {
    if (auto ok = check_cell(row, col, Kind::text); !ok) return std::unexpected(ok.error());
    return columns_[col].texts[row];
}

Result<std::optional<std::string>> ArrowTable::take_text(std::size_t row, std::size_t col) {
    if (auto ok = check_cell(row, col, Kind::text); !ok) return std::unexpected(ok.error());
    // Moves the string out of the cell; the optional stays engaged, so a later read does not
    // report NULL.
    return std::move(columns_[col].texts[row]);
}

}  // namespace quillory
