/*
 * Checks that create_temp_dir_inside_app_data makes a fresh, empty, randomly named folder inside
 * the temp folder of the app data folder, and how it fails. Each case builds its own TempDir and a
 * RecordingAppHandle rooted there. An optional second argument replaces the random id source, so a
 * clash can be forced.
 */
#include "core/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace quillory {
namespace {

using testing::RecordingAppHandle;
using testing::TempDir;

TEST(TempDirInsideAppData, CreatesTempThenANewEmptyFolderEachTime) {
    TempDir dir;
    RecordingAppHandle app(dir / "app data");
    auto first = create_temp_dir_inside_app_data(app);
    ASSERT_TRUE(first) << first.error().report();
    auto second = create_temp_dir_inside_app_data(app);
    ASSERT_TRUE(second) << second.error().report();

    // Two calls in a row must draw different ids, and each id is 10 characters, all taken from
    // k_random_id_alphabet.
    EXPECT_NE(*first, *second);
    for (const auto& folder : {*first, *second}) {
        EXPECT_EQ(folder.parent_path(), dir / "app data" / "temp");
        const std::string id = folder.filename().string();
        ASSERT_EQ(id.size(), 10u);
        EXPECT_EQ(id.find_first_not_of(k_random_id_alphabet), std::string::npos) << id;
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
}

TEST(TempDirInsideAppData, ATakenIdFailsWithoutASecondAttempt) {
    TempDir dir;
    RecordingAppHandle app(dir.path());
    // The id the test will force already exists and holds a file, so the call must fail rather
    // than reuse or empty that folder.
    std::filesystem::create_directories(dir / "temp" / "taken12345");
    std::ofstream(dir / "temp" / "taken12345" / "keep") << "x";
    int draws = 0;
    auto created = create_temp_dir_inside_app_data(app, [&] {
        ++draws;
        return std::string("taken12345");
    });
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(), "File exists");
    // A single draw shows that a clash is reported at once instead of being retried with a new id.
    EXPECT_EQ(draws, 1);
    EXPECT_TRUE(std::filesystem::exists(dir / "temp" / "taken12345" / "keep"));
}

TEST(TempDirInsideAppData, FailuresGiveTheirTexts) {
    TempDir dir;
    RecordingAppHandle unknown(dir.path());
    unknown.app_data_known = false;
    auto no_app_data = create_temp_dir_inside_app_data(unknown);
    ASSERT_FALSE(no_app_data);
    EXPECT_EQ(no_app_data.error().message(), "Unable to determine app data directory");

    // A regular file named temp stands where the folder belongs, so creation fails with the OS
    // text and leaves that file as it was.
    std::ofstream(dir / "temp") << "a file where the folder belongs";
    RecordingAppHandle app(dir.path());
    auto blocked = create_temp_dir_inside_app_data(app);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message(), "Not a directory");
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "temp"));
}

}  // namespace
}  // namespace quillory
