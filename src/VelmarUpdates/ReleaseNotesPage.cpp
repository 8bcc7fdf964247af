#include "VelmarUpdates/ReleaseNotesPage.h"

#include <algorithm>
#include <cctype>

#include "VelmarCore/Text.h"
#include "VelmarRuntime/http/HTTPClient.h"

namespace VelmarUpdates {

namespace {

std::string mimeType(std::string_view contentType) {
    contentType = contentType.substr(0, contentType.find(';'));
    while (!contentType.empty() && std::isspace(static_cast<unsigned char>(contentType.front()))) contentType.remove_prefix(1);
    while (!contentType.empty() && std::isspace(static_cast<unsigned char>(contentType.back()))) contentType.remove_suffix(1);
    return std::string(contentType);
}

}  // namespace

std::expected<ReleaseNotesPage, ReleaseNotesFetchFailure> fetchReleaseNotesPage(
    const ReleaseNotesReference& reference, const ReleaseNotesFetchOptions& options, std::stop_token stop) {
    VelmarHTTP::Request request;
    auto parts = URLParts::parse(reference.url());
    if (!parts) return std::unexpected(ReleaseNotesFetchFailure::failed);
    parts->fragment.reset();
    request.url = VelmarHTTP::parseURL(parts->text());
    request.timeout = options.timeout;
    request.limit = maximumReleaseNotesBytes;
    request.protocols = "https";
    request.certificateAuthority = options.certificateAuthority;
    request.headers = {{"Cache-Control", "no-cache"}, {"Accept", "text/html, text/plain"}};
    auto response = VelmarHTTP::perform(std::move(request), stop);
    if (!response) {
        return std::unexpected(response.error().kind == VelmarHTTP::FailureKind::cancelled
                                   ? ReleaseNotesFetchFailure::cancelled
                                   : ReleaseNotesFetchFailure::failed);
    }
    if (response->status < 200 || response->status > 299) return std::unexpected(ReleaseNotesFetchFailure::failed);
    if (!reference.allowsNavigation(response->url)) return std::unexpected(ReleaseNotesFetchFailure::failed);
    std::string contentType;
    for (const auto& [name, value] : response->headers)
        if (VelmarCore::asciiLowercased(name) == "content-type") contentType = value;
    const auto type = mimeType(contentType);
    if (type != "text/html" && type != "text/plain") return std::unexpected(ReleaseNotesFetchFailure::failed);
    return ReleaseNotesPage{response->url, contentType, std::move(response->body)};
}

std::optional<std::string> privateReleaseNotesAddress(std::string_view https, std::string_view scheme) {
    auto parts = URLParts::parse(https);
    if (!parts || VelmarCore::asciiLowercased(parts->scheme) != "https") return std::nullopt;
    parts->scheme = std::string(scheme);
    return parts->text();
}

std::optional<std::string> httpsReleaseNotesAddress(std::string_view address, std::string_view scheme) {
    auto parts = URLParts::parse(address);
    if (!parts) return std::nullopt;
    if (VelmarCore::asciiLowercased(parts->scheme) == scheme) parts->scheme = "https";
    return parts->text();
}

}  // namespace VelmarUpdates
