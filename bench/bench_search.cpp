// Latency of the search command over generated history-like indexes, and the
// time of a full rebuild, each beside baselines measured in the same run over
// the same documents: a plain FTS5 table (unicode61) and, for searches, a
// Xapian index; for rebuilds, plain FTS5 refilled in place and filled into a
// new file as ours is. Every figure is a median over the rounds of one
// benchmark; the counters vs_fts5, vs_fts5_beside and vs_xapian are our median
// divided by the baseline's.
//
// Run: build/bench/bench_search            100,000 documents
//      build/bench/bench_search --million  100,000 and 1,000,000 documents
//      ... --without-xapian                leaves Xapian out
// The baseline indexes are kept in the build folder (bench-cache/) and made
// again only when missing (the first run with --million takes about ten
// minutes and 4 GB of memory); ours is made anew on every run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <xapian.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/fts_tokenizer.hpp"
#include "core/index_rebuild.hpp"
#include "core/index_schema.hpp"
#include "core/query_parser.hpp"
#include "core/search_command.hpp"
#include "core/search_index.hpp"
#include "core/sqlite_handle.hpp"
#include "side_by_side.hpp"

namespace quillory {
namespace {

// English function words take the first ranks of the generator's Zipf law, as
// in real text; the domain words are spread over the ranks after them, and
// made-up words give the long tail that a large dictionary has.
const std::vector<std::string> k_function_words = {
    "the",  "of",   "and",   "to",    "a",     "in",    "is",    "you",  "that", "it",    "for",
    "on",   "with", "as",    "at",    "by",    "this",  "from",  "or",   "be",   "are",   "not",
    "your", "we",   "can",   "have",  "will",  "all",   "an",    "more", "was",  "but",   "if",
    "no",   "do",   "one",   "so",    "up",    "out",   "about", "get",  "my",   "has",   "our",
    "me",   "what", "when",  "which", "there", "new",   "use",   "how",  "time", "see",   "now",
    "here", "just", "like",  "other", "some",  "any",   "only",  "also", "its",  "into",  "than",
    "them", "then", "these", "may",   "been",  "would", "each",  "make", "over", "first", "after",
};

const std::vector<std::string> k_domain_words = {
    "total",        "date",         "invoice",  "order",    "number",     "page",      "name",
    "account",      "payment",      "amount",   "due",      "price",      "item",      "qty",
    "subtotal",     "tax",          "email",    "phone",    "address",    "street",    "city",
    "screen",       "settings",     "file",     "edit",     "view",       "window",    "help",
    "search",       "results",      "report",   "sales",    "quarter",    "revenue",   "chart",
    "growth",       "meeting",      "notes",    "agenda",   "project",    "status",    "update",
    "team",         "review",       "design",   "mockup",   "login",      "password",  "user",
    "profile",      "dashboard",    "error",    "message",  "code",       "function",  "return",
    "import",       "class",        "terminal", "build",    "failed",     "success",   "version",
    "release",      "download",     "install",  "open",     "close",      "save",      "cancel",
    "ok",           "delete",       "photo",    "image",    "picture",    "camera",    "beach",
    "mountain",     "sunset",       "car",      "red",      "blue",       "green",     "dog",
    "cat",          "food",         "recipe",   "menu",     "restaurant", "coffee",    "ticket",
    "flight",       "boarding",     "pass",     "gate",     "seat",       "hotel",     "booking",
    "confirmation", "receipt",      "store",    "shop",     "cart",       "checkout",  "shipping",
    "delivery",     "tracking",     "map",      "route",    "minutes",    "hours",     "today",
    "tomorrow",     "monday",       "friday",   "march",    "april",      "january",   "december",
    "2023",         "2024",         "2025",     "10",       "12",         "25",        "100",
    "slide",        "presentation", "keynote",  "document", "contract",   "agreement", "signature",
    "bank",         "statement",    "balance",  "transfer", "card",       "credit",    "debit",
    "chat",         "conversation", "reply",    "thanks",   "hello",      "calendar",  "event",
    "reminder",     "task",         "list",     "todo",     "browser",    "tab",       "website",
    "link",         "article",      "news",     "video",    "recording",  "call",      "zoom",
};

const std::vector<std::string> k_syllables = {
    "ba",  "ce",  "di",  "fo", "gu", "ha", "je", "ki", "lo",  "mu",  "na",  "pe",  "qui",
    "ro",  "su",  "ta",  "ve", "wi", "xo", "yu", "za", "bri", "cla", "dro", "fle", "gri",
    "pla", "sto", "tre", "an", "el", "in", "or", "us", "ent", "ion", "ar",  "er",  "ly",
};

class TextMaker {
public:
    explicit TextMaker(std::uint64_t seed) : random_(seed) {
        words_ = k_function_words;
        std::mt19937_64 names(42);
        std::size_t next_domain_word = 0;
        while (words_.size() < 30000) {
            // Every seventh rank after the function words goes to a domain word.
            if (next_domain_word < k_domain_words.size() && words_.size() % 7 == 0) {
                words_.push_back(k_domain_words[next_domain_word++]);
                continue;
            }
            std::string word;
            for (int n = 2 + static_cast<int>(names() % 3); n > 0; --n) {
                word += k_syllables[names() % k_syllables.size()];
            }
            words_.push_back(word);
        }
        // Cumulative Zipf weights, exponent 1.
        double sum = 0;
        for (std::size_t rank = 1; rank <= words_.size(); ++rank) {
            sum += 1.0 / static_cast<double>(rank);
            cumulative_.push_back(sum);
        }
    }

    const std::string& word() {
        double x = std::uniform_real_distribution<double>(0, cumulative_.back())(random_);
        auto it = std::lower_bound(cumulative_.begin(), cumulative_.end(), x);
        return words_[static_cast<std::size_t>(it - cumulative_.begin())];
    }

    std::string words(int count, const char* separator) {
        std::string out;
        for (int i = 0; i < count; ++i) {
            if (i) out += separator;
            out += word();
        }
        return out;
    }

    int between(int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random_);
    }

    StoredDocument document(const SchemaConfig& config) {
        static const std::array<const char*, 5> extensions = {".png", ".png", ".jpg", ".pdf",
                                                              ".mov"};
        std::string extension = extensions[static_cast<std::size_t>(between(0, 4))];
        std::string old_name;
        switch (between(0, 3)) {
            case 0:
                old_name = "Screenshot 2024-0" + std::to_string(between(1, 9)) + "-" +
                           std::to_string(between(10, 28)) + " at " +
                           std::to_string(between(10, 23)) + "." + std::to_string(between(10, 59)) +
                           "." + std::to_string(between(10, 59)) + extension;
                break;
            case 1:
                old_name = "IMG_" + std::to_string(between(1000, 9999)) + extension;
                break;
            case 2:
                old_name = "Screen Recording " + std::to_string(between(1, 999)) + extension;
                break;
            default:
                old_name = "document (" + std::to_string(between(1, 40)) + ")" + extension;
                break;
        }
        std::string new_name = words(between(3, 6), "_") + extension;
        StoredDocument document;
        document.values[config.old_file_name_path] = old_name;
        document.values[config.new_file_name_path] = new_name;
        document.values[config.ocr_texts] = words(between(40, 60), " ");
        document.values[config.image_understanding] = "A " + words(between(10, 18), " ") + ".";
        document.values[config.keywords] = words(5, ", ");
        document.values[config.new_file_name_full_path] = "/Users/me/Desktop/" + new_name;
        document.values[config.created_at] = "2024-03-" + std::to_string(between(10, 28)) +
                                             " 12:" + std::to_string(between(10, 59)) + ":00";
        return document;
    }

private:
    std::mt19937_64 random_;
    std::vector<std::string> words_;
    std::vector<double> cumulative_;
};

// Bump when the generated documents change, so that cached baselines are made again.
constexpr int k_corpus_version = 1;
constexpr std::size_t k_top = 10;
constexpr Xapian::termcount k_prefix_terms = 50;

using bench::Timings;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_search: %s\n", what.c_str());
    std::abort();
}

// A folder for our generated indexes, removed at exit.
struct BenchFolder {
    BenchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quillory-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path = pattern;
    }
    ~BenchFolder() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

const std::filesystem::path& bench_folder() {
    static BenchFolder folder;
    return folder.path;
}

std::vector<StoredDocument> generated_documents(int documents) {
    SchemaConfig config = build_schema();
    TextMaker maker(static_cast<std::uint64_t>(documents));
    std::vector<StoredDocument> out;
    out.reserve(static_cast<std::size_t>(documents));
    for (int i = 0; i < documents; ++i) out.push_back(maker.document(config));
    return out;
}

// Fills a new index beside the one in use with the documents in one
// transaction and puts it in place with one rename, as a rebuild does.
void rebuild(const SearchIndex& index, const std::vector<StoredDocument>& documents) {
    auto fresh = create_index_beside(index.file(), k_locked_rebuild_folder, build_schema().schema);
    if (!fresh) die("rebuild: " + fresh.error().message());
    {
        auto writer = fresh->writer();
        if (!writer) die("rebuild: " + writer.error().message());
        for (const StoredDocument& document : documents) {
            if (!writer->add_document(document)) die("rebuild");
        }
        if (!writer->commit()) die("rebuild");
    }
    if (!index.replace_with(*fresh)) die("rebuild: the new index could not be put in place");
}

// A baseline index kept in the build folder: made once into a fresh folder,
// which is renamed into place only when complete.
template <class Make>
std::filesystem::path cached(const std::string& name, int documents, Make&& make) {
    auto dir = std::filesystem::path(QUILLORY_BENCH_CACHE) /
               (name + "-v" + std::to_string(k_corpus_version) + "-" + std::to_string(documents));
    if (std::filesystem::exists(dir)) return dir;
    auto partial = dir;
    partial += ".partial";
    std::filesystem::remove_all(partial);
    std::filesystem::create_directories(partial);
    make(partial);
    std::filesystem::rename(partial, dir);
    return dir;
}

// ---- Plain FTS5: the same columns, its own unicode61 tokenizer, bm25 rank.

constexpr const char* k_plain_file = "plain.sqlite";
constexpr const char* k_plain_top =
    "SELECT rowid, * FROM plain WHERE plain MATCH ?1 ORDER BY rank LIMIT 10";
constexpr const char* k_plain_count = "SELECT count(*) FROM plain WHERE plain MATCH ?1";
constexpr const char* k_plain_insert = "INSERT INTO plain VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

void must_execute(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        die(sql + ": " + sqlite3_errmsg(db));
}

SqliteStatement must_prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
        die(std::string(sql) + ": " + sqlite3_errmsg(db));
    return SqliteStatement(raw);
}

// Page size and caches as ours uses them, so that only the engines differ.
SqliteConnection open_plain(const std::filesystem::path& file, bool writable) {
    sqlite3* raw = nullptr;
    int flags = (writable ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
                SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    SqliteConnection db(raw);
    if (rc != SQLITE_OK) die(file.string() + ": " + sqlite3_errstr(rc));
    if (writable) {
        must_execute(db.get(), "PRAGMA page_size = 65536");
        must_execute(db.get(), "PRAGMA cache_size = -78125");
    } else {
        must_execute(db.get(), "PRAGMA cache_size = -32768");
    }
    return db;
}

std::string plain_table_sql() {
    std::string sql = "CREATE VIRTUAL TABLE plain USING fts5(";
    for (const FieldSpec& field : build_schema().schema.fields) {
        sql.append(field.name);
        if (!field.indexed) sql.append(" UNINDEXED");
        sql.append(", ");
    }
    return sql + "tokenize = 'unicode61')";
}

// Creates the table in the open transaction, inserts the documents and commits.
void plain_fill(sqlite3* db, const std::vector<StoredDocument>& documents) {
    must_execute(db, plain_table_sql());
    auto insert = must_prepare(db, k_plain_insert);
    for (const StoredDocument& document : documents) {
        for (std::size_t i = 0; i < k_field_count; ++i) {
            const auto& value = document.values[i];
            int column = static_cast<int>(i + 1);
            if (value) {
                sqlite3_bind_text64(insert.get(), column, value->data(), value->size(),
                                    SQLITE_STATIC, SQLITE_UTF8);
            } else {
                sqlite3_bind_null(insert.get(), column);
            }
        }
        if (sqlite3_step(insert.get()) != SQLITE_DONE) die(sqlite3_errmsg(db));
        sqlite3_reset(insert.get());
    }
    must_execute(db, "COMMIT");
}

// Empties the table and fills it with the documents in one transaction.
void plain_rebuild(const std::filesystem::path& file,
                   const std::vector<StoredDocument>& documents) {
    auto db = open_plain(file, true);
    must_execute(db.get(), "BEGIN IMMEDIATE");
    must_execute(db.get(), "DROP TABLE IF EXISTS plain");
    plain_fill(db.get(), documents);
}

// As ours: fills a new file in one transaction and renames it over the old.
void plain_rebuild_beside(const std::filesystem::path& file,
                          const std::vector<StoredDocument>& documents) {
    auto fresh = file;
    fresh += ".new";
    for (const char* suffix : {"", "-journal"}) std::filesystem::remove(fresh.string() + suffix);
    {
        auto db = open_plain(fresh, true);
        must_execute(db.get(), "BEGIN IMMEDIATE");
        plain_fill(db.get(), documents);
    }
    std::filesystem::rename(fresh, file);
}

// A one-word query as a prefix, several words joined by OR, as a type-ahead
// search over plain FTS5 would ask.
std::string plain_expression(std::string_view q) {
    auto tokens = tokenize(q);
    if (tokens.size() == 1) return fts5_string(tokens.front()) + "*";
    std::string expression;
    for (const std::string& token : tokens) {
        if (!expression.empty()) expression += " OR ";
        expression += fts5_string(token);
    }
    return expression;
}

// The ten best with their stored texts, and the count of every match.
std::uint64_t plain_search(const std::filesystem::path& file, std::string_view q) {
    auto db = open_plain(file, false);
    std::string expression = plain_expression(q);
    if (expression.empty()) return 0;
    auto top = must_prepare(db.get(), k_plain_top);
    sqlite3_bind_text64(top.get(), 1, expression.data(), expression.size(), SQLITE_STATIC,
                        SQLITE_UTF8);
    std::size_t bytes = 0;
    while (sqlite3_step(top.get()) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(top.get()); ++i) {
            benchmark::DoNotOptimize(sqlite3_column_text(top.get(), i));
            bytes += static_cast<std::size_t>(sqlite3_column_bytes(top.get(), i));
        }
    }
    benchmark::DoNotOptimize(bytes);
    auto count = must_prepare(db.get(), k_plain_count);
    sqlite3_bind_text64(count.get(), 1, expression.data(), expression.size(), SQLITE_STATIC,
                        SQLITE_UTF8);
    if (sqlite3_step(count.get()) != SQLITE_ROW) die(sqlite3_errmsg(db.get()));
    return static_cast<std::uint64_t>(sqlite3_column_int64(count.get(), 0));
}

// ---- Xapian: our tokens with positions, one term prefix per field.

struct XapianField {
    FieldHandle field;
    const char* prefix;
};

// In the order of the search's prefix clauses.
std::array<XapianField, 5> xapian_fields() {
    SchemaConfig c = build_schema();
    return {{{c.new_file_name_path, "B"},
             {c.old_file_name_path, "A"},
             {c.ocr_texts, "C"},
             {c.image_understanding, "D"},
             {c.keywords, "E"}}};
}

// One shard's worth of documents, made in memory and written with one commit.
constexpr std::size_t k_xapian_shard_documents = 100'000;

void xapian_build_shard(const std::string& dir, const std::vector<StoredDocument>& documents,
                        std::size_t begin, std::size_t end) {
    Xapian::WritableDatabase db(dir, Xapian::DB_CREATE_OR_OVERWRITE | Xapian::DB_NO_SYNC);
    const auto fields = xapian_fields();
    for (std::size_t i = begin; i < end; ++i) {
        const StoredDocument& document = documents[i];
        Xapian::Document doc;
        Xapian::termpos position = 0;
        for (const XapianField& field : fields) {
            const auto& value = document.values[field.field];
            if (!value) continue;
            for (const std::string& token : tokenize(*value))
                doc.add_posting(field.prefix + token, ++position);
            // A gap, so that no phrase spans two fields.
            position += 100;
        }
        std::string data;
        for (const auto& value : document.values) data.append(value.value_or("")).push_back('\n');
        doc.set_data(data);
        db.add_document(doc);
    }
    db.commit();
}

// Xapian slows down badly when it merges many flushes into one growing
// database, so the documents go into shards of 100,000 (each flushed once,
// a few built at a time), which are then compacted into one database with
// their document ids in order: the form a large Xapian index is best kept in.
void xapian_build(const std::filesystem::path& dir, const std::vector<StoredDocument>& documents) {
    ::setenv("XAPIAN_FLUSH_THRESHOLD", std::to_string(k_xapian_shard_documents + 1).c_str(), 1);
    std::vector<std::string> shards;
    for (std::size_t begin = 0; begin < documents.size(); begin += k_xapian_shard_documents)
        shards.push_back((dir / ("shard-" + std::to_string(shards.size()))).string());
    constexpr std::size_t k_builders = 3;
    std::atomic<std::size_t> next = 0;
    std::vector<std::jthread> builders;
    for (std::size_t b = 0; b < std::min(k_builders, shards.size()); ++b) {
        builders.emplace_back([&] {
            for (std::size_t shard = next++; shard < shards.size(); shard = next++) {
                std::size_t begin = shard * k_xapian_shard_documents;
                xapian_build_shard(shards[shard], documents, begin,
                                   std::min(documents.size(), begin + k_xapian_shard_documents));
            }
        });
    }
    builders.clear();
    Xapian::Database sources;
    for (const std::string& shard : shards) sources.add_database(Xapian::Database(shard));
    sources.compact((dir / "db").string());
    for (const std::string& shard : shards) std::filesystem::remove_all(shard);
}

// Five prefix clauses (the first 50 terms of each field, as one synonym) OR
// the query's words in any of the five fields; the ten best with their data,
// and the exact count.
std::uint64_t xapian_search(const std::filesystem::path& dir, std::string_view q) {
    Xapian::Database db((dir / "db").string());
    std::vector<Xapian::Query> clauses;
    const auto fields = xapian_fields();
    if (!q.empty()) {
        for (const XapianField& field : fields) {
            clauses.emplace_back(Xapian::Query::OP_WILDCARD, field.prefix + std::string(q),
                                 k_prefix_terms, Xapian::Query::WILDCARD_LIMIT_FIRST);
        }
    }
    for (const std::string& token : tokenize(q)) {
        for (const XapianField& field : fields) clauses.emplace_back(field.prefix + token);
    }
    Xapian::Enquire enquire(db);
    enquire.set_query(Xapian::Query(Xapian::Query::OP_OR, clauses.begin(), clauses.end()));
    Xapian::MSet hits = enquire.get_mset(0, k_top, db.get_doccount());
    for (auto it = hits.begin(); it != hits.end(); ++it)
        benchmark::DoNotOptimize(it.get_document().get_data());
    return hits.get_matches_estimated();
}

// ---- The corpus of one size: the documents, our index and both baselines.

bool& with_xapian() {
    static bool with = true;
    return with;
}

struct Corpus {
    std::vector<StoredDocument> documents;
    Slot<SearchIndex> index;
    Slot<SchemaConfig> schema;
    std::filesystem::path plain_file;
    std::filesystem::path xapian_dir;
};

Corpus& corpus(int documents) {
    static std::map<int, Corpus> corpora;
    auto [it, made] = corpora.try_emplace(documents);
    Corpus& c = it->second;
    if (!made) return c;
    c.documents = generated_documents(documents);
    auto index = SearchIndex::create(bench_folder() / ("index-" + std::to_string(documents)),
                                     build_schema().schema);
    if (!index) die(index.error().message());
    rebuild(*index, c.documents);
    c.index.lock().value() = std::move(*index);
    c.schema.lock().value() = build_schema();
    c.plain_file = cached("fts5", documents,
                          [&](const std::filesystem::path& dir) {
                              plain_rebuild(dir / k_plain_file, c.documents);
                          }) /
                   k_plain_file;
    if (with_xapian()) {
        c.xapian_dir = cached("xapian-compacted", documents, [&](const std::filesystem::path& dir) {
            xapian_build(dir, c.documents);
        });
    }
    return c;
}

// Each round runs the three searches one after the other, so that they share
// the machine's load; the time shown is ours.
void search_side_by_side(benchmark::State& state, int documents, const std::string& q) {
    Corpus& c = corpus(documents);
    Timings ours, fts5, xapian;
    std::uint64_t our_hits = 0, fts5_hits = 0, xapian_hits = 0;
    for (auto _ : state) {
        auto answer = ours.measure([&] { return search_index(c.index, c.schema, q); });
        if (!answer) {
            state.SkipWithError(answer.error().c_str());
            return;
        }
        our_hits = (*answer)["total_hits"].get<std::uint64_t>();
        state.SetIterationTime(ours.last_wall());
        fts5_hits = fts5.measure([&] { return plain_search(c.plain_file, q); });
        if (with_xapian())
            xapian_hits = xapian.measure([&] { return xapian_search(c.xapian_dir, q); });
    }
    state.counters["cpu_vs_fts5"] = ours.cpu_ratio(fts5);
    state.counters["median_ms"] = ours.median_wall() * 1e3;
    state.counters["fts5_ms"] = fts5.median_wall() * 1e3;
    state.counters["vs_fts5"] = ours.wall_ratio(fts5);
    state.counters["total_hits"] = static_cast<double>(our_hits);
    state.counters["fts5_hits"] = static_cast<double>(fts5_hits);
    if (with_xapian()) {
        state.counters["cpu_vs_xapian"] = ours.cpu_ratio(xapian);
        state.counters["xapian_ms"] = xapian.median_wall() * 1e3;
        state.counters["vs_xapian"] = ours.wall_ratio(xapian);
        state.counters["xapian_hits"] = static_cast<double>(xapian_hits);
    }
}

// A rebuild over an index that already holds as many documents, as after
// every rename run, beside two plain FTS5 rebuilds of the same documents: in
// place (dropping the table and filling it again in one transaction, what a
// plain FTS5 table does) and beside (a new file renamed over the old one, as
// ours works). The documents are made beforehand, as the history table holds
// them. vs_fts5 is ours against the first, vs_fts5_beside against the second.
void rebuild_side_by_side(benchmark::State& state, int documents) {
    Corpus& c = corpus(documents);
    const SearchIndex& index = *c.index.lock().get();
    Timings ours, fts5, fts5_beside;
    const std::array<std::function<void()>, 3> runs = {
        [&] { ours.measure([&] { rebuild(index, c.documents); }); },
        [&] { fts5.measure([&] { plain_rebuild(c.plain_file, c.documents); }); },
        [&] { fts5_beside.measure([&] { plain_rebuild_beside(c.plain_file, c.documents); }); },
    };
    // Each round starts with the next one, so that none always meets the page
    // cache and the disk as another left them.
    std::size_t first = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < runs.size(); ++k) runs[(first + k) % runs.size()]();
        state.SetIterationTime(ours.last_wall());
        first = (first + 1) % runs.size();
    }
    state.counters["cpu_vs_fts5"] = ours.cpu_ratio(fts5);
    state.counters["median_s"] = ours.median_wall();
    state.counters["fts5_s"] = fts5.median_wall();
    state.counters["fts5_beside_s"] = fts5_beside.median_wall();
    state.counters["vs_fts5"] = ours.wall_ratio(fts5);
    state.counters["vs_fts5_beside"] = ours.wall_ratio(fts5_beside);
    state.counters["us_per_document"] = ours.median_wall() * 1e6 / documents;
}

struct NamedQuery {
    const char* name;
    const char* q;
};
constexpr std::array<NamedQuery, 5> k_queries = {{
    {"one_letter", "s"},
    {"three_letter_prefix", "rep"},
    {"three_letter_prefix_every_document", "scr"},
    {"two_words", "sales report"},
    {"no_hit", "zqxj"},
}};

}  // namespace
}  // namespace quillory

int main(int argc, char** argv) {
    using namespace quillory;
    bool million = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--million") == 0) {
            million = true;
        } else if (std::strcmp(argv[i], "--without-xapian") == 0) {
            with_xapian() = false;
        } else {
            args.push_back(argv[i]);
        }
    }
    std::vector<int> sizes = {100'000};
    if (million) sizes.push_back(1'000'000);

    for (int size : sizes) {
        const int rounds = size >= 1'000'000 ? 11 : 41;
        for (const NamedQuery& query : k_queries) {
            std::string q = query.q;
            benchmark::RegisterBenchmark(
                ("search/" + std::string(query.name) + "/" + std::to_string(size)).c_str(),
                [size, q](benchmark::State& state) { search_side_by_side(state, size, q); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(rounds);
        }
    }
    for (int size : sizes) {
        benchmark::RegisterBenchmark(
            ("rebuild/" + std::to_string(size)).c_str(),
            [size](benchmark::State& state) { rebuild_side_by_side(state, size); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(size >= 1'000'000 ? 3 : 9);
    }

    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
