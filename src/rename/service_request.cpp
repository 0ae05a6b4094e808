/*
 * Prepares JSON requests to the naming service, sends them and reads the answers. An endpoint
 * pairs a base URL, taken from the environment or the app config, with a credential getter that
 * prefers an environment token and falls back to the desktop keyring. exchange_with_service checks
 * the URL (https, or http to a loopback host), builds the Authorization and build-type headers,
 * streams the body pieces through curl without joining them, caps the answer's size and parses it
 * as JSON. send_req_api adds a notification for a non-200 status, and rename_response_of_answer
 * turns an answer into a RenameResponse with each field's size limited.
 */
#include "rename/service_request.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>

#include "core/app_config.hpp"
#include "platform/file_io.hpp"
#include "platform/http_transfer.hpp"
#include "platform/json_record.hpp"
#include "platform/lazy_libraries.hpp"

namespace quillory {

namespace {

constexpr std::string_view k_build_type_header = "x-build-type";
constexpr std::string_view k_build_type = "normal";
constexpr std::string_view k_authorization_header = "Authorization";
constexpr std::string_view k_bearer = "Bearer ";
// Passed to http_transfer as the most redirects one request may follow.
constexpr long k_max_redirects = 3;

constexpr std::string_view k_no_credential =
    "No service credential: QUILLORY_SERVICE_TOKEN is not set and the desktop keyring holds none";
constexpr std::string_view k_keyring_empty = "no credential stored";
constexpr std::string_view k_bad_credential =
    "The service credential is not a valid header value (it holds a control character)";
constexpr std::string_view k_not_https = "The service address must use https: ";
constexpr std::string_view k_bad_url = "The service address cannot be parsed: ";
constexpr std::string_view k_client_failed = "Failed to build the HTTP client";
constexpr std::string_view k_body_not_json = "error decoding response body: ";

// Keyring entries of this program: attribute "service" = "naming".
const SecretSchema* keyring_schema() {
    // The schema keeps only a pointer to this text, so the text is static to live as long as the
    // schema. It is built once, on first use, from the configured bundle identifier.
    static const std::string name = std::string(app_config().bundle_identifier) + ".NamingService";
    // The attribute list ends with an entry whose name is null, as libsecret expects. With no
    // flags, the schema's name is matched along with the attribute.
    static const SecretSchema schema = {
        name.c_str(),
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}

bool is_loopback_host(std::string host) {
    // Only the exact text "localhost" counts by name; no other name is resolved.
    if (host == "localhost") return true;
    // URL hosts give IPv6 literals in brackets, so "[::1]" is tested as "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Scheme and host of a URL, or none when it does not parse.
std::optional<std::pair<std::string, std::string>> scheme_and_host(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string text(url);
    // A URL that curl cannot parse gives no value at all.
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* scheme = nullptr;
    char* host = nullptr;
    std::optional<std::pair<std::string, std::string>> out;
    // Both parts must be readable; if only the scheme can be read, the result is empty.
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK)
        out.emplace(scheme, host);
    // curl_free does nothing with a null pointer, so both are freed whichever get failed.
    curl_free(scheme);
    curl_free(host);
    return out;
}

// Hands curl the body's pieces in order without joining them.
struct BodyReader {
    // Borrowed: the vector and the text it points to must outlive the transfer.
    const std::vector<std::string_view>& pieces;
    std::size_t piece = 0;
    std::size_t offset = 0;

    std::size_t size() const {
        std::size_t total = 0;
        for (auto p : pieces) total += p.size();
        return total;
    }

    static std::size_t read(char* out, std::size_t size, std::size_t count, void* user) {
        auto& self = *static_cast<BodyReader*>(user);
        std::size_t room = size * count, written = 0;
        // Fills the buffer across piece ends. With "ab" and "cde" and room for 4, it copies "abcd"
        // and stops at piece 1, offset 2. An empty piece is passed over because its size equals
        // offset 0. Returning 0 once every piece is sent tells curl the body is over.
        while (room > 0 && self.piece < self.pieces.size()) {
            const std::string_view rest = self.pieces[self.piece].substr(self.offset);
            const std::size_t n = std::min(room, rest.size());
            std::memcpy(out + written, rest.data(), n);
            written += n;
            room -= n;
            self.offset += n;
            if (self.offset == self.pieces[self.piece].size()) {
                ++self.piece;
                self.offset = 0;
            }
        }
        return written;
    }

    static int seek(void* user, curl_off_t offset, int origin) {
        auto& self = *static_cast<BodyReader*>(user);
        // Only absolute positions are accepted; curl asks for one when it must send the body
        // again.
        if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
        auto left = static_cast<std::size_t>(offset);
        self.piece = 0;
        // Walks whole pieces off the offset: offset 3 over "ab" and "cde" skips "ab" (left 1) and
        // stops in "cde" at offset 1. An offset at or past the end leaves piece past the last one,
        // so the next read writes nothing.
        while (self.piece < self.pieces.size() && left >= self.pieces[self.piece].size()) {
            left -= self.pieces[self.piece].size();
            ++self.piece;
        }
        self.offset = left;
        return CURL_SEEKFUNC_OK;
    }
};

// The envelope of a naming answer; its other members are not read.
struct AnswerEnvelope {
    std::optional<RenameResponse> response;
};

JsonRecord<AnswerEnvelope> json_record(std::type_identity<AnswerEnvelope>) {
    // Only the "response" member is bound; other members of the answer are not read.
    return JsonRecord<AnswerEnvelope>("AnswerEnvelope")
        .field("response", &AnswerEnvelope::response);
}

}  // namespace

ServiceEndpoint service_endpoint_from_environment(const EnvLookup& env) {
    ServiceEndpoint endpoint;
    // When the service URL variable is set, it replaces the configured address.
    endpoint.base_url =
        env(k_service_url_variable).value_or(std::string(app_config().service_base_url));
    // The token variable is read once, here, and kept in the getter. The keyring is asked only
    // when the getter runs and no token was set.
    endpoint.credential = [token = env(k_service_token_variable)]() -> Result<std::string> {
        // Gives back the stored token for whatever name is asked, so obtain_service_credential
        // sees the value as it stood when the endpoint was made.
        const EnvLookup read_already = [token](const char*) { return token; };
        return obtain_service_credential(read_already, lookup_keyring_credential);
    };
    return endpoint;
}

Result<void> check_service_base_url(std::string_view base_url) {
    const auto parts = scheme_and_host(base_url);
    if (!parts) return fail(std::string(k_bad_url) + std::string(base_url));
    if (parts->first == "https") return {};
    if (parts->first == "http" && is_loopback_host(parts->second)) return {};
    return fail(std::string(k_not_https) + std::string(base_url));
}

Result<std::string> obtain_service_credential(
    const EnvLookup& env, const std::function<Result<std::string>()>& keyring_lookup) {
    // A token from the lookup wins, and the keyring is not consulted.
    if (auto token = env(k_service_token_variable)) return std::move(*token);
    auto stored = keyring_lookup();
    if (stored) return stored;
    // The keyring's error is kept, with the missing-credential text added as its outer context.
    return std::unexpected(std::move(stored.error()).context(std::string(k_no_credential)));
}

Result<std::string> lookup_keyring_credential() {
    // libsecret is loaded lazily; when it could not be loaded, the load failure becomes the error.
    if (!secret_library().loaded())
        return fail("the keyring could not be reached: " + secret_library().failure());
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    // Keys and values are static strings and the table was made without free functions, so the
    // unref frees neither.
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>("naming"));
    GError* error = nullptr;
    gchar* secret = secret_password_lookupv_sync(keyring_schema(), attributes, nullptr, &error);
    g_hash_table_unref(attributes);
    // A lookup error is reported before an absent secret is considered. A null secret with no
    // error means the keyring holds no matching entry.
    if (error) {
        std::string text = error->message ? error->message : "keyring error";
        g_error_free(error);
        return fail(std::move(text));
    }
    if (!secret) return fail(std::string(k_keyring_empty));
    std::string out(secret);
    // The secret is copied out first, then released with libsecret's own free.
    secret_password_free(secret);
    return out;
}

Result<std::vector<std::pair<std::string, std::string>>> naming_request_headers(
    const std::string& credential) {
    for (unsigned char c : credential)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return fail(std::string(k_bad_credential));
    return std::vector<std::pair<std::string, std::string>>{
        {std::string(k_authorization_header), std::string(k_bearer) + credential},
        {std::string(k_build_type_header), std::string(k_build_type)},
    };
}

std::string service_error_text(const Json& data) {
    // Any shape other than {"status": {"error": "<text>"}} gives an empty text.
    if (!data.is_object()) return "";
    const auto status = data.find("status");
    if (status == data.end() || !status->is_object()) return "";
    const auto error = status->find("error");
    if (error == status->end() || !error->is_string()) return "";
    return error->get<std::string>();
}

Result<void> check_answer_field_sizes(const RenameResponse& response) {
    // Measures a field of any shape RenameResponse uses. A string counts its length, an unset
    // optional counts 0, an optional string counts its length, and an optional list counts the sum
    // of its strings' lengths, so ["ab", "cde"] counts 5.
    auto size_of = [](const auto& field) -> std::size_t {
        using Field = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<Field, std::string>) {
            return field.size();
        } else {
            if (!field) return 0;
            if constexpr (std::is_same_v<Field, std::optional<std::string>>) {
                return field->size();
            } else {
                std::size_t total = 0;
                for (const auto& text : *field) total += text.size();
                return total;
            }
        }
    };
    const std::pair<std::string_view, std::size_t> fields[] = {
        {"file_name", size_of(response.file_name)},
        {"new_file_name", size_of(response.new_file_name)},
        {"error", size_of(response.error)},
        {"ocr_texts", size_of(response.ocr_texts)},
        {"image_understanding", size_of(response.image_understanding)},
        {"keywords", size_of(response.keywords)},
        {"progress", size_of(response.progress)},
        {"new_file_full_path", size_of(response.new_file_full_path)},
        {"old_file_full_path", size_of(response.old_file_full_path)},
    };
    // The first field over the limit, in the order listed, fails the answer; the message names
    // that field and its size.
    for (const auto& [name, size] : fields)
        if (size > k_max_answer_field_bytes)
            return fail(std::string(k_answer_field_too_large) + std::string(name) + "` holds " +
                        std::to_string(size) + " bytes, more than " +
                        size_text(k_max_answer_field_bytes));
    return {};
}

Result<RenameResponse> rename_response_of_answer(AppHandle& app, const ServiceAnswer& answer) {
    if (answer.status == 200) {
        auto envelope = read_json_text<AnswerEnvelope>(answer.body);
        if (!envelope) return std::unexpected(std::move(envelope.error()));
        // An envelope without "response" is decoded as a null RenameResponse, so the result is
        // whatever the RenameResponse reader gives for null.
        if (!envelope->response) return read_json_value<RenameResponse>(Json());
        if (auto sized = check_answer_field_sizes(*envelope->response); !sized)
            return std::unexpected(std::move(sized.error()));
        return std::move(*envelope->response);
    }
    // For any other status, the service's error text, possibly empty, is emitted as a notification
    // and then returned as the error. If the emission fails, its error is returned instead.
    const std::string error = service_error_text(answer.data);
    if (auto sent = app.emit(k_notification_event, Json(error)); !sent)
        return std::unexpected(std::move(sent.error()));
    return fail(error);
}

Result<ServiceAnswer> send_req_api(AppHandle& app, std::string_view path, const Json& body) {
    // These overloads fill in the app's endpoint or turn a Json value into one piece of compact
    // text, then meet in the four-argument form.
    return send_req_api(app, path, body, app.service_endpoint());
}

Result<ServiceAnswer> send_req_api(AppHandle& app, std::string_view path, const Json& body,
                                   const ServiceEndpoint& endpoint) {
    const std::string text = to_compact_json(body);
    return send_req_api(app, path, CompactJsonPieces{{text}}, endpoint);
}

Result<ServiceAnswer> send_req_api(AppHandle& app, std::string_view path,
                                   const CompactJsonPieces& body) {
    return send_req_api(app, path, body, app.service_endpoint());
}

Result<ServiceAnswer> send_req_api(AppHandle& app, std::string_view path,
                                   const CompactJsonPieces& body, const ServiceEndpoint& endpoint) {
    // A transport failure returns before any notification is sent.
    auto answer = exchange_with_service(path, body, endpoint);
    if (!answer) return answer;
    // A non-200 answer still comes back as a success once the notification has gone out; only a
    // failed emission turns it into an error.
    if (auto sent = notify_failed_status(app, *answer); !sent)
        return std::unexpected(std::move(sent.error()));
    return answer;
}

Result<void> notify_failed_status(AppHandle& app, const ServiceAnswer& answer) {
    if (answer.status == 200) return {};
    return app.emit(k_notification_event, Json(service_error_text(answer.data)));
}

Result<ServiceAnswer> exchange_with_service(std::string_view path, const CompactJsonPieces& body,
                                            const ServiceEndpoint& endpoint) {
    // The credential is fetched first, so a missing one fails before the URL is checked.
    if (!endpoint.credential) return fail(std::string(k_no_credential));
    auto credential = endpoint.credential();
    if (!credential) return std::unexpected(std::move(credential.error()));

    if (auto checked = check_service_base_url(endpoint.base_url); !checked)
        return std::unexpected(std::move(checked.error()));
    const std::string url = endpoint.base_url + std::string(path);
    // The joined URL is parsed again because the path can make the whole text unparsable.
    if (!scheme_and_host(url)) return fail(std::string(k_bad_url) + url);
    // The base URL was already parsed in check_service_base_url, so this dereference has a value.
    // An https base forbids redirects off https.
    const bool https_only = scheme_and_host(endpoint.base_url)->first == "https";

    auto ours = naming_request_headers(*credential);
    if (!ours) return std::unexpected(std::move(ours.error()));

    std::unique_ptr<curl_slist, ListDeleter> headers;
    // curl_slist_append gives the head of the grown list, which shares the old nodes. The old
    // pointer is therefore released, not freed, before the new head is owned. On failure the old
    // list stays owned and is freed with the pointer.
    auto add_header = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown) {
            (void)headers.release();
            headers.reset(grown);
        }
        return grown != nullptr;
    };
    bool headers_ok = true;
    // After one failed append, the && stops any further appends.
    for (const auto& [name, value] : *ours)
        headers_ok = headers_ok && add_header(name + ": " + value);
    // The body's type, and no "Expect: 100-continue" pause before large bodies.
    headers_ok =
        headers_ok && add_header("Content-Type: application/json") && add_header("Expect:");
    if (!headers_ok) return fail(std::string(k_client_failed));

    BodyReader reader{body.pieces};
    std::string received;
    bool too_large = false;
    struct BoundedSink {
        std::string& received;
        bool& too_large;
        static std::size_t write(char* data, std::size_t size, std::size_t count, void* self) {
            auto* sink = static_cast<BoundedSink*>(self);
            // Once the answer would pass k_max_answer_bytes, nothing more is kept. Returning a
            // count other than the one given makes curl stop with a write error.
            if (sink->received.size() + size * count > k_max_answer_bytes) {
                sink->too_large = true;
                return 0;  // ends the transfer
            }
            sink->received.append(data, size * count);
            return size * count;
        }
    } sink{received, too_large};
    // A redirect may not move the request (and its credential) off https.
    auto exchanged =
        http_transfer(url, https_only, k_max_redirects, BoundedSink::write, &sink, [&](CURL* c) {
            curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
            curl_easy_setopt(c, CURLOPT_POST, 1L);
            // With the total size given, curl sends a Content-Length instead of a chunked body.
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(reader.size()));
            curl_easy_setopt(c, CURLOPT_READFUNCTION, BodyReader::read);
            curl_easy_setopt(c, CURLOPT_READDATA, &reader);
            // A redirect that keeps the method sends the body again from its start.
            curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, BodyReader::seek);
            curl_easy_setopt(c, CURLOPT_SEEKDATA, &reader);
            // No time-outs: the longest connect wait curl accepts, and no overall limit.
            curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
            curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 0L);
        });
    // This is tested before the transfer's own error, which after a stopped write would only say
    // the write failed.
    if (too_large) return fail(std::string(k_answer_too_large));
    if (!exchanged) return std::unexpected(std::move(exchanged.error()));

    ServiceAnswer answer;
    answer.status = static_cast<std::uint16_t>(exchanged->status);
    answer.final_url = std::move(exchanged->final_url);

    // The body must be JSON whatever the status, so an error page that is not JSON fails the
    // exchange.
    auto data = parse_json_text(received);
    if (!data) return fail(std::string(k_body_not_json) + data.error().message());
    answer.data = std::move(*data);
    // The raw text is kept beside the parsed value because rename_response_of_answer decodes the
    // envelope from it.
    answer.body = std::move(received);
    return answer;
}

}  // namespace quillory
