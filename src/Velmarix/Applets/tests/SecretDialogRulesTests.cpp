/*
 * Checks the rules behind the secret dialog as plain functions, without opening a window: its
 * wording, input limits, size, position, cancel keys and logo. Most tests run a table of inputs
 * with the expected results, chosen around the points where a rule changes its answer. The logo
 * test works on real files in a temporary folder instead.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "VelmarPlatform/testing/FileHelpers.h"
#include "VelmarPlatform/testing/TemporaryHome.h"
#include "Velmarix/Applets/SecretDialogRules.h"

namespace {

namespace Rules = Velmarix::SecretDialogRules;
using Kind = Velmarix::SecretDialogRequest::Kind;

TEST(SecretDialogRules, LanguageChoiceSplitsOnlyAtHyphens) {
    // Empty parts are skipped, so `-de` still counts as German, while `de_DE` has no hyphen and
    // stays one unknown word.
    const std::pair<const char*, bool> cases[] = {
        {"de", true}, {"DE", true}, {"de-CH", true}, {"de-AT", true}, {"-de", true},
        {"de_DE", false}, {"en", false}, {"fr", false}, {"", false}, {"d", false}, {"deu", false},
    };
    for (const auto& [code, german] : cases)
        EXPECT_EQ(Rules::text(code, "en", "de"), german ? "de" : "en") << code;
}

TEST(SecretDialogRules, TitleAndFieldLabelFollowKindAndReplacing) {
    struct Case {
        Kind kind;
        bool replacing;
        const char* english;
        const char* german;
    };
    const Case cases[] = {
        {Kind::secret, false, "Save secret securely", "Secret sicher speichern"},
        {Kind::password, false, "Save password securely", "Passwort sicher speichern"},
        {Kind::token, false, "Save token securely", "Token sicher speichern"},
        {Kind::secret, true, "Replace secret", "Secret ersetzen"},
        {Kind::password, true, "Replace password", "Passwort ersetzen"},
        {Kind::token, true, "Replace token", "Token ersetzen"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Rules::title(c.kind, c.replacing, "en"), c.english);
        EXPECT_EQ(Rules::title(c.kind, c.replacing, "de"), c.german);
    }
    EXPECT_EQ(Rules::fieldLabel(Kind::secret, "de"), "Geheimer Wert");
    EXPECT_EQ(Rules::fieldLabel(Kind::password, "en"), "Password");
    EXPECT_EQ(Rules::fieldLabel(Kind::token, "de"), "Token");
}

TEST(SecretDialogRules, ValidationCountsUTF8Bytes) {
    struct Case {
        std::string value;
        Rules::Validation expected;
    };
    // One character of two bytes. 32,769 of them would pass a limit of 65,536 characters but
    // exceed the same limit in bytes.
    const std::string twoByte = "\xC3\xA9";
    std::string manyTwoByte;
    for (int i = 0; i < 32'769; ++i) manyTwoByte += twoByte;  // 65,538 bytes, fewer characters
    // The first flag says the value can be saved, the second that it is too long. Spaces are kept
    // and count as content.
    const Case cases[] = {
        {"", {false, false}},
        {" x ", {true, false}},
        {std::string(65'536, 'a'), {true, false}},
        {std::string(65'537, 'a'), {false, true}},
        {manyTwoByte, {false, true}},
    };
    for (const auto& c : cases) EXPECT_EQ(Rules::validate(c.value), c.expected) << c.value.size();
}

TEST(SecretDialogRules, HeightLimitAndScrollingDetails) {
    // 760 applies when no height is known. Otherwise the limit is the height less 40, but at least
    // 380: 500 gives 460, while 300 would give 260 and is raised.
    EXPECT_EQ(Rules::heightLimit(std::nullopt), 760);
    EXPECT_EQ(Rules::heightLimit(500), 460);
    EXPECT_EQ(Rules::heightLimit(300), 380);
    EXPECT_EQ(Rules::heightLimit(1200), 1160);
    // Content taller than the limit scrolls in the limit less 180, so 460 leaves 280. Content that
    // just fits, as 460 in 460, needs no scrolling and gives no height.
    EXPECT_EQ(Rules::bodyHeight(460, 600), 280);
    EXPECT_EQ(Rules::bodyHeight(380, 600), 200);
    EXPECT_EQ(Rules::bodyHeight(460, 460), std::nullopt);
    EXPECT_EQ(Rules::bodyHeight(760, 520), std::nullopt);
}

TEST(SecretDialogRules, PlacementCentresOverTheParentInsideTheScreen) {
    const Rules::Rect screen{0, 25, 1440, 875};
    struct Case {
        Rules::Rect parent;
        Rules::Point origin;
    };
    // The first case centres a 560 by 500 dialog: 200 + (1000 - 560) / 2 = 420 and 100 + (700 -
    // 500) / 2 = 200. In the third, 1320 and 750 are pulled back to 1440 - 560 = 880 and 25 + 875
    // - 500 = 400.
    const Case cases[] = {
        {{200, 100, 1000, 700}, {420, 200}},   // centred
        {{-400, 100, 600, 500}, {0, 100}},     // off the left edge
        {{1200, 700, 800, 600}, {880, 400}},   // past the right and bottom edges
        {{100, -300, 400, 300}, {20, 25}},     // above the top
    };
    for (const auto& c : cases)
        EXPECT_EQ(Rules::placement(screen, c.parent, 560, 500), c.origin) << c.parent.x << "," << c.parent.y;
}

TEST(SecretDialogRules, OnlyABareEscapeAndCommandWCancel) {
    struct Case {
        std::uint32_t modifiers;
        std::uint16_t key;
        bool cancels;
    };
    const std::uint32_t capsLock = 1u << 16;
    // Caps Lock is ignored for Escape, whereas Shift or Command stops it from cancelling.
    const Case cases[] = {
        {0, Rules::escapeKeyCode, true},
        {capsLock, Rules::escapeKeyCode, true},
        {Rules::shiftKey, Rules::escapeKeyCode, false},
        {Rules::commandKey, Rules::wKeyCode, true},
        {Rules::commandKey | Rules::shiftKey, Rules::wKeyCode, false},
        {Rules::controlKey, Rules::wKeyCode, false},
        {0, Rules::wKeyCode, false},
        {Rules::commandKey, Rules::escapeKeyCode, false},
    };
    for (const auto& c : cases) EXPECT_EQ(Rules::cancelsOnKey(c.modifiers, c.key), c.cancels) << c.modifiers << "/" << c.key;
}

TEST(SecretDialogRules, TheLogoMustLieInsideThePackage) {
    VelmarTesting::TemporaryDirectory dir;
    VelmarApplets::AppletInstallation installation;
    installation.directory = dir.path() / "pkg";
    std::filesystem::create_directory(installation.directory);
    VelmarTesting::writeText(installation.directory / "logo.svg", "<svg/>");
    VelmarTesting::writeText(dir.path() / "outside.svg", "<svg/>");
    installation.manifest.logo = "logo.svg";
    EXPECT_EQ(Rules::logoPath(installation), installation.directory / "logo.svg");
    // The first file exists but lies outside the package, so existing is not enough. An absolute
    // path replaces the package folder when std::filesystem joins the two.
    for (const char* logo : {"../outside.svg", "missing.svg", "/etc/hostname"}) {
        installation.manifest.logo = logo;
        EXPECT_EQ(Rules::logoPath(installation), std::nullopt) << logo;
    }
}

}  // namespace
