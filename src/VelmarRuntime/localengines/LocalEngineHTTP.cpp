/*
 * Translates an Exchange into a client request and hands back the reply whatever its status.
 * Following a redirect is the caller's job: it passes the reply and the address it asked to
 * redirectTarget, then sends again.
 */
#include "VelmarRuntime/localengines/LocalEngineHTTP.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

namespace VelmarRuntime::LocalEngineHTTP {

std::expected<VelmarHTTP::Response, VelmarHTTP::Failure> send(const Exchange& exchange, std::stop_token stop) {
    VelmarHTTP::Request request;
    request.url = VelmarHTTP::parseURL(exchange.url);
    request.method = exchange.method;
    request.timeout = exchange.timeout;
    request.limit = exchange.limit;
    request.useProxy = false;
    request.decodeContent = false;
    if (exchange.bearer) request.headers.emplace_back("Authorization", "Bearer " + *exchange.bearer);
    if (exchange.jsonBody) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = *exchange.jsonBody;
    }
    return VelmarHTTP::perform(std::move(request), stop);
}

// The first Location header decides. A value holding a NUL is refused, since c_str would cut it
// short there.
std::optional<std::string> redirectTarget(const VelmarHTTP::Response& response, const std::string& from) {
    for (const auto& [name, value] : response.headers) {
        // The length is compared first because std::equal reads as many characters of "location"
        // as the name has.
        if (name.size() != 8 || !std::equal(name.begin(), name.end(), "location", [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            }))
            continue;
        auto url = VelmarHTTP::parseURL(from);
        if (!url) return std::nullopt;
        // curl resolves a relative reference against the URL it holds.
        if (value.find('\0') != std::string::npos ||
            curl_url_set(url.get(), CURLUPART_URL, value.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
            return std::nullopt;
        // The flag above admits schemes curl doesn't support, so the caller has to check where the
        // result points.
        return VelmarHTTP::urlText(url.get());
    }
    return std::nullopt;
}

}  // namespace VelmarRuntime::LocalEngineHTTP
