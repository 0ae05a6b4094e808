/*
 * Serves scripted HTTP answers on a loopback port from a cpp-httplib server thread. Every GET or
 * POST goes through Impl::handle, which records the request and, under one mutex, takes the next
 * queued answer or the fallback; answer_next, set_fallback and requests use the same fields from
 * the test thread. An answer that redirects is stored in in_flight under a new chain number. It is
 * then served over /__hop/<chain>/<hop> paths, whose requests look that answer up again instead of
 * taking a queued one.
 */
#include "support/fake_naming_service.hpp"

#include <httplib.h>
#include <strings.h>

#include <algorithm>
#include <stdexcept>

namespace quillory::testing {

namespace {
constexpr std::string_view k_hop_prefix = "/__hop/";
}

struct FakeNamingService::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::deque<Answer> queued;
    Answer fallback;
    std::vector<Request> requests;
    std::map<int, Answer> in_flight;  // answers waiting at the end of a redirect chain
    int next_chain = 0;

    void handle(const httplib::Request& req, httplib::Response& res) {
        Request seen{req.method, req.path, {}, req.body};
        for (const auto& [name, value] : req.headers) seen.headers.emplace_back(name, value);

        Answer answer;
        // chain stays -1 for an answer without redirects; hop is 0 on the first request, the one
        // to the service path.
        int chain = -1, hop = 0;
        {
            std::lock_guard lock(mutex);
            requests.push_back(std::move(seen));
            if (req.path.starts_with(k_hop_prefix)) {
                // /__hop/<chain>/<hop>
                const std::string rest = req.path.substr(k_hop_prefix.size());
                // stoi stops at the slash, so for /__hop/3/1 chain is 3 and hop is 1; at throws
                // for a chain never handed out.
                chain = std::stoi(rest);
                hop = std::stoi(rest.substr(rest.find('/') + 1));
                answer = in_flight.at(chain);
            } else {
                if (queued.empty()) {
                    answer = fallback;
                } else {
                    answer = std::move(queued.front());
                    queued.pop_front();
                }
                // Only redirecting answers get a chain number, so next_chain counts redirect
                // chains, not requests.
                if (answer.redirects > 0 || answer.redirect_loop) {
                    chain = next_chain++;
                    in_flight[chain] = answer;
                }
            }
        }

        // With redirects 2, the first request redirects to hop 1 and hop 1 to hop 2; hop 2 gets
        // the final answer because 2 is not below 2. A loop keeps sending the same hop number.
        if (chain >= 0 && (answer.redirect_loop || hop < answer.redirects)) {
            const int next_hop = answer.redirect_loop ? hop : hop + 1;
            res.status = 307;
            res.set_header("Location", std::string(k_hop_prefix) + std::to_string(chain) + "/" +
                                           std::to_string(next_hop));
            return;
        }
        // A Location answer skips the delay, before_answer and the body.
        if (!answer.location.empty()) {
            res.status = answer.status;
            res.set_header("Location", answer.location);
            return;
        }
        // The sleep and the hook run outside the lock, so other requests and test calls are not
        // held up meanwhile.
        if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
        if (answer.before_answer) answer.before_answer();
        res.status = answer.status;
        if (answer.cut_short) {
            auto body = std::make_shared<std::string>(answer.body);
            res.set_content_provider(
                body->size(), answer.content_type.c_str(),
                [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    // For a 10-byte body only bytes 0 to 4 are sent; returning false at offset 5
                    // ends the response while 10 bytes are still announced.
                    const std::size_t half = body->size() / 2;
                    if (offset >= half) return false;
                    sink.write(body->data() + offset, std::min(length, half - offset));
                    return true;
                });
        } else if (!answer.body.empty()) {
            res.set_content(answer.body, answer.content_type.c_str());
        }
    }
};

std::optional<std::string> FakeNamingService::Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
            return value;
    return std::nullopt;
}

Json FakeNamingService::Request::json() const { return Json::parse(body); }

FakeNamingService::FakeNamingService() : impl_(std::make_unique<Impl>()) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        impl_->handle(req, res);
    };
    impl_->server.Post(R"(.*)", handler);
    impl_->server.Get(R"(.*)", handler);
    // Binding before listening fixes the port before any client can connect.
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("fake naming service: cannot bind 127.0.0.1");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // Polls every millisecond, for about five seconds at most, until the server thread is running.
    for (int waited = 0; !impl_->server.is_running(); ++waited) {
        if (waited > 5000) throw std::runtime_error("fake naming service: server did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FakeNamingService::~FakeNamingService() {
    // stop makes listen_after_bind return, so the thread can be joined.
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeNamingService::base_url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void FakeNamingService::answer_next(Answer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->queued.push_back(std::move(answer));
}

void FakeNamingService::set_fallback(Answer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->fallback = std::move(answer);
}

std::vector<FakeNamingService::Request> FakeNamingService::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::vector<FakeNamingService::Request> FakeNamingService::service_requests() const {
    std::vector<Request> out;
    // Filters the copy that requests() returns, so the lock is not held while filtering.
    for (auto& r : requests())
        if (!r.path.starts_with(k_hop_prefix)) out.push_back(std::move(r));
    return out;
}

FakeNamingService::Answer FakeNamingService::rename_answer(const Json& response) {
    Answer answer;
    answer.body = Json{{"response", response}}.dump();
    return answer;
}

FakeNamingService::Answer FakeNamingService::rename_answer(
    const std::string& file_name, const std::string& new_name,
    const std::vector<std::string>& ocr_texts, const std::string& image_understanding,
    const std::vector<std::string>& keywords) {
    Json response = Json::object();
    response["file_name"] = file_name;
    response["new_file_name"] = new_name;
    response["ocr_texts"] = ocr_texts;
    response["image_understanding"] = image_understanding;
    response["keywords"] = keywords;
    return rename_answer(response);
}

FakeNamingService::Answer FakeNamingService::error_answer(int status, const std::string& error) {
    Answer answer;
    answer.status = status;
    answer.body = Json{{"status", Json{{"error", error}}}}.dump();
    return answer;
}

}  // namespace quillory::testing
