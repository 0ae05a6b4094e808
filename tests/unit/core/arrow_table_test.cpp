/*
 * Tests ArrowTable against Arrow C data interface structs built by hand over local arrays: Schema,
 * Column and Batch wire ArrowSchema and ArrowArray pointers into their own vectors, and each test
 * reads cells back through integer() and text(). The helpers hold raw pointers to the arrays and
 * to each other, so every array and Column must stay in place while the Batch built on them is
 * used.
 */
#include "core/arrow_table.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace quillory {
namespace {

// Hand-built Arrow structs that point into test-owned buffers; release stays
// null because nothing here is owned by a producer.
struct Schema {
    std::vector<ArrowSchema> columns;
    std::vector<ArrowSchema*> children;
    ArrowSchema root{};

    // reserve fixes the capacity before push_back, so the pointers later taken into columns stay
    // put; "+s" makes the root a struct whose children are the nullable columns.
    Schema(std::initializer_list<std::pair<const char*, const char*>> name_format) {
        columns.reserve(name_format.size());
        for (auto [name, format] : name_format) {
            ArrowSchema column{};
            column.format = format;
            column.name = name;
            column.flags = ARROW_FLAG_NULLABLE;
            columns.push_back(column);
        }
        for (auto& column : columns) children.push_back(&column);
        root.format = "+s";
        root.name = "";
        root.n_children = static_cast<std::int64_t>(children.size());
        root.children = children.data();
    }
    // root.children points into this object's own vector, so a copy would still point at the
    // original's columns.
    Schema(const Schema&) = delete;
};

struct Column {
    // array.buffers points into this vector, so a Column must not be moved after construction.
    std::vector<const void*> buffers;
    ArrowArray array{};

    Column(std::int64_t length, std::int64_t offset, std::int64_t null_count,
           std::vector<const void*> bufs)
        : buffers(std::move(bufs)) {
        array.length = length;
        array.offset = offset;
        array.null_count = null_count;
        array.n_buffers = static_cast<std::int64_t>(buffers.size());
        array.buffers = buffers.data();
    }
};

struct Batch {
    std::vector<ArrowArray*> children;
    // Slot 0 is the struct's validity bitmap; null means every struct row is valid.
    std::array<const void*, 1> buffers{nullptr};
    ArrowArray root{};

    Batch(std::int64_t length, std::vector<Column*> columns, std::int64_t offset = 0,
          const std::uint8_t* validity = nullptr, std::int64_t null_count = 0) {
        // Keeps pointers to each Column's array, so the Columns must outlive the Batch.
        for (Column* column : columns) children.push_back(&column->array);
        buffers[0] = validity;
        root.length = length;
        root.offset = offset;
        root.null_count = null_count;
        root.n_buffers = 1;
        root.buffers = buffers.data();
        root.n_children = static_cast<std::int64_t>(children.size());
        root.children = children.data();
    }
};

using OptInt = std::optional<std::int64_t>;
using OptText = std::optional<std::string>;

TEST(ArrowTable, ReadsValuesNullsAndOffsetsOfEveryColumnType) {
    // i is int32, l is int64, u is UTF-8 with 32-bit offsets and U is UTF-8 with 64-bit offsets.
    Schema schema({{"a", "i"}, {"b", "l"}, {"c", "u"}, {"d", "U"}});
    // Four rows; the columns carry their own offsets and NULLs in different places.
    // a: offset 1, so rows 0..3 are elements 1..4, whose validity bits are 1,0,1,1.
    const std::uint8_t a_valid[] = {0b0111'1011};
    // With offset 1, rows 0..3 read 7, -1, 0 and 2147483647, and the -1 is masked as NULL.
    const std::int32_t a_values[] = {-9, 7, -1, 0, 2147483647};
    const std::int64_t b_values[] = {std::int64_t{1} << 40, -5, 0, INT64_MIN};
    // c: row 1 NULL, row 2 the empty text.
    const std::uint8_t c_valid[] = {0b0000'1101};
    // Row r spans c_data from offsets[r] to offsets[r+1]: 0..3 gives "it'", 3..3 serves both the
    // NULL row and the empty text, and 3..9 gives the next six characters; the last character of
    // c_data is never read.
    const std::int32_t c_offsets[] = {0, 3, 3, 3, 9};
    const char c_data[] = "it'sxx\"q\"?";
    // d: 64-bit offsets, array offset 1.
    const std::int64_t d_offsets[] = {0, 0, 2, 4, 6, 8};
    const char d_data[] = "zzabcdef";

    // Arguments are length, offset, null count and buffers; a null first buffer means no validity
    // bitmap, so every b and d value is valid.
    Column a(4, 1, 1, {a_valid, a_values});
    Column b(4, 0, 0, {nullptr, b_values});
    Column c(4, 0, 1, {c_valid, c_offsets, c_data});
    Column d(4, 1, 0, {nullptr, d_offsets, d_data});
    Batch batch(4, {&a, &b, &c, &d});

    auto table = ArrowTable::from_schema(schema.root);
    ASSERT_TRUE(table) << table.error().message();
    ASSERT_TRUE(table->append(batch.root));
    ASSERT_EQ(table->row_count(), 4u);
    ASSERT_EQ(table->column_count(), 4u);
    EXPECT_EQ(table->column_name(2), "c");
    EXPECT_EQ(table->column_format(3), "U");

    const std::vector<OptInt> want_a = {7, std::nullopt, 0, 2147483647};
    const std::vector<OptInt> want_b = {std::int64_t{1} << 40, -5, 0, INT64_MIN};
    const std::vector<OptText> want_c = {"it'", std::nullopt, "", "sxx\"q\""};
    const std::vector<OptText> want_d = {"zz", "ab", "cd", "ef"};
    for (std::size_t row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        // Dereferencing assumes each read succeeded; the optional inside is empty for a NULL cell.
        EXPECT_EQ(*table->integer(row, 0), want_a[row]);
        EXPECT_EQ(*table->integer(row, 1), want_b[row]);
        EXPECT_EQ(*table->text(row, 2), want_c[row]);
        EXPECT_EQ(*table->text(row, 3), want_d[row]);
    }
}

TEST(ArrowTable, AppendsBatchesInOrderAndHonoursStructNulls) {
    Schema schema({{"n", "l"}, {"s", "u"}});
    const std::int64_t first_values[] = {1, 2};
    const std::int32_t first_offsets[] = {0, 1, 2};
    Column n1(2, 0, 0, {nullptr, first_values});
    Column s1(2, 0, 0, {nullptr, first_offsets, "xy"});
    Batch first(2, {&n1, &s1});

    // Second batch starts at struct offset 1 and marks its second row NULL.
    const std::int64_t second_values[] = {0, 3, 4, 5};
    const std::int32_t second_offsets[] = {0, 0, 1, 2, 3};
    const std::uint8_t struct_valid[] = {0b0000'1010};  // elements 1 and 3 valid, 2 NULL
    Column n2(4, 0, 0, {nullptr, second_values});
    Column s2(4, 0, 0, {nullptr, second_offsets, "pqr"});
    // The struct has length 3 at offset 1 while its children sit at offset 0, so its rows are
    // child elements 1..3: element 1 is 3 and "p" (offsets 0..1), element 2 is NULL in the struct
    // bitmap although its child values are present, and element 3 is 5 and "r".
    Batch second(3, {&n2, &s2}, 1, struct_valid, 1);

    auto table = ArrowTable::from_schema(schema.root);
    ASSERT_TRUE(table);
    ASSERT_TRUE(table->append(first.root));
    ASSERT_TRUE(table->append(second.root));
    // Two rows come from the first batch and three from the second.
    ASSERT_EQ(table->row_count(), 5u);
    const std::vector<OptInt> want_n = {1, 2, 3, std::nullopt, 5};
    const std::vector<OptText> want_s = {"x", "y", "p", std::nullopt, "r"};
    for (std::size_t row = 0; row < 5; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(*table->integer(row, 0), want_n[row]);
        EXPECT_EQ(*table->text(row, 1), want_s[row]);
    }
}

TEST(ArrowTable, WrongTypeOutOfRangeAndUnsupportedCellsAreErrors) {
    Schema schema({{"n", "i"}, {"s", "u"}, {"flag", "b"}});
    const std::int32_t values[] = {1};
    const std::int32_t offsets[] = {0, 1};
    const std::uint8_t bits[] = {1};
    Column n(1, 0, 0, {nullptr, values});
    Column s(1, 0, 0, {nullptr, offsets, "x"});
    Column flag(1, 0, 0, {nullptr, bits});
    Batch batch(1, {&n, &s, &flag});
    auto table = ArrowTable::from_schema(schema.root);
    ASSERT_TRUE(table);
    ASSERT_TRUE(table->append(batch.root));

    struct Case {
        const char* what;
        Result<void> outcome;
    };
    // Drops the value type so integer and text results fit one Case array; each outcome is
    // computed once, when cases is built.
    auto as_void = [](const auto& r) -> Result<void> {
        if (r) return {};
        return std::unexpected(r.error());
    };
    const Case cases[] = {
        {"text as integer", as_void(table->integer(0, 1))},
        {"integer as text", as_void(table->text(0, 0))},
        {"unsupported as integer", as_void(table->integer(0, 2))},
        {"unsupported as text", as_void(table->text(0, 2))},
        {"row out of range", as_void(table->integer(1, 0))},
        {"column out of range", as_void(table->text(0, 3))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.outcome);
        EXPECT_FALSE(c.outcome.error().message().empty());
    }
    EXPECT_NE(table->integer(0, 1).error().message().find("not an integer"), std::string::npos);
}

TEST(ArrowTable, RejectsBatchesThatDoNotFitTheSchema) {
    Schema schema({{"n", "l"}});
    const std::int64_t values[] = {1, 2};
    Column short_column(1, 0, 0, {nullptr, values});
    // Each batch breaks one rule: the struct claims two rows over a one-row column, the struct has
    // no children for a one-column schema, and the column's data buffer is null.
    Batch too_long(2, {&short_column});
    Batch no_columns(1, {});
    Column no_values(1, 0, 0, {nullptr, nullptr});
    Batch missing_values(1, {&no_values});

    auto table = ArrowTable::from_schema(schema.root);
    ASSERT_TRUE(table);
    EXPECT_FALSE(table->append(too_long.root));
    EXPECT_FALSE(table->append(no_columns.root));
    EXPECT_FALSE(table->append(missing_values.root));
    // Rejected appends add no rows.
    EXPECT_EQ(table->row_count(), 0u);

    ArrowSchema not_struct{};
    not_struct.format = "l";
    // A schema whose top level is not a struct is refused outright.
    EXPECT_FALSE(ArrowTable::from_schema(not_struct));
}

}  // namespace
}  // namespace quillory
