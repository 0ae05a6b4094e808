#include "core/helper_program.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace quillory {
namespace {

namespace fs = std::filesystem;

void make_program(const fs::path& path, fs::perms perms = fs::perms::owner_all) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, perms);
}

TEST(FindHelperProgram, TheBundlesOwnFirstThenTheSystemsForTheHelpersItProvides) {
    testing::TempDir dir;
    const fs::path bundled = dir / "bundle/binaries";
    make_program(dir / "usr/bin/ffmpeg");
    make_program(dir / "usr/bin/whisper");
    make_program(dir / "usr/local/bin/ffprobe", fs::perms::owner_read);  // not executable
    make_program(dir / "bin/ffprobe");
    make_program(bundled / "ffprobe");
    fs::create_directories(dir / "work/ffmpeg");  // a folder is no program
    const std::string search = "relative/bin::" + (dir / "work").string() + ":" +
                               (dir / "usr/local/bin").string() + ":" + (dir / "usr/bin").string() +
                               ":" + (dir / "bin").string();
    const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "PATH") return search;
        return std::nullopt;
    };
    const EnvLookup no_path = [](const char*) -> std::optional<std::string> { return {}; };

    struct Case {
        const char* name;
        const EnvLookup* env;
        fs::path expected;
    };
    const Case cases[] = {
        // In the bundle: the bundle's, whatever the search path holds.
        {"ffprobe", &env, bundled / "ffprobe"},
        // Not in the bundle: the first executable file on the search path.
        {"ffmpeg", &env, dir / "usr/bin/ffmpeg"},
        // whisper is never taken from the system.
        {"whisper", &env, bundled / "whisper"},
        // Nowhere: the bundle's path, which the error then names.
        {"ffmpeg", &no_path, bundled / "ffmpeg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_helper_program(bundled / c.name, c.name, *c.env), c.expected);
    }
    fs::remove(bundled / "ffprobe");
    EXPECT_EQ(find_helper_program(bundled / "ffprobe", "ffprobe", env), dir / "bin/ffprobe");
}

}  // namespace
}  // namespace quillory
