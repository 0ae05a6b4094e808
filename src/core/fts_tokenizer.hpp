#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

struct sqlite3;
struct fts5_api;

namespace quillory {

// The name under which FTS5 tables of the search index refer to our tokenizer.
inline constexpr const char* k_fts_tokenizer_name = "quillory";
// FTS5 keeps at most this many bytes of a token.
inline constexpr std::size_t k_max_token_bytes = 32768;

// The whole text lower-cased by the full Unicode mapping (root locale, so "İ"
// becomes "i̇" and "Ä" becomes "ä"). Ill-formed UTF-8 bytes pass through unchanged.
std::string lowercase_full(std::string_view text);

// The tokens of a text: runs of Unicode letters and digits (combining marks stay
// with the letter they follow), each lower-cased by the full mapping. Everything
// else, ill-formed UTF-8 included, separates tokens. The index and the query
// parser both cut words with this.
std::vector<std::string> tokenize(std::string_view text);

// The FTS5 module of a connection, through which tokenizers and auxiliary
// functions are registered.
Result<fts5_api*> find_fts5_api(sqlite3* db);

// Registers the tokenizer with the FTS5 module of one connection. Every
// connection that reads or writes the index needs it before it touches the table.
Result<void> register_fts_tokenizer(sqlite3* db);

// Told about the tokens that FTS5 takes from each text it indexes, in the
// order it tokenizes them.
class DocumentTokenSink {
public:
    virtual ~DocumentTokenSink() = default;
    // Before the tokens of one column's text (also of an empty or null one).
    virtual void start_text() = 0;
    virtual void add_token(std::string_view token) = 0;
};

// As above, and every document text's tokens also go to sink, which must stay
// alive while the connection writes. Registered on a connection before it
// first touches the table.
Result<void> register_fts_tokenizer(sqlite3* db, DocumentTokenSink* sink);

}  // namespace quillory
