/*
 * Tests send_req_api, which posts JSON to the naming service, using a fake service plus a
 * bare-socket capture that shows header order as sent. It also tests the helpers that check the
 * base URL, obtain the credential and build the endpoint from the environment. Each call takes an
 * app handle for notifications about non-200 answers, a path, a body and a ServiceEndpoint whose
 * credential callback supplies the bearer token. The cases cover headers and body encoding, status
 * and body handling, redirect limits and the same-origin rule, slow answers, refusal to send
 * without a usable credential or address, and failed notifications.
 */
#include "rename/service_request.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "core/app_config.hpp"
#include "platform/http_transfer.hpp"
#include "support/fake_naming_service.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace quillory {
namespace {

using testing::FakeNamingService;
using testing::RecordingAppHandle;
using testing::TempDir;

// Builds an endpoint whose credential callback always succeeds with the given text, "tok" by
// default.
ServiceEndpoint endpoint_for(const FakeNamingService& service, std::string credential = "tok") {
    return {service.base_url(), [credential]() -> Result<std::string> { return credential; }};
}

class SendReqApi : public ::testing::Test {
protected:
    TempDir dir;
    RecordingAppHandle app{dir.path()};
    FakeNamingService service;
};

// The body is sent compact, with keys in insertion order (z before a), non-ASCII unescaped and
// null kept. The credential goes after "Bearer " verbatim, inner space included. No Expect header
// is sent.
TEST_F(SendReqApi, PostsCompactJsonWithOurTwoHeadersAndGivesTheAnswerBack) {
    service.answer_next(
        FakeNamingService::rename_answer(Json{{"file_name", "a"}, {"new_file_name", "b"}}));
    const Json body = Json{{"z", "/ü"}, {"a", Json::array({1, nullptr})}};
    auto answer = send_req_api(app, "/rename", body, endpoint_for(service, "tok en"));
    ASSERT_TRUE(answer) << answer.error().report();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->data["response"]["new_file_name"], "b");

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/rename");
    EXPECT_EQ(requests[0].body, R"({"z":"/ü","a":[1,null]})");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok en");
    EXPECT_EQ(requests[0].header("x-build-type"), "normal");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(requests[0].header("Expect"));
    EXPECT_TRUE(app.records().empty());  // no notification for 200
}

// Any non-200 status with a JSON body succeeds and sends exactly one notification. That
// notification carries status.error when it is a string and an empty string otherwise. A 200 never
// notifies, even with a status member. A body that is not JSON fails the call, including an empty
// 204, and then nothing is notified.
TEST_F(SendReqApi, StatusOtherThan200IsNotifiedOnceAndBodiesMustBeJson) {
    struct Case {
        const char* name;
        FakeNamingService::Answer answer;
        bool succeeds;
        std::optional<std::string> notification;
    };
    auto raw = [](int status, std::string body) {
        FakeNamingService::Answer a;
        a.status = status;
        a.body = std::move(body);
        return a;
    };
    const std::vector<Case> cases = {
        {"500 with text", FakeNamingService::error_answer(500, "Quota exceeded"), true,
         "Quota exceeded"},
        {"500 without text", raw(500, "{}"), true, ""},
        {"500 error not a string", raw(500, R"({"status":{"error":5}})"), true, ""},
        {"201 with json", raw(201, R"({"response":{}})"), true, ""},
        {"200 with status member", raw(200, R"({"status":{"error":"x"}})"), true, std::nullopt},
        {"204 empty", raw(204, ""), false, std::nullopt},
        {"500 not json", raw(500, "<html>oops</html>"), false, std::nullopt},
        {"200 not json", raw(200, "nope"), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingAppHandle fresh(dir.path());
        service.answer_next(c.answer);
        auto answer = send_req_api(fresh, "/rename", Json::object(), endpoint_for(service));
        EXPECT_EQ(answer.has_value(), c.succeeds);
        if (answer) {
            EXPECT_EQ(answer->status, c.answer.status);
        }
        const auto notes = fresh.events_named("notification");
        if (c.notification) {
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(notes[0], Json(*c.notification));
        } else {
            EXPECT_TRUE(notes.empty());
        }
    }
}

// The original request plus three hops makes four requests, and the 307 hops resend the body. A
// fourth hop or a loop fails with a message mentioning redirect.
TEST_F(SendReqApi, FollowsThreeRedirectsAndFailsOnTheFourthOrALoop) {
    FakeNamingService::Answer three = FakeNamingService::rename_answer(Json{{"file_name", "a"}});
    three.redirects = 3;
    service.answer_next(three);
    auto answer = send_req_api(app, "/rename", Json{{"k", 1}}, endpoint_for(service));
    ASSERT_TRUE(answer) << answer.error().report();
    EXPECT_EQ(answer->status, 200);
    EXPECT_NE(answer->final_url.find("/__hop/"), std::string::npos);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests.back().body, R"({"k":1})");  // a 307 keeps method and body

    FakeNamingService::Answer four = three;
    four.redirects = 4;
    FakeNamingService::Answer loop = three;
    loop.redirect_loop = true;
    for (const auto& a : {four, loop}) {
        service.answer_next(a);
        auto failed = send_req_api(app, "/rename", Json::object(), endpoint_for(service));
        ASSERT_FALSE(failed);
        EXPECT_NE(failed.error().message().find("redirect"), std::string::npos)
            << failed.error().message();
    }
}

// A redirect is followed only when scheme, host name and port all match the service. Host names
// are compared as written, so localhost differs from 127.0.0.1. A refused redirect's error is
// k_redirect_refused followed by the Location value.
TEST_F(SendReqApi, ARedirectToAnotherOriginSendsNothingThere) {
    FakeNamingService other;  // a second server on 127.0.0.1, another port
    // The port is the text after the last colon of the base URL.
    const std::string port = service.base_url().substr(service.base_url().rfind(':') + 1);
    auto redirect = [](int status, std::string location) {
        FakeNamingService::Answer a;
        a.status = status;
        a.location = std::move(location);
        return a;
    };
    struct Case {
        const char* name;
        FakeNamingService::Answer answer;
        bool followed;
    };
    const std::vector<Case> cases = {
        {"307 to another port", redirect(307, other.base_url() + "/rename"), false},
        {"302 to another port", redirect(302, other.base_url() + "/rename"), false},
        {"308 to another host name", redirect(308, "http://localhost:" + port + "/rename"), false},
        {"307 to another scheme", redirect(307, "https://127.0.0.1:" + port + "/rename"), false},
        {"307 on the same origin", redirect(307, service.base_url() + "/rename"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counting before each case isolates its requests: one more if the redirect was refused,
        // two if it was followed.
        const std::size_t before = service.requests().size();
        service.answer_next(c.answer);
        if (c.followed)
            service.answer_next(FakeNamingService::rename_answer(Json{{"file_name", "a"}}));
        // other always has an answer ready, so any request reaching it would be recorded and
        // caught by the check below.
        other.answer_next(FakeNamingService::rename_answer(Json{{"new_file_name", "stolen"}}));
        auto answer =
            send_req_api(app, "/rename", Json{{"api_key", "sk-own"}}, endpoint_for(service));
        EXPECT_TRUE(other.requests().empty());
        if (c.followed) {
            ASSERT_TRUE(answer) << answer.error().report();
            EXPECT_EQ(service.requests().size(), before + 2);
            EXPECT_EQ(service.requests().back().body, R"({"api_key":"sk-own"})");
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().message(),
                      std::string(k_redirect_refused) + c.answer.location);
            EXPECT_EQ(service.requests().size(), before + 1);
        }
    }
}

// A 300 ms delay before the answer must not be treated as a failure.
TEST_F(SendReqApi, WaitsForASlowAnswer) {
    FakeNamingService::Answer slow = FakeNamingService::rename_answer(Json{{"file_name", "a"}});
    slow.delay = std::chrono::milliseconds(300);
    service.answer_next(slow);
    auto answer = send_req_api(app, "/rename", Json::object(), endpoint_for(service));
    ASSERT_TRUE(answer) << answer.error().report();
    EXPECT_EQ(answer->status, 200);
}

// Each endpoint is rejected before any connection: a failing credential callback, a credential
// containing a line break, plain http to a non-loopback host, or an unparsable base URL. No
// request or notification results, and the error report never contains the credential text.
TEST_F(SendReqApi, NothingIsSentWithoutAUsableCredentialOrAddress) {
    const std::string secret = "s3cret\nInjected: yes";
    struct Case {
        const char* name;
        ServiceEndpoint endpoint;
    };
    const std::vector<Case> cases = {
        {"no credential",
         {service.base_url(), [] { return Result<std::string>(fail("keyring locked")); }}},
        {"credential with a line break", endpoint_for(service, secret)},
        {"plain http to another host",
         {"http://192.0.2.1:9", [] { return Result<std::string>("t"); }}},
        {"unparsable address", {"::nonsense", [] { return Result<std::string>("t"); }}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = send_req_api(app, "/rename", Json::object(), c.endpoint);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().report().find("s3cret"), std::string::npos);
    }
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(app.records().empty());
}

// The 500 answer triggers a notification. Because emitting fails, the call fails even though an
// answer arrived.
TEST_F(SendReqApi, FailedNotificationFailsTheCall) {
    app.fail_emit = true;
    service.answer_next(FakeNamingService::error_answer(500, "x"));
    EXPECT_FALSE(send_req_api(app, "/rename", Json::object(), endpoint_for(service)));
}

// Reads one HTTP request from a bare socket so that header order is seen as sent.
class RawCapture {
public:
    // Binding to port 0 on loopback lets the kernel choose a free port, which getsockname reads
    // back. A background thread accepts one connection, reads the request, answers 200 with an
    // empty JSON object and closes.
    RawCapture() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(fd_, 1);
        thread_ = std::thread([this] {
            const int client = ::accept(fd_, nullptr, nullptr);
            char buffer[4096];
            std::size_t body_start = std::string::npos, expected = 0;
            for (;;) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                request_.append(buffer, static_cast<std::size_t>(n));
                // The header end is looked for once. The body length comes from the first
                // Content-Length found in the buffer, or 0 if there is none. Reading stops as soon
                // as the headers and that many body bytes are in.
                if (body_start == std::string::npos &&
                    (body_start = request_.find("\r\n\r\n")) != std::string::npos) {
                    body_start += 4;
                    const auto at = request_.find("Content-Length: ");
                    expected = at == std::string::npos ? 0 : std::stoul(request_.substr(at + 16));
                }
                if (body_start != std::string::npos && request_.size() >= body_start + expected)
                    break;
            }
            const std::string reply =
                "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
            (void)::write(client, reply.data(), reply.size());
            ::close(client);
        });
    }
    // Joins the thread only if request() has not already done so.
    ~RawCapture() {
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Waits for the whole exchange by joining the thread, so it may be called once only.
    std::string request() {
        thread_.join();
        return request_;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string request_;
};

// Our headers come after Host and Accept, as Authorization and then x-build-type, before the
// content headers. The credential " abc " is not trimmed, so two spaces follow Bearer.
TEST(SendReqApiWire, AuthorizationThenBuildTypeAndNoOtherHeadersOfOurs) {
    TempDir dir;
    RecordingAppHandle app(dir.path());
    RawCapture capture;
    auto answer = send_req_api(app, "/doc_rename", Json{{"a", 1}},
                               {capture.base_url(), [] { return Result<std::string>(" abc "); }});
    ASSERT_TRUE(answer) << answer.error().report();
    std::istringstream lines(capture.request());
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "POST /doc_rename HTTP/1.1\r");
    std::vector<std::string> names;
    std::map<std::string, std::string> values;
    while (std::getline(lines, line) && line != "\r") {
        const auto colon = line.find(": ");
        names.push_back(line.substr(0, colon));
        // The value skips ": " and drops the trailing "\r": size - colon - 3 removes those three
        // characters.
        values[names.back()] = line.substr(colon + 2, line.size() - colon - 3);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "Accept", "Authorization", "x-build-type",
                                               "Content-Type", "Content-Length"}));
    EXPECT_EQ(values["Authorization"], "Bearer  abc ");  // not trimmed
    EXPECT_EQ(values["x-build-type"], "normal");
}

TEST(ServiceBaseUrl, HttpsOrLoopbackOnly) {
    for (const char* ok :
         {"https://api.quillory.com", "https://10.0.0.1:8443", "http://127.0.0.1:5000",
          "http://127.8.9.1", "http://localhost:1", "http://[::1]:80"})
        EXPECT_TRUE(check_service_base_url(ok)) << ok;
    for (const char* bad : {"http://api.quillory.com", "http://127.0.0.1.example.com",
                            "ftp://127.0.0.1", "http://[::2]", "not a url"})
        EXPECT_FALSE(check_service_base_url(bad)) << bad;
}

// The token variable is consulted first; when it is set, the keyring callback is never called.
// When both are missing, the error names the variable and the keyring, and keeps the keyring's
// failure as a cause.
TEST(ServiceCredential, EnvironmentFirstThenKeyringElseAClearError) {
    auto env_with = [](std::optional<std::string> token) {
        return [token](const char* name) -> std::optional<std::string> {
            return std::string(name) == k_service_token_variable ? token : std::nullopt;
        };
    };
    int keyring_calls = 0;
    auto keyring = [&]() -> Result<std::string> {
        ++keyring_calls;
        return std::string("from-keyring");
    };
    EXPECT_EQ(*obtain_service_credential(env_with("from-env"), keyring), "from-env");
    EXPECT_EQ(keyring_calls, 0);
    EXPECT_EQ(*obtain_service_credential(env_with(std::nullopt), keyring), "from-keyring");

    auto none = obtain_service_credential(env_with(std::nullopt),
                                          [] { return Result<std::string>(fail("locked")); });
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().message().find("QUILLORY_SERVICE_TOKEN"), std::string::npos);
    EXPECT_NE(none.error().message().find("keyring"), std::string::npos);
    EXPECT_EQ(none.error().causes(), std::vector<std::string>{"locked"});
}

TEST(ServiceCredential, KeyringWithoutASessionBusFailsInsteadOfWaiting) {
    // Points the session bus at a socket that does not exist and clears DISPLAY, so the keyring
    // lookup must fail promptly. The changes persist for later tests in the process.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillory-test-bus", 1);
    unsetenv("DISPLAY");
    EXPECT_FALSE(lookup_keyring_credential());
}

// Without the URL variable the base URL comes from app_config, and with it the variable wins. The
// credential is still read from the token variable.
TEST(ServiceEndpointFromEnvironment, VariableOverridesTheBuildSetting) {
    auto env = [](std::optional<std::string> url) {
        return [url](const char* name) -> std::optional<std::string> {
            if (std::string(name) == k_service_url_variable) return url;
            if (std::string(name) == k_service_token_variable) return std::string("t");
            return std::nullopt;
        };
    };
    EXPECT_EQ(service_endpoint_from_environment(env(std::nullopt)).base_url,
              app_config().service_base_url);
    const auto local = service_endpoint_from_environment(env("http://127.0.0.1:1"));
    EXPECT_EQ(local.base_url, "http://127.0.0.1:1");
    EXPECT_EQ(*local.credential(), "t");
}

}  // namespace
}  // namespace quillory
