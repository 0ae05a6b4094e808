#pragma once

#include <functional>
#include <string>

#include "platform/error.hpp"

namespace quillory {

// Where naming requests go and how the user's credential is obtained. Built once by the
// entry and handed down. The credential is handed to the HTTP client only: it is never
// logged, shown, written to disk or put into an error text.
struct ServiceEndpoint {
    std::string base_url;
    std::function<Result<std::string>()> credential;
};

}  // namespace quillory
