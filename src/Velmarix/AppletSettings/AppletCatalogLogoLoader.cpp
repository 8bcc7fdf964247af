/*
 * Downloads catalog logos from one configured host and hands the bytes, or nothing, to a callback.
 * The loader queues accepted requests; pump moves them into the running map up to a limit and
 * starts a background transfer for each. That transfer does the blocking fetch, which follows
 * redirects by hand so that each target passes the same check as the first URL. Its result comes
 * back as a function that calls finished, which frees the slot, starts the next load and then
 * calls the callback. The queue and the map are touched only by the loader's own methods, not by
 * the background part of a transfer.
 */
#include "Velmarix/AppletSettings/AppletCatalogLogoLoader.h"

#include <curl/curl.h>

#include <chrono>
#include <vector>

#include "VelmarApplets/AppletService.h"
#include "VelmarRuntime/http/HTTPClient.h"

namespace Velmarix {

namespace {

// curl allocates the text it returns, so it is copied and then released with curl_free. An absent
// part gives no value.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* out = nullptr;
    if (curl_url_get(url, which, &out, 0) != CURLUE_OK || !out) return std::nullopt;
    std::string text(out);
    curl_free(out);
    return text;
}

bool startsWithHTTPS(std::string_view url) { return url.starts_with("https://"); }

}  // namespace

AppletCatalogLogoSettings AppletCatalogLogoSettings::defaults() {
    AppletCatalogLogoSettings settings;
    settings.mirrorHost = appletURLHost(VelmarApplets::defaultCatalogURL()).value_or("");
    return settings;
}

std::optional<std::string> appletURLHost(std::string_view url) {
    auto parsed = VelmarHTTP::parseURL(url);
    if (!parsed) return std::nullopt;
    auto host = part(parsed.get(), CURLUPART_HOST);
    if (!host || host->empty()) return std::nullopt;
    return host;
}

// Hosts are compared as whole names, so a subdomain of the mirror host does not match. An empty
// mirror host refuses every URL.
bool appletCatalogLogoAllowed(std::string_view url, std::string_view mirrorHost) {
    if (!startsWithHTTPS(url) || mirrorHost.empty()) return false;
    const auto host = appletURLHost(url);
    return host && *host == mirrorHost;
}

std::expected<std::string, AppletCatalogLogoFailure> fetchAppletCatalogLogo(const std::string& url,
                                                                           const AppletCatalogLogoSettings& settings,
                                                                           std::stop_token stop) {
    using enum AppletCatalogLogoFailure;
    if (!appletCatalogLogoAllowed(url, settings.mirrorHost)) return std::unexpected(refused);
    using Clock = std::chrono::steady_clock;
    // One deadline spans all hops: with the default 15 seconds, a first hop that takes 4 leaves
    // about 11 for the rest. The steady clock keeps changes of the system time out of it.
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<std::int64_t>(settings.timeoutSeconds * 1000));
    std::string current = url;
    // Hop 0 is the first request, so the default of 5 redirects allows six requests. A redirect in
    // answer to the sixth ends the loop and is reported as redirectRefused.
    for (int hop = 0; hop <= settings.redirects; ++hop) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::unexpected(timedOut);
        VelmarHTTP::Request request;
        request.url = VelmarHTTP::parseURL(current);
        if (!request.url) return std::unexpected(refused);
        request.timeout = left;
        // The limit counts accepted bytes; the cap itself is refused.
        request.limit = static_cast<std::uint64_t>(settings.byteLimit > 0 ? settings.byteLimit - 1 : 0);
        request.protocols = "https";
        request.decodeContent = false;
        request.certificateAuthority = settings.certificateAuthority;
        auto response = VelmarHTTP::perform(std::move(request), stop);
        if (!response) {
            switch (response.error().kind) {
            case VelmarHTTP::FailureKind::declaredTooLarge:
            case VelmarHTTP::FailureKind::tooLarge: return std::unexpected(tooLarge);
            case VelmarHTTP::FailureKind::timedOut: return std::unexpected(timedOut);
            default: return std::unexpected(transfer);
            }
        }
        if (response->status >= 300 && response->status < 400) {
            std::optional<std::string> location;
            // Header names are compared without regard to case; if Location appears more than
            // once, the last one wins.
            for (const auto& [name, value] : response->headers)
                if (curl_strequal(name.c_str(), "Location")) location = value;
            if (!location) return std::unexpected(status);
            // Setting a URL on a handle that already holds one makes curl resolve a relative
            // Location against it, so "/b.png" keeps the current scheme and host.
            auto base = VelmarHTTP::parseURL(current);
            if (!base || curl_url_set(base.get(), CURLUPART_URL, location->c_str(), 0) != CURLUE_OK)
                return std::unexpected(redirectRefused);
            auto next = part(base.get(), CURLUPART_URL);
            // Only https on the mirror host is followed; anything else ends here,
            // before the target is contacted.
            if (!next || !appletCatalogLogoAllowed(*next, settings.mirrorHost)) return std::unexpected(redirectRefused);
            current = *next;
            continue;
        }
        if (response->status != 200) return std::unexpected(status);
        // With the default cap of 512000, a body of 511999 bytes passes and one of 512000 is
        // refused.
        if (static_cast<std::int64_t>(response->body.size()) >= settings.byteLimit) return std::unexpected(tooLarge);
        if (appletURLHost(response->url.empty() ? current : response->url) != settings.mirrorHost)
            return std::unexpected(redirectRefused);
        return std::move(response->body);
    }
    return std::unexpected(redirectRefused);
}

struct AppletCatalogLogoLoader::Job {
    Handle handle = 0;
    std::string url;
    std::function<void(std::optional<std::string>)> done;
    VelmarPlatform::DetachedWork::Job transfer = 0;
};

AppletCatalogLogoLoader::AppletCatalogLogoLoader(VelmarPlatform::Executor& main, AppletCatalogLogoSettings settings)
    : main_(main), settings_(std::move(settings)), transfers_(main) {}

AppletCatalogLogoLoader::~AppletCatalogLogoLoader() {
    // Stopped transfers end at curl's next progress call, on their own threads.
    transfers_.stopAll();
}

AppletCatalogLogoLoader::Handle AppletCatalogLogoLoader::load(const std::string& url,
                                                              std::function<void(std::optional<std::string>)> done) {
    if (!appletCatalogLogoAllowed(url, settings_.mirrorHost)) return 0;
    auto job = std::make_shared<Job>();
    // Handles start at 1, since 0 is what load returns for a refused URL and what cancel ignores.
    job->handle = ++next_;
    job->url = url;
    job->done = std::move(done);
    waiting_.push_back(job);
    pump();
    return job->handle;
}

// Removes the job from whichever container holds it, and its callback goes with it. The freed slot
// is filled at once, without waiting for the stopped transfer to end. A handle that has already
// finished matches nothing.
void AppletCatalogLogoLoader::cancel(Handle handle) {
    if (handle == 0) return;
    std::erase_if(waiting_, [&](const auto& job) { return job->handle == handle; });
    if (auto it = running_.find(handle); it != running_.end()) {
        transfers_.stop(it->second->transfer);
        running_.erase(it);
    }
    pump();
}

void AppletCatalogLogoLoader::pump() {
    while (running_.size() < settings_.concurrent && !waiting_.empty()) {
        auto job = waiting_.front();
        waiting_.pop_front();
        // The job is entered before its transfer starts, so cancel and finished can find it by
        // handle. The URL and settings are copied for the background fetch, and the loader itself
        // is used only in the returned function.
        running_[job->handle] = job;
        job->transfer = transfers_.start([this, url = job->url, settings = settings_,
                                          handle = job->handle](std::stop_token stop) -> std::function<void()> {
            auto fetched = fetchAppletCatalogLogo(url, settings, stop);
            if (stop.stop_requested()) return {};
            std::optional<std::string> body;
            if (fetched) body = std::move(*fetched);
            // Runs only while the loader lives and the load was not cancelled.
            return [this, handle, body = std::move(body)]() mutable { finished(handle, std::move(body)); };
        });
    }
}

void AppletCatalogLogoLoader::finished(Handle handle, std::optional<std::string> body) {
    auto it = running_.find(handle);
    if (it == running_.end()) return;
    // The callback is moved out before the erase can destroy its job. It runs last, when the
    // containers are already up to date, so it may itself call load or cancel.
    auto done = std::move(it->second->done);
    running_.erase(it);
    pump();
    if (done) done(std::move(body));
}

}  // namespace Velmarix
