#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_handle.hpp"
#include "core/app_paths.hpp"
#include "core/service_endpoint.hpp"
#include "platform/error.hpp"
#include "platform/json.hpp"
#include "rename/rename_response.hpp"

namespace quillory {

inline constexpr std::string_view k_rename_path = "/rename";
inline constexpr std::string_view k_notification_event = "notification";

// Environment variables that override the build settings.
inline constexpr const char* k_service_url_variable = "QUILLORY_SERVICE_URL";
inline constexpr const char* k_service_token_variable = "QUILLORY_SERVICE_TOKEN";

// The base URL from QUILLORY_SERVICE_URL, else the build setting; the credential
// from QUILLORY_SERVICE_TOKEN, else the desktop keyring. Both variables are read
// here, once; the keyring is asked at each request, since it may change.
ServiceEndpoint service_endpoint_from_environment(const EnvLookup& env);

// Refuses a base URL that is not https, except for a loopback host
// (127.0.0.0/8, ::1, localhost), so the credential never travels in clear.
Result<void> check_service_base_url(std::string_view base_url);

// The user's credential from the environment, else from the desktop keyring.
// Fails, naming both places, when neither holds one.
Result<std::string> obtain_service_credential(
    const EnvLookup& env, const std::function<Result<std::string>()>& keyring_lookup);

// The credential stored in the desktop keyring (libsecret) for this program.
Result<std::string> lookup_keyring_credential();

// The two headers of ours on every request, in order. Fails, without quoting the
// credential, when it is not a valid header value.
Result<std::vector<std::pair<std::string, std::string>>> naming_request_headers(
    const std::string& credential);

struct ServiceAnswer {
    std::uint16_t status = 0;
    Json data;              // the whole body read as JSON, whatever the status
    std::string body;       // the body's text, for typed reads that refuse repeated keys
    std::string final_url;  // after redirects
};

// POSTs body as compact JSON to base URL + path with a new client: at most 3
// redirects, no time-outs. The forms without an endpoint use the handle's. For a status other than
// 200 it emits "notification" with the answer's error text before giving the answer back. Fails
// when the credential is missing (nothing is sent), on transport errors, the redirect limit, or a
// body that is not JSON. Blocks until the answer is in.
Result<ServiceAnswer> send_req_api(AppHandle& app, std::string_view path, const Json& body,
                                   const ServiceEndpoint& endpoint);
Result<ServiceAnswer> send_req_api(AppHandle& app, std::string_view path, const Json& body);

// A body already written as compact JSON, sent as its pieces one after the
// other, so that a large member (an image's base64 text) is never copied into a
// JSON value or a joined text. The pieces must outlive the call.
struct CompactJsonPieces {
    std::vector<std::string_view> pieces;
};
Result<ServiceAnswer> send_req_api(AppHandle& app, std::string_view path,
                                   const CompactJsonPieces& body, const ServiceEndpoint& endpoint);
Result<ServiceAnswer> send_req_api(AppHandle& app, std::string_view path,
                                   const CompactJsonPieces& body);

// send_req_api in its two halves, for a caller that reads the answer later than
// it makes the exchange (a run reads it in the order of its other events): the
// exchange emits nothing and touches no handle; notify_failed_status emits the
// "notification" of a status other than 200.
Result<ServiceAnswer> exchange_with_service(std::string_view path, const CompactJsonPieces& body,
                                            const ServiceEndpoint& endpoint);
Result<void> notify_failed_status(AppHandle& app, const ServiceAnswer& answer);

// The text at "status" then "error" of an answer; "" when either is missing or
// of another kind.
std::string service_error_text(const Json& data);

// The largest text field of an answer (a list's texts counted together), and the
// whole answer: more fails the file, so the history never holds rows that every
// later listing and search must carry.
inline constexpr std::size_t k_max_answer_field_bytes = std::size_t{1} << 20;
inline constexpr std::size_t k_max_answer_bytes = std::size_t{16} << 20;
inline constexpr std::string_view k_answer_field_too_large = "The service's answer is too large: `";
inline constexpr std::string_view k_answer_too_large = "The service's answer is larger than 16 MiB";

// Fails when a text field of the response is larger than k_max_answer_field_bytes,
// naming the field and its size.
Result<void> check_answer_field_sizes(const RenameResponse& response);

// The naming result of an answer: with status 200 its "response" read as a
// RenameResponse (a missing one reads as null and fails), its fields within
// k_max_answer_field_bytes; with any other status
// "notification" with the answer's error text, then that text as the failure.
Result<RenameResponse> rename_response_of_answer(AppHandle& app, const ServiceAnswer& answer);

}  // namespace quillory
