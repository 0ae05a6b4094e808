#include "core/search_index.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>

#include "core/fts_tokenizer.hpp"
#include "core/index_schema.hpp"
#include "core/query_parser.hpp"

namespace quillory {
namespace {

constexpr const char* k_index_file_name = "index.sqlite";
constexpr const char* k_table_name = "documents";

constexpr const char* k_select_columns = "SELECT * FROM documents LIMIT 0";
constexpr const char* k_select_table_sql =
    "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'documents'";
constexpr const char* k_probe_terms = "SELECT term FROM documents_terms LIMIT 1";
constexpr const char* k_create_terms =
    "CREATE VIRTUAL TABLE documents_terms USING fts5vocab(documents, col)";
constexpr const char* k_drop_table = "DROP TABLE documents";
constexpr const char* k_select_first_rowid = "SELECT rowid FROM documents LIMIT 1";
constexpr const char* k_select_max_rowid =
    "SELECT rowid FROM documents ORDER BY rowid DESC LIMIT 1";
constexpr const char* k_select_terms_from =
    "SELECT term, col FROM documents_terms WHERE term >= ?1";
constexpr const char* k_select_matches = "SELECT rowid FROM documents WHERE documents MATCH ?1";
constexpr const char* k_columns_function = "quillory_columns";
constexpr const char* k_select_term_matches =
    "SELECT rowid, quillory_columns(documents) FROM documents WHERE documents MATCH ?1";
constexpr const char* k_select_bm25_matches =
    "SELECT rowid, bm25(documents) FROM documents WHERE documents MATCH ?1";
constexpr const char* k_gate_function = "quillory_score_gate";
constexpr const char* k_walk_function = "quillory_walk_phrases";
constexpr const char* k_select_walk =
    "SELECT quillory_walk_phrases(documents) FROM documents WHERE documents MATCH ?1 LIMIT 1";
// The gate gives bm25()'s value, or NULL for a row it declines.
constexpr const char* k_select_scored_matches =
    "SELECT rowid, quillory_score_gate(documents) FROM documents WHERE documents MATCH ?1";
constexpr const char* k_select_document = "SELECT * FROM documents WHERE rowid = ?1";
constexpr const char* k_quick_check = "PRAGMA quick_check";
constexpr const char* k_check_ok = "ok";
// A check started at start-up may still read the file when a rebuild commits.
constexpr int k_writer_busy_timeout_ms = 10'000;
constexpr const char* k_create_term_table =
    "CREATE TABLE IF NOT EXISTS documents_term_table (term TEXT PRIMARY KEY, "
    "columns INTEGER NOT NULL, documents INTEGER) WITHOUT ROWID";
constexpr const char* k_clear_term_table = "DELETE FROM documents_term_table";
constexpr const char* k_insert_term = "INSERT INTO documents_term_table VALUES (?1, ?2, ?3)";
constexpr const char* k_select_term_in_table = "SELECT 1 FROM documents_term_table WHERE term = ?1";
constexpr const char* k_select_terms_from_table =
    "SELECT term, columns FROM documents_term_table WHERE term >= ?1 ORDER BY term";
constexpr const char* k_create_first_keystrokes =
    "CREATE TABLE IF NOT EXISTS documents_first_keystrokes (query TEXT PRIMARY KEY, "
    "total INTEGER NOT NULL, hits BLOB NOT NULL) WITHOUT ROWID";
constexpr const char* k_clear_first_keystrokes = "DELETE FROM documents_first_keystrokes";
constexpr const char* k_insert_first_keystroke =
    "INSERT INTO documents_first_keystrokes VALUES (?1, ?2, ?3)";
constexpr const char* k_select_first_keystroke =
    "SELECT total, hits FROM documents_first_keystrokes WHERE query = ?1";
// A stored hit: the address as 8 bytes, then the score as 4, both in the
// machine's byte order (the index file never leaves the machine).
constexpr std::size_t k_stored_hit_bytes = sizeof(std::int64_t) + sizeof(float);
// The document lists that the collector keeps for the first-keystroke answers
// may hold this many entries per document on average before it gives them up.
constexpr std::uint64_t k_first_keystroke_postings_per_document = 32;
// FTS5 keeps at most this many bytes of a token.
constexpr std::size_t k_max_token_bytes = 32768;
constexpr const char* k_begin = "BEGIN IMMEDIATE";
constexpr const char* k_commit = "COMMIT";
// Large pages: a search touches pages all over the document-size table and the
// term lists, and a reader's page cache starts cold, so every page costs a read.
constexpr const char* k_page_size = "PRAGMA page_size = 65536";
// Room for every page one search touches; a search's reader is dropped after it.
constexpr const char* k_reader_cache = "PRAGMA cache_size = -32768";
// The writer's 80,000,000 bytes: 48,000,000 for the page cache (cache_size
// counts KiB when negative) and 32,000,000 for the terms that FTS5 gathers in
// memory before it writes them out as a segment. Fewer, larger segments leave
// FTS5 less merging to do.
constexpr const char* k_writer_cache = "PRAGMA cache_size = -46875";
constexpr const char* k_pending_terms_size =
    "INSERT INTO documents(documents, rank) VALUES ('hashsize', 32000000)";

constexpr const char* k_no_index_text = "No search index in ";
constexpr const char* k_bad_layout_text = "The search index has an unexpected layout";
constexpr const char* k_no_document_text = "No document at address ";
constexpr const char* k_bad_field_name_text = "Field name is not an identifier: ";

std::unexpected<Error> sqlite_error(sqlite3* db) { return fail(sqlite3_errmsg(db)); }

// Ends an auxiliary function with the library's own code and text, so that a
// damaged index reads as damaged to the caller.
void fail_with_code(sqlite3_context* result, int rc) {
    sqlite3_result_error(result, sqlite3_errstr(rc), -1);
    sqlite3_result_error_code(result, rc);
}

// FTS5 auxiliary function: the columns of the current row that hold the first
// phrase, as bits. Reads positions already in memory, unlike a column filter
// per column, which would walk the term's documents once per column.
void phrase_columns(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int,
                    sqlite3_value**) {
    Fts5PhraseIter iterator;
    int column = -1;
    sqlite3_int64 columns = 0;
    for (api->xPhraseFirstColumn(fts, 0, &iterator, &column); column >= 0;
         api->xPhraseNextColumn(fts, &iterator, &column)) {
        if (column < 63) columns |= sqlite3_int64{1} << column;
    }
    sqlite3_result_int64(result, columns);
}

}  // namespace

// Learns the term table from the tokenizer while a writer adds documents:
// FTS5 tokenizes a row's indexed columns in column order, one text each, so
// the n-th text of a row belongs to the n-th indexed column. A row whose texts
// do not add up makes the collection incomplete, and the commit then reads the
// table back from the index. Used from the writer's thread only.
class TermCollector final : public DocumentTokenSink {
public:
    // Small, so that the entries of the many rare terms that a probe meets
    // share the processor's cache; the term's bytes are in one buffer.
    struct Entry {
        std::uint32_t term_at = 0;
        std::uint32_t term_size = 0;
        std::uint32_t documents = 0;
        std::uint32_t last_document = 0;
        std::uint8_t columns = 0;  // 1 << column number
        // The columns in which the term has a document list (see lists_of_).
        std::uint8_t listed = 0;
    };

    // Per column, the entries of the first k_first_terms terms (in byte order)
    // that begin with one character, each with its document list.
    struct FirstTerms {
        std::array<std::vector<std::uint32_t>, 8> entries;
    };

    explicit TermCollector(std::vector<std::size_t> indexed_columns)
        : indexed_columns_(std::move(indexed_columns)) {}

    // As many as a prefix clause takes of a field's terms.
    static constexpr std::size_t k_first_terms = 50;

    // The index was emptied: from now on the collector sees every document.
    void clear() {
        entries_.clear();
        lists_of_.clear();
        terms_.clear();
        slots_.assign(k_initial_slots, 0);
        first_terms_.clear();
        lists_.clear();
        free_lists_.clear();
        postings_ = 0;
        document_ = 0;
        complete_ = true;
        first_terms_kept_ = true;
    }
    void mark_incomplete() { complete_ = false; }
    bool complete() const { return complete_; }
    // Whether the first terms' document lists are whole, and each document's
    // number is its address.
    bool first_terms_kept() const { return complete_ && first_terms_kept_; }
    std::uint64_t documents() const { return document_; }
    const std::map<std::string, FirstTerms>& first_terms() const { return first_terms_; }
    std::string_view term(const Entry& entry) const {
        return std::string_view(terms_).substr(entry.term_at, entry.term_size);
    }
    // The documents of the entry's term in a column where it is a first term.
    const std::vector<std::uint32_t>& list(std::uint32_t index, std::size_t column) const {
        return lists_[static_cast<std::size_t>(lists_of_[index][column])];
    }

    // Around the insert of one row.
    void begin_document() {
        ++document_;
        texts_ = 0;
        active_ = true;
    }
    void end_document(bool inserted, std::int64_t address) {
        active_ = false;
        if (!inserted || texts_ != indexed_columns_.size()) complete_ = false;
        if (address < 0 || static_cast<std::uint64_t>(address) != document_)
            first_terms_kept_ = false;
        if (first_terms_kept_ && postings_ > k_first_keystroke_postings_per_document * document_ +
                                                 k_first_keystroke_postings_per_document * 1024) {
            drop_first_terms();
        }
    }

    void start_text() override {
        if (!active_) return;
        column_ = texts_ < indexed_columns_.size() ? indexed_columns_[texts_] : 8;
        column_bit_ = column_ < 8 ? static_cast<std::uint8_t>(1u << column_) : 0;
        ++texts_;
    }

    void add_token(std::string_view token) override {
        if (!active_ || column_bit_ == 0) return;
        std::uint32_t index = find_or_add(token.substr(0, k_max_token_bytes));
        Entry& entry = entries_[index];
        if ((entry.columns & column_bit_) == 0) {
            entry.columns |= column_bit_;
            if (first_terms_kept_) admit_first_term(index);
        }
        if (entry.last_document != document_) {
            entry.last_document = static_cast<std::uint32_t>(document_);
            ++entry.documents;
        }
        if (entry.listed & column_bit_) {
            auto& documents = lists_[static_cast<std::size_t>(lists_of_[index][column_])];
            if (documents.empty() || documents.back() != document_) {
                documents.push_back(static_cast<std::uint32_t>(document_));
                ++postings_;
            }
        }
    }

    // Every term once, in byte order.
    std::vector<const Entry*> sorted() const {
        std::vector<const Entry*> out;
        out.reserve(entries_.size());
        for (const Entry& entry : entries_) out.push_back(&entry);
        std::sort(out.begin(), out.end(),
                  [&](const Entry* a, const Entry* b) { return term(*a) < term(*b); });
        return out;
    }

private:
    static constexpr std::size_t k_initial_slots = 1024;

    // The bytes of a term's first character (UTF-8).
    static std::string_view first_character(std::string_view term) {
        auto lead = static_cast<unsigned char>(term.front());
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        return term.substr(0, std::min(length, term.size()));
    }

    // A term newly seen in the current column joins that column's first terms
    // of its first character when it sorts before the last of them, which
    // then leaves with its list. A term left out never comes in later: the
    // first terms only ever sort earlier.
    void admit_first_term(std::uint32_t index) {
        const std::string_view term = this->term(entries_[index]);
        if (term.empty()) return;
        auto& members = first_terms_[std::string(first_character(term))].entries[column_];
        auto before = [&](std::uint32_t a, std::string_view b) {
            return this->term(entries_[a]) < b;
        };
        if (members.size() == k_first_terms && !(term < this->term(entries_[members.back()])))
            return;
        members.insert(std::lower_bound(members.begin(), members.end(), term, before), index);
        if (lists_of_.size() <= index) lists_of_.resize(entries_.size(), k_no_lists);
        lists_of_[index][column_] = new_list();
        entries_[index].listed |= column_bit_;
        if (members.size() > k_first_terms) {
            const std::uint32_t leaving = members.back();
            std::int32_t& left = lists_of_[leaving][column_];
            postings_ -= lists_[static_cast<std::size_t>(left)].size();
            release_list(left);
            left = -1;
            entries_[leaving].listed &= static_cast<std::uint8_t>(~column_bit_);
            members.pop_back();
        }
    }

    std::int32_t new_list() {
        if (!free_lists_.empty()) {
            std::int32_t list = free_lists_.back();
            free_lists_.pop_back();
            return list;
        }
        lists_.emplace_back();
        return static_cast<std::int32_t>(lists_.size() - 1);
    }

    void release_list(std::int32_t list) {
        std::vector<std::uint32_t>().swap(lists_[static_cast<std::size_t>(list)]);
        free_lists_.push_back(list);
    }

    // Too many documents hold first terms: the answers are left to the search.
    void drop_first_terms() {
        first_terms_kept_ = false;
        for (Entry& entry : entries_) entry.listed = 0;
        std::vector<std::array<std::int32_t, 8>>().swap(lists_of_);
        first_terms_.clear();
        std::vector<std::vector<std::uint32_t>>().swap(lists_);
        free_lists_.clear();
        postings_ = 0;
    }

    // Open addressing; a slot holds the term's hash in its high half and its
    // entry number plus one in the low half, 0 being a free slot, so that a
    // probe rarely touches an entry that is not the one. Kept at most half full.
    static std::uint64_t hash_of(std::string_view term) {
        return std::hash<std::string_view>{}(term) | (std::uint64_t{1} << 63);
    }

    std::uint32_t find_or_add(std::string_view term) {
        if (slots_.empty()) slots_.assign(k_initial_slots, 0);
        const std::uint64_t hash = hash_of(term);
        const std::uint64_t tag = hash & ~std::uint64_t{0xFFFFFFFF};
        std::size_t mask = slots_.size() - 1;
        std::size_t at = hash & mask;
        while (std::uint64_t slot = slots_[at]) {
            auto index = static_cast<std::uint32_t>(slot);
            if ((slot & ~std::uint64_t{0xFFFFFFFF}) == tag) {
                const Entry& entry = entries_[index - 1];
                if (entry.term_size == term.size() &&
                    std::memcmp(terms_.data() + entry.term_at, term.data(), term.size()) == 0)
                    return index - 1;
            }
            at = (at + 1) & mask;
        }
        Entry entry;
        entry.term_at = static_cast<std::uint32_t>(terms_.size());
        entry.term_size = static_cast<std::uint32_t>(term.size());
        terms_.append(term);
        entries_.push_back(entry);
        slots_[at] = tag | entries_.size();
        if (entries_.size() * 2 > slots_.size()) grow();
        return static_cast<std::uint32_t>(entries_.size() - 1);
    }

    void grow() {
        slots_.assign(slots_.size() * 2, 0);
        std::size_t mask = slots_.size() - 1;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const std::uint64_t hash = hash_of(term(entries_[i]));
            std::size_t at = hash & mask;
            while (slots_[at]) at = (at + 1) & mask;
            slots_[at] = (hash & ~std::uint64_t{0xFFFFFFFF}) | (i + 1);
        }
    }

    std::vector<std::size_t> indexed_columns_;
    static constexpr std::array<std::int32_t, 8> k_no_lists{-1, -1, -1, -1, -1, -1, -1, -1};

    std::vector<Entry> entries_;
    // Per entry, up to the last one given a list: its list number per column, -1 for none.
    std::vector<std::array<std::int32_t, 8>> lists_of_;
    std::string terms_;
    std::vector<std::uint64_t> slots_;
    std::map<std::string, FirstTerms> first_terms_;
    std::vector<std::vector<std::uint32_t>> lists_;
    std::vector<std::int32_t> free_lists_;
    std::uint64_t postings_ = 0;
    bool complete_ = false;
    bool first_terms_kept_ = false;
    bool active_ = false;
    std::uint64_t document_ = 0;
    std::size_t texts_ = 0;
    std::size_t column_ = 8;
    std::uint8_t column_bit_ = 0;
};

struct ScoreGateState {
    const IndexReader::ScoreGate* gate = nullptr;
    double last_bound = 0.0;
    // Per phrase, its instances in the current row; kept to spare allocations.
    std::vector<double> frequency;
};

// What the walk function is asked for, and what it found; set up per call.
struct WalkState {
    // Visits each phrase's documents, unless lengths is set.
    IndexReader::PhraseVisit visit = nullptr;
    void* context = nullptr;
    // Per phrase, the addresses whose lengths are wanted, and the lengths.
    const std::vector<std::vector<std::int64_t>>* wanted = nullptr;
    std::vector<std::vector<std::int64_t>>* lengths = nullptr;
    IndexReader::IndexCounts counts;
    // Only the first row walks.
    bool walked = false;
    int phrase = 0;
    std::size_t next = 0;
};

namespace {

// Which file a path names; a file kept open keeps its identity, so no other
// file at the path can have the same one.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

}  // namespace

// A reader's connection with what it keeps from one search to the next.
struct ReaderConnection {
    // Reached by the connection's auxiliary functions, so they outlive the connection.
    std::unique_ptr<ScoreGateState> gate;
    std::unique_ptr<WalkState> walk;
    SqliteConnection db;
    std::vector<std::string> columns;
    // By the address of the statement's text; finalized before the connection closes.
    std::vector<std::pair<const char*, SqliteStatement>> statements;
    std::optional<FileIdentity> file;
};

// Idle reader connections of one index. Any thread.
class ReaderPool {
public:
    // An idle connection to the file with this identity; none when there is none.
    std::unique_ptr<ReaderConnection> take(const FileIdentity& file) {
        std::lock_guard lock(mutex_);
        while (!idle_.empty()) {
            std::unique_ptr<ReaderConnection> connection = std::move(idle_.back());
            idle_.pop_back();
            if (connection->file == file) return connection;
        }
        return nullptr;
    }

    void give_back(std::unique_ptr<ReaderConnection> connection) {
        // An unfinished statement would hold the file's shared lock.
        for (auto& [sql, statement] : connection->statements) sqlite3_reset(statement.get());
        std::lock_guard lock(mutex_);
        if (idle_.size() < k_idle_readers) idle_.push_back(std::move(connection));
    }

    void clear() {
        std::vector<std::unique_ptr<ReaderConnection>> dropped;
        std::lock_guard lock(mutex_);
        dropped.swap(idle_);
    }

private:
    // Searches take turns under the index slot's lock, so one is mostly enough.
    static constexpr std::size_t k_idle_readers = 2;

    std::mutex mutex_;
    std::vector<std::unique_ptr<ReaderConnection>> idle_;
};

namespace {

struct PhraseIdf {
    std::vector<double> idf;
    double average_length = 0.0;
};

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* count) {
    ++*static_cast<sqlite3_int64*>(count);
    return SQLITE_OK;
}

// The inverse document frequency of each phrase, as bm25() computes it.
Result<std::vector<double>> phrase_idf(const Fts5ExtensionApi* api, Fts5Context* fts) {
    sqlite3_int64 rows = 0;
    if (api->xRowCount(fts, &rows) != SQLITE_OK) return fail("row count");
    std::vector<double> idf;
    for (int phrase = 0; phrase < api->xPhraseCount(fts); ++phrase) {
        sqlite3_int64 hits = 0;
        if (api->xQueryPhrase(fts, phrase, &hits, count_row) != SQLITE_OK)
            return fail("phrase count");
        idf.push_back(bm25_idf(rows, hits));
    }
    return idf;
}

// FTS5 auxiliary function: whether the current row is worth its BM25 score.
// bm25() sums, per phrase, idf * f * (k1 + 1) / (f + k1 * (1 - b + b * D / avgdl))
// with f the phrase's count in the row and D the row's length; D >= 0 bounds it
// without the length look-up that bm25() pays for. The bound is left in the
// gate state for the caller.
void score_gate(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int,
                sqlite3_value**) {
    auto* state = static_cast<ScoreGateState*>(api->xUserData(fts));
    auto* idf = static_cast<PhraseIdf*>(api->xGetAuxdata(fts, 0));
    if (idf == nullptr) {
        auto computed = phrase_idf(api, fts);
        if (!computed) {
            sqlite3_result_error(result, computed.error().message().c_str(), -1);
            return;
        }
        sqlite3_int64 rows = 0, tokens = 0;
        int rc = api->xRowCount(fts, &rows);
        if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
        if (rc != SQLITE_OK) {
            fail_with_code(result, rc);
            return;
        }
        auto owned = std::make_unique<PhraseIdf>(PhraseIdf{
            std::move(*computed), static_cast<double>(tokens) / static_cast<double>(rows)});
        idf = owned.get();
        if (api->xSetAuxdata(fts, owned.release(),
                             [](void* p) { delete static_cast<PhraseIdf*>(p); }) != SQLITE_OK) {
            sqlite3_result_error_code(result, SQLITE_NOMEM);
            return;
        }
    }

    double bound = 0.0;
    for (std::size_t phrase = 0; phrase < idf->idf.size(); ++phrase) {
        Fts5PhraseIter iterator;
        int column = -1, offset = -1;
        double f = 0.0;
        for (api->xPhraseFirst(fts, static_cast<int>(phrase), &iterator, &column, &offset);
             column >= 0; api->xPhraseNext(fts, &iterator, &column, &offset)) {
            f += 1.0;
        }
        if (f > 0.0) bound += bm25_bound_term(idf->idf[phrase], f);
    }
    state->last_bound = bound;
    bool wanted = state->gate == nullptr || (*state->gate)(api->xRowid(fts), bound);
    if (!wanted) {
        sqlite3_result_null(result);
        return;
    }

    // bm25() itself, step by step and in its order of operations, so that the
    // score is the same to the last bit; the phrases' idf is shared with the gate.
    std::vector<double>& frequency = state->frequency;
    frequency.assign(idf->idf.size(), 0.0);
    int instances = 0;
    if (int rc = api->xInstCount(fts, &instances); rc != SQLITE_OK) {
        fail_with_code(result, rc);
        return;
    }
    for (int i = 0; i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        if (int rc = api->xInst(fts, i, &phrase, &column, &offset); rc != SQLITE_OK) {
            fail_with_code(result, rc);
            return;
        }
        if (phrase >= 0 && static_cast<std::size_t>(phrase) < frequency.size())
            frequency[static_cast<std::size_t>(phrase)] += 1.0;
    }
    int length = 0;
    if (int rc = api->xColumnSize(fts, -1, &length); rc != SQLITE_OK) {
        fail_with_code(result, rc);
        return;
    }
    const double D = static_cast<double>(length);
    double score = 0.0;
    for (std::size_t i = 0; i < frequency.size(); ++i)
        score += bm25_term(idf->idf[i], frequency[i], D, idf->average_length);
    sqlite3_result_double(result, -1.0 * score);
}

int visit_phrase_row(const Fts5ExtensionApi* api, Fts5Context* fts, void* user) {
    auto* state = static_cast<WalkState*>(user);
    IndexReader::PhraseDocument document{api->xRowid(fts), 0, 0};
    Fts5PhraseIter iterator;
    int column = -1, offset = -1;
    for (api->xPhraseFirst(fts, 0, &iterator, &column, &offset); column >= 0;
         api->xPhraseNext(fts, &iterator, &column, &offset)) {
        ++document.instances;
        if (column < 64) document.columns |= std::uint64_t{1} << column;
    }
    state->visit(state->context, state->phrase, document);
    return SQLITE_OK;
}

int length_row(const Fts5ExtensionApi* api, Fts5Context* fts, void* user) {
    auto* state = static_cast<WalkState*>(user);
    const auto& wanted = (*state->wanted)[static_cast<std::size_t>(state->phrase)];
    auto& lengths = (*state->lengths)[static_cast<std::size_t>(state->phrase)];
    const sqlite3_int64 address = api->xRowid(fts);
    while (state->next < wanted.size() && wanted[state->next] < address) ++state->next;
    if (state->next >= wanted.size()) return SQLITE_DONE;
    if (wanted[state->next] != address) return SQLITE_OK;
    int length = 0;
    if (int rc = api->xColumnSize(fts, -1, &length); rc != SQLITE_OK) return rc;
    lengths[state->next++] = length;
    return state->next < wanted.size() ? SQLITE_OK : SQLITE_DONE;
}

// FTS5 auxiliary function, for the first matching row only: walks each
// phrase's documents (see IndexReader::walk_phrases) or looks up the lengths
// of some of them (IndexReader::document_lengths), as the walk state asks.
void walk_phrases_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result,
                           int, sqlite3_value**) {
    auto* state = static_cast<WalkState*>(api->xUserData(fts));
    sqlite3_result_null(result);
    if (state->walked) return;
    state->walked = true;
    sqlite3_int64 documents = 0, tokens = 0;
    int rc = api->xRowCount(fts, &documents);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    state->counts = {documents, tokens};
    const int phrases = api->xPhraseCount(fts);
    if (state->lengths) state->lengths->resize(static_cast<std::size_t>(phrases));
    for (int phrase = 0; rc == SQLITE_OK && phrase < phrases; ++phrase) {
        state->phrase = phrase;
        state->next = 0;
        if (state->lengths) {
            if (static_cast<std::size_t>(phrase) >= state->wanted->size() ||
                (*state->wanted)[static_cast<std::size_t>(phrase)].empty())
                continue;
            (*state->lengths)[static_cast<std::size_t>(phrase)].assign(
                (*state->wanted)[static_cast<std::size_t>(phrase)].size(), -1);
            rc = api->xQueryPhrase(fts, phrase, state, length_row);
        } else {
            rc = api->xQueryPhrase(fts, phrase, state, visit_phrase_row);
        }
    }
    if (rc != SQLITE_OK) fail_with_code(result, rc);
}

// The walk function, which the writer also calls for the first-keystroke answers.
Result<void> register_walk_function(sqlite3* db, WalkState* walk) {
    auto api = find_fts5_api(db);
    if (!api) return std::unexpected(api.error());
    if ((*api)->xCreateFunction(*api, k_walk_function, walk, walk_phrases_function, nullptr) !=
        SQLITE_OK)
        return sqlite_error(db);
    return {};
}

// The auxiliary functions that a reader's statements call.
Result<void> register_reader_functions(sqlite3* db, ScoreGateState* state, WalkState* walk) {
    auto api = find_fts5_api(db);
    if (!api) return std::unexpected(api.error());
    if ((*api)->xCreateFunction(*api, k_columns_function, nullptr, phrase_columns, nullptr) !=
            SQLITE_OK ||
        (*api)->xCreateFunction(*api, k_gate_function, state, score_gate, nullptr) != SQLITE_OK) {
        return sqlite_error(db);
    }
    return register_walk_function(db, walk);
}

// Every connection here serves one reader or writer, which one thread at a time
// uses, so SQLite's own locking of each call is not needed.
Result<SqliteConnection> connect(const std::filesystem::path& file, int flags,
                                 DocumentTokenSink* sink = nullptr) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    SqliteConnection db(raw);
    if (rc != SQLITE_OK) {
        if (!db) return fail(sqlite3_errstr(rc));
        return sqlite_error(db.get());
    }
    if (auto registered = register_fts_tokenizer(db.get(), sink); !registered) {
        return std::unexpected(registered.error());
    }
    return db;
}

Result<SqliteStatement> prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
        SQLITE_OK) {
        return sqlite_error(db);
    }
    return SqliteStatement(raw);
}

Result<void> execute(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return sqlite_error(db);
    return {};
}

// Steps a statement through all its rows, calling on_row for each.
template <class OnRow>
Result<void> for_each_row(sqlite3* db, sqlite3_stmt* statement, OnRow&& on_row) {
    while (true) {
        int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) return {};
        if (rc != SQLITE_ROW) return sqlite_error(db);
        if (!on_row(statement)) return {};
    }
}

// Resets a statement kept for later when its use ends, however it ends, so
// that it holds no lock on the file and no pointer to bound text.
class StatementUse {
public:
    explicit StatementUse(sqlite3_stmt* statement) : statement_(statement) {}
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;
    ~StatementUse() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    sqlite3_stmt* get() const { return statement_; }

private:
    sqlite3_stmt* statement_;
};

// Runs the walk statement over the expression with the walk as set up, which
// is emptied afterwards; gives the index's counts.
Result<IndexReader::IndexCounts> run_walk(sqlite3* db, sqlite3_stmt* statement,
                                          std::string_view expression, WalkState& walk) {
    StatementUse use(statement);
    sqlite3_bind_text64(use.get(), 1, expression.data(), expression.size(), SQLITE_STATIC,
                        SQLITE_UTF8);
    auto done = for_each_row(db, use.get(), [](sqlite3_stmt*) { return true; });
    IndexReader::IndexCounts counts = walk.counts;
    walk = WalkState{};
    if (!done) return std::unexpected(done.error());
    return counts;
}

// The first column of the first row as text; "" when there is none.
Result<std::string> first_text(sqlite3* db, const char* sql) {
    auto statement = prepare(db, sql);
    if (!statement) return std::unexpected(statement.error());
    std::string out;
    auto read = for_each_row(db, statement->get(), [&](sqlite3_stmt* row) {
        if (const auto* text = sqlite3_column_text(row, 0))
            out = reinterpret_cast<const char*>(text);
        return false;
    });
    if (!read) return std::unexpected(read.error());
    return out;
}

Result<std::vector<std::string>> read_columns(sqlite3* db) {
    auto statement = prepare(db, k_select_columns);
    if (!statement) return std::unexpected(statement.error());
    std::vector<std::string> columns;
    int count = sqlite3_column_count(statement->get());
    for (int i = 0; i < count; ++i) columns.emplace_back(sqlite3_column_name(statement->get(), i));
    return columns;
}

bool is_identifier(std::string_view name) {
    return !name.empty() && !(name.front() >= '0' && name.front() <= '9') &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9');
           });
}

Result<std::string> table_definition(const IndexSchema& schema) {
    std::string sql = "CREATE VIRTUAL TABLE ";
    sql.append(k_table_name).append(" USING fts5(");
    for (const FieldSpec& field : schema.fields) {
        if (!is_identifier(field.name))
            return fail(k_bad_field_name_text + std::string(field.name));
        sql.append(field.name);
        if (!field.indexed) sql.append(" UNINDEXED");
        sql.append(", ");
    }
    sql.append("tokenize = '").append(k_fts_tokenizer_name).append("')");
    return sql;
}

}  // namespace

void SqliteCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void SqliteFinalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

// ---- SearchIndex

Result<SearchIndex> SearchIndex::open(const std::filesystem::path& dir) {
    std::filesystem::path file = dir / k_index_file_name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return fail(k_no_index_text + dir.string());

    // Read-write, so that a rebuild cut off by a crash is rolled back here.
    auto db = connect(file, SQLITE_OPEN_READWRITE);
    if (!db) return std::unexpected(db.error());
    auto columns = read_columns(db->get());
    if (!columns) return std::unexpected(columns.error());
    if (columns->size() != k_field_count) return fail(k_bad_layout_text);
    auto probe = prepare(db->get(), k_probe_terms);
    if (!probe) return std::unexpected(probe.error());
    auto stepped = for_each_row(db->get(), probe->get(), [](sqlite3_stmt*) { return false; });
    if (!stepped) return std::unexpected(stepped.error());
    return SearchIndex(std::move(file));
}

Result<SearchIndex> SearchIndex::create(const std::filesystem::path& dir,
                                        const IndexSchema& schema) {
    auto definition = table_definition(schema);
    if (!definition) return std::unexpected(definition.error());

    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("Failed to create " + dir.string() + ": " + ec.message());
    std::filesystem::path file = dir / k_index_file_name;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::filesystem::path stale = file;
        stale += suffix;
        std::filesystem::remove(stale, ec);
        if (ec) return fail("Failed to remove " + stale.string() + ": " + ec.message());
    }

    {
        auto db = connect(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        if (!db) return std::unexpected(db.error());
        for (const char* step : {k_page_size, k_begin, definition->c_str(), k_pending_terms_size,
                                 k_create_terms, k_commit}) {
            if (auto done = execute(db->get(), step); !done) return std::unexpected(done.error());
        }
    }
    return open(dir);
}

Result<IndexWriter> SearchIndex::writer() const {
    std::vector<std::size_t> indexed_columns;
    for (std::size_t i = 0; i < k_field_count; ++i) {
        if (build_schema().schema.fields[i].indexed) indexed_columns.push_back(i);
    }
    auto collector = std::make_unique<TermCollector>(std::move(indexed_columns));
    auto db = connect(file_, SQLITE_OPEN_READWRITE, collector.get());
    if (!db) return std::unexpected(db.error());
    sqlite3_busy_timeout(db->get(), k_writer_busy_timeout_ms);
    if (auto done = execute(db->get(), k_writer_cache); !done) return std::unexpected(done.error());

    auto table_sql = first_text(db->get(), k_select_table_sql);
    if (!table_sql) return std::unexpected(table_sql.error());
    if (table_sql->empty()) return fail(k_bad_layout_text);

    // On an index without documents the collector sees them all from the first.
    auto first = prepare(db->get(), k_select_first_rowid);
    if (!first) return std::unexpected(first.error());
    bool empty = true;
    auto probed = for_each_row(db->get(), first->get(), [&](sqlite3_stmt*) {
        empty = false;
        return false;
    });
    if (!probed) return std::unexpected(probed.error());
    first->reset();
    if (empty) collector->clear();

    auto walk = std::make_unique<WalkState>();
    if (auto registered = register_walk_function(db->get(), walk.get()); !registered)
        return std::unexpected(registered.error());
    IndexWriter writer(std::move(collector), std::move(walk), std::move(*db),
                       std::move(*table_sql));
    if (auto prepared = writer.prepare_insert(); !prepared)
        return std::unexpected(prepared.error());
    return writer;
}

Result<void> SearchIndex::check() const {
    auto db = connect(file_, SQLITE_OPEN_READONLY);
    if (!db) return std::unexpected(db.error());
    auto verdict = first_text(db->get(), k_quick_check);
    if (!verdict) return std::unexpected(verdict.error());
    if (*verdict != k_check_ok)
        return fail(verdict->empty() ? sqlite3_errstr(SQLITE_CORRUPT) : *verdict);
    return {};
}

Result<void> SearchIndex::replace_with(const SearchIndex& other) const {
    // Idle readers of either file would keep it alive for nothing.
    readers_->clear();
    other.readers_->clear();
    std::error_code ec;
    // A journal left beside the old file would be played back into the new one.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        std::filesystem::path stale = file_;
        stale += suffix;
        std::filesystem::remove(stale, ec);
        if (ec) return fail("Failed to remove " + stale.string() + ": " + ec.message());
    }
    std::filesystem::rename(other.file_, file_, ec);
    if (ec)
        return fail("Failed to move " + other.file_.string() + " to " + file_.string() + ": " +
                    ec.message());
    std::filesystem::remove_all(other.file_.parent_path(), ec);
    return {};
}

bool is_damaged_index_error(const Error& error) {
    const std::string& text = error.message();
    return text == sqlite3_errstr(SQLITE_CORRUPT) || text == sqlite3_errstr(SQLITE_NOTADB);
}

SearchIndex::SearchIndex(std::filesystem::path file)
    : file_(std::move(file)), readers_(std::make_shared<ReaderPool>()) {}

Result<IndexReader> SearchIndex::reader() const {
    auto file = identity_of(file_);
    if (file) {
        if (auto pooled = readers_->take(*file)) return IndexReader(std::move(pooled), readers_);
    }
    auto connection = std::make_unique<ReaderConnection>();
    auto db = connect(file_, SQLITE_OPEN_READONLY);
    if (!db) return std::unexpected(db.error());
    connection->gate = std::make_unique<ScoreGateState>();
    connection->walk = std::make_unique<WalkState>();
    if (auto registered =
            register_reader_functions(db->get(), connection->gate.get(), connection->walk.get());
        !registered) {
        return std::unexpected(registered.error());
    }
    if (auto done = execute(db->get(), k_reader_cache); !done) return std::unexpected(done.error());
    auto columns = read_columns(db->get());
    if (!columns) return std::unexpected(columns.error());
    connection->db = std::move(*db);
    connection->columns = std::move(*columns);
    // Seen before the file was opened: should another have taken its place in
    // between, this connection is merely never used again.
    connection->file = file;
    return IndexReader(std::move(connection), readers_);
}

// ---- IndexWriter

IndexWriter::IndexWriter(std::unique_ptr<TermCollector> collector, std::unique_ptr<WalkState> walk,
                         SqliteConnection db, std::string table_sql)
    : collector_(std::move(collector)),
      walk_(std::move(walk)),
      db_(std::move(db)),
      table_sql_(std::move(table_sql)) {}
IndexWriter::IndexWriter(IndexWriter&&) noexcept = default;
IndexWriter& IndexWriter::operator=(IndexWriter&&) noexcept = default;
// The connection goes first: its tokenizer reaches the collector, its walk
// function the walk state.
IndexWriter::~IndexWriter() {
    insert_.reset();
    db_.reset();
}

Result<void> IndexWriter::prepare_insert() {
    auto columns = read_columns(db_.get());
    if (!columns) return std::unexpected(columns.error());
    if (columns->size() != k_field_count) return fail(k_bad_layout_text);
    std::string sql = "INSERT INTO documents VALUES (";
    for (std::size_t i = 0; i < k_field_count; ++i) {
        if (i) sql.append(", ");
        sql.append("?").append(std::to_string(i + 1));
    }
    sql.append(")");
    auto statement = prepare(db_.get(), sql);
    if (!statement) return std::unexpected(statement.error());
    insert_ = std::move(*statement);
    return {};
}

Result<void> IndexWriter::begin_if_needed() {
    if (in_transaction_) return {};
    if (auto done = execute(db_.get(), k_begin); !done) return done;
    in_transaction_ = true;
    return {};
}

Result<void> IndexWriter::clear_all() {
    if (auto begun = begin_if_needed(); !begun) return begun;
    // Dropping and re-creating the table is far cheaper than deleting row by
    // row, which makes FTS5 tokenize every document again.
    insert_.reset();
    collector_->mark_incomplete();
    if (auto done = execute(db_.get(), k_drop_table); !done) return done;
    if (auto done = execute(db_.get(), table_sql_.c_str()); !done) return done;
    if (auto done = execute(db_.get(), k_pending_terms_size); !done) return done;
    collector_->clear();
    return prepare_insert();
}

Result<void> IndexWriter::add_document(const StoredDocument& document) {
    if (auto begun = begin_if_needed(); !begun) return begun;
    sqlite3_stmt* insert = insert_.get();
    sqlite3_reset(insert);
    for (std::size_t i = 0; i < k_field_count; ++i) {
        const auto& value = document.values[i];
        int index = static_cast<int>(i + 1);
        if (value) {
            sqlite3_bind_text64(insert, index, value->data(), value->size(), SQLITE_STATIC,
                                SQLITE_UTF8);
        } else {
            sqlite3_bind_null(insert, index);
        }
    }
    collector_->begin_document();
    int rc = sqlite3_step(insert);
    collector_->end_document(rc == SQLITE_DONE, sqlite3_last_insert_rowid(db_.get()));
    sqlite3_reset(insert);
    sqlite3_clear_bindings(insert);
    if (rc != SQLITE_DONE) return sqlite_error(db_.get());
    return {};
}

Result<void> IndexWriter::commit() {
    if (!in_transaction_) return {};
    // What is derived from the documents is written in their transaction, so
    // that a commit cut off leaves the previous index whole.
    if (auto written = write_term_table(); !written) return written;
    if (auto written = write_first_keystrokes(); !written) return written;
    if (auto done = execute(db_.get(), k_commit); !done) return done;
    in_transaction_ = false;
    return {};
}

Result<void> IndexWriter::write_term_table() {
    if (auto done = execute(db_.get(), k_create_term_table); !done) return done;
    if (auto done = execute(db_.get(), k_clear_term_table); !done) return done;
    if (!collector_->complete()) {
        // Read back from FTS5's own term list: every (term, column) once.
        auto columns = read_columns(db_.get());
        if (!columns) return std::unexpected(columns.error());
        std::string sql = "INSERT INTO documents_term_table SELECT term, sum(CASE col";
        for (std::size_t i = 0; i < columns->size() && i < 8; ++i) {
            sql.append(" WHEN '").append((*columns)[i]).append("' THEN ");
            sql.append(std::to_string(1u << i));
        }
        sql.append(" ELSE 0 END), NULL FROM documents_terms GROUP BY term");
        return execute(db_.get(), sql.c_str());
    }
    auto insert = prepare(db_.get(), k_insert_term);
    if (!insert) return std::unexpected(insert.error());
    for (const TermCollector::Entry* entry : collector_->sorted()) {
        sqlite3_stmt* row = insert->get();
        const std::string_view term = collector_->term(*entry);
        sqlite3_bind_text64(row, 1, term.data(), term.size(), SQLITE_STATIC, SQLITE_UTF8);
        sqlite3_bind_int64(row, 2, entry->columns);
        sqlite3_bind_int64(row, 3, static_cast<sqlite3_int64>(entry->documents));
        int rc = sqlite3_step(row);
        sqlite3_reset(row);
        if (rc != SQLITE_DONE) return sqlite_error(db_.get());
    }
    return {};
}

namespace {

// Higher score first; equal scores in ascending address order.
bool stored_hit_before(const StoredHit& a, const StoredHit& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.address < b.address;
}

// Whether the text is one character that is a whole token by itself.
bool is_one_character_token(std::string_view text) {
    auto tokens = tokenize(text);
    if (tokens.size() != 1 || tokens.front() != text) return false;
    std::int32_t at = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at,
            static_cast<std::int32_t>(text.size()), c);
    return c >= 0 && static_cast<std::size_t>(at) == text.size();
}

}  // namespace

// For each character that begins a term: the answer of the search for it, as
// the search would compute it with its prefix clauses over the indexed
// columns (the first 50 terms of each) and the character's own token scored
// by BM25 in any indexed column: the clauses from the lists the collector
// kept, the token's documents from one walk over its list.
Result<void> IndexWriter::write_first_keystrokes() {
    if (auto done = execute(db_.get(), k_create_first_keystrokes); !done) return done;
    if (auto done = execute(db_.get(), k_clear_first_keystrokes); !done) return done;
    if (!collector_->first_terms_kept() || collector_->first_terms().empty()) return {};

    auto insert = prepare(db_.get(), k_insert_first_keystroke);
    if (!insert) return std::unexpected(insert.error());
    auto walk = prepare(db_.get(), k_select_walk);
    if (!walk) return std::unexpected(walk.error());

    const std::size_t size = static_cast<std::size_t>(collector_->documents()) + 1;
    std::vector<std::uint8_t> columns(size);
    std::vector<StoredHit> hits;
    for (const auto& [character, first] : collector_->first_terms()) {
        if (!is_one_character_token(character)) continue;
        std::fill(columns.begin(), columns.end(), 0);
        for (std::size_t column = 0; column < first.entries.size(); ++column) {
            for (std::uint32_t index : first.entries[column]) {
                for (std::uint32_t document : collector_->list(index, column))
                    columns[document] |= static_cast<std::uint8_t>(1u << column);
            }
        }
        // The token's documents, read once by FTS5 itself.
        std::vector<IndexReader::PhraseDocument> postings;
        const std::string expression = fts5_string(character);
        *walk_ = WalkState{};
        walk_->visit = [](void* context, int, const IndexReader::PhraseDocument& document) {
            static_cast<std::vector<IndexReader::PhraseDocument>*>(context)->push_back(document);
        };
        walk_->context = &postings;
        auto counts = run_walk(db_.get(), walk->get(), expression, *walk_);
        if (!counts) return std::unexpected(counts.error());

        hits.clear();
        auto offer = [&](std::int64_t address, float score) {
            StoredHit hit{address, score};
            if (hits.size() < k_stored_hits) {
                hits.push_back(hit);
                std::push_heap(hits.begin(), hits.end(), stored_hit_before);
            } else if (stored_hit_before(hit, hits.front())) {
                std::pop_heap(hits.begin(), hits.end(), stored_hit_before);
                hits.back() = hit;
                std::push_heap(hits.begin(), hits.end(), stored_hit_before);
            }
        };
        auto prefix_score = [&](std::int64_t address) {
            const auto at = static_cast<std::size_t>(address);
            return static_cast<float>(at < size ? std::popcount(columns[at]) : 0);
        };
        // Documents without the token score their prefix clauses alone.
        std::uint64_t total = postings.size();
        std::size_t next = 0;
        for (std::size_t address = 1; address < size; ++address) {
            while (next < postings.size() &&
                   postings[next].address < static_cast<std::int64_t>(address))
                ++next;
            if (next < postings.size() &&
                postings[next].address == static_cast<std::int64_t>(address))
                continue;
            if (columns[address] != 0) {
                ++total;
                offer(static_cast<std::int64_t>(address),
                      prefix_score(static_cast<std::int64_t>(address)));
            }
        }

        // The token's documents: BM25 as bm25() computes it, with the length
        // looked up only where the score at length 0 can reach the best hits,
        // best first, until the next can no longer.
        if (!postings.empty()) {
            const double idf =
                bm25_idf(counts->documents, static_cast<std::int64_t>(postings.size()));
            const double average_length =
                static_cast<double>(counts->tokens) / static_cast<double>(counts->documents);
            std::vector<double> reach(postings.size());
            for (std::size_t i = 0; i < postings.size(); ++i) {
                const double bound = bm25_bound_term(idf, postings[i].instances);
                reach[i] = (prefix_score(postings[i].address) + bound) * (1.0 + k_score_margin) +
                           k_score_margin;
            }
            std::vector<std::size_t> order(postings.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            auto higher_reach = [&](std::size_t a, std::size_t b) { return reach[a] > reach[b]; };
            bool skip = true;
            std::size_t done = 0;
            std::size_t batch = k_first_length_batch;
            while (done < order.size()) {
                const std::size_t end = std::min(order.size(), done + batch);
                batch *= 2;
                std::partial_sort(order.begin() + static_cast<std::ptrdiff_t>(done),
                                  order.begin() + static_cast<std::ptrdiff_t>(end), order.end(),
                                  higher_reach);
                if (skip && hits.size() == k_stored_hits && reach[order[done]] < hits.front().score)
                    break;
                std::vector<std::vector<std::int64_t>> wanted(1);
                for (std::size_t i = done; i < end; ++i)
                    wanted[0].push_back(postings[order[i]].address);
                std::sort(wanted[0].begin(), wanted[0].end());
                std::vector<std::vector<std::int64_t>> lengths;
                *walk_ = WalkState{};
                walk_->wanted = &wanted;
                walk_->lengths = &lengths;
                auto looked_up = run_walk(db_.get(), walk->get(), expression, *walk_);
                if (!looked_up) return std::unexpected(looked_up.error());
                if (lengths.empty()) return fail(k_bad_layout_text);
                for (std::size_t i = done; i < end; ++i) {
                    const IndexReader::PhraseDocument& posting = postings[order[i]];
                    auto at = std::lower_bound(wanted[0].begin(), wanted[0].end(), posting.address);
                    const std::int64_t length =
                        lengths[0][static_cast<std::size_t>(at - wanted[0].begin())];
                    if (length < 0) return fail(k_bad_layout_text);
                    const double score = bm25_term(idf, posting.instances,
                                                   static_cast<double>(length), average_length);
                    const double bound = bm25_bound_term(idf, posting.instances);
                    // A bound below a score would make skipping unsafe.
                    if (score > bound * (1.0 + k_score_margin) + k_score_margin) skip = false;
                    offer(posting.address,
                          prefix_score(posting.address) + static_cast<float>(score));
                }
                done = end;
            }
        }
        std::sort_heap(hits.begin(), hits.end(), stored_hit_before);

        std::string blob;
        for (const StoredHit& hit : hits) {
            char bytes[k_stored_hit_bytes];
            std::memcpy(bytes, &hit.address, sizeof hit.address);
            std::memcpy(bytes + sizeof hit.address, &hit.score, sizeof hit.score);
            blob.append(bytes, sizeof bytes);
        }
        sqlite3_stmt* row = insert->get();
        sqlite3_bind_text64(row, 1, character.data(), character.size(), SQLITE_STATIC, SQLITE_UTF8);
        sqlite3_bind_int64(row, 2, static_cast<sqlite3_int64>(total));
        sqlite3_bind_blob64(row, 3, blob.data(), blob.size(), SQLITE_STATIC);
        int rc = sqlite3_step(row);
        sqlite3_reset(row);
        if (rc != SQLITE_DONE) return sqlite_error(db_.get());
    }
    return {};
}

// ---- IndexReader

IndexReader::IndexReader(std::unique_ptr<ReaderConnection> connection,
                         std::shared_ptr<ReaderPool> pool)
    : connection_(std::move(connection)), pool_(std::move(pool)) {}
IndexReader::IndexReader(IndexReader&&) noexcept = default;
IndexReader& IndexReader::operator=(IndexReader&& other) noexcept {
    if (this != &other) {
        if (connection_ && pool_) pool_->give_back(std::move(connection_));
        connection_ = std::move(other.connection_);
        pool_ = std::move(other.pool_);
    }
    return *this;
}
IndexReader::~IndexReader() {
    if (connection_ && pool_) pool_->give_back(std::move(connection_));
}

const std::string& IndexReader::column_name(FieldHandle field) const {
    return connection_->columns.at(field);
}

Result<sqlite3_stmt*> IndexReader::statement(const char* sql) {
    for (auto& [text, statement] : connection_->statements) {
        if (text == sql) return statement.get();
    }
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v3(connection_->db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw,
                           nullptr) != SQLITE_OK) {
        return sqlite_error(connection_->db.get());
    }
    connection_->statements.emplace_back(sql, SqliteStatement(raw));
    return raw;
}

Result<std::int64_t> IndexReader::max_address() {
    auto prepared = statement(k_select_max_rowid);
    if (!prepared) return std::unexpected(prepared.error());
    StatementUse use(*prepared);
    std::int64_t max = 0;
    auto read = for_each_row(connection_->db.get(), use.get(), [&](sqlite3_stmt* row) {
        max = sqlite3_column_int64(row, 0);
        return false;
    });
    if (!read) return std::unexpected(read.error());
    return max;
}

Result<std::vector<std::vector<std::string>>> IndexReader::first_terms_with_prefix(
    std::string_view prefix, std::span<const FieldHandle> fields, std::size_t limit,
    bool from_term_table) {
    std::vector<std::vector<std::string>> terms(fields.size());
    if (limit == 0 || fields.empty()) return terms;
    if (from_term_table) {
        // An index written before the term table existed has none.
        if (auto table = statement(k_select_terms_from_table)) {
            StatementUse use(*table);
            sqlite3_bind_text64(use.get(), 1, prefix.data(), prefix.size(), SQLITE_STATIC,
                                SQLITE_UTF8);
            std::size_t open_fields = fields.size();
            auto read = for_each_row(connection_->db.get(), use.get(), [&](sqlite3_stmt* row) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
                std::string_view term(text ? text : "",
                                      static_cast<std::size_t>(sqlite3_column_bytes(row, 0)));
                if (!term.starts_with(prefix)) return false;
                auto columns = static_cast<std::uint64_t>(sqlite3_column_int64(row, 1));
                for (std::size_t i = 0; i < fields.size(); ++i) {
                    if (fields[i] >= 64 || (columns & (std::uint64_t{1} << fields[i])) == 0 ||
                        terms[i].size() >= limit)
                        continue;
                    terms[i].emplace_back(term);
                    if (terms[i].size() == limit) --open_fields;
                }
                return open_fields > 0;
            });
            if (!read) return std::unexpected(read.error());
            return terms;
        }
    }
    auto prepared = statement(k_select_terms_from);
    if (!prepared) return std::unexpected(prepared.error());
    StatementUse use(*prepared);
    sqlite3_bind_text64(use.get(), 1, prefix.data(), prefix.size(), SQLITE_STATIC, SQLITE_UTF8);

    std::size_t open_fields = fields.size();
    // Terms come in dictionary order, each with the columns that hold it.
    auto read = for_each_row(connection_->db.get(), use.get(), [&](sqlite3_stmt* row) {
        const auto* term_text = reinterpret_cast<const char*>(sqlite3_column_text(row, 0));
        std::string_view term(term_text ? term_text : "",
                              static_cast<std::size_t>(sqlite3_column_bytes(row, 0)));
        if (!term.starts_with(prefix)) return false;
        const auto* column_text = reinterpret_cast<const char*>(sqlite3_column_text(row, 1));
        std::string_view column(column_text ? column_text : "");
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i] >= connection_->columns.size() ||
                connection_->columns[fields[i]] != column)
                continue;
            if (terms[i].size() < limit) {
                terms[i].emplace_back(term);
                if (terms[i].size() == limit) --open_fields;
            }
        }
        return open_fields > 0;
    });
    if (!read) return std::unexpected(read.error());
    return terms;
}

bool IndexReader::term_is_absent(std::string_view term) {
    if (term.size() > k_max_token_bytes) return false;
    auto prepared = statement(k_select_term_in_table);
    if (!prepared) return false;
    StatementUse use(*prepared);
    sqlite3_bind_text64(use.get(), 1, term.data(), term.size(), SQLITE_STATIC, SQLITE_UTF8);
    return sqlite3_step(use.get()) == SQLITE_DONE;
}

Result<void> IndexReader::for_each_match(std::string_view expression,
                                         const std::function<void(std::int64_t)>& on_match) {
    auto prepared = statement(k_select_matches);
    if (!prepared) return std::unexpected(prepared.error());
    StatementUse use(*prepared);
    sqlite3_bind_text64(use.get(), 1, expression.data(), expression.size(), SQLITE_STATIC,
                        SQLITE_UTF8);
    return for_each_row(connection_->db.get(), use.get(), [&](sqlite3_stmt* row) {
        on_match(sqlite3_column_int64(row, 0));
        return true;
    });
}

Result<void> IndexReader::for_each_term_match(
    std::string_view term, const std::function<void(std::int64_t, std::uint64_t)>& on_match) {
    auto prepared = statement(k_select_term_matches);
    if (!prepared) return std::unexpected(prepared.error());
    StatementUse use(*prepared);
    std::string expression = fts5_string(term);
    sqlite3_bind_text64(use.get(), 1, expression.data(), expression.size(), SQLITE_STATIC,
                        SQLITE_UTF8);
    return for_each_row(connection_->db.get(), use.get(), [&](sqlite3_stmt* row) {
        on_match(sqlite3_column_int64(row, 0),
                 static_cast<std::uint64_t>(sqlite3_column_int64(row, 1)));
        return true;
    });
}

Result<void> IndexReader::for_each_bm25_match(
    std::string_view expression, const std::function<void(std::int64_t, double)>& on_match) {
    auto prepared = statement(k_select_bm25_matches);
    if (!prepared) return std::unexpected(prepared.error());
    StatementUse use(*prepared);
    sqlite3_bind_text64(use.get(), 1, expression.data(), expression.size(), SQLITE_STATIC,
                        SQLITE_UTF8);
    return for_each_row(connection_->db.get(), use.get(), [&](sqlite3_stmt* row) {
        on_match(sqlite3_column_int64(row, 0), -sqlite3_column_double(row, 1));
        return true;
    });
}

Result<void> IndexReader::for_each_scored_match(
    std::string_view expression, const ScoreGate& gate,
    const std::function<void(const ScoredMatch&)>& on_match) {
    auto prepared = statement(k_select_scored_matches);
    if (!prepared) return std::unexpected(prepared.error());
    StatementUse use(*prepared);
    sqlite3_bind_text64(use.get(), 1, expression.data(), expression.size(), SQLITE_STATIC,
                        SQLITE_UTF8);
    connection_->gate->gate = &gate;
    auto done = for_each_row(connection_->db.get(), use.get(), [&](sqlite3_stmt* row) {
        ScoredMatch match{sqlite3_column_int64(row, 0), std::nullopt,
                          connection_->gate->last_bound};
        if (sqlite3_column_type(row, 1) != SQLITE_NULL)
            match.score = -sqlite3_column_double(row, 1);
        on_match(match);
        return true;
    });
    connection_->gate->gate = nullptr;
    return done;
}

Result<IndexReader::IndexCounts> IndexReader::walk_phrases_with(std::string_view expression,
                                                                PhraseVisit visit, void* context) {
    auto prepared = statement(k_select_walk);
    if (!prepared) return std::unexpected(prepared.error());
    WalkState& walk = *connection_->walk;
    walk = WalkState{};
    walk.visit = visit;
    walk.context = context;
    return run_walk(connection_->db.get(), *prepared, expression, walk);
}

Result<std::vector<std::vector<std::int64_t>>> IndexReader::document_lengths(
    std::string_view expression, const std::vector<std::vector<std::int64_t>>& wanted) {
    auto prepared = statement(k_select_walk);
    if (!prepared) return std::unexpected(prepared.error());
    std::vector<std::vector<std::int64_t>> lengths;
    WalkState& walk = *connection_->walk;
    walk = WalkState{};
    walk.wanted = &wanted;
    walk.lengths = &lengths;
    auto done = run_walk(connection_->db.get(), *prepared, expression, walk);
    if (!done) return std::unexpected(done.error());
    lengths.resize(wanted.size());
    for (std::size_t phrase = 0; phrase < wanted.size(); ++phrase)
        lengths[phrase].resize(wanted[phrase].size(), -1);
    return lengths;
}

Result<std::optional<StoredAnswer>> IndexReader::first_keystroke_answer(std::string_view q) {
    // An index written before these answers were stored has no table for them.
    auto prepared = statement(k_select_first_keystroke);
    if (!prepared) return std::optional<StoredAnswer>();
    StatementUse use(*prepared);
    sqlite3_bind_text64(use.get(), 1, q.data(), q.size(), SQLITE_STATIC, SQLITE_UTF8);
    std::optional<StoredAnswer> answer;
    auto read = for_each_row(connection_->db.get(), use.get(), [&](sqlite3_stmt* row) {
        StoredAnswer stored;
        stored.total = static_cast<std::uint64_t>(sqlite3_column_int64(row, 0));
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, 1));
        auto length = static_cast<std::size_t>(sqlite3_column_bytes(row, 1));
        for (std::size_t at = 0; bytes && at + k_stored_hit_bytes <= length;
             at += k_stored_hit_bytes) {
            StoredHit hit{};
            std::memcpy(&hit.address, bytes + at, sizeof hit.address);
            std::memcpy(&hit.score, bytes + at + sizeof hit.address, sizeof hit.score);
            stored.hits.push_back(hit);
        }
        answer = std::move(stored);
        return false;
    });
    if (!read) return std::unexpected(read.error());
    return answer;
}

Result<StoredDocument> IndexReader::document(std::int64_t address) {
    auto prepared = statement(k_select_document);
    if (!prepared) return std::unexpected(prepared.error());
    StatementUse use(*prepared);
    sqlite3_bind_int64(use.get(), 1, address);
    StoredDocument document;
    bool found = false;
    auto read = for_each_row(connection_->db.get(), use.get(), [&](sqlite3_stmt* row) {
        found = true;
        int count = std::min(sqlite3_column_count(row), static_cast<int>(k_field_count));
        for (int i = 0; i < count; ++i) {
            // Only text counts as a value; anything else is absent.
            if (sqlite3_column_type(row, i) != SQLITE_TEXT) continue;
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, i));
            document.values[static_cast<std::size_t>(i)] =
                std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(row, i)));
        }
        return false;
    });
    if (!read) return std::unexpected(read.error());
    if (!found) return fail(k_no_document_text + std::to_string(address));
    return document;
}

}  // namespace quillory
