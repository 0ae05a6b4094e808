/*
 * Serves the web view's two custom URL schemes. Page requests are answered from the bundled
 * resource folder, and asset requests from local media files inside a PathScope. Both answer
 * functions return a SchemeAnswer, which the handlers pass to reply() to send the body or fail the
 * job. Every answer carries the content security policy and a nosniff header; HTML also gets the
 * policy as a meta tag.
 */
#include "shell/schemes.hpp"

#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <filesystem>

// Qt's resource initialisers live in the global namespace.
static void init_quillory_ui_resources() { Q_INIT_RESOURCE(quillory_ui); }

namespace quillory {

namespace {

constexpr int k_ok = 200;
constexpr int k_forbidden = 403;
constexpr int k_not_found = 404;
constexpr const char* k_nosniff_header = "X-Content-Type-Options";

SchemeAnswer with_policy(SchemeAnswer answer, std::string_view policy) {
    answer.headers.emplace_back(k_csp_header, std::string(policy));
    answer.headers.emplace_back(k_nosniff_header, "nosniff");
    return answer;
}

// True when head holds magic from byte offset at; a head too short for it gives false rather than
// reading past the end.
bool starts_with(QByteArrayView head, QByteArrayView magic, qsizetype at = 0) {
    return head.size() >= at + magic.size() && head.sliced(at, magic.size()) == magic;
}

// The pictures and videos that pages show, each known by its first bytes, so that
// a document or a script under a picture's name is never served.
struct MediaType {
    const char* extension;
    const char* mime;
    bool (*looks_like)(QByteArrayView head);
};

bool is_iso_media(QByteArrayView head) { return starts_with(head, "ftyp", 4); }
// QuickTime is accepted with any of several four-byte tags at offset 4, not only the one MP4 uses.
bool is_quicktime(QByteArrayView head) {
    for (const char* atom : {"ftyp", "moov", "mdat", "wide", "free", "skip"}) {
        if (starts_with(head, atom, 4)) return true;
    }
    return false;
}

// answer_asset_request serves with the first entry whose bytes match, so order decides the MIME
// when two tests could match.
constexpr MediaType k_media_types[] = {
    {".png", "image/png", [](QByteArrayView h) { return starts_with(h, "\x89PNG\r\n\x1a\n"); }},
    {".jpg", "image/jpeg", [](QByteArrayView h) { return starts_with(h, "\xff\xd8\xff"); }},
    {".jpeg", "image/jpeg", [](QByteArrayView h) { return starts_with(h, "\xff\xd8\xff"); }},
    {".gif", "image/gif",
     [](QByteArrayView h) { return starts_with(h, "GIF87a") || starts_with(h, "GIF89a"); }},
    {".webp", "image/webp",
     [](QByteArrayView h) { return starts_with(h, "RIFF") && starts_with(h, "WEBP", 8); }},
    {".mp4", "video/mp4", is_iso_media},
    {".mov", "video/quicktime", is_quicktime},
    {".webm", "video/webm", [](QByteArrayView h) { return starts_with(h, "\x1a\x45\xdf\xa3"); }},
};
// Enough bytes for every test above; the furthest, "WEBP" at offset 8, ends at byte 12.
constexpr qint64 k_media_head_bytes = 16;

// The extension is lowercased first, so "PHOTO.PNG" matches ".png"; an unlisted extension gives
// null.
const MediaType* media_type_for(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& type : k_media_types) {
        if (ext == type.extension) return &type;
    }
    return nullptr;
}

}  // namespace

// The meta tag goes right after the first "<head>", whose 6 bytes explain the offset; a document
// without that exact tag gets it at the very start.
QByteArray document_with_policy(QByteArray html, std::string_view policy) {
    QByteArray meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                      QByteArray(policy.data(), static_cast<qsizetype>(policy.size())) + "\">";
    qsizetype head = html.indexOf("<head>");
    if (head >= 0) {
        html.insert(head + 6, meta);
    } else {
        html.prepend(meta);
    }
    return html;
}

namespace {

// Only status 200 sends a body, from a buffer parented to the job so the job frees it; 403 becomes
// a denied request and any other status not found.
void reply(QWebEngineUrlRequestJob* job, SchemeAnswer answer, std::string_view policy) {
    if (answer.status == k_ok) {
        auto* buffer = new QBuffer(job);
        if (answer.mime == "text/html")
            answer.body = document_with_policy(std::move(answer.body), policy);
        buffer->setData(answer.body);
        buffer->open(QIODevice::ReadOnly);
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
        // The extra headers are set only with Qt 6.6 or newer; with older Qt, the meta tag in HTML
        // is what carries the policy.
        QMultiMap<QByteArray, QByteArray> headers;
        for (const auto& [name, value] : answer.headers) {
            headers.insert(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
        }
        job->setAdditionalResponseHeaders(headers);
#endif
        job->reply(QByteArray::fromStdString(answer.mime), buffer);
    } else if (answer.status == k_forbidden) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
    } else {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    }
}

}  // namespace

QUrl page_url(std::string_view route) {
    QUrl url;
    url.setScheme(k_page_scheme);
    url.setHost(k_scheme_host);
    // An empty route means the root page "/".
    url.setPath(route.empty() ? QStringLiteral("/")
                              : QString::fromUtf8(route.data(), route.size()));
    return url;
}

std::string mime_type_for(const std::string& path) {
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html"},  {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},    {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},   {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},   {".webp", "image/webp"},       {".ico", "image/x-icon"},
        {".woff", "font/woff"},  {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
        {".txt", "text/plain"},  {".mp4", "video/mp4"},         {".mov", "video/quicktime"},
        {".webm", "video/webm"}, {".pdf", "application/pdf"},
    };
    // Matching uses the lowercased last extension, so "app.min.JS" gives text/javascript.
    std::string ext = std::filesystem::path(path).extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [suffix, type] : types) {
        if (ext == suffix) return type;
    }
    return "application/octet-stream";
}

SchemeAnswer answer_page_request(const QString& path, const QString& resource_root,
                                 std::string_view policy) {
    QString clean = path.isEmpty() ? QStringLiteral("/") : path;
    // Any ".." segment answers not found before the file system is touched.
    if (clean.split('/').contains(QStringLiteral("..")))
        return with_policy({k_not_found, "", {}, {}}, policy);
    QString last = clean.section('/', -1);
    // A last segment without a dot is taken as an in-page route: "/settings" loads "/index.html"
    // while "/app.js" loads itself.
    QString file = last.contains('.') ? clean : QStringLiteral("/index.html");
    QFile resource(resource_root + file);
    if (!resource.open(QIODevice::ReadOnly)) return with_policy({k_not_found, "", {}, {}}, policy);
    return with_policy({k_ok, mime_type_for(file.toStdString()), resource.readAll(), {}}, policy);
}

SchemeAnswer answer_asset_request(const QUrl& url, const PathScope& scope,
                                  std::string_view policy) {
    // The whole path is one percent-encoded local path.
    QString encoded = url.path(QUrl::FullyEncoded);
    // For "/%2Fhome%2Fu%2Fa.png" the URL's own slash is dropped and decoding gives
    // "/home/u/a.png", which the scope then judges as an absolute path.
    if (encoded.startsWith('/')) encoded.remove(0, 1);
    std::string path = QUrl::fromPercentEncoding(encoded.toUtf8()).toStdString();
    // The extension must name a media type and the path must lie inside the scope before the file
    // is even opened.
    if (!media_type_for(path) || !scope.allows(path))
        return with_policy({k_forbidden, "", {}, {}}, policy);
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return with_policy({k_not_found, "", {}, {}}, policy);
    // The type its bytes show: a PNG saved as ".jpg" is still a picture.
    QByteArray head = file.peek(k_media_head_bytes);
    // Whatever the extension, the first listed type whose bytes match decides the MIME; bytes
    // matching none are refused.
    for (const auto& type : k_media_types) {
        if (type.looks_like(head))
            return with_policy({k_ok, type.mime, file.readAll(), {}}, policy);
    }
    return with_policy({k_forbidden, "", {}, {}}, policy);
}

void load_embedded_pages() { init_quillory_ui_resources(); }

void register_schemes() {
    for (const char* name : {k_page_scheme, k_asset_scheme}) {
        QWebEngineUrlScheme scheme(name);
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
        QWebEngineUrlScheme::registerScheme(scheme);
    }
}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    reply(job, answer_page_request(job->requestUrl().path(), resource_root_, policy_), policy_);
}

// Requires the exact scheme and host, no port and no user info; any other initiator, an empty one
// included, fails the check.
bool is_app_origin(const QUrl& url) {
    return url.scheme() == QLatin1String(k_page_scheme) &&
           url.host() == QLatin1String(k_scheme_host) && url.port() == -1 &&
           url.userInfo().isEmpty();
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    // Only the application's own pages may show local files.
    if (!is_app_origin(job->initiator())) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    reply(job, answer_asset_request(job->requestUrl(), scope_, policy_), policy_);
}

}  // namespace quillory
