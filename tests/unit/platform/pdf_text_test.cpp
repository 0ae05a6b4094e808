/*
 * Checks PDF text extraction from bytes and from an open descriptor, the joining of line-end
 * hyphens, stopping once enough words are read, and the word helpers. Fixtures build one page per
 * string, and pdf_columns_bytes sets two strings side by side. Failures are matched by exact
 * message: every unreadable input shares one text, and password protection has its own.
 */
#include "platform/pdf_text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/file_io.hpp"
#include "support/office_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace quillory {
namespace {

using testing::pdf_bytes;

TEST(PdfText, ExtractsTheTextOfEveryPage) {
    // first_words turns each line break into one blank, so both pages read as one line. The
    // parentheses on page two come through as literal text.
    auto text = extract_pdf_text(pdf_bytes({"First page line\nsecond line", "Page (two)"}));
    ASSERT_TRUE(text) << text.error().report();
    EXPECT_EQ(first_words(*text, 100), "First page line second line Page (two)");
}

TEST(PdfText, APdfWithoutTextGivesNothing) {
    // Two empty pages still make a valid document, so extraction succeeds and only the words are
    // empty.
    auto text = extract_pdf_text(pdf_bytes({"", ""}));
    ASSERT_TRUE(text) << text.error().report();
    EXPECT_EQ(first_words(*text, 500), "");
}

TEST(PdfText, RefusesLockedAndDamagedDocuments) {
    struct Case {
        std::string label;
        std::string bytes;
        std::string message;
    };
    const std::string good = pdf_bytes({"text"});
    // A zip signature, no bytes at all and the first 20 bytes of a good file all give the same
    // message. Only the file built with the second pdf_bytes argument set gets its own.
    const std::vector<Case> cases = {
        {"password", pdf_bytes({"secret words"}, true), "PDF is password-protected"},
        {"not a pdf", "PK\x03\x04 this is a zip pretending", "Not a readable PDF document"},
        {"empty", "", "Not a readable PDF document"},
        {"truncated", good.substr(0, 20), "Not a readable PDF document"},
    };
    for (const auto& c : cases) {
        auto text = extract_pdf_text(c.bytes);
        ASSERT_FALSE(text) << c.label;
        EXPECT_EQ(text.error().message(), c.message) << c.label;
    }
}

TEST(PdfText, ColumnsComeInReadingOrderWithLineEndHyphensJoined) {
    // Both columns end mid-word or on a dash. The expected text reads the left column whole before
    // the right, joins taki-/mata and well-/known, and keeps one dash where a line ended and the
    // next began with a dash.
    auto text = extract_pdf_text(testing::pdf_columns_bytes({
        "This is a sample document\nwith two columns filled\nwith words, no sea taki-\nmata "
        "sanctus est.",
        "Sed diam turpis,\nmolestie vitae, well-\nknown and a dash -\n- between.",
    }));
    ASSERT_TRUE(text) << text.error().report();
    EXPECT_EQ(first_words(*text, 100),
              "This is a sample document with two columns filled with words, no sea takimata "
              "sanctus est. Sed diam turpis, molestie vitae, wellknown and a dash - between.");
}

TEST(PdfText, LineEndHyphensJoinAsPdftotextJoinsThem) {
    // A hyphen ending a line is dropped and the next line pulled up only when that line is not
    // empty. A hyphen before a blank line or at the very end stays, and one inside a line is left
    // alone.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"taki-\nmata", "takimata"},
        {"well-\nknown\nnext", "wellknown\nnext"},
        {"column end-\n\nnext column", "column end-\n\nnext column"},
        {"last line-\n", "last line-\n"},
        {"a - b", "a - b"},
        {"-\nx", "x"},
    };
    for (const auto& [page, joined] : cases) EXPECT_EQ(join_line_end_hyphens(page), joined) << page;
}

TEST(PdfText, PagesAreTakenOnlyUntilTheWordsAreThere) {
    const std::string bytes = pdf_bytes({"one two three", "four five six", "seven eight"});
    struct Case {
        std::size_t max_words;
        std::string words;
    };
    // The first two pages hold three words each, and pages are read whole. A limit of 5 therefore
    // takes all six words, 3 is met by page one, 0 reads nothing and 100 takes every page.
    for (const Case& c : {Case{5, "one two three four five six"}, Case{3, "one two three"},
                          Case{0, ""}, Case{100, "one two three four five six seven eight"}}) {
        auto text = extract_pdf_text(bytes, c.max_words);
        ASSERT_TRUE(text) << text.error().report();
        EXPECT_EQ(first_words(*text, 100), c.words) << c.max_words;
    }
}

// Poppler reads the file open at the descriptor, not whatever its path names
// by then, and gives what the same bytes in memory give.
TEST(PdfText, AnOpenFileReadsAsItsBytesDo) {
    const std::string good = pdf_bytes({"First page line\nsecond line", "Page (two)"});
    const std::vector<std::string> cases = {
        good,
        testing::pdf_columns_bytes({"two col-\numns", "side by side"}),
        pdf_bytes({"secret words"}, true),
        "PK\x03\x04 this is a zip pretending",
        "",
        good.substr(0, 20),
    };
    testing::TempDir dir;
    const std::filesystem::path path = dir / "doc.pdf";
    for (std::size_t max_words : {std::size_t{3}, std::size_t{100}}) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            // The case is unlinked after opening and the good document is written at its path. A
            // reader that reopened by name would return the good text instead.
            std::ofstream(path, std::ios::binary | std::ios::trunc) << cases[i];
            auto file = open_bounded_file(path.string(), k_max_document_bytes);
            ASSERT_TRUE(file) << file.error().report();
            std::filesystem::remove(path);
            std::ofstream(path, std::ios::binary) << good;  // another file at the path

            auto from_file = extract_pdf_file_text(file->fd.get(), max_words);
            auto from_bytes = extract_pdf_text(cases[i], max_words);
            ASSERT_EQ(bool(from_file), bool(from_bytes)) << i;
            if (from_bytes) {
                EXPECT_EQ(*from_file, *from_bytes) << i;
            } else {
                EXPECT_EQ(from_file.error().message(), from_bytes.error().message()) << i;
            }
            std::filesystem::remove(path);
        }
    }
}

TEST(Words, SplitAtUnicodeWhiteSpaceAndJoinWithOneBlank) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string first;
        std::size_t count;
    };
    // count_words counts every word while first_words stops at the limit, as the six-word and
    // zero-limit cases show. No-break, em, ideographic and line separator spaces split words, but
    // the zero-width space does not.
    const std::vector<Case> cases = {
        {"", 5, "", 0},
        {"  \n\t ", 5, "", 0},
        {"one", 5, "one", 1},
        {"  one,  two.\n\nthree\r\n", 5, "one, two. three", 3},
        {"a b c d e f", 3, "a b c", 6},
        {"non\u00a0breaking\u2003em\u3000ideographic\u2028line", 10,
         "non breaking em ideographic line", 5},
        {"zero\u200bwidth", 5, "zero\u200bwidth", 1},  // not white space
        {"Grüße\tfrom 東京", 5, "Grüße from 東京", 3},
        {"x y", 0, "", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(first_words(c.text, c.limit), c.first) << c.text;
        EXPECT_EQ(count_words(c.text), c.count) << c.text;
    }
}

TEST(Words, TrimTakesUnicodeWhiteSpaceFromBothEnds) {
    EXPECT_EQ(trim_white_space(""), "");
    EXPECT_EQ(trim_white_space(" \n\t"), "");
    // The ideographic space in front is trimmed, while the double blank inside stays.
    EXPECT_EQ(trim_white_space("\u3000 a  b\n"), "a  b");
    EXPECT_EQ(trim_white_space("/a.png<-|->/b.png\n"), "/a.png<-|->/b.png");
}

TEST(Words, SevenHundredWordsGiveTheFirstFiveHundred) {
    // Ten words a line, twenty lines a page, blanks and line breaks mixed (runs of
    // blanks that do not line up, which reading order would take for columns).
    std::vector<std::string> pages(4);
    std::string expected;
    // Word i goes to page (i-1)/200, so 700 words fill four pages. Every tenth word ends a line,
    // other multiples of 3 are followed by three blanks and the rest by one. Only words 1 to 500
    // are expected.
    for (int i = 1; i <= 700; ++i) {
        std::string& page = pages[(i - 1) / 200];
        page += "w" + std::to_string(i) + (i % 10 == 0 ? "\n" : i % 3 ? " " : "   ");
        if (i <= 500) expected += (i > 1 ? " " : "") + ("w" + std::to_string(i));
    }
    auto extracted = extract_pdf_text(pdf_bytes(pages));
    ASSERT_TRUE(extracted);
    EXPECT_EQ(first_words(*extracted, 500), expected);
}

}  // namespace
}  // namespace quillory
