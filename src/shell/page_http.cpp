/*
 * Turns a page's request arguments into a checked POST to the configured service and sends it.
 * prepare_page_request does every check: path, page headers and credential. It also puts the
 * shell's own headers first. PageHttp::post builds the Qt request from the result and reports the
 * reply through the callback, so a refused request never reaches the network.
 */
#include "shell/page_http.hpp"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "shell/bridge_limits.hpp"

namespace quillory {

namespace {

// Per-request limits: redirects followed, and the byte length of the page-given path.
constexpr int k_max_redirects = 3;
constexpr std::size_t k_max_path_length = 256;
constexpr std::string_view k_json_type = "application/json";
constexpr std::string_view k_no_credential = "No service credential";

// Headers a page may set itself; none of them carries authority.
constexpr std::string_view k_page_headers[] = {"x-build-type"};

// Only printable ASCII, space to tilde, may appear in a header value; CR and LF are refused, so a
// value cannot begin another header.
bool is_header_text(std::string_view value) {
    for (unsigned char c : value) {
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

bool is_path_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

// "/a/b": segments of unreserved characters only, none empty, "." or "..", so
// the joined address can only name a path under the base.
Result<void> check_path(std::string_view path) {
    auto refuse = [&] {
        return fail("not allowed: request path `" + std::string(path) +
                    "` is not a plain path under the service address");
    };
    // The path must be 2 to 256 bytes and start with '/'. Segments are checked one by one; a
    // doubled or trailing slash yields an empty segment, so "/v1/names" passes while "/v1//names"
    // and "/v1/" do not.
    if (path.size() < 2 || path.size() > k_max_path_length || path.front() != '/') return refuse();
    std::string_view rest = path.substr(1);
    while (true) {
        auto slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        if (segment.empty() || segment == "." || segment == "..") return refuse();
        for (char c : segment) {
            if (!is_path_char(c)) return refuse();
        }
        if (slash == std::string_view::npos) return {};
        rest = rest.substr(slash + 1);
    }
}

}  // namespace

Result<PreparedPageRequest> prepare_page_request(const Json& args, const ServiceEndpoint& service) {
    if (!args.is_object()) return fail("invalid args for request: expected a JSON object");
    auto path = args.find("path");
    if (path == args.end() || !path->is_string()) {
        return fail("missing or non-text argument `path`");
    }
    auto body = args.find("body");
    if (body == args.end()) return fail("missing argument `body`");

    std::string base = service.base_url;
    while (base.ends_with('/')) base.pop_back();
    if (auto ok = check_service_base_url(base); !ok) return std::unexpected(ok.error());
    const auto& path_text = path->get_ref<const std::string&>();
    if (auto ok = check_path(path_text); !ok) return std::unexpected(ok.error());

    PreparedPageRequest request;
    request.url = base + path_text;
    if (auto extra = args.find("headers"); extra != args.end() && !extra->is_null()) {
        if (!extra->is_object()) return fail("argument `headers` must be an object of texts");
        for (const auto& [name, value] : extra->items()) {
            bool allowed = false;
            // A header is accepted only by an exact, case-sensitive name from k_page_headers; any
            // other name refuses the whole request.
            for (auto page_header : k_page_headers) allowed = allowed || name == page_header;
            if (!allowed) return fail("not allowed: request header `" + name + "`");
            if (!value.is_string() || !is_header_text(value.get_ref<const std::string&>())) {
                return fail("request header `" + name + "` must be a printable text");
            }
            request.headers.emplace_back(name, value.get<std::string>());
        }
    }
    // The credential is checked after the page's arguments, so a malformed request is reported as
    // such even without one; an empty credential counts as none.
    if (!service.credential) return fail(std::string(k_no_credential));
    auto credential = service.credential();
    if (!credential) return std::unexpected(credential.error());
    if (credential->empty()) return fail(std::string(k_no_credential));
    // The naming requests' own headers; of those the pages carry only the credential.
    auto ours = naming_request_headers(*credential);
    if (!ours) return std::unexpected(ours.error());
    // The shell's two headers go before the page's, credential first, then Content-Type.
    request.headers.insert(request.headers.begin(),
                           {ours->front(), {"Content-Type", std::string(k_json_type)}});
    // The body may be any JSON value; it is re-serialised compactly, and the size limit applies to
    // that text.
    request.body = to_compact_json(*body);
    if (auto ok = check_size("request body", request.body.size(), k_max_body_bytes); !ok) {
        return std::unexpected(ok.error());
    }
    return request;
}

PageHttp::PageHttp(QNetworkAccessManager& network, ServiceEndpoint service)
    : network_(network), service_(std::move(service)) {}

void PageHttp::post(const Json& args, std::function<void(CommandResult)> done) const {
    auto prepared = prepare_page_request(args, service_);
    if (!prepared) return done(std::unexpected(prepared.error().report()));

    // StrictMode makes QUrl reject malformed text instead of correcting it.
    QNetworkRequest request(QUrl(QString::fromStdString(prepared->url), QUrl::StrictMode));
    request.setMaximumRedirectsAllowed(k_max_redirects);
    // A redirect never takes the credential to another origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(0);
    for (const auto& [name, value] : prepared->headers) {
        request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    }
    QNetworkReply* reply = network_.post(request, QByteArray::fromStdString(prepared->body));
    // The reply is the connection context, so the lambda cannot run after the reply is gone;
    // deleteLater waits for the event loop, so reading the reply below is still valid.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
        reply->deleteLater();
        int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Status 0 means no HTTP answer arrived; any HTTP status, 4xx and 5xx included, is a
        // result with ok false rather than an error.
        if (status == 0) {
            return done(std::unexpected("request failed: " + reply->errorString().toStdString()));
        }
        // Parsing without exceptions marks non-JSON text as discarded, which is answered as data
        // null.
        Json data = Json::parse(reply->readAll().toStdString(), nullptr, false);
        if (data.is_discarded()) data = nullptr;
        done(Json{{"status", status}, {"ok", status >= 200 && status < 300}, {"data", data}});
    });
}

}  // namespace quillory
