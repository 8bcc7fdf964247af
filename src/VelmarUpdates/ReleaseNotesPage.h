#pragma once
// Fetches a release's notes page for the release-notes window, with the
// feed's rules: https only with certificate checks, no redirects, cookies
// or cache, a time-out and a size cap. Only the reference's own page, with
// a success status and an HTML or plain-text type, is handed back.
#include <chrono>
#include <expected>
#include <stop_token>
#include <string>

#include "VelmarUpdates/ReleaseNotesReference.h"

namespace VelmarUpdates {

struct ReleaseNotesPage {
    std::string url;          // the https address that answered
    std::string contentType;  // as served, with its parameters
    std::string body;
};

enum class ReleaseNotesFetchFailure { cancelled, failed };

struct ReleaseNotesFetchOptions {
    std::chrono::milliseconds timeout{20'000};
    std::string certificateAuthority;  // tests only
};

inline constexpr std::uint64_t maximumReleaseNotesBytes = 2 << 20;

std::expected<ReleaseNotesPage, ReleaseNotesFetchFailure> fetchReleaseNotesPage(
    const ReleaseNotesReference& reference, const ReleaseNotesFetchOptions& options, std::stop_token stop = {});

// The address under the window's private scheme, and back; the private form
// keeps host, port, path, query and fragment. Nothing for any other scheme.
std::optional<std::string> privateReleaseNotesAddress(std::string_view https, std::string_view scheme);
std::optional<std::string> httpsReleaseNotesAddress(std::string_view address, std::string_view scheme);

}  // namespace VelmarUpdates
