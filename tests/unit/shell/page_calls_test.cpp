/*
 * Tests PageCalls, the named calls a page may make for files, folders, version and shell open. The
 * fixture lays out a home folder with an app-data folder and a Desktop inside a temporary
 * directory, plus a bundle resources folder and a secret file outside both. Each test builds a
 * PageCalls from app_config() and scope folders derived from those paths, drives it with JSON
 * arguments, and then checks both the answer and the files on disk, so a refused call is shown to
 * have changed nothing.
 */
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
        // AppConfig resolves to this folder: the round-trip test writes conf/keys.json through
        // AppConfig and reads it back from here.
        app_data = home / ".local/share/com.quillory.desktop";
        fs::create_directories(app_data / "conf");
        fs::create_directories(home / "Desktop");
        fs::create_directories(dir.path() / "bundle/resources");
        // outside.txt sits in the temporary directory but outside home. Its text is compared after
        // the refusal test to show nothing wrote to it.
        write(dir.path() / "outside.txt", "secret");
    }
    static void write(const fs::path& p, const std::string& text) {
        // Binary mode keeps the bytes exact, so stored and read-back text compare without any
        // newline translation.
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Each call builds a new PageCalls from the current folders. The resources folder given here
    // is what path_resolve_resource joins page paths onto.
    PageCalls calls() const {
        return PageCalls(app_config(),
                         scope_folders_for(app_data, home, dir.path() / "bundle/resources"));
    }

    testing::TempDir dir;
    fs::path home;
    fs::path app_data;
};

TEST_F(PageCallsTest, TheFileSystemScopeHoldsExactlyWhatThePagesTouch) {
    // FileScope is checked directly, without PageCalls argument parsing. The resources folder is
    // left empty because no case below uses it.
    FileScope scope(app_config().fs_scope, scope_folders_for(app_data, home, {}));
    fs::path desktop = home / "Desktop";
    // A path is either relative to the base folder named by dir, or absolute with an empty dir.
    // access is the operation wanted, and allowed is whether resolve should succeed.
    struct Case {
        std::string path;
        const char* dir;
        PageFileAccess access;
        bool allowed;
    } cases[] = {
        {"shortcut_preference.json", "AppConfig", k_page_write, true},
        {"watch_preference.json", "AppConfig", k_page_read, true},
        {"custom_prompt.txt", "AppData", k_page_exists, true},
        {"queue.json", "AppConfig", k_page_read, true},
        {"queue.json", "AppConfig", k_page_write, false},
        {"stop_queue.txt", "AppConfig", k_page_write, true},
        {"conf", "AppConfig", k_page_create, true},
        {"conf/keys.json", "AppConfig", k_page_write, true},
        {"conf/other.json", "AppConfig", k_page_read, false},
        {"revert", "AppConfig", k_page_list, true},
        {(app_data / "revert/shot.png").string(), "", k_page_copy_from, true},
        {(app_data / "revert/shot.png").string(), "", k_page_read, false},
        {(app_data / "revert/shot.png").string(), "", k_page_copy_to, false},
        {"conf/keys.json", "AppConfig", k_page_copy_from, false},
        {(desktop / "RevertQuillory-a_Z9-").string(), "", k_page_create, true},
        {(desktop / "RevertQuillory-a_Z9-/shot.png").string(), "", k_page_copy_to, true},
        {(desktop / "RevertQuillory-a_Z9-/shot.png").string(), "", k_page_write, false},
        {"RevertQuillory-abcde", "Desktop", k_page_exists, true},
        {"RevertQuillory-abcd", "Desktop", k_page_create, false},
        {"RevertQuillory-abc.e", "Desktop", k_page_create, false},
        {"RevertQuillory-abcde/a/b.png", "Desktop", k_page_write, false},
        {"notes.txt", "Desktop", k_page_read, false},
        {"db_quillory", "AppConfig", k_page_read, false},
        {"search_index/index.sqlite", "AppConfig", k_page_write, false},
        {"thumbnails/videos/a.mov.jpg", "AppConfig", k_page_read, false},
        {"revert/../conf/keys.json", "AppConfig", k_page_read, false},
        {"./conf/keys.json", "AppConfig", k_page_read, false},
        {(app_data / "conf/keys.json").string(), "AppConfig", k_page_read, false},
        {app_data.string(), "", k_page_list, false},
        {(home / "notes.txt").string(), "", k_page_read, false},
        {"/etc/passwd", "", k_page_read, false},
        {"conf/keys.json", "", k_page_read, false},
        {"keys.json", "Home", k_page_read, false},
        {"", "AppConfig", k_page_exists, false},
        {std::string(2000, 'a'), "AppConfig", k_page_exists, false},
    };
    // The scope is per file and per access. queue.json may be read but not written.
    // revert/shot.png may be a copy source but not read or a copy target. A Desktop folder must be
    // RevertQuillory- plus a five-character suffix such as a_Z9- or abcde; four characters or a
    // dot fails, and so does a path two levels below the folder. Traversal, a leading ./, an
    // absolute path given together with a dir, an empty path and a 2000-character path are all
    // refused.
    for (const auto& c : cases) {
        auto resolved = scope.resolve(c.path, c.dir, c.access);
        EXPECT_EQ(resolved.has_value(), c.allowed) << c.path << " in " << c.dir;
    }
    // An absolute path resolves to the scope folder it lies under plus the remainder. Here that
    // gives root app_data and relative revert/shot.png.
    auto resolved = scope.resolve((app_data / "revert/shot.png").string(), "", k_page_copy_from);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->root, app_data);
    EXPECT_EQ(resolved->relative, "revert/shot.png");
}

TEST_F(PageCallsTest, FilesRoundTripInsideTheScope) {
    auto page = calls();
    Json in_app = {{"path", "conf/keys.json"}, {"dir", "AppConfig"}};
    // The file is in scope but not yet on disk, so fs_exists answers false rather than an error.
    EXPECT_EQ(page.call("fs_exists", in_app).value(), false);
    Json write_args = in_app;
    write_args["contents"] = R"({"use_vendara_models":true})";
    // contents is a string that is stored verbatim, even when it holds JSON.
    ASSERT_TRUE(page.call("fs_write_text", write_args).has_value());
    EXPECT_EQ(page.call("fs_exists", in_app).value(), true);
    EXPECT_EQ(page.call("fs_read_text", in_app).value(), R"({"use_vendara_models":true})");

    // Written whole: a shorter text replaces a longer one.
    write_args["contents"] = "{}";
    ASSERT_TRUE(page.call("fs_write_text", write_args).has_value());
    EXPECT_EQ(read(app_data / "conf/keys.json"), "{}");

    // An absolute path with no dir is checked against the scope just like a dir-relative one.
    Json absolute = {{"path", (app_data / "custom_prompt.txt").string()}, {"contents", "short"}};
    ASSERT_TRUE(page.call("fs_write_text", absolute).has_value());
    EXPECT_EQ(read(app_data / "custom_prompt.txt"), "short");
}

TEST_F(PageCallsTest, RevertFolderCopiesToTheDesktop) {
    auto page = calls();
    // The fixture only creates conf, so the revert folder and its file are made here.
    fs::create_directories(app_data / "revert");
    write(app_data / "revert/a.png", "png-bytes");
    // The folder name matches the RevertQuillory- pattern that the scope accepts for Desktop
    // folders.
    ASSERT_TRUE(
        page.call("fs_create_dir",
                  {{"path", "RevertQuillory-x1y2z"}, {"dir", "Desktop"}, {"recursive", true}}));
    // Each listing entry carries its name and its absolute path, not a path relative to dir. The
    // page can pass that path straight on as a copy source.
    auto listing = page.call("fs_read_dir", {{"path", "revert"}, {"dir", "AppConfig"}});
    ASSERT_TRUE(listing.has_value());
    ASSERT_EQ(listing->size(), 1u);
    EXPECT_EQ((*listing)[0]["name"], "a.png");
    EXPECT_EQ((*listing)[0]["path"], (app_data / "revert/a.png").string());

    // Both paths are absolute with no dir. Each one is checked under its own access: copy_from for
    // the revert file and copy_to for the new Desktop folder.
    auto copied = page.call(
        "fs_copy_file", {{"source", (app_data / "revert/a.png").string()},
                         {"destination", (home / "Desktop/RevertQuillory-x1y2z/a.png").string()}});
    ASSERT_TRUE(copied.has_value()) << copied.error();
    EXPECT_EQ(read(home / "Desktop/RevertQuillory-x1y2z/a.png"), "png-bytes");
}

// The cases cover paths outside every scope folder, relative escapes, a folder as a copy source, a
// Home base, an access the scope lacks (remove_file) and call names a page may not use. After the
// loop, the disk checks confirm nothing was written, made or copied.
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
        // Unknown call names get the same not allowed text as out-of-scope paths.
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
    // args must be a JSON object. An array, a string or a number is refused with invalid args
    // before any path is looked at.
    for (const Json& args : {Json::array({1, 2}), Json("conf/keys.json"), Json(7)}) {
        auto result = page.call("fs_exists", args);
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(result.error().find("invalid args"), std::string::npos) << result.error();
    }
    auto no_path = page.call("fs_read_text", Json::object());
    ASSERT_FALSE(no_path.has_value());
    // The error names the missing field in backticks.
    EXPECT_NE(no_path.error().find("`path`"), std::string::npos);
    // A path that is a number rather than a string is refused too.
    auto number_path = page.call("fs_read_text", {{"path", 3}});
    ASSERT_FALSE(number_path.has_value());
    // A recursive flag that is not a boolean is not itself rejected. The create below therefore
    // fails only because conf is already there, and the one after succeeds because a single new
    // Desktop folder needs no recursion.
    auto odd_flag =
        page.call("fs_create_dir", {{"path", "conf"}, {"dir", "AppConfig"}, {"recursive", "yes"}});
    EXPECT_FALSE(odd_flag.has_value()) << "conf exists, and the flag counts as false";
    odd_flag = page.call("fs_create_dir",
                         {{"path", "RevertQuillory-abcde"}, {"dir", "Desktop"}, {"recursive", 1}});
    EXPECT_TRUE(odd_flag.has_value()) << "a flag that is not a boolean counts as false";
}

TEST_F(PageCallsTest, PathsVersionAndResources) {
    auto page = calls();
    // Folder paths come back with a trailing slash.
    EXPECT_EQ(page.call("path_app_config_dir", {}).value(), app_data.string() + "/");
    EXPECT_EQ(page.call("path_desktop_dir", {}).value(), (home / "Desktop").string() + "/");
    EXPECT_EQ(page.call("app_version", {}).value(), "0.1.4");
    // The page path is joined under the bundle resources folder as given, so resources/rename.png
    // becomes bundle/resources/resources/rename.png. A path that climbs out or is absolute is
    // refused.
    EXPECT_EQ(page.call("path_resolve_resource", {{"path", "resources/rename.png"}}).value(),
              (dir.path() / "bundle/resources/resources/rename.png").string());
    for (const char* bad : {"../secret", "/etc/passwd", "resources/../../x"}) {
        auto result = page.call("path_resolve_resource", {{"path", bad}});
        ASSERT_FALSE(result.has_value()) << bad;
        EXPECT_NE(result.error().find("not allowed"), std::string::npos);
    }
}

// Lowercase https, http, mailto and tel addresses pass. A scheme with nothing after it, a leading
// space, an uppercase scheme, file, javascript, ftp and the empty string are refused.
TEST_F(PageCallsTest, ShellOpenOnlyForMailTelAndWebAddresses) {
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
    auto page = calls();
    for (const auto& c : cases) {
        EXPECT_EQ(page.check_open_address(c.address).has_value(), c.allowed) << c.address;
    }
    // The longest address a call may carry is matched without exhausting the stack.
    EXPECT_TRUE(page.check_open_address("https://x/" + std::string(2 << 20, 'a')));
    // 2 << 20 is 2,097,152 characters. The newline right after the scheme must make this address
    // fail even with that long run after it.
    EXPECT_FALSE(page.check_open_address("https://\n" + std::string(2 << 20, '1')));
}

// Each link lives inside the scope and points into out, at a target that does not exist. A write
// that followed one would therefore create a file in out, which is what the is_empty check
// catches.
TEST_F(PageCallsTest, LinksInTheScopeNeverLeadOutside) {
    auto page = calls();
    fs::path out = dir.path() / "out";
    fs::create_directories(out);
    write(app_data / "conf/keys.json", "{\"api_key\":\"k\"}");
    fs::create_symlink(out / "prompt.txt", app_data / "custom_prompt.txt");
    fs::create_symlink(out / "stolen.json", home / "Desktop/RevertQuillory-aaaaa");
    fs::create_directories(app_data / "revert");
    write(app_data / "revert/a.png", "png");
    fs::create_symlink(out / "secret.png", app_data / "revert/link.png");
    fs::create_directories(home / "Desktop/RevertQuillory-bbbbb");
    fs::create_symlink(out / "k.json", home / "Desktop/RevertQuillory-bbbbb/keys.json");
    struct Case {
        const char* call;
        Json args;
    } cases[] = {
        {"fs_write_text", {{"path", "custom_prompt.txt"}, {"dir", "AppConfig"}, {"contents", "x"}}},
        {"fs_read_text", {{"path", "custom_prompt.txt"}, {"dir", "AppConfig"}}},
        {"fs_exists", {{"path", "custom_prompt.txt"}, {"dir", "AppConfig"}}},
        {"fs_create_dir",
         {{"path", "RevertQuillory-aaaaa"}, {"dir", "Desktop"}, {"recursive", true}}},
        {"fs_exists", {{"path", "revert/link.png"}, {"dir", "AppConfig"}}},
        {"fs_copy_file",
         {{"source", (app_data / "revert/link.png").string()},
          {"destination", (home / "Desktop/RevertQuillory-bbbbb/a.png").string()}}},
        {"fs_copy_file",
         {{"source", (app_data / "revert/a.png").string()},
          {"destination", (home / "Desktop/RevertQuillory-bbbbb/keys.json").string()}}},
        {"fs_copy_file",
         {{"source", (app_data / "revert/a.png").string()},
          {"destination", (home / "Desktop/RevertQuillory-aaaaa/a.png").string()}}},
    };
    for (const auto& c : cases) {
        auto result = page.call(c.call, c.args);
        ASSERT_FALSE(result.has_value()) << c.call << " " << c.args.dump();
        EXPECT_NE(result.error().find("symbolic link"), std::string::npos) << result.error();
    }
    EXPECT_TRUE(fs::is_empty(out)) << "nothing was made outside";
    EXPECT_FALSE(fs::exists(home / "Desktop/RevertQuillory-bbbbb/a.png"));
}

// Sizes are checked before the file system is touched. 50 << 20 is 52,428,800 bytes of contents
// against a 1,048,576 limit, so no file appears.
TEST_F(PageCallsTest, HugeArgumentsAreRefusedBeforeAnythingIsTouched) {
    auto page = calls();
    auto big = page.call("fs_write_text", {{"path", "custom_prompt.txt"},
                                           {"dir", "AppConfig"},
                                           {"contents", std::string(50 << 20, 'x')}});
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error(), "`contents` is too long: 52428800 bytes, at most 1048576");
    EXPECT_FALSE(fs::exists(app_data / "custom_prompt.txt"));
    // A 5000-character path is refused as too long before any lookup.
    auto long_path =
        page.call("fs_exists", {{"path", std::string(5000, 'a')}, {"dir", "AppConfig"}});
    ASSERT_FALSE(long_path.has_value());
    EXPECT_NE(long_path.error().find("`path` is too long"), std::string::npos);
    // (16 << 20) + 1 is 16,777,217 bytes, one past the read limit, so reading the in-scope
    // queue.json fails with larger than.
    write(app_data / "queue.json", std::string((16 << 20) + 1, ' '));
    auto huge_file = page.call("fs_read_text", {{"path", "queue.json"}, {"dir", "AppConfig"}});
    ASSERT_FALSE(huge_file.has_value());
    EXPECT_NE(huge_file.error().find("larger than"), std::string::npos);
}

}  // namespace
}  // namespace quillory
