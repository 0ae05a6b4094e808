/*
 * Checks that the app data folder is XDG_DATA_HOME/<id> when that variable is absolute,
 * HOME/.local/share/<id> otherwise, and an error when neither is set.
 */
#include "core/app_paths.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quillory {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
    // The map is captured by value, so the lookup stays valid after env_of returns; an unknown
    // name answers nullopt, as if unset.
    return [vars](const char* name) -> std::optional<std::string> {
        auto found = vars.find(name);
        if (found == vars.end()) return std::nullopt;
        return found->second;
    };
}

TEST(AppPaths, AppDataFollowsXdgThenHome) {
    const std::string id = "com.example.app";
    EXPECT_EQ(resolve_app_data_dir(id, env_of({{"HOME", "/home/u"}})).value(),
              std::filesystem::path("/home/u/.local/share") / id);
    EXPECT_EQ(
        resolve_app_data_dir(id, env_of({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}})).value(),
        std::filesystem::path("/data") / id);
    // A relative XDG_DATA_HOME is invalid and ignored.
    EXPECT_EQ(
        resolve_app_data_dir(id, env_of({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}})).value(),
        std::filesystem::path("/home/u/.local/share") / id);
    EXPECT_FALSE(resolve_app_data_dir(id, env_of({})));
}

}  // namespace
}  // namespace quillory
