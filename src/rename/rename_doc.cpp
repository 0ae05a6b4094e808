/*
 * Turns a PDF, Word or Excel file into a short text and sends it, with the custom prompt and API
 * settings read from disk, as a "/doc_rename" request whose answer becomes the file's
 * RenameResponse. process_doc_file marks the queue entry in progress, picks a reader by the
 * lower-cased extension and fills a Doc. Each reader caps its text by words, characters or bytes.
 * cut_to_bytes and first_characters keep every cut on a UTF-8 character boundary.
 */
#include "rename/rename_doc.hpp"

#include <iostream>

#include "platform/docx_reader.hpp"
#include "platform/file_io.hpp"
#include "platform/pdf_text.hpp"
#include "platform/xlsx_reader.hpp"
#include "rename/path_parts.hpp"
#include "rename/queue_state.hpp"
#include "rename/rename_on_disk.hpp"
#include "rename/service_request.hpp"
#include "rename/service_settings.hpp"

namespace quillory {

namespace {

// Sets both how many rows excel_summary lists and how many rows xlsx_content asks the reader to
// keep, so the two must stay equal.
constexpr std::size_t k_summary_rows = 10;
// The header reference is built from a single letter, so columns past Z are never named in "Column
// names".
constexpr std::uint32_t k_header_columns = 26;  // A to Z
constexpr std::size_t k_characters_per_word = 5;
// A full sheet (1,048,576 rows) inflates past the member limit; it is read as it
// streams, so only time grows with it.
constexpr std::size_t k_sheet_member_limit = std::size_t{2} << 30;

// Gives nullptr both for a non-object and for a missing key, so callers chain lookups without type
// checks.
const Json* member(const Json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// The list at object.data.children, or nothing.
const Json* data_children(const Json& element) {
    const Json* data = member(element, "data");
    const Json* children = data ? member(*data, "children") : nullptr;
    return children && children->is_array() ? children : nullptr;
}

// The walk of walk_docx_tree, taken as the document streams by instead of over
// its whole tree: text pieces of the runs of top-level paragraphs are appended
// as they stand; the limit is tested before each top-level element (where the
// reading stops) and after each text piece (leaving the rest of that run).
class DocxContentWalk : public DocxHandler {
public:
    explicit DocxContentWalk(std::size_t words_limit) : words_limit_(words_limit) {}

    // Returning false at a top-level element once the word or byte limit is met ends the stream
    // there. The path is pushed only when the element is accepted, so close pops only what open
    // pushed.
    bool open(DocxNode node, bool top_level, bool) override {
        if (top_level && (words_ >= words_limit_ || content_.size() >= k_max_content_bytes))
            return false;
        path_.push_back(node);
        // A new run of the paragraph may take its first piece again even after the limit, as
        // walk_docx_tree's inner break does.
        if (is_run_of_paragraph()) run_done_ = false;
        if (is_piece_text()) {
            taking_ = !run_done_;
            // Remembers where this piece starts so close counts only its own words.
            piece_start_ = content_.size();
        }
        return true;
    }

    // A little past the bound, so that the cut can end on a whole character.
    void text(std::string_view characters) override {
        constexpr std::size_t room = k_max_content_bytes + 4;
        // The room is the bound plus 4 bytes, the longest UTF-8 character, so take_content can
        // back up to a whole character.
        if (taking_ && content_.size() < room)
            content_.append(characters.substr(0, room - content_.size()));
    }

    void close(DocxNode) override {
        if (is_piece_text() && taking_) {
            // Words are counted on the appended bytes, which may be fewer than the piece when the
            // byte room ran out.
            words_ += count_words(std::string_view(content_).substr(piece_start_));
            if (words_ >= words_limit_) run_done_ = true;
            taking_ = false;
        }
        path_.pop_back();
    }

    std::string take_content() {
        // The bytes held may pass k_max_content_bytes by up to 4, so the text is cut back here on
        // a character boundary.
        cut_to_bytes(content_, k_max_content_bytes);
        return std::move(content_);
    }

private:
    // Paths from the top-level element: paragraph, run, text.
    bool is_run_of_paragraph() const {
        return path_.size() == 2 && path_[0] == DocxNode::paragraph && path_[1] == DocxNode::run;
    }
    bool is_piece_text() const {
        return path_.size() == 3 && path_[0] == DocxNode::paragraph && path_[1] == DocxNode::run &&
               path_[2] == DocxNode::text;
    }

    std::size_t words_limit_;
    std::size_t words_ = 0;
    std::string content_;
    std::vector<DocxNode> path_;
    bool run_done_ = false;
    bool taking_ = false;
    std::size_t piece_start_ = 0;
};

}  // namespace

Json to_json(const Doc& doc) {
    Json out = Json::object();
    out["words_limit"] = doc.words_limit;
    out["content"] = doc.content;
    out["images"] = doc.images;
    out["file_type"] = doc.file_type;
    out["file_name"] = doc.file_name;
    return out;
}

std::optional<DocKind> doc_kind_of_extension(std::string_view extension) {
    if (extension == "pdf") return DocKind::pdf;
    if (extension == "docx") return DocKind::docx;
    if (extension == "xlsx") return DocKind::xlsx;
    return std::nullopt;
}

// Takes everything after the last dot, keeping its case, and gives an empty string when there is
// no dot, e.g. "x/Report.PDF" gives "PDF".
std::string file_type_of(std::string_view path) {
    auto dot = path.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot + 1));
}

Result<std::string> pdf_content(const std::string& path, std::size_t words_limit, LinkRule links) {
    auto file = open_bounded_file(path, k_max_document_bytes, links);
    if (!file) return std::unexpected(file.error());
    // Pages are read only until they hold the words taken, and only they are read in.
    auto text = extract_pdf_file_text(file->fd.get(), words_limit);
    if (!text) return std::unexpected(text.error());
    // The extractor may return more than the limit, since it stops only at a page end, so the
    // words are trimmed again and then the bytes are capped.
    std::string content = first_words(*text, words_limit);
    cut_to_bytes(content, k_max_content_bytes);
    return content;
}

Result<std::string> docx_content(const std::string& path, std::size_t words_limit, LinkRule links) {
    // The whole file, up to k_max_document_bytes, is read into memory. Only the parsed tree is
    // avoided.
    auto bytes = read_whole_file(path, k_max_document_bytes, links);
    if (!bytes) return std::unexpected(bytes.error());
    DocxContentWalk walk(words_limit);
    // A failed parse is reported on standard error and still returned as the error.
    if (auto read = stream_docx(*bytes, walk); !read) {
        std::cerr << k_error_reading_docx_line << read.error().report() << '\n';
        return std::unexpected(read.error());
    }
    return walk.take_content();
}

std::string walk_docx_tree(const Json& tree, std::size_t words_limit) {
    std::string content;
    std::size_t words = 0;
    const Json* document = member(tree, "document");
    const Json* body = document ? member(*document, "children") : nullptr;
    if (!body || !body->is_array()) return content;
    for (const Json& element : *body) {
        // Tested only before each top-level element. The break at the bottom leaves only the
        // pieces loop, so later runs of the same paragraph still add their pieces.
        if (words >= words_limit) break;
        const Json* runs = data_children(element);
        if (!runs) continue;
        for (const Json& run : *runs) {
            const Json* pieces = data_children(run);
            if (!pieces) continue;
            for (const Json& piece : *pieces) {
                const Json* data = member(piece, "data");
                const Json* text = data ? member(*data, "text") : nullptr;
                if (!text || !text->is_string()) continue;
                const std::string& value = text->get_ref<const std::string&>();
                content += value;
                words += count_words(value);
                if (words >= words_limit) break;
            }
        }
    }
    return content;
}

std::string excel_summary(const std::vector<std::string>& sheet_names, const XlsxSheet& sheet) {
    const std::uint32_t rows = sheet.highest_row();
    const std::uint32_t columns = sheet.highest_column();
    std::string out;
    out += "All sheet names: " + debug_list(sheet_names) + "\n";
    out += "Rows count: " + std::to_string(rows) + "\n";
    out += "Columns count: " + std::to_string(columns) + "\n";

    std::vector<std::string> header;
    // Only row 1 is read for the header. Empty or missing cells are left out rather than kept as
    // blanks.
    for (std::uint32_t c = 1; c <= columns && c <= k_header_columns; ++c) {
        // 64 + c maps 1 to 'A', so column 3 gives "C1".
        const std::string reference = std::string(1, static_cast<char>(64 + c)) + "1";
        const auto value = sheet.cell(reference);
        if (value && !value->empty()) header.emplace_back(*value);
    }
    out += "Column names: " + debug_list(header) + "\n";

    out += "Top 10 rows:\n";
    for (std::uint32_t r = 1; r <= k_summary_rows; ++r) {
        // Only existing cells can be listed, so walking them is the same as walking
        // every column up to the highest; it stays cheap for very wide sheets.
        std::vector<std::string> values;
        for (const auto& [column, value] : sheet.row_cells(r))
            if (column <= columns && !value.empty()) values.emplace_back(value);
        out += debug_list(values) + "\n";
    }
    return out;
}

// Counts only lead bytes, so "héllo" with count 2 returns "hé", three bytes, because é's
// continuation byte is skipped.
std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
        if (seen == count) return std::string(text.substr(0, i));
        ++seen;
    }
    return std::string(text);
}

void cut_to_bytes(std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
    text.resize(end);
}

Result<std::string> xlsx_content(const std::string& path, std::size_t words_limit, LinkRule links) {
    auto bytes = read_whole_file(path, k_max_document_bytes, links);
    if (!bytes) return std::unexpected(bytes.error());
    // The sheet's first rows are all the summary shows, and of them no more
    // characters than it keeps.
    const std::size_t characters = words_limit * k_characters_per_word;
    auto workbook = read_xlsx(
        std::move(*bytes), k_default_member_limit,
        XlsxKeep{static_cast<std::uint32_t>(k_summary_rows), characters, k_sheet_member_limit});
    if (!workbook) return std::unexpected(workbook.error());
    // A workbook with no sheets is an error, since sheet(0) would have nothing to give.
    if (workbook->sheet_names().empty()) return fail(k_no_sheets_text);
    auto sheet = workbook->sheet(0);
    if (!sheet) return std::unexpected(sheet.error());
    // The summary is cut by characters, not by words, so its lines may end mid-row.
    return first_characters(excel_summary(workbook->sheet_names(), *sheet), characters);
}

Json doc_rename_body(const std::optional<std::string>& custom_prompt, const Doc& doc,
                     const Json& api_config) {
    Json body = Json::object();
    body["file_rename_preference_prompt"] = custom_prompt ? Json(*custom_prompt) : Json(nullptr);
    body["doc"] = to_json(doc);
    body["api_config"] = api_config;
    return body;
}

Result<RenameResponse> process_doc_file(const std::string& path, AppHandle& app,
                                        std::vector<RenameResponse>& queue, LinkRule links) {
    // The entry is keyed by the full path and marked in progress before anything can fail. Errors
    // below return without changing it again.
    update_file_state(queue, true, false, std::nullopt, std::nullopt, "", path, app);

    auto extension = path_extension(path);
    // A missing extension or one that is not UTF-8 is treated as unsupported, the same as an
    // unknown kind.
    if (!extension || !is_valid_utf8(*extension)) return fail(k_unsupported_file_type_text);
    // Lower-casing makes "PDF" and "Docx" match. file_type below still keeps the case as written.
    auto kind = doc_kind_of_extension(ascii_lower(*extension));
    if (!kind) return fail(k_unsupported_file_type_text);

    Doc doc;
    // Every reader gets the Doc's default words_limit, so the content and the limit sent in the
    // request agree.
    Result<std::string> content = *kind == DocKind::pdf ? pdf_content(path, doc.words_limit, links)
                                  : *kind == DocKind::docx
                                      ? docx_content(path, doc.words_limit, links)
                                      : xlsx_content(path, doc.words_limit, links);
    if (!content) return std::unexpected(content.error());
    auto file_name = get_file_name_from_full_path(path);
    if (!file_name) return std::unexpected(file_name.error());
    doc.content = std::move(*content);
    doc.file_type = file_type_of(path);
    doc.file_name = std::move(*file_name);

    auto prompt = get_custom_prompt_from_disk(app);
    if (!prompt) return std::unexpected(prompt.error());
    auto keys = get_api_keys_from_disk(app);
    if (!keys) return std::unexpected(keys.error());

    // Settings that are absent on disk are sent as null api_config rather than failing the
    // request.
    const Json body = doc_rename_body(*prompt, doc, *keys ? to_json(**keys) : Json(nullptr));
    auto answer = send_req_api(app, k_doc_rename_path, body);
    if (!answer) return std::unexpected(answer.error());
    return rename_response_of_answer(app, *answer);
}

}  // namespace quillory
