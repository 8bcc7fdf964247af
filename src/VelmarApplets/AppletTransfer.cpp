/*
 * Runs an HTTP request through the shared client and reshapes the outcome for applets. `fetch`
 * puts its own byte limit on the request, maps a failure to an `AppletError`, and folds the header
 * list of a success into a map. The applet is given a fixed or general message, while the
 * failure's detail goes to the log alone, and there only if `logsDetail` allows it.
 */
#include "VelmarApplets/AppletTransfer.h"

#include <algorithm>
#include <cctype>

#include "VelmarCore/Text.h"
#include "VelmarPlatform/Base64.h"
#include "VelmarPlatform/SystemLog.h"

namespace VelmarApplets {

namespace {

const VelmarPlatform::SystemLog& log() {
    static const VelmarPlatform::SystemLog instance("local.dravenli.velmarix", "AppletTransfer");
    return instance;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

// A body that is not valid UTF-8 leaves `body` empty, so a caller must look at `bodyBase64` to
// tell a binary body from an empty one.
nlohmann::json AppletHTTPResponse::json() const {
    return {{"status", status},
            {"statusText", std::string(VelmarHTTP::reasonPhrase(static_cast<long>(status)))},
            {"headers", headers},
            {"body", VelmarCore::isValidUTF8(data) ? data : std::string()},
            {"bodyBase64", VelmarPlatform::base64Encode(data)},
            {"url", url},
            {"durationMs", duration}};
}

std::expected<AppletHTTPResponse, AppletError> AppletTransfer::fetch(VelmarHTTP::Request request, std::stop_token stop) {
    request.limit = static_cast<std::uint64_t>(limit_);
    auto result = VelmarHTTP::perform(std::move(request), stop);
    if (!result) {
        const auto& failure = result.error();
        switch (failure.kind) {
        case VelmarHTTP::FailureKind::declaredTooLarge:
            return std::unexpected(AppletError::invalid("Response exceeds the size limit or is not HTTP."));
        case VelmarHTTP::FailureKind::tooLarge:
            return std::unexpected(AppletError::invalid("HTTP response exceeds the size limit."));
        case VelmarHTTP::FailureKind::noResponse:
            return std::unexpected(AppletError::unavailable("No HTTP response received."));
        default: break;
        }
        if (logsDetail && !failure.detail.empty()) log().info("transfer failed: " + failure.detail);
        return std::unexpected(AppletError::unavailable(failure.message));
    }
    AppletHTTPResponse response;
    response.status = result->status;
    response.data = std::move(result->body);
    response.url = std::move(result->url);
    response.duration = result->durationMilliseconds;
    // Names match without regard to case: `Vary: a` followed by `vary: b` gives one entry, `Vary`
    // with `a, b`. Cookies are also kept apart because their dates may hold commas, so a joined
    // value could not be split again.
    std::map<std::string, std::string> spelling;  // lower-case name → first spelling
    for (auto& [name, value] : result->headers) {
        const std::string key = lowered(name);
        if (key == "set-cookie") response.setCookies.push_back(value);
        auto [it, fresh] = spelling.emplace(key, name);
        auto& joined = response.headers[it->second];
        if (fresh) {
            joined = value;
        } else {
            joined += ", ";  // in place: a response may repeat a field thousands of times
            joined += value;
        }
    }
    return response;
}

}  // namespace VelmarApplets
