#include "shell/page_http.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <mutex>
#include <optional>
#include <thread>

namespace quillory {
namespace {

constexpr const char* k_token = "tok-123";

// The credential Result is captured by value and returned on each call. A test can hand in either
// a token or a failure to see how a missing credential is reported.
ServiceEndpoint access_to(std::string base, Result<std::string> credential = std::string(k_token)) {
    return {std::move(base), [credential] { return credential; }};
}

// The body is a fixed object whose key order the tests expect to survive into the serialised body.
// headers is set only when given, so a null leaves the field out.
Json request_args(std::string path, Json headers = nullptr) {
    Json args = {{"path", std::move(path)},
                 {"body", {{"event", "search"}, {"src", 3}, {"rt", "4 ms"}, {"qcc", 2}}}};
    if (!headers.is_null()) args["headers"] = std::move(headers);
    return args;
}

TEST(PageRequest, GoesOnlyToAPlainPathUnderTheServiceAddress) {
    struct Case {
        std::string path;
        bool allowed;
    };
    // Accepted paths use letters, digits, underscore, dot, dash and tilde in slash-led segments.
    // Refused are: empty or bare-slash paths, a missing leading slash, dot segments, doubled
    // slashes, query and fragment, @, percent escapes, backslash, space, CR LF and a 301-character
    // path.
    const std::vector<Case> cases = {
        {"/event", true},
        {"/ek", true},
        {"/v1/usage_2.x-y~z", true},
        {"", false},
        {"/", false},
        {"event", false},
        {"//elsewhere.example/x", false},
        {"/../admin", false},
        {"/a/./b", false},
        {"/a//b", false},
        {"/event?x=1", false},
        {"/event#f", false},
        {"/@evil.example", false},
        {"/%2e%2e/x", false},
        {"/a\\b", false},
        {"/ev ent", false},
        {"/event\r\nHost: x", false},
        {"/" + std::string(300, 'a'), false},
    };
    for (const auto& c : cases) {
        auto prepared =
            prepare_page_request(request_args(c.path), access_to("https://api.quillory.com/"));
        EXPECT_EQ(prepared.has_value(), c.allowed) << c.path;
        if (prepared) {
            // The base's trailing slash is dropped before the path is appended, so no double slash
            // appears.
            EXPECT_EQ(prepared->url, "https://api.quillory.com" + c.path);
        }
    }
}

TEST(PageRequest, TheCredentialTravelsOnlyOverHttpsOrToThisMachine) {
    struct Case {
        std::string base;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"https://api.quillory.com", true},
        {"http://127.0.0.1:8080", true},
        {"http://localhost:9", true},
        {"http://[::1]:9/base", true},
        {"http://api.quillory.com", false},
        {"http://127.0.0.1.evil.example", false},
        {"ftp://api.quillory.com", false},
        {"", false},
        {"https://", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prepare_page_request(request_args("/event"), access_to(c.base)).has_value(),
                  c.allowed)
            << c.base;
    }
}

TEST(PageRequest, OursAreTheCredentialAndTheContentTypeThePageAddsOnlyTheBuildType) {
    auto prepared = prepare_page_request(request_args("/event", {{"x-build-type", "normal"}}),
                                         access_to("https://api.quillory.com"));
    ASSERT_TRUE(prepared) << prepared.error().report();
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // Headers come in a fixed order: Authorization, Content-Type, then the page's own. The body is
    // the JSON dump of args.body.
    EXPECT_EQ(prepared->headers, (Headers{{"Authorization", "Bearer tok-123"},
                                          {"Content-Type", "application/json"},
                                          {"x-build-type", "normal"}}));
    EXPECT_EQ(prepared->body, R"({"event":"search","src":3,"rt":"4 ms","qcc":2})");

    // These names are refused whatever their case, because the shell sets Authorization and
    // Content-Type itself. Host and Cookie are refused as well.
    for (const char* name : {"Authorization", "authorization", "Content-Type", "Host", "Cookie"}) {
        auto refused = prepare_page_request(request_args("/event", {{name, "x"}}),
                                            access_to("https://api.quillory.com"));
        ASSERT_FALSE(refused) << name;
        EXPECT_NE(refused.error().report().find("not allowed"), std::string::npos);
    }
    // A value with CR LF, a value that is not a string, or a missing body each refuse the whole
    // request.
    EXPECT_FALSE(prepare_page_request(request_args("/event", {{"x-build-type", "a\r\nHost: x"}}),
                                      access_to("https://api.quillory.com")));
    EXPECT_FALSE(prepare_page_request(request_args("/event", {{"x-build-type", 1}}),
                                      access_to("https://api.quillory.com")));
    EXPECT_FALSE(
        prepare_page_request(Json{{"path", "/event"}}, access_to("https://api.quillory.com")))
        << "a body is required";
}

// A failed credential lookup passes its own message through unchanged. A credential holding CR LF,
// an empty one, or one with a control byte is refused, and the error never contains the credential
// text.
TEST(PageRequest, AMissingOrBrokenCredentialSendsNothingAndIsNeverQuoted) {
    auto missing =
        prepare_page_request(request_args("/event"),
                             access_to("https://api.quillory.com", fail("no credential stored")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().report(), "no credential stored");
    for (std::string bad :
         {std::string("secret\r\nX-Evil: 1"), std::string(""), std::string("del\x7f")}) {
        auto refused = prepare_page_request(request_args("/event"),
                                            access_to("https://api.quillory.com", bad));
        ASSERT_FALSE(refused);
        if (!bad.empty()) {
            EXPECT_EQ(refused.error().report().find(bad), std::string::npos);
        }
    }
}

// A service on 127.0.0.1 that records what reaches it.
class LocalService {
public:
    // bind_to_any_port picks a free port before listening, so base() is known at once. The spin
    // waits until the server thread is running, so a test's first request cannot race the
    // listener.
    LocalService() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    // stop makes listen_after_bind return. Without it, join would wait forever.
    ~LocalService() {
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    httplib::Server& server() { return server_; }

    struct Seen {
        std::string path, authorization, content_type, build_type, body;
    };
    // Handlers run on server threads, so record and seen share the mutex. seen returns a copy, so
    // tests read it without holding the lock.
    void record(const httplib::Request& r) {
        std::lock_guard lock(mutex_);
        seen_.push_back({r.path, r.get_header_value("Authorization"),
                         r.get_header_value("Content-Type"), r.get_header_value("x-build-type"),
                         r.body});
    }
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

// Posts through PageHttp and runs the event loop until the answer is in.
CommandResult post_and_wait(const ServiceEndpoint& access, const Json& args) {
    QNetworkAccessManager network;
    PageHttp http(network, access);
    // The callback writes into answer by reference. The loop must therefore keep answer and http
    // alive until it fires or 10 seconds pass.
    std::optional<CommandResult> answer;
    http.post(args, [&](CommandResult r) { answer = std::move(r); });
    QElapsedTimer clock;
    clock.start();
    // Each pass handles pending events for up to 50 ms. Without these passes the network reply
    // would never be delivered to the callback.
    while (!answer && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!answer) return std::unexpected(std::string("no answer"));
    return *answer;
}

TEST(PageHttp, PostsTheBodyWithOurHeadersAndAnswersStatusAndJson) {
    LocalService service;
    service.server().Post("/event", [&](const httplib::Request& r, httplib::Response& res) {
        service.record(r);
        res.set_content(R"({"b":1,"a":[true]})", "application/json");
    });
    service.server().Post("/broken", [&](const httplib::Request& r, httplib::Response& res) {
        service.record(r);
        res.status = 500;
        res.set_content("<html>oops</html>", "text/html");
    });
    auto answer = post_and_wait(access_to(service.base()),
                                request_args("/event", {{"x-build-type", "normal"}}));
    ASSERT_TRUE(answer) << answer.error();
    // A 200 answer is wrapped as status, ok and the parsed data, with the server's key order kept.
    EXPECT_EQ(answer->dump(), R"({"status":200,"ok":true,"data":{"b":1,"a":[true]}})");
    // The trailing slash on this base still yields the path /broken. The 500 with an HTML body
    // gives ok false and null data rather than an error.
    auto broken = post_and_wait(access_to(service.base() + "/"), request_args("/broken"));
    ASSERT_TRUE(broken) << broken.error();
    EXPECT_EQ(broken->dump(), R"({"status":500,"ok":false,"data":null})");

    auto seen = service.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/event");
    EXPECT_EQ(seen[0].authorization, "Bearer tok-123");
    EXPECT_EQ(seen[0].content_type, "application/json");
    EXPECT_EQ(seen[0].build_type, "normal");
    EXPECT_EQ(seen[0].body, R"({"event":"search","src":3,"rt":"4 ms","qcc":2})");
    EXPECT_EQ(seen[1].build_type, "") << "only the headers the page asked for";
}

// A 307 to a same-origin path is followed and keeps Authorization. A 307 to the second server, on
// another port and so another origin, either fails or answers not ok, and that server records
// nothing.
TEST(PageHttp, ARedirectNeverTakesTheCredentialToAnotherOrigin) {
    LocalService service;
    LocalService elsewhere;
    elsewhere.server().Post(
        "/event", [&](const httplib::Request& r, httplib::Response&) { elsewhere.record(r); });
    service.server().Post("/moved", [&](const httplib::Request& r, httplib::Response& res) {
        service.record(r);
        res.status = 307;
        res.set_header("Location", "/event");
    });
    service.server().Post("/away", [&](const httplib::Request& r, httplib::Response& res) {
        service.record(r);
        res.status = 307;
        res.set_header("Location", elsewhere.base() + "/event");
    });
    service.server().Post("/event", [&](const httplib::Request& r, httplib::Response& res) {
        service.record(r);
        res.set_content("{}", "application/json");
    });

    auto moved = post_and_wait(access_to(service.base()), request_args("/moved"));
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ((*moved)["status"], 200);
    auto away = post_and_wait(access_to(service.base()), request_args("/away"));
    EXPECT_TRUE(!away || (*away)["ok"] == false);
    EXPECT_TRUE(elsewhere.seen().empty());
    auto seen = service.seen();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[1].path, "/event");
    EXPECT_EQ(seen[1].authorization, "Bearer tok-123") << "same origin keeps the credential";
}

TEST(PageHttp, AnUnreachableServiceOrARefusedRequestAnswersAnErrorText) {
    int port;
    {
        // The server is started and destroyed inside this block to obtain a port that nothing
        // listens on afterwards, so the post fails to connect.
        LocalService gone;
        port = std::stoi(gone.base().substr(gone.base().rfind(':') + 1));
    }
    auto unreachable = post_and_wait(access_to("http://127.0.0.1:" + std::to_string(port)),
                                     request_args("/event"));
    ASSERT_FALSE(unreachable);
    EXPECT_NE(unreachable.error().find("request failed"), std::string::npos);
    // A path that prepare_page_request refuses comes back through the callback with its not
    // allowed text.
    auto refused =
        post_and_wait(access_to("https://api.quillory.com"), request_args("//elsewhere"));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("not allowed"), std::string::npos);
}

}  // namespace
}  // namespace quillory
