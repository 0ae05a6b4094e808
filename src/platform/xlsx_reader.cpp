/*
 * Reads .xlsx workbooks from their bytes. read_xlsx refuses OLE compound files, opens the zip and
 * finds the workbook part through the package relations. It then records each sheet's name and
 * part, and streams the shared strings once into a table the workbook holds by shared pointer.
 * XlsxWorkbook::sheet streams one worksheet part through SheetReader, which counts element depth
 * to find rows and cells and fills an XlsxSheet sharing that table. XlsxKeep bounds what is
 * stored: values only for the first keep.rows rows, each cut to keep.characters characters. The
 * sheet's extent still counts every cell that has a <v> or <is>.
 */
#include "platform/xlsx_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <system_error>

#include "platform/xml_part_stream.hpp"

namespace quillory {

namespace {

constexpr std::string_view k_default_workbook_part = "xl/workbook.xml";
constexpr std::string_view k_package_relations_part = "_rels/.rels";
constexpr std::string_view k_office_document_type = "/officeDocument";
constexpr std::string_view k_shared_strings_type = "/sharedStrings";

// An encrypted workbook is an OLE compound file holding the zip encrypted.
constexpr std::string_view k_ole_magic = "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1";
// Each character is followed by a zero byte, giving the 16-bit little-endian form compound files
// use for stream names, so a plain byte search finds it.
const std::string k_encrypted_package_name = [] {
    std::string out;
    for (char c : std::string_view("EncryptedPackage")) {
        out += c;
        out += '\0';
    }
    return out;
}();

// Shortest text that reads back as the same number ("1", "0.1", "1e+20").
std::string number_text(std::string_view raw) {
    // from_chars must use the whole text: "1.50" reads as 1.5 and prints as "1.5", while "12abc"
    // or an empty value comes back unchanged. to_chars without a format gives the shortest text
    // that reads back exactly.
    double value = 0;
    auto [end, error] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
    if (error != std::errc() || end != raw.data() + raw.size()) return std::string(raw);
    char buffer[64];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (written.ec != std::errc()) return std::string(raw);
    return std::string(buffer, written.ptr);
}

std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the two-byte "é"
    // counts as one.
    for (unsigned char byte : text) count += (byte & 0xc0) != 0x80;
    return count;
}

// Cuts text to its first `limit` characters (UTF-8 lead bytes).
void cut_to_characters(std::string& text, std::size_t limit) {
    // A text with no more bytes than limit cannot have more characters. Otherwise, on "aéb" with
    // limit 2, the lead byte of b is the third character seen, so resize(3) keeps "aé".
    if (text.size() <= limit) return;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
        if (seen == limit) {
            text.resize(i);
            return;
        }
        ++seen;
    }
}

// Appends a piece of a value that will be cut to `limit` characters: no more
// than four bytes a character are ever needed.
void append_bounded(std::string& text, std::string_view piece, std::size_t limit) {
    // Bytes are taken up to four per allowed character, enough for any UTF-8 character; with limit
    // 10 at most 40 bytes are stored. A limit so large that times four would overflow is used as
    // it is.
    const std::size_t room_limit =
        limit > std::numeric_limits<std::size_t>::max() / 4 ? limit : limit * 4;
    if (text.size() >= room_limit) return;
    text.append(piece.substr(0, room_limit - text.size()));
}

std::string joined_path(std::string_view base_folder, std::string_view target) {
    // A leading / makes target relative to the archive root, with the slash dropped. Otherwise
    // both paths are split on /, empty and "." pieces are dropped, and ".." removes the last kept
    // piece without going above the root. For example, base "xl" with "../customXml/item1.xml"
    // gives "customXml/item1.xml".
    if (!target.empty() && target.front() == '/') return std::string(target.substr(1));
    std::vector<std::string> parts;
    auto push = [&](std::string_view path) {
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t slash = path.find('/', start);
            std::string_view piece = path.substr(
                start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
            if (piece == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!piece.empty() && piece != ".") {
                parts.emplace_back(piece);
            }
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
    };
    push(base_folder);
    push(target);
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

std::string_view folder_of(std::string_view part) {
    auto slash = part.rfind('/');
    // Gives an empty folder for a part at the archive root.
    return slash == std::string_view::npos ? std::string_view() : part.substr(0, slash);
}

// The relationships part of a part: "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels".
std::string relations_part_of(std::string_view part) {
    auto slash = part.rfind('/');
    // A part at the root, such as "workbook.xml", gives "_rels/workbook.xml.rels".
    if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
    return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) +
           ".rels";
}

struct Relation {
    std::string type;
    std::string target;
};

// The relations of a relationships part by Id; none when the part is missing.
Result<std::map<std::string, Relation, std::less<>>> read_relations(const ZipArchive& archive,
                                                                    std::string_view part,
                                                                    std::size_t limit) {
    std::map<std::string, Relation, std::less<>> out;
    // A missing relationships part is not an error; the empty map makes callers fall back to
    // default part names.
    if (!archive.contains(part)) return out;
    auto xml = archive.read(part, limit);
    if (!xml) return std::unexpected(xml.error());
    auto parsed = parse_xml_part(*xml, part);
    if (!parsed) return std::unexpected(parsed.error());
    // When two Relationship elements share an Id, the later one replaces the earlier one.
    for (pugi::xml_node rel : parsed->document_element().children())
        if (rel.type() == pugi::node_element && local_name(rel) == "Relationship")
            out[rel.attribute("Id").value()] = {rel.attribute("Type").value(),
                                                rel.attribute("Target").value()};
    return out;
}

// Collects the text of a string item (<si> or <is>): its own <t>, or the first
// <t> of each rich run in order; phonetic hints are not part of the value.
// Depths are counted from the item, which is depth 0.
class StringItemText {
public:
    explicit StringItemText(std::size_t limit) : limit_(limit) {}

    // A depth-1 <t> is the item's own text and a depth-1 <r> starts a run. A depth-2 <t> is taken
    // only while no <t> has been taken since the last <r>.
    void start(std::size_t depth, std::string_view name) {
        if (depth == 1 && name == "t") {
            taking_ = true;
        } else if (depth == 1 && name == "r") {
            run_text_taken_ = false;
        } else if (depth == 2 && name == "t" && !run_text_taken_) {
            run_text_taken_ = true;
            taking_ = true;
        }
    }
    // The end of any element stops taking, so only text directly inside a taken <t> is kept.
    void end() { taking_ = false; }
    void text(std::string_view characters) {
        if (taking_) append_bounded(text_, characters, limit_);
    }
    // Trims the bounded buffer to limit characters and leaves it empty for the next item.
    std::string take() {
        cut_to_characters(text_, limit_);
        return std::exchange(text_, std::string());
    }

private:
    std::size_t limit_;
    std::string text_;
    bool taking_ = false;
    bool run_text_taken_ = false;
};

// Reads the shared strings part: each <si> of the root, in order.
class SharedStringsReader : public XmlPartHandler {
public:
    SharedStringsReader(XlsxSharedStrings& strings, std::size_t limit)
        : strings_(strings), item_(limit) {}

    // Depth 1 is the root and depth 2 its children. Only <si> starts an item, and deeper elements
    // go to item_ with depths counted from that <si>.
    bool start(std::string_view name, const char**) override {
        ++depth_;
        if (depth_ == 2) {
            in_item_ = name == "si";
        } else if (in_item_) {
            item_.start(depth_ - 2, name);
        }
        return true;
    }
    bool end() override {
        // Closing an <si> adds its text even when empty, so table indexes stay in step with <si>
        // order.
        if (in_item_ && depth_ == 2) {
            strings_.add(item_.take());
            in_item_ = false;
        } else if (in_item_) {
            item_.end();
        }
        --depth_;
        return true;
    }
    void text(std::string_view characters) override {
        if (in_item_) item_.text(characters);
    }
    Error stop_error() const override { return Error("Cannot read the shared strings"); }

private:
    XlsxSharedStrings& strings_;
    StringItemText item_;
    std::size_t depth_ = 0;
    bool in_item_ = false;
};

// Takes the name of the root element and stops there.
class RootName : public XmlPartHandler {
public:
    bool start(std::string_view name, const char**) override {
        name_ = name;
        // Returning false stops the stream right at the root element.
        return false;
    }
    bool end() override { return true; }
    void text(std::string_view) override {}
    Error stop_error() const override { return Error("root element read"); }
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// Whether the part's root element is a workbook; reads no further than it.
bool holds_workbook(const ZipArchive& archive, std::string_view part, std::size_t limit) {
    RootName root;
    (void)stream_xml_part(archive, part, limit, root);
    return root.name() == "workbook";
}

}  // namespace

// Reads one worksheet part: the rows of its first <sheetData>, each cell once.
class SheetReader : public XmlPartHandler {
public:
    // The sheet shares ownership of the string table, so the indexes it stores stay valid after
    // the workbook is gone. It also gets one row slot for each kept row up front.
    SheetReader(XlsxSheet& sheet, std::shared_ptr<const XlsxSharedStrings> strings, XlsxKeep keep,
                std::string part)
        : sheet_(sheet),
          strings_(*strings),
          keep_(keep),
          part_(std::move(part)),
          item_(keep.characters) {
        sheet_.strings_ = std::move(strings);
        sheet_.rows_.resize(keep_.rows);
    }

    bool start(std::string_view name, const char** attributes) override {
        ++depth_;
        // Depths are worksheet 1, sheetData 2, row 3, c 4, v or is 5, and inside is 6 and deeper.
        // Only the first sheetData is read; a later one never sets in_sheet_data_.
        if (depth_ == 2 && name == "sheetData" && !sheet_data_seen_) {
            sheet_data_seen_ = in_sheet_data_ = true;
        } else if (depth_ == 3 && in_sheet_data_ && name == "row") {
            return start_row(xml_attribute(attributes, "r"));
        } else if (depth_ == 4 && in_row_ && name == "c") {
            return start_cell(attributes);
        } else if (depth_ == 5 && in_cell_) {
            // Only a cell's first <v> and first <is> are taken.
            if (name == "v" && !value_seen_) {
                value_seen_ = true;
                taking_value_ = true;
            } else if (name == "is" && !inline_seen_) {
                inline_seen_ = true;
                in_inline_ = true;
            }
        } else if (in_inline_) {
            item_.start(depth_ - 5, name);
        }
        return true;
    }

    bool end() override {
        bool going = true;
        // Only a cell's end can stop the stream, when end_cell rejects a shared-string index.
        if (depth_ == 2) {
            in_sheet_data_ = false;
        } else if (depth_ == 3 && in_row_) {
            in_row_ = false;
        } else if (depth_ == 4 && in_cell_) {
            going = end_cell();
        } else if (depth_ == 5 && in_cell_) {
            taking_value_ = false;
            in_inline_ = false;
        } else if (in_inline_) {
            item_.end();
        }
        --depth_;
        return going;
    }

    // Value text is gathered only when it will be used; inline text only in kept rows, since those
    // are the only ones stored.
    void text(std::string_view characters) override {
        if (taking_value_ && needs_text()) append_bounded(value_, characters, keep_.characters);
        if (in_inline_ && kept_row()) item_.text(characters);
    }

    Error stop_error() const override { return failure_; }

private:
    // The cell types that read differently; any other is a number.
    enum class CellType { number, shared, inline_string, boolean, text };

    static CellType cell_type_of(std::string_view type) {
        if (type == "s") return CellType::shared;
        if (type == "inlineStr") return CellType::inline_string;
        if (type == "b") return CellType::boolean;
        if (type == "str" || type == "e" || type == "d") return CellType::text;
        return CellType::number;
    }

    // row numbers are 1-based and keep_.rows is a count, so with rows 100 the rows 1 to 100 are
    // kept.
    bool kept_row() const { return position_.row <= keep_.rows; }
    // Beyond the kept rows only a shared string's index is read, to check it.
    bool needs_text() const { return kept_row() || type_ == CellType::shared; }

    // A row without r follows the previous one, so r="3" then no r gives 4. An r that is not a
    // whole positive number fails the sheet. column_ restarts at 0 for cells without r.
    bool start_row(std::string_view row_attribute) {
        in_row_ = true;
        column_ = 0;
        if (row_attribute.empty()) {
            ++row_number_;
            return true;
        }
        auto [end, error] = std::from_chars(
            row_attribute.data(), row_attribute.data() + row_attribute.size(), row_number_);
        if (error != std::errc() || end != row_attribute.data() + row_attribute.size() ||
            row_number_ == 0) {
            failure_ =
                Error("Invalid row number \"" + std::string(row_attribute) + "\" in " + part_);
            return false;
        }
        return true;
    }

    // Runs for every cell of the sheet: one pass over its attributes, nothing
    // allocated.
    bool start_cell(const char** attributes) {
        const char* reference_value = nullptr;
        const char* type_value = nullptr;
        // attributes is read as name/value pairs up to a null name; only the first r and the first
        // t count.
        for (const char** a = attributes; *a; a += 2) {
            const std::string_view name = xml_local_name(a[0]);
            if (name == "r" && !reference_value) {
                reference_value = a[1];
            } else if (name == "t" && !type_value) {
                type_value = a[1];
            }
        }
        const std::string_view reference = reference_value ? reference_value : "";
        const std::string_view type = type_value ? type_value : "";
        in_cell_ = true;
        value_seen_ = inline_seen_ = taking_value_ = in_inline_ = false;
        value_.clear();
        type_ = cell_type_of(type);
        // A cell without r sits right after the previous cell of its row: after B2, it is C2
        // (column 3).
        position_ = CellPosition{row_number_, column_ + 1};
        reference_length_ = 0;
        if (!reference.empty()) {
            auto parsed = parse_cell_reference(reference);
            if (!parsed) {
                failure_ = std::move(parsed.error()).context("Cannot read sheet " + sheet_.name);
                return false;
            }
            position_ = *parsed;
            // A reference that parses has at most 7 letters and 10 digits.
            reference_length_ = std::min(reference.size(), reference_.size());
            reference.copy(reference_.data(), reference_length_);
        }
        column_ = position_.column;
        return true;
    }

    std::string_view reference() const {
        return std::string_view(reference_.data(), reference_length_);
    }

    void count_in_extent() {
        if (position_.row > sheet_.highest_row_) sheet_.highest_row_ = position_.row;
        if (position_.column > sheet_.highest_column_) sheet_.highest_column_ = position_.column;
    }

    // An inline-string cell is kept only if it had an <is>, whatever <v> it also has.
    bool end_cell() {
        in_cell_ = false;
        if (type_ == CellType::inline_string) {
            if (inline_seen_) keep_cell(XlsxSheet::Value{std::nullopt, item_.take()});
            return true;
        }
        // A cell with no <v> has no value and is not counted in the extent either.
        if (!value_seen_) return true;
        if (type_ == CellType::shared) {
            // An empty value is an empty cell, as every reader shows it.
            if (value_.empty()) {
                keep_cell(XlsxSheet::Value{});
                return true;
            }
            // The index is checked in every row, kept or not, so a bad one fails the whole sheet;
            // "7" with five strings stops the read.
            std::size_t index = 0;
            auto [end, error] =
                std::from_chars(value_.data(), value_.data() + value_.size(), index);
            if (error != std::errc() || end != value_.data() + value_.size() ||
                index >= strings_.size()) {
                failure_ = Error("Cell " + std::string(reference()) + " of sheet " + sheet_.name +
                                 " points at a missing shared string \"" + value_ + "\"");
                return false;
            }
            // Shared strings are stored as an index into the table, not as a copy; in rows beyond
            // those kept, keep_cell only counts the extent.
            keep_cell(XlsxSheet::Value{static_cast<std::uint32_t>(index), {}});
        } else if (!kept_row()) {
            count_in_extent();  // its value is not read
        } else if (type_ == CellType::boolean) {
            // "1" and "0" read as TRUE and FALSE; any other text stays as written.
            keep_cell(XlsxSheet::Value{std::nullopt, value_ == "1"   ? "TRUE"
                                                     : value_ == "0" ? "FALSE"
                                                                     : value_});
        } else if (type_ == CellType::text) {
            keep_cell(XlsxSheet::Value{std::nullopt, value_});
        } else {
            keep_cell(XlsxSheet::Value{std::nullopt, number_text(value_)});
        }
        return true;
    }

    // Counts the cell in the extent and, in a kept row, keeps a value that is
    // not empty, dropping cells that no one reading the row from its left
    // would reach within keep_.characters.
    void keep_cell(XlsxSheet::Value value) {
        // Every kept value widens the extent, even an empty one, before the row check.
        count_in_extent();
        if (!kept_row()) return;
        cut_to_characters(value.own, keep_.characters);
        auto& row = sheet_.rows_[position_.row - 1];
        // A repeated cell reference replaces the earlier value and takes its characters off the
        // row's total.
        if (auto old = row.cells.find(position_.column); old != row.cells.end()) {
            row.characters -= character_count(sheet_.text_of(old->second));
            row.cells.erase(old);
        }
        const std::size_t length = character_count(sheet_.text_of(value));
        // An empty value counts in the extent but is never stored.
        if (length == 0) return;
        row.cells.emplace(position_.column, std::move(value));
        row.characters += length;
        // The last cell is the rightmost. It is dropped while the cells left of it already hold
        // keep_.characters: with limit 10 and A "12345678", B "abc", C "x", the total 12 minus 1
        // leaves 11, so C goes. Then 11 minus 3 leaves 8, so B stays.
        while (row.cells.size() > 1) {
            auto last = std::prev(row.cells.end());
            const std::size_t last_length = character_count(sheet_.text_of(last->second));
            if (row.characters - last_length < keep_.characters) break;
            row.characters -= last_length;
            row.cells.erase(last);
        }
    }

    XlsxSheet& sheet_;
    const XlsxSharedStrings& strings_;
    XlsxKeep keep_;
    std::string part_;
    Error failure_;

    std::size_t depth_ = 0;
    bool sheet_data_seen_ = false;
    bool in_sheet_data_ = false;
    bool in_row_ = false;
    // The current row's 1-based number, taken from r or counted on from the previous row.
    std::uint32_t row_number_ = 0;
    // Column of the row's last cell, 0 before its first cell.
    std::uint32_t column_ = 0;

    bool in_cell_ = false;
    CellPosition position_;
    CellType type_ = CellType::number;
    // Copy of the cell's reference text, used in error messages after the attributes are gone.
    std::array<char, 20> reference_{};
    std::size_t reference_length_ = 0;
    bool value_seen_ = false;
    bool taking_value_ = false;
    std::string value_;
    bool inline_seen_ = false;
    bool in_inline_ = false;
    StringItemText item_;
};

// Letters form a base-26 column with no zero digit: A is 1, Z is 26, AA is 27. Only upper case
// letters are read. Digits must follow, with no leading zero and not 0, so "B07" and "B0" are
// invalid. A column past the 32-bit range is refused as soon as it grows too large.
Result<CellPosition> parse_cell_reference(std::string_view reference) {
    auto invalid = [&] {
        return fail("Invalid cell reference \"" + std::string(reference) + "\"");
    };
    std::size_t i = 0;
    std::uint64_t column = 0;
    while (i < reference.size() && reference[i] >= 'A' && reference[i] <= 'Z') {
        column = column * 26 + static_cast<std::uint64_t>(reference[i] - 'A' + 1);
        if (column > std::numeric_limits<std::uint32_t>::max()) return invalid();
        ++i;
    }
    // i == 0 means no letters; i == size means no digits.
    if (i == 0 || i == reference.size()) return invalid();
    std::uint32_t row = 0;
    auto [end, error] =
        std::from_chars(reference.data() + i, reference.data() + reference.size(), row);
    if (error != std::errc() || end != reference.data() + reference.size() || row == 0 ||
        reference[i] == '0')
        return invalid();
    return CellPosition{row, static_cast<std::uint32_t>(column)};
}

// ends_ holds each string's end offset in texts_, so string n runs from ends_[n-1] (0 for the
// first) to ends_[n]. After adding "ab" and "c", ends_ is 2, 3 and at(1) is "c". The index must be
// below the number of strings added.
std::string_view XlsxSharedStrings::at(std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(texts_).substr(begin, ends_[index] - begin);
}

void XlsxSharedStrings::add(std::string_view text) {
    texts_.append(text);
    ends_.push_back(texts_.size());
}

std::string_view XlsxSheet::text_of(const Value& value) const {
    // Shared values are looked up in the table; the others carry their own text.
    if (value.shared) return strings_->at(*value.shared);
    return value.own;
}

std::optional<std::string_view> XlsxSheet::cell(std::uint32_t row, std::uint32_t column) const {
    // Row 0 and rows beyond those kept have no cells.
    if (row == 0 || row > rows_.size()) return std::nullopt;
    const auto& cells = rows_[row - 1].cells;
    auto found = cells.find(column);
    if (found == cells.end()) return std::nullopt;
    return text_of(found->second);
}

// A reference that does not parse gives nothing, as an empty cell would.
std::optional<std::string_view> XlsxSheet::cell(std::string_view reference) const {
    auto position = parse_cell_reference(reference);
    if (!position) return std::nullopt;
    return cell(position->row, position->column);
}

std::vector<std::pair<std::uint32_t, std::string_view>> XlsxSheet::row_cells(
    std::uint32_t row) const {
    std::vector<std::pair<std::uint32_t, std::string_view>> out;
    if (row == 0 || row > rows_.size()) return out;
    for (const auto& [column, value] : rows_[row - 1].cells)
        out.emplace_back(column, text_of(value));
    return out;
}

Result<XlsxWorkbook> read_xlsx(std::string bytes, std::size_t member_limit, XlsxKeep keep) {
    // The OLE signature is checked first, since such a file is no zip. One containing the
    // EncryptedPackage name is reported as password protected; any other is reported as a legacy
    // workbook.
    if (std::string_view(bytes).starts_with(k_ole_magic)) {
        if (bytes.find(k_encrypted_package_name) != std::string::npos)
            return fail(std::string(k_xlsx_password_protected));
        return fail("Not an Excel workbook: an OLE compound file (a legacy .xls workbook?)");
    }
    auto archive = ZipArchive::open(std::move(bytes));
    if (!archive) return std::unexpected(archive.error());

    // The main part the package names, when it is a workbook; else the usual one.
    std::string main_part(k_default_workbook_part);
    auto package = read_relations(*archive, k_package_relations_part, member_limit);
    if (!package) return std::unexpected(package.error());
    // Each officeDocument relation is tried, and the last one that names an existing workbook part
    // wins. The root check keeps a relation to some other kind of document from replacing
    // xl/workbook.xml.
    for (const auto& [id, relation] : *package) {
        if (!relation.type.ends_with(k_office_document_type)) continue;
        std::string named = joined_path("", relation.target);
        if (archive->contains(named) && holds_workbook(*archive, named, member_limit))
            main_part = std::move(named);
    }
    if (!archive->contains(main_part))
        return fail("Not an Excel workbook: no " + main_part + " in the archive");

    auto workbook_xml = archive->read(main_part, member_limit);
    if (!workbook_xml) return std::unexpected(workbook_xml.error());
    auto workbook = parse_xml_part(*workbook_xml, main_part);
    if (!workbook) return std::unexpected(workbook.error());

    // Relation targets are resolved against the main part's folder.
    const std::string_view folder = folder_of(main_part);
    auto relations = read_relations(*archive, relations_part_of(main_part), member_limit);
    if (!relations) return std::unexpected(relations.error());

    XlsxWorkbook out(std::move(*archive), member_limit, keep);
    pugi::xml_node sheets = child_named(workbook->document_element(), "sheets");
    std::size_t position = 0;
    // Sheets are taken in workbook order. A sheet whose id is not among the relations falls back
    // to worksheets/sheetN.xml beside the workbook, N being its 1-based position among the <sheet>
    // elements.
    for (pugi::xml_node sheet : sheets.children()) {
        if (sheet.type() != pugi::node_element || local_name(sheet) != "sheet") continue;
        ++position;
        auto relation = relations->find(attribute_named(sheet, "id"));
        out.names_.emplace_back(sheet.attribute("name").value());
        out.parts_.push_back(
            relation != relations->end()
                ? joined_path(folder, relation->second.target)
                : joined_path(folder, "worksheets/sheet" + std::to_string(position) + ".xml"));
    }

    // A sharedStrings relation overrides the default name. With neither part present the table
    // stays empty, and any shared cell then fails as a missing string.
    std::string strings_part = joined_path(folder, "sharedStrings.xml");
    for (const auto& [id, relation] : *relations)
        if (relation.type.ends_with(k_shared_strings_type))
            strings_part = joined_path(folder, relation.target);
    out.shared_strings_ = std::make_shared<XlsxSharedStrings>();
    // The archive now lives in out, so the strings are streamed from out.archive_.
    if (out.archive_.contains(strings_part)) {
        SharedStringsReader reader(*out.shared_strings_, keep.characters);
        auto read = stream_xml_part(out.archive_, strings_part, member_limit, reader);
        if (!read) return std::unexpected(read.error());
    }
    return out;
}

// The sheet part is streamed afresh on each call. index is 0-based, while the message counts from
// 1.
Result<XlsxSheet> XlsxWorkbook::sheet(std::size_t index) const {
    if (index >= parts_.size()) return fail("No sheet at position " + std::to_string(index + 1));
    XlsxSheet sheet;
    sheet.name = names_[index];
    SheetReader reader(sheet, shared_strings_, keep_, parts_[index]);
    // A sheet_limit of 0 means the member limit applies to sheets too.
    const std::size_t limit = keep_.sheet_limit != 0 ? keep_.sheet_limit : member_limit_;
    auto read = stream_xml_part(archive_, parts_[index], limit, reader);
    if (!read) return std::unexpected(read.error());
    return sheet;
}

}  // namespace quillory
