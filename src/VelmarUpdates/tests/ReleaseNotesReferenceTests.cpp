#include <gtest/gtest.h>

#include "VelmarUpdates/ReleaseNotesReference.h"

using VelmarUpdates::ReleaseNotesReference;
using VelmarUpdates::UpdateItem;

namespace {

const std::string host = VelmarUpdates::configuredMirrorHost();
const std::string arch(VelmarUpdates::buildArchitecture());

std::string notesURL(const std::string& ending = ".html", const std::string& version = "1.4.0",
                     const std::string& build = "212") {
    return "https://" + host + "/releases/" + version + "/" + build + "/Velmarix-" + version + "-" + build + "-" + arch +
           ending;
}

ReleaseNotesReference notes(const std::string& url, const std::string& version = "1.4.0", const std::string& build = "212") {
    auto made = ReleaseNotesReference::make(version, build, url);
    EXPECT_TRUE(made) << url;
    return *made;
}

}  // namespace

TEST(ReleaseNotesReference, AcceptsOnlySecureAddressesWithAHostAndNoCredentials) {
    struct Case {
        const char* url;
        bool accepted;
    } cases[] = {
        {"https://example.com/notes.html", true},
        {"HTTPS://example.com/notes.html", true},
        {"http://example.com/notes.html", false},
        {"https:///notes.html", false},
        {"https:notes.html", false},
        {"https://user@example.com/notes.html", false},
        {"https://user:secret@example.com/notes.html", false},
        {"https://:secret@example.com/", false},
        {"example.com/notes.html", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReleaseNotesReference::make("1.4.0", "212", c.url).has_value(), c.accepted) << c.url;
}

TEST(ReleaseNotesReference, MadeFromAnItemPrefersTheFullNotes) {
    UpdateItem item{.displayVersion = "1.4.0", .version = "212",
                    .fullReleaseNotesURL = "https://a.example/full.html",
                    .releaseNotesURL = "https://a.example/short.html"};
    auto both = ReleaseNotesReference::make(item);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->url(), "https://a.example/full.html");
    EXPECT_EQ(both->version(), "1.4.0");
    EXPECT_EQ(both->build(), "212");
    item.fullReleaseNotesURL.reset();
    EXPECT_EQ(ReleaseNotesReference::make(item)->url(), "https://a.example/short.html");
    item.releaseNotesURL.reset();
    EXPECT_FALSE(ReleaseNotesReference::make(item));
    item.releaseNotesURL = "http://a.example/short.html";
    EXPECT_FALSE(ReleaseNotesReference::make(item));
}

TEST(ReleaseNotesReference, LocalizesOnlyTheMirrorsOwnPagesOfThisRelease) {
    const auto plain = notes(notesURL());
    EXPECT_EQ(plain.localized("de").url(), notesURL(".de.html"));
    EXPECT_EQ(plain.localized("en").url(), notesURL(".en.html"));
    // Already localised: into the other language, or to itself.
    EXPECT_EQ(notes(notesURL(".en.html#fixes")).localized("de").url(), notesURL(".de.html#fixes"));
    EXPECT_EQ(notes(notesURL(".de.html")).localized("de"), notes(notesURL(".de.html")));

    std::string upperHost = host;
    upperHost[0] = static_cast<char>(std::toupper(upperHost[0]));
    const std::string other = arch == "arm64" ? "x86_64" : "arm64";
    struct Case {
        std::string language;
        std::string url;
        std::string version = "1.4.0";
        std::string build = "212";
    } unchanged[] = {
        {"fr", notesURL()},
        {"DE", notesURL()},
        {"de", "https://" + upperHost + "/releases/1.4.0/212/Velmarix-1.4.0-212-" + arch + ".html"},
        {"de", "https://other.example/releases/1.4.0/212/Velmarix-1.4.0-212-" + arch + ".html"},
        {"de", "https://" + host + ":443/releases/1.4.0/212/Velmarix-1.4.0-212-" + arch + ".html"},
        {"de", notesURL(".html?x=1")},
        {"de", notesURL(".html", "1.4", "212"), "1.4", "212"},
        {"de", notesURL(".html", "1.4.0-beta", "212"), "1.4.0-beta", "212"},
        {"de", notesURL(".html", "1.4.0", "212a"), "1.4.0", "212a"},
        {"de", notesURL(".html", "1.3.0", "200")},  // another release's file
        {"de", "https://" + host + "/releases/1.4.0/212/Velmarix-1.4.0-212-" + other + ".html"},
        {"de", "https://" + host + "/releases/1.4.0/212/notes.html"},
    };
    for (const auto& c : unchanged) {
        const auto reference = notes(c.url, c.version, c.build);
        EXPECT_EQ(reference.localized(c.language), reference) << c.language << " " << c.url;
    }
    // The path is compared decoded.
    const auto encoded = notes("https://" + host + "/releases/1.4.0/212/Velmarix%2D1.4.0-212-" + arch + ".html");
    EXPECT_EQ(encoded.localized("de").url(), notesURL(".de.html"));
}

TEST(ReleaseNotesReference, AllowsOnlyThePageItselfAndItsAnchors) {
    const auto reference = notes("https://notes.example/releases/1.4.0.html");
    struct Case {
        const char* target;
        bool allowed;
    } cases[] = {
        {"https://notes.example/releases/1.4.0.html", true},
        {"https://notes.example/releases/1.4.0.html#fixes", true},
        {"https://notes.example/releases/1.4.0.html?x=1", false},
        {"https://notes.example/releases/1.3.0.html", false},
        {"https://other.example/releases/1.4.0.html", false},
        {"https://notes.example:8443/releases/1.4.0.html", false},
        {"http://notes.example/releases/1.4.0.html", false},
        {"https://user@notes.example/releases/1.4.0.html", false},
        {"not a url", false},
    };
    for (const auto& c : cases) EXPECT_EQ(reference.allowsNavigation(c.target), c.allowed) << c.target;
}
