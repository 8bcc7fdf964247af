#pragma once
// Fetches the logos of catalog rows: https on the mirror host only, no
// cookies, one fresh transfer per load, redirects followed only to https on
// the same host, a size cap enforced while the body arrives, and at most six
// loads at a time. Free of Qt; the row decodes the bytes it is handed.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "VelmarPlatform/DetachedWork.h"
#include "VelmarPlatform/Executor.h"

namespace Velmarix {

struct AppletCatalogLogoSettings {
    std::string mirrorHost;  // the configured mirror's host name
    double timeoutSeconds = 15;  // the whole exchange
    std::int64_t byteLimit = 512'000;  // this many bytes or more are refused
    int redirects = 5;
    std::size_t concurrent = 6;
    // Trust only this authority (a PEM file) instead of the system's: tests.
    std::string certificateAuthority;

    // The mirror host of this build's catalog URL.
    static AppletCatalogLogoSettings defaults();
};

// The host of an absolute URL as curl reads it; none without one.
std::optional<std::string> appletURLHost(std::string_view url);
// Whether a logo may be fetched at all: the text begins exactly "https://"
// (as the catalog wrote it) and its host is the mirror host.
bool appletCatalogLogoAllowed(std::string_view url, std::string_view mirrorHost);
// Why a load gave no body; every one leaves the placeholder.
enum class AppletCatalogLogoFailure {
    refused,          // not https on the mirror host
    redirectRefused,  // a redirect elsewhere, or too many
    status,           // an answer other than 200
    tooLarge,         // declared or received at the cap
    timedOut,
    transfer,  // connection, TLS or cancellation
};

// One blocking load: the body of a 200 answer, or why there is none.
std::expected<std::string, AppletCatalogLogoFailure> fetchAppletCatalogLogo(const std::string& url,
                                                                           const AppletCatalogLogoSettings& settings,
                                                                           std::stop_token stop = {});

class AppletCatalogLogoLoader {
public:
    using Handle = std::uint64_t;
    AppletCatalogLogoLoader(VelmarPlatform::Executor& main, AppletCatalogLogoSettings settings);
    ~AppletCatalogLogoLoader();
    AppletCatalogLogoLoader(const AppletCatalogLogoLoader&) = delete;
    AppletCatalogLogoLoader& operator=(const AppletCatalogLogoLoader&) = delete;

    // `done` comes on the main thread with the body, unless cancelled first.
    // A refused URL answers nothing at once and makes no request.
    Handle load(const std::string& url, std::function<void(std::optional<std::string>)> done);
    void cancel(Handle handle);
    std::size_t running() const { return running_.size(); }
    std::size_t waiting() const { return waiting_.size(); }
    const AppletCatalogLogoSettings& settings() const { return settings_; }

private:
    struct Job;
    void pump();
    void finished(Handle handle, std::optional<std::string> body);

    VelmarPlatform::Executor& main_;
    AppletCatalogLogoSettings settings_;
    Handle next_ = 0;
    std::deque<std::shared_ptr<Job>> waiting_;
    std::map<Handle, std::shared_ptr<Job>> running_;
    // A cancelled load ends on its own thread and its answer is dropped;
    // the main thread never waits for one.
    VelmarPlatform::DetachedWork transfers_;
};

}  // namespace Velmarix
