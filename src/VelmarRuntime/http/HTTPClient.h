#pragma once
// The one HTTP client of the libraries, over libcurl: one easy handle per
// transfer, no shared cookies, cache or connections, every address parsed
// with curl's URL API and sent as that same parsed handle, a byte limit on
// the body, and cancellation through a stop token. Blocking: callers run it
// on a worker thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct Curl_URL CURLU;

namespace VelmarHTTP {

struct URLDeleter {
    void operator()(CURLU* url) const;
};
// An address parsed by curl; the transfer sends exactly this handle.
using URL = std::unique_ptr<CURLU, URLDeleter>;

// Parses an absolute URL; nothing when curl cannot read it.
URL parseURL(std::string_view text);
URL copyURL(const CURLU* url);
std::string urlText(const CURLU* url);

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// Cookies kept in memory across the requests of one client object, never
// written anywhere; every request without a session keeps no cookies.
class CookieSession {
public:
    CookieSession();
    ~CookieSession();
    CookieSession(const CookieSession&) = delete;
    CookieSession& operator=(const CookieSession&) = delete;

    void* share() const { return share_; }

private:
    void* share_ = nullptr;
};

// A piece of the body as it arrives, with the response's status; false
// stops the transfer (it then fails as cancelled).
using BodyPieces = std::function<bool(long status, std::string_view piece)>;

struct Request {
    URL url;
    std::string method = "GET";
    HeaderFields headers;
    std::optional<std::string> body;
    // One time-out for the whole exchange.
    std::chrono::milliseconds timeout{60'000};
    // The most body bytes accepted (decoded bytes when the server compresses).
    std::uint64_t limit = 0;
    // Ask for and decode compressed bodies, as browsers do.
    bool decodeContent = true;
    // Protocols curl may use: "http,https" unless a caller needs less.
    std::string protocols = "http,https";
    // Without data for this long the transfer fails as timed out; absent:
    // only the whole-exchange time-out holds.
    std::optional<std::chrono::seconds> idleTimeout;
    // With pieces, the body is handed over as it arrives and not kept.
    BodyPieces pieces;
    std::shared_ptr<CookieSession> cookies;
    // Off for loopback engines: the user's proxy variables never send a
    // request for 127.0.0.1 elsewhere.
    bool useProxy = true;
    // Sends only the fields given (and what HTTP needs): no Content-Type of
    // curl's own for a body.
    bool onlyGivenFields = false;
    // Trust only this authority's certificates (PEM file) instead of the
    // system's: for tests that serve TLS on 127.0.0.1.
    std::string certificateAuthority;
};

struct Response {
    long status = 0;
    std::string url;
    // Every header field of the final response, in order, repeated fields apart.
    HeaderFields headers;
    std::string body;
    double durationMilliseconds = 0;
};

enum class FailureKind {
    declaredTooLarge,  // a declared Content-Length above the limit
    tooLarge,          // the body grew past the limit
    noResponse,        // the exchange ended without a response head
    timedOut,
    cannotConnect,
    cannotResolve,
    secureConnection,  // TLS failure or an untrusted certificate
    cancelled,
    invalidURL,
    other,
};

struct Failure {
    FailureKind kind = FailureKind::other;
    // A fixed English text by kind; curl's own text can quote the URL and
    // goes to `detail`, for the log only.
    std::string message;
    std::string detail;
};

std::string_view failureMessage(FailureKind kind);

// Runs one exchange. Redirects are returned, never followed.
std::expected<Response, Failure> perform(Request request, std::stop_token stop = {});

// The English reason phrase of a status code ("OK", "Not Found", …).
std::string_view reasonPhrase(long status);

}  // namespace VelmarHTTP
