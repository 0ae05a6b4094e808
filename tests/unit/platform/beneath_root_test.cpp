/*
 * Tests BeneathRoot, which opens a folder and then reads, writes, lists, creates and copies only
 * at paths below it. Every case runs under both resolvers. SetUp builds a root holding a conf file
 * and several symbolic links, plus an outside folder with one secret file that must stay
 * unchanged. The tests check refusals of links, "..", ".", absolute and empty paths, and that
 * nothing appears outside. They also cover odd files, size limits and copies between roots.
 * Concurrent tests check that a reader sees whole content and that a folder swapped for a link
 * never leads outside.
 */
#include "platform/beneath_root.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace quillory {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a missing file gives empty text.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes raw bytes, replacing any earlier content.
void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Every case runs with the kernel's resolution and with the descriptor walk.
class BeneathRootTest : public ::testing::TestWithParam<BeneathResolver> {
protected:
    void SetUp() override {
        root = dir / "root";
        outside = dir / "outside";
        fs::create_directories(root / "conf");
        fs::create_directories(outside);
        write(root / "conf/keys.json", "{\"k\":1}");
        write(outside / "secret.txt", "secret");
        // Every link is refused below, including inner_link, although it points inside the root.
        fs::create_symlink(outside, root / "to_outside");
        fs::create_symlink(outside / "secret.txt", root / "secret_link");
        fs::create_symlink(outside / "missing.txt", root / "dangling");
        fs::create_symlink(outside / "missing_dir", root / "dangling_dir");
        fs::create_symlink(root / "conf/keys.json", root / "inner_link");
    }
    BeneathRoot open() const {
        auto opened = BeneathRoot::open(root, GetParam());
        EXPECT_TRUE(opened.has_value());
        return std::move(*opened);
    }
    // Nothing but the files made in SetUp is outside.
    void expect_outside_untouched() const {
        // expect_outside_untouched holds when the outside folder has only secret.txt and its
        // content is unchanged.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(outside)) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"secret.txt"});
        EXPECT_EQ(read(outside / "secret.txt"), "secret");
    }

    testing::TempDir dir;
    fs::path root;
    fs::path outside;
};

TEST_P(BeneathRootTest, FilesAndFoldersBelowTheRootRoundTrip) {
    BeneathRoot base = open();
    // A missing file, a missing parent and a path through a file all answer false rather than
    // failing.
    EXPECT_EQ(base.exists("conf/keys.json").value(), true);
    EXPECT_EQ(base.exists("conf/none.json").value(), false);
    EXPECT_EQ(base.exists("none/keys.json").value(), false);
    EXPECT_EQ(base.exists("conf/keys.json/x").value(), false);
    // 100 is the largest size read_file accepts.
    EXPECT_EQ(base.read_file("conf/keys.json", 100).value(), "{\"k\":1}");

    ASSERT_TRUE(base.write_file("conf/keys.json", "{}").has_value());
    EXPECT_EQ(read(root / "conf/keys.json"), "{}") << "replaced whole";
    ASSERT_TRUE(base.write_file("prompt.txt", "").has_value());
    EXPECT_TRUE(fs::is_regular_file(root / "prompt.txt"));

    // With parents allowed, the whole chain is made, and repeating the call succeeds.
    ASSERT_TRUE(base.create_dir("revert/a/b", true).has_value());
    EXPECT_TRUE(base.create_dir("revert/a/b", true).has_value()) << "existing folders are fine";
    // Without parents an existing folder is an error naming "exists", and so is a missing parent.
    auto again = base.create_dir("revert", false);
    ASSERT_FALSE(again.has_value());
    EXPECT_NE(again.error().report().find("exists"), std::string::npos);
    EXPECT_FALSE(base.create_dir("x/y", false).has_value()) << "no parents without asking";

    ASSERT_TRUE(base.write_file("revert/shot.png", "png").has_value());
    auto listing = base.list("revert");
    ASSERT_TRUE(listing.has_value());
    ASSERT_EQ(listing->size(), 2u);
    // The listing order is not fixed, so it is sorted before the check.
    std::sort(listing->begin(), listing->end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    EXPECT_EQ((*listing)[0].name, "a");
    EXPECT_TRUE((*listing)[0].is_dir);
    EXPECT_EQ((*listing)[1].name, "shot.png");
    EXPECT_FALSE((*listing)[1].is_dir);

    // An empty path lists the root itself.
    auto top = base.list("");
    ASSERT_TRUE(top.has_value());
    for (const auto& entry : *top) {
        if (entry.name == "to_outside") {
            EXPECT_FALSE(entry.is_dir) << "a link is not followed";
        }
    }
}

TEST_P(BeneathRootTest, LinksAndClimbsAreRefusedAndCreateNothingOutside) {
    BeneathRoot base = open();
    struct Case {
        const char* path;
        const char* why;
    } cases[] = {
        {"to_outside/secret.txt", "symbolic link"},
        {"to_outside/new.txt", "symbolic link"},
        {"secret_link", "symbolic link"},
        {"dangling", "symbolic link"},
        {"dangling_dir/new.txt", "symbolic link"},
        {"inner_link", "symbolic link"},
        {"../outside/secret.txt", "`..`"},
        {"conf/../../outside/secret.txt", "`..`"},
        {"./conf/keys.json", "`.`"},
        {"/etc/passwd", "not relative"},
        {"", "empty"},
        {"/", "not relative"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto read_result = base.read_file(c.path, 100);
        ASSERT_FALSE(read_result.has_value());
        // The report names the reason for each path, and every refusal also says "not allowed".
        EXPECT_NE(read_result.error().report().find(c.why), std::string::npos)
            << read_result.error().report();
        EXPECT_NE(read_result.error().report().find("not allowed"), std::string::npos);
        // Writing, testing and listing the same paths are refused too.
        EXPECT_FALSE(base.write_file(c.path, "x").has_value());
        EXPECT_FALSE(base.exists(c.path).has_value());
        // "" names the root for a listing.
        if (*c.path) {
            EXPECT_FALSE(base.list(c.path).has_value());
        }
    }
    // Creating folders or copying through a link fails, whichever side of the copy holds it.
    EXPECT_FALSE(base.create_dir("dangling_dir", true).has_value());
    EXPECT_FALSE(base.create_dir("dangling_dir/sub", true).has_value());
    EXPECT_FALSE(base.create_dir("to_outside/sub", true).has_value());
    EXPECT_FALSE(base.create_dir("dangling", false).has_value());
    EXPECT_FALSE(BeneathRoot::copy_file(base, "conf/keys.json", base, "dangling").has_value());
    EXPECT_FALSE(
        BeneathRoot::copy_file(base, "conf/keys.json", base, "to_outside/keys.json").has_value());
    EXPECT_FALSE(BeneathRoot::copy_file(base, "secret_link", base, "stolen.txt").has_value());
    // The refused calls left no file inside the root and no folder outside.
    EXPECT_FALSE(fs::exists(root / "stolen.txt"));
    EXPECT_FALSE(fs::exists(outside / "missing_dir"));
    expect_outside_untouched();
}

TEST_P(BeneathRootTest, CopiesBetweenRootsAndNeverOntoTheSourceItself) {
    BeneathRoot from = open();
    fs::create_directories(dir / "desktop/RevertQuillory-ab_9Z");
    auto to = BeneathRoot::open(dir / "desktop", GetParam());
    ASSERT_TRUE(to.has_value());
    // 3 << 20 is 3 MiB, large enough to need more than one chunk in any copy loop.
    std::string big(3 << 20, 'v');
    write(root / "conf/video.mov", big);
    fs::permissions(root / "conf/video.mov", fs::perms(0640));
    ASSERT_TRUE(
        BeneathRoot::copy_file(from, "conf/video.mov", *to, "RevertQuillory-ab_9Z/video.mov"));
    EXPECT_EQ(read(dir / "desktop/RevertQuillory-ab_9Z/video.mov"), big);
    // The copy keeps the source's mode, 0640.
    EXPECT_EQ(fs::status(dir / "desktop/RevertQuillory-ab_9Z/video.mov").permissions(),
              fs::perms(0640));

    // Copying a file onto itself is refused before the target is opened for writing, so the source
    // keeps its content.
    auto same = BeneathRoot::copy_file(from, "conf/keys.json", from, "conf/keys.json");
    ASSERT_FALSE(same.has_value());
    EXPECT_NE(same.error().report().find("same file"), std::string::npos);
    EXPECT_EQ(read(root / "conf/keys.json"), "{\"k\":1}") << "the source was not truncated";
    // A folder as the source is refused as not a regular file.
    auto folder = BeneathRoot::copy_file(from, "conf", *to, "conf");
    ASSERT_FALSE(folder.has_value());
    EXPECT_NE(folder.error().report().find("not a regular file"), std::string::npos);
}

TEST_P(BeneathRootTest, OddFilesAreRefusedWithoutHanging) {
    BeneathRoot base = open();
    // Opening a named pipe for reading would wait for a writer, so these calls must refuse it
    // rather than block.
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(base.read_file("pipe", 100).has_value());
    EXPECT_FALSE(base.write_file("pipe", "x").has_value());
    EXPECT_FALSE(BeneathRoot::copy_file(base, "pipe", base, "copy").has_value());
    EXPECT_FALSE(base.write_file("conf", "x").has_value()) << "a folder is not a file";

    // The limit is inclusive: 101 bytes fail with a limit of 100 and pass with 101.
    write(root / "big.txt", std::string(101, 'b'));
    auto big = base.read_file("big.txt", 100);
    ASSERT_FALSE(big.has_value());
    EXPECT_NE(big.error().report().find("larger than 100 bytes"), std::string::npos);
    EXPECT_EQ(base.read_file("big.txt", 101).value().size(), 101u);
}

TEST_P(BeneathRootTest, AReaderSeesTheOldContentOrTheNewNeverAPart) {
    BeneathRoot base = open();
    const std::string first(1 << 20, 'a'), second(1 << 20, 'b');
    // Two 1 MiB contents are written in turn, and the reader's limit is 2 << 20, so size never
    // refuses a read.
    ASSERT_TRUE(base.write_file("conf/keys.json", first));
    fs::permissions(root / "conf/keys.json", fs::perms(0600));
    std::atomic<bool> done = false;
    int torn = 0, reads = 0;
    std::thread reader([&] {
        while (!done) {
            auto seen = base.read_file("conf/keys.json", 2 << 20);
            ++reads;
            // A failed read counts as torn as well as a mix of both contents.
            if (!seen || (*seen != first && *seen != second)) ++torn;
        }
    });
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(base.write_file("conf/keys.json", i % 2 ? first : second));
    done = true;
    reader.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0);
    // Replacing the file keeps its mode of 0600.
    EXPECT_EQ(fs::status(root / "conf/keys.json").permissions(), fs::perms(0600));
    // No dot-named temporary remains in the folder after the writes.
    for (const auto& entry : fs::directory_iterator(root / "conf"))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "no temporary left";
}

// A folder swapped for a link to outside, over and over, while files are written
// into it: a check made before the open would let some writes escape.
TEST_P(BeneathRootTest, AFolderSwappedForALinkDuringTheCallsNeverLeadsOutside) {
    BeneathRoot base = open();
    fs::create_directories(root / "work");
    fs::create_symlink(outside, root / "swap");
    std::atomic<bool> done = false;
    // RENAME_EXCHANGE swaps the two names atomically, so "work" keeps alternating between the real
    // folder and a link to outside.
    std::thread swapper([&] {
        while (!done) {
            ::renameat2(AT_FDCWD, (root / "work").c_str(), AT_FDCWD, (root / "swap").c_str(),
                        RENAME_EXCHANGE);
        }
    });
    int written = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string name = "f" + std::to_string(i % 10);
        // A write that meets the link fails; only successes are counted.
        if (base.write_file("work/" + name, "x")) ++written;
        (void)base.create_dir("work/d" + std::to_string(i % 10), true);
    }
    done = true;
    swapper.join();
    EXPECT_GT(written, 0) << "the writes that found the folder went through";
    expect_outside_untouched();
}

// Each test runs twice, reported as Kernel and Walk.
INSTANTIATE_TEST_SUITE_P(Resolvers, BeneathRootTest,
                         ::testing::Values(BeneathResolver::kernel, BeneathResolver::walk),
                         [](const auto& info) {
                             return info.param == BeneathResolver::kernel ? "Kernel" : "Walk";
                         });

TEST(BeneathRoot, AMissingRootIsAClearError) {
    // The resolver is left at its default here; the report names the missing path.
    auto missing = BeneathRoot::open("/nonexistent/quillory-root");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().report().find("/nonexistent/quillory-root"), std::string::npos);
}

}  // namespace
}  // namespace quillory
