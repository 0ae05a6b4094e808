/*
 * Tests path splitting, the text checks and the on-disk rename. It covers the name, extension and
 * stem of a path's last part, UTF-8 checks and lossy text, and target building by append_extension
 * and append_unique_suffix. For rename_file it covers refusals, suffixes on taken names, error
 * messages and concurrent calls. Each RenameFile test works in its own TempDir, with helpers that
 * write, read and list it. The held-folder tests show that hold_parent_folder fixes the folder at
 * the time it is taken, so later swapping the path for a link does not change where the rename
 * lands.
 */
#include "rename/rename_on_disk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "platform/debug_text.hpp"
#include "rename/path_parts.hpp"
#include "support/temp_dir.hpp"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Writes bytes unchanged in binary mode, replacing any earlier content.
void write_file(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened yields an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    // Sorting makes the comparisons independent of the order in which the directory lists its
    // entries.
    std::sort(out.begin(), out.end());
    return out;
}

// "-" and ten characters of the alphabet.
const std::string k_suffix = "-[_0-9a-zA-Z-]{10}";

TEST(PathParts, LastComponentRules) {
    struct Case {
        std::string path;
        std::optional<std::string> name, extension;
        std::string stem;
    };
    // The extension is the text after the last dot, so "report.tar.gz" gives "gz". A name that
    // only starts with a dot has no extension, and a trailing dot gives an empty one. A trailing
    // "/" or "/." is skipped, while "..", "/" and "" have no name.
    const std::vector<Case> cases = {
        {"/Users/me/Movies/Demo.mp4", "Demo.mp4", "mp4", "Demo"},
        {"/a/report.tar.gz", "report.tar.gz", "gz", "report.tar"},
        {"/a/.png", ".png", std::nullopt, ".png"},
        {"/a/README", "README", std::nullopt, "README"},
        {"/a/name.", "name.", "", "name"},
        {"/a/b.png/", "b.png", "png", "b"},
        {"/a/b.png/.", "b.png", "png", "b"},
        {"/a/..", std::nullopt, std::nullopt, ""},
        {"/", std::nullopt, std::nullopt, ""},
        {"", std::nullopt, std::nullopt, ""},
        {"x.jpg", "x.jpg", "jpg", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto name = path_file_name(c.path);
        ASSERT_EQ(name.has_value(), c.name.has_value());
        // Extension and stem apply only when a last name exists.
        if (!name) continue;
        EXPECT_EQ(std::string(*name), *c.name);
        const auto ext = file_name_extension(*name);
        EXPECT_EQ(ext.has_value(), c.extension.has_value());
        if (ext) {
            EXPECT_EQ(std::string(*ext), *c.extension);
        }
        EXPECT_EQ(std::string(file_name_stem(*name)), c.stem);
    }
}

TEST(PathParts, TextForms) {
    EXPECT_TRUE(is_valid_utf8("Überweisung 日本.png"));
    EXPECT_FALSE(is_valid_utf8("a\xFF.png"));
    // Stray bytes, overlong forms and surrogate code points are all rejected as invalid UTF-8.
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong "/"
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
    EXPECT_EQ(to_text_lossy("a\xFF"
                            "b"),
              "a\xEF\xBF\xBD"
              "b");
    // A sequence cut short after two of its three bytes becomes one replacement mark, not two.
    EXPECT_EQ(to_text_lossy("\xE6\x97"), "\xEF\xBF\xBD");  // one truncated sequence, one mark
    EXPECT_EQ(debug_quoted("/a/\"q\"\\\n\x01é"), R"("/a/\"q\"\\\n\u{1}é")");
}

TEST(AppendExtension, TargetsForProposedNames) {
    struct Case {
        std::string path, new_name, target;
    };
    // Only the old path's last extension is appended. A new name that already ends in it with the
    // same case keeps its form, so "Invoice.png" stays as it is while "Invoice.PNG" becomes
    // "Invoice.PNG.png". "report.tar.gz" gives "Report.gz", an empty name gives ".png", and a path
    // with no folder gives a bare name.
    const std::vector<Case> cases = {
        {"/a/IMG_1.png", "Invoice March", "/a/Invoice March.png"},
        {"/a/IMG_1.png", "Invoice.png", "/a/Invoice.png"},
        {"/a/IMG_1.png", "Invoice.PNG", "/a/Invoice.PNG.png"},
        {"/a/x.pdf", "Plan 2.0 final", "/a/Plan 2.0 final.pdf"},
        {"/a/report.tar.gz", "Report", "/a/Report.gz"},
        {"/a/x.png", "", "/a/.png"},
        {"/x.png", "y", "/y.png"},
        {"rel.png", "y", "y.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " <- " + c.new_name);
        auto target = append_extension(c.path, c.new_name);
        ASSERT_TRUE(target) << target.error().message();
        EXPECT_EQ(*target, c.target);
    }
    // An old name with no dot, with only a leading dot, or with a non-UTF-8 extension cannot give
    // an extension to append.
    for (const std::string path : {"/a/README", "/a/.png", "/a/ext.\xFF"}) {
        auto target = append_extension(path, "x");
        ASSERT_FALSE(target);
        EXPECT_EQ(target.error().message(), k_old_file_name_has_no_extension);
    }
}

TEST(AppendUniqueSuffix, InsertsTenAlphabetCharacters) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto target = append_unique_suffix("/a/Invoice.png");
        ASSERT_TRUE(target);
        EXPECT_TRUE(std::regex_match(*target, std::regex("/a/Invoice" + k_suffix + "\\.png")))
            << *target;
        seen.insert(*target);
    }
    // Allowing up to four repeats in fifty draws keeps the check on fresh randomness from failing
    // on chance collisions.
    EXPECT_GT(seen.size(), 45u);  // drawn afresh each time

    // ".png" has no extension under the rules above, so it cannot be suffixed; "/" has no name, so
    // there is no stem.
    auto no_extension = append_unique_suffix("/a/.png");
    ASSERT_FALSE(no_extension);
    EXPECT_EQ(no_extension.error().message(), k_new_file_name_has_no_extension);
    auto no_stem = append_unique_suffix("/");
    ASSERT_FALSE(no_stem);
    EXPECT_EQ(no_stem.error().message(), k_new_file_name_has_no_stem);
}

TEST(GetFileNameFromFullPath, NamesAndErrors) {
    EXPECT_EQ(*get_file_name_from_full_path("/Users/me/Movies/Demo.mp4"), "Demo.mp4");
    EXPECT_EQ(get_file_name_from_full_path("/").error().message(), k_file_name_not_found);
    EXPECT_EQ(get_file_name_from_full_path("/a/..").error().message(), k_file_name_not_found);
    // A last name that is not valid UTF-8 gives its own error, separate from a missing name.
    EXPECT_EQ(get_file_name_from_full_path("/a/\xFF.png").error().message(), k_file_name_not_utf8);
}

class RenameFile : public ::testing::Test {
protected:
    TempDir dir;
    std::string path(const std::string& name) const { return (dir.path() / name).string(); }
};

TEST_F(RenameFile, RenamesInPlaceKeepingExtensionAndContent) {
    write_file(path("IMG_1.png"), "pixels");
    auto renamed = rename_file(path("IMG_1.png"), "Invoice March");
    ASSERT_TRUE(renamed) << renamed.error().report();
    EXPECT_EQ(*renamed, path("Invoice March.png"));
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"Invoice March.png"});
    EXPECT_EQ(read_file(*renamed), "pixels");
}

TEST_F(RenameFile, TakenNamesGetFreshSuffixesAndNothingIsReplaced) {
    write_file(path("Invoice.png"), "old");
    write_file(path("IMG_1.png"), "new");
    // The target "Invoice.png" is taken, so the file gets a suffixed name and the existing file
    // keeps its content.
    auto renamed = rename_file(path("IMG_1.png"), "Invoice");
    ASSERT_TRUE(renamed);
    EXPECT_TRUE(std::regex_match(*renamed, std::regex(".*/Invoice" + k_suffix + "\\.png")))
        << *renamed;
    EXPECT_EQ(read_file(path("Invoice.png")), "old");
    EXPECT_EQ(read_file(*renamed), "new");

    // Its own name is taken by itself: it moves to a suffixed name.
    auto same = rename_file(path("Invoice.png"), "Invoice");
    ASSERT_TRUE(same);
    EXPECT_NE(*same, path("Invoice.png"));
    EXPECT_EQ(read_file(*same), "old");
}

TEST_F(RenameFile, EmptyNameWhoseTargetIsTakenFails) {
    write_file(path(".png"), "hidden");
    write_file(path("x.png"), "x");
    // The empty name aims at ".png", which is taken. Suffixing then fails because ".png" has no
    // extension, and the folder is left unchanged.
    auto renamed = rename_file(path("x.png"), "");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().message(), k_new_file_name_has_no_extension);
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{".png", "x.png"}));
}

TEST_F(RenameFile, NamesThatLeaveTheFolderAreRefusedBeforeTheDiskIsTouched) {
    fs::create_directory(dir / "sub");
    write_file(path("sub/x.png"), "x");
    write_file(path("y.png"), "keep");
    // Parent steps, absolute paths, slashes and an embedded NUL are each refused with a message
    // containing "refused".
    for (const std::string& name :
         std::vector<std::string>{"../y", "../x", "/tmp/x", "a/b", std::string("x\0y", 3)}) {
        SCOPED_TRACE(name);
        auto renamed = rename_file(path("sub/x.png"), name);
        ASSERT_FALSE(renamed);
        EXPECT_NE(renamed.error().message().find("refused"), std::string::npos);
    }
    // Neither folder changes, which shows the refusal happens before any rename on disk.
    EXPECT_EQ(folder_names(dir / "sub"), std::vector<std::string>{"x.png"});
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"sub", "y.png"}));
    EXPECT_EQ(read_file(path("y.png")), "keep");

    // ".." alone is a name, not a way out: it stays in the folder.
    auto dots = rename_file(path("sub/x.png"), "..");
    ASSERT_TRUE(dots);
    // ".." plus ".png" gives "...png" inside the same folder.
    EXPECT_EQ(*dots, path("sub/...png"));
}

TEST_F(RenameFile, FailuresNameBothPathsAndKeepTheCause) {
    auto renamed = rename_file(path("gone.png"), "b");
    ASSERT_FALSE(renamed);
    // The message quotes both the source and the target path, and the system error is kept as the
    // only cause.
    EXPECT_EQ(renamed.error().message(), "Failed to rename file from " +
                                             debug_quoted(path("gone.png")) + " to " +
                                             debug_quoted(path("b.png")));
    ASSERT_EQ(renamed.error().causes().size(), 1u);
    // "os error 2" is the missing-file error for the source.
    EXPECT_NE(renamed.error().causes()[0].find("os error 2"), std::string::npos);

    write_file(path("README"), "r");
    EXPECT_EQ(rename_file(path("README"), "Notes").error().message(),
              k_old_file_name_has_no_extension);
    // A source without an extension is refused and stays under its old name.
    EXPECT_TRUE(fs::exists(path("README")));
}

TEST_F(RenameFile, AFolderSwappedForALinkAfterTheFileWasTakenCannotRedirectTheRename) {
    fs::create_directories(dir / "shots");
    fs::create_directories(dir / "elsewhere");
    write_file(path("shots/x.png"), "taken");
    write_file(path("elsewhere/x.png"), "victim");
    auto held = hold_parent_folder(path("shots/x.png"));
    ASSERT_TRUE(held) << held.error().report();
    // The real folder is moved away and a link to another folder is put at its old path.
    fs::rename(dir / "shots", dir / "moved");
    fs::create_directory_symlink(dir / "elsewhere", dir / "shots");

    // The rename goes through the held folder, so it lands in "moved" and the file in "elsewhere"
    // stays untouched.
    auto renamed = rename_file(*held, path("shots/x.png"), "Named");
    ASSERT_TRUE(renamed) << renamed.error().report();
    EXPECT_EQ(folder_names(dir / "elsewhere"), std::vector<std::string>{"x.png"});
    EXPECT_EQ(read_file(path("elsewhere/x.png")), "victim");
    EXPECT_EQ(folder_names(dir / "moved"), std::vector<std::string>{"Named.png"});

    // A folder that is a link when the file is taken is held as what it leads to then.
    auto through_link = hold_parent_folder(path("shots/x.png"));
    ASSERT_TRUE(through_link);
    // Pointing the link back at "moved" does not matter, because this hold was taken while it led
    // to "elsewhere".
    fs::remove(dir / "shots");
    fs::create_directory_symlink(dir / "moved", dir / "shots");
    ASSERT_TRUE(rename_file(*through_link, path("shots/x.png"), "Kept"));
    EXPECT_EQ(folder_names(dir / "elsewhere"), std::vector<std::string>{"Kept.png"});
    EXPECT_EQ(folder_names(dir / "moved"), std::vector<std::string>{"Named.png"});
}

TEST_F(RenameFile, NonUtf8TargetIsGivenBackWithReplacementCharacters) {
    write_file(path("a\xFF.png"), "x");
    write_file(path("b.png"), "y");
    // The new name on disk keeps the raw byte, while the returned path shows it as a replacement
    // mark.
    auto renamed = rename_file(path("b.png"), "n\xFE");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(*renamed, path("n\xEF\xBF\xBD.png"));
    EXPECT_TRUE(fs::exists(path("n\xFE.png")));
}

TEST_F(RenameFile, ConcurrentRenamesToOneNameKeepEveryFile) {
    // Sixteen threads rename different files to the same name at once, so every call but at most
    // one must take a suffix without overwriting another file.
    constexpr int k_files = 16;
    for (int i = 0; i < k_files; ++i)
        write_file(path("IMG_" + std::to_string(i) + ".png"), std::to_string(i));
    std::vector<std::string> results(k_files);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < k_files; ++i)
            threads.emplace_back([&, i] {
                auto r = rename_file(path("IMG_" + std::to_string(i) + ".png"), "Invoice");
                results[i] = r ? *r : "failed: " + r.error().report();
            });
    }
    std::set<std::string> contents;
    for (int i = 0; i < k_files; ++i) {
        ASSERT_FALSE(results[i].starts_with("failed")) << results[i];
        contents.insert(read_file(results[i]));
    }
    EXPECT_EQ(folder_names(dir.path()).size(), static_cast<std::size_t>(k_files));
    // Sixteen entries with sixteen distinct contents show that no file was overwritten or lost.
    EXPECT_EQ(contents.size(), static_cast<std::size_t>(k_files));
}

TEST_F(RenameFile, LinkFallbackRefusesATakenTarget) {
    write_file(path("a.png"), "a");
    write_file(path("b.png"), "b");
    // rename_by_link returns an errno value: EEXIST for a taken target with both files left as
    // they were, and 0 on success, after which the source name is gone.
    EXPECT_EQ(detail::rename_by_link(path("a.png"), path("b.png")), EEXIST);
    EXPECT_EQ(read_file(path("a.png")), "a");
    EXPECT_EQ(read_file(path("b.png")), "b");
    EXPECT_EQ(detail::rename_by_link(path("a.png"), path("c.png")), 0);
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"b.png", "c.png"}));
}

}  // namespace
}  // namespace quillory
