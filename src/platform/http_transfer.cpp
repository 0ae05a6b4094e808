#include "platform/http_transfer.hpp"

#include <memory>
#include <mutex>

namespace quillory {

namespace {

constexpr std::string_view k_client_failed = "Failed to build the HTTP client";
constexpr std::string_view k_request_failed = "error sending request for url ";

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

Result<HttpOutcome> http_transfer(const std::string& url, bool https_only, long max_redirects,
                                  curl_write_callback sink, void* sink_data,
                                  const std::function<void(CURL*)>& configure) {
    // libcurl's global set-up is not thread-safe; every transfer passes through here.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) return fail(std::string(k_client_failed));
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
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
    if (configure) configure(c);

    const CURLcode code = curl_easy_perform(c);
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

std::size_t append_to_string(char* data, std::size_t size, std::size_t count, void* sink_data) {
    static_cast<std::string*>(sink_data)->append(data, size * count);
    return size * count;
}

}  // namespace quillory
