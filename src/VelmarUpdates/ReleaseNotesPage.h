#pragma once
// Fetches a release's notes page for the release-notes window, with the
// feed's rules: https only with certificate checks, no redirects, cookies
// or cache, a time-out and a size cap. Only the reference's own page, with
// a success status and an HTML or plain-text type, is handed back, its body
// decoded to UTF-8: the window serves it under a type of its own, so no
// encoding the server names ever reaches the engine.
#include <chrono>
#include <expected>
#include <stop_token>
#include <string>

#include "VelmarUpdates/ReleaseNotesReference.h"

namespace VelmarUpdates {

struct ReleaseNotesPage {
    std::string url;       // the https address that answered
    std::string mimeType;  // "text/html" or "text/plain"
    std::string body;      // UTF-8, without a byte-order mark
};

// The body as UTF-8, decoded as the engine would: by its byte-order mark,
// else by the charset label of `contentType` (WHATWG labels; others by the
// converter's names), else UTF-8 when it is valid and windows-1252 when not.
// An unknown label counts as none. Invalid sequences become U+FFFD.
std::string releaseNotesBodyAsUTF8(std::string_view contentType, std::string_view body);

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
