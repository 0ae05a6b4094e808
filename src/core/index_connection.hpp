#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/sqlite_handle.hpp"
#include "platform/error.hpp"

namespace quillory {

class DocumentTokenSink;

// What the index, its reader and its writer share about the file's layout and
// how a connection to it is opened.

inline constexpr const char* k_bad_layout_text = "The search index has an unexpected layout";
inline constexpr const char* k_begin = "BEGIN IMMEDIATE";
inline constexpr const char* k_commit = "COMMIT";
// Room for 32,000,000 bytes of the terms that FTS5 gathers in memory before it
// writes them out as a segment (see the writer's cache), set whenever the
// table is made. Fewer, larger segments leave FTS5 less merging to do.
inline constexpr const char* k_pending_terms_size =
    "INSERT INTO documents(documents, rank) VALUES ('hashsize', 32000000)";

// A connection to the index file with our tokenizer registered; every token of
// a document it writes also goes to sink, when there is one. Every connection
// here serves one reader or writer, which one thread at a time uses, so it
// goes without SQLite's own locking of each call.
Result<SqliteConnection> connect(const std::filesystem::path& file, int flags,
                                 DocumentTokenSink* sink = nullptr);

// The names of the documents table's columns, in order.
Result<std::vector<std::string>> read_columns(sqlite3* db);

}  // namespace quillory
