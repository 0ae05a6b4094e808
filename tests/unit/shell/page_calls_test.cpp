#include "shell/page_calls.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace quillory {
namespace {

namespace fs = std::filesystem;

class PageCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = dir.path() / "home";
        app_data = home / ".local/share/com.quillory.desktop";
        fs::create_directories(app_data / "conf");
        fs::create_directories(home / "Desktop");
        fs::create_directories(dir.path() / "bundle/resources");
        write(dir.path() / "outside.txt", "secret");
    }
    static void write(const fs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    PageCalls calls() const {
        return PageCalls(scope_folders_for(app_data, home, dir.path() / "bundle/resources"));
    }

    testing::TempDir dir;
    fs::path home;
    fs::path app_data;
};

TEST_F(PageCallsTest, TheFileSystemScopeCoversAppDataAndDesktopOnly) {
    fs::create_symlink(dir.path(), app_data / "link_out");
    PathScope scope = PathScope::from_patterns({"$APPDATA/*", "$APPDATA/conf/*", "$DESKTOP/*"},
                                               scope_folders_for(app_data, home, {}), "scope");
    struct Case {
        fs::path path;
        bool allowed;
    } cases[] = {
        {app_data / "shortcut_preference.json", true},
        {app_data / "conf/keys.json", true},
        {app_data / "revert/shot.png", true},
        {home / "Desktop/RevertQuillory-abcde/shot.png", true},
        {app_data, false},
        {home / "Desktop", false},
        {home / "notes.txt", false},
        {"/etc/passwd", false},
        {app_data / "../../../../outside.txt", false},
        {app_data / "conf/../conf/keys.json", false},
        {app_data / "link_out/outside.txt", false},
        {"conf/keys.json", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(scope.allows(c.path), c.allowed) << c.path;
}

TEST_F(PageCallsTest, FilesRoundTripInsideTheScope) {
    auto page = calls();
    Json in_app = {{"path", "conf/keys.json"}, {"dir", "AppConfig"}};
    EXPECT_EQ(page.call("fs_exists", in_app).value(), false);
    Json write_args = in_app;
    write_args["contents"] = R"({"use_vendara_models":true})";
    ASSERT_TRUE(page.call("fs_write_text", write_args).has_value());
    EXPECT_EQ(page.call("fs_exists", in_app).value(), true);
    EXPECT_EQ(page.call("fs_read_text", in_app).value(), R"({"use_vendara_models":true})");

    // Written whole: a shorter text replaces a longer one.
    write_args["contents"] = "{}";
    ASSERT_TRUE(page.call("fs_write_text", write_args).has_value());
    EXPECT_EQ(read(app_data / "conf/keys.json"), "{}");

    Json absolute = {{"path", (app_data / "custom_prompt.txt").string()}, {"contents", "short"}};
    ASSERT_TRUE(page.call("fs_write_text", absolute).has_value());
    EXPECT_EQ(read(app_data / "custom_prompt.txt"), "short");
}

TEST_F(PageCallsTest, RevertFolderCopiesToTheDesktop) {
    auto page = calls();
    fs::create_directories(app_data / "revert");
    write(app_data / "revert/a.png", "png-bytes");
    ASSERT_TRUE(
        page.call("fs_create_dir",
                  {{"path", "RevertQuillory-x1y2z"}, {"dir", "Desktop"}, {"recursive", true}}));
    auto listing = page.call("fs_read_dir", {{"path", "revert"}, {"dir", "AppConfig"}});
    ASSERT_TRUE(listing.has_value());
    ASSERT_EQ(listing->size(), 1u);
    EXPECT_EQ((*listing)[0]["name"], "a.png");
    EXPECT_EQ((*listing)[0]["path"], (app_data / "revert/a.png").string());

    auto copied = page.call(
        "fs_copy_file", {{"source", (app_data / "revert/a.png").string()},
                         {"destination", (home / "Desktop/RevertQuillory-x1y2z/a.png").string()}});
    ASSERT_TRUE(copied.has_value()) << copied.error();
    EXPECT_EQ(read(home / "Desktop/RevertQuillory-x1y2z/a.png"), "png-bytes");
}

TEST_F(PageCallsTest, CallsOutsideTheScopeAreRefusedAndChangeNothing) {
    auto page = calls();
    struct Case {
        const char* call;
        Json args;
    } cases[] = {
        {"fs_read_text", {{"path", (dir.path() / "outside.txt").string()}}},
        {"fs_read_text", {{"path", "../../../../outside.txt"}, {"dir", "AppConfig"}}},
        {"fs_write_text", {{"path", (dir.path() / "outside.txt").string()}, {"contents", "x"}}},
        {"fs_write_text", {{"path", (home / "x.txt").string()}, {"contents", "x"}}},
        {"fs_create_dir", {{"path", (home / "made").string()}}},
        {"fs_copy_file",
         {{"source", (dir.path() / "outside.txt").string()},
          {"destination", (home / "Desktop/stolen.txt").string()}}},
        {"fs_copy_file",
         {{"source", (app_data / "conf").string()},
          {"destination", (dir.path() / "copy.txt").string()}}},
        {"fs_exists", {{"path", "/etc/passwd"}}},
        {"fs_read_dir", {{"path", "/"}}},
        {"fs_read_text", {{"path", "keys.json"}, {"dir", "Home"}}},
        {"fs_remove_file", {{"path", "conf/keys.json"}, {"dir", "AppConfig"}}},
        {"process_exit", Json::object()},
        {"window_create", Json::object()},
    };
    for (const auto& c : cases) {
        auto result = page.call(c.call, c.args);
        ASSERT_FALSE(result.has_value()) << c.call << " " << c.args.dump();
        EXPECT_NE(result.error().find("not allowed"), std::string::npos) << result.error();
    }
    EXPECT_EQ(read(dir.path() / "outside.txt"), "secret");
    EXPECT_FALSE(fs::exists(home / "x.txt"));
    EXPECT_FALSE(fs::exists(home / "made"));
    EXPECT_FALSE(fs::exists(home / "Desktop/stolen.txt"));
    EXPECT_FALSE(fs::exists(dir.path() / "copy.txt"));
}

TEST_F(PageCallsTest, MalformedArgumentsAreRejectedClearly) {
    auto page = calls();
    for (const Json& args : {Json::array({1, 2}), Json("conf/keys.json"), Json(7)}) {
        auto result = page.call("fs_exists", args);
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(result.error().find("invalid args"), std::string::npos) << result.error();
    }
    auto no_path = page.call("fs_read_text", Json::object());
    ASSERT_FALSE(no_path.has_value());
    EXPECT_NE(no_path.error().find("`path`"), std::string::npos);
    auto number_path = page.call("fs_read_text", {{"path", 3}});
    ASSERT_FALSE(number_path.has_value());
    auto odd_flag =
        page.call("fs_create_dir", {{"path", "made"}, {"dir", "AppConfig"}, {"recursive", "yes"}});
    EXPECT_TRUE(odd_flag.has_value()) << "a flag that is not a boolean counts as false";
}

TEST_F(PageCallsTest, PathsVersionAndResources) {
    auto page = calls();
    EXPECT_EQ(page.call("path_app_config_dir", {}).value(), app_data.string() + "/");
    EXPECT_EQ(page.call("path_desktop_dir", {}).value(), (home / "Desktop").string() + "/");
    EXPECT_EQ(page.call("app_version", {}).value(), "0.1.4");
    EXPECT_EQ(page.call("path_resolve_resource", {{"path", "resources/rename.png"}}).value(),
              (dir.path() / "bundle/resources/resources/rename.png").string());
    for (const char* bad : {"../secret", "/etc/passwd", "resources/../../x"}) {
        auto result = page.call("path_resolve_resource", {{"path", bad}});
        ASSERT_FALSE(result.has_value()) << bad;
        EXPECT_NE(result.error().find("not allowed"), std::string::npos);
    }
}

TEST(PageCallsChecks, ShellOpenOnlyForMailTelAndWebAddresses) {
    struct Case {
        const char* address;
        bool allowed;
    } cases[] = {
        {"https://quillory.com", true},
        {"http://example.org/x", true},
        {"mailto:help", true},
        {"tel:123456", true},
        {"https://", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://host/file", false},
        {"", false},
        {" https://quillory.com", false},
        {"HTTPS://quillory.com", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PageCalls::check_open_address(c.address).has_value(), c.allowed) << c.address;
    }
}

TEST(PageCallsChecks, HttpRequestsOnlyToTheService) {
    PageCalls page(ScopeFolders{});
    std::string base = QUILLORY_SERVICE_URL;
    struct Case {
        std::string address;
        bool allowed;
    } cases[] = {
        {base + "/ek", true},
        {base + "/event", true},
        {base, false},
        {base + ".evil.example/ek", false},
        {base + "@evil.example/ek", false},
        {"https://evil.example/ek", false},
        {base + "/../admin", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page.check_http_address(c.address).has_value(), c.allowed) << c.address;
    }
}

}  // namespace
}  // namespace quillory
