#include "platform/docx_reader.hpp"

#include "platform/ooxml_package.hpp"

namespace quillory {

namespace {

constexpr const char* k_document_part = "word/document.xml";
// Tables in tables and wrappers in wrappers deeper than this are left out, so a
// crafted document cannot exhaust the stack.
constexpr int k_max_nesting = 64;

Json node(const char* type, Json data) {
    Json out = Json::object();
    out["type"] = type;
    out["data"] = std::move(data);
    return out;
}

Json with_children(Json children) {
    Json data = Json::object();
    data["children"] = std::move(children);
    return data;
}

std::string element_text(const pugi::xml_node& element) {
    std::string text;
    for (pugi::xml_node child : element.children())
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += child.value();
    return text;
}

Json render_run(const pugi::xml_node& run) {
    Json pieces = Json::array();
    for (pugi::xml_node child : run.children()) {
        if (child.type() != pugi::node_element) continue;
        std::string_view name = local_name(child);
        if (name == "t") {
            Json data = Json::object();
            data["text"] = element_text(child);
            data["preserveSpace"] =
                std::string_view(child.attribute("xml:space").value()) == "preserve";
            pieces.push_back(node("text", std::move(data)));
        } else if (name == "tab") {
            pieces.push_back(Json{{"type", "tab"}});
        } else if (name == "br" || name == "cr") {
            pieces.push_back(Json{{"type", "break"}});
        }
    }
    return node("run", with_children(std::move(pieces)));
}

Json render_runs_of(const pugi::xml_node& container) {
    Json runs = Json::array();
    for (pugi::xml_node child : container.children())
        if (child.type() == pugi::node_element && local_name(child) == "r")
            runs.push_back(render_run(child));
    return runs;
}

// Content controls and similar wrappers only group what they hold; their content
// counts as if it stood in their place.
pugi::xml_node wrapped_content(const pugi::xml_node& element) {
    std::string_view name = local_name(element);
    if (name == "sdt") return child_named(element, "sdtContent");
    if (name == "customXml" || name == "smartTag" || name == "fldSimple") return element;
    return {};
}

void render_inlines(const pugi::xml_node& container, Json& inlines, int depth) {
    if (depth > k_max_nesting) return;
    for (pugi::xml_node child : container.children()) {
        if (child.type() != pugi::node_element) continue;
        std::string_view name = local_name(child);
        if (pugi::xml_node content = wrapped_content(child)) {
            render_inlines(content, inlines, depth + 1);
        } else if (name == "r") {
            inlines.push_back(render_run(child));
        } else if (name == "hyperlink") {
            inlines.push_back(node("hyperlink", with_children(render_runs_of(child))));
        } else if (name == "ins") {
            inlines.push_back(node("insert", with_children(render_runs_of(child))));
        } else if (name == "del") {
            inlines.push_back(node("delete", with_children(render_runs_of(child))));
        }
    }
}

Json render_paragraph(const pugi::xml_node& paragraph) {
    Json inlines = Json::array();
    render_inlines(paragraph, inlines, 0);
    return node("paragraph", with_children(std::move(inlines)));
}

void render_blocks(const pugi::xml_node& container, Json& blocks, int depth);

Json render_block_children(const pugi::xml_node& container, int depth) {
    Json blocks = Json::array();
    render_blocks(container, blocks, depth);
    return blocks;
}

Json render_table(const pugi::xml_node& table, int depth) {
    Json rows = Json::array();
    for (pugi::xml_node row : table.children()) {
        if (row.type() != pugi::node_element || local_name(row) != "tr") continue;
        Json cells = Json::array();
        for (pugi::xml_node cell : row.children()) {
            if (cell.type() != pugi::node_element || local_name(cell) != "tc") continue;
            cells.push_back(Json{{"children", render_block_children(cell, depth + 1)}});
        }
        rows.push_back(Json{{"cells", std::move(cells)}});
    }
    Json data = Json::object();
    data["rows"] = std::move(rows);
    return node("table", std::move(data));
}

void render_blocks(const pugi::xml_node& container, Json& blocks, int depth) {
    if (depth > k_max_nesting) return;
    for (pugi::xml_node child : container.children()) {
        if (child.type() != pugi::node_element) continue;
        std::string_view name = local_name(child);
        if (pugi::xml_node content = wrapped_content(child)) {
            render_blocks(content, blocks, depth + 1);
        } else if (name == "p") {
            blocks.push_back(render_paragraph(child));
        } else if (name == "tbl") {
            blocks.push_back(render_table(child, depth));
        }
    }
}

}  // namespace

std::string DocxDocument::to_json_text() const {
    return tree_.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<DocxDocument> read_docx(std::string bytes, std::size_t member_limit) {
    auto archive = ZipArchive::open(std::move(bytes));
    if (!archive) return std::unexpected(archive.error());
    if (!archive->contains(k_document_part))
        return fail(std::string("Not a Word document: no ") + k_document_part + " in the archive");
    auto xml = archive->read(k_document_part, member_limit);
    if (!xml) return std::unexpected(xml.error());
    auto parsed = parse_xml_part(*xml, k_document_part);
    if (!parsed) return std::unexpected(parsed.error());

    pugi::xml_node root = parsed->document_element();
    if (local_name(root) != "document")
        return fail(std::string("Not a Word document: ") + k_document_part +
                    " has no document element");
    Json document = Json::object();
    document["children"] = render_block_children(child_named(root, "body"), 0);
    Json tree = Json::object();
    tree["document"] = std::move(document);
    return DocxDocument(std::move(tree));
}

}  // namespace quillory
