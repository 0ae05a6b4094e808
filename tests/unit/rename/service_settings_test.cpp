/*
 * Tests reading the saved API-key settings and the custom prompt. read_keys turns text into a keys
 * value, and to_json writes that value back out, so the first test compares what survives a read
 * and the second compares the start of each refusal message. The SettingFiles fixture gives each
 * test a fresh temporary folder with a conf subfolder and a RecordingAppHandle built on that
 * folder's path. get_api_keys_from_disk and get_custom_prompt_from_disk are then checked against
 * missing files, present files, unreadable files and an unknown app data directory.
 */
#include "rename/service_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"
#include "test_images.hpp"

namespace quillory {
namespace {

using namespace quillory::testing;

// The cases show that unknown fields such as "org" and "added" are dropped and that strings keep
// their spaces. A three-element array fills the fields in order: openai, azure,
// use_vendara_models. Field names are matched exactly, so "Use_Vendara_Models" is ignored and
// every field stays null.
TEST(ReadKeys, AcceptedFormsAndWhatIsForwarded) {
    struct Case {
        std::string text;
        std::string forwarded;  // to_json of what was read
    };
    const std::vector<Case> cases = {
        {"{}", R"({"openai_config":null,"azure_openai_config":null,"use_vendara_models":null})"},
        {R"({"openai_config":{"api_key":" k ","org":"x"},"added":[1],"use_vendara_models":false})",
         R"({"openai_config":{"api_key":" k "},"azure_openai_config":null,"use_vendara_models":false})"},
        {R"({"azure_openai_config":{"endpoint":"https://e","api_key":"a"},"openai_config":null})",
         R"({"openai_config":null,"azure_openai_config":{"api_key":"a","endpoint":"https://e"},"use_vendara_models":null})"},
        {R"([["k"],null,true])",
         R"({"openai_config":{"api_key":"k"},"azure_openai_config":null,"use_vendara_models":true})"},
        {" {\"Use_Vendara_Models\":1}\n",
         R"({"openai_config":null,"azure_openai_config":null,"use_vendara_models":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto keys = read_keys(c.text);
        ASSERT_TRUE(keys) << keys.error().message();
        // Comparing the dumped text also checks key order. The output follows the struct's order,
        // so api_key comes before endpoint even though the input gave endpoint first.
        EXPECT_EQ(to_json(*keys).dump(), c.forwarded);
    }
}

// Some messages end with a line and column position, so only the start is compared. Refusals cover
// missing required fields, wrong value types, a repeated field, wrong array lengths, trailing text
// and empty input.
TEST(ReadKeys, RefusalsCarryTheReadersMessages) {
    struct Case {
        std::string text;
        std::string message_start;
    };
    const std::vector<Case> cases = {
        {R"({"openai_config":{}})", "missing field `api_key` at line 1 column "},
        {R"({"azure_openai_config":{}})", "missing field `api_key`"},
        {R"({"azure_openai_config":{"api_key":"a"}})", "missing field `endpoint`"},
        {R"({"use_vendara_models":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"openai_config":{"api_key":5}})", "invalid type: integer `5`, expected a string"},
        {R"({"openai_config":5})", "invalid type: integer `5`, expected struct OpenAIConfig"},
        {"5", "invalid type: integer `5`, expected struct Keys"},
        {R"({"use_vendara_models":true,"use_vendara_models":false})",
         "duplicate field `use_vendara_models`"},
        {"[null]", "invalid length 1, expected struct Keys with 3 elements"},
        {R"({"openai_config":[]})",
         "invalid length 0, expected struct OpenAIConfig with 1 element"},
        {R"({"azure_openai_config":["k"]})",
         "invalid length 1, expected struct AzureOpenAIConfig with 2 elements"},
        {"[null,null,null,null]",
         "invalid length 4, expected struct Keys with 3 elements at line 1 column 21"},
        {"{} x", "syntax error while parsing value"},
        {"", "syntax error while parsing value - unexpected end of input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto keys = read_keys(c.text);
        ASSERT_FALSE(keys);
        // A prefix match keeps these cases valid whatever position text the reader appends.
        EXPECT_TRUE(keys.error().message().starts_with(c.message_start)) << keys.error().message();
    }
}

class SettingFiles : public ::testing::Test {
protected:
    TempDir dir;
    RecordingAppHandle app{dir.path()};
    void SetUp() override { std::filesystem::create_directories(dir / "conf"); }
};

TEST_F(SettingFiles, MissingFilesAreNoneAndPromptsAreTakenWhole) {
    auto keys = get_api_keys_from_disk(app);
    ASSERT_TRUE(keys);
    EXPECT_FALSE(*keys);
    auto prompt = get_custom_prompt_from_disk(app);
    ASSERT_TRUE(prompt);
    EXPECT_FALSE(*prompt);

    // The prompt comes back byte for byte, including leading spaces and CRLF line ends. An empty
    // file gives a present but empty value, not none.
    for (const std::string text : {"", "  Dates first\r\nthen topics\n"}) {
        write_bytes(dir / "custom_prompt.txt", text);
        prompt = get_custom_prompt_from_disk(app);
        ASSERT_TRUE(prompt && *prompt);
        EXPECT_EQ(**prompt, text);
    }
}

TEST_F(SettingFiles, UnreadableFilesFailWithTheSystemsMessage) {
    // A directory at the keys file's path makes the read fail, and the OS error text is passed
    // through unchanged.
    std::filesystem::create_directories(dir / "conf/keys.json");
    auto keys = get_api_keys_from_disk(app);
    ASSERT_FALSE(keys);
    EXPECT_EQ(keys.error().message(), "Is a directory (os error 21)");

    // The final byte is not valid UTF-8, so the prompt read fails instead of returning altered
    // text.
    write_bytes(dir / "custom_prompt.txt", "caf\xE9");
    auto prompt = get_custom_prompt_from_disk(app);
    ASSERT_FALSE(prompt);
    EXPECT_EQ(prompt.error().message(), "stream did not contain valid UTF-8");

    // Once the handle reports no app data directory, both readers fail with the same message.
    app.app_data_known = false;
    EXPECT_EQ(get_api_keys_from_disk(app).error().message(),
              "Unable to determine app data directory");
    EXPECT_EQ(get_custom_prompt_from_disk(app).error().message(),
              "Unable to determine app data directory");
}

}  // namespace
}  // namespace quillory
