#pragma once

#include <curl/curl.h>

#include <functional>
#include <string>

#include "platform/error.hpp"

namespace quillory {

struct HttpOutcome {
    long status = 0;
    std::string final_url;  // after redirects
};

// One HTTP exchange with a new libcurl handle: at most max_redirects redirects, none of
// which may leave https when https_only, no signals, the body handed to sink. configure
// adds the request's own options before it is sent. A transport failure reads "error
// sending request for url (<url>): <curl's detail>". Blocks until the answer is in.
Result<HttpOutcome> http_transfer(const std::string& url, bool https_only, long max_redirects,
                                  curl_write_callback sink, void* sink_data,
                                  const std::function<void(CURL*)>& configure = {});

// A sink that appends the body to the std::string that sink_data points at.
std::size_t append_to_string(char* data, std::size_t size, std::size_t count, void* sink_data);

}  // namespace quillory
