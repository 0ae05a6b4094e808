/*
 * Streams word/document.xml out of a DOCX archive into expat and turns its elements into the node
 * calls of DocxHandler. stream_docx inflates the part in pieces, passes each piece through
 * Utf8Mender when the part is UTF-8, and feeds it to expat, whose callbacks go to Walker. Walker
 * keeps a stack of frames, one per element it takes; each frame's role decides which child
 * elements are taken, and anything else is skipped with its whole subtree. TreeBuilder is a
 * handler that builds the JSON tree read_docx returns.
 */
#include "platform/docx_reader.hpp"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <vector>

#include "platform/utf8.hpp"

namespace quillory {

namespace {

constexpr const char* k_document_part = "word/document.xml";
// Tables in tables and wrappers in wrappers deeper than this are left out, so a
// crafted document cannot make the tree too deep to handle.
constexpr int k_max_nesting = 64;

// expat is created without namespace processing, so names arrive with their prefix, and any prefix
// is accepted: w:p and x:p are both a paragraph.
std::string_view local_name(std::string_view qualified) {
    auto colon = qualified.find(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

bool is_wrapper(std::string_view name) {
    return name == "customXml" || name == "smartTag" || name == "fldSimple";
}

// What an open element of word/document.xml is to the walk over it.
enum class Role {
    document,      // the root: its first body holds the blocks
    blocks,        // paragraphs, tables and wrappers of them
    block_sdt,     // content control among blocks: its first sdtContent holds blocks
    table,         // rows
    row,           // cells
    inlines,       // runs, run lists and wrappers of them
    inline_sdt,    // content control among inlines
    run_list,      // hyperlink, insert, delete: runs only
    run,           // pieces
    text,          // characters
    closed_piece,  // tab or break: its content counts for nothing
};

struct Frame {
    Role role;
    int depth = 0;           // nesting of wrappers and tables, for blocks and inlines
    bool top_level = false;  // blocks of the body itself
    bool has_node = false;   // the handler was told that a node opened here
    DocxNode node = DocxNode::paragraph;
    bool took_child = false;  // document and sdt: their one container is taken
};

// depth_ counts every open element, skipped ones included. skipping_ is nonzero inside an element
// that was not taken and counts how deep inside it the parser is. frames_ holds one frame per
// taken element, including the root.
class Walker {
public:
    Walker(XML_Parser parser, DocxHandler& handler) : parser_(parser), handler_(handler) {}

    bool stopped_by_handler() const { return stopped_by_handler_; }
    const std::string& failure() const { return failure_; }

    void start(std::string_view qualified, const XML_Char** attributes) {
        // This is counted before the skip check, so the depth limit also holds inside skipped
        // subtrees.
        if (++depth_ > k_docx_max_element_depth) {
            abort("elements nested deeper than " + std::to_string(k_docx_max_element_depth) +
                  " levels");
            return;
        }
        // Example: w:pPr under a paragraph is not taken, so skipping_ becomes 1. Its child w:jc
        // makes it 2, and two ends bring it back to 0 without touching frames_.
        if (skipping_ > 0) {
            ++skipping_;
            return;
        }
        const std::string_view name = local_name(qualified);
        if (frames_.empty()) {
            if (name != "document") {
                abort_with(std::string("Not a Word document: ") + k_document_part +
                           " has no document element");
                return;
            }
            frames_.push_back({Role::document});
            return;
        }
        Frame& parent = frames_.back();
        switch (parent.role) {
            case Role::document:
                // Only the first body is walked; a second one is skipped.
                if (name == "body" && !parent.took_child) {
                    parent.took_child = true;
                    frames_.push_back({Role::blocks, 0, true});
                    return;
                }
                break;
            case Role::blocks:
                // Past the nesting limit, every child of this block list is skipped, even a
                // paragraph.
                if (parent.depth > k_max_nesting) break;
                if (name == "sdt") return push({Role::block_sdt, parent.depth, parent.top_level});
                if (is_wrapper(name))
                    return push({Role::blocks, parent.depth + 1, parent.top_level});
                if (name == "p")
                    return open({Role::inlines, 0}, DocxNode::paragraph, parent.top_level);
                if (name == "tbl")
                    return open({Role::table, parent.depth}, DocxNode::table, parent.top_level);
                break;
            case Role::block_sdt:
                if (name == "sdtContent" && !parent.took_child) {
                    parent.took_child = true;
                    return push({Role::blocks, parent.depth + 1, parent.top_level});
                }
                break;
            case Role::table:
                if (name == "tr") return open({Role::row, parent.depth}, DocxNode::row);
                break;
            case Role::row:
                // A cell's blocks lie one level deeper than its table and are not top level. Each
                // table nested in a cell therefore counts toward k_max_nesting, and its paragraphs
                // are reported with top_level false.
                if (name == "tc") return open({Role::blocks, parent.depth + 1}, DocxNode::cell);
                break;
            case Role::inlines:
                if (parent.depth > k_max_nesting) break;
                if (name == "sdt") return push({Role::inline_sdt, parent.depth});
                if (is_wrapper(name)) return push({Role::inlines, parent.depth + 1});
                if (name == "r") return open({Role::run}, DocxNode::run);
                if (name == "hyperlink") return open({Role::run_list}, DocxNode::hyperlink);
                if (name == "ins") return open({Role::run_list}, DocxNode::insert);
                if (name == "del") return open({Role::run_list}, DocxNode::del);
                break;
            case Role::inline_sdt:
                if (name == "sdtContent" && !parent.took_child) {
                    parent.took_child = true;
                    return push({Role::inlines, parent.depth + 1});
                }
                break;
            case Role::run_list:
                if (name == "r") return open({Role::run}, DocxNode::run);
                break;
            case Role::run:
                if (name == "t")
                    return open({Role::text}, DocxNode::text, false, preserves_space(attributes));
                if (name == "tab") return open({Role::closed_piece}, DocxNode::tab);
                if (name == "br" || name == "cr")
                    return open({Role::closed_piece}, DocxNode::line_break);
                break;
            case Role::text:
            case Role::closed_piece:
                break;
        }
        // Any element its parent's role does not take starts a skipped subtree, and this includes
        // every child of text, tab and break.
        skipping_ = 1;
    }

    void end() {
        --depth_;
        if (skipping_ > 0) {
            --skipping_;
            return;
        }
        if (frames_.empty()) return;
        Frame frame = frames_.back();
        frames_.pop_back();
        // Frames made by push (document, block lists, content controls, wrappers) carry no node
        // and close silently.
        if (frame.has_node) handler_.close(frame.node);
    }

    void characters(std::string_view text) {
        // Character data counts only directly inside a text element. Text in its skipped
        // descendants or in other elements is dropped.
        if (skipping_ == 0 && !frames_.empty() && frames_.back().role == Role::text)
            handler_.text(text);
    }

    void refuse_doctype() {
        abort("a document type declaration, which Word documents do not carry");
    }

private:
    static bool preserves_space(const XML_Char** attributes) {
        // expat passes attributes as a null-terminated array of name and value pairs, so i + 1
        // holds this name's value.
        for (std::size_t i = 0; attributes[i]; i += 2)
            if (std::string_view(attributes[i]) == "xml:space")
                return std::string_view(attributes[i + 1]) == "preserve";
        return false;
    }

    void push(Frame frame) { frames_.push_back(frame); }

    // The frame is pushed before the handler is asked. A false answer stops expat; parse() then
    // sees stopped_by_handler_ and reports the stop as a successful end.
    void open(Frame frame, DocxNode node, bool top_level = false, bool preserve_space = false) {
        frame.has_node = true;
        frame.node = node;
        frames_.push_back(frame);
        if (!handler_.open(node, top_level, preserve_space)) {
            stopped_by_handler_ = true;
            XML_StopParser(parser_, XML_FALSE);
        }
    }

    void abort(const std::string& what) {
        abort_with(std::string("Invalid XML in ") + k_document_part + ": " + what);
    }

    void abort_with(std::string message) {
        // Only the first failure is kept. Stopping makes XML_Parse return an error, which parse()
        // replaces with this message.
        if (failure_.empty()) failure_ = std::move(message);
        XML_StopParser(parser_, XML_FALSE);
    }

    XML_Parser parser_;
    DocxHandler& handler_;
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
    std::size_t skipping_ = 0;
    bool stopped_by_handler_ = false;
    std::string failure_;
};

// Passes UTF-8 on with each invalid sequence replaced by U+FFFD, also where a
// sequence is cut by the end of a piece: the bytes of a text node reach the
// document's text as they always did, never as a parse failure.
class Utf8Mender {
public:
    // Returns a view into piece or into out_, valid until the next call. Bytes carried from the
    // previous piece are joined in front first. Only bytes of 0x80 or above are checked with
    // utf8_sequence, whose negative result gives the length of the bad part, taken as at least 1.
    std::string_view mend(std::string_view piece, bool last) {
        std::string joined;
        std::string_view data = piece;
        if (!carry_.empty()) {
            joined = std::move(carry_);
            carry_.clear();
            joined.append(piece);
            data = joined;
        }
        out_.clear();
        std::size_t clean_from = 0;
        bool mended = false;
        for (std::size_t i = 0; i < data.size();) {
            if (static_cast<unsigned char>(data[i]) < 0x80) {
                ++i;
                continue;
            }
            const int length = utf8_sequence(data.substr(i));
            if (length > 0) {
                i += static_cast<std::size_t>(length);
                continue;
            }
            const std::size_t bad = std::max<std::size_t>(1, static_cast<std::size_t>(-length));
            out_.append(data.substr(clean_from, i - clean_from));
            mended = true;
            // A bad part that reaches the end of a piece other than the last may be a sequence cut
            // in two. It is kept in carry_ and tried again in front of the next piece. On the last
            // piece it becomes U+FFFD like any other bad part.
            if (!last && i + bad == data.size()) {
                carry_ = data.substr(i);
                clean_from = data.size();
                break;
            }
            out_.append(k_replacement);
            i += bad;
            clean_from = i;
        }
        // If nothing was replaced or held back, the piece is returned as it came. Joined bytes are
        // moved into out_ so the view outlives this call.
        if (!mended) {
            if (joined.empty()) return piece;
            out_ = std::move(joined);
            return out_;
        }
        out_.append(data.substr(clean_from));
        return out_;
    }

private:
    static constexpr std::string_view k_replacement = "\xEF\xBF\xBD";
    std::string carry_;  // the start of a sequence that the next piece may complete
    std::string out_;
};

// Whether the part is UTF-8 (no UTF-16 mark or layout, no other encoding
// declared), judged from its first bytes.
bool is_utf8_part(std::string_view head) {
    if (head.starts_with("\xFE\xFF") || head.starts_with("\xFF\xFE")) return false;
    // A NUL among the first two bytes means UTF-16 without a mark, where '<' is one ASCII byte
    // plus one zero byte.
    if (head.size() >= 2 && (head[0] == '\0' || head[1] == '\0')) return false;
    // With no XML declaration, XML's default of UTF-8 applies.
    if (!head.starts_with("<?xml") && !head.starts_with("\xEF\xBB\xBF<?xml")) return true;
    const std::string_view declaration = head.substr(0, head.find("?>"));
    const auto at = declaration.find("encoding");
    if (at == std::string_view::npos) return true;
    const auto quote = declaration.find_first_of("\"'", at);
    if (quote == std::string_view::npos) return true;
    // With no closing quote, end is npos and the name runs to the end of the declaration. Example:
    // encoding='UTF-8' lowers to utf-8 and counts as UTF-8, but encoding="windows-1252" does not,
    // so that part reaches expat unmended.
    const auto end = declaration.find(declaration[quote], quote + 1);
    std::string name(declaration.substr(quote + 1, end - quote - 1));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == "utf-8" || name == "utf8";
}

struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// Builds the JSON tree; each open node's list of children is the back of the stack.
class TreeBuilder : public DocxHandler {
public:
    // The document's children stay at the bottom of the stack, because each close pops only what
    // its open pushed.
    TreeBuilder() {
        tree_["document"]["children"] = Json::array();
        lists_.push_back(&tree_["document"]["children"]);
    }

    // New elements are appended only to the list on top of the stack. By then every pointer into
    // that list's elements has been popped, so the pointers below stay valid even when the
    // appended array grows.
    bool open(DocxNode node, bool, bool preserve_space) override {
        Json& list = *lists_.back();
        switch (node) {
            case DocxNode::table:
                list.push_back(Json{{"type", "table"}, {"data", {{"rows", Json::array()}}}});
                lists_.push_back(&list.back()["data"]["rows"]);
                break;
            case DocxNode::row:
                list.push_back(Json{{"cells", Json::array()}});
                lists_.push_back(&list.back()["cells"]);
                break;
            case DocxNode::cell:
                list.push_back(Json{{"children", Json::array()}});
                lists_.push_back(&list.back()["children"]);
                break;
            case DocxNode::text:
                list.push_back(Json{{"type", "text"},
                                    {"data", {{"text", ""}, {"preserveSpace", preserve_space}}}});
                lists_.push_back(&list.back()["data"]["text"]);
                break;
            case DocxNode::tab:
            case DocxNode::line_break:
                list.push_back(Json{{"type", node == DocxNode::tab ? "tab" : "break"}});
                // Tab and break take no children, but they still get an entry so that close pops
                // one per node.
                lists_.push_back(nullptr);
                break;
            default:
                list.push_back(
                    Json{{"type", type_name(node)}, {"data", {{"children", Json::array()}}}});
                lists_.push_back(&list.back()["data"]["children"]);
                break;
        }
        return true;
    }

    void text(std::string_view characters) override {
        // Walker forwards characters only inside a text element, so the top entry is that text
        // node's string, never a list or a null.
        lists_.back()->get_ref<std::string&>().append(characters);
    }

    void close(DocxNode) override { lists_.pop_back(); }

    Json take() { return std::move(tree_); }

private:
    static const char* type_name(DocxNode node) {
        switch (node) {
            case DocxNode::paragraph:
                return "paragraph";
            case DocxNode::run:
                return "run";
            case DocxNode::hyperlink:
                return "hyperlink";
            case DocxNode::insert:
                return "insert";
            case DocxNode::del:
                return "delete";
            // Only paragraph, run, hyperlink, insert and delete reach the default branch of open,
            // so this empty name is never used.
            default:
                return "";
        }
    }

    Json tree_ = Json::object();
    std::vector<Json*> lists_;
};

}  // namespace

Result<void> stream_docx(const std::string& bytes, DocxHandler& handler, std::size_t member_limit) {
    auto archive = ZipArchive::open(bytes);
    if (!archive) return std::unexpected(archive.error());
    if (!archive->contains(k_document_part))
        return fail(std::string("Not a Word document: no ") + k_document_part + " in the archive");

    // With no encoding given, expat takes the encoding from the part's mark or declaration.
    std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
    if (!parser) return fail("Out of memory for the XML parser");
    Walker walker(parser.get(), handler);
    XML_SetUserData(parser.get(), &walker);
    // Captureless lambdas convert to the plain function pointers expat takes, and the Walker comes
    // back through the user data.
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            static_cast<Walker*>(data)->start(name, attributes);
        },
        [](void* data, const XML_Char*) { static_cast<Walker*>(data)->end(); });
    XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* text, int length) {
        static_cast<Walker*>(data)->characters(
            std::string_view(text, static_cast<std::size_t>(length)));
    });
    XML_SetStartDoctypeDeclHandler(
        parser.get(), [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
            static_cast<Walker*>(data)->refuse_doctype();
        });

    std::optional<Utf8Mender> mender;
    bool first_piece = true;
    // Each piece yields true to go on, false when the handler stopped the read (a success), or the
    // failure. Whether the part is UTF-8 is judged once, from the first piece.
    auto parse = [&](std::string_view piece, bool last) -> Result<bool> {
        if (first_piece) {
            first_piece = false;
            if (is_utf8_part(piece)) mender.emplace();
        }
        if (mender) piece = mender->mend(piece, last);
        if (XML_Parse(parser.get(), piece.data(), static_cast<int>(piece.size()),
                      last ? XML_TRUE : XML_FALSE) == XML_STATUS_OK)
            return true;
        // A handler's stop is checked first, then the walker's own message. Only otherwise is
        // expat's error reported, with its position.
        if (walker.stopped_by_handler()) return false;
        if (!walker.failure().empty()) return fail(walker.failure());
        return fail(std::string("Invalid XML in ") + k_document_part + ": " +
                    XML_ErrorString(XML_GetErrorCode(parser.get())) + " at line " +
                    std::to_string(XML_GetCurrentLineNumber(parser.get())) + ", column " +
                    std::to_string(XML_GetCurrentColumnNumber(parser.get())));
    };

    std::optional<Error> failure;
    bool stopped = false;
    // The callback's answer decides whether streaming goes on. stopped tells a handler's stop
    // apart from a failure, since both end the stream.
    auto streamed = archive->stream(k_document_part, member_limit, [&](std::string_view piece) {
        auto going = parse(piece, false);
        if (!going) failure = std::move(going.error());
        stopped = going && !*going;
        return going && *going;
    });
    if (failure) return std::unexpected(std::move(*failure));
    if (!streamed) return streamed;
    // After a handler's stop, the final parse is skipped, so unclosed elements are not reported.
    if (stopped) return {};
    // The closing call with no bytes lets expat report a part that ends mid-element, and lets the
    // mender turn any held-back bytes into U+FFFD.
    auto finished = parse({}, true);
    if (!finished) return std::unexpected(std::move(finished.error()));
    return {};
}

std::string DocxDocument::to_json_text() const {
    return tree_.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<DocxDocument> read_docx(std::string bytes, std::size_t member_limit) {
    TreeBuilder builder;
    if (auto read = stream_docx(bytes, builder, member_limit); !read)
        return std::unexpected(read.error());
    return DocxDocument(builder.take());
}

}  // namespace quillory
