/*
 * Checks how a RenameResponse, the per-file record of a rename queue, is written to and read from
 * JSON text. Entries go through to_json and then to_compact_json to get exact text, and come back
 * through rename_response_from_text; a whole queue goes through to_queue_json_text and
 * queue_from_json_text. The expected texts fix the key order and the escaping, so any change to
 * field order or formatting shows up here first. Read failures are compared word for word,
 * including line and column, and to_debug_text is checked for its field-by-field form.
 */
#include "rename/rename_response.hpp"

#include <gtest/gtest.h>

namespace quillory {
namespace {

// Expected compact text for the entry that fresh_queue_entry makes. The old path and file_name
// both hold the given path, and new_file_name holds the placeholder. The other eight keys are
// null, all keys appear in declaration order, and there are no spaces.
constexpr const char* k_fresh_text =
    R"({"new_file_full_path":null,"old_file_full_path":"/Users/me/Desktop/a.png",)"
    R"("file_name":"/Users/me/Desktop/a.png","new_file_name":"Yet to be renamed",)"
    R"("rename_in_progress":null,"success":null,"error":null,"ocr_texts":null,)"
    R"("image_understanding":null,"keywords":null,"progress":null})";

// Sets every optional except progress. The values mix non-ASCII text, an en dash, quotes, a
// newline, an empty string and an empty list, so the round trip shows that empty values stay
// distinct from absent ones and that escapes survive.
RenameResponse renamed_entry() {
    RenameResponse e;
    e.new_file_full_path = "/Users/me/Desktop/Größe – notes.png";
    e.old_file_full_path = "/Users/me/Desktop/IMG 1.png";
    e.file_name = "/Users/me/Desktop/IMG 1.png";
    e.new_file_name = "/Users/me/Desktop/Größe – notes.png";
    e.rename_in_progress = false;
    e.success = true;
    e.error = "";
    // The second text holds a quote pair and a trailing newline, which must appear escaped as \"
    // and \n in the written text.
    e.ocr_texts = std::vector<std::string>{"Total: 12 €", "line \"two\"\n"};
    e.image_understanding = "A receipt";
    e.keywords = std::vector<std::string>{};
    return e;
}

// Non-ASCII characters are written as raw UTF-8 while quotes and newlines are escaped. progress
// stays null because renamed_entry leaves it unset.
constexpr const char* k_renamed_text =
    R"({"new_file_full_path":"/Users/me/Desktop/Größe – notes.png",)"
    R"("old_file_full_path":"/Users/me/Desktop/IMG 1.png","file_name":"/Users/me/Desktop/IMG 1.png",)"
    R"("new_file_name":"/Users/me/Desktop/Größe – notes.png","rename_in_progress":false,)"
    R"("success":true,"error":"","ocr_texts":["Total: 12 €","line \"two\"\n"],)"
    R"("image_understanding":"A receipt","keywords":[],"progress":null})";

TEST(RenameResponse, FreshEntryIsWrittenWithAllElevenKeys) {
    RenameResponse fresh = fresh_queue_entry("/Users/me/Desktop/a.png");
    EXPECT_EQ(fresh.file_name, "/Users/me/Desktop/a.png");
    EXPECT_EQ(fresh.old_file_full_path, "/Users/me/Desktop/a.png");
    EXPECT_EQ(fresh.new_file_name, "Yet to be renamed");
    // The whole eleven-key text must match, so a missing key or a reordered one fails here even
    // when the fields checked above are right.
    EXPECT_EQ(to_compact_json(to_json(fresh)), k_fresh_text);
}

TEST(RenameResponse, WritesCompactlyAndReadsBackTheSame) {
    const RenameResponse entry = renamed_entry();
    const std::string text = to_compact_json(to_json(entry));
    EXPECT_EQ(text, k_renamed_text);

    // Reading the text back must give an entry equal to the original, so the empty error and the
    // empty keywords must come back as set values, not as absent ones.
    auto from_text = rename_response_from_text(text);
    ASSERT_TRUE(from_text) << from_text.error().message();
    EXPECT_EQ(*from_text, entry);
}

TEST(RenameResponse, QueueTextRoundTrips) {
    // An empty queue is written as [] with no spaces.
    EXPECT_EQ(to_queue_json_text({}), "[]");
    const std::vector<RenameResponse> queue = {renamed_entry(),
                                               fresh_queue_entry("/Users/me/Desktop/a.png")};
    const std::string text = to_queue_json_text(queue);
    // A queue is its entries' compact texts joined by commas inside brackets, with no whitespace
    // between them.
    EXPECT_EQ(text, std::string("[") + k_renamed_text + "," + k_fresh_text + "]");
    auto back = queue_from_json_text(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, queue);
    // Whitespace around and inside the brackets is accepted on read.
    auto empty = queue_from_json_text(" [ ]\n");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(RenameResponse, ReadsAnAnswerWithExtraKeysAndPositionalArrays) {
    // Unknown keys such as confidence are ignored. Keys left out read as absent, so success stays
    // empty rather than false.
    auto answer = rename_response_from_text(
        R"({"file_name":"IMG 1.png","new_file_name":"receipt-cafe","ocr_texts":["12 €"],)"
        R"("keywords":["receipt","cafe"],"image_understanding":"A receipt","confidence":0.9,)"
        R"("error":null})");
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->new_file_name, "receipt-cafe");
    EXPECT_EQ(answer->keywords, (std::vector<std::string>{"receipt", "cafe"}));
    EXPECT_FALSE(answer->error);
    EXPECT_FALSE(answer->success);

    // An array is read by position in field order: index 1 is old_file_full_path, 4 is
    // rename_in_progress, 7 is ocr_texts and 10 is progress.
    auto positional = rename_response_from_text(
        R"([null,"/a.png","/a.png","b",true,false,"",["t"],null,null,"50%"])");
    ASSERT_TRUE(positional) << positional.error().message();
    EXPECT_EQ(positional->old_file_full_path, "/a.png");
    EXPECT_EQ(positional->rename_in_progress, true);
    EXPECT_EQ(positional->ocr_texts, std::vector<std::string>{"t"});
    EXPECT_EQ(positional->progress, "50%");
}

TEST(RenameResponse, ReadFailuresCarryTheReadersMessage) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Columns count characters up to where the reader stopped: the 17-character {"file_name":"a"}
    // reports column 17, its end, and {} reports 2. Only file_name and new_file_name are required.
    // A key that differs only in case is treated as unknown, so file_name is still missing. Arrays
    // must hold exactly eleven elements, and trailing content after the object is rejected.
    const std::vector<Case> cases = {
        {R"({"file_name":"a"})", "missing field `new_file_name` at line 1 column 17"},
        {R"({"new_file_name":"b"})", "missing field `file_name` at line 1 column 21"},
        {"{}", "missing field `file_name` at line 1 column 2"},
        {R"({"File_name":"a","new_file_name":"b"})",
         "missing field `file_name` at line 1 column 37"},
        {R"({"file_name":null,"new_file_name":"b"})",
         "invalid type: null, expected a string at line 1 column 17"},
        {R"({"file_name":7,"new_file_name":"b"})",
         "invalid type: integer `7`, expected a string at line 1 column 14"},
        {R"({"file_name":"a","new_file_name":"b","file_name":"c"})",
         "duplicate field `file_name` at line 1 column 48"},
        {R"({"file_name":"a","new_file_name":"b","success":"yes"})",
         "invalid type: string \"yes\", expected a boolean at line 1 column 52"},
        {R"({"file_name":"a","new_file_name":"b","keywords":"x"})",
         "invalid type: string \"x\", expected a sequence at line 1 column 51"},
        {R"({"file_name":"a","new_file_name":"b","progress":5})",
         "invalid type: integer `5`, expected a string at line 1 column 49"},
        {R"([null,null,"a"])",
         "invalid length 3, expected struct RenameResponse with 11 elements at line 1 column 15"},
        {R"([null,null,"a","b",null,null,null,null,null,null,null,null])",
         "invalid length 12, expected struct RenameResponse with 11 elements at line 1 column 59"},
        {R"("a")", "invalid type: string \"a\", expected struct RenameResponse at line 1 column 3"},
        {"",
         "syntax error while parsing value - unexpected end of input; expected '[', '{', or "
         "a literal at line 1 column 0"},
        {R"({"file_name":"a","new_file_name":"b"} [])",
         "syntax error while parsing value - unexpected '['; expected end of input at line 1 "
         "column 39"},
    };
    for (const auto& c : cases) {
        auto result = rename_response_from_text(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().message(), c.message) << c.text;
    }
}

TEST(RenameResponse, DebugTextNamesEveryField) {
    // The path holds quotes to show that the debug text escapes them. Set optionals print as
    // Some(...), absent ones as None, and the two required strings print bare in quotes.
    RenameResponse fresh = fresh_queue_entry("/a \"b\".png");
    EXPECT_EQ(
        to_debug_text(fresh),
        "RenameResponse { new_file_full_path: None, old_file_full_path: "
        "Some(\"/a \\\"b\\\".png\"), file_name: \"/a \\\"b\\\".png\", new_file_name: \"Yet to "
        "be renamed\", rename_in_progress: None, success: None, error: None, ocr_texts: "
        "None, image_understanding: None, keywords: None, progress: None }");
    // Only the start of ocr_texts is checked. It shows the € sign printed as it is, inside a Some
    // list.
    EXPECT_NE(to_debug_text(renamed_entry()).find("ocr_texts: Some([\"Total: 12 €\", "),
              std::string::npos);
}

}  // namespace
}  // namespace quillory
