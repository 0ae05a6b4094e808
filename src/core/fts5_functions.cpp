#include "core/fts5_functions.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <memory>

#include "core/bm25.hpp"
#include "core/fts_tokenizer.hpp"
#include "core/sqlite_handle.hpp"

namespace quillory {
namespace {

constexpr const char* k_columns_function = "quillory_columns";
constexpr const char* k_gate_function = "quillory_score_gate";
constexpr const char* k_walk_function = "quillory_walk_phrases";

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

}  // namespace

Result<void> register_walk_function(sqlite3* db, WalkState* walk) {
    auto api = find_fts5_api(db);
    if (!api) return std::unexpected(api.error());
    if ((*api)->xCreateFunction(*api, k_walk_function, walk, walk_phrases_function, nullptr) !=
        SQLITE_OK)
        return sqlite_error(db);
    return {};
}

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

}  // namespace quillory
