#pragma once
// One HTTP exchange of the applet host over the shared HTTP client: a fresh
// easy handle, no cookies, cache or connection reuse, no redirect followed,
// a byte limit on the body and one result. Blocking; the service runs it on
// a worker and takes the result back to the main thread.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "VelmarApplets/AppletError.h"
#include "VelmarRuntime/http/HTTPClient.h"

namespace VelmarApplets {

struct AppletHTTPResponse {
    std::int64_t status = 0;
    // One entry per field name; repeated fields joined with ", ".
    std::map<std::string, std::string> headers;
    std::string data;
    std::string url;
    double duration = 0;  // milliseconds
    // The Set-Cookie fields one by one, kept apart before the map joins them.
    std::vector<std::string> setCookies;

    nlohmann::json json() const;
};

class AppletTransfer {
public:
    explicit AppletTransfer(std::int64_t limit) : limit_(limit < 0 ? 0 : limit) {}
    std::expected<AppletHTTPResponse, AppletError> fetch(VelmarHTTP::Request request, std::stop_token stop = {});
    // Off for a credential-bearing request: curl's error text can quote its URL.
    bool logsDetail = true;

private:
    std::int64_t limit_;
};

}  // namespace VelmarApplets
