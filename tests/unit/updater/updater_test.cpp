/*
 * Tests the update check end to end against a fake naming service that answers both as the update
 * endpoint and as the package host. A check asks the endpoint for a manifest and compares its
 * version with the current one. It then asks the user through a hook, downloads the package,
 * verifies its signature, puts the new bundle in place of the installed one and relaunches. The
 * fixture builds settings aimed at the fake server, plus hooks that record emitted events,
 * questions, failures and relaunches into its own vectors, so each test reads the flow back from
 * them. Answers are queued with answer_next in the order the check makes its requests. Separate
 * tests cover the settings derived from the app config and the ordering of versions.
 */
#include "shell/updater.hpp"

#include <gtest/gtest.h>

#include "support/fake_naming_service.hpp"
#include "support/temp_dir.hpp"
#include "update_fixtures.hpp"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using testing::FakeNamingService;
using testing::TempDir;
using testing::TestKey;

// The path the fake server serves the package from; package_url joins it to the server's base URL,
// and tests compare it with the path of the last request.
constexpr const char* k_package_path = "/packages/quillory-0.1.5.tar.gz";

// A bare answer with only a status and a body, for replies with no content, an error status or
// text that is not a manifest.
FakeNamingService::Answer answer(int status, std::string body) {
    FakeNamingService::Answer out;
    out.status = status;
    out.body = std::move(body);
    return out;
}

class UpdaterTest : public ::testing::Test {
protected:
    // Every test starts with an installed bundle marked old, which expect_old_bundle_stays checks
    // was left as it was.
    void SetUp() override { testing::make_bundle(bundle, "old"); }

    // The settings claim version 0.1.4 on linux x86_64 and trust the fixture's key, so the
    // endpoint path becomes /update/linux/x86_64/0.1.4 and a manifest must carry a linux-x86_64
    // platform.
    UpdaterSettings settings() const {
        UpdaterSettings s;
        s.base_url = server.base_url();
        s.endpoint_path = std::string(app_config().updater_endpoint_path);
        s.target = "linux";
        s.arch = "x86_64";
        s.current_version = "0.1.4";
        s.public_key = key.setting();
        s.bundle_dir = bundle;
        return s;
    }

    UpdaterHooks hooks() {
        UpdaterHooks h;
        h.emit = [this](std::string_view event, const Json& payload) {
            events.emplace_back(std::string(event), payload);
        };
        // Records the offered version, the current version and the notes on one line, and answers
        // with install_when_asked, so a test can decline by clearing that flag before the check.
        h.ask_to_install = [this](const UpdateManifest& manifest, std::string_view current) {
            asked.push_back(manifest.version + " over " + std::string(current) + ": " +
                            manifest.notes.value_or(""));
            return install_when_asked;
        };
        // Failures told to the user are kept in order, so a test can require exactly one and
        // compare it with the returned error.
        h.tell_failure = [this](const std::string& why) { told.push_back(why); };
        h.relaunch = [this](const fs::path& executable) { relaunched.push_back(executable); };
        return h;
    }

    Result<UpdateOutcome> check() { return check_for_update(settings(), hooks()); }

    // The bytes of a package holding a bundle marked "new".
    std::string new_package() {
        // Builds a bundle marked new in a build folder and packs its entries under a top folder
        // named quillory-0.1.5.
        testing::make_bundle(dir / "build" / "new", "new");
        return testing::make_tar_gz(testing::entries_of(dir / "build" / "new", "quillory-0.1.5"));
    }

    // The manifest also holds a second platform with unusable values, so a check that picked the
    // wrong platform key would fail on them; only linux-x86_64 carries the given signature and
    // url.
    static FakeNamingService::Answer manifest_answer(const std::string& version,
                                                     const std::string& url,
                                                     const std::string& signature) {
        Json manifest = Json::object();
        manifest["version"] = version;
        manifest["notes"] = "Faster search";
        manifest["pub_date"] = "2026-12-01T10:00:00Z";
        manifest["platforms"] = Json{{"linux-x86_64", Json{{"signature", signature}, {"url", url}}},
                                     {"darwin-aarch64", Json{{"signature", "x"}, {"url", "y"}}}};
        FakeNamingService::Answer answer;
        answer.body = manifest.dump();
        return answer;
    }

    // Served with a gzip content type, as a package download is.
    static FakeNamingService::Answer package_answer(const std::string& bytes) {
        FakeNamingService::Answer answer;
        answer.body = bytes;
        answer.content_type = "application/gzip";
        return answer;
    }

    std::string package_url() const { return server.base_url() + k_package_path; }

    // Keeps only the status field of update-status events, in order, leaving out update-available
    // events and any error texts.
    std::vector<std::string> statuses() const {
        std::vector<std::string> out;
        for (const auto& [event, payload] : events)
            if (event == k_update_status_event) out.push_back(payload["status"]);
        return out;
    }

    // The bundle's parent folder must hold the bundle alone, so any other file or folder left
    // beside it fails the test, and no relaunch may have been made.
    void expect_old_bundle_stays() const {
        EXPECT_EQ(testing::read_file(bundle / "version.txt"), "old");
        for (const auto& entry : fs::directory_iterator(bundle.parent_path()))
            EXPECT_EQ(entry.path(), bundle) << "left behind: " << entry.path();
        EXPECT_TRUE(relaunched.empty());
    }

    TempDir dir;
    FakeNamingService server;
    TestKey key = TestKey::make();
    fs::path bundle = dir / "opt" / "quillory";
    bool install_when_asked = true;
    std::vector<std::pair<std::string, Json>> events;
    std::vector<std::string> asked;
    std::vector<std::string> told;
    std::vector<fs::path> relaunched;
};

// Takes the endpoint path from the app config and places it after the given service address with
// target, arch and version filled in; the public key is copied from the config unchanged.
TEST(UpdaterSettings, EndpointFillsThePlaceholdersAfterTheServiceAddress) {
    const auto settings =
        updater_settings_from(app_config(), "http://127.0.0.1:9", "/opt/quillory");
    EXPECT_EQ(settings.endpoint_url(), "http://127.0.0.1:9/update/linux/x86_64/0.1.4");
    EXPECT_EQ(settings.platform_key(), "linux-x86_64");
    EXPECT_EQ(settings.public_key, app_config().updater_public_key);
}

// Each pair must parse and order lower first. Numeric parts compare as numbers (9 < 10), a
// pre-release is below its release, and a longer pre-release with the same start is higher.
// Numeric pre-release parts compare as numbers (2 < 11) and sort below alphanumeric ones (1 <
// alpha).
TEST(Version, OrdersReleasesAndPreReleases) {
    const std::vector<std::pair<const char*, const char*>> ascending = {
        {"0.1.4", "0.1.5"},
        {"0.1.9", "0.1.10"},
        {"0.9.9", "1.0.0"},
        {"1.0.0-beta", "1.0.0"},
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-1", "1.0.0-alpha"},
    };
    for (const auto& [lower, higher] : ascending) {
        auto a = parse_version(lower);
        auto b = parse_version(higher);
        ASSERT_TRUE(a && b) << lower << " " << higher;
        EXPECT_LT(*a, *b) << lower << " < " << higher;
    }
    // A leading v and build metadata after + are both ignored, so these two parse equal.
    EXPECT_EQ(*parse_version("v0.1.4"), *parse_version("0.1.4+build.7"));
    // Fewer or more than three core parts, a part that is not a number, an empty pre-release, a
    // leading dash and an empty part are all rejected.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "1.x.3", "1.2.3-", "-1.2.3", "1..3"})
        EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST_F(UpdaterTest, NoContentOrTheSameVersionIsUpToDateWithoutAsking) {
    // 204 with an empty body means no update. installed is the value_or fallback, so an error
    // result also fails the comparison.
    server.answer_next(answer(204, ""));
    EXPECT_EQ(check().value_or(UpdateOutcome::installed), UpdateOutcome::up_to_date);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].path, "/update/linux/x86_64/0.1.4");

    // The same version and an older one also end as up to date without being offered.
    server.answer_next(manifest_answer("0.1.4", package_url(), "unused"));
    EXPECT_EQ(check().value_or(UpdateOutcome::installed), UpdateOutcome::up_to_date);
    server.answer_next(manifest_answer("0.1.3", package_url(), "unused"));
    EXPECT_EQ(check().value_or(UpdateOutcome::installed), UpdateOutcome::up_to_date);

    EXPECT_EQ(statuses(), (std::vector<std::string>{"UPTODATE", "UPTODATE", "UPTODATE"}));
    // When nothing failed, the status event still carries an error key, set to null.
    EXPECT_EQ(events[0].second, (Json{{"status", "UPTODATE"}, {"error", nullptr}}));
    EXPECT_TRUE(asked.empty());
    expect_old_bundle_stays();
}

TEST_F(UpdaterTest, NewerSignedVersionIsAskedForInstalledAndRelaunched) {
    // Each round rebuilds the old bundle and clears the recorded events and relaunches, because
    // the round before replaced the bundle and its last step deletes it.
    for (bool prehashed : {true, false}) {
        SCOPED_TRACE(prehashed ? "pre-hashed" : "legacy");
        testing::make_bundle(bundle, "old");
        events.clear();
        relaunched.clear();
        const std::string package = new_package();
        server.answer_next(manifest_answer("0.1.5", package_url(), key.sign(package, prehashed)));
        server.answer_next(package_answer(package));

        // A folder written with its closing slash is the same bundle.
        UpdaterSettings s = settings();
        // Only the legacy round uses the spelling with a closing slash, so each round also tries
        // one way of writing the bundle folder.
        if (!prehashed) s.bundle_dir = bundle / "";
        auto outcome = check_for_update(s, hooks());
        ASSERT_TRUE(outcome) << outcome.error().report();
        EXPECT_EQ(*outcome, UpdateOutcome::installed);
        EXPECT_EQ(asked.back(), "0.1.5 over 0.1.4: Faster search");
        EXPECT_EQ(testing::read_file(bundle / "version.txt"), "new");
        EXPECT_EQ(testing::read_file(bundle / "quillory"), "#!/bin/sh\necho new\n");
        // The relaunch is given the executable inside the new bundle, which sits at the same path
        // the old one had.
        EXPECT_EQ(relaunched, (std::vector<fs::path>{bundle / "quillory"}));
        EXPECT_EQ(server.requests().back().path, k_package_path);
        // Neither the old bundle nor the download stays beside the new one.
        for (const auto& entry : fs::directory_iterator(bundle.parent_path()))
            EXPECT_EQ(entry.path(), bundle);

        // Exactly three events: update-available with the manifest's version, notes and
        // publication date, then the PENDING and DONE statuses.
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[0].first, k_update_available_event);
        EXPECT_EQ(events[0].second, (Json{{"version", "0.1.5"},
                                          {"notes", "Faster search"},
                                          {"pub_date", "2026-12-01T10:00:00Z"}}));
        EXPECT_EQ(statuses(), (std::vector<std::string>{"PENDING", "DONE"}));
        EXPECT_TRUE(told.empty());
        fs::remove_all(bundle);
    }
}

TEST_F(UpdaterTest, DecliningDownloadsNothing) {
    // With the user declining, the only request is the one for the manifest.
    install_when_asked = false;
    // The signature is over other bytes; with nothing downloaded it is never compared with a
    // package.
    server.answer_next(manifest_answer("0.2.0", package_url(), key.sign("x")));
    EXPECT_EQ(check().value_or(UpdateOutcome::installed), UpdateOutcome::declined);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(asked.size(), 1u);
    expect_old_bundle_stays();
}

// Failures after the user said yes: nothing installed, the user told why.
TEST_F(UpdaterTest, ABadPackageIsNeverInstalled) {
    const TestKey other = TestKey::make();
    const std::string package = new_package();
    std::string tampered = package;
    // Flipping the lowest bit of one byte in the middle keeps the size the same, but the signature
    // check must still fail.
    tampered[tampered.size() / 2] ^= 0x01;
    testing::make_bundle(dir / "build" / "junk", "junk");
    // Without its desktop file the built folder does not count as a bundle, so this archive is
    // correctly signed but must be refused once unpacked.
    fs::remove(dir / "build" / "junk" / "quillory.desktop");
    const std::string not_bundle =
        testing::make_tar_gz(testing::entries_of(dir / "build" / "junk", "quillory-0.1.5"));
    FakeNamingService::Answer cut = package_answer(package);
    // cut_short makes the fake server stop partway through the body, so the download fails with an
    // error from sending the request.
    cut.cut_short = true;

    struct Case {
        const char* name;
        std::string signature;
        FakeNamingService::Answer download;
        std::string message;
    };
    // The missing-signature case has a default download answer because nothing is queued for it;
    // each message is only a part of the full error text.
    const std::vector<Case> cases = {
        {"tampered package", key.sign(package), package_answer(tampered),
         "does not match its signature"},
        {"another key's signature", other.sign(package), package_answer(package),
         "signed with another key"},
        {"missing signature", "", {}, "not a minisign signature"},
        {"download cut short", key.sign(package), cut, "error sending request"},
        {"download refused", key.sign(package), answer(404, "gone"), "status 404"},
        {"not a bundle", key.sign(not_bundle), package_answer(not_bundle),
         "does not hold a Quillory bundle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        told.clear();
        // The manifest is queued first because the check asks for it before the package.
        server.answer_next(manifest_answer("0.1.5", package_url(), c.signature));
        // A signature that cannot be read stops the install before the download.
        if (!c.signature.empty()) server.answer_next(c.download);
        auto outcome = check();
        ASSERT_FALSE(outcome);
        EXPECT_NE(outcome.error().message().find(c.message), std::string::npos)
            << outcome.error().message();
        ASSERT_EQ(told.size(), 1u);
        // The failure hook gets the short message, while the last ERROR status event carries the
        // full report.
        EXPECT_EQ(told[0], outcome.error().message());
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().second["status"], "ERROR");
        EXPECT_EQ(events.back().second["error"], outcome.error().report());
        expect_old_bundle_stays();
    }
}

// Failures before anything is offered: no dialog, update-status carries the error.
TEST_F(UpdaterTest, EndpointFailuresAreReportedAsErrors) {
    // Endpoint answers that fail before the user is asked: text that is not JSON, a manifest
    // without a version, a manifest without this platform, and a server error.
    auto not_json = answer(200, "<html>busy</html>");
    auto no_version = answer(200, R"({"notes":"x"})");
    // Starts from a valid manifest and removes the linux entry, leaving only the other platform.
    Json only_mac = Json::parse(manifest_answer("0.1.5", package_url(), "x").body);
    only_mac["platforms"].erase("linux-x86_64");
    // A package address over plain http on another host than the fake server.
    auto plain_http =
        manifest_answer("0.1.5", "http://updates.example.com/q.tar.gz", key.sign("x"));

    struct Case {
        const char* name;
        FakeNamingService::Answer answer;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"manifest not JSON", not_json,
         "the update manifest cannot be read: syntax error while parsing value"},
        {"manifest without version", no_version, "missing field `version`"},
        {"no package for this platform", answer(200, only_mac.dump()),
         "no package for linux-x86_64"},
        {"server error", answer(500, "{}"), "answered with status 500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        server.answer_next(c.answer);
        auto outcome = check();
        ASSERT_FALSE(outcome);
        EXPECT_NE(outcome.error().message().find(c.message), std::string::npos)
            << outcome.error().message();
        // Each case produces a single status, ERROR, because the events are cleared before every
        // check.
        EXPECT_EQ(statuses(), (std::vector<std::string>{"ERROR"}));
    }
    EXPECT_TRUE(asked.empty());

    // A package address off https on another host is refused before any download.
    events.clear();
    server.answer_next(plain_http);
    auto refused = check();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("must use https"), std::string::npos)
        << refused.error().message();
    expect_old_bundle_stays();
}

TEST_F(UpdaterTest, UnreachableEndpointOrNoKeyEndsTheCheck) {
    // The second fake server is destroyed at the end of the block, so nothing answers at its
    // address when the check runs.
    UpdaterSettings unreachable = settings();
    {
        FakeNamingService gone;
        unreachable.base_url = gone.base_url();
    }
    auto outcome = check_for_update(unreachable, hooks());
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().message().find("error sending request"), std::string::npos);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"ERROR"}));

    // Without a key the endpoint is not even asked.
    UpdaterSettings keyless = settings();
    // An empty public key ends the check before any request, so the queued manifest is never
    // fetched and the server records no request.
    keyless.public_key.clear();
    server.answer_next(manifest_answer("0.1.5", package_url(), key.sign("x")));
    auto none = check_for_update(keyless, hooks());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(),
              "this build has no update public key, so it installs no update");
    EXPECT_TRUE(server.requests().empty());

    // An endpoint address over plain http on another host is refused as well, and the bundle stays
    // untouched.
    UpdaterSettings remote = settings();
    remote.base_url = "http://updates.example.com";
    auto clear = check_for_update(remote, hooks());
    ASSERT_FALSE(clear);
    EXPECT_NE(clear.error().message().find("must use https"), std::string::npos);
    expect_old_bundle_stays();
}

TEST_F(UpdaterTest, ARunningProgramOutsideABundleIsNotReplaced) {
    // Removing the desktop file means the installed folder is not a bundle; this is found before
    // the download, so only the manifest request is made and the old content stays.
    fs::remove(bundle / "quillory.desktop");
    const std::string package = new_package();
    server.answer_next(manifest_answer("0.1.5", package_url(), key.sign(package)));
    server.answer_next(package_answer(package));
    auto outcome = check();
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().message().find("not an installed bundle"), std::string::npos);
    EXPECT_EQ(server.requests().size(), 1u) << "nothing downloaded";
    EXPECT_EQ(testing::read_file(bundle / "version.txt"), "old");
}

}  // namespace
}  // namespace quillory
