#include "core/app_paths.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/app_config.hpp"

namespace quillory {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
        auto found = vars.find(name);
        if (found == vars.end()) return std::nullopt;
        return found->second;
    };
}

TEST(AppPaths, AppDataFollowsXdgThenHome) {
    std::string id(k_app_config.bundle_identifier);
    EXPECT_EQ(resolve_app_data_dir(env_of({{"HOME", "/home/u"}})).value(),
              std::filesystem::path("/home/u/.local/share") / id);
    EXPECT_EQ(
        resolve_app_data_dir(env_of({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}})).value(),
        std::filesystem::path("/data") / id);
    // A relative XDG_DATA_HOME is invalid and ignored.
    EXPECT_EQ(resolve_app_data_dir(env_of({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}})).value(),
              std::filesystem::path("/home/u/.local/share") / id);
    EXPECT_FALSE(resolve_app_data_dir(env_of({})));
}

}  // namespace
}  // namespace quillory
