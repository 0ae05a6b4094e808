#include "platform/xlsx_reader.hpp"

#include <charconv>
#include <limits>
#include <system_error>

namespace quillory {

namespace {

constexpr const char* k_workbook_part = "xl/workbook.xml";
constexpr const char* k_workbook_relations_part = "xl/_rels/workbook.xml.rels";
constexpr const char* k_shared_strings_part = "xl/sharedStrings.xml";

// Text of a shared or inline string item: its own <t>, or the <t> of each rich
// run in order; phonetic hints are not part of the value.
std::string string_item_text(const pugi::xml_node& item) {
    std::string text;
    for (pugi::xml_node child : item.children()) {
        if (child.type() != pugi::node_element) continue;
        std::string_view name = local_name(child);
        if (name == "t") {
            text += child.child_value();
        } else if (name == "r") {
            if (pugi::xml_node t = child_named(child, "t")) text += t.child_value();
        }
    }
    return text;
}

// Shortest text that reads back as the same number ("1", "0.1", "1e+20").
std::string number_text(std::string_view raw) {
    double value = 0;
    auto [end, error] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
    if (error != std::errc() || end != raw.data() + raw.size()) return std::string(raw);
    char buffer[64];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (written.ec != std::errc()) return std::string(raw);
    return std::string(buffer, written.ptr);
}

std::string joined_path(std::string_view base_folder, std::string_view target) {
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

}  // namespace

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
    if (i == 0 || i == reference.size()) return invalid();
    std::uint32_t row = 0;
    auto [end, error] =
        std::from_chars(reference.data() + i, reference.data() + reference.size(), row);
    if (error != std::errc() || end != reference.data() + reference.size() || row == 0 ||
        reference[i] == '0')
        return invalid();
    return CellPosition{row, static_cast<std::uint32_t>(column)};
}

const std::string* XlsxSheet::cell(std::uint32_t row, std::uint32_t column) const {
    auto found = cells_.find(key(row, column));
    return found == cells_.end() ? nullptr : &found->second;
}

const std::string* XlsxSheet::cell(std::string_view reference) const {
    auto position = parse_cell_reference(reference);
    return position ? cell(position->row, position->column) : nullptr;
}

std::vector<std::pair<std::uint32_t, const std::string*>> XlsxSheet::row_cells(
    std::uint32_t row) const {
    std::vector<std::pair<std::uint32_t, const std::string*>> out;
    for (auto it = cells_.lower_bound(key(row, 0)); it != cells_.end() && (it->first >> 32) == row;
         ++it)
        out.emplace_back(static_cast<std::uint32_t>(it->first & 0xffffffffu), &it->second);
    return out;
}

void XlsxSheet::set(CellPosition position, std::string value) {
    cells_[key(position.row, position.column)] = std::move(value);
    if (position.row > highest_row_) highest_row_ = position.row;
    if (position.column > highest_column_) highest_column_ = position.column;
}

Result<XlsxWorkbook> read_xlsx(std::string bytes, std::size_t member_limit) {
    auto archive = ZipArchive::open(std::move(bytes));
    if (!archive) return std::unexpected(archive.error());
    if (!archive->contains(k_workbook_part))
        return fail(std::string("Not an Excel workbook: no ") + k_workbook_part +
                    " in the archive");

    auto workbook_xml = archive->read(k_workbook_part, member_limit);
    if (!workbook_xml) return std::unexpected(workbook_xml.error());
    auto workbook = parse_xml_part(*workbook_xml, k_workbook_part);
    if (!workbook) return std::unexpected(workbook.error());

    std::map<std::string, std::string, std::less<>> targets;
    if (archive->contains(k_workbook_relations_part)) {
        auto rels_xml = archive->read(k_workbook_relations_part, member_limit);
        if (!rels_xml) return std::unexpected(rels_xml.error());
        auto rels = parse_xml_part(*rels_xml, k_workbook_relations_part);
        if (!rels) return std::unexpected(rels.error());
        for (pugi::xml_node rel : rels->document_element().children())
            if (rel.type() == pugi::node_element && local_name(rel) == "Relationship")
                targets[rel.attribute("Id").value()] = rel.attribute("Target").value();
    }

    XlsxWorkbook out(std::move(*archive), member_limit);
    pugi::xml_node sheets = child_named(workbook->document_element(), "sheets");
    std::size_t position = 0;
    for (pugi::xml_node sheet : sheets.children()) {
        if (sheet.type() != pugi::node_element || local_name(sheet) != "sheet") continue;
        ++position;
        std::string part;
        auto target = targets.find(attribute_named(sheet, "id"));
        if (target != targets.end()) {
            part = joined_path("xl", target->second);
        } else {
            part = "xl/worksheets/sheet" + std::to_string(position) + ".xml";
        }
        out.names_.emplace_back(sheet.attribute("name").value());
        out.parts_.push_back(std::move(part));
    }

    if (out.archive_.contains(k_shared_strings_part)) {
        auto strings_xml = out.archive_.read(k_shared_strings_part, member_limit);
        if (!strings_xml) return std::unexpected(strings_xml.error());
        auto strings = parse_xml_part(*strings_xml, k_shared_strings_part);
        if (!strings) return std::unexpected(strings.error());
        for (pugi::xml_node item : strings->document_element().children())
            if (item.type() == pugi::node_element && local_name(item) == "si")
                out.shared_strings_.push_back(string_item_text(item));
    }
    return out;
}

Result<XlsxSheet> XlsxWorkbook::sheet(std::size_t index) const {
    if (index >= parts_.size()) return fail("No sheet at position " + std::to_string(index + 1));
    const std::string& part = parts_[index];
    auto xml = archive_.read(part, member_limit_);
    if (!xml) return std::unexpected(xml.error());
    auto parsed = parse_xml_part(*xml, part);
    if (!parsed) return std::unexpected(parsed.error());

    XlsxSheet sheet;
    sheet.name = names_[index];
    pugi::xml_node data = child_named(parsed->document_element(), "sheetData");
    std::uint32_t row_number = 0;
    for (pugi::xml_node row : data.children()) {
        if (row.type() != pugi::node_element || local_name(row) != "row") continue;
        std::string_view row_attribute = row.attribute("r").value();
        if (row_attribute.empty()) {
            ++row_number;
        } else {
            auto [end, error] = std::from_chars(
                row_attribute.data(), row_attribute.data() + row_attribute.size(), row_number);
            if (error != std::errc() || end != row_attribute.data() + row_attribute.size() ||
                row_number == 0)
                return fail("Invalid row number \"" + std::string(row_attribute) + "\" in " + part);
        }
        std::uint32_t column = 0;
        for (pugi::xml_node c : row.children()) {
            if (c.type() != pugi::node_element || local_name(c) != "c") continue;
            CellPosition position{row_number, column + 1};
            std::string_view reference = c.attribute("r").value();
            if (!reference.empty()) {
                auto parsed_reference = parse_cell_reference(reference);
                if (!parsed_reference)
                    return std::unexpected(std::move(parsed_reference.error())
                                               .context("Cannot read sheet " + sheet.name));
                position = *parsed_reference;
            }
            column = position.column;

            std::string_view type = c.attribute("t").value();
            pugi::xml_node v = child_named(c, "v");
            if (type == "inlineStr") {
                if (pugi::xml_node is = child_named(c, "is"))
                    sheet.set(position, string_item_text(is));
                continue;
            }
            if (!v) continue;
            std::string_view raw = v.child_value();
            if (type == "s") {
                std::size_t string_index = 0;
                auto [end, error] =
                    std::from_chars(raw.data(), raw.data() + raw.size(), string_index);
                if (error != std::errc() || end != raw.data() + raw.size() ||
                    string_index >= shared_strings_.size())
                    return fail("Cell " + std::string(reference) + " of sheet " + sheet.name +
                                " points at a missing shared string \"" + std::string(raw) + "\"");
                sheet.set(position, shared_strings_[string_index]);
            } else if (type == "b") {
                sheet.set(position, raw == "1" ? "TRUE" : raw == "0" ? "FALSE" : std::string(raw));
            } else if (type == "str" || type == "e" || type == "d") {
                sheet.set(position, std::string(raw));
            } else {
                sheet.set(position, number_text(raw));
            }
        }
    }
    return sheet;
}

}  // namespace quillory
