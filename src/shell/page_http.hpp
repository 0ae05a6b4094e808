#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/command.hpp"
#include "platform/error.hpp"
#include "platform/json.hpp"
#include "rename/service_request.hpp"

class QNetworkAccessManager;

namespace quillory {

// A page's request once checked: where it goes, every header, the body.
struct PreparedPageRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // compact JSON
};

// Checks a page's request {"path", "body", "headers"?}: a POST of the JSON body
// to a plain path under the base URL. The page may add only the headers that
// carry no authority (x-build-type); Authorization and Content-Type are ours.
// The service address and the credential come from the endpoint, as for the
// native naming requests; the credential is read anew for each request.
Result<PreparedPageRequest> prepare_page_request(const Json& args, const ServiceEndpoint& service);

// Sends the pages' requests through the shell's network manager. Main thread
// only; the manager must outlive this object.
class PageHttp {
public:
    PageHttp(QNetworkAccessManager& network, ServiceEndpoint service);

    // Calls done once, on the main thread, with {"status", "ok", "data"} (data
    // being the answer's JSON body, or null when it is not JSON), or with the
    // error text of a refused request or a failed transport.
    void post(const Json& args, std::function<void(CommandResult)> done) const;

private:
    QNetworkAccessManager& network_;
    ServiceEndpoint service_;
};

}  // namespace quillory
