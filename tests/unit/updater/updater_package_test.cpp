/*
 * Tests how an update package is handled once downloaded: unpack_tar_gz writes a .tar.gz into a
 * folder under a byte bound, find_bundle_root locates the bundle inside, and swap_bundle exchanges
 * it with the installed one. PackageTest writes each entry list to an archive in a temporary
 * folder through the fixtures and unpacks it into out, which SetUp creates and tests recreate
 * before unpacking again.
 */
#include "shell/updater_package.hpp"

#include <gtest/gtest.h>

#include "core/app_config.hpp"
#include "support/temp_dir.hpp"
#include "update_fixtures.hpp"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using testing::TarEntry;
using testing::TempDir;

class PackageTest : public ::testing::Test {
protected:
    // Each call overwrites the same archive file; the bound defaults to the one the app config
    // sets.
    Result<void> unpack(const std::vector<TarEntry>& entries,
                        std::uint64_t max_bytes = app_config().updater_max_unpacked_bytes) {
        testing::write_file(archive, testing::make_tar_gz(entries));
        return unpack_tar_gz(archive, out, max_bytes);
    }

    void SetUp() override { fs::create_directories(out); }

    TempDir dir;
    // Members are built in declaration order, so dir exists before archive and out are derived
    // from it.
    fs::path archive = dir / "package.tar.gz";
    fs::path out = dir / "unpacked";
};

TEST_F(PackageTest, UnpacksABundleWithItsModesAndFindsItUnderItsTopFolder) {
    testing::make_bundle(dir / "new", "new");
    // The prefix gives the archive one top folder, and find_bundle_root must look one level down
    // to find it.
    ASSERT_TRUE(unpack(testing::entries_of(dir / "new", "quillory-0.1.5")));
    auto root = find_bundle_root(out, "quillory");
    ASSERT_TRUE(root) << root.error().report();
    EXPECT_EQ(*root, out / "quillory-0.1.5");
    EXPECT_EQ(testing::read_file(*root / "version.txt"), "new");
    EXPECT_NE(fs::status(*root / "quillory").permissions() & fs::perms::owner_exec,
              fs::perms::none);

    // A package laid out at its root is a bundle as well.
    fs::remove_all(out);
    fs::create_directories(out);
    ASSERT_TRUE(unpack(testing::entries_of(dir / "new", "")));
    // value_or("") turns a failure into an empty path, which cannot equal out.
    EXPECT_EQ(find_bundle_root(out, "quillory").value_or(""), out);
}

TEST_F(PackageTest, EntriesThatWouldLeaveTheFolderRefuseThePackage) {
    // Every case must fail with a "may not" message and leave nothing at dir/escaped. In "chained
    // links", q/l leads to the unpack folder itself, so x through q/l/.. would lead one level
    // above it; a link named "." makes any path through it refused even though it stays inside.
    const std::vector<std::pair<const char*, std::vector<TarEntry>>> cases = {
        {"dot-dot", {{TarEntry::Kind::file, "b/../../escaped", "x"}}},
        {"absolute", {{TarEntry::Kind::file, (dir / "escaped").string(), "x"}}},
        {"link out", {{TarEntry::Kind::link, "b/link", "../../escaped"}}},
        {"absolute link", {{TarEntry::Kind::link, "b/link", "/etc"}}},
        {"through a link",
         {{TarEntry::Kind::link, "b/link", "."}, {TarEntry::Kind::file, "b/link/f", "x"}}},
        // Judged by where they lead once the links before them are followed.
        {"chained links",
         {{TarEntry::Kind::link, "q/l", ".."}, {TarEntry::Kind::link, "x", "q/l/.."}}},
        {"a link named with a slash", {{TarEntry::Kind::link, "a/", ".."}}},
        {"through a link named with a slash",
         {{TarEntry::Kind::folder, "b", "", 0755},
          {TarEntry::Kind::link, "a/", "b"},
          {TarEntry::Kind::file, "a/c/x", "x"}}},
        {"a file over a link",
         {{TarEntry::Kind::link, "l", "."}, {TarEntry::Kind::file, "l", "x"}}},
        {"hard link", {{TarEntry::Kind::hard_link, "b/h", "/etc/passwd"}}},
        {"fifo", {{TarEntry::Kind::fifo, "b/pipe", ""}}},
    };
    for (const auto& [name, entries] : cases) {
        auto unpacked = unpack(entries);
        ASSERT_FALSE(unpacked) << name;
        EXPECT_NE(unpacked.error().message().find("may not"), std::string::npos)
            << name << ": " << unpacked.error().message();
        EXPECT_FALSE(fs::exists(dir / "escaped")) << name;
    }
}

TEST_F(PackageTest, APackageThatUnpacksToMoreThanTheBoundIsRefused) {
    const std::vector<TarEntry> entries = {{TarEntry::Kind::file, "a", std::string(600, 'a')},
                                           {TarEntry::Kind::file, "b", std::string(600, 'b')}};
    // 600 plus 600 is exactly 1200 bytes, which passes at a bound of 1200; one byte less refuses
    // the same package.
    EXPECT_TRUE(unpack(entries, 1200));
    fs::remove_all(out);
    fs::create_directories(out);
    auto refused = unpack(entries, 1199);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "the update package unpacks to more than 1199 bytes, the most this build accepts");
}

TEST_F(PackageTest, SetIdBitsAreDroppedAndInnerLinksKept) {
    // The setuid bit of 04755 must be gone after unpacking; "again" resolves through sub/up, which
    // is the unpack folder, to sub/tool and then ../tool, so reading it yields the file's "x".
    ASSERT_TRUE(unpack({{TarEntry::Kind::file, "tool", "x", 04755},
                        {TarEntry::Kind::link, "sub/tool", "../tool"},
                        {TarEntry::Kind::link, "sub/up", ".."},
                        {TarEntry::Kind::link, "again", "sub/up/sub/tool"}}));
    EXPECT_EQ(fs::status(out / "tool").permissions() & fs::perms::set_uid, fs::perms::none);
    EXPECT_EQ(fs::read_symlink(out / "sub/tool"), "../tool");
    EXPECT_EQ(testing::read_file(out / "again"), "x");
}

TEST_F(PackageTest, WhatIsNotABundleOrNotAnArchiveIsSaidSo) {
    // Unpacking succeeds, but a folder with no quillory launcher is not taken for a bundle.
    ASSERT_TRUE(unpack({{TarEntry::Kind::file, "top/readme.txt", "hello"}}));
    auto root = find_bundle_root(out, "quillory");
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().message(), "the update package does not hold a Quillory bundle");

    // Bytes that are not gzip fail at the unpack step, before any bundle search.
    testing::write_file(archive, "not gzip at all");
    auto unpacked = unpack_tar_gz(archive, out, app_config().updater_max_unpacked_bytes);
    ASSERT_FALSE(unpacked);
    EXPECT_NE(unpacked.error().message().find("not a readable .tar.gz"), std::string::npos);
}

TEST_F(PackageTest, SwapPutsTheNewBundleInPlaceOrLeavesTheOldOne) {
    const fs::path bundle = dir / "opt" / "quillory";
    testing::make_bundle(bundle, "old");
    testing::make_bundle(dir / "opt" / ".staging" / "new", "new");

    // A missing staging folder fails and leaves the installed bundle as it was.
    auto missing = swap_bundle(dir / "opt" / ".staging" / "absent", bundle);
    ASSERT_FALSE(missing);
    EXPECT_EQ(testing::read_file(bundle / "version.txt"), "old");

    // The swap is an exchange: the new bundle takes the installed path and the old one ends up at
    // the staging path.
    ASSERT_TRUE(swap_bundle(dir / "opt" / ".staging" / "new", bundle));
    EXPECT_EQ(testing::read_file(bundle / "version.txt"), "new");
    EXPECT_EQ(testing::read_file(dir / "opt" / ".staging" / "new" / "version.txt"), "old");
}

}  // namespace
}  // namespace quillory
