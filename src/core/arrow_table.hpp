#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

// The two structs of the Arrow C data interface (a stable ABI; DuckDB only
// declares them). The guard is the one the interface prescribes, so another
// definition of the same ABI can coexist.
#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

extern "C" {

struct ArrowSchema {
    const char* format;
    const char* name;
    const char* metadata;
    int64_t flags;
    int64_t n_children;
    struct ArrowSchema** children;
    struct ArrowSchema* dictionary;
    void (*release)(struct ArrowSchema*);
    void* private_data;
};

struct ArrowArray {
    int64_t length;
    int64_t null_count;
    int64_t offset;
    int64_t n_buffers;
    int64_t n_children;
    const void** buffers;
    struct ArrowArray** children;
    struct ArrowArray* dictionary;
    void (*release)(struct ArrowArray*);
    void* private_data;
};

}  // extern "C"

#endif  // ARROW_C_DATA_INTERFACE

namespace quillory {

// A whole query result copied out of Arrow record batches: one struct schema
// ("+s") whose children are the columns, then any number of struct arrays (one
// per chunk) appended in order. The copy owns its data, so each array can be
// released as soon as it has been appended.
//
// Columns of 32-bit integers ("i"), 64-bit integers ("l") and UTF-8 text ("u",
// "U") are read, validity bitmaps included. A column of any other format is kept
// by name; reading one of its cells is an error.
class ArrowTable {
public:
    enum class Kind { integer, text, unsupported };

    // Reads the column names and formats of a struct schema.
    static Result<ArrowTable> from_schema(const ArrowSchema& schema);

    // Copies every row of one record batch, which must match the schema.
    Result<void> append(const ArrowArray& batch);

    std::size_t row_count() const { return rows_; }
    std::size_t column_count() const { return columns_.size(); }
    const std::string& column_name(std::size_t col) const { return columns_.at(col).name; }
    const std::string& column_format(std::size_t col) const { return columns_.at(col).format; }

    // A cell of an integer column; std::nullopt for NULL. Any other column, or a
    // row or column out of range, is an error.
    Result<std::optional<std::int64_t>> integer(std::size_t row, std::size_t col) const;
    // A cell of a text column; std::nullopt for NULL. Errors as for integer().
    Result<std::optional<std::string>> text(std::size_t row, std::size_t col) const;
    // As text(), moving the cell out: a later read of it gives an empty text.
    // Saves the copy of cells that can be a mebibyte each.
    Result<std::optional<std::string>> take_text(std::size_t row, std::size_t col);

private:
    struct Column {
        std::string name;
        std::string format;
        Kind kind = Kind::unsupported;
        std::vector<std::optional<std::int64_t>> integers;
        std::vector<std::optional<std::string>> texts;
    };

    Result<void> check_cell(std::size_t row, std::size_t col, Kind wanted) const;

    std::vector<Column> columns_;
    std::size_t rows_ = 0;
};

}  // namespace quillory
