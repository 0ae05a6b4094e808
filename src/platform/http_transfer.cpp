/*
 * Runs one blocking HTTP exchange on a new libcurl easy handle and, in same_origin scope, stops
 * any redirect that would leave the first URL's origin before anything is connected to or sent
 * there. url_origin reduces a URL to lower-cased scheme, host and port. http_transfer computes the
 * first origin once and gives an OriginGuard to curl's open-socket and pre-request callbacks,
 * which compare each URL curl is about to use with it. A refusal is stored in the guard and turned
 * into the error after curl_easy_perform returns.
 */
#include "platform/http_transfer.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace quillory {

namespace {

constexpr std::string_view k_client_failed = "Failed to build the HTTP client";
constexpr std::string_view k_request_failed = "error sending request for url ";

// These release the easy and URL handles on every return path, the early failures included.
struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Checks, before each connection and before each request (a reused connection or a
// proxy gets no new socket), that the URL curl is about to use keeps the first origin.
struct OriginGuard {
    CURL* curl = nullptr;
    std::string origin;
    std::string refused;  // the target of the redirect that was stopped

    // The effective URL is the one curl is working on, which after a redirect is the redirect's
    // target. A failed lookup or an unparseable URL counts as refused, since nullopt never equals
    // a string. On a mismatch the URL is kept so that http_transfer can name it.
    bool allows_current_url() {
        char* current = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || !current)
            return false;
        if (url_origin(current) == origin) return true;
        refused = current;
        return false;
    }

    // CURL_SOCKET_BAD makes curl fail the connection; otherwise a socket is opened from the
    // address curl supplies, with close-on-exec so child processes do not inherit it.
    static curl_socket_t open_socket(void* clientp, curlsocktype, curl_sockaddr* address) {
        auto* guard = static_cast<OriginGuard*>(clientp);
        if (!guard->allows_current_url()) return CURL_SOCKET_BAD;
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    static int before_request(void* clientp, char*, char*, int, int) {
        auto* guard = static_cast<OriginGuard*>(clientp);
        return guard->allows_current_url() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
    }
};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::optional<std::string> url_origin(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    std::optional<std::string> origin;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(handle.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
        origin = lower(scheme) + "://" + lower(host) + ":" + port;
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    return origin;
}

Result<HttpOutcome> http_transfer(const std::string& url, bool https_only, long max_redirects,
                                  curl_write_callback sink, void* sink_data,
                                  const std::function<void(CURL*)>& configure,
                                  RedirectScope scope) {
    // libcurl's global set-up is not thread-safe; every transfer passes through here.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) return fail(std::string(k_client_failed));
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    // The same list binds the first request and every redirect, so with https_only a redirect to
    // http fails inside curl.
    const char* protocols = https_only ? "https" : "http,https";
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, max_redirects);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, sink);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, sink_data);
    // configure runs after the defaults and may change them; the guard's callbacks are set
    // afterwards, so configure cannot undo same_origin.
    if (configure) configure(c);
    // An unparseable starting URL leaves the origin empty, which no parsed origin equals, so
    // same_origin then refuses every connection. The guard lives on this stack frame, so its
    // address stays valid for curl through curl_easy_perform.
    OriginGuard guard{c, url_origin(url).value_or(std::string()), {}};
    if (scope == RedirectScope::same_origin) {
        curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, OriginGuard::open_socket);
        curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &guard);
        curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, OriginGuard::before_request);
        curl_easy_setopt(c, CURLOPT_PREREQDATA, &guard);
    }

    const CURLcode code = curl_easy_perform(c);
    // This is checked before code, because the refusal makes curl fail with its own code, whose
    // text would not name the refused target.
    if (!guard.refused.empty()) return fail(std::string(k_redirect_refused) + guard.refused);
    if (code != CURLE_OK) {
        std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
        return fail(std::string(k_request_failed) + "(" + url + "): " + detail);
    }
    HttpOutcome outcome;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &outcome.status);
    char* final_url = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url)
        outcome.final_url = final_url;
    return outcome;
}

// The sink takes every byte; answering fewer than size times count would make curl abort the
// transfer.
std::size_t append_to_string(char* data, std::size_t size, std::size_t count, void* sink_data) {
    static_cast<std::string*>(sink_data)->append(data, size * count);
    return size * count;
}

}  // namespace quillory
