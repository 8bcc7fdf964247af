#pragma once
// The release notes of one release: version, build and the https address of
// their page, with the mirror's language rule and the one page a view of
// them may show.
#include <optional>
#include <string>
#include <string_view>

namespace VelmarUpdates {

// The feed's record of one release.
struct UpdateItem {
    std::string displayVersion;
    std::string version;  // the build
    std::optional<std::string> fullReleaseNotesURL;
    std::optional<std::string> releaseNotesURL;
    std::optional<std::string> downloadPageURL;
    std::string architecture;
    std::string publishedAt;
    bool operator==(const UpdateItem&) const = default;
};

// An absolute address split into its parts, with no normalisation: two
// addresses are the same page only when every part is equal.
struct URLParts {
    std::string scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> host;
    std::optional<std::string> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    static std::optional<URLParts> parse(std::string_view text);
    std::string text() const;
    bool operator==(const URLParts&) const = default;
};

// The host of the applet catalog's mirror, which serves the release notes too.
const std::string& configuredMirrorHost();
// "x86_64" or "arm64": what this build runs on.
std::string_view buildArchitecture();

class ReleaseNotesReference {
public:
    // Nothing unless the address is https (any case), has a host and carries
    // no user or password.
    static std::optional<ReleaseNotesReference> make(std::string version, std::string build, std::string url);
    // From the full notes' address, else this version's notes.
    static std::optional<ReleaseNotesReference> make(const UpdateItem& item);

    // The same notes in "de" or "en" on the mirror; else itself.
    ReleaseNotesReference localized(std::string_view language) const;
    ReleaseNotesReference localized(std::string_view language, std::string_view mirrorHost,
                                    std::string_view architecture) const;
    // Only the page itself, fragments aside.
    bool allowsNavigation(std::string_view target) const;

    const std::string& version() const { return version_; }
    const std::string& build() const { return build_; }
    const std::string& url() const { return url_; }

    bool operator==(const ReleaseNotesReference&) const = default;

private:
    ReleaseNotesReference(std::string version, std::string build, std::string url)
        : version_(std::move(version)), build_(std::move(build)), url_(std::move(url)) {}
    std::string version_;
    std::string build_;
    std::string url_;
};

// https, a host, and no user or password.
bool isSecureAddress(std::string_view url);

}  // namespace VelmarUpdates
