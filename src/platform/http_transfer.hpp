#pragma once

#include <curl/curl.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/error.hpp"

namespace quillory {

struct HttpOutcome {
    long status = 0;
    std::string final_url;  // after redirects
};

// Where redirects may lead. same_origin keeps the request (its body, its credential) on
// the scheme, host and port it was sent to: a redirect elsewhere ends the exchange
// before anything is connected to or sent there.
enum class RedirectScope { same_origin, any_origin };

inline constexpr std::string_view k_redirect_refused =
    "The server redirected the request to another origin, where it was not sent: ";

// One HTTP exchange with a new libcurl handle: at most max_redirects redirects, none of
// which may leave https when https_only, no signals, the body handed to sink. configure
// adds the request's own options before it is sent. A transport failure reads "error
// sending request for url (<url>): <curl's detail>"; a redirect out of scope reads
// k_redirect_refused and the target. Blocks until the answer is in.
Result<HttpOutcome> http_transfer(const std::string& url, bool https_only, long max_redirects,
                                  curl_write_callback sink, void* sink_data,
                                  const std::function<void(CURL*)>& configure = {},
                                  RedirectScope scope = RedirectScope::same_origin);

// "scheme://host:port" of an absolute URL, lower-cased, the port spelled out even when it
// is the scheme's default; none when the URL does not parse.
std::optional<std::string> url_origin(const std::string& url);

// A sink that appends the body to the std::string that sink_data points at.
std::size_t append_to_string(char* data, std::size_t size, std::size_t count, void* sink_data);

}  // namespace quillory
