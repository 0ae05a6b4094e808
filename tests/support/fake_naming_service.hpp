#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/json.hpp"

namespace httplib {
class Server;
}

namespace quillory::testing {

// The maker's naming service as a test sees it: an HTTP server on 127.0.0.1
// with a free port, answering each request with the next scripted answer and
// recording every request it receives (redirect hops included).
class FakeNamingService {
public:
    struct Answer {
        int status = 200;
        std::string body = "{}";
        std::string content_type = "application/json";
        // Hops through 307 redirects before the answer is given.
        int redirects = 0;
        // Every hop redirects again, for ever.
        bool redirect_loop = false;
        // When set, the answer is `status` with this Location and no body.
        std::string location;
        // Waited before answering (the final answer, not the hops).
        std::chrono::milliseconds delay{0};
        // Runs on the server's thread just before the final answer goes out.
        std::function<void()> before_answer;
        // Announces the whole body but sends only its first half, then drops the
        // connection (a download cut short).
        bool cut_short = false;
    };

    struct Request {
        std::string method;
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;  // names as received
        std::string body;

        // The value of the header named name (any case), if present.
        std::optional<std::string> header(std::string_view name) const;
        Json json() const;  // the body parsed
    };

    FakeNamingService();
    ~FakeNamingService();
    FakeNamingService(const FakeNamingService&) = delete;
    FakeNamingService& operator=(const FakeNamingService&) = delete;

    // "http://127.0.0.1:<port>"
    std::string base_url() const;

    // Answers are used in the order queued, one per request to a service path;
    // once they run out, the fallback answers.
    void answer_next(Answer answer);
    void set_fallback(Answer answer);

    // Every request so far, in arrival order.
    std::vector<Request> requests() const;
    // Requests to a service path, without the redirect hops.
    std::vector<Request> service_requests() const;

    // 200 with {"response": response}.
    static Answer rename_answer(const Json& response);
    // 200 with a response naming file_name new_name and carrying the texts.
    static Answer rename_answer(const std::string& file_name, const std::string& new_name,
                                const std::vector<std::string>& ocr_texts = {},
                                const std::string& image_understanding = "",
                                const std::vector<std::string>& keywords = {});
    // status with {"status": {"error": error}}.
    static Answer error_answer(int status, const std::string& error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillory::testing
