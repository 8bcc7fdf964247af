/*
 * Carries an applet's sign-in from request to reply. The service checks the URL and callback
 * scheme, enters one session per installation id in its map and starts it with a continuation. The
 * platform's answer is posted to the executor, goes through finish and reaches the continuation,
 * which removes the map entry, compares the returned scheme with the requested one and replies.
 * The map and the stored continuation are touched on the main thread only.
 */
#include "VelmarApplets/AppletOAuth.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>

#include "VelmarApplets/AppletOrigin.h"
#include "VelmarApplets/AppletPatterns.h"
#include "VelmarApplets/AppletService.h"

namespace VelmarApplets {

using nlohmann::json;

namespace {

std::string lowercasedASCII(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

const AppletError couldNotStart = AppletError::unavailable("Could not start browser authentication.");

}  // namespace

// One letter plus 1 to 63 further characters: "a" is too short, "myapp" passes. The refused names
// are compared in lower case, so "HTTPS" is turned away like "https".
bool isCallbackScheme(std::string_view scheme) {
    // Whole-text match: a trailing line break must not pass.
    if (!matchesWhole("[A-Za-z][A-Za-z0-9+.-]{1,63}", scheme)) return false;
    static constexpr std::array<std::string_view, 6> refused{"http", "https", "file", "javascript", "data", "ftp"};
    const std::string lower = lowercasedASCII(std::string(scheme));
    return std::find(refused.begin(), refused.end(), lower) == refused.end();
}

// Sets no length limit and refuses no names, unlike isCallbackScheme. "a/b:c" gives an empty
// result, since a slash cannot stand in a scheme.
std::string schemeOf(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    const auto scheme = url.substr(0, colon);
    if (!matchesWhole("[A-Za-z][A-Za-z0-9+.-]*", scheme)) return {};
    return std::string(scheme);
}

void AppletOAuthSession::authorize(const std::string& url, const std::string& scheme,
                                   AppletWebAuthentication* authentication, AppletPresentationAnchor anchor,
                                   VelmarPlatform::Executor& executor, Continuation continuation) {
    // Stored before anything can fail, because finish answers through this member.
    continuation_ = std::move(continuation);
    if (!authentication) return finish(std::unexpected(couldNotStart));
    // The completion holds the session weakly, which requires the object to be owned by a
    // shared_ptr; otherwise the answer is dropped. The executor is a plain pointer and must
    // outlive the completion.
    std::weak_ptr<AppletOAuthSession> weak = weak_from_this();
    auto* main = &executor;
    // The platform may answer on any thread; the answer is taken on the main one.
    auto session = authentication->start(
        url, scheme, anchor, [weak, main](std::expected<std::string, AppletError> result) {
            main->post([weak, result = std::move(result)]() mutable {
                auto self = weak.lock();
                if (!self) return;
                if (result && result->empty())
                    return self->finish(std::unexpected(AppletError::unavailable("OAuth did not return a callback.")));
                self->finish(std::move(result));
            });
        });
    if (!session) return finish(std::unexpected(couldNotStart));
    // The completion may already have finished this sign-in.
    if (waiting()) session_ = std::move(session);
}

void AppletOAuthSession::finish(std::expected<std::string, AppletError> result) {
    // Taken out and cleared before the call, so a second finish, even one made from inside the
    // continuation, finds nothing to answer. The explicit nullptr is needed because a moved-from
    // std::function is in an unspecified state.
    auto continuation = std::move(continuation_);
    continuation_ = nullptr;
    session_.reset();
    if (continuation) continuation(std::move(result));
}

void AppletOAuthSession::cancelSession() {
    if (session_) session_->cancel();
}

void AppletService::oauth(const json& params, const AppletInstallation& installation, Reply reply) {
    const AppletError required = AppletError::invalid("A valid authorization URL and custom callback scheme are required.");
    // Points into params without copying. A missing key and a value that is not a string both give
    // null and end in the same error as a malformed one.
    auto text = [&](const char* key) -> const std::string* {
        if (!params.is_object()) return nullptr;
        auto it = params.find(key);
        return it != params.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const std::string* url = text("authorizationURL");
    const std::string* scheme = text("callbackScheme");
    auto parsed = url ? parseURL(*url) : ParsedURL();
    if (!parsed || !scheme || !isCallbackScheme(*scheme)) return reply(std::unexpected(required));
    if (auto o = origin(parsed.get()); !o) return reply(std::unexpected(o.error()));

    auto part = [&](CURLUPart which) {
        char* value = nullptr;
        std::string out;
        if (curl_url_get(parsed.get(), which, &value, 0) == CURLUE_OK && value) {
            out = value;
            curl_free(value);
        }
        return out;
    };
    // The scheme as written (curl lower-cases its own copy), and the host
    // without the brackets of an IPv6 literal.
    const std::string writtenScheme = url->substr(0, url->find(':'));
    std::string host = part(CURLUPART_HOST);
    // "[::1]" becomes "::1", the form compared below.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const bool local = host == "localhost" || host == "127.0.0.1" || host == "::1";
    // The comparison is case-sensitive: "HTTPS" in capitals, like plain http, passes for a local
    // host only.
    if (writtenScheme != "https" && !local)
        return reply(std::unexpected(AppletError::denied("OAuth requires HTTPS except for local development servers.")));

    if (auto allowed = authorizeNetwork(*url, installation); !allowed) return reply(std::unexpected(allowed.error()));
    if (oauthSessions_.contains(installation.id))
        return reply(std::unexpected(AppletError::invalid("Authentication is already running for this applet.")));

    auto session = std::make_shared<AppletOAuthSession>();
    // Entered before authorize, which may run the continuation before it returns; the local
    // shared_ptr keeps the session alive even if that erases the entry.
    oauthSessions_[installation.id] = session;
    std::weak_ptr<AppletService> weak = weak_from_this();
    const auto id = installation.id;
    const std::string expected = lowercasedASCII(*scheme);
    // Weak because the session stores the continuation that captures this; a strong pointer would
    // make the session own itself.
    std::weak_ptr<AppletOAuthSession> own = session;
    session->authorize(*url, *scheme, webAuthentication, presentationAnchor ? presentationAnchor() : 0, *executor_,
                       [weak, id, own, expected, reply = std::move(reply)](std::expected<std::string, AppletError> result) {
                           // With the service gone only this cleanup is skipped; the reply is
                           // still sent.
                           if (auto self = weak.lock()) {
                               // Only this sign-in's entry: a newer one may own the place now.
                               auto it = self->oauthSessions_.find(id);
                               if (it != self->oauthSessions_.end() && it->second == own.lock()) self->oauthSessions_.erase(it);
                           }
                           if (!result) return reply(std::unexpected(std::move(result.error())));
                           const std::string got = schemeOf(*result);
                           if (got.empty() || lowercasedASCII(got) != expected)
                               return reply(std::unexpected(AppletError::denied("Unexpected OAuth callback scheme.")));
                           reply(json{{"url", *result}});
                       });
}

}  // namespace VelmarApplets
