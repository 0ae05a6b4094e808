#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "platform/error.hpp"
#include "platform/json.hpp"
#include "platform/json_record.hpp"

namespace quillory {

inline constexpr std::string_view k_keys_file = "conf/keys.json";
inline constexpr std::string_view k_custom_prompt_file = "custom_prompt.txt";
inline constexpr std::string_view k_no_app_data_dir = "Unable to determine app data directory";
inline constexpr std::string_view k_not_utf8_text = "stream did not contain valid UTF-8";

// The user's own OpenAI key.
struct OpenAIConfig {
    std::string api_key;
};

// The user's own Azure OpenAI key and endpoint.
struct AzureOpenAIConfig {
    std::string api_key;
    std::string endpoint;
};

// The model-source settings of conf/keys.json, forwarded with every request.
struct Keys {
    std::optional<OpenAIConfig> openai_config;
    std::optional<AzureOpenAIConfig> azure_openai_config;
    std::optional<bool> use_vendara_models;
};

inline JsonRecord<OpenAIConfig> json_record(std::type_identity<OpenAIConfig>) {
    return JsonRecord<OpenAIConfig>("OpenAIConfig").field("api_key", &OpenAIConfig::api_key);
}
inline JsonRecord<AzureOpenAIConfig> json_record(std::type_identity<AzureOpenAIConfig>) {
    return JsonRecord<AzureOpenAIConfig>("AzureOpenAIConfig")
        .field("api_key", &AzureOpenAIConfig::api_key)
        .field("endpoint", &AzureOpenAIConfig::endpoint);
}
inline JsonRecord<Keys> json_record(std::type_identity<Keys>) {
    return JsonRecord<Keys>("Keys")
        .field("openai_config", &Keys::openai_config)
        .field("azure_openai_config", &Keys::azure_openai_config)
        .field("use_vendara_models", &Keys::use_vendara_models);
}

// All three members in order, absent ones as null; members of the file with
// other keys are not kept, so they are never forwarded.
Json to_json(const Keys& keys);

// Reads Keys from JSON text: unknown keys skipped, null as absent, duplicate and
// missing keys and wrong kinds refused with the reader's messages (which end
// with the line and column), arrays read positionally.
Result<Keys> read_keys(std::string_view text);

// conf/keys.json read anew: none when nothing is found there; an error when it
// cannot be read, is not UTF-8 or is not valid Keys.
Result<std::optional<Keys>> get_api_keys_from_disk(const AppHandle& app);

// custom_prompt.txt read anew, whole and unchanged: none when it is missing.
Result<std::optional<std::string>> get_custom_prompt_from_disk(const AppHandle& app);

}  // namespace quillory
