#pragma once
// The request an applet's "http.request" builds, before and between hops:
// the URL as curl's own text of it (so the origin checked is the server the
// transfer reaches), the method, the header fields read and set by name in
// any case, the body and the time-out of each hop. It stays in memory: a
// credential-bearing request is never logged.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VelmarApplets/AppletCookieJar.h"
#include "VelmarApplets/AppletError.h"
#include "VelmarApplets/AppletRegistry.h"
#include "VelmarApplets/AppletTransfer.h"
#include "VelmarCore/UUID.h"
#include "VelmarPlatform/Executor.h"

namespace VelmarApplets {

inline constexpr std::size_t maximumRequestURLBytes = 1'048'576;
inline constexpr std::size_t maximumRequestBodyBytes = 67'108'864;
inline constexpr std::size_t maximumRequestHeaders = 256;
inline constexpr std::size_t maximumCredentialEntries = 64;
inline constexpr std::size_t maximumRedirects = 10;
inline constexpr std::size_t maximumRequestsPerInstallation = 32;
inline constexpr std::size_t maximumRequestsInAll = 128;
inline constexpr std::size_t maximumCookieScopes = 100;
inline constexpr std::size_t maximumCookieScopeCharacters = 256;
inline constexpr std::int64_t maximumResponseBodyBytes = 67'108'864;

inline constexpr const char* hiddenCredentialValue = "[hidden: credential-bearing request]";

struct AppletHTTPRequest {
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::chrono::milliseconds timeout{30'000};

    const std::string* header(std::string_view name) const;
    // Replaces a field of the same name in any case, keeping its place.
    void setHeader(std::string_view name, std::string value);
    void removeHeader(std::string_view name);
};

// ASCII case-insensitive equality of field names.
bool sameFieldName(std::string_view a, std::string_view b);

class AppletCredentialSource;

// What the broker asks of the service that holds it: the record's grants,
// the user's consent, the secrets behind credentials, and its lifetime.
class AppletRequestBrokerHost {
public:
    virtual ~AppletRequestBrokerHost() = default;
    // The installation's registry record, or the lookup's failure.
    virtual std::expected<AppletRecord*, AppletError> record(const VelmarCore::UUID& id) = 0;
    virtual std::expected<void, AppletError> persist() = 0;
    // The consent prompt; true only for "Allow".
    virtual bool confirm(const std::string& title, const std::string& message) = 0;
    virtual AppletCredentialSource& credentials() = 0;
    // Expires when the holder goes: work that comes back later checks it.
    virtual std::weak_ptr<void> lifetime() = 0;
};

// The HTTP broker: "http.request", "cookies.list" and "cookies.clear".
class AppletRequestBroker {
public:
    using Reply = std::function<void(std::expected<nlohmann::json, AppletError>)>;

    AppletRequestBroker(AppletRequestBrokerHost& host, VelmarPlatform::Executor* executor) : host_(host), executor_(executor) {}
    AppletRequestBroker(const AppletRequestBroker&) = delete;
    AppletRequestBroker& operator=(const AppletRequestBroker&) = delete;

    std::map<VelmarCore::UUID, std::map<std::string, AppletCookieJar>>& cookieSessions() { return sessions_; }
    // Running HTTP requests of an installation, by request id.
    std::map<VelmarCore::UUID, std::map<std::string, std::stop_source>>& requests() { return requests_; }
    void http(const nlohmann::json& params, const AppletInstallation& installation, Reply reply);
    std::expected<nlohmann::json, AppletError> cookies(const std::string& method, const nlohmann::json& params,
                                                       const AppletInstallation& installation);
    std::expected<void, AppletError> authorizeNetwork(std::string_view url, const AppletInstallation& installation);
    std::expected<AppletCookieJar*, AppletError> jar(const VelmarCore::UUID& installationID, const std::string& scope);
    void performRequest(AppletHTTPRequest request, const AppletInstallation& installation, std::string scope,
                        bool follow, bool sensitive, std::stop_token stop,
                        std::function<void(std::expected<AppletHTTPResponse, AppletError>)> done);
    std::expected<void, AppletError> injectCredential(const nlohmann::json& entry, AppletHTTPRequest& request,
                                                      const std::string& origin, const AppletInstallation& installation);

private:
    struct HopState;
    struct BrokerTransfer;
    void hop(std::shared_ptr<HopState> state);
    void hopArrived(std::shared_ptr<HopState> state, std::expected<AppletHTTPResponse, AppletError> response);

    AppletRequestBrokerHost& host_;
    VelmarPlatform::Executor* executor_;
    std::map<VelmarCore::UUID, std::map<std::string, std::stop_source>> requests_;
    std::map<VelmarCore::UUID, std::map<std::string, AppletCookieJar>> sessions_;
    // Last, so that running transfers stop and join before anything else goes.
    std::vector<std::shared_ptr<BrokerTransfer>> transfers_;
};

}  // namespace VelmarApplets
