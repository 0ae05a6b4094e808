#pragma once

#include <QByteArray>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/page_scope.hpp"

namespace quillory {

inline constexpr const char* k_page_scheme = "quillory";
inline constexpr const char* k_asset_scheme = "asset";
inline constexpr const char* k_scheme_host = "localhost";
inline constexpr const char* k_csp_header = "Content-Security-Policy";

// What a scheme answers for one request.
struct SchemeAnswer {
    int status = 200;
    std::string mime;
    QByteArray body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The base address of the pages, e.g. quillory://localhost/
QUrl page_url(std::string_view route);

// The embedded pages, looked up below resource_root (":/ui"): a route (a path
// whose last part has no dot) is answered by the document, a file by itself,
// anything else by 404. Every answer carries the content security policy.
SchemeAnswer answer_page_request(const QString& path, const QString& resource_root,
                                 std::string_view policy);

// A local picture or video named by an asset address (asset://localhost/<percent-
// encoded path>): 200 inside the scope, 403 outside it (or for a ".." climb) and
// for anything that is not a picture or video by both its name and its first
// bytes, 404 missing. Every answer says nosniff and carries the policy.
SchemeAnswer answer_asset_request(const QUrl& url, const PathScope& scope, std::string_view policy);

std::string mime_type_for(const std::string& path);

// True for the pages' own origin, quillory://localhost.
bool is_app_origin(const QUrl& url);

// Chromium here takes no response headers from a scheme handler, so a document
// also carries the policy as the first element of its head.
QByteArray document_with_policy(QByteArray html, std::string_view policy);

// Makes the embedded pages readable below ":/ui".
void load_embedded_pages();

// Registers both schemes; must run before the application object exists.
void register_schemes();

class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    PageSchemeHandler(QString resource_root, std::string_view policy, QObject* parent = nullptr)
        : QWebEngineUrlSchemeHandler(parent),
          resource_root_(std::move(resource_root)),
          policy_(policy) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    QString resource_root_;
    std::string policy_;
};

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    AssetSchemeHandler(PathScope scope, std::string_view policy, QObject* parent = nullptr)
        : QWebEngineUrlSchemeHandler(parent), scope_(std::move(scope)), policy_(policy) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    PathScope scope_;
    std::string policy_;
};

}  // namespace quillory
