/*
 * Tests the two custom URL schemes. The page scheme serves the built pages embedded under the :/ui
 * Qt resource tree; the asset scheme serves local files through a PathScope. Each answer is a
 * SchemeAnswer with status, mime, body and headers. The tests check routing and 404s, the
 * Content-Security-Policy on every answer, and which files the asset scheme hands out and under
 * which type.
 */
#include "shell/schemes.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <fstream>

#include "core/app_config.hpp"
#include "support/temp_dir.hpp"

namespace quillory {
namespace {

namespace fs = std::filesystem;

// The policy text that the build's app_config is expected to hold; answers are compared against
// it.
const std::string k_policy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset:; "
    "object-src 'none'; base-uri 'none'; form-action 'self'";
// The build's own policy, which the schemes are handed.
const std::string_view k_built_policy = app_config().content_security_policy;
// File contents whose leading bytes the asset scheme takes as image types, as the mime checks
// below show; the trailing text keeps each body distinct.
const std::string k_png = "\x89PNG\r\n\x1a\n-png";
const std::string k_jpeg = "\xff\xd8\xff-jpg";

std::string header_of(const SchemeAnswer& answer, const std::string& header) {
    for (const auto& [name, value] : answer.headers) {
        if (name == header) return value;
    }
    return {};
}

std::string policy_of(const SchemeAnswer& answer) {
    for (const auto& [name, value] : answer.headers) {
        if (name == "Content-Security-Policy") return value;
    }
    return {};
}

// The first built script of the embedded pages, e.g. "/assets/index-abc.js".
QString first_script() {
    QDirIterator it(QStringLiteral(":/ui/assets"), {QStringLiteral("*.js")});
    return it.hasNext() ? it.next().mid(QStringLiteral(":/ui").size()) : QString();
}

TEST(PageScheme, RoutesGetTheDocumentFilesThemselvesAndTheRest404) {
    // Loaded before answering, so the :/ui resources are present for the lookups below.
    load_embedded_pages();
    SchemeAnswer index = answer_page_request("/", ":/ui", k_built_policy);
    ASSERT_EQ(index.status, 200);
    EXPECT_EQ(index.mime, "text/html");
    EXPECT_TRUE(index.body.contains("<div id=\"root\">"));

    // Known routes, an unknown route and /index.html all answer 200 with the same index document.
    for (const char* route : {"/queue", "/preference", "/help", "/llmkey", "/onboarding",
                              "/account", "/no-such-page", "/index.html"}) {
        SchemeAnswer answer = answer_page_request(route, ":/ui", k_built_policy);
        EXPECT_EQ(answer.status, 200) << route;
        EXPECT_EQ(answer.body, index.body) << route;
    }
    QString script = first_script();
    ASSERT_FALSE(script.isEmpty());
    SchemeAnswer js = answer_page_request(script, ":/ui", k_built_policy);
    EXPECT_EQ(js.status, 200);
    EXPECT_EQ(js.mime, "text/javascript");

    // File names that are not embedded answer 404 instead, and so do paths with .. segments.
    for (const char* missing :
         {"/missing.js", "/assets/none.css", "/../ui/index.html", "/a/../b.js"}) {
        EXPECT_EQ(answer_page_request(missing, ":/ui", k_built_policy).status, 404) << missing;
    }
}

TEST(PageScheme, EveryAnswerCarriesTheContentSecurityPolicy) {
    load_embedded_pages();
    for (const QString& path :
         {QStringLiteral("/"), first_script(), QStringLiteral("/missing.js")}) {
        EXPECT_EQ(policy_of(answer_page_request(path, ":/ui", k_built_policy)), k_policy)
            << path.toStdString();
    }
    // The meta tag carrying the policy is inserted right after <head>, ahead of the page's own
    // content.
    QByteArray document =
        document_with_policy("<html><head><title>t</title></head></html>", k_built_policy);
    EXPECT_TRUE(
        document.startsWith("<html><head><meta http-equiv=\"Content-Security-Policy\" content=\"" +
                            QByteArray::fromStdString(k_policy) + "\">"));
}

class AssetSchemeTest : public ::testing::Test {
protected:
    // The files cover an image and a video in scope, a JPEG-named file holding PNG bytes, files
    // whose names or bytes are HTML, SVG or script, a JSON file in app data, and an image outside
    // home.
    void SetUp() override {
        home = dir.path() / "home";
        fs::create_directories(home / "Desktop");
        fs::create_directories(home / ".local/share/com.quillory.desktop/thumbnails/videos");
        std::ofstream(home / "Desktop/shot.png") << k_png;
        std::ofstream(home / ".local/share/com.quillory.desktop/thumbnails/videos/v.mp4.jpg")
            << k_jpeg;
        std::ofstream(dir.path() / "outside.png") << k_png;
        fs::create_directories(dir.path() / "bundle/resources");
        std::ofstream(dir.path() / "bundle/resources/pdf_placeholder.png") << k_png;
        std::ofstream(home / "Desktop/page.html") << "<script>alert(1)</script>";
        std::ofstream(home / "Desktop/png_named.jpg") << k_png;
        std::ofstream(home / "Desktop/page.svg") << "<svg onload='alert(1)'/>";
        std::ofstream(home / "Desktop/page.png") << "<html><script>alert(1)</script>";
        std::ofstream(home / "Desktop/script.js") << "alert(1)";
        std::ofstream(home / "Desktop/clip.MP4") << std::string("\0\0\0\x18", 4) << "ftypmp42";
        std::ofstream(home / ".local/share/com.quillory.desktop/conf.json") << "{}";
    }
    PathScope scope() const {
        auto folders = scope_folders_for(home / ".local/share/com.quillory.desktop", home,
                                         dir.path() / "bundle/resources");
        return PathScope::from_patterns({"$DESKTOP/**", "$DOCUMENT/**", "$DOWNLOAD/**",
                                         "$DOCUMENT/**", "$HOME/**", "$APPDATA/**", "$RESOURCE/**"},
                                        folders, "asset scope");
    }
    static QUrl asset(const fs::path& path) {
        return QUrl(
            QStringLiteral("asset://localhost/") +
            QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(path.string()))));
    }
    testing::TempDir dir;
    fs::path home;
};

TEST_F(AssetSchemeTest, ServesFilesInsideTheScopeOnly) {
    struct Case {
        fs::path path;
        int status;
        std::string body;
    } cases[] = {
        {home / "Desktop/shot.png", 200, k_png},
        {home / ".local/share/com.quillory.desktop/thumbnails/videos/v.mp4.jpg", 200, k_jpeg},
        {dir.path() / "bundle/resources/pdf_placeholder.png", 200, k_png},
        {home / "Desktop/clip.MP4", 200, std::string("\0\0\0\x18", 4) + "ftypmp42"},
        {home / "Desktop/page.html", 403, ""},
        {home / "Desktop/png_named.jpg", 200, k_png},
        {home / "Desktop/page.svg", 403, ""},
        {home / "Desktop/page.png", 403, ""},
        {home / "Desktop/script.js", 403, ""},
        {home / ".local/share/com.quillory.desktop/conf.json", 403, ""},
        {home / "Desktop/missing.png", 404, ""},
        {dir.path() / "outside.png", 403, ""},
        {"/etc/passwd", 403, ""},
        {home / "Desktop/../../outside.png", 403, ""},
        {home / "../outside.png", 403, ""},
    };
    // Being in scope is not enough: HTML, SVG, script, a PNG-named file holding HTML and the JSON
    // file all get 403. A missing in-scope file gets 404, and paths outside, including .. paths
    // that leave home, get 403. Every answer, refused or not, carries the policy and nosniff.
    for (const auto& c : cases) {
        SchemeAnswer answer = answer_asset_request(asset(c.path), scope(), k_built_policy);
        EXPECT_EQ(answer.status, c.status) << c.path;
        EXPECT_EQ(answer.body.toStdString(), c.body) << c.path;
        EXPECT_EQ(policy_of(answer), k_policy);
        EXPECT_EQ(header_of(answer, "X-Content-Type-Options"), "nosniff");
    }
    EXPECT_EQ(answer_asset_request(asset(home / "Desktop/clip.MP4"), scope(), k_built_policy).mime,
              "video/mp4");
    // The type follows the file's bytes rather than its .jpg name.
    EXPECT_EQ(
        answer_asset_request(asset(home / "Desktop/png_named.jpg"), scope(), k_built_policy).mime,
        "image/png")
        << "the type its bytes show";
    EXPECT_EQ(answer_asset_request(asset(home / "Desktop/shot.png"), scope(), k_built_policy).mime,
              "image/png");
}

}  // namespace
}  // namespace quillory
