/*
 * Runs one blocking HTTP request on its own curl handle and returns a Response or a Failure.
 * perform sets the options, then curl calls onHeader, onBody and onProgress during the transfer;
 * they share an Exchange on perform's stack, which collects head and body. onHeader and onBody
 * stop the transfer by returning 0 and record the reason in a flag, which perform reads before it
 * turns to curl's own code. A CookieSession holds a curl share, so requests given the same session
 * see the same cookies. The URL helpers wrap curl's URL handles, and reasonPhrase names a status.
 */
#include "VelmarRuntime/http/HTTPClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>

namespace VelmarHTTP {

namespace {

// Threads may arrive here together: one runs the global set-up and the others wait until it is
// done.
void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts matter: std::tolower is undefined for a negative char, which a byte
               // above 127 can be.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // curl hands over header lines with their CR LF, hence the two extra characters at this end.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// State of one transfer, reached by the callbacks through their context pointer. curl reports a
// refusal by onHeader or onBody as a plain write error, so the flags keep which rule ended the
// transfer.
struct Exchange {
    CURL* handle = nullptr;
    const BodyPieces* pieces = nullptr;
    // Body bytes accepted so far; onBody keeps this at or below limit.
    std::uint64_t received = 0;
    bool stoppedByReader = false;
    std::uint64_t limit = 0;
    std::stop_token stop;
    HeaderFields headers;
    bool headComplete = false;
    bool declaredTooLarge = false;
    bool grewTooLarge = false;
    bool sawResponse = false;
    std::string body;
};

// Called by curl for each header line. Returning n accepts the line; another count makes curl
// abort.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
    auto* x = static_cast<Exchange*>(context);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new response head (after 100 Continue, say) replaces the last.
        x->headers.clear();
        x->headComplete = false;
        x->sawResponse = true;
        return n;
    }
    if (trimmed(line).empty()) {
        x->headComplete = true;
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string name(trimmed(line.substr(0, colon)));
    std::string value(trimmed(line.substr(colon + 1)));
    if (equalsIgnoringCase(name, "content-length")) {
        std::uint64_t declared = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), declared);
        // With a limit of 1000, "1000" passes and "1001" ends the transfer. A value that does not
        // parse in full, such as "1001x", is not judged here; the count in onBody still bounds the
        // body.
        if (ec == std::errc() && end == value.data() + value.size() && declared > x->limit) {
            x->declaredTooLarge = true;
            return 0;  // ends the transfer before any body byte
        }
    }
    // Repeated fields stay separate entries, in order of arrival.
    x->headers.emplace_back(std::move(name), std::move(value));
    return n;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto* x = static_cast<Exchange*>(context);
    const std::size_t n = size * count;
    // A piece that would pass the limit is refused whole: with 90 of 100 bytes received, 10 more
    // are taken but 20 are not, and the reader does not see them.
    if (x->received + n > x->limit) {
        x->grewTooLarge = true;
        return 0;
    }
    x->received += n;
    // With a reader the bytes go to it and body stays empty. The status goes along because the
    // reader runs before perform has a Response to return.
    if (x->pieces && *x->pieces) {
        long status = 0;
        curl_easy_getinfo(x->handle, CURLINFO_RESPONSE_CODE, &status);
        if (!(*x->pieces)(status, std::string_view(data, n))) {
            x->stoppedByReader = true;
            return 0;
        }
        return n;
    }
    x->body.append(data, n);
    return n;
}

// curl calls this during the transfer, also while no data arrives. A non-zero result ends it with
// CURLE_ABORTED_BY_CALLBACK, which classify maps to cancelled.
int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* x = static_cast<Exchange*>(context);
    return x->stop.stop_requested() ? 1 : 0;
}

Failure failure(FailureKind kind, std::string detail = {}) {
    return {kind, std::string(failureMessage(kind)), std::move(detail)};
}

// Write errors are not listed, since perform answers those its callbacks caused before it comes
// here. Unlisted codes become other, with curl's text kept in the detail.
FailureKind classify(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return FailureKind::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return FailureKind::cannotResolve;
    case CURLE_COULDNT_CONNECT: return FailureKind::cannotConnect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return FailureKind::secureConnection;
    case CURLE_ABORTED_BY_CALLBACK: return FailureKind::cancelled;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return FailureKind::invalidURL;
    case CURLE_GOT_NOTHING: return FailureKind::noResponse;
    default: return FailureKind::other;
    }
}

}  // namespace

void URLDeleter::operator()(CURLU* url) const { curl_url_cleanup(url); }

namespace {

// One lock for the cookies of every session (their requests are few);
// recursive, since curl may take the share's own lock around a cookie's.
std::recursive_mutex& shareLock() {
    static std::recursive_mutex lock;
    return lock;
}
// The kind of access is ignored, so requests that just read cookies also exclude each other.
void lockShare(CURL*, curl_lock_data, curl_lock_access, void*) { shareLock().lock(); }
void unlockShare(CURL*, curl_lock_data, void*) { shareLock().unlock(); }

}  // namespace

// A session can exist before the first perform, so it starts curl itself. curl does not lock a
// share on its own; the two functions let requests on several threads use one session.
CookieSession::CookieSession() {
    initialiseOnce();
    CURLSH* share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShare);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShare);
    share_ = share;
}

// Transfers using the share must have ended by now, since curl does not free a share still
// attached to a handle.
CookieSession::~CookieSession() { curl_share_cleanup(static_cast<CURLSH*>(share_)); }

URL parseURL(std::string_view text) {
    // c_str() below would end at an embedded NUL, and a shorter URL than the one given would be
    // parsed.
    if (text.find('\0') != std::string_view::npos) return nullptr;
    URL url(curl_url());
    if (!url) return nullptr;
    const std::string copy(text);
    // Schemes curl does not know pass here; perform's protocol list decides later, and one outside
    // it comes back as invalidURL. Text without a scheme is refused, as no flag asks curl to guess
    // one.
    if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return nullptr;
    return url;
}

URL copyURL(const CURLU* url) { return URL(url ? curl_url_dup(const_cast<CURLU*>(url)) : nullptr); }

std::string urlText(const CURLU* url) {
    if (!url) return {};
    char* text = nullptr;
    // Text handed out by curl belongs to the caller, so it is copied and then released with
    // curl_free.
    if (curl_url_get(const_cast<CURLU*>(url), CURLUPART_URL, &text, 0) != CURLUE_OK || !text) return {};
    std::string out(text);
    curl_free(text);
    return out;
}

std::string_view failureMessage(FailureKind kind) {
    switch (kind) {
    case FailureKind::declaredTooLarge: return "The response is larger than allowed.";
    case FailureKind::tooLarge: return "The response grew larger than allowed.";
    case FailureKind::noResponse: return "The server returned no response.";
    case FailureKind::timedOut: return "The request timed out.";
    case FailureKind::cannotConnect: return "Could not connect to the server.";
    case FailureKind::cannotResolve: return "A server with the specified hostname could not be found.";
    case FailureKind::secureConnection: return "A secure connection to the server could not be made.";
    case FailureKind::cancelled: return "The request was cancelled.";
    case FailureKind::invalidURL: return "The URL is not supported.";
    case FailureKind::other: break;
    }
    return "The request failed.";
}

// Blocks the calling thread until the transfer ends. request is taken by value, so the URL handle
// and body that curl is pointed at live through the whole call.
std::expected<Response, Failure> perform(Request request, std::stop_token stop) {
    initialiseOnce();
    if (stop.stop_requested()) return std::unexpected(failure(FailureKind::cancelled));
    if (!request.url) return std::unexpected(failure(FailureKind::invalidURL));
    const auto started = std::chrono::steady_clock::now();

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return std::unexpected(failure(FailureKind::other, "curl_easy_init failed"));
    CURL* h = easy.get();
    Exchange x;
    x.handle = h;
    x.pieces = &request.pieces;
    x.limit = request.limit;
    x.stop = stop;
    // Starts empty, because curl can fail without writing a text here.
    char errorText[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_CURLU, request.url.get());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
    // A redirect is returned as the response itself, with its 3xx status and Location field.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 makes curl match the certificate against the host name, in addition to the chain check
    // above.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.certificateAuthority.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.certificateAuthority.c_str());
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Together with the next option this gives each request a connection of its own.
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    // Bounds the transfer as a whole; curl takes 0 as no bound.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
    // curl leaves progress calls off by default; without this line a stop request would not
    // interrupt a transfer.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
    if (request.decodeContent) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    // The asterisk matches every host, so proxies set in the environment are passed over too.
    if (!request.useProxy) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    if (request.idleTimeout) {
        // Staying below 1 byte a second for the given number of seconds ends the transfer as
        // timedOut. A slow but moving transfer is left to the total timeout.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.idleTimeout->count()));
    }
    if (request.cookies) {
        curl_easy_setopt(h, CURLOPT_SHARE, static_cast<CURLSH*>(request.cookies->share()));
        curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // the in-memory cookie engine, no file
    }

    if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET" || request.body) {
        // A plain GET needs no option. A GET with a body is named here because CURLOPT_POSTFIELDS
        // would otherwise turn it into a POST.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        // An explicit size lets a body containing NUL bytes go out whole. curl keeps the pointer
        // below without copying the data.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    }
    curl_slist* list = nullptr;
    bool hasContentType = false;
    for (const auto& [name, value] : request.headers) {
        // "Name;" is curl's form of a field with an empty value: curl reads
        // "Name:" with nothing but blanks after it as removing the field.
        const bool blank = trimmed(value).empty();
        // A field X-A with value "1" gives "X-A: 1"; with a blank value it gives "X-A;", which
        // curl sends as "X-A:".
        const std::string line = blank ? name + ";" : name + ": " + value;
        list = curl_slist_append(list, line.c_str());
        if (equalsIgnoringCase(name, "content-type")) hasContentType = true;
    }
    // curl adds a form Content-Type to a body by itself; the name with nothing after the colon
    // takes it out.
    if (request.onlyGivenFields && request.body && !hasContentType) list = curl_slist_append(list, "Content-Type:");
    // No "Expect: 100-continue" round trip.
    list = curl_slist_append(list, "Expect:");
    // curl does not copy the list, so it has to outlive the transfer; headerList frees it on every
    // return below.
    std::unique_ptr<curl_slist, ListDeleter> headerList(list);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());

    const CURLcode code = curl_easy_perform(h);
    // The flags come before code, which would say no more than that writing failed.
    if (x.declaredTooLarge) return std::unexpected(failure(FailureKind::declaredTooLarge));
    if (x.grewTooLarge) return std::unexpected(failure(FailureKind::tooLarge));
    if (x.stoppedByReader) return std::unexpected(failure(FailureKind::cancelled, "stopped by the body's reader"));
    if (code != CURLE_OK) {
        // After a stop request a failure counts as cancelled whichever code curl gave. A transfer
        // that completed despite the request still returns its response.
        const auto kind = stop.stop_requested() ? FailureKind::cancelled : classify(code);
        return std::unexpected(failure(kind, std::string(curl_easy_strerror(code)) + ": " + errorText));
    }
    if (!x.sawResponse) return std::unexpected(failure(FailureKind::noResponse));

    Response response;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = status;
    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    // curl owns the effective text, so it is copied while the handle still exists.
    response.url = effective ? effective : urlText(request.url.get());
    response.headers = std::move(x.headers);
    response.body = std::move(x.body);
    // Counted from before the handle was made, so the set-up is included.
    response.durationMilliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return response;
}

std::string_view reasonPhrase(long status) {
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: break;
    }
    // Codes without a phrase of their own fall back to their class: 299 gives "Success", 418
    // "Client Error", and 0 or 600 "Unknown".
    if (status >= 100 && status < 200) return "Informational";
    if (status >= 200 && status < 300) return "Success";
    if (status >= 300 && status < 400) return "Redirection";
    if (status >= 400 && status < 500) return "Client Error";
    if (status >= 500 && status < 600) return "Server Error";
    return "Unknown";
}

}  // namespace VelmarHTTP
