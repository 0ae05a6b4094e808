#include "shell/schemes.hpp"

#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <filesystem>

#include "core/app_config.hpp"

// Qt's resource initialisers live in the global namespace.
static void init_quillory_ui_resources() { Q_INIT_RESOURCE(quillory_ui); }

namespace quillory {

namespace {

constexpr int k_ok = 200;
constexpr int k_forbidden = 403;
constexpr int k_not_found = 404;

SchemeAnswer with_policy(SchemeAnswer answer) {
    answer.headers.emplace_back(k_csp_header, std::string(k_app_config.content_security_policy));
    return answer;
}

}  // namespace

QByteArray document_with_policy(QByteArray html) {
    QByteArray meta =
        "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
        QByteArray(k_app_config.content_security_policy.data(),
                   static_cast<qsizetype>(k_app_config.content_security_policy.size())) +
        "\">";
    qsizetype head = html.indexOf("<head>");
    if (head >= 0) {
        html.insert(head + 6, meta);
    } else {
        html.prepend(meta);
    }
    return html;
}

namespace {

void reply(QWebEngineUrlRequestJob* job, SchemeAnswer answer) {
    if (answer.status == k_ok) {
        auto* buffer = new QBuffer(job);
        if (answer.mime == "text/html") answer.body = document_with_policy(std::move(answer.body));
        buffer->setData(answer.body);
        buffer->open(QIODevice::ReadOnly);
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
    std::string ext = std::filesystem::path(path).extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [suffix, type] : types) {
        if (ext == suffix) return type;
    }
    return "application/octet-stream";
}

SchemeAnswer answer_page_request(const QString& path, const QString& resource_root) {
    QString clean = path.isEmpty() ? QStringLiteral("/") : path;
    if (clean.split('/').contains(QStringLiteral("..")))
        return with_policy({k_not_found, "", {}, {}});
    QString last = clean.section('/', -1);
    QString file = last.contains('.') ? clean : QStringLiteral("/index.html");
    QFile resource(resource_root + file);
    if (!resource.open(QIODevice::ReadOnly)) return with_policy({k_not_found, "", {}, {}});
    return with_policy({k_ok, mime_type_for(file.toStdString()), resource.readAll(), {}});
}

SchemeAnswer answer_asset_request(const QUrl& url, const PathScope& scope) {
    // The whole path is one percent-encoded local path.
    QString encoded = url.path(QUrl::FullyEncoded);
    if (encoded.startsWith('/')) encoded.remove(0, 1);
    std::string path = QUrl::fromPercentEncoding(encoded.toUtf8()).toStdString();
    if (!scope.allows(path)) return with_policy({k_forbidden, "", {}, {}});
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return with_policy({k_not_found, "", {}, {}});
    return with_policy({k_ok, mime_type_for(path), file.readAll(), {}});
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
    reply(job, answer_page_request(job->requestUrl().path(), resource_root_));
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    reply(job, answer_asset_request(job->requestUrl(), scope_));
}

}  // namespace quillory
