/*
 * Cuts UTF-8 text into lower-cased tokens of letters and digits, and plugs that cutter into
 * SQLite's FTS5 as a custom tokenizer. for_each_token is the one scanner. tokenize collects its
 * tokens for callers, and run_tokenizer hands them to FTS5's callback with byte offsets, also
 * reporting document tokens to an optional DocumentTokenSink. The sink given to
 * register_fts_tokenizer becomes the user data that FTS5 passes to create_tokenizer, which stores
 * it in each instance. Registration goes through the module pointer that find_fts5_api fetches, so
 * that lookup must succeed first.
 */
#include "core/fts_tokenizer.hpp"

#include <sqlite3.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <new>

namespace quillory {
namespace {

// fts5(?1) writes the module pointer into a pointer bound under exactly this type name, so the two
// strings must agree with what FTS5 checks.
constexpr const char* k_fts5_api_query = "SELECT fts5(?1)";
constexpr const char* k_fts5_api_pointer_type = "fts5_api_ptr";

// This is the fast path for ASCII. Any other ASCII byte separates tokens, so "_" or "-" splits
// words.
bool is_ascii_word_byte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A token starts on an alphabetic code point or on any number category (digits, letter numbers,
// other numbers).
bool is_word_start(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

// Combining marks may continue a token but never start one. A mark after a space is skipped as a
// separator, while "e" followed by a combining accent stays one token.
bool is_word_continuation(UChar32 c) {
    return is_word_start(c) || (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
}

void append_lowercase(std::string_view text, std::string& out) {
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0,
                              icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                              sink, nullptr, status);
    // If ICU reports failure, the raw bytes are appended, so the token is never lost.
    if (U_FAILURE(status)) out.append(text);
}

// Calls sink(token, begin, end) for each token; stops at and returns the first
// non-zero answer of sink. begin and end are byte offsets into text.
template <class Sink>
int for_each_token(std::string_view text, Sink&& sink) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    std::string token;
    int32_t i = 0;
    while (i < length) {
        // Skip to the start of the next token.
        int32_t begin = i;
        // Stays true only while every byte of the run is ASCII. That lets lower-casing skip ICU.
        bool ascii_only = true;
        if (bytes[i] < 0x80) {
            if (!is_ascii_word_byte(bytes[i])) {
                ++i;
                continue;
            }
            ++i;
        } else {
            UChar32 c;
            // U8_NEXT moves i past the whole sequence, or past ill-formed bytes with c negative.
            // Either way the loop resumes at the new i, so ill-formed bytes act as separators.
            U8_NEXT(bytes, i, length, c);
            if (c < 0 || !is_word_start(c)) continue;
            ascii_only = false;
        }
        // Extend the run.
        while (i < length) {
            if (bytes[i] < 0x80) {
                if (!is_ascii_word_byte(bytes[i])) break;
                ++i;
                continue;
            }
            // Decodes into next rather than i. A code point that ends the run is left unconsumed,
            // and the outer loop examines it again.
            int32_t next = i;
            UChar32 c;
            U8_NEXT(bytes, next, length, c);
            if (c < 0 || !is_word_continuation(c)) break;
            ascii_only = false;
            i = next;
        }
        // raw keeps the source bytes. begin and end stay offsets into the input, even when
        // lowering changes the length, as "İ" (2 bytes) becoming "i̇" (3 bytes) does.
        std::string_view raw =
            text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin));
        token.clear();
        if (ascii_only) {
            token.reserve(raw.size());
            // In an ASCII run, only A to Z are shifted, so "ABc1" becomes "abc1" with the same
            // length.
            for (char c : raw)
                token.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        } else {
            append_lowercase(raw, token);
        }
        // A non-zero answer ends the scan and is returned, which is how an error from FTS5's
        // callback stops tokenizing.
        if (int rc = sink(std::string_view(token), begin, i); rc != 0) return rc;
    }
    return 0;
}

// The tokenizer instance is the sink given at registration, or a null one.
struct TokenizerInstance {
    // Null when registered without a sink. Every instance made from one registration shares the
    // same sink.
    DocumentTokenSink* sink = nullptr;
};

// Tokenizer arguments from the table definition are ignored. The nothrow allocation turns failure
// into SQLITE_NOMEM instead of an exception crossing into C.
int create_tokenizer(void* user_data, const char**, int, Fts5Tokenizer** out) {
    auto* instance =
        new (std::nothrow) TokenizerInstance{static_cast<DocumentTokenSink*>(user_data)};
    if (instance == nullptr) return SQLITE_NOMEM;
    *out = reinterpret_cast<Fts5Tokenizer*>(instance);
    return SQLITE_OK;
}

void delete_tokenizer(Fts5Tokenizer* instance) {
    delete reinterpret_cast<TokenizerInstance*>(instance);
}

int run_tokenizer(Fts5Tokenizer* instance, void* context, int flags, const char* text, int length,
                  int (*on_token)(void*, int, const char*, int, int, int)) {
    DocumentTokenSink* sink = reinterpret_cast<TokenizerInstance*>(instance)->sink;
    // Only document text reaches the sink. Query text is tokenized with no sink.
    if (sink != nullptr && (flags & FTS5_TOKENIZE_DOCUMENT) == 0) sink = nullptr;
    // start_text runs before the empty-text return, so even an empty or null column opens a new
    // text for the sink.
    if (sink != nullptr) sink->start_text();
    if (text == nullptr || length <= 0) return SQLITE_OK;
    return for_each_token(std::string_view(text, static_cast<std::size_t>(length)),
                          [&](std::string_view token, int32_t begin, int32_t end) {
                              if (sink != nullptr) sink->add_token(token);
                              // A flag value of 0 marks no colocated synonym. The token data lives
                              // in a reused buffer, so it is valid only during this callback.
                              return on_token(context, 0, token.data(),
                                              static_cast<int>(token.size()), begin, end);
                          });
}

}  // namespace

std::string lowercase_full(std::string_view text) {
    std::string out;
    // Reserving the input size fits the usual case, where lowering keeps the byte length.
    out.reserve(text.size());
    append_lowercase(text, out);
    return out;
}

std::vector<std::string> tokenize(std::string_view text) {
    std::vector<std::string> tokens;
    // Returning 0 keeps the scan going, so every token is collected.
    for_each_token(text, [&](std::string_view token, int32_t, int32_t) {
        tokens.emplace_back(token);
        return 0;
    });
    return tokens;
}

Result<fts5_api*> find_fts5_api(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, k_fts5_api_query, -1, &statement, nullptr) != SQLITE_OK) {
        return fail(sqlite3_errmsg(db));
    }
    fts5_api* api = nullptr;
    // No destructor is bound. Stepping fts5(?1) fills api, and the step's own result is not
    // checked: api staying null is the failure signal.
    sqlite3_bind_pointer(statement, 1, &api, k_fts5_api_pointer_type, nullptr);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (api == nullptr) return fail("FTS5 is not available in this SQLite library");
    return api;
}

Result<void> register_fts_tokenizer(sqlite3* db) { return register_fts_tokenizer(db, nullptr); }

Result<void> register_fts_tokenizer(sqlite3* db, DocumentTokenSink* sink) {
    auto api = find_fts5_api(db);
    if (!api) return std::unexpected(api.error());

    // FTS5 copies the method table, so a local one is enough. A later
    // registration under the same name takes the place of an earlier one.
    fts5_tokenizer tokenizer{create_tokenizer, delete_tokenizer, run_tokenizer};
    // sink becomes the user data for create_tokenizer. The null destroy callback means FTS5 takes
    // no ownership of it.
    if ((*api)->xCreateTokenizer(*api, k_fts_tokenizer_name, sink, &tokenizer, nullptr) !=
        SQLITE_OK) {
        return fail(sqlite3_errmsg(db));
    }
    return {};
}

}  // namespace quillory
