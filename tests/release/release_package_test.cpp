// The release packages as `cmake --build build --target package` makes them: what the
// .deb installs and depends on, the bundle's links and desktop file, and an update from
// the .tar.gz signed with the real minisign program, end to end.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "core/app_config.hpp"
#include "shell/updater.hpp"
#include "support/fake_naming_service.hpp"
#include "support/temp_dir.hpp"
#include "unit/updater/update_fixtures.hpp"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using testing::FakeNamingService;
using testing::TempDir;

// Quotes a path for the shell.
std::string shell_quoted(const fs::path& path) {
    // Wraps the path in single quotes and turns each embedded quote into '\'' (close, escaped
    // quote, reopen). Example: a'b becomes 'a'\''b'.
    std::string out = "'";
    for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command; its standard output, or a failure of the test.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char buffer[4096];
    // Reads in 4096-byte pieces until fread returns 0 at end of output.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, got);
    // pclose gives the command's wait status. A nonzero exit fails the test, but the output read
    // so far is still returned, so later checks run on it.
    EXPECT_EQ(::pclose(pipe), 0) << command << "\n" << out;
    return out;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::stringstream in(text);
    // Empty items are dropped, so "a,,b," gives "a" and "b".
    for (std::string item; std::getline(in, item, separator);)
        if (!item.empty()) out.push_back(item);
    return out;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(0, 1);
    return text;
}

// The value of key in the [Desktop Entry] file.
std::string desktop_value(const fs::path& file, const std::string& key) {
    std::istringstream in(testing::read_file(file));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    return {};
}

class ReleasePackage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Both artifacts come from the build, so a missing one stops the whole suite before any
        // test runs.
        ASSERT_TRUE(fs::exists(k_tgz)) << k_tgz << " is missing: the release_package test makes it";
        ASSERT_TRUE(fs::exists(k_deb)) << k_deb << " is missing: the release_package test makes it";
    }

    // The .tar.gz's bundle, unpacked under `into`.
    fs::path unpacked_bundle(const fs::path& into) {
        fs::create_directories(into);
        run("tar -xzf " + shell_quoted(k_tgz) + " -C " + shell_quoted(into));
        std::string name = fs::path(k_tgz).filename().string();
        // Assumes the archive holds one top folder named like the archive minus ".tar.gz".
        name.resize(name.size() - std::string_view(".tar.gz").size());
        return into / name;
    }

    static constexpr const char* k_tgz = QUILLORY_TEST_TGZ;
    static constexpr const char* k_deb = QUILLORY_TEST_DEB;
    TempDir dir;
};

TEST_F(ReleasePackage, DebDependsOnEveryLibraryOpenedOnFirstUseAndOnFfmpeg) {
    std::vector<std::string> depends;
    // A Depends item like "libc6 (>= 2.34)" is cut at "(" and trimmed to "libc6". Alternatives
    // split on "|" each count, so "a | b" satisfies both "a" and "b".
    for (const auto& item : split(run("dpkg-deb -f " + shell_quoted(k_deb) + " Depends"), ','))
        for (const auto& alternative : split(item, '|'))
            depends.push_back(trimmed(alternative.substr(0, alternative.find('('))));
    auto depends_on = [&](const std::string& package) {
        return std::ranges::find(depends, package) != depends.end();
    };
    EXPECT_TRUE(depends_on("ffmpeg"));
    const auto libraries = split(QUILLORY_TEST_LAZY_LIBRARIES, ',');
    ASSERT_FALSE(libraries.empty());
    for (const auto& soname : libraries) {
        // The package that holds the library on this system.
        const std::string owner = run("dpkg-query -S " + shell_quoted("*/" + soname));
        // dpkg-query -S prints "package: path", or "package:arch: path" on multi-arch systems.
        // Cutting at the first ':' or ',' keeps only the first owning package's name.
        const std::string package = owner.substr(0, owner.find_first_of(":,"));
        EXPECT_TRUE(depends_on(package)) << soname << " is in " << package << ", not in Depends";
    }
}

TEST_F(ReleasePackage, DebPutsTheMenuEntryIconAndCommandWhereDesktopsLook) {
    const fs::path root = dir / "root";
    run("dpkg-deb -x " + shell_quoted(k_deb) + " " + shell_quoted(root));
    const fs::path entry = root / "usr/share/applications/quillory.desktop";
    ASSERT_TRUE(fs::is_regular_file(entry));
    // Exec must be absolute, and the test checks that it points at a file the package installs
    // under the extracted root.
    const fs::path exec = desktop_value(entry, "Exec");
    ASSERT_TRUE(exec.is_absolute()) << exec;
    EXPECT_TRUE(fs::is_regular_file(root / exec.relative_path())) << exec << " is not installed";
    const std::string icon = desktop_value(entry, "Icon");
    EXPECT_TRUE(
        fs::is_regular_file(root / "usr/share/icons/hicolor/128x128/apps" / (icon + ".png")))
        << "no icon " << icon;
    const fs::path command = root / "usr/bin/quillory";
    ASSERT_TRUE(fs::is_symlink(command));
    // usr/bin/quillory must be a link resolving to the same installed file that Exec names.
    EXPECT_EQ(fs::canonical(command), fs::canonical(root / exec.relative_path()));
}

TEST_F(ReleasePackage, NoLinkInEitherPackageIsAbsoluteOrLeavesIt) {
    const fs::path deb_root = dir / "deb";
    run("dpkg-deb -x " + shell_quoted(k_deb) + " " + shell_quoted(deb_root));
    const fs::path tgz_root = dir / "tgz";
    const fs::path bundle = unpacked_bundle(tgz_root);
    EXPECT_TRUE(fs::is_regular_file(bundle / "binaries/whisper"));
    for (const fs::path& root : {deb_root, tgz_root}) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_symlink()) continue;
            const fs::path target = fs::read_symlink(entry.path());
            // A link may not be absolute and, once resolved, must stay inside its root and exist.
            EXPECT_FALSE(target.is_absolute()) << entry.path() << " -> " << target;
            const fs::path resolved = fs::weakly_canonical(entry.path());
            // The trailing "/" stops a sibling such as "deb2" from passing as inside "deb".
            EXPECT_TRUE(resolved.string().starts_with(fs::canonical(root).string() + "/"))
                << entry.path() << " -> " << target;
            EXPECT_TRUE(fs::exists(resolved)) << entry.path() << " -> " << target;
        }
    }
}

TEST_F(ReleasePackage, BundleDesktopFileStartsTheExecutableBesideItWhereverUnpacked) {
    // The folder name holds quotes and spaces, so a desktop file that quoted its Exec path badly
    // would fail to launch.
    const fs::path bundle = unpacked_bundle(dir / "a folder with 'quotes' and spaces");
    // The launcher's way: GLib's desktop-file launch, as a menu starts it.
    fs::remove(bundle / "quillory");
    // The real executable is replaced by a script that writes "started" beside itself, so the
    // launch can be seen without running the application.
    testing::write_file(bundle / "quillory",
                        "#!/bin/sh\necho started > \"$(dirname \"$0\")/started\"\n");
    fs::permissions(bundle / "quillory", fs::perms::owner_all);
    GDesktopAppInfo* info =
        g_desktop_app_info_new_from_filename((bundle / "quillory.desktop").c_str());
    ASSERT_NE(info, nullptr) << "the desktop file does not load";
    GError* error = nullptr;
    const bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    g_object_unref(info);
    ASSERT_TRUE(launched) << (error ? error->message : "");
    // Polls up to 100 times at 50 ms each, about 5 seconds, because g_app_info_launch returns
    // before the child runs.
    for (int i = 0; i < 100 && !fs::exists(bundle / "started"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(testing::read_file(bundle / "started"), "started\n");
}

// minisign makes the key and signs, prehashed and legacy; a keyed build checks a local
// update server, the dialog seam says yes, and the real package replaces the bundle.
TEST_F(ReleasePackage, UpdateFromTheSignedReleasePackageReplacesTheBundleAndRelaunches) {
    const fs::path keys = dir / "keys";
    fs::create_directories(keys);
    // -W makes a key without a password, so signing below does not prompt.
    run("minisign -G -W -p " + shell_quoted(keys / "key.pub") + " -s " +
        shell_quoted(keys / "key.sec") + " >/dev/null");
    const std::string package = testing::read_file(k_tgz);
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const fs::path signature = keys / (legacy ? "legacy.minisig" : "prehashed.minisig");
        // Both signature styles are made from the same key: -l gives the legacy one, the default
        // the prehashed one.
        run(std::string("minisign -S") + (legacy ? " -l" : "") + " -s " +
            shell_quoted(keys / "key.sec") + " -m " + shell_quoted(k_tgz) + " -x " +
            shell_quoted(signature) + " >/dev/null");
        const fs::path bundle = dir / (legacy ? "opt-legacy" : "opt") / "quillory";
        testing::make_bundle(bundle, "old");

        FakeNamingService server;
        Json manifest = Json::object();
        // The manifest offers 0.1.5 against the keyed build's 0.1.4, so the update is newer and is
        // offered.
        manifest["version"] = "0.1.5";
        manifest["notes"] = "Faster search";
        manifest["platforms"] = Json::object();
        manifest["platforms"][std::string(k_updater_target) + "-" + std::string(k_updater_arch)] =
            Json{{"url", server.base_url() + "/quillory.tar.gz"},
                 {"signature", testing::base64(testing::read_file(signature))}};
        FakeNamingService::Answer listing;
        listing.body = manifest.dump();
        // The fake server answers in queue order: the manifest first, then the package download.
        server.answer_next(listing);
        FakeNamingService::Answer download;
        download.body = package;
        download.content_type = "application/gzip";
        server.answer_next(download);

        // This build's settings with a key put in, as a build configured with one has.
        const std::string key_setting = testing::base64(testing::read_file(keys / "key.pub"));
        AppConfig keyed = app_config();
        keyed.version = "0.1.4";
        // The public key goes in base64 of the whole key.pub file, the form the keyed build's
        // setting takes.
        keyed.updater_public_key = key_setting;
        const UpdaterSettings settings = updater_settings_from(keyed, server.base_url(), bundle);

        std::vector<std::string> asked;
        std::vector<fs::path> relaunched;
        UpdaterHooks hooks;
        hooks.ask_to_install = [&](const UpdateManifest& offered, std::string_view current) {
            asked.push_back(offered.version + " over " + std::string(current));
            return true;
        };
        hooks.tell_failure = [](const std::string& why) { ADD_FAILURE() << why; };
        hooks.relaunch = [&](const fs::path& executable) { relaunched.push_back(executable); };
        auto outcome = check_for_update(settings, hooks);
        ASSERT_TRUE(outcome) << outcome.error().report();
        EXPECT_EQ(*outcome, UpdateOutcome::installed);
        EXPECT_EQ(asked, std::vector<std::string>{"0.1.5 over 0.1.4"});

        // The package's bundle is in place of the old one, alone beside it.
        EXPECT_FALSE(fs::exists(bundle / "version.txt"));
        EXPECT_TRUE(fs::is_regular_file(bundle / "lib/libduckdb.so"));
        // Only the bundle remains in its parent, so no backup or temporary folder is left beside
        // it.
        for (const auto& entry : fs::directory_iterator(bundle.parent_path()))
            EXPECT_EQ(entry.path(), bundle);
        ASSERT_EQ(relaunched, std::vector<fs::path>{bundle / "quillory"});
        // What is relaunched runs where it landed: every library it needs is found, and
        // the helpers it starts are there.
        const std::string libraries = run("ldd " + shell_quoted(relaunched.front()));
        // ldd marks each library it cannot resolve with "not found".
        EXPECT_EQ(libraries.find("not found"), std::string::npos) << libraries;
        run(shell_quoted(bundle / "binaries/whisper") + " --help >/dev/null 2>&1");
    }
}

}  // namespace
}  // namespace quillory
