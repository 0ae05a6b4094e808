// Latency of the search command over generated history-like indexes, and the
// time of a full rebuild. Run: build/bench/bench_search
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/index_schema.hpp"
#include "core/search_command.hpp"
#include "core/search_index.hpp"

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

// A folder for the generated indexes, removed at exit.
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

// Empties the index and fills it with the documents, as a rebuild does.
void rebuild(const SearchIndex& index, const std::vector<StoredDocument>& documents) {
    auto writer = index.writer();
    if (!writer || !writer->clear_all() || !writer->commit()) std::abort();
    for (const StoredDocument& document : documents) {
        if (!writer->add_document(document)) std::abort();
    }
    if (!writer->commit()) std::abort();
}

struct Fixture {
    Slot<SearchIndex> index;
    Slot<SchemaConfig> schema;
};

// One index per size, made once.
Fixture& fixture(int documents) {
    static std::map<int, Fixture> fixtures;
    auto [it, made] = fixtures.try_emplace(documents);
    if (made) {
        auto dir = bench_folder() / ("index-" + std::to_string(documents));
        auto index = SearchIndex::create(dir, build_schema().schema);
        if (!index) std::abort();
        rebuild(*index, generated_documents(documents));
        it->second.index.lock().value() = std::move(*index);
        it->second.schema.lock().value() = build_schema();
    }
    return it->second;
}

void search(benchmark::State& state, const char* query) {
    Fixture& f = fixture(static_cast<int>(state.range(0)));
    std::uint64_t hits = 0;
    for (auto _ : state) {
        auto answer = search_index(f.index, f.schema, query);
        if (!answer) {
            state.SkipWithError(answer.error().c_str());
            return;
        }
        hits = (*answer)["total_hits"].get<std::uint64_t>();
        benchmark::DoNotOptimize(answer);
    }
    state.counters["total_hits"] = static_cast<double>(hits);
}

// A rebuild over an index that already holds as many documents, as after
// every rename run; the documents are made beforehand, as the history table
// holds them.
void rebuild_time(benchmark::State& state) {
    auto documents = generated_documents(static_cast<int>(state.range(0)));
    auto index = SearchIndex::create(bench_folder() / "rebuild", build_schema().schema);
    if (!index) std::abort();
    rebuild(*index, documents);
    for (auto _ : state) rebuild(*index, documents);
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(10'000)
        ->Arg(100'000)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("max", [](const std::vector<double>& v) {
            return *std::max_element(v.begin(), v.end());
        });
}

BENCHMARK_CAPTURE(search, one_letter, "s")->Apply(sizes);
BENCHMARK_CAPTURE(search, three_letter_prefix, "rep")->Apply(sizes);
BENCHMARK_CAPTURE(search, three_letter_prefix_every_document, "scr")->Apply(sizes);
BENCHMARK_CAPTURE(search, two_words, "sales report")->Apply(sizes);
BENCHMARK_CAPTURE(search, no_hit, "zqxj")->Apply(sizes);
BENCHMARK(rebuild_time)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace quillory

BENCHMARK_MAIN();
