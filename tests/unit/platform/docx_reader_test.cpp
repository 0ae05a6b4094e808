/*
 * Exercises read_docx from end to end. Fixture helpers build a zipped Word package in memory,
 * read_docx parses it into a Result, and each test inspects either the JSON tree or the error
 * message. The tree is reached either through tree() or by parsing to_json_text(). Every node has
 * a "type" string and a "data" object whose "children" array holds the next level, so paragraph,
 * run and text piece are reached by repeating ["data"]["children"]. The cases cover order, text
 * fidelity, block containers, malformed input, a limit on inflated size, invalid UTF-8 and deep
 * nesting.
 */
#include "platform/docx_reader.hpp"

#include <gtest/gtest.h>

#include "support/office_fixtures.hpp"

namespace quillory {
namespace {

using testing::docx_bytes;
using testing::docx_bytes_with_body;

TEST(DocxReader, RendersParagraphsRunsAndPiecesInOrder) {
    // The fixture takes paragraphs of runs of text pieces: here two paragraphs, the first with
    // runs {"Hello", " world"} and {"!"}, the second with the single run {"Second"}.
    auto doc = read_docx(docx_bytes({{{"Hello", " world"}, {"!"}}, {{"Second"}}}));
    // Streaming report() on failure prints the whole context chain, not only the outermost
    // message.
    ASSERT_TRUE(doc) << doc.error().report();
    // Serializing with to_json_text and parsing it back checks that the emitted text, and not only
    // the in-memory tree, has this shape.
    Json tree = Json::parse(doc->to_json_text());
    const Json& body = tree["document"]["children"];
    ASSERT_EQ(body.size(), 2u);
    EXPECT_EQ(body[0]["type"], "paragraph");
    const Json& runs = body[0]["data"]["children"];
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]["type"], "run");
    EXPECT_EQ(runs[0]["data"]["children"][0]["data"]["text"], "Hello");
    EXPECT_EQ(runs[0]["data"]["children"][1]["data"]["text"], " world");
    EXPECT_EQ(runs[1]["data"]["children"][0]["data"]["text"], "!");
    EXPECT_EQ(body[1]["data"]["children"][0]["data"]["children"][0]["data"]["text"], "Second");
}

TEST(DocxReader, KeepsBlanksEntitiesAndNonAsciiText) {
    // The raw body XML puts several things in one run: a text of only blanks marked
    // xml:space="preserve", escaped entities, a w:tab and a w:br between texts, and non-ASCII
    // text.
    auto doc = read_docx(docx_bytes_with_body(
        "<w:p><w:r><w:t xml:space=\"preserve\">   </w:t><w:t>a &amp; b &lt;c&gt;</w:t>"
        "<w:tab/><w:t>Grüße 日本</w:t><w:br/></w:r></w:p>"));
    ASSERT_TRUE(doc) << doc.error().report();
    const Json& pieces =
        doc->tree()["document"]["children"][0]["data"]["children"][0]["data"]["children"];
    // Five pieces are expected in source order: blank text, entity text, tab, non-ASCII text,
    // break. The all-blank piece is kept rather than dropped.
    ASSERT_EQ(pieces.size(), 5u);
    EXPECT_EQ(pieces[0]["data"]["text"], "   ");
    EXPECT_EQ(pieces[0]["data"]["preserveSpace"], true);
    // The entities are expected to be stored decoded, not as their escaped source.
    EXPECT_EQ(pieces[1]["data"]["text"], "a & b <c>");
    EXPECT_EQ(pieces[2]["type"], "tab");
    EXPECT_EQ(pieces[3]["data"]["text"], "Grüße 日本");
    EXPECT_EQ(pieces[4]["type"], "break");
}

TEST(DocxReader, TablesHyperlinksAndContentControlsKeepTheirPlace) {
    // The body holds one hyperlink inside a paragraph, one table and one content control, and each
    // must stay a single body child in source order.
    auto doc = read_docx(docx_bytes_with_body(
        "<w:p><w:hyperlink><w:r><w:t>link</w:t></w:r></w:hyperlink></w:p>"
        "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
        "<w:sdt><w:sdtPr/><w:sdtContent><w:p><w:r><w:t>inside</w:t></w:r></w:p></w:sdtContent></"
        "w:sdt>"));
    ASSERT_TRUE(doc) << doc.error().report();
    const Json& body = doc->tree()["document"]["children"];
    ASSERT_EQ(body.size(), 3u);
    EXPECT_EQ(body[0]["data"]["children"][0]["type"], "hyperlink");
    EXPECT_EQ(body[1]["type"], "table");
    // Table content nests as data.rows[].cells[].children, unlike the plain children arrays used
    // elsewhere.
    EXPECT_EQ(body[1]["data"]["rows"][0]["cells"][0]["children"][0]["type"], "paragraph");
    // The text inside the content control sits three levels below body[2], the same depth as text
    // under a plain paragraph.
    EXPECT_EQ(body[2]["data"]["children"][0]["data"]["children"][0]["data"]["text"], "inside");
}

TEST(DocxReader, FailsClearlyOnWhatIsNoWordDocument) {
    // A valid package whose last 30 bytes are cut off below to make the truncated case.
    const std::string good = docx_bytes({{{"text"}}});
    struct Case {
        std::string label;
        std::string bytes;
        std::string message_start;
    };
    // The cases fail at different stages: opening the archive, finding the document part, parsing
    // its XML, and checking its root element. Only a message prefix is compared, so parser detail
    // after it may vary.
    const std::vector<Case> cases = {
        {"plain text", "just some text named .docx", "Not a readable zip archive: "},
        {"truncated", good.substr(0, good.size() - 30), "Not a readable zip archive: "},
        {"no document part", testing::zip_bytes({{"word/other.xml", "<x/>"}}),
         "Not a Word document: no word/document.xml in the archive"},
        {"broken xml", testing::zip_bytes({{"word/document.xml", "<w:document><w:body>"}}),
         "Invalid XML in word/document.xml: "},
        {"not a document", testing::zip_bytes({{"word/document.xml", "<other/>"}}),
         "Not a Word document: word/document.xml has no document element"},
    };
    for (const auto& c : cases) {
        auto doc = read_docx(c.bytes);
        ASSERT_FALSE(doc) << c.label;
        EXPECT_TRUE(doc.error().message().starts_with(c.message_start))
            << c.label << ": " << doc.error().message();
    }
}

TEST(DocxReader, AZipBombFailsInsteadOfFillingMemory) {
    // 8 << 20 is 8 MiB of blanks, which compresses to under 100 KiB in the archive, as the next
    // assert checks.
    const std::string padding(8 << 20, ' ');
    const std::string bytes = testing::zip_bytes(
        {{"word/document.xml", "<w:document><w:body>" + padding + "</w:body></w:document>"}});
    ASSERT_LT(bytes.size(), 100u << 10);
    // The second argument caps a part's inflated size at 1 << 20 = 1048576 bytes, the number in
    // the expected message.
    auto doc = read_docx(bytes, 1 << 20);
    ASSERT_FALSE(doc);
    EXPECT_EQ(
        doc.error().message(),
        "Part word/document.xml is larger than 1048576 bytes when inflated; refusing to read it");
    // With the default cap the same archive reads, so the failure above comes only from the
    // explicit limit.
    EXPECT_TRUE(read_docx(bytes));
}

TEST(DocxReader, NonUtf8TextStillRendersAsJson) {
    // The byte \xff never occurs in valid UTF-8. The JSON text must still parse, with that byte
    // replaced by the three-byte replacement character sequence.
    auto doc = read_docx(docx_bytes({{{std::string("bad \xff byte")}}}));
    ASSERT_TRUE(doc);
    Json tree = Json::parse(doc->to_json_text());
    EXPECT_EQ(tree["document"]["children"][0]["data"]["children"][0]["data"]["children"][0]["data"]
                  ["text"],
              "bad \xEF\xBF\xBD byte");
}

TEST(DocxReader, CharactersCutByTheEndOfAnInflatedPieceStayWhole) {
    // Three-byte characters over several 64 KiB pieces: every cut falls at
    // another place inside or between them.
    std::string text;
    // Every seventh character uses the longer sequence, so piece boundaries land at shifting
    // offsets within characters. The invalid byte at the end checks that replacement still happens
    // after all of them.
    for (int i = 0; i < 70'000; ++i) text += i % 7 == 0 ? "\xe6\x97\xa5" : "\xc3\xa9";
    text += " bad \xff end";
    auto doc = read_docx(docx_bytes({{{text}}}));
    ASSERT_TRUE(doc) << doc.error().report();
    std::string expected = text;
    // Only the single invalid byte may change; every multi-byte character split by a boundary must
    // come out intact.
    expected.replace(expected.find('\xff'), 1, "\xEF\xBF\xBD");
    EXPECT_EQ(doc->tree()["document"]["children"][0]["data"]["children"][0]["data"]["children"][0]
                         ["data"]["text"],
              expected);
}

TEST(DocxReader, DeepNestingDoesNotExhaustTheStack) {
    std::string body;
    // 5000 nested content controls would need thousands of stack frames if each level were read by
    // recursion.
    for (int i = 0; i < 5000; ++i) body += "<w:sdt><w:sdtContent>";
    body += "<w:p><w:r><w:t>deep</w:t></w:r></w:p>";
    for (int i = 0; i < 5000; ++i) body += "</w:sdtContent></w:sdt>";
    auto doc = read_docx(docx_bytes_with_body("<w:p><w:r><w:t>top</w:t></w:r></w:p>" + body));
    ASSERT_TRUE(doc) << doc.error().report();
    // Only the count is checked: reading must succeed and yield one top-level body child.
    EXPECT_EQ(doc->tree()["document"]["children"].size(), 1u);
}

}  // namespace
}  // namespace quillory
